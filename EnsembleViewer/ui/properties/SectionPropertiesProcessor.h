#pragma once

// The processor behind the section-properties pane: the section on show as
// its title row, the current sheet's paper row and the section's own
// properties (document-information names localised). It follows the
// viewer's section loading, focusing and renaming. User-interface thread;
// the list changes under the mediator's lock and is sent after it.

#include "EnsembleViewer/ui/properties/ObjectPropertiesProcessor.h"

#include <string>

class OvSection;

namespace OvUiFramework {

class SectionPropertiesProcessor : public PropertiesProcessorBase<SectionPropertiesMediator>,
                                   public ObjectsSelectionChangedMessage::Handler {
public:
    // Locale strings of the rows: the title row of a model, of a sheet, of
    // anything else; the paper row; the document-information names.
    static constexpr UINT ModelTitleText = 237, SheetTitleText = 254, TitleText = 234, PaperText = 238;
    static constexpr UINT FirstInformationText = 219;

    SectionPropertiesProcessor() = default;
    ~SectionPropertiesProcessor() override;

    // Releases the list and forgets the section on show, then sends null.
    void clear() override;
    // The list of the section (nothing without the viewer or a section).
    void buildFor(OvSection* section);
    const std::wstring& sectionHref() const noexcept { return _sectionHref; }

    KVTApplicationFramework::KVTAppMessage::Response* handle(ObjectsSelectionChangedMessage& message) override;
    HRESULT onBeginLoadItem(BSTR item, const VARIANT& data) override;
    HRESULT onEndLoadItem(BSTR item, const VARIANT& data, const VARIANT& result) override;
    HRESULT onUnloadItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled) override;
    HRESULT onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data) override;

protected:
    std::uint32_t _hookedEvents() const override;
    KVTApplicationFramework::KVTAppMessage::Handler* _selectionHandler() override { return this; }

private:
    // The section of that name built and sent; false when there is none.
    bool _buildNamed(const std::wstring& name);

    std::wstring _sectionHref;
    std::wstring _paperText;
};

} // namespace OvUiFramework

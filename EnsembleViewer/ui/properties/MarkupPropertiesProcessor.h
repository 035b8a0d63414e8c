#pragma once

// The processor behind the markup properties pane: the one markup
// selected, as a heading row (the section's title) and its markup rows
// under translated names and status texts; edits of the pane go back to
// the presenters as change requests. User-interface thread; rows change
// under the mediator's lock and are sent after it is left.

#include "EnsembleViewer/ui/properties/ObjectPropertiesProcessor.h"

#include <string>

namespace OvUiFramework {

class MarkupPropertiesProcessor : public PropertiesProcessorBase<MarkupPropertiesMediator>,
                                  public MarkupsPropertyChangeProcessor,
                                  public ObjectsSelectionChangedMessage::Handler,
                                  public MarkupModifiedMessage::Handler {
public:
    // Locale strings of the rows.
    static constexpr UINT CreatedText = 239, AuthorText = 240, LabelText = 241, ModifiedText = 242;
    static constexpr UINT SectionText = 243, StatusText = 244;
    static constexpr UINT DoneText = 245, NoStatusText = 246, QuestionText = 247, ForReviewText = 248;

    MarkupPropertiesProcessor() = default;
    ~MarkupPropertiesProcessor() override;

    // Rebuilds the rows of the markup on show: E_NOINTERFACE without the
    // viewer's private interface, the viewer's failure, 1 while it aborts.
    HRESULT update();
    // Sends the edited row as a change request while a markup shows.
    void changeProperty(IDispatch* row) override;
    ObjectFramework::ObjectHandle markupObject() const noexcept { return _markupObject; }
    const std::wstring& sectionName() const noexcept { return _sectionName; }

    KVTApplicationFramework::KVTAppMessage::Response* handle(ObjectsSelectionChangedMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(MarkupModifiedMessage& message) override;
    HRESULT onBeginLoadItem(BSTR item, const VARIANT& data) override;
    HRESULT onUnloadItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled) override;
    HRESULT onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data) override;

    // The markup rows of a filtered collection: the heading row, then the
    // rows of markup properties under their translated names; null when a
    // call fails.
    KVTComPtr<IOvPropertyCollection> markupRows(IOvPropertyCollection* source);

protected:
    std::uint32_t _hookedEvents() const override;
    KVTApplicationFramework::KVTAppMessage::Handler* _selectionHandler() override
    {
        return static_cast<ObjectsSelectionChangedMessage::Handler*>(this);
    }
    void _registerFurther() override;
    void _unregisterFurther() override;
    void _registerMediators() override;
    void _unregisterMediators() override;

private:
    HRESULT _heading(std::wstring& name, std::wstring& value);

    std::wstring _sectionName;
    ObjectFramework::ObjectHandle _markupObject = 0;
    std::vector<Presenter*> _presenters;
};

} // namespace OvUiFramework

#pragma once

// The processor behind the sheet list and the thumbnails pane: one entry
// per section the viewer made known, in plot order, with its title, paper
// text, label and icon, thumbnail (or the kind's placeholder) and whether
// it is a data section. It follows the viewer's load events, activates the
// section of a picked entry and deletes picked sections through the
// document editor. The viewer's members it calls by name through the
// viewer's IDispatch. User-interface thread; the entry containers change
// only under both content mediators' locks (thumbnails first).

#include "EnsembleViewer/ui/framework/ContentMediators.h"

#include <array>
#include <memory>
#include <map>
#include <string>
#include <vector>

class OvSection;

class ContentActivateProcessor {
public:
    virtual ~ContentActivateProcessor() = default;
    virtual bool activate(ContentBrowserItem* item) = 0;
    virtual BSTR activeDataName() = 0;
    virtual std::int32_t activeDataIndex() = 0;
    virtual BSTR activeGraphicName() = 0;
    virtual std::int32_t activeGraphicIndex() = 0;
};

class ContentDeleteProcessor {
public:
    virtual ~ContentDeleteProcessor() = default;
    virtual bool deleteContent() = 0;
};

namespace OvUiFramework {

// A sheet's paper as "w x h" with one decimal and the unit's text (units 1
// inches, 2 millimetres); false for no sheet, no paper or a failed read.
bool OvSheetPaperText(OvSection* section, const std::wstring& inchText, const std::wstring& millimetreText,
                      std::wstring& text);

class ContentBrowserProcessor : public OvProcessorBase,
                                public OvUiPickProcessor,
                                public ContentActivateProcessor,
                                public ContentDeleteProcessor {
public:
    // Locale strings and bitmaps of the kinds' labels and icons.
    static constexpr UINT MillimetreText = 20003; // units 2
    static constexpr UINT InchText = 20004;       // units 1
    static constexpr UINT SheetIcon = 2038, SheetLabel = 2037;
    static constexpr UINT ModelIcon = 2040, ModelLabel = 2039;
    static constexpr UINT DataIcon = 2042, DataLabel = 2041;
    static constexpr UINT AnimationIcon = 2063, AnimationLabel = 2064;
    // The placeholder files in the viewer's configuration folder.
    static constexpr std::array<const wchar_t*, 4> PlaceholderFiles{
        L"noThumb.png", L"noCorpusThumb.png", L"noDataThumb.png", L"noCorpusAnimationThumb.png"};

    ContentBrowserProcessor() = default;
    ~ContentBrowserProcessor() override;

    // Always true.
    bool setViewer(IEnsembleViewer* viewer) override;

    // OvUiPickProcessor: panes of this processor fill contentPickSet; the
    // pickables' list stays empty.
    bool processPicks() override;
    std::list<OvUiPickable*>& pickSet() override { return _pickables; }
    std::list<ContentBrowserItem*>& contentPickSet() noexcept { return _picks; }

    bool activate(ContentBrowserItem* item) override;
    BSTR activeDataName() override { return _activeDataName; }
    std::int32_t activeDataIndex() override { return _activeDataIndex; }
    BSTR activeGraphicName() override { return _activeGraphicName; }
    std::int32_t activeGraphicIndex() override { return _activeGraphicIndex; }

    // Hands the picked sections' names, in pick order, to the document
    // editor; without a viewer or an editor nothing is deleted.
    bool deleteContent() override;

    // The entries, for panes and tests.
    const ContentBrowserItems& items() const noexcept { return _itemsByOrder; }
    std::size_t itemsByNameCount() const noexcept { return _itemsByName.size(); }
    bool documentLoading() const noexcept { return _documentLoading; }
    ContentThumbnailMediator* thumbnailMediator() const noexcept { return _thumbnailMediator; }
    ContentListMediator* listMediator() const noexcept { return _listMediator; }
    HBITMAP placeholder(std::size_t which) const noexcept { return _placeholders[which]; }

    HRESULT onBeginLoadItem(BSTR item, const VARIANT& data) override;
    HRESULT onEndLoadItem(BSTR item, const VARIANT& data, const VARIANT& result) override;
    HRESULT onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data) override;
    HRESULT onUnloadItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled) override;

protected:
    void _findMediators(std::vector<OvUiMediator*>& list) override;
    bool _mediatorKnown() const override { return _thumbnailMediator != nullptr || _listMediator != nullptr; }
    void _forgetMediators() override;
    void _registerMediators() override;
    void _unregisterMediators() override;
    std::uint32_t _hookedEvents() const override;
    bool _followsObserver() const override { return false; }
    bool _shutdownOnDisconnect() const override { return false; }
    void _clearContent() override;

private:
    enum Kind { Sheet, Model, Data, Other };
    class BothLocks;

    // The viewer's member by name (IDispatch of its IOvEnsembleViewer).
    HRESULT _call(const wchar_t* name, WORD access, std::initializer_list<VARIANT> arguments, VARIANT* result);
    ContentBrowserItem* _addSection(OvSection* section, bool& appended);
    bool _fill(OvSection* section, ContentBrowserItem& item, Kind kind);
    void _renumber() noexcept;
    void _remove(ContentBrowserItem* item) noexcept;
    bool _loadThumbnail(OvSection* section, ContentBrowserItem& item, Kind kind);
    void _readProperties(OvSection* section, ContentBrowserItem& item, Kind kind);
    HBITMAP _labelIcon(OvSection* section, const KVTCore::KVTString& resourceId);
    // A kind's icon and label from the locale module: one icon shared by
    // the entries of the kind, which take it out before they are deleted.
    struct KindLook {
        HMODULE module;
        UINT iconId, labelId;
        HBITMAP icon;
        std::wstring label;
    };
    const KindLook& _kindLook(UINT icon, UINT label);
    void _dropIcon(ContentBrowserItem& item) noexcept;
    void _freeKindLooks() noexcept;
    void _paperText(OvSection* section, ContentBrowserItem& item);
    void _markActive(ContentBrowserItem* item);
    void _updateDataCount();
    void _clear() noexcept;
    void _loadPlaceholders();
    void _freePlaceholders() noexcept;
    ContentBrowserItem* _firstNamed(BSTR name) const;
    static Kind _kindOf(OvSection* section);
    HMODULE _localeModule();

    std::list<ContentBrowserItem*> _picks;
    std::list<OvUiPickable*> _pickables;
    ContentThumbnailMediator* _thumbnailMediator = nullptr;
    ContentListMediator* _listMediator = nullptr;
    std::wstring _unitTexts[2]; // units 1, units 2
    std::wstring _paperScratch; // each sheet's paper text before it is the entry's
    std::array<HBITMAP, 4> _placeholders{};
    // Their pixels, shared by every entry that shows one.
    std::array<std::shared_ptr<const OvUiBitmap>, 4> _placeholderImages{};
    std::vector<KindLook> _kindLooks; // a few: one per kind and module
    ContentBrowserItems _itemsByOrder; // owns the entries
    std::map<KVTCore::KVTString, ContentBrowserItem*> _itemsByName;
    BSTR _activeGraphicName = nullptr;
    std::int32_t _activeGraphicIndex = -1;
    BSTR _activeDataName = nullptr;
    std::int32_t _activeDataIndex = -1;
    bool _documentLoading = false;
    BSTR _currentSectionName = nullptr;
};

} // namespace OvUiFramework

// Showing and hiding the parts of the viewer's frame: the bars, the canvas
// pane and the data frame with their strips, the navigation pane and its
// bands, the text and pane tools. A command's argument is two halves: a
// non-zero high half sets the low half as the wanted value, a zero high
// half toggles.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/control/commands/HostServices.h"
#include "EnsembleViewer/shell/RegistrySettings.h"

namespace {

constexpr std::uint32_t Toggled = OvCommandStateToggled;

// The wanted value (0 hide, anything else show) for the entry's state.
std::uint32_t WantedValue(const MasterCommandMapEntry* entry, LPARAM argument)
{
    const auto value = static_cast<std::uint32_t>(argument);
    if (entry != nullptr && (value >> 16) == 0)
        return (entry->state & Toggled) != 0 ? 0 : 2;
    return value & 0xFFFF;
}

VARIANT_BOOL Shown(std::uint32_t wanted) { return wanted != 0 ? VARIANT_TRUE : VARIANT_FALSE; }

// Toggles the entry's bit as the argument asks; whether it is now shown.
VARIANT_BOOL ToggleEntry(COvEnsembleViewer& control, const wchar_t* name, LPARAM argument)
{
    MasterCommandMapEntry* entry = control.m_commandMap.find(name);
    const std::uint32_t wanted = WantedValue(entry, argument);
    if (entry != nullptr)
        entry->SetState(wanted != 0 ? (entry->state | Toggled) : (entry->state & ~Toggled), true);
    return Shown(wanted);
}

// TOOLBAR and ANIMATIONBAR: the toggle, then the bar's hidden flag in the
// product's "User Interface" key (a key that does not open is left).
template <const wchar_t* Name, const wchar_t* Value>
HRESULT OnBar(IUnknown* viewer, WPARAM, LPARAM argument, VARIANT_BOOL*)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return S_OK;
    const VARIANT_BOOL shown = Shown(WantedValue(control->m_commandMap.find(Name), argument));
    if (FAILED(control->SetCommandToggle(Name, shown)))
        return S_OK;
    KVTBstr product;
    product.attach(COvEnsembleViewer::GetProductName(viewer));
    OvRegistryKey key;
    if (OpenUserInterfaceKey(key, product.get()) == ERROR_SUCCESS && key.handle() != nullptr)
        key.SetDWORDValue(Value, shown == VARIANT_TRUE ? 0 : 1);
    return S_OK;
}

// A command whose toggle also sets a companion's (the same one for the
// strips), handled or not.
template <const wchar_t* Name, const wchar_t* Companion, bool Handles>
HRESULT OnPair(IUnknown* viewer, WPARAM, LPARAM argument, VARIANT_BOOL* handled)
{
    if (COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer)) {
        control->SetCommandToggle(Companion, ToggleEntry(*control, Name, argument));
        if (Handles)
            OvSetHandled(handled);
    }
    return S_OK;
}

// NAVIGATIONPANE keeps 1 (shown) or 0 as its whole state.
HRESULT NavigationPane(COvEnsembleViewer& control, LPARAM argument, VARIANT_BOOL* handled)
{
    VARIANT_BOOL shown = VARIANT_FALSE;
    if (MasterCommandMapEntry* entry = control.m_commandMap.find(L"NAVIGATIONPANE")) {
        const auto value = static_cast<std::uint32_t>(argument);
        shown = ((value >> 16) != 0 ? (value & 0xFFFF) != 0 : entry->state == 0) ? VARIANT_TRUE : VARIANT_FALSE;
        entry->SetState(shown == VARIANT_TRUE ? 1 : 0, true);
    }
    control.PostUiEvent(L"NAVIGATIONPANE", OvPlainVariant(VT_BOOL, shown == VARIANT_TRUE),
                        OvPlainVariant(VT_I4, 0));
    OvSetHandled(handled);
    return S_OK;
}

HRESULT OnNavigationPane(IUnknown* viewer, WPARAM, LPARAM argument, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    return NavigationPane(*control, argument, handled);
}

// S_FALSE when the host shows the pane (NAVIGATIONPANE ran), else E_FAIL
// after the viewer's own toggle.
HRESULT OnNavigation(IUnknown* viewer, WPARAM, LPARAM argument, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    KVTVariant answer;
    if (OvIsHosted(viewer) ||
        (OvAskNavigationShown(control->m_hostViewer, answer) && answer.vt == VT_BOOL &&
         answer.boolVal == VARIANT_TRUE)) {
        NavigationPane(*control, argument, handled);
        return S_FALSE;
    }
    const VARIANT_BOOL shown = ToggleEntry(*control, L"NAVIGATION", argument);
    control->PostUiEvent(L"NAVIGATION", OvPlainVariant(VT_BOOL, shown == VARIANT_TRUE), OvPlainVariant(VT_I4, 0));
    OvSetHandled(handled);
    return E_FAIL;
}

// A band of the navigation pane: a host that holds the frame shows the
// navigation pane and hears the band instead; the band's bit stays.
template <const wchar_t* Band>
HRESULT OnBand(IUnknown* viewer, WPARAM, LPARAM argument, VARIANT_BOOL*)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return S_OK;
    const bool hosted = OvIsHosted(viewer);
    if (control->m_commandMap.find(Band) == nullptr)
        return S_OK;
    if (!hosted) {
        control->SetCommandToggle(Band, ToggleEntry(*control, Band, argument));
        return S_OK;
    }
    control->ExecuteCommandEx(KVTBstr(L"NAVIGATION").get(), 0x10001);
    KVTBstr band(Band);
    control->PostUiItemEvent(L"COMMAND", OvPlainVariant(VT_I4, 3), OvBorrowedText(band.get()));
    return S_OK;
}

HRESULT OnPaneTools(IUnknown* viewer, WPARAM, LPARAM argument, VARIANT_BOOL* handled)
{
    static constexpr std::pair<const wchar_t*, VARIANT_BOOL> Steps[] = {
        {L"SHOWTEXT", VARIANT_FALSE},
        {L"DATAFRAMEUI", VARIANT_FALSE},
        {L"CANVASPANEUI", VARIANT_FALSE},
        {L"SHOWTEXT", VARIANT_TRUE},
    };
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control != nullptr && argument >= 0 && argument < LPARAM(std::size(Steps)))
        control->SetCommandToggle(Steps[argument].first, Steps[argument].second);
    OvSetHandled(handled);
    return S_OK;
}

constexpr wchar_t ToolBar[] = L"TOOLBAR";
constexpr wchar_t ToolBarValue[] = L"Tool Bar Hidden";
constexpr wchar_t AnimationBar[] = L"ANIMATIONBAR";
constexpr wchar_t AnimationBarValue[] = L"Animation Bar Hidden";
constexpr wchar_t CanvasPane[] = L"CANVASPANE";
constexpr wchar_t CanvasPaneUi[] = L"CANVASPANEUI";
constexpr wchar_t DataFrame[] = L"DATAFRAME";
constexpr wchar_t DataFrameUi[] = L"DATAFRAMEUI";
constexpr wchar_t GridTitle[] = L"GRIDTITLE";
constexpr wchar_t GridRollover[] = L"GRIDROLLOVER";
constexpr wchar_t CanvasTitle[] = L"CANVASTITLE";
constexpr wchar_t CanvasRollover[] = L"CANVASROLLOVER";
constexpr wchar_t ContentBrowserBand[] = L"CONTENTBROWSERBAND";
constexpr wchar_t CrossSectionsBand[] = L"CROSSSECTIONSBAND";
constexpr wchar_t MarkupsBand[] = L"MARKUPSBAND";
constexpr wchar_t ModelBand[] = L"MODELBAND";
constexpr wchar_t ViewsBand[] = L"VIEWSBAND";
constexpr wchar_t LayersBand[] = L"LAYERSBAND";
constexpr wchar_t PropertiesBand[] = L"PROPERTIESBAND";
constexpr wchar_t AnimationBand[] = L"ANIMATIONBAND";

} // namespace

void OvAddPaneHandlers(OvCommandHandlers& handlers)
{
    handlers.insert({
        {ToolBar, &OnBar<ToolBar, ToolBarValue>},
        {AnimationBar, &OnBar<AnimationBar, AnimationBarValue>},
        {CanvasPane, &OnPair<CanvasPane, CanvasPaneUi, false>},
        {DataFrame, &OnPair<DataFrame, DataFrameUi, false>},
        {GridTitle, &OnPair<GridTitle, GridTitle, true>},
        {GridRollover, &OnPair<GridRollover, GridRollover, true>},
        {CanvasTitle, &OnPair<CanvasTitle, CanvasTitle, true>},
        {CanvasRollover, &OnPair<CanvasRollover, CanvasRollover, true>},
        {ContentBrowserBand, &OnBand<ContentBrowserBand>},
        {CrossSectionsBand, &OnBand<CrossSectionsBand>},
        {MarkupsBand, &OnBand<MarkupsBand>},
        {ModelBand, &OnBand<ModelBand>},
        {ViewsBand, &OnBand<ViewsBand>},
        {LayersBand, &OnBand<LayersBand>},
        {PropertiesBand, &OnBand<PropertiesBand>},
        {AnimationBand, &OnBand<AnimationBand>},
        {L"NAVIGATIONPANE", &OnNavigationPane},
        {L"NAVIGATION", &OnNavigation},
        {L"PANETOOLS", &OnPaneTools},
    });
}

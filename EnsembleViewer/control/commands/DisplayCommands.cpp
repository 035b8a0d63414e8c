// What the canvas shows: markups, hyperlink highlighting, paper tiles,
// the paper background and the colour mode. Each keeps its command's
// toggled bit in step with the setting.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/commands/HostServices.h"
#include "EnsembleViewer/shell/SiblingModules.h"

namespace {

// Just VARIANT_TRUE (-1) counts as on; any other value, even 1, flips to VARIANT_TRUE.
VARIANT_BOOL Flipped(VARIANT_BOOL value) { return value == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE; }

// A section that throws ends the walk (those reached keep the new
// setting); the toggled bit follows the wanted value in any case.
HRESULT OnMarkups(IUnknown* viewer, WPARAM, LPARAM argument, VARIANT_BOOL*)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return S_OK;
    // The argument has two forms. Below 0x10000, with a MARKUPS entry in the command map, it is
    // ignored and the toggled bit is inverted: on gives 0, off gives 2. From 0x10000 up, the low
    // word is the wanted state: 0x10002 shows the markups, 0x10000 hides them. Without an entry
    // the low word decides as well.
    const auto value = static_cast<std::uint32_t>(argument);
    std::uint32_t wanted = value & 0xFFFF;
    if (const MasterCommandMapEntry* entry = control->m_commandMap.find(L"MARKUPS"); entry != nullptr && value < 0x10000)
        wanted = (entry->state & OvCommandStateToggled) != 0 ? 0 : 2;
    {
        // Held over the walk and the presenter's refresh, and released at the end of the block
        // before the toggled bit is set.
        OvSectionMapLock<SectionMap> hold(control->m_sectionsByName);
        bool thrown = false;
        try {
            for (const auto& [name, section] : control->m_sectionsByName)
                if (section != nullptr)
                    section->setMarkupsVisible(wanted != 0);
        } catch (...) {
            thrown = true;
        }
        // The refresh is left out after a section has thrown. An exception from the refresh itself
        // is swallowed, so SetCommandToggle below is still reached.
        if (!thrown && control->m_currentPresenter != nullptr) {
            try {
                control->m_currentPresenter->refresh();
            } catch (...) {
            }
        }
    }
    control->SetCommandToggle(L"MARKUPS", wanted != 0 ? VARIANT_TRUE : VARIANT_FALSE);
    return S_OK;
}

// Always toggles; the argument is not looked at.
HRESULT OnHyperlinks(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    // Starts as off, so a getter that fails without writing makes the command switch highlighting
    // on.
    VARIANT_BOOL was = VARIANT_FALSE;
    control->get_HyperlinksHighlightingEnabled(&was);
    const VARIANT_BOOL now = Flipped(was);
    control->SetCommandToggle(L"HYPERLINKS", now);
    control->put_HyperlinksHighlightingEnabled(now);
    // After highlighting goes off, an active colour mode is set again with its own value, so that
    // its setter runs once more on the new state. Mode 0 is left alone.
    if (was == VARIANT_TRUE && now == VARIANT_FALSE) {
        std::int32_t mode = 0;
        if (SUCCEEDED(control->get_ColorMode(&mode)) && mode != 0)
            control->put_ColorMode(mode);
    }
    control->Invalidate();
    OvSetHandled(handled);
    return S_OK;
}

// Flips the tiles also where the section offers none; the command then
// reads off and disabled.
HRESULT OnTiles(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    // A viewer without a state object counts as offering no tiles.
    const bool allowed = control->m_state != nullptr && control->m_state->test(OvViewerPaperTiles);
    // Checked before any change, so without a presenter the toggled bit and the enabled state stay
    // as they were.
    if (control->m_currentPresenter == nullptr)
        return E_FAIL;
    VARIANT_BOOL was = VARIANT_FALSE;
    control->get_PaperTilesVisible(&was);
    const VARIANT_BOOL now = Flipped(was);
    // With tiles hidden and allowed, the command reads on and enabled and the tiles are shown.
    // With tiles hidden and not allowed, the setter below still gets VARIANT_TRUE while the
    // command reads off.
    control->SetCommandToggle(L"TILES", allowed ? now : VARIANT_FALSE);
    control->put_CommandEnabled(KVTBstr(L"TILES").get(), allowed ? VARIANT_TRUE : VARIANT_FALSE);
    control->put_PaperTilesVisible(now);
    OvSetHandled(handled);
    return S_OK;
}

// The old value is read from the presenter but the new one goes through the control's setter, so
// the presenter must exist before the toggled bit is touched.
HRESULT OnPaper(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr || control->m_currentPresenter == nullptr)
        return E_FAIL;
    const VARIANT_BOOL now = Flipped(control->m_currentPresenter->paperVisible());
    control->SetCommandToggle(L"PAPER", now);
    control->put_PaperVisible(now);
    OvSetHandled(handled);
    return S_OK;
}

// GRAYSCALE (mode 2) and BLACKANDWHITE (mode 1): the mode again turns it off.
template <std::int32_t Mode>
HRESULT OnColorMode(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    // Chosen at compile time: OnColorMode<2> owns GRAYSCALE and clears BLACKANDWHITE, and
    // OnColorMode<1> does the reverse.
    constexpr const wchar_t* Own = Mode == 2 ? L"GRAYSCALE" : L"BLACKANDWHITE";
    constexpr const wchar_t* Other = Mode == 2 ? L"BLACKANDWHITE" : L"GRAYSCALE";
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    // If the getter leaves this at 0, it matches neither instantiated mode and the command turns
    // its own mode on.
    std::int32_t mode = 0;
    control->get_ColorMode(&mode);
    if (mode == Mode) {
        control->SetCommandToggle(Own, VARIANT_FALSE);
        control->put_ColorMode(0);
        // The counterpart of the step in OnHyperlinks: once the colour mode is back at 0, active
        // highlighting is set again with the value just read.
        VARIANT_BOOL highlighting = VARIANT_FALSE;
        if (SUCCEEDED(control->get_HyperlinksHighlightingEnabled(&highlighting)) && highlighting != 0)
            control->put_HyperlinksHighlightingEnabled(highlighting);
    } else {
        // The two modes exclude each other. GRAYSCALE while mode 1 is active clears the
        // BLACKANDWHITE bit, sets its own and puts mode 2, with no stop at mode 0.
        control->SetCommandToggle(Other, VARIANT_FALSE);
        control->SetCommandToggle(Own, VARIANT_TRUE);
        control->put_ColorMode(Mode);
    }
    OvSetHandled(handled);
    return S_OK;
}

} // namespace

void OvAddDisplayHandlers(OvCommandHandlers& handlers)
{
    handlers.insert({
        {L"MARKUPS", &OnMarkups},
        {L"HYPERLINKS", &OnHyperlinks},
        {L"TILES", &OnTiles},
        {L"PAPER", &OnPaper},
        {L"GRAYSCALE", &OnColorMode<2>},
        {L"BLACKANDWHITE", &OnColorMode<1>},
    });
}

// The items the CONTEXTMENU command puts into an empty context menu. Their
// texts, mnemonics, shortcuts and images are keys ("_CM_" + base, then
// "M", "S", "I") that the host resolves.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/commands/HostServices.h"
#include "EnsembleViewer/control/menu/ContextMenu.h"

#include <string>

namespace {

// Always rows go in on each build. NotHosted rows are left out when OvIsHosted answers true.
// Navigator rows need an unhosted viewer and must not be ruled out by the answer about the
// navigation pane.
enum class When { Always, NotHosted, Navigator };

// One row of the menu table. The string fields point to literals, so rows own nothing and the
// table can be constexpr. A separator has null command, base and rollover, which Insert turns into
// empty strings.
struct DefaultItem {
    const wchar_t* id;
    const wchar_t* command; // null: a separator
    const wchar_t* base;    // the keys' base name
    bool image;             // with an image key
    bool shortcut;          // with a shortcut key
    const wchar_t* rollover;
    When when;
};

// Rows are inserted in table order, so this order is the order of the InsertNewItem calls. A
// submenu's row ("Root.Go") stands before the rows whose ids extend it ("Root.Go.Previous"); keep
// that when adding rows.
constexpr DefaultItem Items[] = {
    {L"Root.Copy", L"COPYTOCLIPBOARD", L"Copy", true, true, L"Copy Image", When::Always},
    {L"Root.4_Separator", nullptr, nullptr, false, false, nullptr, When::Always},
    {L"Root.Select", L"SELECT", L"Select", true, true, L"Select", When::Always},
    {L"Root.Pan", L"PAN", L"Pan", true, true, L"Pan", When::Always},
    {L"Root.Zoom", L"ZOOM", L"Zoom", true, true, L"Zoom", When::Always},
    {L"Root.ZoomRect", L"ZOOMRECT", L"ZoomRect", true, true, L"Zoom Rectangle", When::Always},
    {L"Root.FitToWindow", L"FITTOWINDOW", L"FitToWindow", true, true, L"Fit to Window", When::Always},
    {L"Root.5_Separator", nullptr, nullptr, false, false, nullptr, When::Navigator},
    {L"Root.Navigator", L"NAVIGATION", L"Navigator", false, true, L"Navigator", When::Navigator},
    {L"Root.6_Separator", nullptr, nullptr, false, false, nullptr, When::Always},
    {L"Root.Go", L"CASCADE", L"Go", false, false, L"Go", When::Always},
    {L"Root.Go.Previous", L"PREVIOUS", L"Previous", true, true, L"Previous", When::Always},
    {L"Root.Go.Next", L"NEXT", L"Next", true, true, L"Next", When::Always},
    {L"Root.Go.1_Separator", nullptr, nullptr, false, false, nullptr, When::Always},
    {L"Root.Go.PreviousView", L"PREVIOUSVIEW", L"PreviousView", true, true, L"Previous View", When::Always},
    {L"Root.Go.NextView", L"NEXTVIEW", L"NextView", true, true, L"Next View", When::Always},
    {L"Root.Show", L"CASCADE", L"Show", false, false, L"Show", When::Always},
    {L"Root.Show.Toolbar_CHECKMENU", L"TOOLBAR", L"Toolbar", false, true, L"Toolbar", When::Always},
    {L"Root.Show.Hyperlinks_CHECKMENU", L"HYPERLINKS", L"Hyperlinks", false, true, L"Hyperlinks", When::Always},
    {L"Root.Show.Markups_CHECKMENU", L"MARKUPS", L"Markups", false, true, L"Markups", When::Always},
    {L"Root.Show.Tiles_CHECKMENU", L"TILES", L"Tiles", false, true, L"Page Tiles", When::Always},
    {L"Root.Show.Paper_CHECKMENU", L"PAPER", L"Paper", false, true, L"Paper Background", When::Always},
    {L"Root.7_Separator", nullptr, nullptr, false, false, nullptr, When::Always},
    {L"Root.Print", L"PRINT", L"Print", true, true, L"Print", When::Always},
    {L"Root.SaveAs", L"SAVEAS", L"SaveAs", true, true, L"Save As", When::NotHosted},
    {L"Root.8_Separator", nullptr, nullptr, false, false, nullptr, When::Always},
    {L"Root.Options", L"PREFERENCES", L"Options", false, true, L"Options", When::Always},
    {L"Root.9_Separator", nullptr, nullptr, false, false, nullptr, When::Always},
    {L"Root.Help", L"HELP", L"Help", false, true, L"Help", When::Always},
    {L"Root.About", L"ABOUT", L"About", false, true, L"About", When::Always},
    {L"Root.10_Separator", nullptr, nullptr, false, false, nullptr, When::NotHosted},
    {L"Root.FullView", L"FULLVIEW", L"KvtApp", false, true, L"Open in KVT Application", When::NotHosted},
};

// Turns one row into one InsertNewItem call. A key the row does not have is passed as an empty
// string instead of null.
void Insert(IOvContextMenu& menu, const DefaultItem& item)
{
    // For base "Navigator" the text key is "_CM_Navigator", the mnemonic key "_CM_NavigatorM" and
    // the shortcut key "_CM_NavigatorS"; its image flag is false, so the image key stays empty.
    const std::wstring key = item.base != nullptr ? std::wstring(L"_CM_") + item.base : std::wstring();
    // The KVTBstr returned here is a temporary that lives to the end of the whole InsertNewItem
    // statement, so the pointers taken with get() hold for that call and no longer.
    auto text = [](const std::wstring& value) { return KVTBstr(value.c_str()); };
    const bool keyed = item.base != nullptr;
    menu.InsertNewItem(-1, KVTBstr(item.id).get(), text(item.command != nullptr ? item.command : L"").get(),
                       text(keyed && item.image ? key + L"I" : L"").get(), text(key).get(),
                       text(keyed ? key + L"M" : L"").get(), text(keyed && item.shortcut ? key + L"S" : L"").get(),
                       text(item.rollover != nullptr ? item.rollover : L"").get());
}

} // namespace

// Rebuilds the menu from the table. A viewer that is not this control, or a menu object without
// IOvContextMenu, ends it before anything is cleared.
void OvBuildDefaultContextMenu(IUnknown* viewer)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return;
    auto menu = KVTQuery<IOvContextMenu>(control->m_contextMenu);
    if (!menu)
        return;
    // Asked once before the loop, because each OvIsHosted call creates a host application object
    // of its own.
    const bool hosted = OvIsHosted(viewer);
    // The viewer itself may say (for an aggregating host) that the host
    // shows the navigation pane.
    bool navigator = !hosted;
    KVTVariant answer;
    // A hosted viewer is not asked. An unhosted one without a service handler keeps the navigator
    // rows. With a handler, the rows stay just for a VT_BOOL of VARIANT_FALSE, the value the
    // question starts with; VARIANT_TRUE or another type drops them.
    if (navigator && OvAskNavigationShown(viewer, answer))
        navigator = answer.vt == VT_BOOL && answer.boolVal == VARIANT_FALSE;
    // Cleared first, so that a second build does not add the rows twice.
    menu->ClearAllItems();
    for (const DefaultItem& item : Items) {
        // When hosted, SaveAs, FullView, Navigator and separators 5 and 10 are skipped, which
        // leaves 27 of the 32 rows.
        if ((item.when == When::NotHosted && hosted) || (item.when == When::Navigator && !navigator))
            continue;
        Insert(*menu.get(), item);
    }
}

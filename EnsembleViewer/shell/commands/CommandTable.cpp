/*
 * Holds the control's fixed table of command names and ids, turns it into records and routes
 * WM_COMMAND to their handlers. RegisterCommands pairs table rows with handlers by name and
 * registers the result in the master map. When a message arrives, OvRunCommand goes from id to
 * name to master entry, which decides whether the command may run, and then asks up to three
 * source maps for handlers of that name. Registration alone makes no map a source: that takes
 * MasterCommandMap::addSource.
 */
#include "EnsembleViewer/shell/commands/Commands.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<OvCommandRow, 87> Rows = {{
    {L"ABORT", 111}, {L"ABORTSECTION", 112}, {L"CLOSEFILE", 125}, {L"CLOSEUIDIALOGS", 115},
    {L"COPYTOCLIPBOARD", 117}, {L"CLOSEPOPUPS", 116}, {L"CONTEXTMENU", 153}, {L"CM_ROLLOVER", 154},
    {L"DOCKNAVIGATOR", 119}, {L"FILEMRUINDEX", 121}, {L"HPIP", 129}, {L"SHOWDROPDOWN", 156}, {L"LOGO", 131},
    {L"UPDATE", 166}, {L"FIRST", 123}, {L"FULLVIEW", 124}, {L"LAST", 122}, {L"NEXT", 831}, {L"PREVIOUS", 257},
    {L"NEXTVIEW", 139}, {L"PREVIOUSVIEW", 143}, {L"QUIT", 147}, {L"RELOAD", 149}, {L"ABOUT", 113},
    {L"FILEMENU", 903}, {L"EDITMENU", 900}, {L"VIEWMENU", 906}, {L"FORMATMENU", 914}, {L"TOOLSMENU", 905},
    {L"HELPMENU", 904}, {L"OPEN", 901}, {L"IMPORT", 1553}, {L"PRINT", 902}, {L"BATCHPRINT", 33013},
    {L"NAVIGATION", 907}, {L"MISSINGFONTS", 1038}, {L"HELP", 127}, {L"OPTIONS", 142}, {L"MARKUPSELL", 134},
    {L"NAVIGATIONPANE", 136}, {L"SAVEAS", 150}, {L"TOOLBAR", 155}, {L"ANIMATIONBAR", 274},
    {L"SUPPRESSSTARTUPPAGE", 158}, {L"HYPERLINKS", 160}, {L"MARKUPS", 161}, {L"PAPER", 162}, {L"GRAYSCALE", 32822},
    {L"BLACKANDWHITE", 32823}, {L"TILES", 163}, {L"VIEWNEWWINDOW", 168}, {L"CONTENTBROWSERBAND", 275},
    {L"CROSSSECTIONSBAND", 276}, {L"MARKUPSBAND", 277}, {L"MODELBAND", 278}, {L"VIEWSBAND", 279},
    {L"LAYERSBAND", 280}, {L"PROPERTIESBAND", 281}, {L"ANIMATIONBAND", 144}, {L"HTMLREADY", 328}, {L"INITIAL", 329},
    {L"ACTIVEPANE", 165}, {L"CANVASPANE", 512}, {L"DATAFRAME", 513}, {L"NULLSTATE", 485}, {L"DATAFIRST", 487},
    {L"DATALAST", 488}, {L"DATANEXT", 489}, {L"DATAPREVIOUS", 490}, {L"TEXTPANE", 167}, {L"GRIDTITLE", 491},
    {L"GRIDTITLECONTENT", 33019}, {L"CANVASTITLE", 33016}, {L"CANVASROLLOVER", 33017}, {L"GRIDROLLOVER", 33018},
    {L"PANETOOLS", 526}, {L"PANETOOLS2", 535}, {L"DATAFRAMEUI", 536}, {L"CANVASPANEUI", 537}, {L"SHOWTEXT", 552},
    {L"LISTVIEW", 570}, {L"SMALLTHUMBNALS", 572}, {L"LARGETHUMBNALS", 574}, {L"SECTIONPROPERTIES", 575},
    {L"OBJECTPROPERTIES", 577}, {L"MARKUPPROPERTIES", 579}, {L"SEND", 270},
}};

} // namespace

std::span<const OvCommandRow> OvControlCommands() { return Rows; }

HRESULT RegisterCommands(CommandMap& own, MasterCommandMap& master, const OvCommandHandlers& handlers,
                         const std::function<void(CommandMap&)>& editor)
{
    // A row without a handler still gets a record, so the master map knows its name and id.
    for (const OvCommandRow& row : Rows) {
        auto handler = handlers.find(row.name);
        own.add(row.name, CommandMapEntry::make(row.name, row.id, handler == handlers.end() ? nullptr : handler->second));
    }
    // The editor must run before addAll, or its records would get no master entry. CommandMap::add
    // drops a record whose name is present, so a table record can't be replaced that way.
    if (editor)
        editor(own);
    return master.addAll(&own);
}

bool OvRunCommand(const MasterCommandMap& master, CommandMap* gridSource, IUnknown* viewer, WPARAM wParam,
                  LPARAM lParam, LRESULT* result)
{
    const WORD id = LOWORD(wParam);
    const WORD code = HIWORD(wParam);
    // For example, wParam 0x0001006F gives code 1 and id 111, the command ABORT.
    if (code > 2)
        return false;
    const std::wstring* name = master.nameOfId(id);
    if (name == nullptr)
        return false;
    // The id map keeps the first name of an id, while addSource can later give that entry another
    // id; the id comparison below turns such a stale match away.
    const MasterCommandMapEntry* entry = master.find(name->c_str());
    if (entry == nullptr || entry->id != id || !entry->enabled || !entry->visible)
        return false;
    std::array<CommandMap*, 3> order = {master.secondarySource(), gridSource, master.primarySource()};
    // Registration leaves the state at 0, so ACTIVEPANE starts without the toggle bit and the grid
    // source goes first. With no such entry the order stays as built.
    const MasterCommandMapEntry* activePane = master.find(L"ACTIVEPANE");
    if (activePane != nullptr && !(activePane->state & OvCommandStateToggled))
        std::swap(order[0], order[1]);
    VARIANT first{};
    first.vt = VT_I4;
    first.lVal = static_cast<LONG>(static_cast<DWORD>(wParam));
    VARIANT second{};
    second.vt = VT_I4;
    second.lVal = static_cast<LONG>(lParam);
    VARIANT key{};
    key.vt = VT_BSTR;
    KVTBstr keyText(name->c_str());
    key.bstrVal = keyText.get();
    VARIANT_BOOL handled = VARIANT_FALSE;
    bool ran = false;
    LRESULT answer = 0;
    for (std::size_t at = 0; at < order.size() && handled != VARIANT_TRUE; ++at) {
        if (order[at] == nullptr)
            continue;
        const CommandMapEntry* record = order[at]->findByVariant(key);
        if (record == nullptr)
            continue;
        for (CommandHandler handler : record->handlers) {
            if (handled == VARIANT_TRUE)
                break;
            const HRESULT hr = CommandMapEntry::invokeHandler(handler, viewer, first, second, &handled);
            ran = true;
            // Later handlers overwrite the answer, and a failing HRESULT doesn't stop the walk;
            // only handled does. The slot counts, not which sources exist: with a null slot 0, the
            // source in slot 1 still returns its HRESULT.
            answer = at == 0 && id != 2032 ? 0 : hr;
        }
    }
    // Written even when no handler ran (then 0), but left untouched by the early returns above.
    if (result != nullptr)
        *result = answer;
    return ran;
}

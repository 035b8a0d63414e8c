/*
 * Keeps menus as plain records in one process-wide table keyed by handle numbers it makes up, and
 * answers the menu calls from that table. LoadMenuW copies a resource's entry tree into nodes, one
 * for the menu and one for each popup; a popup item holds just the handle of its node.
 * TrackPopupMenu turns the nodes back into an entry tree, takes the next scripted pick and stores
 * the call for PopupMenuCalls. The public functions take the single mutex before touching the
 * table, and the helpers ending in Locked expect it to be held already.
 */
#include "platform/ui/Menu.h"

#include "platform/kernel/Library.h"

#include <deque>
#include <map>
#include <mutex>

namespace {

struct MenuItem {
    KVTPlatform::MenuEntry::Kind kind;
    WORD id = 0;
    std::wstring text;
    std::uintptr_t popup = 0; // the submenu's handle
};

// One level of a menu. Nested levels are nodes of their own, so a submenu can be looked up or
// destroyed by its handle like any menu.
struct MenuNode {
    std::vector<MenuItem> items;
};

struct Menus {
    std::mutex mutex;
    std::map<std::uintptr_t, MenuNode> nodes;
    // Handle numbers only grow, so a destroyed menu's handle is not given out again and a stale
    // one fails the lookup.
    std::uintptr_t next = 0x4D000;
    std::deque<UINT> picks;
    std::vector<KVTPlatform::PopupMenuCall> calls;
};

Menus& menus()
{
    static Menus* all = new Menus; // outlives static destructors
    return *all;
}

// The handle is taken before the popups are built, so a parent's number is lower than its
// children's: on a fresh table a menu with one popup becomes 0x4D000 and the popup 0x4D010.
std::uintptr_t buildLocked(Menus& m, const std::vector<KVTPlatform::MenuEntry>& entries)
{
    const std::uintptr_t handle = m.next;
    m.next += 0x10;
    MenuNode node;
    for (const auto& e : entries) {
        MenuItem item{e.kind, e.id, e.text, 0};
        if (e.kind == KVTPlatform::MenuEntry::Kind::Popup)
            item.popup = buildLocked(m, e.entries);
        node.items.push_back(std::move(item));
    }
    m.nodes.emplace(handle, std::move(node));
    return handle;
}

const MenuNode* nodeLocked(const Menus& m, HMENU menu)
{
    auto at = m.nodes.find(reinterpret_cast<std::uintptr_t>(menu));
    return at == m.nodes.end() ? nullptr : &at->second;
}

void destroyLocked(Menus& m, std::uintptr_t handle)
{
    auto at = m.nodes.find(handle);
    if (at == m.nodes.end())
        return;
    // The items are moved out before the node is erased, because the erase ends the life of what
    // `at` points to. A popup that was destroyed on its own earlier is not found and ends its
    // branch quietly.
    const std::vector<MenuItem> items = std::move(at->second.items);
    m.nodes.erase(at);
    for (const MenuItem& item : items)
        if (item.popup != 0)
            destroyLocked(m, item.popup);
}

// The entries as they are now (a destroyed submenu shows empty).
std::vector<KVTPlatform::MenuEntry> entriesLocked(const Menus& m, std::uintptr_t handle)
{
    std::vector<KVTPlatform::MenuEntry> out;
    auto at = m.nodes.find(handle);
    if (at == m.nodes.end())
        return out;
    for (const MenuItem& item : at->second.items) {
        KVTPlatform::MenuEntry e;
        e.kind = item.kind;
        e.id = item.id;
        e.text = item.text;
        if (item.popup != 0)
            e.entries = entriesLocked(m, item.popup);
        out.push_back(std::move(e));
    }
    return out;
}

// Only entries of kind Item match, so the id of a separator or a popup cannot be picked.
bool hasCommand(const std::vector<KVTPlatform::MenuEntry>& entries, UINT command)
{
    for (const auto& e : entries)
        if ((e.kind == KVTPlatform::MenuEntry::Kind::Item && e.id == command) || hasCommand(e.entries, command))
            return true;
    return false;
}

} // namespace

HMENU LoadMenuW(HINSTANCE module, LPCWSTR name)
{
    auto resources = KVTPlatform::ResourcesOf(module);
    const WORD id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    if (!IS_INTRESOURCE(name) || !resources || !resources->menus.count(id)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    Menus& m = menus();
    std::lock_guard<std::mutex> hold(m.mutex);
    return reinterpret_cast<HMENU>(buildLocked(m, resources->menus.at(id)));
}

HMENU GetSubMenu(HMENU menu, int position)
{
    Menus& m = menus();
    std::lock_guard<std::mutex> hold(m.mutex);
    const MenuNode* node = nodeLocked(m, menu);
    if (node == nullptr || position < 0 || static_cast<std::size_t>(position) >= node->items.size())
        return nullptr;
    const std::uintptr_t popup = node->items[static_cast<std::size_t>(position)].popup;
    // A submenu destroyed on its own leaves its handle in the parent's item, so the node is looked
    // up before the handle is answered.
    return popup != 0 && m.nodes.count(popup) ? reinterpret_cast<HMENU>(popup) : nullptr;
}

int GetMenuItemCount(HMENU menu)
{
    Menus& m = menus();
    std::lock_guard<std::mutex> hold(m.mutex);
    const MenuNode* node = nodeLocked(m, menu);
    return node == nullptr ? -1 : static_cast<int>(node->items.size());
}

UINT GetMenuItemID(HMENU menu, int position)
{
    Menus& m = menus();
    std::lock_guard<std::mutex> hold(m.mutex);
    const MenuNode* node = nodeLocked(m, menu);
    if (node == nullptr || position < 0 || static_cast<std::size_t>(position) >= node->items.size())
        return static_cast<UINT>(-1);
    const MenuItem& item = node->items[static_cast<std::size_t>(position)];
    return item.kind == KVTPlatform::MenuEntry::Kind::Popup ? static_cast<UINT>(-1) : item.id;
}

BOOL DestroyMenu(HMENU menu)
{
    Menus& m = menus();
    std::lock_guard<std::mutex> hold(m.mutex);
    if (nodeLocked(m, menu) == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    destroyLocked(m, reinterpret_cast<std::uintptr_t>(menu));
    return TRUE;
}

BOOL IsMenu(HMENU menu)
{
    Menus& m = menus();
    std::lock_guard<std::mutex> hold(m.mutex);
    return nodeLocked(m, menu) != nullptr ? TRUE : FALSE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*)
{
    if (!IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    UINT picked = 0;
    {
        // The lock ends with this block; the message to the owner is posted without it.
        Menus& m = menus();
        std::lock_guard<std::mutex> hold(m.mutex);
        if (nodeLocked(m, menu) == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        KVTPlatform::PopupMenuCall call{owner, flags, POINT{x, y},
                                        entriesLocked(m, reinterpret_cast<std::uintptr_t>(menu)), 0};
        // A call that gets this far uses up one pick even when the menu lacks that command: with
        // picks 7 and 9 and a menu holding only 9, the first call is dismissed and the second
        // takes 9. A call refused above uses none.
        if (!m.picks.empty()) {
            const UINT pick = m.picks.front();
            m.picks.pop_front();
            if (pick != 0 && hasCommand(call.entries, pick))
                picked = pick;
        }
        call.picked = picked;
        m.calls.push_back(std::move(call));
    }
    // Only this form tells a dismissal (0) from a pick; the other answers TRUE for both.
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(picked);
    if (picked != 0)
        PostMessageW(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(picked), 0), 0);
    return TRUE;
}

namespace KVTPlatform {

void ScriptPopupMenus(std::vector<UINT> picks)
{
    Menus& m = menus();
    std::lock_guard<std::mutex> hold(m.mutex);
    // Replaces what is left of an earlier script.
    m.picks.assign(picks.begin(), picks.end());
}

std::vector<PopupMenuCall> PopupMenuCalls()
{
    Menus& m = menus();
    std::lock_guard<std::mutex> hold(m.mutex);
    return m.calls;
}

// Loaded menus stay, so LiveMenus is unchanged by this.
void ResetPopupMenus()
{
    Menus& m = menus();
    std::lock_guard<std::mutex> hold(m.mutex);
    m.picks.clear();
    m.calls.clear();
}

std::size_t LiveMenus()
{
    Menus& m = menus();
    std::lock_guard<std::mutex> hold(m.mutex);
    return m.nodes.size();
}

} // namespace KVTPlatform

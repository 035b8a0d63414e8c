#pragma once

// Menus from a resource module's menu records, and popup menus that show
// nothing: TrackPopupMenu takes the command a test scripted (as a user's
// pick) and records every call. A submenu belongs to its menu and goes
// with it.
//
// Threading: menus and the script are shared behind one lock; the owner
// learns of a pick by a posted WM_COMMAND unless TPM_RETURNCMD asks for it.

#include "platform/resources/ResourceModule.h"
#include "platform/ui/Window.h"

#include <string>
#include <vector>

constexpr UINT TPM_LEFTBUTTON = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_NONOTIFY = 0x0080;
constexpr UINT TPM_RETURNCMD = 0x0100;

// Null with ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such menu.
HMENU LoadMenuW(HINSTANCE module, LPCWSTR name);
// The popup at `position` (from 0); null for a command, a separator or a
// position outside the menu.
HMENU GetSubMenu(HMENU menu, int position);
// -1 for a menu that is none.
int GetMenuItemCount(HMENU menu);
// The command at `position`; -1 for a popup, a separator's 0.
UINT GetMenuItemID(HMENU menu, int position);
// Frees the menu and its submenus.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// The scripted pick, when it is a command of the menu (nested popups too),
// else 0 (dismissed). With TPM_RETURNCMD the command is answered; without
// it a pick is posted to the owner as WM_COMMAND (command in the low word)
// and TRUE answered. FALSE for a dead menu or an owner that is no window.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

namespace KVTPlatform {

struct PopupMenuCall {
    HWND owner = nullptr;
    UINT flags = 0;
    POINT point{};
    std::vector<MenuEntry> entries; // the menu as it was shown
    UINT picked = 0;                // the command taken, 0 when dismissed
};

// The next picks, in order (0 dismisses); a call with none left is dismissed.
void ScriptPopupMenus(std::vector<UINT> picks);
std::vector<PopupMenuCall> PopupMenuCalls();
// Forgets the calls and the script.
void ResetPopupMenus();
// Menus loaded and not destroyed (each submenu counted).
std::size_t LiveMenus();

} // namespace KVTPlatform

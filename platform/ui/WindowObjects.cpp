/*
 * Implements the Win32 window calls over one shared table of Window records, reached through
 * state() and guarded by its mutex. CreateWindowExW takes a procedure from the class table, stores
 * the record and links its handle into the parent's child list; DestroyWindow takes this apart
 * again, children first. The order of a child list is the z-order, front on top, and GetWindow,
 * GetDlgItem and SetWindowPos all rely on it. Window procedures call back into these functions, so
 * messages are sent only after the mutex is released. Drawing is not done at once: calls mark a
 * window for painting, and WM_PAINT follows later or through UpdateWindow.
 */
#include "platform/gdi/Gdi.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Tooltip.h"
#include "platform/ui/UiState.h"
#include "platform/ui/UpDown.h"

#include <algorithm>
#include <cwchar>

using namespace KVTPlatform::Ui;

// These are integers carried in a pointer, not strings, so they must never be dereferenced;
// LoadCursorW hands the same value back as the cursor handle.
LPCWSTR const IDC_ARROW = MAKEINTRESOURCEW(32512);
LPCWSTR const IDC_WAIT = MAKEINTRESOURCEW(32514);
// Has to match a key that builtInClasses registers, or CreateWindowExW will not find the class.
LPCWSTR const PROGRESS_CLASSW = L"msctls_progress32";

namespace {

// Window class names ignore case, so the class table is keyed in lower case and each lookup must
// pass through here: "SysListView32" becomes "syslistview32". Only A to Z are folded, independent
// of the locale, and a null name becomes an empty one.
std::wstring lowerName(LPCWSTR name)
{
    std::wstring out = name ? name : L"";
    for (auto& c : out)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return out;
}

// Fills the class table on first use; the caller holds the state mutex. Both RegisterClassW and
// CreateWindowExW call it before touching the table.
void builtInClasses(State& s)
{
    // An empty table is the sign that nothing has been set up yet. If a program's class were added
    // first, this test would keep the built-in ones out for good.
    if (!s.classes.empty())
        return;
    // Win32 lets a class give a system colour index plus one in place of a brush handle. The one
    // added keeps colour index 0 apart from a null brush, which means no background: COLOR_WINDOW,
    // 5, is stored as 6.
    auto brush = [](int color) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(color + 1)); };
    for (LPCWSTR name : {L"static", L"button", L"msctls_progress32"})
        s.classes.emplace(name, WindowClass{controlProcedure, nullptr, brush(COLOR_BTNFACE)});
    s.classes.emplace(L"edit", WindowClass{controlProcedure, nullptr, brush(COLOR_WINDOW)});
    s.classes.emplace(L"listbox", WindowClass{listBoxProcedure, nullptr, brush(COLOR_WINDOW)});
    s.classes.emplace(L"atlaxwin", WindowClass{controlHostProcedure, nullptr, brush(COLOR_WINDOW)});
    s.classes.emplace(L"syslistview32", WindowClass{listViewProcedure, nullptr, brush(COLOR_WINDOW)});
    s.classes.emplace(L"sysheader32", WindowClass{headerProcedure, nullptr, brush(COLOR_BTNFACE)});
    s.classes.emplace(L"tooltips_class32", WindowClass{tooltipProcedure, nullptr, brush(COLOR_INFOBK)});
    s.classes.emplace(L"combobox", WindowClass{comboBoxProcedure, nullptr, brush(COLOR_WINDOW)});
    s.classes.emplace(L"msctls_updown32", WindowClass{upDownProcedure, nullptr, brush(COLOR_BTNFACE)});
    s.classes.emplace(L"#32770", WindowClass{dialogClassProcedure, nullptr, brush(COLOR_BTNFACE)});
}

// Answers the window when it is alive and owned by the calling thread.
std::shared_ptr<Window> ownWindow(HWND h)
{
    // On failure this sets the last error as well as answering null, which is how it differs from
    // a bare lockedWindow call.
    auto w = lockedWindow(h);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return w;
}

// Moves the window within its parent's children, as SetWindowPos says.
void placeInOrderLocked(State& s, const Window& w, HWND after)
{
    // A window without a parent is in no child list, so it has no order to change here. The caller
    // holds the mutex.
    auto p = windowOf(s, w.parent);
    if (!p || after == w.handle)
        return;
    auto& order = p->children;
    // Topmost and not-topmost are not kept as separate layers: both just mean the front of the
    // list, as does naming the parent itself.
    const bool top = after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST || after == w.parent;
    // An unknown sibling is turned down before the window is taken out of the list; otherwise it
    // would be lost from its parent's children.
    if (!top && after != HWND_BOTTOM && std::find(order.begin(), order.end(), after) == order.end())
        return;
    // The position of the sibling is looked up again after this, since erasing shifts the
    // elements. With children A, B, C, placing A after C first leaves B, C and then gives B, C, A.
    std::erase(order, w.handle);
    if (top)
        order.insert(order.begin(), w.handle);
    else if (after == HWND_BOTTOM)
        order.push_back(w.handle);
    else
        order.insert(std::next(std::find(order.begin(), order.end(), after)), w.handle);
}

} // namespace

HWND GetWindow(HWND window, UINT relation)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto w = windowOf(s, window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (relation == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    // One field holds both parent and owner; WS_CHILD tells which it is. A child therefore has no
    // owner to answer.
    if (relation == GW_OWNER)
        return (w->style & WS_CHILD) ? nullptr : w->parent;
    // The remaining relations are between siblings, which exist only inside a parent's list. A
    // window without a parent answers null and leaves the last error alone.
    auto p = windowOf(s, w->parent);
    if (!p)
        return nullptr;
    const auto& order = p->children;
    const auto at = std::find(order.begin(), order.end(), window);
    switch (relation) {
    case GW_HWNDFIRST: return order.front();
    case GW_HWNDLAST: return order.back();
    // Next means one step lower in the z-order. With children A, B, C, the next of B is C, and the
    // next of C is null.
    case GW_HWNDNEXT: return at == order.end() || std::next(at) == order.end() ? nullptr : *std::next(at);
    case GW_HWNDPREV: return at == order.begin() || at == order.end() ? nullptr : *std::prev(at);
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

ATOM RegisterClassW(const WNDCLASSW* windowClass)
{
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    // Run first so that a name such as "Button" collides with the built-in class instead of taking
    // its place.
    builtInClasses(s);
    // emplace leaves an existing entry untouched, so a second registration of a name, in whatever
    // case, fails and the first procedure stays in force.
    auto [at, added] = s.classes.emplace(lowerName(windowClass->lpszClassName),
                                         WindowClass{windowClass->lpfnWndProc, windowClass->hCursor, windowClass->hbrBackground});
    if (!added) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // The atom comes from the table's size after the insertion. With only the 12 built-in classes
    // present, the first registration makes 13 entries and answers 0xC00D.
    return static_cast<ATOM>(0xC000 + s.classes.size());
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR text, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE, LPVOID param)
{
    State& s = state();
    // Taken before the mutex for the same reason as in ShowWindow. The calling thread's queue
    // becomes the owner, and only that thread may later destroy the window.
    const std::shared_ptr<Queue>& self = currentQueue();
    auto w = std::make_shared<Window>();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        builtInClasses(s);
        auto cls = s.classes.find(lowerName(className));
        if (cls == s.classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // A null parent makes a top-level window, but a handle that no longer names a window is an
        // error rather than being treated as null.
        if (parent != nullptr && !windowOf(s, parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        w->handle = reinterpret_cast<HWND>(s.nextWindow);
        s.nextWindow += 0x10; // never reused
        // The owner is kept in two forms: this one is locked to find out whether the queue still
        // exists, while the raw pointer below serves for a quick comparison.
        w->owner = self;
        w->ownerQueue = self.get();
        w->parent = parent;
        w->className = className;
        w->text = text ? text : L"";
        w->style = style;
        w->exStyle = exStyle;
        // As in Win32, the menu argument of a child window carries its control id, which
        // GetDlgItem searches for.
        w->id = static_cast<int>(reinterpret_cast<std::uintptr_t>(menu));
        // Stored as edges rather than as a size: x 10, y 20, width 100, height 30 gives left 10,
        // top 20, right 110, bottom 50. For a WS_CHILD window these are relative to the parent.
        w->rect = RECT{x, y, x + width, y + height};
        w->procedure = cls->second.procedure;
        w->background = cls->second.background;
        s.windows.emplace(reinterpret_cast<std::uintptr_t>(w->handle), w);
        // A new window goes to the bottom of its parent's order, so siblings start out in order of
        // creation. Owned popups are listed too, whatever their style, and so are destroyed along
        // with their owner.
        if (auto p = windowOf(s, parent))
            p->children.push_back(w->handle);
        invalidateLocked(*w, nullptr, true); // when it is visible
    }
    // Sent once the record is in the table and the mutex is free, because the procedure may use
    // the handle or create children. An answer of -1 cancels the creation, and DestroyWindow then
    // also removes children already made.
    if (SendMessageW(w->handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
        DestroyWindow(w->handle);
        return nullptr;
    }
    return w->handle;
}

BOOL DestroyWindow(HWND window)
{
    State& s = state();
    auto w = ownWindow(window);
    // Only the owning thread may destroy a window. A repeated call while destruction is under way,
    // for instance from a WM_DESTROY handler, answers TRUE and does nothing more.
    if (!w || w->owner.lock() != currentQueue() || w->destroying)
        return w && w->destroying ? TRUE : FALSE;
    // Set before any message goes out, so that handlers calling DestroyWindow again do not
    // recurse. FindWindowW also skips the window from here on.
    w->destroying = true;
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        // A copy is walked, because the list can change while the children are being destroyed and
        // the mutex cannot be held across their messages.
        children = w->children;
    }
    for (HWND child : children)
        DestroyWindow(child);
    // The record stays in the table through both messages, so the procedure can still read its
    // user data and text by handle. It is dropped only after WM_NCDESTROY, the last message.
    SendMessageW(window, WM_DESTROY, 0, 0);
    SendMessageW(window, WM_NCDESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        dropWindowLocked(s, w);
    }
    wakeAll();
    return TRUE;
}

BOOL IsWindow(HWND window) { return lockedWindow(window) ? TRUE : FALSE; }

// Answers the owner for an owned popup. Null means either no parent or a bad handle; only the bad
// handle sets the last error.
HWND GetParent(HWND window)
{
    auto w = ownWindow(window);
    return w ? w->parent : nullptr;
}

HWND SetParent(HWND child, HWND parent)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto w = windowOf(s, child);
    auto p = parent ? windowOf(s, parent) : nullptr;
    // A null new parent is allowed and makes the window top-level. A window cannot be its own
    // parent, since the walks up the parent chain would then never end.
    if (!w || (parent && !p) || child == parent) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND old = w->parent;
    // Leaving the old list before joining the new one keeps the handle in one child list at a
    // time. It joins at the bottom of the order; style and rectangle stay as they were.
    if (auto o = windowOf(s, old))
        std::erase(o->children, child);
    w->parent = parent;
    if (p)
        p->children.push_back(child);
    return old;
}

HWND GetDlgItem(HWND dialog, int id)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto w = windowOf(s, dialog);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Looks at direct children only, from the top of the z-order down. If two share an id the
    // upper one is found, so reordering can change the answer.
    for (HWND h : w->children)
        if (auto c = windowOf(s, h); c && c->id == id)
            return h;
    return nullptr;
}

int GetDlgCtrlID(HWND window)
{
    auto w = ownWindow(window);
    return w ? w->id : 0;
}

int GetClassNameW(HWND window, LPWSTR out, int units)
{
    auto w = ownWindow(window);
    if (!w || out == nullptr || units <= 0)
        return 0;
    // The size given includes the terminating zero. A buffer of 5 units for "SysListView32"
    // receives "SysL" and the answer is 4. The name keeps the case passed to CreateWindowExW.
    const int n = std::min<int>(static_cast<int>(w->className.size()), units - 1);
    std::copy_n(w->className.data(), n, out);
    out[n] = 0;
    return n;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title)
{
    const std::wstring wanted = lowerName(className);
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    for (const auto& [key, w] : s.windows) {
        // Only top-level windows count, so an owned popup is not found either.
        if (!w->alive || w->destroying || w->parent != nullptr)
            continue;
        // A null class or title matches everything. Classes are compared without regard to case,
        // titles exactly.
        if (className != nullptr && lowerName(w->className.c_str()) != wanted)
            continue;
        if (title != nullptr && w->text != title)
            continue;
        return w->handle;
    }
    return nullptr;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* process)
{
    auto w = ownWindow(window);
    // All windows belong to one process, reported as 1, and this is written even when the handle
    // is bad.
    if (process != nullptr)
        *process = 1;
    // The thread id is that of the owning queue; it is 0 once that queue is gone, even if the
    // window is still in the table.
    auto q = w ? w->owner.lock() : nullptr;
    return q ? static_cast<DWORD>(q->id) : 0;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text)
{
    if (!IsWindow(window))
        return FALSE;
    // Goes through the window procedure rather than writing the field, so controls and subclasses
    // see the change. DefWindowProcW does the storing for those that pass it on.
    return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR out, int units)
{
    if (out == nullptr || units <= 0)
        return 0;
    // Ended before the message is sent, so the caller reads an empty string even if the procedure
    // writes nothing.
    out[0] = 0;
    return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(units), reinterpret_cast<LPARAM>(out)));
}

int GetWindowTextLengthW(HWND window) { return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)); }

BOOL ShowWindow(HWND window, int command)
{
    const bool show = command != SW_HIDE;
    const std::shared_ptr<Queue>& self = currentQueue(); // before the lock, which it may take
    bool builtInElsewhere;
    {
        // Found, read and changed under one lock: workers show and hide
        // the load's controls on every page.
        State& s = state();
        std::lock_guard<std::mutex> hold(s.mutex);
        Window* w = windowPtrLocked(s, window);
        if (w == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Nothing changes, so no message is sent and nothing is redrawn. The answer is the earlier
        // visibility in both branches: showing a visible window gives TRUE, hiding a hidden one
        // FALSE.
        if (((w->style & WS_VISIBLE) != 0) == show)
            return show ? TRUE : FALSE;
        w->style = show ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
        builtInElsewhere = w->procedure == controlProcedure && w->ownerQueue != self.get(); // valid: in the table
        if (show) // shown again: the window and what it holds are drawn anew
            invalidateTreeLocked(s, *w);
    }
    // A built-in control does nothing with the notice: a thread that
    // shows another thread's control only wakes that thread to paint,
    // rather than waiting for it to take a message it ignores; one it
    // hides leaves nothing to paint.
    if (builtInElsewhere) {
        if (show)
            wakeAll();
    } else {
        SendMessageW(window, WM_SHOWWINDOW, show ? 1 : 0, 0);
    }
    return show ? FALSE : TRUE; // it was the other way
}

BOOL IsWindowVisible(HWND window)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    // A window counts as visible only if every window up the chain is. The walk does not stop at
    // popups, so a hidden owner hides them too.
    for (auto w = windowOf(s, window); w; w = windowOf(s, w->parent))
        if (!(w->style & WS_VISIBLE))
            return FALSE;
    // The loop also ends at once for a bad handle; looking the window up again tells that case
    // from a chain that was visible throughout.
    return windowOf(s, window) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable)
{
    auto w = ownWindow(window);
    if (!w)
        return FALSE;
    const bool wasDisabled = (w->style & WS_DISABLED) != 0;
    // One side says disabled, the other wants enabled, so equal values mean a change is due. For
    // an enabled window and TRUE, false differs from true and no WM_ENABLE is sent.
    if (wasDisabled == (enable != FALSE)) {
        {
            std::lock_guard<std::mutex> hold(state().mutex);
            w->style = enable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
        }
        SendMessageW(window, WM_ENABLE, enable ? 1 : 0, 0);
    }
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window)
{
    auto w = lockedWindow(window);
    // Only the window's own bit counts; a disabled parent does not make its children answer FALSE.
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

RECT KVTPlatform::Ui::screenRectLocked(State& s, const Window& w)
{
    // A child sits in its parent's client area; a popup's corner is on the
    // screen, whoever owns it.
    RECT r = w.rect;
    // Tells whether the next ancestor's corner still has to be added. A child at 5,5 in a child
    // panel at 10,20 in a popup at 100,100 lands at 115,125; the popup's own owner is not added.
    // The caller holds the mutex.
    bool child = (w.style & WS_CHILD) != 0;
    for (auto p = windowOf(s, w.parent); p && child; p = windowOf(s, p->parent)) {
        r.left += p->rect.left;
        r.right += p->rect.left;
        r.top += p->rect.top;
        r.bottom += p->rect.top;
        child = (p->style & WS_CHILD) != 0;
    }
    return r;
}

BOOL GetWindowRect(HWND window, RECT* rect)
{
    if (window == nullptr && rect != nullptr) { // the desktop
        *rect = KVTPlatform::DesktopRect();
        return TRUE;
    }
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto w = windowOf(s, window);
    if (!w || rect == nullptr)
        return FALSE;
    *rect = screenRectLocked(s, *w);
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count)
{
    // A client origin is its window's corner on the screen (no frames here).
    RECT a{}, b{};
    // A null handle stands for the screen and leaves its rectangle zeroed, so its origin is 0,0.
    if ((from != nullptr && !GetWindowRect(from, &a)) || (to != nullptr && !GetWindowRect(to, &b)))
        return 0;
    // With the source at 100,50 and the target at 30,20 the shift is 70,30, and the point 5,5
    // becomes 75,35.
    const LONG dx = a.left - b.left, dy = a.top - b.top;
    for (UINT i = 0; points != nullptr && i < count; ++i)
        points[i].x += dx, points[i].y += dy;
    // The shift is packed as two 16-bit words, horizontal in the low one: 70,30 gives 0x001E0046.
    // Masking keeps a negative value from spilling into the other word. Two windows with the same
    // origin answer 0, just as a failure does.
    return static_cast<int>(static_cast<std::uint32_t>(dx & 0xFFFF) | static_cast<std::uint32_t>(dy & 0xFFFF) << 16);
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    if (window == nullptr && rect != nullptr) {
        *rect = KVTPlatform::DesktopRect();
        return TRUE;
    }
    auto w = lockedWindow(window);
    if (!w || rect == nullptr)
        return FALSE;
    // Windows have no frame here, so the client area is the full window size, moved to the origin.
    std::lock_guard<std::mutex> hold(state().mutex);
    *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

BOOL SetWindowPos(HWND window, HWND after, int x, int y, int width, int height, UINT flags)
{
    auto w = ownWindow(window);
    if (!w)
        return FALSE;
    std::unique_lock<std::mutex> hold(state().mutex);
    if (!(flags & SWP_NOZORDER))
        placeInOrderLocked(state(), *w, after);
    RECT r = w->rect;
    // The far edges must shift before left and top are overwritten, since the distance is taken
    // from the old corner. Moving left 10, right 60 to x 30 adds 20 to right, giving 30 and 80,
    // still 50 wide.
    if (!(flags & SWP_NOMOVE)) {
        r.right += x - r.left;
        r.bottom += y - r.top;
        r.left = x;
        r.top = y;
    }
    // Measured from the corner as it now stands, so a move and a resize in one call combine
    // properly.
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + width;
        r.bottom = r.top + height;
    }
    // Both comparisons need the old rectangle, so they come before it is replaced. They also mean
    // that setting the same position again sends nothing.
    const bool resized = r.right - r.left != w->rect.right - w->rect.left || r.bottom - r.top != w->rect.bottom - w->rect.top;
    const bool moved = r.left != w->rect.left || r.top != w->rect.top;
    w->rect = r;
    if (flags & SWP_SHOWWINDOW)
        w->style |= WS_VISIBLE;
    else if (flags & SWP_HIDEWINDOW)
        w->style &= ~WS_VISIBLE;
    // Only a new size marks the window for repainting; a move alone does not.
    if (resized)
        invalidateLocked(*w, nullptr, true);
    hold.unlock();
    // The values come from the local copy, as the record may change once the mutex is free. A
    // WM_SIZE handler may even destroy the window, which is why it is looked up again before
    // WM_MOVE.
    if (resized)
        SendMessageW(window, WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(static_cast<WORD>(r.right - r.left), static_cast<WORD>(r.bottom - r.top)));
    // Then WM_MOVE, with the new corner in the parent's client coordinates.
    if (moved && IsWindow(window))
        SendMessageW(window, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(r.left), static_cast<WORD>(r.top)));
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL)
{
    // The null sibling equals HWND_TOP, so without SWP_NOZORDER each move would also raise the
    // window. The repaint argument is ignored.
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER);
}

LONG_PTR GetWindowLongPtrW(HWND window, int index)
{
    State& s = state();
    // One lock and no share of the window: a subclass reads its data here
    // on every message.
    std::lock_guard<std::mutex> hold(s.mutex);
    const Window* w = windowPtrLocked(s, window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The dialog slots answer 0 for a window without a dialog procedure, and no error is set for
    // that.
    const bool dialog = w->dialogProcedure != nullptr;
    switch (index) {
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWLP_ID: return w->id;
    case GWLP_USERDATA: return w->userData;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->procedure);
    case DWLP_MSGRESULT: return dialog ? w->messageResult : 0;
    case DWLP_DLGPROC: return dialog ? reinterpret_cast<LONG_PTR>(w->dialogProcedure) : 0;
    case DWLP_USER: return dialog ? w->dialogUser : 0;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value)
{
    auto w = ownWindow(window);
    if (!w)
        return 0;
    std::lock_guard<std::mutex> hold(state().mutex);
    LONG_PTR old = 0;
    // Shared by fields of different integer types, hence the plain cast to widen the old value for
    // the answer.
    auto swap = [&](auto& field, auto next) {
        old = (LONG_PTR)field;
        field = next;
    };
    switch (index) {
    case GWL_STYLE: swap(w->style, static_cast<DWORD>(value)); break;
    case GWLP_ID: swap(w->id, static_cast<int>(value)); break;
    case GWLP_USERDATA: swap(w->userData, value); break;
    // Subclassing works through this slot: the caller keeps the old procedure and chains to it
    // with CallWindowProcW. A zero is ignored, so the window is never left without a procedure by
    // this call.
    case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->procedure);
        if (value != 0)
            w->procedure = reinterpret_cast<WNDPROC>(value);
        break;
    case DWLP_MSGRESULT: swap(w->messageResult, value); break;
    // Unlike the window procedure this may be cleared, after which GetWindowLongPtrW answers 0 for
    // the dialog slots.
    case DWLP_DLGPROC:
        old = reinterpret_cast<LONG_PTR>(w->dialogProcedure);
        w->dialogProcedure = reinterpret_cast<DLGPROC>(value);
        break;
    case DWLP_USER: swap(w->dialogUser, value); break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
    return old;
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A direct call on the calling thread: no queue is involved, and the owner of the window plays
    // no part.
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = lockedWindow(window);
    if (!w)
        return 0;
    switch (message) {
    case WM_SETTEXT: {
        std::lock_guard<std::mutex> hold(state().mutex);
        const auto* text = reinterpret_cast<LPCWSTR>(lParam);
        w->text = text ? text : L"";
        return TRUE;
    }
    case WM_GETTEXT: {
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        if (out == nullptr || wParam == 0)
            return 0;
        std::lock_guard<std::mutex> hold(state().mutex);
        // One unit is kept for the terminating zero, which the answered length leaves out. The
        // zero-size check above keeps this subtraction from wrapping round.
        const std::size_t n = std::min<std::size_t>(w->text.size(), wParam - 1);
        std::copy_n(w->text.data(), n, out);
        out[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard<std::mutex> hold(state().mutex);
        return static_cast<LRESULT>(w->text.size());
    }
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_CONTEXTMENU:
        // A child that shows no menu of its own leaves it to its parent.
        if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) != 0)
            if (HWND parent = GetParent(window); parent != nullptr)
                SendMessageW(parent, message, wParam, lParam);
        return 0;
    // EndPaint is called only if BeginPaint gave a context, so the two stay paired.
    case WM_PAINT: {
        PAINTSTRUCT ps;
        if (BeginPaint(window, &ps) != nullptr)
            EndPaint(window, &ps);
        return 0;
    }
    // Answers 1 only if the background was filled. The stored value may be a colour index plus one
    // from builtInClasses, a form that FillRect accepts as a brush.
    case WM_ERASEBKGND: {
        if (w->background == nullptr)
            return 0;
        RECT client;
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, static_cast<HBRUSH>(w->background));
        return 1;
    }
    default:
        return 0;
    }
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase)
{
    auto w = lockedWindow(window);
    if (!w)
        return FALSE;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        invalidateLocked(*w, rect, erase != FALSE);
        // Counted for PaintRecordOf. Only calls made through this function count, not the
        // invalidations that creating, showing or resizing cause directly.
        ++w->paint.invalidations;
    }
    // Threads are woken after the mutex is free, so that the owner can notice the pending paint.
    wakeAll();
    return TRUE;
}

BOOL UpdateWindow(HWND window)
{
    auto w = lockedWindow(window);
    if (!w)
        return FALSE;
    bool paint;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        ++w->paint.updates;
        // Decided under the mutex but sent after it. If nothing is due no WM_PAINT goes out,
        // though the call is still counted and answers TRUE.
        paint = takePaintLocked(*w);
    }
    if (paint)
        SendMessageW(window, WM_PAINT, 0, 0);
    return TRUE;
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name)
{
    // System cursors are their own id; a cursor is only recorded here.
    return reinterpret_cast<HCURSOR>(const_cast<wchar_t*>(name));
}

HCURSOR SetCursor(HCURSOR cursor)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    HCURSOR old = s.cursor;
    s.cursor = cursor;
    // The earlier cursor is handed back so that a caller can restore it after a wait.
    return old;
}

int ShowCursor(BOOL show)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    // A counter, not a switch: two hides need two shows to balance, and the answer is the value
    // after the change.
    return show ? ++s.cursorShown : --s.cursorShown;
}

namespace KVTPlatform {

PaintRecord PaintRecordOf(HWND window)
{
    auto w = lockedWindow(window);
    if (!w)
        return PaintRecord{};
    // Copied out under the mutex, so the counts belong to one moment. A window that is gone gives
    // a default record.
    std::lock_guard<std::mutex> hold(state().mutex);
    return w->paint;
}

HCURSOR CurrentCursor()
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.cursor;
}

int CursorShowCount()
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.cursorShown;
}

} // namespace KVTPlatform

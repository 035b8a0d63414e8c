// The pointer, leave tracking, capture, the caret, coordinate mapping and validation of the window
// stand-in.

#include "platform/ui/Caret.h"
#include "platform/ui/Pointer.h"
#include "platform/ui/UiState.h"

#include <algorithm>

using namespace KVTPlatform::Ui;

// Converts in place by subtracting the window's screen position. MapWindowPoints answers packed
// offsets, where 0 can mean failure or a window at the screen's origin, so the window is checked
// beforehand and that result is ignored. Null is refused here although MapWindowPoints takes it as
// the screen.
BOOL ScreenToClient(HWND window, POINT* point)
{
    if (point == nullptr || window == nullptr || !IsWindow(window))
        return FALSE;
    MapWindowPoints(nullptr, window, point, 1);
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point)
{
    if (point == nullptr || window == nullptr || !IsWindow(window))
        return FALSE;
    MapWindowPoints(window, nullptr, point, 1);
    return TRUE;
}

// Succeeds for a window with nothing invalid. What waits to be painted is a single rectangle, so
// only a full cover or a band along one side can be taken out. The erase mark goes only when
// nothing invalid is left.
BOOL ValidateRect(HWND window, const RECT* rect)
{
    auto w = lockedWindow(window);
    if (!w)
        return FALSE;
    std::lock_guard<std::mutex> hold(state().mutex);
    if (!w->invalid)
        return TRUE;
    if (rect == nullptr) {
        w->invalid = false;
        w->invalidErase = false;
        return TRUE;
    }
    // A band taken off a side of the invalid rectangle shrinks it; a hole
    // in the middle leaves it as it was.
    RECT& r = w->invalidRect;
    const RECT& v = *rect;
    // With (0,0)-(100,100) invalid, validating (0,0)-(100,30) covers X and reaches the top, so the
    // top becomes 30. Validating (0,0)-(50,50) covers neither axis and changes nothing. The second
    // comparison in each branch below requires real overlap; without it a band lying wholly
    // outside would move the edge outwards and enlarge the rectangle.
    const bool coversX = v.left <= r.left && v.right >= r.right;
    const bool coversY = v.top <= r.top && v.bottom >= r.bottom;
    if (coversX && coversY) {
        w->invalid = false;
        w->invalidErase = false;
    } else if (coversX && v.top <= r.top && v.bottom > r.top) {
        r.top = v.bottom;
    } else if (coversX && v.bottom >= r.bottom && v.top < r.bottom) {
        r.bottom = v.top;
    } else if (coversY && v.left <= r.left && v.right > r.left) {
        r.left = v.right;
    } else if (coversY && v.right >= r.right && v.left < r.right) {
        r.right = v.left;
    }
    return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* rect, void*, UINT flags)
{
    if (!IsWindow(window))
        return FALSE;
    const std::vector<HWND> tree = (flags & RDW_ALLCHILDREN) != 0 ? treeOf(window) : std::vector<HWND>{window};
    // The rectangle is in the coordinates of `window`, so descendants get null instead. The whole
    // tree is marked before the first WM_PAINT goes out below.
    if ((flags & RDW_INVALIDATE) != 0)
        for (HWND h : tree)
            InvalidateRect(h, h == window ? rect : nullptr, (flags & RDW_ERASE) != 0 ? TRUE : FALSE);
    if ((flags & RDW_UPDATENOW) != 0)
        for (HWND h : tree)
            UpdateWindow(h);
    return TRUE;
}

BOOL GetCursorPos(POINT* point)
{
    if (point == nullptr)
        return FALSE;
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    *point = s.cursorPos;
    return TRUE;
}

namespace {

// Right and bottom edges are outside: with left 0 and right 10, x = 9 is in and x = 10 is not. An
// empty rectangle holds no point.
bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Ends the tracking of windows the pointer is outside of; answers them.
std::vector<HWND> leftLocked(State& s)
{
    std::vector<HWND> left;
    for (auto& [id, q] : s.queues) {
        if (q->leaveTracked == nullptr)
            continue;
        auto w = windowOf(s, q->leaveTracked);
        if (w && inside(screenRectLocked(s, *w), s.cursorPos))
            continue;
        if (w)
            left.push_back(q->leaveTracked);
        q->leaveTracked = nullptr;
    }
    return left;
}

// Posting keeps a pointer move from running window procedures or waiting for another thread. Call
// it after the state mutex is released.
void postLeaves(const std::vector<HWND>& left)
{
    for (HWND h : left)
        PostMessageW(h, WM_MOUSELEAVE, 0, 0);
}

} // namespace

BOOL SetCursorPos(int x, int y)
{
    State& s = state();
    std::vector<HWND> left;
    {
        // Moving the pointer and collecting the leaves under one lock makes the decision match the
        // new position.
        std::lock_guard<std::mutex> hold(s.mutex);
        s.cursorPos = POINT{x, y};
        left = leftLocked(s);
    }
    postLeaves(left);
    return TRUE;
}

// Tracking is one window per thread, and that window must belong to the caller. Only leave
// tracking is kept: a request without TME_LEAVE, cancelling included, fails unless it is a query.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* event)
{
    if (event == nullptr || event->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::vector<HWND> left;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (event->dwFlags & TME_QUERY) {
            if (self->leaveTracked != nullptr && !windowOf(s, self->leaveTracked))
                self->leaveTracked = nullptr;
            event->dwFlags = self->leaveTracked != nullptr ? TME_LEAVE : 0;
            event->hwndTrack = self->leaveTracked;
            event->dwHoverTime = 0;
            return TRUE;
        }
        auto w = windowOf(s, event->hwndTrack);
        if (!w || w->ownerQueue != self.get() || !(event->dwFlags & TME_LEAVE)) {
            SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (event->dwFlags & TME_CANCEL) {
            // Cancelling for a window that is not the tracked one succeeds and leaves the tracking
            // alone.
            if (self->leaveTracked == event->hwndTrack)
                self->leaveTracked = nullptr;
            return TRUE;
        }
        // Replaces an earlier tracked window without sending it a leave. If the pointer is already
        // outside the new one, the next step ends the tracking and the leave is posted at once.
        self->leaveTracked = event->hwndTrack;
        left = leftLocked(s);
    }
    postLeaves(left);
    return TRUE;
}

// Takes client coordinates of `window`; answers 0 if it is no window. The pointer moves before the
// send, so a handler calling GetCursorPos sees the new place.
LRESULT KVTPlatform::SendPointer(HWND window, UINT message, int x, int y, WPARAM keys)
{
    POINT p{x, y};
    if (!ClientToScreen(window, &p))
        return 0;
    SetCursorPos(p.x, p.y);
    HWND target = GetCapture();
    if (target == nullptr)
        target = window;
    // The point is recomputed for the receiver and may be negative under capture. With `window` at
    // screen (100,50), the capture window at (200,50) and input (10,5), the receiver gets (-90,5);
    // x is packed as 0xFFA6, so it must be read back as a signed 16-bit value.
    POINT at = p;
    ScreenToClient(target, &at);
    return SendMessageW(target, message, keys, MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
}

void KVTPlatform::MovePointer(HWND window, int x, int y, WPARAM keys)
{
    SendPointer(window, WM_MOUSEMOVE, x, y, keys);
}

namespace {

// The thread's capture goes to `window` (null: none); the window that
// loses it is told which one took it.
HWND moveCapture(HWND window)
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    HWND old = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        old = self->capture;
        if (old != nullptr && !windowOf(s, old))
            old = nullptr;
        if (window != nullptr && !windowOf(s, window))
            return old;
        self->capture = window;
    }
    // Sent after the lock is released, because the handler may call GetCapture, which takes the
    // same mutex, and after the change, so it sees the new holder.
    if (old != nullptr && old != window)
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    return old;
}

} // namespace

// Null does not release the capture; it only asks for the current one.
HWND SetCapture(HWND window)
{
    return window != nullptr ? moveCapture(window) : GetCapture();
}

BOOL ReleaseCapture()
{
    moveCapture(nullptr);
    return TRUE;
}

HWND GetCapture()
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (self->capture != nullptr && !windowOf(s, self->capture))
        self->capture = nullptr;
    return self->capture;
}

namespace {

// Runs `use` on the thread's queue under the lock, after forgetting a caret
// whose window went.
template <typename Use>
BOOL withCaret(Use use)
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::lock_guard<std::mutex> hold(s.mutex);
    if (self->caret != nullptr && !windowOf(s, self->caret))
        self->caret = nullptr;
    return use(s, *self) ? TRUE : FALSE;
}

} // namespace

// Replaces any caret the thread had; the window must belong to the calling thread. Bitmap and size
// are ignored.
BOOL CreateCaret(HWND window, void*, int, int)
{
    return withCaret([&](State& s, Queue& q) {
        auto w = windowOf(s, window);
        if (!w || w->ownerQueue != &q)
            return false;
        q.caret = window;
        // A new caret starts hidden, so one ShowCaret makes it visible.
        q.caretHidden = 1;
        q.caretPos = POINT{0, 0};
        return true;
    });
}

BOOL DestroyCaret()
{
    return withCaret([](State&, Queue& q) {
        const bool had = q.caret != nullptr;
        q.caret = nullptr;
        return had;
    });
}

// Hides add up: after CreateCaret and one HideCaret the count is 2, and two ShowCaret calls are
// needed. A null window means whichever caret the thread has.
BOOL HideCaret(HWND window)
{
    return withCaret([&](State&, Queue& q) {
        if (q.caret == nullptr || (window != nullptr && window != q.caret))
            return false;
        ++q.caretHidden;
        return true;
    });
}

// Fails on a caret already shown, which keeps the count from going below 0.
BOOL ShowCaret(HWND window)
{
    return withCaret([&](State&, Queue& q) {
        if (q.caret == nullptr || (window != nullptr && window != q.caret) || q.caretHidden == 0)
            return false;
        --q.caretHidden;
        return true;
    });
}

BOOL SetCaretPos(int x, int y)
{
    return withCaret([&](State&, Queue& q) {
        if (q.caret == nullptr)
            return false;
        q.caretPos = POINT{x, y};
        return true;
    });
}

// Without a caret it still succeeds and answers (0,0).
BOOL GetCaretPos(POINT* point)
{
    return withCaret([&](State&, Queue& q) {
        if (point == nullptr)
            return false;
        *point = q.caret != nullptr ? q.caretPos : POINT{0, 0};
        return true;
    });
}

// Looks only at the calling thread's caret, so ask from the thread that owns the window.
bool KVTPlatform::CaretShownIn(HWND window)
{
    return withCaret([&](State&, Queue& q) { return window != nullptr && q.caret == window && q.caretHidden == 0; }) !=
           FALSE;
}

#pragma once

// Internal state of the window stand-in: one lock and one condition for
// every window and queue (a waiting sender and a waiting owner then meet
// without lock ordering). Procedures never run under the lock.

#include "platform/ui/Dialog.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/resources/ResourceModule.h"

#include "kvtcore/posix/Kernel.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KVTPlatform::Gdi {
struct Surface;
}

namespace KVTPlatform::Ui {

struct SendRecord {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    bool done;
};

struct Timer {
    HWND window;
    UINT_PTR id;
    UINT interval;
    ULONGLONG due;
    TIMERPROC procedure;
};

struct KeyState {
    bool down = false;
    bool toggled = false;
};

// Messages posted to a queue that its owner has not sorted in yet, behind a
// lock of their own: a poster takes neither the state's lock nor its
// condition unless the owner waits, so posting from a worker does not
// contend with the owner taking messages out. The owner takes them over
// (takeArrivalsLocked, drainInboxLocked) under the state's lock, in posting
// order.
// The inbox's lock: held for a push or a swap, so a poster or the owner
// meeting it held spins a moment before it sleeps. One word, so that the
// lock and the fields a post touches share one cache line, which moves
// between the poster and the owner once for each take rather than once for
// each of its fields.
struct InboxLock {
    std::atomic<int> word{0}; // 0 free, 1 held, 2 held with a sleeper
    void lock()
    {
        int free = 0;
        if (!word.compare_exchange_strong(free, 1, std::memory_order_acquire))
            lockContended();
    }
    bool try_lock()
    {
        int free = 0;
        return word.compare_exchange_strong(free, 1, std::memory_order_acquire);
    }
    void unlock()
    {
        if (word.exchange(0, std::memory_order_release) == 2)
            word.notify_one();
    }
    void lockContended();
};

struct alignas(64) Inbox {
    InboxLock lock;
    // Something is in messages; read without the lock as a hint only.
    std::atomic<bool> pending{false};
    // A post has already woken the owner's counted wait.
    bool wakePending = false;
    // The queue ended: posts are refused.
    bool closed = false;
    // The owner waits for input (counted).
    int ownerWaits = 0;
    std::vector<MSG> messages;
};
static_assert(sizeof(Inbox) == 64, "the inbox's lock and fields share one line");

struct Queue {
    std::uint64_t id = 0;
    bool ended = false;
    // Posted messages by number, each list in posting order (sequence
    // numbers order the lists among themselves). Emptied lists stay for
    // reuse until there are many of them.
    std::map<UINT, std::deque<std::pair<std::uint64_t, MSG>>> posted;
    std::size_t postedCount = 0;
    std::deque<std::shared_ptr<SendRecord>> sends;
    std::vector<Timer> timers;
    HWND focus = nullptr;
    HWND capture = nullptr;
    HWND leaveTracked = nullptr; // TrackMouseEvent with TME_LEAVE
    HWND caret = nullptr; // its owner
    int caretHidden = 0;
    POINT caretPos{0, 0};
    std::map<int, KeyState> keys;
    int inSend = 0;
    // Scripted user actions of this thread.
    std::deque<UiAction> script;
    std::vector<LRESULT> sendAnswers;
    // Last: the lists above are what the owner reads on every message.
    Inbox inbox;
    // The inbox's last block, taken whole when the one before is used up:
    // newer than every listed message and in posting order, so the oldest
    // message is served from its front (arrivalsAt) with no sorting until a
    // take passes it over or the lists get more (drainInboxLocked).
    std::vector<MSG> arrivals;
    std::size_t arrivalsAt = 0;
    // Sends that ever came, and their number at the last GetQueueStatus.
    std::uint64_t sendsCame = 0, sendsSeen = 0;
};

// One scroll bar of a window (SB_HORZ, SB_VERT): its range, page and
// positions; shown while the window has its style bit.
struct ScrollBar {
    int min = 0, max = 0;
    UINT page = 0;
    int pos = 0, track = 0;
};

struct Window {
    HWND handle = nullptr;
    std::weak_ptr<Queue> owner;
    Queue* ownerQueue = nullptr; // valid while the window is in the table (under the lock)
    HWND parent = nullptr;
    std::vector<HWND> children;
    std::wstring className;
    std::wstring text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    RECT rect{};
    WNDPROC procedure = nullptr;
    bool alive = true;
    // Cleared (with alive) when the window goes; read by posters without
    // the state's lock.
    std::atomic<bool> takesPosts{true};
    bool destroying = false;
    LONG_PTR userData = 0;
    // Dialogs.
    DLGPROC dialogProcedure = nullptr;
    LONG_PTR dialogUser = 0;
    LONG_PTR messageResult = 0;
    bool dialogEnded = false;
    INT_PTR dialogResult = 0;
    // Controls.
    WPARAM check = BST_UNCHECKED;
    void* image = nullptr; // a button's bitmap (BM_SETIMAGE) or a static's picture (STM_SETIMAGE), not owned
    void* font = nullptr;  // WM_SETFONT, not owned; null draws in the DC's own font
    std::size_t textLimit = 30000;
    // Edits: the selection's fixed end and the caret (its moving end), in
    // units of the text, and the first line shown.
    std::size_t anchor = 0, caret = 0;
    int firstLine = 0;
    int rangeLow = 0, rangeHigh = 100, position = 0, step = 10;
    // Painting: the invalid part of the client area, and the part handed to
    // a WM_PAINT taken out (the next BeginPaint paints both).
    bool invalid = false;
    RECT invalidRect{};
    bool invalidErase = false;
    bool pending = false;
    RECT pendingRect{};
    bool pendingErase = false;
    void* background = nullptr; // the class brush
    std::shared_ptr<KVTPlatform::Gdi::Surface> surface;
    KVTPlatform::GdiRecordPtr lastPaint;
    KVTPlatform::PaintRecord paint{};
    // Scroll bars, and the flat calls' properties over them (by WSB_PROP_*
    // bit) once InitializeFlatSB ran.
    ScrollBar scroll[2];
    bool flatScroll = false;
    std::map<int, INT_PTR> flatProps;
    // Shown flat bars (SB_HORZ, SB_VERT) of a window with InitializeFlatSB.
    bool flatShown[2] = {false, false};
};

struct WindowClass {
    WNDPROC procedure;
    HCURSOR cursor;
    void* background;
};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uintptr_t, std::shared_ptr<Window>> windows;
    // The window windowPtrLocked found last: a run of sends mostly goes to
    // one window. Cleared when that window leaves the table.
    std::uintptr_t lastHandle = 0;
    Window* lastWindow = nullptr;
    std::map<std::uint64_t, std::shared_ptr<Queue>> queues;
    std::map<std::wstring, WindowClass> classes; // by lower-case name
    std::map<std::uintptr_t, std::vector<KVTPlatform::Accelerator>> accelerators;
    std::uintptr_t nextWindow = 0x10000;
    std::uintptr_t nextHandle = 0x20000;
    std::uint64_t nextThread = 1;
    std::uint64_t nextSequence = 0;
    UINT_PTR nextTimer = 0x7F00;
    // Read by every post: a line of their own, which the owners' writes to
    // the fields around them do not take from the poster.
    alignas(64) std::atomic<int> kernelWaiting{0}; // threads in MsgWaitForMultipleObjects
    std::atomic<bool> manualClock{false};
    std::atomic<ULONGLONG> manualNow{0};
    alignas(64) HCURSOR cursor = nullptr;
    int cursorShown = 0;
    POINT cursorPos{0, 0};
};

State& state();
const std::shared_ptr<Queue>& currentQueue();
// The calling thread's queue, made on first use.
Queue& currentQueueRef();
std::shared_ptr<Window> windowOf(State& s, HWND h);
// The window without a share of it: for a read under the lock alone.
Window* windowPtrLocked(State& s, HWND h);
std::shared_ptr<Window> lockedWindow(HWND h);
void wakeAll();
void postLocked(State& s, Queue& q, const MSG& msg);
// Hands a message to the queue's inbox and wakes its owner when it waits;
// false when the queue has ended.
bool deliverPost(State& s, Queue& q, const MSG& msg);
// Sorts the arrivals and then the inbox's messages into the queue's lists;
// those of a window gone meanwhile are dropped.
void drainInboxLocked(State& s, Queue& q);
// Takes the inbox's block as the arrivals when those are used up.
void takeArrivalsLocked(State& s, Queue& q);
inline bool arrivalsLeft(const Queue& q) { return q.arrivalsAt < q.arrivals.size(); }
void dropWindowLocked(State& s, const std::shared_ptr<Window>& w);
void endQueue(const std::shared_ptr<Queue>& queue);
ULONGLONG now();
// The time stamp of a posted message: the same clock at its coarse, cheap
// resolution (a few milliseconds, as message times have).
ULONGLONG postTime();
// A wait of the queue's owner for input: counted, so that a post wakes it
// once. postArrived() tells that a post came first: the wait is then not
// counted, and its caller looks again rather than sleeping.
class InputWait {
public:
    explicit InputWait(Queue& q) noexcept;
    bool postArrived() const noexcept { return _postArrived; }
    InputWait(const InputWait&) = delete;
    InputWait& operator=(const InputWait&) = delete;
    ~InputWait();

private:
    Queue& _queue;
    bool _postArrived = false;
};
bool inputReadyLocked(State& s, Queue& q);
std::optional<ULONGLONG> nextDueLocked(Queue& q);
bool runSendsLocked(std::unique_lock<std::mutex>& hold, Queue& q);
bool takeMessageLocked(std::unique_lock<std::mutex>& hold, Queue& q, MSG* msg, HWND filter, UINT first, UINT last,
                       bool remove);
void waitLocked(std::unique_lock<std::mutex>& hold, Queue& q);
// Marks part of the client area (all of it for null) to be painted.
void invalidateLocked(Window& w, const RECT* rect, bool erase);
// The window and everything it holds, to be painted whole and erased.
void invalidateTreeLocked(State& s, Window& w);
// Hands the invalid part to a paint about to be sent; false when valid.
bool takePaintLocked(Window& w);
bool visibleLocked(State& s, const Window& w);
// The window's rectangle on the screen (its parents' offsets added).
RECT screenRectLocked(State& s, const Window& w);
// The window and its descendants, parents first.
std::vector<HWND> treeOf(HWND window);
// An edit's lines as it shows them now: each [start, end) of the text
// (a line break belongs to no line), drawn from `area`'s top, `line` pixels
// apart, one cell of `advance` a unit.
struct EditLine {
    std::size_t start, end;
};
struct EditView {
    std::wstring text;
    std::vector<EditLine> lines;
    RECT area{};
    int advance = 1, line = 1;
    int first = 0;
    std::size_t selectionFrom = 0, selectionTo = 0, caret = 0;
    int caretLine = 0;
};
EditView editViewOf(HWND window);
// WM_COMMAND with the control's id and `code` to its parent.
void notifyParent(HWND window, WORD code);
LRESULT editProcedure(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam);
// A raised (button) or sunken (edit) edge two pixels wide; answers the inside.
RECT paintEdge(HDC dc, RECT r, bool raised);
// Paints a built-in control (STATIC, BUTTON, EDIT, msctls_progress32).
void paintControl(HWND window);
// WM_SETFONT (a redraw when lParam says so) and WM_GETFONT of a control.
LRESULT controlFont(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT controlProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// BM_SETIMAGE of a built-in button, under the state lock: false for a
// window of another class; else `previous` is the image it had (0 for a
// type other than IMAGE_BITMAP, which leaves it alone).
bool setButtonImageLocked(Window& w, WPARAM type, LPARAM image, LRESULT& previous);
LRESULT dialogClassProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace KVTPlatform::Ui

#include "platform/ui/Window.h"

#include "platform/ui/UiState.h"

#include "platform/kernel/Library.h"
#include "platform/resources/ResourceModule.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <chrono>
#include <ctime>
#include <cwctype>

namespace KVTPlatform::Ui {

State& state()
{
    static State* all = new State; // outlives every thread's queue
    return *all;
}

namespace {

struct ThreadQueue {
    std::shared_ptr<Queue> queue;
    ~ThreadQueue();
};

thread_local ThreadQueue threadQueue;
// The same queue, read with no call: a thread-local with a destructor is
// reached through one on every use.
constinit thread_local Queue* ownQueue = nullptr;

ThreadQueue::~ThreadQueue()
{
    ownQueue = nullptr;
    if (queue)
        endQueue(queue);
}

} // namespace

const std::shared_ptr<Queue>& currentQueue()
{
    if (!threadQueue.queue) {
        State& s = state();
        auto queue = std::make_shared<Queue>();
        std::lock_guard<std::mutex> hold(s.mutex);
        queue->id = s.nextThread++;
        s.queues.emplace(queue->id, queue);
        threadQueue.queue = queue;
        ownQueue = queue.get();
    }
    return threadQueue.queue;
}

Queue& currentQueueRef()
{
    if (ownQueue == nullptr)
        ownQueue = currentQueue().get();
    return *ownQueue;
}

std::shared_ptr<Window> windowOf(State& s, HWND h)
{
    auto at = s.windows.find(reinterpret_cast<std::uintptr_t>(h));
    return at == s.windows.end() ? nullptr : at->second;
}

Window* windowPtrLocked(State& s, HWND h)
{
    const auto handle = reinterpret_cast<std::uintptr_t>(h);
    if (handle == s.lastHandle && s.lastWindow != nullptr)
        return s.lastWindow;
    auto at = s.windows.find(handle);
    if (at == s.windows.end())
        return nullptr;
    s.lastHandle = handle;
    s.lastWindow = at->second.get();
    return s.lastWindow;
}

std::shared_ptr<Window> lockedWindow(HWND h)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return windowOf(s, h);
}

void wakeAll()
{
    State& s = state();
    s.changed.notify_all();
    // Waits on kernel objects count themselves before they look at the
    // state, as posts rely on: with none counted there is no one to wake.
    if (s.kernelWaiting.load() > 0)
        WakeWaiters();
}

void postLocked(State& s, Queue& q, const MSG& msg)
{
    q.posted[msg.message].emplace_back(s.nextSequence++, msg);
    ++q.postedCount;
    if (q.posted.size() > 256) // many numbers seen: let the empty lists go
        std::erase_if(q.posted, [](const auto& number) { return number.second.empty(); });
}

// The wakes a thread's posts owe while it holds them back (PostWakeAfter).
struct HeldWakes {
    int depth = 0;
    bool posted = false, owner = false, kernel = false;
};
thread_local HeldWakes heldWakes;

void wakeOwners(State& s, bool owner, bool kernel)
{
    if (owner) {
        // The owner counted its wait under the state's lock and holds it until
        // it waits on the condition: taking the lock once makes sure it does.
        { std::lock_guard<std::mutex> waited(s.mutex); }
        s.changed.notify_all();
    }
    if (kernel)
        WakeWaiters();
}

void InboxLock::lockContended()
{
    // After the spin it sleeps marked, and the holder letting go wakes one.
    struct Sleeping {
        InboxLock& held;
        bool try_lock() { return held.try_lock(); }
        void lock()
        {
            while (held.word.exchange(2, std::memory_order_acquire) != 0)
                held.word.wait(2, std::memory_order_relaxed);
        }
    } sleeping{*this};
    KVTCore::lockAfterShortSpin(sleeping);
}

bool deliverPost(State& s, Queue& q, const MSG& msg)
{
    if (&q == ownQueue) {
        // The owner posting to itself waits for nothing: straight into its
        // lists, behind what the inbox holds.
        std::lock_guard<std::mutex> hold(s.mutex);
        if (q.ended)
            return false;
        drainInboxLocked(s, q);
        postLocked(s, q, msg);
        return true;
    }
    Inbox& in = q.inbox;
    bool wake;
    {
        std::lock_guard<InboxLock> hold(in.lock);
        if (in.closed)
            return false;
        in.messages.push_back(msg);
        if (!in.pending.load(std::memory_order_relaxed)) // stored only when it changes: the owner reads it
            in.pending.store(true, std::memory_order_relaxed);
        // Only its owner waits for a post, and once woken it takes every
        // message there is.
        wake = in.ownerWaits > 0 && !in.wakePending;
        if (wake)
            in.wakePending = true;
    }
    const bool kernel = s.kernelWaiting.load() > 0;
    // Nobody waits: a wait that begins later finds the message itself.
    if (!wake && !kernel)
        return true;
    if (heldWakes.depth > 0) {
        heldWakes.posted = true;
        heldWakes.owner = heldWakes.owner || wake;
        heldWakes.kernel = heldWakes.kernel || kernel;
        return true;
    }
    wakeOwners(s, wake, kernel);
    return true;
}

namespace {

// A window destroyed after a post passed its check takes its messages
// along; handles are never reused, so its absence tells.
void dropGoneLocked(State& s, std::vector<MSG>& batch)
{
    HWND checked = nullptr;
    bool exists = false;
    std::erase_if(batch, [&](const MSG& msg) {
        if (msg.hwnd == nullptr)
            return false;
        if (msg.hwnd != checked) {
            checked = msg.hwnd;
            exists = s.windows.contains(reinterpret_cast<std::uintptr_t>(msg.hwnd));
        }
        return !exists;
    });
}

} // namespace

void takeArrivalsLocked(State& s, Queue& q)
{
    Inbox& in = q.inbox;
    if (arrivalsLeft(q) || !in.pending.load(std::memory_order_relaxed))
        return;
    q.arrivals.clear();
    q.arrivalsAt = 0;
    {
        std::lock_guard<InboxLock> hold(in.lock);
        q.arrivals.swap(in.messages);
        in.pending.store(false, std::memory_order_relaxed);
        // The wake a post gave is taken: a counted wait that goes on (the
        // messages were for windows gone) is woken by the next post.
        in.wakePending = false;
    }
    dropGoneLocked(s, q.arrivals);
}

void drainInboxLocked(State& s, Queue& q)
{
    // The arrivals come before what the inbox holds, which then follows
    // them the same way.
    auto sortIn = [&] {
        for (std::size_t i = q.arrivalsAt; i < q.arrivals.size(); ++i)
            postLocked(s, q, q.arrivals[i]);
        q.arrivals.clear();
        q.arrivalsAt = 0;
    };
    if (arrivalsLeft(q))
        sortIn();
    if (!q.inbox.pending.load(std::memory_order_relaxed))
        return;
    takeArrivalsLocked(s, q);
    sortIn();
}

void dropWindowLocked(State& s, const std::shared_ptr<Window>& w)
{
    w->alive = false;
    w->takesPosts.store(false);
    if (auto queue = w->owner.lock())
        drainInboxLocked(s, *queue);
    if (s.lastHandle == reinterpret_cast<std::uintptr_t>(w->handle)) {
        s.lastHandle = 0;
        s.lastWindow = nullptr;
    }
    s.windows.erase(reinterpret_cast<std::uintptr_t>(w->handle));
    if (auto queue = w->owner.lock()) {
        for (auto& [number, list] : queue->posted) {
            const std::size_t before = list.size();
            std::erase_if(list, [&](const auto& m) { return m.second.hwnd == w->handle; });
            queue->postedCount -= before - list.size();
        }
        std::erase_if(queue->timers, [&](const Timer& t) { return t.window == w->handle; });
        if (queue->focus == w->handle)
            queue->focus = nullptr;
    }
    for (auto& [id, queue] : s.queues)
        for (auto send = queue->sends.begin(); send != queue->sends.end();) {
            if ((*send)->window == w->handle) {
                (*send)->done = true;
                send = queue->sends.erase(send);
            } else {
                ++send;
            }
        }
    if (auto parent = windowOf(s, w->parent))
        std::erase(parent->children, w->handle);
}

void endQueue(const std::shared_ptr<Queue>& queue)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        queue->ended = true;
        {
            std::lock_guard<InboxLock> closing(queue->inbox.lock);
            queue->inbox.closed = true;
        }
        std::vector<std::shared_ptr<Window>> owned;
        for (auto& [id, w] : s.windows)
            if (w->owner.lock() == queue)
                owned.push_back(w);
        for (auto& w : owned)
            dropWindowLocked(s, w);
        for (auto& send : queue->sends)
            send->done = true;
        queue->sends.clear();
        s.queues.erase(queue->id);
    }
    wakeAll();
}

ULONGLONG postTime()
{
    State& s = state();
    if (s.manualClock.load())
        return s.manualNow.load();
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<ULONGLONG>(t.tv_sec) * 1000u + static_cast<ULONGLONG>(t.tv_nsec) / 1000000u;
}

InputWait::InputWait(Queue& q) noexcept : _queue(q)
{
    std::lock_guard<InboxLock> hold(_queue.inbox.lock);
    // A wait that will not sleep is not counted: posts meanwhile then take
    // no wake to an owner that is about to look at them.
    _postArrived = !_queue.inbox.messages.empty();
    if (!_postArrived)
        ++_queue.inbox.ownerWaits;
}

InputWait::~InputWait()
{
    if (_postArrived)
        return;
    std::lock_guard<InboxLock> hold(_queue.inbox.lock);
    --_queue.inbox.ownerWaits;
    _queue.inbox.wakePending = false;
}

ULONGLONG now()
{
    State& s = state();
    if (s.manualClock.load())
        return s.manualNow.load();
    using namespace std::chrono;
    return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

// Whether a take of the range first..last (0, 0: every message) wants this
// message number.
bool inRange(UINT number, UINT first, UINT last)
{
    return (first == 0 && last == 0) || (number >= first && number <= last);
}

bool inFilter(State& s, HWND target, HWND filter)
{
    if (filter == nullptr)
        return true;
    for (HWND h = target; h != nullptr;) {
        if (h == filter)
            return true;
        auto w = windowOf(s, h);
        h = w ? w->parent : nullptr;
    }
    return false;
}

struct FoundWindow {
    UINT number;
    std::size_t index;
    std::uint64_t sequence;
};

// The oldest posted message of the range: one look per number in the range.
// Kept inline: every message taken out runs it.
[[gnu::always_inline]] inline std::optional<FoundWindow> findPosted(State& s, Queue& q, HWND filter, UINT first, UINT last)
{
    if (first == 0 && last == 0)
        last = 0xFFFFFFFFu;
    std::optional<FoundWindow> best;
    if (q.postedCount == 0)
        return best;
    for (auto number = q.posted.lower_bound(first); number != q.posted.end() && number->first <= last; ++number) {
        const auto& list = number->second;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (best && list[i].first > best->sequence)
                break;
            if (inFilter(s, list[i].second.hwnd, filter)) {
                best = FoundWindow{number->first, i, list[i].first};
                break;
            }
        }
    }
    return best;
}

// The oldest of the arrivals when the take wants it: the oldest posted
// message of all once the lists have none of the range.
[[gnu::always_inline]] inline bool takeArrival(State& s, Queue& q, MSG* msg, HWND filter, UINT first, UINT last,
                                               bool remove)
{
    if (!arrivalsLeft(q)) {
        takeArrivalsLocked(s, q);
        if (!arrivalsLeft(q))
            return false;
    }
    const MSG& head = q.arrivals[q.arrivalsAt];
    if (!inRange(head.message, first, last))
        return false;
    if (filter != nullptr && !inFilter(s, head.hwnd, filter))
        return false;
    if (msg != nullptr)
        *msg = head;
    if (remove && ++q.arrivalsAt == q.arrivals.size()) {
        q.arrivals.clear();
        q.arrivalsAt = 0;
    }
    return true;
}

// Off the path of a message found at once.
[[gnu::noinline]] std::optional<FoundWindow> findAfterDraining(State& s, Queue& q, HWND filter, UINT first, UINT last)
{
    drainInboxLocked(s, q);
    return findPosted(s, q, filter, first, last);
}

Timer* findDueTimer(State& s, Queue& q, HWND filter, UINT first, UINT last)
{
    if (q.timers.empty() || !inRange(WM_TIMER, first, last))
        return nullptr;
    const ULONGLONG t = now();
    Timer* best = nullptr;
    for (auto& timer : q.timers)
        if (timer.due <= t && inFilter(s, timer.window, filter) && (best == nullptr || timer.due < best->due))
            best = &timer;
    return best;
}

} // namespace

bool visibleLocked(State& s, const Window& w)
{
    for (const Window* at = &w; at != nullptr; at = at->parent != nullptr ? windowPtrLocked(s, at->parent) : nullptr)
        if (!(at->style & WS_VISIBLE))
            return false;
    return true;
}

void invalidateLocked(Window& w, const RECT* rect, bool erase)
{
    if (!visibleLocked(state(), w))
        return; // a hidden window has nothing to show: it is drawn when shown
    const RECT client{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
    RECT r = rect != nullptr ? *rect : client;
    r = RECT{std::max(r.left, client.left), std::max(r.top, client.top), std::min(r.right, client.right),
             std::min(r.bottom, client.bottom)};
    if (r.right <= r.left || r.bottom <= r.top)
        return;
    if (w.invalid)
        r = RECT{std::min(r.left, w.invalidRect.left), std::min(r.top, w.invalidRect.top),
                 std::max(r.right, w.invalidRect.right), std::max(r.bottom, w.invalidRect.bottom)};
    w.invalidRect = r;
    w.invalid = true;
    w.invalidErase = w.invalidErase || erase;
}

void invalidateTreeLocked(State& s, Window& w)
{
    invalidateLocked(w, nullptr, true);
    for (HWND h : w.children)
        if (Window* child = windowPtrLocked(s, h))
            invalidateTreeLocked(s, *child);
}

bool takePaintLocked(Window& w)
{
    if (!w.invalid)
        return false;
    const RECT& r = w.invalidRect;
    w.pendingRect = w.pending ? RECT{std::min(r.left, w.pendingRect.left), std::min(r.top, w.pendingRect.top),
                                     std::max(r.right, w.pendingRect.right), std::max(r.bottom, w.pendingRect.bottom)}
                              : r;
    w.pendingErase = w.pendingErase || w.invalidErase;
    w.pending = true;
    w.invalid = false;
    w.invalidErase = false;
    ++w.paint.paints;
    return true;
}

namespace {

// A visible window of this thread with something to paint.
Window* paintDueLocked(State& s, Queue& q, HWND filter)
{
    for (auto& [id, w] : s.windows)
        if (w->invalid && w->ownerQueue == &q && visibleLocked(s, *w) && inFilter(s, w->handle, filter))
            return w.get();
    return nullptr;
}

} // namespace

bool inputReadyLocked(State& s, Queue& q)
{
    takeArrivalsLocked(s, q);
    return !q.sends.empty() || q.postedCount > 0 || arrivalsLeft(q) || findDueTimer(s, q, nullptr, 0, 0) != nullptr ||
           paintDueLocked(s, q, nullptr) != nullptr;
}

std::optional<ULONGLONG> nextDueLocked(Queue& q)
{
    std::optional<ULONGLONG> due;
    for (auto& timer : q.timers)
        if (!due || timer.due < *due)
            due = timer.due;
    return due;
}

// Runs the sends waiting for this thread, the lock released around each.
bool runSendsLocked(std::unique_lock<std::mutex>& hold, Queue& q)
{
    State& s = state();
    bool ran = false;
    while (!q.sends.empty()) {
        std::shared_ptr<SendRecord> send = q.sends.front();
        q.sends.pop_front();
        auto w = windowOf(s, send->window);
        if (!w) {
            send->done = true;
            continue;
        }
        ran = true;
        WNDPROC proc = w->procedure;
        hold.unlock();
        ++q.inSend;
        LRESULT result = 0;
        try {
            result = proc(send->window, send->message, send->wParam, send->lParam);
        } catch (...) {
            --q.inSend;
            hold.lock();
            send->done = true;
            hold.unlock();
            wakeAll();
            throw;
        }
        --q.inSend;
        hold.lock();
        send->result = result;
        send->done = true;
        hold.unlock();
        wakeAll();
        hold.lock();
    }
    return ran;
}

bool takeMessageLocked(std::unique_lock<std::mutex>& hold, Queue& q, MSG* msg, HWND filter, UINT first, UINT last,
                       bool remove)
{
    State& s = state();
    if (!q.sends.empty())
        runSendsLocked(hold, q);
    // The arrivals and the inbox hold only what came after every listed
    // message: they are looked at when the lists have none of the range,
    // so a busy poster's messages come over in blocks.
    std::optional<FoundWindow> found = findPosted(s, q, filter, first, last);
    if (!found && (arrivalsLeft(q) || q.inbox.pending.load(std::memory_order_relaxed))) {
        if (takeArrival(s, q, msg, filter, first, last, remove))
            return true;
        found = findAfterDraining(s, q, filter, first, last);
    }
    if (found) {
        auto& list = q.posted.find(found->number)->second;
        if (msg != nullptr)
            *msg = list[found->index].second;
        if (remove) {
            if (found->index == 0)
                list.pop_front();
            else
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(found->index));
            --q.postedCount;
        }
        return true;
    }
    // A paint comes when no posted message is ready; taking it out hands
    // the invalid part to the next BeginPaint.
    if (inRange(WM_PAINT, first, last))
        if (Window* w = paintDueLocked(s, q, filter)) {
            if (msg != nullptr)
                *msg = MSG{w->handle, WM_PAINT, 0, 0, static_cast<DWORD>(now()), {0, 0}};
            if (remove)
                takePaintLocked(*w);
            return true;
        }
    if (Timer* timer = findDueTimer(s, q, filter, first, last)) {
        if (msg != nullptr)
            *msg = MSG{timer->window, WM_TIMER, timer->id, reinterpret_cast<LPARAM>(timer->procedure),
                       static_cast<DWORD>(now()), {0, 0}};
        if (remove)
            timer->due = now() + timer->interval;
        return true;
    }
    return false;
}

namespace {

// Looks for posts a few microseconds with the state's lock released, before
// the owner counts a wait and sleeps; the caller then looks at everything
// again, as a send or a paint meanwhile woke nobody.
void awaitPost(std::unique_lock<std::mutex>& hold, Queue& q)
{
    // Reading the flag leaves the inbox's line with the poster. Once a post
    // shows, the poster is let add to its block a moment more: a take moves
    // the line to the owner and back, and taking each post as it comes
    // slowed the poster to a take's pace.
    hold.unlock();
    constexpr int Steps = 100;
    for (int step = 0; step < Steps; ++step) {
        if (q.inbox.pending.load(std::memory_order_relaxed)) {
            for (int fill = 0; fill < Steps; ++fill)
                KVTCore::spinPause();
            break;
        }
        KVTCore::spinPause();
    }
    hold.lock();
}

} // namespace

void waitLocked(std::unique_lock<std::mutex>& hold, Queue& q)
{
    State& s = state();
    InputWait waiting(q);
    if (waiting.postArrived())
        return;
    auto due = nextDueLocked(q);
    if (due && !s.manualClock.load()) {
        const ULONGLONG t = now();
        s.changed.wait_for(hold, std::chrono::milliseconds(*due > t ? *due - t : 0));
    } else {
        s.changed.wait(hold);
    }
}

} // namespace KVTPlatform::Ui

using namespace KVTPlatform::Ui;

UINT RegisterWindowMessageW(LPCWSTR name)
{
    if (name == nullptr || name[0] == 0)
        return 0;
    std::wstring key(name);
    for (wchar_t& c : key)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    static std::mutex mutex;
    static std::map<std::wstring, UINT> registered;
    std::lock_guard<std::mutex> hold(mutex);
    auto at = registered.find(key);
    if (at != registered.end())
        return at->second;
    if (registered.size() >= 0x4000)
        return 0;
    const UINT id = 0xC000 + static_cast<UINT>(registered.size());
    registered.emplace(std::move(key), id);
    return id;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(currentQueue()->id); }

namespace {

// The window a thread posted to last and its owner's queue: a worker posts
// its progress to one window, and finding it again needs no lock.
struct PostTarget {
    HWND window = nullptr;
    std::shared_ptr<Window> held;
    std::shared_ptr<Queue> queue;
};

thread_local PostTarget lastTarget;

// The queue of the window, or null when the window is gone or its thread
// has ended.
Queue* postQueueOf(State& s, HWND window)
{
    PostTarget& last = lastTarget;
    if (last.window == window && last.held && last.held->takesPosts.load())
        return last.queue.get();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto at = s.windows.find(reinterpret_cast<std::uintptr_t>(window));
    if (at == s.windows.end() || at->second->ownerQueue->ended)
        return nullptr;
    std::shared_ptr<Queue> queue = at->second->owner.lock();
    if (!queue)
        return nullptr;
    last = PostTarget{window, at->second, std::move(queue)};
    return last.queue.get();
}

} // namespace

KVTPlatform::PostWakeAfter::PostWakeAfter() noexcept { ++heldWakes.depth; }

KVTPlatform::PostWakeAfter::~PostWakeAfter()
{
    if (--heldWakes.depth > 0 || !std::exchange(heldWakes.posted, false))
        return;
    const bool owner = std::exchange(heldWakes.owner, false);
    const bool kernel = std::exchange(heldWakes.kernel, false);
    // A kernel wait counted after a post looks at the queue itself.
    wakeOwners(state(), owner, kernel || state().kernelWaiting.load() > 0);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    State& s = state();
    const MSG posted{window, message, wParam, lParam, static_cast<DWORD>(postTime()), {0, 0}};
    Queue* queue = window == nullptr ? ownQueue : postQueueOf(s, window);
    if (queue == nullptr || !deliverPost(s, *queue, posted)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL PostThreadMessageW(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam)
{
    State& s = state();
    const MSG posted{nullptr, message, wParam, lParam, static_cast<DWORD>(postTime()), {0, 0}};
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        auto at = s.queues.find(thread);
        if (at != s.queues.end() && !at->second->ended)
            queue = at->second;
    }
    if (!queue || !deliverPost(s, *queue, posted)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

void PostQuitMessage(int code)
{
    PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, static_cast<WPARAM>(code), 0);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::unique_lock<std::mutex> hold(s.mutex);
    Window* w = windowPtrLocked(s, window);
    if (w == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A send to the thread's own window is a call: no share of the window
    // or its queue is taken for it.
    if (w->ownerQueue == self.get()) {
        WNDPROC proc = w->procedure;
        hold.unlock();
        return proc(window, message, wParam, lParam);
    }
    // The owner's queue, valid while its window is in the table.
    Queue& owner = *w->ownerQueue;
    if (owner.ended)
        return 0;
    // A built-in button keeps its image as state alone: another thread
    // setting it (a load's busy animation) changes it and wakes the owner
    // to paint, rather than waiting for the owner to take the message.
    LRESULT previous = 0;
    if (message == BM_SETIMAGE && w->procedure == controlProcedure &&
        setButtonImageLocked(*w, wParam, lParam, previous)) {
        if (w->alive)
            invalidateLocked(*w, nullptr, false);
        hold.unlock();
        wakeAll();
        return previous;
    }
    auto send = std::make_shared<SendRecord>(SendRecord{window, message, wParam, lParam, 0, false});
    owner.sends.push_back(send);
    ++owner.sendsCame;
    hold.unlock();
    wakeAll();
    hold.lock();
    while (!send->done) {
        if (!runSendsLocked(hold, *self) && !send->done)
            s.changed.wait(hold);
    }
    return send->result;
}

BOOL InSendMessage() { return currentQueue()->inSend > 0; }

BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove)
{
    State& s = state();
    Queue& self = currentQueueRef();
    std::unique_lock<std::mutex> hold(s.mutex);
    return takeMessageLocked(hold, self, msg, window, first, last, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* msg, HWND window, UINT first, UINT last)
{
    State& s = state();
    Queue& self = currentQueueRef();
    std::unique_lock<std::mutex> hold(s.mutex);
    if (window != nullptr && !windowOf(s, window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    MSG own;
    MSG* got = msg != nullptr ? msg : &own;
    bool looked = false;
    while (!takeMessageLocked(hold, self, got, window, first, last, true)) {
        if (!std::exchange(looked, true)) {
            awaitPost(hold, self);
            continue;
        }
        waitLocked(hold, self);
    }
    return got->message == WM_QUIT ? FALSE : TRUE;
}

BOOL WaitMessage()
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::unique_lock<std::mutex> hold(s.mutex);
    while (!takeMessageLocked(hold, *self, nullptr, nullptr, 0, 0, false))
        waitLocked(hold, *self);
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg)
{
    if (msg == nullptr)
        return 0;
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, static_cast<DWORD>(now()));
        return 0;
    }
    if (msg->hwnd == nullptr)
        return 0;
    auto w = lockedWindow(msg->hwnd);
    if (!w || w->owner.lock() != currentQueue())
        return 0;
    return w->procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG* msg)
{
    // Characters come as WM_CHAR of their own here; key downs make none.
    return msg != nullptr && msg->message == WM_KEYDOWN ? TRUE : FALSE;
}

BOOL GetInputState()
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::lock_guard<std::mutex> hold(s.mutex);
    drainInboxLocked(s, *self);
    auto any = [&](UINT first, UINT last) {
        for (auto at = self->posted.lower_bound(first); at != self->posted.end() && at->first <= last; ++at)
            if (!at->second.empty())
                return true;
        return false;
    };
    return any(WM_KEYFIRST, WM_KEYLAST) || any(WM_MOUSEFIRST, WM_MOUSELAST) ? TRUE : FALSE;
}

DWORD GetQueueStatus(UINT flags)
{
    State& s = state();
    Queue& self = currentQueueRef();
    std::lock_guard<std::mutex> hold(s.mutex);
    DWORD held = 0;
    if (!self.sends.empty())
        held |= QS_SENDMESSAGE;
    if (self.postedCount > 0 || arrivalsLeft(self) || self.inbox.pending.load(std::memory_order_relaxed))
        held |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (findDueTimer(s, self, nullptr, 0, 0) != nullptr)
        held |= QS_TIMER;
    if (paintDueLocked(s, self, nullptr) != nullptr)
        held |= QS_PAINT;
    const DWORD fresh = (held & QS_SENDMESSAGE) != 0 && self.sendsCame != self.sendsSeen ? QS_SENDMESSAGE : 0;
    self.sendsSeen = self.sendsCame;
    return ((held & flags) << 16) | (fresh & flags);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD)
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    auto ready = [&] {
        std::lock_guard<std::mutex> hold(s.mutex);
        return inputReadyLocked(s, *self);
    };
    const ULONGLONG start = now();
    s.kernelWaiting.fetch_add(1);
    struct Count {
        std::atomic<int>& waiting;
        ~Count() { waiting.fetch_sub(1); }
    } inWait{s.kernelWaiting};
    for (;;) {
        DWORD slice = milliseconds;
        if (!s.manualClock.load()) {
            std::lock_guard<std::mutex> hold(s.mutex);
            if (auto due = nextDueLocked(*self)) {
                const ULONGLONG t = now();
                const ULONGLONG left = *due > t ? *due - t : 0;
                if (milliseconds == INFINITE || left < slice)
                    slice = static_cast<DWORD>(std::min<ULONGLONG>(left, 0xFFFFFFFEu));
            }
        }
        DWORD result;
        if (count == 0) {
            std::unique_lock<std::mutex> hold(s.mutex);
            auto woken = [&] { return inputReadyLocked(s, *self); };
            InputWait waiting(*self);
            if (!waiting.postArrived()) {
                if (slice == INFINITE)
                    s.changed.wait(hold, woken);
                else
                    s.changed.wait_for(hold, std::chrono::milliseconds(slice), woken);
            }
            result = inputReadyLocked(s, *self) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        } else {
            result = KVTPlatform::WaitForObjectsOrWake(count, handles, waitAll, slice, ready);
        }
        if (result != WAIT_TIMEOUT)
            return result;
        if (ready())
            return WAIT_OBJECT_0 + count;
        if (milliseconds != INFINITE && now() - start >= milliseconds)
            return WAIT_TIMEOUT;
    }
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure)
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (window != nullptr) {
            auto w = windowOf(s, window);
            if (!w || w->owner.lock() != self) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
        } else {
            id = s.nextTimer++;
        }
        std::erase_if(self->timers, [&](const Timer& t) { return t.window == window && t.id == id; });
        self->timers.push_back(Timer{window, id, milliseconds, now() + milliseconds, procedure});
    }
    wakeAll();
    return window != nullptr ? (id == 0 ? 1 : id) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::lock_guard<std::mutex> hold(s.mutex);
    const auto removed = std::erase_if(self->timers, [&](const Timer& t) { return t.window == window && t.id == id; });
    return removed > 0 ? TRUE : FALSE;
}

HWND SetFocus(HWND window)
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    HWND old;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (window != nullptr) {
            auto w = windowOf(s, window);
            if (!w || w->owner.lock() != self) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        }
        old = self->focus;
        if (old == window)
            return old;
        self->focus = window;
    }
    if (old != nullptr && IsWindow(old))
        SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window != nullptr && IsWindow(window))
        SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus()
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::lock_guard<std::mutex> hold(s.mutex);
    return self->focus;
}

SHORT GetKeyState(int key)
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto at = self->keys.find(key);
    if (at == self->keys.end())
        return 0;
    return static_cast<SHORT>((at->second.down ? 0x8000 : 0) | (at->second.toggled ? 1 : 0));
}

HACCEL LoadAcceleratorsW(HINSTANCE module, LPCWSTR name)
{
    if (!IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto resources = KVTPlatform::ResourcesOf(module);
    const WORD id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    if (!resources || !resources->accelerators.count(id)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    const std::uintptr_t handle = s.nextHandle++;
    s.accelerators.emplace(handle, resources->accelerators.at(id));
    return reinterpret_cast<HACCEL>(handle);
}

BOOL DestroyAcceleratorTable(HACCEL table)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.accelerators.erase(reinterpret_cast<std::uintptr_t>(table)) > 0 ? TRUE : FALSE;
}

int TranslateAcceleratorW(HWND window, HACCEL table, const MSG* msg)
{
    if (msg == nullptr || window == nullptr)
        return 0;
    std::vector<KVTPlatform::Accelerator> entries;
    {
        State& s = state();
        std::lock_guard<std::mutex> hold(s.mutex);
        auto at = s.accelerators.find(reinterpret_cast<std::uintptr_t>(table));
        if (at == s.accelerators.end())
            return 0;
        entries = at->second;
    }
    const bool keyDown = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    if (!keyDown && msg->message != WM_CHAR)
        return 0;
    auto down = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
    for (const auto& entry : entries) {
        bool hit;
        if (entry.flags & KVTPlatform::FVIRTKEY) {
            hit = keyDown && entry.key == msg->wParam && down(VK_SHIFT) == ((entry.flags & KVTPlatform::FSHIFT) != 0) &&
                  down(VK_CONTROL) == ((entry.flags & KVTPlatform::FCONTROL) != 0) &&
                  down(VK_MENU) == ((entry.flags & KVTPlatform::FALT) != 0);
        } else {
            hit = msg->message == WM_CHAR && entry.key == msg->wParam;
        }
        if (hit) {
            SendMessageW(window, WM_COMMAND, MAKEWPARAM(entry.command, 1), 0);
            return 1;
        }
    }
    return 0;
}

namespace KVTPlatform {

void UseManualClock(bool manual)
{
    State& s = state();
    s.manualNow.store(Ui::now());
    s.manualClock.store(manual);
    wakeAll();
}

void AdvanceClock(DWORD milliseconds)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        s.manualNow.fetch_add(milliseconds);
    }
    wakeAll();
}

ULONGLONG ClockMilliseconds() { return Ui::now(); }

void SetKeyDown(int key, bool down)
{
    State& s = state();
    const std::shared_ptr<Queue>& self = currentQueue();
    std::lock_guard<std::mutex> hold(s.mutex);
    KeyState& k = self->keys[key];
    if (down && !k.down)
        k.toggled = !k.toggled;
    k.down = down;
}

} // namespace KVTPlatform

#include "kvtapp/MessageDispatcher.h"

#include "kvtcore/Exception.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#define KVT_SOURCE_UNIT L"kvtapp/MessageDispatcher"

namespace KVTApplicationFramework {

namespace {

// Room for one more element, growing by doubling: a reserve of exactly one
// more would copy the whole list at every registration.
template <class List>
void RoomForOne(List& list)
{
    if (list.size() == list.capacity())
        list.reserve(std::max<std::size_t>(4, list.capacity() * 2));
}

} // namespace

KVTAppMessageDispatcher::~KVTAppMessageDispatcher()
{
    if (_Directory* keys = _keys.load(std::memory_order_relaxed)) {
        for (std::size_t at = 0; at < keys->slots(); ++at)
            if (_Key* entries = keys->slot(at))
                _dropKey(entries);
        _dropDirectory(keys);
    }
    _freeKept();
    while (_KeyBlock* block = _keyBlocks) {
        _keyBlocks = block->next;
        delete block;
    }
}

// ---- the key directory ----

KVTAppMessageDispatcher::_Directory::_Directory(const _Directory& from, std::size_t more)
{
    std::size_t capacity = HomeSlots;
    if (2 * (from._used + more) > capacity)
        capacity = FirstHeapSlots;
    while (2 * (from._used + more) > capacity)
        capacity *= 2;
    if (capacity > HomeSlots) {
        _heap.reset(new _Slot[capacity]());
        _slots = _heap.get();
        _capacity = capacity;
    }
    _fill(from);
}

void KVTAppMessageDispatcher::_Directory::_fill(const _Directory& from) noexcept
{
    for (std::size_t at = 0; at < from._capacity; ++at)
        if (_Key* key = from.slot(at))
            add(key);
}

void KVTAppMessageDispatcher::_Directory::grow(_Slot* room)
{
    if (hasRoom())
        return;
    const std::size_t capacity = std::max(2 * _capacity, FirstHeapSlots);
    std::unique_ptr<_Slot[]> heap;
    if (room == nullptr || capacity != FirstHeapSlots) {
        heap.reset(new _Slot[capacity]());
        room = heap.get();
    }
    _Directory was(*this, 0);
    _heap = std::move(heap);
    _slots = room;
    _capacity = capacity;
    _used = 0;
    _fill(was);
}

void KVTAppMessageDispatcher::_Directory::add(_Key* key) noexcept
{
    std::size_t at = _place(key->key);
    while (slot(at) != nullptr)
        at = (at + 1) & (_capacity - 1);
    // Published last: a walk on another thread that reads the slot finds
    // the key whole.
    _slots[at].store(key, std::memory_order_release);
    ++_used;
}

void KVTAppMessageDispatcher::_Directory::settle() noexcept
{
    // Each key put again, in slot order from an empty slot: a key never
    // lands behind a slot emptied after it, so every one is found from its
    // place.
    std::size_t start = 0;
    while (slot(start) != nullptr)
        start = (start + 1) & (_capacity - 1);
    _used = 0;
    for (std::size_t at = 0; at < _capacity; ++at)
        if (slot(at) != nullptr)
            ++_used;
    for (std::size_t step = 1; step <= _capacity; ++step) {
        const std::size_t at = (start + step) & (_capacity - 1);
        _Key* key = slot(at);
        if (key == nullptr)
            continue;
        empty(at);
        --_used;
        add(key);
    }
}

void KVTAppMessageDispatcher::_Directory::clear() noexcept
{
    for (std::size_t at = 0; at < _capacity; ++at)
        empty(at);
    _used = 0;
}

KVTAppMessageDispatcher::_Key* KVTAppMessageDispatcher::_newKey(MessageTypeKey key)
{
    for (std::size_t at = 0; at < HomeKeys; ++at) {
        if (!_keyRoomUsed[at]) {
            _keyRoomUsed[at] = true;
            return new (&_keyRoom[at].key) _Key(key);
        }
    }
    for (_KeyBlock* block = _keyBlocks; block != nullptr; block = block->next) {
        for (std::size_t at = 0; at < BlockKeys; ++at) {
            if (!block->used[at]) {
                block->used[at] = true;
                return new (&block->room[at].key) _Key(key);
            }
        }
    }
    auto* block = new _KeyBlock;
    block->next = _keyBlocks;
    _keyBlocks = block;
    block->used[0] = true;
    return new (&block->room[0].key) _Key(key);
}

void KVTAppMessageDispatcher::_dropKey(_Key* key) noexcept
{
    for (std::size_t at = 0; at < HomeKeys; ++at) {
        if (key == &_keyRoom[at].key) {
            key->~_Key();
            _keyRoomUsed[at] = false;
            return;
        }
    }
    for (_KeyBlock* block = _keyBlocks; block != nullptr; block = block->next) {
        for (std::size_t at = 0; at < BlockKeys; ++at) {
            if (key == &block->room[at].key) {
                key->~_Key();
                block->used[at] = false;
                return;
            }
        }
    }
}

void KVTAppMessageDispatcher::_dropDirectory(_Directory* keys) noexcept
{
    if (keys != &_homeKeys)
        delete keys;
}

// ---- the walks' count and changes in place ----

KVTAppMessageDispatcher::_Quiet::_Quiet(KVTAppMessageDispatcher& dispatcher, bool closing)
    : _dispatcher(dispatcher), _lock(dispatcher._mutex), _closing(closing)
{
    retry();
}

KVTAppMessageDispatcher::_Quiet::~_Quiet()
{
    if (quiet)
        _dispatcher._changing.store(false, std::memory_order_release);
}

bool KVTAppMessageDispatcher::_Quiet::retry() noexcept
{
    // Marked first, then the walks counted: a walk that starts meanwhile
    // counts itself first and then sees the mark, so either this sees the
    // walk or the walk waits. Away from the home, the barrier orders the
    // home's count, and is paid only once the work left to the home's walks
    // has grown.
    _dispatcher._changing.store(true, std::memory_order_seq_cst);
    const void* home = _dispatcher._home.load(std::memory_order_seq_cst);
    if (home == _HomeLeft)
        home = nullptr;
    const void* me = _thisThread();
    // Another thread's home, or one given up; never at the dispatcher's end.
    const bool awayFromHome = home != nullptr && home != me && !_closing;
    if (awayFromHome) {
        // A home given up after a refused barrier: until its maker walks
        // again and so leaves it, only the maker reads its depth exactly.
        const bool away = home == _Homeless ? me != _dispatcher._madeOn
                                            : (_waited || _dispatcher._backlog < _dispatcher._awayBarrierAt ||
                                               !_dispatcher._awayBarrier());
        if (away) {
            _dispatcher._changing.store(false, std::memory_order_release);
            return quiet = false;
        }
    }
    quiet = _dispatcher._depth.load(std::memory_order_seq_cst) == 0 &&
            _dispatcher._homeDepth.load(std::memory_order_seq_cst) == 0;
    if (!quiet) {
        _dispatcher._changing.store(false, std::memory_order_release);
        if (awayFromHome && home != _Homeless) {
            // The barrier found walks standing: the next waits for twice the
            // work, and this change pays for no second one.
            _waited = true;
            _dispatcher._awayBarrierAt *= 2;
        }
    }
    return quiet;
}

const void* const KVTAppMessageDispatcher::_Homeless = &KVTAppMessageDispatcher::_Homeless;
const void* const KVTAppMessageDispatcher::_HomeLeft = &KVTAppMessageDispatcher::_HomeLeft;

#if KVT_THREAD_SANITIZER
const bool KVTAppMessageDispatcher::_barrierOffered = true;

// The home's steps and the change's reads are sequentially consistent there.
bool KVTAppMessageDispatcher::_AwayBarrier() noexcept
{
    return true;
}
#else
namespace {

long Membarrier(int command) noexcept
{
    return syscall(__NR_membarrier, command, 0U, 0);
}

// Whether the process has one thread: the kernel then registers it at once,
// where with several it waits some 10 ms.
bool OneThread() noexcept
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return false;
    char line[128];
    bool one = false;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "Threads:", 8) == 0) {
            one = std::strtol(line + 8, nullptr, 10) == 1;
            break;
        }
    std::fclose(status);
    return one;
}

// Registered as the library loads where that is cheap, so that a refusal
// from the start leaves every dispatcher without a home; else at the first
// need, which most processes never meet (a program whose threads started
// first, as the page filler, would wait at every start).
std::atomic<bool> RegisteredAtLoad{false};

} // namespace

const bool KVTAppMessageDispatcher::_barrierOffered = [] {
    const long offered = Membarrier(MEMBARRIER_CMD_QUERY);
    constexpr long Needed = MEMBARRIER_CMD_PRIVATE_EXPEDITED | MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED;
    if (offered <= 0 || (offered & Needed) != Needed)
        return false;
    if (!OneThread())
        return true;
    if (Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) != 0 || Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0)
        return false;
    RegisteredAtLoad.store(true, std::memory_order_relaxed);
    return true;
}();

bool KVTAppMessageDispatcher::_AwayBarrier() noexcept
{
    // Refused (a kernel or a filter that lists the barrier but refuses it),
    // the caller gives the home up.
    static const bool registered = RegisteredAtLoad.load(std::memory_order_relaxed) ||
                                   Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    return registered && Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}
#endif

bool KVTAppMessageDispatcher::_awayBarrier() noexcept
{
    _barriers.fetch_add(1, std::memory_order_relaxed);
    if (_AwayBarrier())
        return true;
    // Refused now (a filter installed since): the home is given up, so that
    // its maker's next walk, counted on the shared depth, or its next change
    // does the work, and no dispatcher made later takes one.
    _barrierRefused.store(true, std::memory_order_relaxed);
    _home.store(_Homeless, std::memory_order_seq_cst);
    return false;
}

KVTAppMessageDispatcher::_Mode KVTAppMessageDispatcher::_enterAway(const void* me) noexcept
{
    const void* home = _home.load(std::memory_order_relaxed);
    if (me == _madeOn && home == _Homeless) {
        // The home given up: from here on the maker counts on the shared
        // depth and only takes its own depth down, so a change that sees
        // this reads that depth as it reads the shared one.
        _home.store(_HomeLeft, std::memory_order_seq_cst);
    } else if (me == _madeOn && home == nullptr) {
        // The maker's first walk claims the home, as a full barrier: a change
        // that reads no home after its mark makes this walk see the mark.
        _home.store(me, std::memory_order_seq_cst);
        _homeDepth.store(1, _HomeStore);
        if (_changing.load(std::memory_order_seq_cst))
            _awaitChangeAtHome();
        return _Mode::Home;
    }
    if (_standsHere())
        return _Mode::None;
    _enterWalk();
    return _Mode::Shared;
}

void KVTAppMessageDispatcher::_awaitChangeAtHome() noexcept
{
    // Another thread changes the registry in place: step back and wait for
    // the change to end (it holds the lock). Counted under the lock, where
    // no change is under way, the walk stands.
    _homeDepth.store(0, std::memory_order_release);
    std::lock_guard<std::mutex> wait(_mutex);
    _homeDepth.store(1, std::memory_order_release);
}

bool KVTAppMessageDispatcher::_homeLeftLast() noexcept
{
    if (_depth.load(std::memory_order_seq_cst) != 0) {
        // A walk away from home stood: with the home's depth now seen by it,
        // whichever of the two leaves last finds the other gone.
#if !KVT_THREAD_SANITIZER
        // (There the home's store is sequentially consistent itself.)
        std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
        if (_depth.load(std::memory_order_seq_cst) != 0)
            return false;
    }
    _settleIfPending();
    return true;
}

void KVTAppMessageDispatcher::_enterWalk() noexcept
{
    _depth.fetch_add(1, std::memory_order_seq_cst);
    if (!_changing.load(std::memory_order_seq_cst))
        return;
    // The registry is being changed in place: step back and wait for the
    // change to end (it holds the lock). Counted under the lock, where no
    // change is under way, the walk stands: the next change waits for it
    // instead of it for the next change.
    _leaveWalk();
    std::lock_guard<std::mutex> wait(_mutex);
    _depth.fetch_add(1, std::memory_order_seq_cst);
}

bool KVTAppMessageDispatcher::_leaveWalk() noexcept
{
    if (_depth.fetch_sub(1, std::memory_order_seq_cst) != 1)
        return false;
    // The home's walk still stands: its end, which reads the shared count
    // after its own, is the last.
    if (_homeDepth.load(std::memory_order_seq_cst) != 0)
        return false;
    _settleIfPending();
    return true;
}

void KVTAppMessageDispatcher::_settleIfPending() noexcept
{
    // Work marked while walks stood. A thread that marks it after this load
    // counts the walks again afterwards and finds none, so it does the work.
    if (_pending.load(std::memory_order_seq_cst)) {
        _Quiet quiet(*this);
        if (quiet.quiet)
            _settle();
    }
}

void KVTAppMessageDispatcher::_defer(_Quiet& quiet) noexcept
{
    ++_backlog;
    _pending.store(true, std::memory_order_seq_cst);
    if (quiet.retry())
        _settle();
}

void KVTAppMessageDispatcher::_settle() noexcept
{
    if (_purgePending)
        _purge();
    _freeKept();
    _backlog = 0;
    _awayBarrierAt = AwayBacklog;
    _pending.store(false, std::memory_order_relaxed);
}

void KVTAppMessageDispatcher::_freeKept() noexcept
{
    for (_Entry* entries : _keptEntries)
        _FreeEntries(entries);
    _keptEntries.clear();
    for (_Directory* keys : _keptKeys)
        _dropDirectory(keys);
    _keptKeys.clear();
}

[[gnu::always_inline]] KVTAppMessageDispatcher::_Key& KVTAppMessageDispatcher::_keyOf(MessageTypeKey key, bool quiet)
{
    // Most registrations find their key: the making stays out of their way.
    if (_Directory* keys = _keys.load(std::memory_order_relaxed))
        if (_Key* found = keys->find(key))
            return *found;
    return _makeKey(key, quiet);
}

KVTAppMessageDispatcher::_Key& KVTAppMessageDispatcher::_makeKey(MessageTypeKey key, bool quiet)
{
    _Directory* keys = _keys.load(std::memory_order_relaxed);
    struct Made {
        KVTAppMessageDispatcher& dispatcher;
        _Key* key;
        ~Made()
        {
            if (key != nullptr)
                dispatcher._dropKey(key);
        }
    } made{*this, _newKey(key)};
    if (keys == nullptr) {
        // No walk has stood on a dispatcher without keys: its own directory
        // is filled, then published.
        _homeKeys.add(made.key);
        _keys.store(&_homeKeys, std::memory_order_release);
    } else if (quiet) {
        // The dispatcher's own directory grows first when its third key
        // comes, which made the first key block: it lends its room.
        keys->grow(keys == &_homeKeys && _keyBlocks != nullptr ? _keyBlocks->slots : nullptr);
        keys->add(made.key);
    } else if (keys->hasRoom()) {
        // Walks may stand on the directory: the key fills an empty slot.
        keys->add(made.key);
    } else {
        // Walks may stand on the directory and it is full: a grown copy,
        // the old kept.
        auto copy = std::make_unique<_Directory>(*keys, 1);
        copy->add(made.key);
        RoomForOne(_keptKeys);
        _keys.store(copy.release(), std::memory_order_release);
        _keptKeys.push_back(keys);
    }
    return *std::exchange(made.key, nullptr);
}

// ---- registration ----

void KVTAppMessageDispatcher::registerMessageHandler(KVTAppMessage::Handler* handler)
{
    if (handler == nullptr)
        KVT_THROW(KVTInvalidArgumentException, L"Message handler cannot be NULL",
                  "KVTApplicationFramework::KVTAppMessageDispatcher::registerMessageHandler");
    registerMessageHandler(handler, nullptr);
}

void KVTAppMessageDispatcher::registerMessageHandler(KVTAppMessage::Handler* handler, const void* route)
{
    static constexpr const char* function = "KVTApplicationFramework::KVTAppMessageDispatcher::registerMessageHandler";
    if (handler == nullptr)
        KVT_THROW(KVTInvalidArgumentException, L"Message handler cannot be NULL", function);
    try {
        _Quiet quiet(*this);
        _register(quiet, handler, route);
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate handler entry", function);
    }
}

void KVTAppMessageDispatcher::registerMessageHandlers(const Registration* registrations, std::size_t count,
                                                      std::size_t& made)
{
    static constexpr const char* function = "KVTApplicationFramework::KVTAppMessageDispatcher::registerMessageHandlers";
    for (std::size_t at = 0; at < count; ++at)
        if (registrations[at].handler == nullptr)
            KVT_THROW(KVTInvalidArgumentException, L"Message handler cannot be NULL", function);
    try {
        _Quiet quiet(*this);
        for (std::size_t at = 0; at < count; ++at) {
            _register(quiet, registrations[at].handler, registrations[at].route);
            ++made;
        }
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate handler entry", function);
    }
}

void KVTAppMessageDispatcher::_register(_Quiet& quiet, KVTAppMessage::Handler* handler, const void* route)
{
    const MessageTypeKey key = handler->type();
    const bool own = _isOwn(*handler, key);
    {
        const std::size_t keptBefore = _keptKeys.size();
        _Key& entries = _keyOf(key, quiet.quiet);
        // Set before the entry is published; most registrations find it set.
        if (const std::uint64_t heard = _heard.load(std::memory_order_relaxed); (heard & _KeyBit(key)) == 0)
            _heard.store(heard | _KeyBit(key), std::memory_order_release);
        const std::uint32_t position = entries.size.load(std::memory_order_relaxed);
        if (position == NoEntry - 1)
            throw std::bad_alloc();
        // Room first, so that a failure changes nothing.
        _Positions* list = nullptr;
        _Chain* chain = nullptr;
        if (entries.routed.load(std::memory_order_relaxed) == 0) {
            entries.stale = true; // no index until a routed entry is walked
        } else if (!entries.stale) {
            if (route == nullptr)
                RoomForOne(*(list = &entries.index->open));
            else
                chain = &_chainOf(entries, route);
        }
        _Entry* held = entries.entries.load(std::memory_order_relaxed);
        std::unique_ptr<_Entry, _EntriesFree> grown;
        std::uint32_t capacity = entries.capacity;
        if (capacity == 0) {
            // The key's own first entry: most keys never hold more.
            held = &entries.first;
            entries.entries.store(held, std::memory_order_release);
            entries.capacity = 1;
        } else if (position == capacity) {
            capacity = capacity > NoEntry / 2 ? NoEntry - 1 : capacity * 2;
            grown.reset(_NewEntries(capacity));
            for (std::uint32_t at = 0; at < position; ++at)
                _copyEntry(held[at], *new (grown.get() + at) _Entry);
            if (held != &entries.first && !quiet.quiet)
                RoomForOne(_keptEntries);
        }
        // Behind the entries of its key, so a walk of that key reaches the
        // new entry unless it has already passed it. Written first, then
        // published with the size.
        _Entry& slot = *new (grown ? grown.get() + position : held + position) _Entry;
        slot.handler.store(handler, std::memory_order_relaxed);
        slot.own = own;
        slot.route = route;
        bool kept = _keptKeys.size() != keptBefore;
        if (grown) {
            entries.entries.store(grown.release(), std::memory_order_release);
            entries.capacity = capacity;
            if (held != &entries.first) {
                if (quiet.quiet) {
                    _FreeEntries(held);
                } else {
                    _keptEntries.push_back(held);
                    kept = true;
                }
            }
        }
        entries.size.store(position + 1, std::memory_order_release);
        _changed();
        if (list != nullptr)
            list->push_back(position);
        if (chain != nullptr)
            _link(entries.entries.load(std::memory_order_relaxed), *chain, position);
        if (route != nullptr)
            _addUnderLock(entries.routed, std::uint32_t{1});
        _addUnderLock(_entries, std::size_t{1});
        if (kept)
            _defer(quiet);
    }
}

void KVTAppMessageDispatcher::rerouteMessageHandler(KVTAppMessage::Handler* handler, const void* route)
{
    static constexpr const char* function = "KVTApplicationFramework::KVTAppMessageDispatcher::rerouteMessageHandler";
    if (handler == nullptr || route == nullptr)
        KVT_THROW(KVTInvalidArgumentException, L"Message handler and route must be provided", function);
    const MessageTypeKey key = handler->type();
    bool failed = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _Key* entries = _find(key);
        if (entries == nullptr)
            return;
        _Entry* held = entries->entries.load(std::memory_order_relaxed);
        const std::size_t size = entries->size.load(std::memory_order_relaxed);
        for (std::size_t at = 0; at < size && !failed; ++at) {
            const void*& was = held[at].route;
            if (held[at].handler.load(std::memory_order_relaxed) != handler || was == nullptr || was == route)
                continue;
            if (!entries->stale) {
                try {
                    // Both chains found once the table has its room: the
                    // one grows no more.
                    _chainOf(*entries, route);
                    _unlink(held, _chainOf(*entries, was), static_cast<std::uint32_t>(at));
                    _link(held, _chainOf(*entries, route), static_cast<std::uint32_t>(at));
                } catch (const std::bad_alloc&) {
                    failed = true;
                    continue;
                }
            }
            was = route;
        }
        _changed();
    }
    if (failed)
        KVT_THROW(KVTMemoryException, L"Failed to allocate handler entry", function);
}

void KVTAppMessageDispatcher::unregisterMessageHandler(KVTAppMessage::Handler* handler)
{
    if (handler != nullptr) {
        // A closed registry with no entry left: every handler of a document
        // on its way out takes back what is already gone, without the lock.
        if (isClosedAndEmpty())
            return;
        const MessageTypeKey key = handler->type();
        _Quiet quiet(*this);
        if (_Key* entries = _find(key)) {
            _Entry* held = entries->entries.load(std::memory_order_relaxed);
            const std::size_t size = entries->size.load(std::memory_order_relaxed);
            std::size_t at = 0;
            while (at < size && held[at].handler.load(std::memory_order_relaxed) != handler)
                ++at;
            if (at < size) {
                _changed();
                if (quiet.quiet) {
                    // No walk stands on the entries: erased in place.
                    if (held[at].route != nullptr)
                        _addUnderLock(entries->routed, ~std::uint32_t{0});
                    for (std::size_t next = at + 1; next < size; ++next)
                        _copyEntry(held[next], held[next - 1]);
                    entries->size.store(static_cast<std::uint32_t>(size - 1), std::memory_order_relaxed);
                    entries->stale = true;
                    // A key left empty stays until the next purge: a
                    // section's few keys mostly go with the section.
                    _addUnderLock(_entries, ~std::size_t{0});
                } else {
                    // The route stays: the index keeps its position until the purge.
                    held[at].handler.store(nullptr, std::memory_order_release);
                    _purgePending = true;
                    _defer(quiet);
                }
                return;
            }
        }
        if (_closed.load(std::memory_order_relaxed))
            return;
    }
    KVT_THROW(KVTDoesNotExistException, L"No such handler",
              "KVTApplicationFramework::KVTAppMessageDispatcher::unregisterMessageHandler");
}

void KVTAppMessageDispatcher::dispatch(KVTAppMessage& message, KVTAppMessage::Response** response)
{
    walkHandlers(message, response);
}

void KVTAppMessageDispatcher::walkHandlers(KVTAppMessage& message, KVTAppMessage::Response** response)
{
    _walk(message.type(), message, response,
          [&message](KVTAppMessage::Handler* handler, bool) { return handler->_handleMessage(message); });
}

void KVTAppMessageDispatcher::_closeRegistry() noexcept
{
    // A section's end closes it once for its kind and once for itself.
    if (isClosedAndEmpty())
        return;
    _Quiet quiet(*this, true);
    if (!quiet.quiet)
        return;
    if (_Directory* keys = _keys.load(std::memory_order_relaxed)) {
        for (std::size_t at = 0; at < keys->slots(); ++at)
            if (_Key* entries = keys->slot(at))
                _dropKey(entries);
        keys->clear();
    }
    _heard.store(0, std::memory_order_release);
    _freeKept();
    _entries.store(0, std::memory_order_relaxed);
    _purgePending = false;
    _backlog = 0;
    _awayBarrierAt = AwayBacklog;
    _pending.store(false, std::memory_order_relaxed);
    _closed.store(true, std::memory_order_release);
    _changed();
}

void KVTAppMessageDispatcher::_stepIndexed(_Key& entries, const void* route, std::size_t from, _Steps& steps,
                                           bool slot) noexcept
{
    std::lock_guard<std::mutex> lock(_mutex);
    steps.next = 0;
    steps.stamp = _changes.load(std::memory_order_relaxed);
    if (entries.stale && !_reindex(entries)) {
        steps.step[0] = _Step{};
        steps.step[0].stale = true;
        steps.count = 1;
        return;
    }
    steps.count = 0;
    const _Chain* routed = entries.index->byRoute.find(route);
    const bool fromStart = from == 0;
    while (steps.count < _Steps::Ahead) {
        // Written in place: a step built apart and copied in is read back
        // wider than it was written, which stalls.
        _Step& step = steps.step[steps.count++];
        _findStep(step, entries, route, routed, from, slot);
        if (step.done || step.last)
            break;
        from = step.after;
    }
    if (fromStart) {
        // Kept from the second walk of a key and route on: a section of one
        // resource walks each of its keys once, and what it found would
        // serve nothing.
        _FirstSteps& kept = _firstStepsOf(entries.key);
        if (kept.dispatcher == _serial && kept.key == entries.key && kept.route == route && kept.slot == slot) {
            CopySteps(steps, kept.steps);
        } else {
            kept.dispatcher = _serial;
            kept.key = entries.key;
            kept.route = route;
            kept.slot = slot;
            kept.steps.stamp = NoStamp;
        }
    }
}

constinit thread_local KVTAppMessageDispatcher::_FirstSteps KVTAppMessageDispatcher::_keptFirstSteps[KeptFirstSteps] = {};

std::uint64_t KVTAppMessageDispatcher::_NextSerial() noexcept
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

[[gnu::always_inline]] void KVTAppMessageDispatcher::_findStep(_Step& step, const _Key& entries, const void* route,
                                                                const _Chain* routed, std::size_t from,
                                                                bool slot) noexcept
{
    const std::size_t size = entries.size.load(std::memory_order_relaxed);
    const std::size_t at = _nextHeard(entries, route, routed, from);
    step.emptySlot = slot && _anyLive(entries, from, at == NoPosition ? size : at);
    step.stale = false;
    if (at == NoPosition) {
        step.handler = nullptr;
        step.at = 0;
        step.after = from;
        step.own = false;
        step.last = false;
        step.done = true;
        return;
    }
    const _Entry& entry = entries.entries.load(std::memory_order_relaxed)[at];
    step.handler = entry.handler.load(std::memory_order_relaxed);
    step.at = static_cast<std::uint32_t>(at);
    step.after = at + 1;
    step.own = entry.own;
    step.last = at + 1 == size;
    step.done = false;
}

[[gnu::always_inline]] std::size_t KVTAppMessageDispatcher::_nextHeard(const _Key& entries, const void* route, const _Chain* routed,
                                                std::size_t from) noexcept
{
    auto firstFrom = [from](const _Positions& positions) -> std::size_t {
        auto at = std::lower_bound(positions.begin(), positions.end(), from);
        return at == positions.end() ? NoPosition : *at;
    };
    const _Index& index = *entries.index;
    std::size_t next = firstFrom(index.open);
    if (routed != nullptr) {
        const _Entry* held = entries.entries.load(std::memory_order_relaxed);
        // A walk steps on from an entry of its route: the chain goes on there.
        std::uint32_t at = from != 0 && held[from - 1].route == route ? held[from - 1].nextOfRoute
                                                                       : routed->first;
        while (at != NoEntry && at < from)
            at = held[at].nextOfRoute;
        if (at != NoEntry)
            next = std::min<std::size_t>(next, at);
    }
    return next;
}

[[gnu::always_inline]] bool KVTAppMessageDispatcher::_anyLive(const _Key& entries, std::size_t from, std::size_t end) noexcept
{
    const _Entry* held = entries.entries.load(std::memory_order_relaxed);
    for (; from < end; ++from)
        if (held[from].handler.load(std::memory_order_relaxed) != nullptr)
            return true;
    return false;
}

[[gnu::always_inline]] KVTAppMessageDispatcher::_Chain& KVTAppMessageDispatcher::_chainOf(_Key& entries, const void* route)
{
    return entries.index->byRoute.at(route);
}

[[gnu::always_inline]] std::size_t KVTAppMessageDispatcher::_RouteTable::_home(const void* route) const noexcept
{
    // Sections lie apart by their size: the multiply spreads them over the
    // high bits.
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(route));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 32) & (_capacity - 1);
}

const KVTAppMessageDispatcher::_Chain* KVTAppMessageDispatcher::_RouteTable::find(const void* route) const noexcept
{
    if (_capacity == 0)
        return nullptr;
    for (std::size_t at = _home(route);; at = (at + 1) & (_capacity - 1)) {
        const _Slot& slot = _slots[at];
        if (slot.route == route)
            return &slot.chain;
        if (slot.route == nullptr)
            return nullptr;
    }
}

// At most three slots in four taken, so that a probe always ends.
static bool RouteTableMustGrow(std::size_t used, std::size_t capacity) noexcept
{
    return 4 * (used + 1) > 3 * capacity;
}

void KVTAppMessageDispatcher::_RouteTable::reserveOne()
{
    if (!RouteTableMustGrow(_used, _capacity))
        return;
    const std::size_t capacity = _capacity == 0 ? 8 : 2 * _capacity;
    std::unique_ptr<_Slot[]> slots(new _Slot[capacity]);
    std::swap(slots, _slots);
    const std::size_t old = std::exchange(_capacity, capacity);
    for (std::size_t from = 0; from < old; ++from) {
        if (slots[from].route == nullptr)
            continue;
        std::size_t at = _home(slots[from].route);
        while (_slots[at].route != nullptr)
            at = (at + 1) & (_capacity - 1);
        _slots[at] = slots[from];
    }
}

KVTAppMessageDispatcher::_Chain& KVTAppMessageDispatcher::_RouteTable::at(const void* route)
{
    // One probe finds the route or the slot a new one takes; only a table
    // that must grow first is probed again.
    std::size_t at = 0;
    if (_capacity != 0) {
        for (at = _home(route); _slots[at].route != nullptr; at = (at + 1) & (_capacity - 1))
            if (_slots[at].route == route)
                return _slots[at].chain;
    }
    if (RouteTableMustGrow(_used, _capacity)) {
        reserveOne();
        at = _home(route);
        while (_slots[at].route != nullptr)
            at = (at + 1) & (_capacity - 1);
    }
    _slots[at].route = route;
    _slots[at].chain = _Chain{};
    ++_used;
    return _slots[at].chain;
}

void KVTAppMessageDispatcher::_RouteTable::clear() noexcept
{
    std::fill(_slots.get(), _slots.get() + _capacity, _Slot{});
    _used = 0;
}

void KVTAppMessageDispatcher::_link(_Entry* held, _Chain& chain, std::uint32_t at) noexcept
{
    // Registrations come behind every entry: at the end in one step.
    if (chain.last == NoEntry || chain.last < at) {
        held[at].nextOfRoute = NoEntry;
        if (chain.last == NoEntry)
            chain.first = at;
        else
            held[chain.last].nextOfRoute = at;
        chain.last = at;
        return;
    }
    std::uint32_t* link = &chain.first;
    while (*link < at)
        link = &held[*link].nextOfRoute;
    held[at].nextOfRoute = *link;
    *link = at;
}

void KVTAppMessageDispatcher::_unlink(_Entry* held, _Chain& chain, std::uint32_t at) noexcept
{
    std::uint32_t before = NoEntry;
    for (std::uint32_t step = chain.first; step != NoEntry; before = step, step = held[step].nextOfRoute) {
        if (step != at)
            continue;
        (before == NoEntry ? chain.first : held[before].nextOfRoute) = held[at].nextOfRoute;
        if (chain.last == at)
            chain.last = before;
        return;
    }
}

bool KVTAppMessageDispatcher::_reindex(_Key& entries) noexcept
{
    try {
        if (!entries.index)
            entries.index = std::make_unique<_Index>();
        _Index& index = *entries.index;
        index.open.clear();
        index.byRoute.clear();
        _Entry* held = entries.entries.load(std::memory_order_relaxed);
        const std::size_t size = entries.size.load(std::memory_order_relaxed);
        for (std::size_t at = 0; at < size; ++at) {
            const void* route = held[at].route;
            if (route == nullptr)
                index.open.push_back(static_cast<std::uint32_t>(at));
            else
                _link(held, index.byRoute.at(route), static_cast<std::uint32_t>(at));
        }
        entries.stale = false;
        return true;
    } catch (const std::bad_alloc&) {
        entries.stale = true;
        return false;
    }
}

void KVTAppMessageDispatcher::_purge() noexcept
{
    std::size_t total = 0;
    if (_Directory* keys = _keys.load(std::memory_order_relaxed)) {
        for (std::size_t slot = 0; slot < keys->slots(); ++slot) {
            if (keys->slot(slot) == nullptr)
                continue;
            _Key& entries = *keys->slot(slot);
            _Entry* held = entries.entries.load(std::memory_order_relaxed);
            const std::size_t size = entries.size.load(std::memory_order_relaxed);
            std::size_t kept = 0;
            std::size_t routed = 0;
            for (std::size_t at = 0; at < size; ++at) {
                KVTAppMessage::Handler* handler = held[at].handler.load(std::memory_order_relaxed);
                if (handler == nullptr)
                    continue;
                _copyEntry(held[at], held[kept]);
                if (held[kept].route != nullptr)
                    ++routed;
                ++kept;
            }
            entries.size.store(static_cast<std::uint32_t>(kept), std::memory_order_relaxed);
            entries.routed.store(static_cast<std::uint32_t>(routed), std::memory_order_relaxed);
            entries.stale = true;
            if (routed == 0)
                entries.index.reset();
            total += kept;
            if (kept == 0) {
                _dropKey(&entries);
                keys->empty(slot);
            }
        }
        keys->settle();
    }
    _entries.store(total, std::memory_order_relaxed);
    _changed();
    _purgePending = false;
    _rehear();
}

void KVTAppMessageDispatcher::_rehear() noexcept
{
    std::uint64_t heard = 0;
    if (const _Directory* keys = _keys.load(std::memory_order_relaxed))
        for (std::size_t at = 0; at < keys->slots(); ++at)
            if (const _Key* entries = keys->slot(at))
                heard |= _KeyBit(entries->key);
    _heard.store(heard, std::memory_order_release);
}

} // namespace KVTApplicationFramework

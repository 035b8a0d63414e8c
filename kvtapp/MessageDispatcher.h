#pragma once

#include "kvtapp/Message.h"
#include "kvtcore/Sanitizers.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

namespace KVTApplicationFramework {

// Calls, synchronously and on the sender's thread, every handler registered
// for a message's exact class, in registration order. Loaders, documents and
// sections are dispatchers; the module's own send goes through dispatch as
// well.
//
// Threads: walks, registrations and unregistrations may come from several
// threads at once, and no lock is held while a handler runs (handlers send
// to other threads, which may register on the same dispatcher meanwhile).
// Registration changes go under a short lock and are seen by walks on every
// thread; an entry is only cleared while any walk stands on the dispatcher,
// and the registry is compacted once no walk stands on it. An unregistration
// on another thread than the one that made and walks the dispatcher only
// clears its entry too: the entry goes at that thread's next walk end (or
// once a few such are waiting). A walk on another
// thread may still be inside a handler's call that began before that
// handler's unregistration returned: an owner whose handler is walked from
// other threads keeps it alive until those walks are done.
class KVTAppMessageDispatcher {
public:
    KVTAppMessageDispatcher() = default;
    KVTAppMessageDispatcher(const KVTAppMessageDispatcher&) = delete;
    KVTAppMessageDispatcher& operator=(const KVTAppMessageDispatcher&) = delete;
    // The handlers still registered are neither deleted nor told.
    virtual ~KVTAppMessageDispatcher();

    // Adds an entry behind those of the same key, also during a dispatch. The
    // same handler may be registered several times; each entry is called.
    void registerMessageHandler(KVTAppMessage::Handler* handler);

    // The same for a handler that hears only messages about one section
    // (`route`: the section such messages name, never null) and answers none
    // and does nothing for the others: a message about a section then
    // reaches its key's unrouted entries and that section's through an index,
    // in registration order, without the other sections' entries being
    // called. The walk's rules hold as if those had been called and had
    // answered none.
    void registerMessageHandler(KVTAppMessage::Handler* handler, const void* route);

    // Several registrations in this order under one lock, as the calls
    // above one after the other would make them (a failure leaves those
    // before it made).
    struct Registration {
        KVTAppMessage::Handler* handler;
        const void* route; // null: every message of the key
    };
    void registerMessageHandlers(std::initializer_list<Registration> registrations)
    {
        std::size_t made = 0;
        registerMessageHandlers(registrations.begin(), registrations.size(), made);
    }
    // The same for a list; `made` counts those made, also when one fails.
    void registerMessageHandlers(const Registration* registrations, std::size_t count, std::size_t& made);

    // Every routed entry of this handler now hears messages about `route`
    // (never null): for a handler whose section has changed. Also during a
    // dispatch.
    void rerouteMessageHandler(KVTAppMessage::Handler* handler, const void* route);

    // Removes the first entry of this handler under its key. During a
    // dispatch the entry is only cleared; it goes when the outermost
    // dispatch ends, so walks never stand on a removed entry.
    void unregisterMessageHandler(KVTAppMessage::Handler* handler);

    // Walks the handlers of the message's key. Without a slot every handler
    // is called and every response deleted. With a slot, the slot holds the
    // answer of the handler called last (a response it held before is
    // deleted once a handler answers), and an answer with status 1 ends the
    // walk. An exception from a handler passes out unchanged; the slot then
    // keeps what it held. Dispatches may nest, also on this dispatcher.
    void dispatch(KVTAppMessage& message, KVTAppMessage::Response** response);

    // The registry walk of dispatch by itself, for senders that reach the
    // handlers directly: a dispatcher that adds its own handling around
    // dispatch still walks only its handlers here. Same rules, same depth
    // count and purge.
    void walkHandlers(KVTAppMessage& message, KVTAppMessage::Response** response);

    // The same walk for a sender that knows the message's class: each entry
    // that is its class's own Handler has its typed handle called directly,
    // one call per handler instead of two.
    template <class M>
    void walkHandlersOf(M& message, KVTAppMessage::Response** response)
    {
        if (message.type() != M::classType()) {
            walkHandlers(message, response);
            return;
        }
        _walk(M::classType(), message, response, [&message](KVTAppMessage::Handler* handler, bool own) {
            return own ? static_cast<typename M::Handler*>(handler)->handle(message)
                       : handler->_handleMessage(message);
        });
    }

private:
    // How a walk is counted: not at all (inside one of its thread's scopes),
    // by the home thread's own depth, or on the shared count.
    enum class _Mode : std::uint8_t { None, Home, Shared };

public:
    // Stands on the registry as a walk does, for as long as it lives (the
    // last to leave purges, also on a throw): the walks this thread makes on
    // the dispatcher meanwhile are inside it and need not count themselves
    // (a sender that walks it twice for one message, and what its handlers
    // send to it again). Only on the stack, as walks nest.
    class WalkScope {
    public:
        explicit WalkScope(KVTAppMessageDispatcher& dispatcher) noexcept : _walk(dispatcher)
        {
            if (_walk.mode != _Mode::Shared)
                return;
            _outer = _innermost;
            _innermost = this;
        }
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;
        ~WalkScope()
        {
            if (_walk.mode == _Mode::Shared)
                _innermost = _outer;
        }

    private:
        friend class KVTAppMessageDispatcher;
        // Declared first: it leaves last, once the scope is off the chain.
        struct _Counted {
            explicit _Counted(KVTAppMessageDispatcher& on) noexcept : dispatcher(on), mode(on._enter()) {}
            _Counted(const _Counted&) = delete;
            _Counted& operator=(const _Counted&) = delete;
            ~_Counted()
            {
                if (mode == _Mode::Home ? dispatcher._leaveHome()
                                        : mode == _Mode::Shared && dispatcher._leaveWalk())
                    dispatcher._walksEnded();
            }
            KVTAppMessageDispatcher& dispatcher;
            const _Mode mode;
        } _walk;
        const WalkScope* _outer = nullptr;
    };

    // Off, every walk steps through every entry of the key, routed ones
    // included (they answer none for other sections): the same calls,
    // answers and purges as through the index, for comparison. Set before
    // the dispatcher is shared.
    void useRouteIndex(bool use) noexcept { _useIndex = use; }

    // The room a registry starts with, public for those who must pass
    // beyond it: the keys a dispatcher holds in itself, those of each block
    // made beyond them, and the key table's slots in itself and at its first
    // growth onto the heap (a ready section's keys, half full).
    static constexpr std::size_t HomeKeys = 2;
    static constexpr std::size_t BlockKeys = 6;
    static constexpr std::size_t HomeSlots = 4;
    static constexpr std::size_t FirstHeapSlots = 16;

    // Barriers issued by changes away from the dispatcher's home.
    std::size_t awayBarrierCount() const noexcept { return _barriers.load(std::memory_order_relaxed); }
    // Registry entries, cleared ones included until they are purged.
    std::size_t entryCount() const noexcept { return _entries.load(std::memory_order_relaxed); }
    // A walk stands on the registry, on any thread (nested ones count).
    bool isDispatching() const noexcept
    {
        return _depth.load(std::memory_order_acquire) != 0 || _homeDepth.load(std::memory_order_acquire) != 0;
    }
    // The registry was closed and holds nothing: every take-back is already
    // done.
    bool isClosedAndEmpty() const noexcept
    {
        return _entries.load(std::memory_order_acquire) == 0 && _closed.load(std::memory_order_acquire);
    }

protected:
    // Called when the outermost walk has ended, on the thread whose walk
    // ended last, after the purge; when that thread is not the dispatcher's
    // home, the purge may be left to the home's next walk end. The place for
    // work a handler could not do while the walk stood on it.
    virtual void _walksEnded() noexcept {}

    // For a dispatcher on its way out: drops every entry at once, so that
    // the many handlers that go with it need not be looked up one by one;
    // from then on taking back a handler that is not there is no error.
    // Does nothing while a walk stands on the registry. Only as the
    // dispatcher ends, when no other thread may walk it any more.
    void _closeRegistry() noexcept;

private:
    // The scopes standing on this thread, innermost first: a walk inside
    // one of this dispatcher's is counted already (a locked count is most
    // of a short walk's cost). Walks themselves are not listed: only the
    // few scopes are looked through.
    static inline thread_local const WalkScope* _innermost = nullptr;
    bool _standsHere() const noexcept
    {
        for (const WalkScope* scope = _innermost; scope != nullptr; scope = scope->_outer)
            if (&scope->_walk.dispatcher == this)
                return true;
        return false;
    }

    using _Positions = std::vector<std::uint32_t>;

    // One registry entry. The handler is null once cleared; `own`: the
    // handler is its message class's own Handler, so a typed walk may call
    // its typed handle. Written before the entry is published, and `own`
    // never changes after.
    static constexpr std::uint32_t NoEntry = static_cast<std::uint32_t>(-1);
    struct _Entry {
        std::atomic<KVTAppMessage::Handler*> handler{nullptr};
        bool own = false;
        // Under the lock only: the route, and while the index is fresh the
        // next position of the same route (NoEntry at the end).
        std::uint32_t nextOfRoute = NoEntry;
        const void* route = nullptr;
    };

    // An entry array beyond a key's first entry is raw room: each entry is
    // made as a registration takes it (or as it is copied into a grown
    // array), so that the half a doubling adds is neither zeroed nor
    // touched before use. Walks read only entries below the published size.
    static_assert(std::is_trivially_destructible_v<_Entry>);
    static _Entry* _NewEntries(std::uint32_t capacity)
    {
        return static_cast<_Entry*>(::operator new(std::size_t{capacity} * sizeof(_Entry)));
    }
    static void _FreeEntries(_Entry* entries) noexcept { ::operator delete(entries); }
    struct _EntriesFree {
        void operator()(_Entry* entries) const noexcept { _FreeEntries(entries); }
    };

    // The first and last positions of one route's entries, chained through
    // the entries in ascending order: one small node a route, since most
    // routes (sections) hold one entry of a key.
    struct _Chain {
        std::uint32_t first = NoEntry;
        std::uint32_t last = NoEntry;
    };

    // Each route's chain in one flat table (open addressing, at most three
    // quarters full: a document's keys hold a route a section), so that a
    // route costs no block of its own. Routes are never
    // null and never leave it but by a rebuild.
    class _RouteTable {
    public:
        // The route's chain, or null.
        const _Chain* find(const void* route) const noexcept;
        // The route's chain, added (empty) when missing; may grow the table,
        // which moves every chain.
        _Chain& at(const void* route);
        // Room for one more route: the next at() adds without growing.
        void reserveOne();
        void clear() noexcept;

    private:
        struct _Slot {
            const void* route = nullptr;
            _Chain chain;
        };
        inline std::size_t _home(const void* route) const noexcept;
        std::unique_ptr<_Slot[]> _slots;
        std::size_t _capacity = 0; // a power of two, or 0
        std::size_t _used = 0;
    };

    // Positions of the unrouted entries, ascending, and each route's chain;
    // made only for a key that has routed entries.
    struct _Index {
        _Positions open;
        _RouteTable byRoute;
    };

    // The entries of one key in registration order, in one array (a walk
    // steps through memory, not tree nodes). Walks read the array and its
    // size without the lock; a registration writes the entry behind the
    // published size and then publishes the new size, and an array that
    // must grow is copied and the old one kept until no walk stands on the
    // dispatcher. The rest (each entry's route, null when it hears every
    // message of the key, and while some are routed the index) is read and
    // written under the lock only. Most keys hold one or two unrouted
    // entries (a section's document hears it), so a key is kept small: its
    // first entry lies in the key itself.
    struct _Key {
        explicit _Key(MessageTypeKey key) noexcept : key(key) {}
        _Key(const _Key&) = delete;
        _Key& operator=(const _Key&) = delete;
        ~_Key()
        {
            if (_Entry* held = entries.load(std::memory_order_relaxed); held != &first)
                _FreeEntries(held);
        }

        MessageTypeKey key;
        std::atomic<_Entry*> entries{nullptr};
        _Entry first;
        std::unique_ptr<_Index> index; // not null while not stale
        // Positions are 32-bit, as the index holds them.
        std::atomic<std::uint32_t> size{0};
        std::uint32_t capacity = 0;
        std::atomic<std::uint32_t> routed{0}; // routed entries, cleared ones included
        bool stale = true;                    // the index must be rebuilt before use
    };

    // The keys, each owning its _Key, in a table addressed by the key itself
    // (a hash already; open addressing, at most half full), its first slots
    // in itself. Walks read it without the lock. A key is added in place,
    // also while walks stand on it: it only fills an empty slot, which a
    // walk reads either as empty or as the finished key, so a walk finds
    // every key it found before. Grown and emptied in place only while no
    // walk stands on the dispatcher; otherwise a grown copy is published and
    // the old one kept until then.
    class _Directory {
    public:
        _Directory() noexcept = default;
        // A copy with room for `more` more keys.
        _Directory(const _Directory& from, std::size_t more);
        _Directory(const _Directory&) = delete;
        _Directory& operator=(const _Directory&) = delete;

        _Key* find(MessageTypeKey key) const noexcept
        {
            for (std::size_t at = _place(key);; at = (at + 1) & (_capacity - 1)) {
                _Key* found = _slots[at].load(std::memory_order_acquire);
                if (found == nullptr || found->key == key)
                    return found;
            }
        }
        bool hasRoom() const noexcept { return 2 * (_used + 1) <= _capacity; }
        using _Slot = std::atomic<_Key*>;
        // Room for one more key, in place; throws leaving it as it was. Its
        // first growth takes `room` when given (FirstHeapSlots empty slots
        // that outlive the directory's use of them) rather than a block.
        void grow(_Slot* room = nullptr);
        void add(_Key* key) noexcept;
        std::size_t slots() const noexcept { return _capacity; }
        _Key* slot(std::size_t at) const noexcept { return _slots[at].load(std::memory_order_relaxed); }
        void empty(std::size_t at) noexcept { _slots[at].store(nullptr, std::memory_order_relaxed); }
        // After slots were emptied: every key is found again.
        void settle() noexcept;
        void clear() noexcept;

    private:
        std::size_t _place(MessageTypeKey key) const noexcept
        {
            return static_cast<std::size_t>(key ^ (key >> 32)) & (_capacity - 1);
        }
        void _fill(const _Directory& from) noexcept;
        _Slot _homeSlots[HomeSlots] = {};
        std::unique_ptr<_Slot[]> _heap;
        _Slot* _slots = _homeSlots;
        std::size_t _capacity = HomeSlots; // a power of two
        std::size_t _used = 0;
    };

    // A key made, in the dispatcher's own room while there is some, else on
    // the heap; and let go of.
    _Key* _newKey(MessageTypeKey key);
    void _dropKey(_Key* key) noexcept;
    // Frees a directory no walk reads any more, unless it is the
    // dispatcher's own.
    void _dropDirectory(_Directory* keys) noexcept;

    // Takes the lock; while it lives and `quiet` holds, no walk stands on
    // the dispatcher and none can start, so the registry may be changed in
    // place. Away from the dispatcher's home it is not tried until the work
    // deferred has grown to `_awayBarrierAt` (see the walks' count below),
    // and only once a change if its barrier found walks standing;
    // `closing`: the dispatcher's end, when no other thread may walk it any
    // more (a walk there would outlive it), tried without the barrier.
    class _Quiet {
    public:
        explicit _Quiet(KVTAppMessageDispatcher& dispatcher, bool closing = false);
        _Quiet(const _Quiet&) = delete;
        _Quiet& operator=(const _Quiet&) = delete;
        ~_Quiet();
        // Tries again (after marking work pending): true when now quiet.
        bool retry() noexcept;
        bool quiet = false;

    private:
        KVTAppMessageDispatcher& _dispatcher;
        std::unique_lock<std::mutex> _lock;
        const bool _closing;
        bool _waited = false;
    };
    static constexpr std::size_t AwayBacklog = 32;

    // One registration under the caller's _Quiet.
    void _register(_Quiet& quiet, KVTAppMessage::Handler* handler, const void* route);

    // The key's entries or null; no lock, while the caller's walk stands.
    _Key* _find(MessageTypeKey key) const noexcept
    {
        const _Directory* keys = _keys.load(std::memory_order_acquire);
        return keys != nullptr ? keys->find(key) : nullptr;
    }

    // The one walk; `invoke` hands the message to one handler.
    template <class Invoke>
    void _walk(MessageTypeKey key, const KVTAppMessage& message, KVTAppMessage::Response** response,
               Invoke&& invoke)
    {
        // A key no entry was made for costs a load: such a walk calls no
        // handler, so it has nothing to count, purge or end.
        if ((_heard.load(std::memory_order_acquire) & _KeyBit(key)) == 0)
            return;
        const WalkScope::_Counted guard(*this);
        _Key* bucket = _find(key);
        if (bucket == nullptr)
            return;
        if (bucket->routed.load(std::memory_order_relaxed) != 0 && _useIndex) {
            const void* route = message._route();
            if (route != nullptr && _walkIndexed(*bucket, route, response, invoke))
                return;
        }
        // No entry moves and no key goes while the guard stands, so the walk
        // goes by position. Entries of this key registered meanwhile lie
        // behind the others: they are reached unless the walk had stepped
        // past the last entry before they came.
        for (std::size_t at = 0;;) {
            const std::size_t size = bucket->size.load(std::memory_order_acquire);
            if (at >= size)
                break;
            const _Entry& entry = bucket->entries.load(std::memory_order_acquire)[at];
            KVTAppMessage::Handler* handler = entry.handler.load(std::memory_order_acquire);
            // Step on first: the handler may clear its own entry or others.
            const bool last = ++at == size;
            if (handler == nullptr)
                continue;
            if (_answer(invoke(handler, entry.own), response))
                break;
            if (last)
                break;
        }
    }

    // The walk through the index: the entries that would answer none are
    // stepped over, and the slot is emptied where one of them would have
    // answered. Handlers may register, clear and reroute entries meanwhile,
    // so positions are looked up under the lock; the lock finds a few steps
    // at once, and those ahead serve only while no change has been made to
    // the registry since. False when the index could not be built (the plain
    // walk then serves).
    template <class Invoke>
    bool _walkIndexed(_Key& entries, const void* route, KVTAppMessage::Response** response, Invoke& invoke)
    {
        _Steps steps;
        std::size_t from = 0; // the first position not yet passed
        for (bool first = true;; first = false) {
            if (steps.next == steps.count || _changes.load(std::memory_order_acquire) != steps.stamp) {
                if (!first || !_takeFirstSteps(entries.key, route, response != nullptr, steps))
                    _stepIndexed(entries, route, from, steps, response != nullptr);
            }
            const _Step& step = steps.step[steps.next++];
            if (step.stale)
                return !first;
            from = step.after;
            if (response != nullptr && step.emptySlot) {
                delete *response;
                *response = nullptr;
            }
            if (step.done)
                return true;
            // Read again: a step found ahead may have been cleared since on
            // another thread.
            KVTAppMessage::Handler* handler =
                steps.next == 1 ? step.handler
                                : entries.entries.load(std::memory_order_acquire)[step.at].handler.load(
                                      std::memory_order_acquire);
            if (handler == nullptr)
                continue;
            if (_answer(invoke(handler, step.own), response) || step.last)
                return true;
        }
    }

    // One step of the indexed walk. No member initializers: a walk makes
    // its steps at every message, and only those found are written (each
    // wholly), so none is zeroed first.
    struct _Step {
        KVTAppMessage::Handler* handler;
        std::uint32_t at;
        std::size_t after; // the first position not yet passed once this one is
        bool own;
        bool last;
        bool done;      // no further entry hears the route
        bool emptySlot; // with a slot: an entry passed over would have answered none
        bool stale;     // no index
    };
    // Steps found under one lock, valid while the registry's change count
    // is `stamp`; only the first `count` are written.
    struct _Steps {
        static constexpr std::size_t Ahead = 3;
        _Step step[Ahead];
        std::size_t count = 0;
        std::size_t next = 0;
        std::uint64_t stamp = 0;
    };
    // Under the lock: the next steps from position `from`; those from the
    // start are kept for this thread's next walk of the key and route.
    void _stepIndexed(_Key& entries, const void* route, std::size_t from, _Steps& steps, bool slot) noexcept;
    // The first steps of a walk of the key and route as this thread found
    // them last, when the registry has not changed since: the messages
    // about one section follow one another, each walking the same few keys
    // for it, and the lock's lookup gives the same steps every time. Kept
    // by the dispatcher's serial number, which no other dispatcher has had
    // (another may live at the same address later).
    struct _FirstSteps {
        std::uint64_t dispatcher = 0; // none
        MessageTypeKey key = 0;
        const void* route = nullptr;
        bool slot = false;
        _Steps steps;
    };
    static constexpr std::size_t KeptFirstSteps = 8;
    // No count the registry reaches: steps not kept yet.
    static constexpr std::uint64_t NoStamp = ~std::uint64_t{0};
    // Made as the thread starts, with no call at each use.
    static constinit thread_local _FirstSteps _keptFirstSteps[KeptFirstSteps];
    static _FirstSteps& _firstStepsOf(MessageTypeKey key) noexcept
    {
        // The keys are hashes: their top bits serve.
        static_assert(std::has_single_bit(KeptFirstSteps));
        return _keptFirstSteps[(key * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(KeptFirstSteps))];
    }
    // Inline: a section's first walk of each key misses, and pays no call.
    bool _takeFirstSteps(MessageTypeKey key, const void* route, bool slot, _Steps& steps) const noexcept
    {
        const _FirstSteps& kept = _firstStepsOf(key);
        if (kept.dispatcher != _serial || kept.key != key || kept.route != route || kept.slot != slot ||
            kept.steps.stamp != _changes.load(std::memory_order_acquire))
            return false;
        CopySteps(kept.steps, steps);
        return true;
    }
    // Only the steps found, each whole: most walks of a section's key find
    // one or two.
    static void CopySteps(const _Steps& from, _Steps& to) noexcept
    {
        static_assert(_Steps::Ahead == 3);
        to.count = from.count;
        to.next = from.next;
        to.stamp = from.stamp;
        to.step[0] = from.step[0];
        if (from.count > 1)
            to.step[1] = from.step[1];
        if (from.count > 2)
            to.step[2] = from.step[2];
    }
    static std::uint64_t _NextSerial() noexcept;
    const std::uint64_t _serial = _NextSerial();
    // One step from `from`; under the lock.
    // `routed`: the route's chain, or null.
    static inline void _findStep(_Step& step, const _Key& entries, const void* route, const _Chain* routed, std::size_t from,
                           bool slot) noexcept;

    // Takes a handler's answer into the slot (or deletes it); true when it
    // ends the walk.
    static bool _answer(KVTAppMessage::Response* answer, KVTAppMessage::Response** response) noexcept
    {
        if (response == nullptr) {
            delete answer;
            return false;
        }
        delete *response;
        *response = answer;
        return answer != nullptr && answer->status() == KVTAppMessage::Response::EndsWalk;
    }

    static constexpr std::size_t NoPosition = static_cast<std::size_t>(-1);
    // The first position at or after `from` of an entry that hears the route.
    static inline std::size_t _nextHeard(const _Key& entries, const void* route, const _Chain* routed,
                                  std::size_t from) noexcept;
    // Some entry in [from, end) is not cleared.
    static inline bool _anyLive(const _Key& entries, std::size_t from, std::size_t end) noexcept;
    // Rebuilds the index; false (still stale) when memory ran out, and the
    // plain walk serves.
    static bool _reindex(_Key& entries) noexcept;
    // The index list of a route, made when missing.
    static inline _Chain& _chainOf(_Key& entries, const void* route);
    // Links position `at` into its route's chain, in order; no allocation.
    static void _link(_Entry* held, _Chain& chain, std::uint32_t at) noexcept;
    static void _unlink(_Entry* held, _Chain& chain, std::uint32_t at) noexcept;

    // Under the lock; `to` is not yet published or no walk stands on it.
    static void _copyEntry(const _Entry& from, _Entry& to) noexcept
    {
        to.handler.store(from.handler.load(std::memory_order_relaxed), std::memory_order_relaxed);
        to.own = from.own;
        to.nextOfRoute = from.nextOfRoute;
        to.route = from.route;
    }

    // Whether an entry is its message class's own Handler (`key`: its type()).
    static bool _isOwn(const KVTAppMessage::Handler& handler, MessageTypeKey key) noexcept
    {
        return handler._classKey() == key;
    }

    // The registry's counts are written under the lock only and read by
    // walks without it: a plain load and store, where a locked add at each
    // registration cost more than the rest of its bookkeeping.
    template <class T>
    static void _addUnderLock(std::atomic<T>& count, T add) noexcept
    {
        count.store(static_cast<T>(count.load(std::memory_order_relaxed) + add), std::memory_order_relaxed);
    }

    // One bit of a 64-bit set of the keys that hold entries.
    static constexpr std::uint64_t _KeyBit(MessageTypeKey key) noexcept { return std::uint64_t{1} << (key & 63); }
    // Under the lock: the set of the keys the directory holds now.
    void _rehear() noexcept;

    // Walks are counted in two ways. The dispatcher's home (the thread that
    // made it, once it walks it: a mediator's user-interface thread, the
    // thread of a load) counts its walks in a depth of its own with plain
    // stores and loads: a locked step at every walk was most of a short
    // walk's cost. Every other thread counts on the shared depth with locked
    // steps; a dispatcher its maker never walks has no home.
    //
    // The home reads its own depth exactly. A change from another thread
    // must issue a barrier on every processor that runs one of the process's
    // threads (some microseconds while the home runs) before it reads the
    // home's depth: that orders the home's store before its read of the
    // change's mark as a fence there would, so either the change sees the
    // home's walk or the walk sees the mark. Such changes (a section's
    // handlers taken back on the user-interface thread while its loading
    // thread walks it) are made the way standing walks allow instead, their
    // work left to the home's next walk end, and pay for the barrier only
    // once that work has grown.
    //
    // The thread sanitizer sees no such barrier: there the home's steps are
    // sequentially consistent, a form it checks.
#if KVT_THREAD_SANITIZER
    static constexpr std::memory_order _HomeStore = std::memory_order_seq_cst;
    static constexpr std::memory_order _HomeLeave = std::memory_order_seq_cst;
    static constexpr std::memory_order _HomeLoad = std::memory_order_seq_cst;
    static void _homeFence() noexcept {}
#else
    static constexpr std::memory_order _HomeStore = std::memory_order_relaxed;
    static constexpr std::memory_order _HomeLeave = std::memory_order_release;
    static constexpr std::memory_order _HomeLoad = std::memory_order_acquire;
    // Only the compiler is held back here; the processor is by the change's
    // barrier.
    static void _homeFence() noexcept { std::atomic_signal_fence(std::memory_order_seq_cst); }
#endif
    static const void* _thisThread() noexcept { return __builtin_thread_pointer(); }
    // Never a thread: a process where the barrier is refused has no homes,
    // and a dispatcher whose barrier was refused gives its home up.
    static const void* const _Homeless;
    // Never a thread: a home given up and left by its maker; the dispatcher
    // has none from then on.
    static const void* const _HomeLeft;
    // Whether the kernel offers the barrier (and, where the process had one
    // thread then, registered it), settled as the library is loaded: false
    // until then, so that a dispatcher made before that has no home.
    static const bool _barrierOffered;
    // A barrier was refused since.
    static inline std::atomic<bool> _barrierRefused{false};
    // The making thread, or _Homeless.
    static const void* _maker() noexcept
    {
        return _barrierOffered && !_barrierRefused.load(std::memory_order_relaxed) ? _thisThread() : _Homeless;
    }

    _Mode _enter() noexcept
    {
        const void* me = _thisThread();
        if (_home.load(std::memory_order_relaxed) == me) [[likely]] {
            const std::uint32_t depth = _homeDepth.load(std::memory_order_relaxed);
            _homeDepth.store(depth + 1, _HomeStore);
            // A walk inside one of the home's own needs no look: no change in
            // place starts while the outer one stands.
            if (depth == 0) {
                _homeFence();
                if (_changing.load(_HomeLoad)) [[unlikely]]
                    _awaitChangeAtHome();
            }
            return _Mode::Home;
        }
        return _enterAway(me);
    }
    // True when this was the last walk standing.
    bool _leaveHome() noexcept
    {
        const std::uint32_t depth = _homeDepth.load(std::memory_order_relaxed) - 1;
        _homeDepth.store(depth, _HomeLeave);
        if (depth != 0)
            return false;
        _homeFence();
        if (_depth.load(_HomeLoad) != 0 || _pending.load(_HomeLoad)) [[unlikely]]
            return _homeLeftLast();
        return true;
    }
    // Out of line, the rarer ways.
    _Mode _enterAway(const void* me) noexcept;
    void _awaitChangeAtHome() noexcept;
    bool _homeLeftLast() noexcept;
    // A barrier on every thread of the process, for a change made away from
    // the home; false when the kernel refused it.
    static bool _AwayBarrier() noexcept;
    // Under the lock: the barrier, counted; refused, the home is given up.
    bool _awayBarrier() noexcept;

    void _enterWalk() noexcept;
    // True when this was the last walk standing.
    bool _leaveWalk() noexcept;
    // Under a quiet _Quiet: purges cleared entries and frees what was kept
    // for walks.
    void _settle() noexcept;
    // As the last walk ends: settles what was marked, if quiet.
    void _settleIfPending() noexcept;
    // Marks work for the end of the walks; does it at once when they have
    // ended meanwhile.
    void _defer(_Quiet& quiet) noexcept;
    // The key's entries, made (and published) when missing; under the lock.
    inline _Key& _keyOf(MessageTypeKey key, bool quiet);
    _Key& _makeKey(MessageTypeKey key, bool quiet);
    void _freeKept() noexcept;
    // Under a quiet _Quiet: drops the cleared entries and the keys left empty.
    void _purge() noexcept;

    std::mutex _mutex;
    std::atomic<_Directory*> _keys{nullptr};
    // The first directory and the first keys are the dispatcher's own.
    _Directory _homeKeys;
    union _KeyRoom {
        _KeyRoom() noexcept {}
        ~_KeyRoom() {}
        _Key key;
    };
    _KeyRoom _keyRoom[HomeKeys];
    bool _keyRoomUsed[HomeKeys] = {};
    // Keys beyond those come in blocks of several, kept until the
    // dispatcher goes. A block also holds room for a directory, which the
    // dispatcher's own directory takes when it first grows (its third key
    // made the first block): a ready section's eight keys, made on the
    // loading thread and freed on another, are one block, not two.
    struct _KeyBlock {
        _KeyRoom room[BlockKeys];
        bool used[BlockKeys] = {};
        _Directory::_Slot slots[FirstHeapSlots] = {};
        _KeyBlock* next = nullptr;
    };
    _KeyBlock* _keyBlocks = nullptr;
    // Bits of the keys that may hold entries (a key's bit is set before its
    // first entry is published and cleared only once no such key is left).
    std::atomic<std::uint64_t> _heard{0};
    // Entries over all keys, cleared ones included until purged.
    std::atomic<std::size_t> _entries{0};
    // Walks standing on the registry away from its home, on every thread,
    // nested ones included.
    std::atomic<std::uint32_t> _depth{0};
    // The home thread (null until the maker's first walk claims it) and its
    // walks standing, written only by it.
    const void* const _madeOn = _maker();
    std::atomic<const void*> _home{nullptr};
    std::atomic<std::uint32_t> _homeDepth{0};
    // Counts the registry's changes, made under the lock: steps an indexed
    // walk found ahead serve while it stands.
    std::atomic<std::uint64_t> _changes{0};
    void _changed() noexcept { _changes.store(_changes.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    // Some thread changes the registry in place; walks wait to start.
    std::atomic<bool> _changing{false};
    // Cleared entries to purge or kept arrays to free once no walk stands.
    std::atomic<bool> _pending{false};
    bool _purgePending = false;
    // Deferrals since the last settle, under the lock.
    std::size_t _backlog = 0;
    // The backlog at which an away change pays for the barrier: doubled
    // each time one finds walks standing, so that changes during a long
    // walk do not each pay for one in vain.
    std::size_t _awayBarrierAt = AwayBacklog;
    std::atomic<std::size_t> _barriers{0};
    std::vector<_Entry*> _keptEntries;
    std::vector<_Directory*> _keptKeys;
    // Set once, under the lock; read without it by a take-back that finds
    // the registry empty.
    std::atomic<bool> _closed{false};
    bool _useIndex = true;
};

} // namespace KVTApplicationFramework

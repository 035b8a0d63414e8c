#pragma once

#include "kvtapp/Message.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace KVTApplicationFramework {

// Calls, synchronously and on the sender's thread, every handler registered
// for a message's exact class, in registration order. No lock: one thread at
// a time per dispatcher. Loaders, documents and sections are dispatchers;
// the module's own send goes through dispatch as well.
class KVTAppMessageDispatcher {
public:
    KVTAppMessageDispatcher() = default;
    KVTAppMessageDispatcher(const KVTAppMessageDispatcher&) = delete;
    KVTAppMessageDispatcher& operator=(const KVTAppMessageDispatcher&) = delete;
    // The handlers still registered are neither deleted nor told.
    virtual ~KVTAppMessageDispatcher() = default;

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

    // The same walk for a sender that knows the message's class: while every
    // entry is its class's own Handler, each handler's typed handle is
    // called directly, one call per handler instead of two.
    template <class M>
    void walkHandlersOf(M& message, KVTAppMessage::Response** response)
    {
        if (_foreignEntries != 0 || message.type() != M::classType()) {
            walkHandlers(message, response);
            return;
        }
        _walk(M::classType(), message, response, [&message](KVTAppMessage::Handler* handler) {
            return static_cast<typename M::Handler*>(handler)->handle(message);
        });
    }

    // Off, every walk steps through every entry of the key, routed ones
    // included (they answer none for other sections): the same calls,
    // answers and purges as through the index, for comparison.
    void useRouteIndex(bool use) noexcept { _useIndex = use; }

    // Registry entries, cleared ones included until they are purged.
    std::size_t entryCount() const noexcept { return _entries; }
    // A walk stands on the registry (nested ones count).
    bool isDispatching() const noexcept { return _depth != 0; }

protected:
    // Called when the outermost walk has ended, after the purge: the place
    // for work a handler could not do while the walk stood on it.
    virtual void _walksEnded() noexcept {}

    // For a dispatcher on its way out: drops every entry at once, so that
    // the many handlers that go with it need not be looked up one by one;
    // from then on taking back a handler that is not there is no error.
    // Does nothing while a walk stands on the registry.
    void _closeRegistry() noexcept;

private:
    // Counts a walk for as long as it stands on the registry, and purges
    // cleared entries once the outermost walk is gone, also when a handler
    // throws.
    class _WalkGuard {
    public:
        explicit _WalkGuard(KVTAppMessageDispatcher& dispatcher) noexcept : _dispatcher(dispatcher)
        {
            ++_dispatcher._depth;
        }
        _WalkGuard(const _WalkGuard&) = delete;
        _WalkGuard& operator=(const _WalkGuard&) = delete;
        ~_WalkGuard()
        {
            if (--_dispatcher._depth != 0)
                return;
            if (_dispatcher._purgePending)
                _dispatcher._purge();
            _dispatcher._walksEnded();
        }

    private:
        KVTAppMessageDispatcher& _dispatcher;
    };

    using _Positions = std::vector<std::uint32_t>;

    // The entries of one key in registration order, in one array (a walk
    // steps through memory, not tree nodes; a null handler is an entry
    // cleared during a dispatch), each entry's route beside it (null: hears
    // every message of the key), and while some are routed the index:
    // positions of the unrouted entries and of each route's entries,
    // ascending.
    struct _Key {
        std::vector<KVTAppMessage::Handler*> handlers;
        std::vector<const void*> routes;
        std::size_t routed = 0; // routed entries, cleared ones included
        bool stale = true;      // the index must be rebuilt before use
        _Positions open;
        std::unordered_map<const void*, _Positions> byRoute;
    };

    // The one walk; `invoke` hands the message to one handler.
    template <class Invoke>
    void _walk(MessageTypeKey key, const KVTAppMessage& message, KVTAppMessage::Response** response,
               Invoke&& invoke)
    {
        _WalkGuard guard(*this);
        auto found = _handlers.find(key);
        if (found == _handlers.end())
            return;
        _Key& bucket = found->second;
        if (bucket.routed != 0 && _useIndex) {
            const void* route = message._route();
            if (route != nullptr && (!bucket.stale || _reindex(bucket))) {
                _walkIndexed(bucket, route, response, invoke);
                return;
            }
        }
        std::vector<KVTAppMessage::Handler*>& entries = bucket.handlers;
        // No entry is erased and no key dropped while the guard stands, so
        // the list stays; it is walked by index. Entries of this key
        // registered meanwhile lie behind the others: they are reached unless
        // the walk had stepped past the last entry before they came.
        for (std::size_t at = 0; at < entries.size();) {
            KVTAppMessage::Handler* handler = entries[at];
            // Step on first: the handler may clear its own entry or others.
            const bool last = ++at == entries.size();
            if (handler == nullptr)
                continue;
            if (_answer(invoke(handler), response))
                break;
            if (last)
                break;
        }
    }

    // The walk through the index: the entries that would answer none are
    // stepped over, and the slot is emptied where one of them would have
    // answered. Positions are looked up afresh at every step, since handlers
    // may register, clear and reroute entries meanwhile.
    template <class Invoke>
    void _walkIndexed(_Key& entries, const void* route, KVTAppMessage::Response** response, Invoke& invoke)
    {
        std::size_t from = 0; // the first position not yet passed
        for (;;) {
            const std::size_t at = _nextHeard(entries, route, from);
            const std::size_t end = at == NoPosition ? entries.handlers.size() : at;
            if (response != nullptr && _anyLive(entries, from, end)) {
                delete *response;
                *response = nullptr;
            }
            if (at == NoPosition)
                return;
            from = at + 1;
            KVTAppMessage::Handler* handler = entries.handlers[at];
            const bool last = from == entries.handlers.size();
            if (handler == nullptr)
                continue;
            if (_answer(invoke(handler), response) || last)
                return;
        }
    }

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
    static std::size_t _nextHeard(const _Key& entries, const void* route, std::size_t from) noexcept;
    // Some entry in [from, end) is not cleared.
    static bool _anyLive(const _Key& entries, std::size_t from, std::size_t end) noexcept;
    // Rebuilds the index; false (still stale) when memory ran out, and the
    // plain walk serves.
    static bool _reindex(_Key& entries) noexcept;
    // The index list of a route, made when missing.
    static _Positions& _listOf(_Key& entries, const void* route);

    // Whether an entry is not its message class's own Handler.
    static bool _isForeign(const KVTAppMessage::Handler& handler) noexcept
    {
        return handler._classKey() != handler.type();
    }

    void _purge() noexcept;

    std::map<MessageTypeKey, _Key> _handlers;
    // Entries over all keys, cleared ones included until purged.
    std::size_t _entries = 0;
    bool _purgePending = false;
    // Dispatches under way on this dispatcher, nested ones included.
    std::uint32_t _depth = 0;
    // Registered entries whose handler is not its class's own Handler.
    std::size_t _foreignEntries = 0;
    bool _closed = false;
    bool _useIndex = true;
};

} // namespace KVTApplicationFramework

#pragma once

#include "kvtapp/Message.h"

#include <cstddef>
#include <cstdint>
#include <map>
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
        _walk(M::classType(), response, [&message](KVTAppMessage::Handler* handler) {
            return static_cast<typename M::Handler*>(handler)->handle(message);
        });
    }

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

    // The one walk; `invoke` hands the message to one handler.
    template <class Invoke>
    void _walk(MessageTypeKey key, KVTAppMessage::Response** response, Invoke&& invoke)
    {
        _WalkGuard guard(*this);
        auto found = _handlers.find(key);
        if (found == _handlers.end())
            return;
        // No entry is erased and no key dropped while the guard stands, so
        // the list stays; it is walked by index. Entries of this key
        // registered meanwhile lie behind the others: they are reached unless
        // the walk had stepped past the last entry before they came.
        std::vector<KVTAppMessage::Handler*>& entries = found->second;
        for (std::size_t at = 0; at < entries.size();) {
            KVTAppMessage::Handler* handler = entries[at];
            // Step on first: the handler may clear its own entry or others.
            const bool last = ++at == entries.size();
            if (handler == nullptr)
                continue;
            KVTAppMessage::Response* answer = invoke(handler);
            if (response == nullptr) {
                delete answer;
            } else {
                delete *response;
                *response = answer;
                if (answer != nullptr && answer->status() == KVTAppMessage::Response::EndsWalk)
                    break;
            }
            if (last)
                break;
        }
    }

    // Whether an entry is not its message class's own Handler.
    static bool _isForeign(const KVTAppMessage::Handler& handler) noexcept
    {
        return handler._classKey() != handler.type();
    }

    void _purge() noexcept;

    // The entries of each key in insertion order, each key's in one array:
    // a walk over many handlers steps through memory, not tree nodes. A null
    // handler is an entry cleared during a dispatch.
    std::map<MessageTypeKey, std::vector<KVTAppMessage::Handler*>> _handlers;
    // Entries over all keys, cleared ones included until purged.
    std::size_t _entries = 0;
    bool _purgePending = false;
    // Dispatches under way on this dispatcher, nested ones included.
    std::uint32_t _depth = 0;
    // Registered entries whose handler is not its class's own Handler.
    std::size_t _foreignEntries = 0;
    bool _closed = false;
};

} // namespace KVTApplicationFramework

#pragma once

#include "kvtapp/Message.h"

#include <cstddef>
#include <cstdint>
#include <map>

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

    // Registry entries, cleared ones included until they are purged.
    std::size_t entryCount() const noexcept { return _handlers.size(); }

private:
    class _WalkGuard;

    void _purge() noexcept;

    // Ordered by key; equal keys in insertion order. A null handler is an
    // entry cleared during a dispatch.
    std::multimap<MessageTypeKey, KVTAppMessage::Handler*> _handlers;
    bool _purgePending = false;
    // Dispatches under way on this dispatcher, nested ones included.
    std::uint32_t _depth = 0;
};

} // namespace KVTApplicationFramework

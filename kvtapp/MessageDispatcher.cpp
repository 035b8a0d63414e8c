#include "kvtapp/MessageDispatcher.h"

#include "kvtcore/Exception.h"

#include <iterator>
#include <new>

static const wchar_t* const kvtSourceUnit = L"kvtapp/MessageDispatcher";

namespace KVTApplicationFramework {

// Counts a walk for as long as it stands on the registry, and purges cleared
// entries once the outermost walk is gone, also when a handler throws.
class KVTAppMessageDispatcher::_WalkGuard {
public:
    explicit _WalkGuard(KVTAppMessageDispatcher& dispatcher) noexcept : _dispatcher(dispatcher)
    {
        ++_dispatcher._depth;
    }
    _WalkGuard(const _WalkGuard&) = delete;
    _WalkGuard& operator=(const _WalkGuard&) = delete;
    ~_WalkGuard()
    {
        if (--_dispatcher._depth == 0 && _dispatcher._purgePending)
            _dispatcher._purge();
    }

private:
    KVTAppMessageDispatcher& _dispatcher;
};

void KVTAppMessageDispatcher::registerMessageHandler(KVTAppMessage::Handler* handler)
{
    if (handler == nullptr)
        KVT_THROW(KVTInvalidArgumentException, L"Message handler cannot be NULL",
                  "KVTApplicationFramework::KVTAppMessageDispatcher::registerMessageHandler");
    try {
        // A multimap inserts behind the entries of an equal key, so a walk of
        // that key reaches the new entry unless it has already passed it.
        _handlers.emplace(handler->type(), handler);
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate handler entry",
                  "KVTApplicationFramework::KVTAppMessageDispatcher::registerMessageHandler");
    }
}

void KVTAppMessageDispatcher::unregisterMessageHandler(KVTAppMessage::Handler* handler)
{
    if (handler != nullptr) {
        auto [entry, end] = _handlers.equal_range(handler->type());
        for (; entry != end; ++entry) {
            if (entry->second != handler)
                continue;
            if (_depth == 0) {
                _handlers.erase(entry);
            } else {
                entry->second = nullptr;
                _purgePending = true;
            }
            return;
        }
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
    _WalkGuard guard(*this);
    const MessageTypeKey key = message.type();
    // No entry is erased while the guard stands. The walk ends at the first
    // entry of another key rather than at an end fixed now: an entry of a
    // greater key registered during the walk may land before that end, and
    // its handler must never see this message. Entries of this key
    // registered meanwhile lie behind the others and are reached.
    auto position = _handlers.lower_bound(key);
    while (position != _handlers.end() && position->first == key) {
        KVTAppMessage::Handler* handler = position->second;
        // Step on first: the handler may clear its own entry or others.
        ++position;
        if (handler == nullptr)
            continue;
        KVTAppMessage::Response* answer = handler->_handleMessage(message);
        if (response == nullptr) {
            delete answer;
            continue;
        }
        delete *response;
        *response = answer;
        if (answer != nullptr && answer->status() == KVTAppMessage::Response::EndsWalk)
            break;
    }
}

void KVTAppMessageDispatcher::_purge() noexcept
{
    std::erase_if(_handlers, [](const auto& entry) { return entry.second == nullptr; });
    _purgePending = false;
}

} // namespace KVTApplicationFramework

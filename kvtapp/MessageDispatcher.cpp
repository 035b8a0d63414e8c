#include "kvtapp/MessageDispatcher.h"

#include "kvtcore/Exception.h"

#include <iterator>
#include <new>

static const wchar_t* const kvtSourceUnit = L"kvtapp/MessageDispatcher";

namespace KVTApplicationFramework {

void KVTAppMessageDispatcher::registerMessageHandler(KVTAppMessage::Handler* handler)
{
    if (handler == nullptr)
        KVT_THROW(KVTInvalidArgumentException, L"Message handler cannot be NULL",
                  "KVTApplicationFramework::KVTAppMessageDispatcher::registerMessageHandler");
    try {
        // A multimap inserts behind the entries of an equal key, so a walk of
        // that key reaches the new entry unless it has already passed it.
        _handlers.emplace(handler->type(), handler);
        if (_isForeign(*handler))
            ++_foreignEntries;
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
            if (_isForeign(*handler))
                --_foreignEntries;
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
    _walk(message.type(), response,
          [&message](KVTAppMessage::Handler* handler) { return handler->_handleMessage(message); });
}

void KVTAppMessageDispatcher::_purge() noexcept
{
    std::erase_if(_handlers, [](const auto& entry) { return entry.second == nullptr; });
    _purgePending = false;
}

} // namespace KVTApplicationFramework

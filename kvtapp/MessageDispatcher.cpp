#include "kvtapp/MessageDispatcher.h"

#include "kvtcore/Exception.h"

#include <algorithm>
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
        // Behind the entries of its key, so a walk of that key reaches the
        // new entry unless it has already passed it.
        _handlers[handler->type()].push_back(handler);
        ++_entries;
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
        auto found = _handlers.find(handler->type());
        if (found != _handlers.end()) {
            std::vector<KVTAppMessage::Handler*>& entries = found->second;
            auto entry = std::find(entries.begin(), entries.end(), handler);
            if (entry != entries.end()) {
                if (_isForeign(*handler))
                    --_foreignEntries;
                if (_depth == 0) {
                    entries.erase(entry);
                    --_entries;
                    if (entries.empty())
                        _handlers.erase(found);
                } else {
                    *entry = nullptr;
                    _purgePending = true;
                }
                return;
            }
        }
        if (_closed)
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
    _walk(message.type(), response,
          [&message](KVTAppMessage::Handler* handler) { return handler->_handleMessage(message); });
}

void KVTAppMessageDispatcher::_closeRegistry() noexcept
{
    if (_depth != 0)
        return;
    _handlers.clear();
    _entries = 0;
    _foreignEntries = 0;
    _purgePending = false;
    _closed = true;
}

void KVTAppMessageDispatcher::_purge() noexcept
{
    _entries = 0;
    for (auto key = _handlers.begin(); key != _handlers.end();) {
        std::erase(key->second, nullptr);
        _entries += key->second.size();
        key = key->second.empty() ? _handlers.erase(key) : std::next(key);
    }
    _purgePending = false;
}

} // namespace KVTApplicationFramework

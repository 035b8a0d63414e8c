#include "kvtapp/MessageDispatcher.h"

#include "kvtcore/Exception.h"

#include <algorithm>
#include <iterator>
#include <new>

static const wchar_t* const kvtSourceUnit = L"kvtapp/MessageDispatcher";

namespace KVTApplicationFramework {

namespace {

void InsertSorted(std::vector<std::uint32_t>& positions, std::uint32_t position)
{
    positions.insert(std::lower_bound(positions.begin(), positions.end(), position), position);
}

void EraseSorted(std::vector<std::uint32_t>& positions, std::uint32_t position)
{
    auto at = std::lower_bound(positions.begin(), positions.end(), position);
    if (at != positions.end() && *at == position)
        positions.erase(at);
}

} // namespace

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
        _Key& entries = _handlers[handler->type()];
        const auto position = static_cast<std::uint32_t>(entries.handlers.size());
        // Room first, so that a failure changes nothing.
        entries.handlers.reserve(entries.handlers.size() + 1);
        entries.routes.reserve(entries.routes.size() + 1);
        const bool indexed = !entries.stale && (entries.routed != 0 || route == nullptr);
        _Positions* list = nullptr;
        if (route != nullptr && entries.routed == 0)
            entries.stale = true; // the first routed entry: built when first used
        else if (indexed)
            list = route == nullptr ? &entries.open : &_listOf(entries, route);
        if (list != nullptr)
            list->reserve(list->size() + 1);
        // Behind the entries of its key, so a walk of that key reaches the
        // new entry unless it has already passed it.
        entries.handlers.push_back(handler);
        entries.routes.push_back(route);
        if (list != nullptr)
            list->push_back(position);
        if (route != nullptr)
            ++entries.routed;
        ++_entries;
        if (_isForeign(*handler))
            ++_foreignEntries;
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate handler entry", function);
    }
}

void KVTAppMessageDispatcher::rerouteMessageHandler(KVTAppMessage::Handler* handler, const void* route)
{
    static constexpr const char* function = "KVTApplicationFramework::KVTAppMessageDispatcher::rerouteMessageHandler";
    if (handler == nullptr || route == nullptr)
        KVT_THROW(KVTInvalidArgumentException, L"Message handler and route must be provided", function);
    auto found = _handlers.find(handler->type());
    if (found == _handlers.end())
        return;
    _Key& entries = found->second;
    for (std::size_t at = 0; at < entries.handlers.size(); ++at) {
        const void*& held = entries.routes[at];
        if (entries.handlers[at] != handler || held == nullptr || held == route)
            continue;
        if (!entries.stale) {
            try {
                _Positions& list = _listOf(entries, route);
                list.reserve(list.size() + 1);
                EraseSorted(_listOf(entries, held), static_cast<std::uint32_t>(at));
                InsertSorted(list, static_cast<std::uint32_t>(at));
            } catch (const std::bad_alloc&) {
                KVT_THROW(KVTMemoryException, L"Failed to allocate handler entry", function);
            }
        }
        held = route;
    }
}

void KVTAppMessageDispatcher::unregisterMessageHandler(KVTAppMessage::Handler* handler)
{
    if (handler != nullptr) {
        auto found = _handlers.find(handler->type());
        if (found != _handlers.end()) {
            _Key& key = found->second;
            auto entry = std::find(key.handlers.begin(), key.handlers.end(), handler);
            if (entry != key.handlers.end()) {
                const auto at = static_cast<std::size_t>(entry - key.handlers.begin());
                if (_isForeign(*handler))
                    --_foreignEntries;
                if (_depth == 0) {
                    if (key.routes[at] != nullptr)
                        --key.routed;
                    key.handlers.erase(entry);
                    key.routes.erase(key.routes.begin() + static_cast<std::ptrdiff_t>(at));
                    key.stale = true;
                    --_entries;
                    if (key.handlers.empty())
                        _handlers.erase(found);
                } else {
                    // The route stays: the index keeps its position until the purge.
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
    _walk(message.type(), message, response,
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

std::size_t KVTAppMessageDispatcher::_nextHeard(const _Key& entries, const void* route, std::size_t from) noexcept
{
    auto firstFrom = [from](const _Positions& positions) -> std::size_t {
        auto at = std::lower_bound(positions.begin(), positions.end(), from);
        return at == positions.end() ? NoPosition : *at;
    };
    std::size_t next = firstFrom(entries.open);
    auto routed = entries.byRoute.find(route);
    if (routed != entries.byRoute.end())
        next = std::min(next, firstFrom(routed->second));
    return next;
}

bool KVTAppMessageDispatcher::_anyLive(const _Key& entries, std::size_t from, std::size_t end) noexcept
{
    for (; from < end; ++from)
        if (entries.handlers[from] != nullptr)
            return true;
    return false;
}

KVTAppMessageDispatcher::_Positions& KVTAppMessageDispatcher::_listOf(_Key& entries, const void* route)
{
    return entries.byRoute[route];
}

bool KVTAppMessageDispatcher::_reindex(_Key& entries) noexcept
{
    try {
        entries.open.clear();
        entries.byRoute.clear();
        for (std::size_t at = 0; at < entries.routes.size(); ++at) {
            const void* route = entries.routes[at];
            (route == nullptr ? entries.open : entries.byRoute[route]).push_back(static_cast<std::uint32_t>(at));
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
    _entries = 0;
    for (auto key = _handlers.begin(); key != _handlers.end();) {
        _Key& entries = key->second;
        std::size_t kept = 0;
        entries.routed = 0;
        for (std::size_t at = 0; at < entries.handlers.size(); ++at) {
            if (entries.handlers[at] == nullptr)
                continue;
            entries.handlers[kept] = entries.handlers[at];
            entries.routes[kept] = entries.routes[at];
            if (entries.routes[kept] != nullptr)
                ++entries.routed;
            ++kept;
        }
        entries.handlers.resize(kept);
        entries.routes.resize(kept);
        entries.stale = true;
        _entries += kept;
        key = kept == 0 ? _handlers.erase(key) : std::next(key);
    }
    _purgePending = false;
}

} // namespace KVTApplicationFramework

/*
 * Keeps the sinks of one outgoing interface and calls them in turn. Advise appends each sink under
 * a rising cookie, which keeps the list sorted for the binary searches in Unadvise and fanOut. The
 * mutex is not recursive, so fanOut lets go of it before each call and sinks may advise or
 * unadvise from inside one. The list owns one reference per sink, given back by Unadvise or the
 * destructor.
 */
#include "platform/com/ConnectionPoint.h"

#include <algorithm>

namespace {

auto byCookie = [](const auto& connection, DWORD cookie) { return connection.cookie < cookie; };

} // namespace

KVTConnectionPoint::~KVTConnectionPoint()
{
    for (const Connection& c : _connections)
        c.sink->Release();
}

HRESULT KVTConnectionPoint::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    // Only the point's own interfaces are answered, although the reference is counted on the
    // container.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT KVTConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (iid == nullptr)
        return E_POINTER;
    *iid = _iid;
    return S_OK;
}

HRESULT KVTConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out)
{
    if (out == nullptr)
        return E_POINTER;
    _container->AddRef();
    *out = _container;
    return S_OK;
}

HRESULT KVTConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (cookie == nullptr)
        return E_POINTER;
    *cookie = 0;
    if (sink == nullptr)
        return E_POINTER;
    // The reference QueryInterface returns is the one the list keeps, so every later failure has
    // to release it. The query runs before locking because it enters the sink's code.
    IUnknown* outgoing = nullptr;
    if (FAILED(sink->QueryInterface(_iid, reinterpret_cast<void**>(&outgoing))) || outgoing == nullptr)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> hold(_mutex);
    // After cookie 0xFFFFFFFF the counter wraps to 0 and stays there: later sinks are refused and
    // no cookie is used twice.
    if (_nextCookie == 0) {
        outgoing->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    try {
        _connections.push_back({_nextCookie, outgoing});
    } catch (...) {
        outgoing->Release();
        return E_OUTOFMEMORY;
    }
    *cookie = _nextCookie++;
    return S_OK;
}

HRESULT KVTConnectionPoint::Unadvise(DWORD cookie)
{
    IUnknown* sink = nullptr;
    {
        std::lock_guard<std::mutex> hold(_mutex);
        auto at = std::lower_bound(_connections.begin(), _connections.end(), cookie, byCookie);
        if (at == _connections.end() || at->cookie != cookie)
            return CONNECT_E_NOCONNECTION;
        sink = at->sink;
        _connections.erase(at);
        // Writers hold the mutex, so a separate load and store cannot lose a count. The release
        // order pairs with the acquire load in fanOut.
        _unadvised.store(_unadvised.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    sink->Release(); // outside the lock: a sink may unadvise others as it goes
    return S_OK;
}

HRESULT KVTConnectionPoint::EnumConnections(IEnumConnections** out)
{
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

// Takes the mutex itself, so the caller must not hold it.
bool KVTConnectionPoint::_advised(DWORD cookie) const
{
    std::lock_guard<std::mutex> hold(_mutex);
    auto at = std::lower_bound(_connections.begin(), _connections.end(), cookie, byCookie);
    return at != _connections.end() && at->cookie == cookie;
}

void KVTConnectionPoint::fanOut(const std::function<void(IUnknown*)>& call)
{
    // The first sinks are taken under one lock, each with a reference; one is
    // looked up again before its call only once some sink was unadvised
    // since. Those beyond are looked up one at a time.
    constexpr std::size_t Taken = 8;
    Connection taken[Taken];
    std::size_t count = 0;
    DWORD limit, last = 0;
    std::uint64_t unadvised;
    {
        std::lock_guard<std::mutex> hold(_mutex);
        limit = _nextCookie;
        unadvised = _unadvised.load(std::memory_order_relaxed);
        for (auto at = _connections.begin(); at != _connections.end() && count < Taken; ++at) {
            at->sink->AddRef();
            taken[count++] = *at;
        }
    }
    // If a call throws, this gives back the references of the sinks not yet reached. The current
    // sink belongs to held, which is why next advances before the call.
    struct Untaken {
        Connection* taken;
        std::size_t next = 0;
        std::size_t count;
        ~Untaken()
        {
            for (; next < count; ++next)
                taken[next].sink->Release();
        }
    } untaken{taken, 0, count};
    while (untaken.next < count) {
        const Connection connection = taken[untaken.next++];
        KVTComPtr<IUnknown> held = KVTComPtr<IUnknown>::adopt(connection.sink);
        last = connection.cookie;
        if (_unadvised.load(std::memory_order_acquire) != unadvised && !_advised(connection.cookie))
            continue;
        call(held.get());
    }
    // Fewer than eight taken means the whole list fitted in the array.
    if (count < Taken)
        return;
    for (;;) {
        IUnknown* sink;
        {
            std::lock_guard<std::mutex> hold(_mutex);
            // Searches afresh by cookie each round, since the list may have changed during the
            // call. With cookies 1 to 10 the limit is 11: the array covers 1 to 8, the searches
            // from 9 and 10 find those two, and the next one ends the loop.
            auto at = std::lower_bound(_connections.begin(), _connections.end(), last + 1, byCookie);
            if (at == _connections.end() || at->cookie >= limit)
                return;
            last = at->cookie;
            sink = at->sink;
            sink->AddRef();
        }
        KVTComPtr<IUnknown> held = KVTComPtr<IUnknown>::adopt(sink);
        call(held.get());
    }
}

std::size_t KVTConnectionPoint::size() const
{
    std::lock_guard<std::mutex> hold(_mutex);
    return _connections.size();
}

HRESULT KVTFindConnectionPoint(KVTConnectionPoint* const* points, std::size_t count, REFIID iid,
                               IConnectionPoint** out) noexcept
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (IsEqualIID(points[i]->connectionInterface(), iid)) {
            // The reference lands on the container, which keeps the point alive as its member.
            points[i]->AddRef();
            *out = points[i];
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

void KVTConnectionPoint::reserve(std::size_t sinks)
{
    std::lock_guard<std::mutex> hold(_mutex);
    _connections.reserve(sinks);
}

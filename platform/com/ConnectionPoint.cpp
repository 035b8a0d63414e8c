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
    IUnknown* outgoing = nullptr;
    if (FAILED(sink->QueryInterface(_iid, reinterpret_cast<void**>(&outgoing))) || outgoing == nullptr)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::mutex> hold(_mutex);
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

void KVTConnectionPoint::fanOut(const std::function<void(IUnknown*)>& call)
{
    DWORD limit, last = 0;
    {
        std::lock_guard<std::mutex> hold(_mutex);
        limit = _nextCookie;
    }
    for (;;) {
        IUnknown* sink;
        {
            std::lock_guard<std::mutex> hold(_mutex);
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

#pragma once

// Outgoing interfaces: a container hands out one connection point per
// outgoing interface; sinks advise and unadvise with cookies.

#include "platform/com/Unknown.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

inline constexpr IID IID_IConnectionPointContainer{0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnectionPoints{0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnections{0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct IConnectionPoint;

// Enumerators are not carried: only their identity, so signatures match.
struct IEnumConnections : IUnknown {
    static constexpr const IID& InterfaceId = IID_IEnumConnections;

protected:
    ~IEnumConnections() = default;
};
struct IEnumConnectionPoints : IUnknown {
    static constexpr const IID& InterfaceId = IID_IEnumConnectionPoints;

protected:
    ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr const IID& InterfaceId = IID_IConnectionPointContainer;
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

struct IConnectionPoint : IUnknown {
    static constexpr const IID& InterfaceId = IID_IConnectionPoint;
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** out) = 0;

protected:
    ~IConnectionPoint() = default;
};

// One connection point, a member of its container: references taken on it
// are the container's. Advise, unadvise and fan-outs may run on any thread.
class KVTConnectionPoint final : public IConnectionPoint {
public:
    KVTConnectionPoint(IConnectionPointContainer* container, REFIID iid) noexcept : _container(container), _iid(iid) {}
    KVTConnectionPoint(const KVTConnectionPoint&) = delete;
    KVTConnectionPoint& operator=(const KVTConnectionPoint&) = delete;
    ~KVTConnectionPoint();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return _container->AddRef(); }
    ULONG Release() override { return _container->Release(); }
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
    // The sink must answer the outgoing interface; cookies count from 1.
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** out) override;

    const IID& connectionInterface() const noexcept { return _iid; }
    // Calls `call` with each sink (as the outgoing interface) in the order
    // of advising. Sinks advised during the fan-out are not called; a sink
    // unadvised before its turn is skipped. No lock is held during a call.
    void fanOut(const std::function<void(IUnknown*)>& call);
    std::size_t size() const;
    // Room for that many sinks before advising allocates again.
    void reserve(std::size_t sinks);

private:
    struct Connection {
        DWORD cookie;
        IUnknown* sink;
    };

    IConnectionPointContainer* _container;
    const IID _iid;
    // Under the lock: whether the sink of this cookie is still advised.
    bool _advised(DWORD cookie) const;

    mutable std::mutex _mutex;
    std::vector<Connection> _connections; // ascending cookies
    DWORD _nextCookie = 1;
    // Counts the unadvises, made under the lock: a fan-out's sinks taken
    // before stay valid while it stands.
    std::atomic<std::uint64_t> _unadvised{0};
};

// FindConnectionPoint over a container's points.
HRESULT KVTFindConnectionPoint(KVTConnectionPoint* const* points, std::size_t count, REFIID iid,
                               IConnectionPoint** out) noexcept;

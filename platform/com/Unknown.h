#pragma once

// The object model's base interfaces and a reference-counted implementation
// helper. Interfaces name their identifier as `InterfaceId`.

#include "platform/com/Guid.h"

#include <atomic>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

struct VARIANT;
using VARIANTARG = VARIANT;
using DISPID = LONG;

inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ITypeInfo{0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
    static constexpr const IID& InterfaceId = IID_IUnknown;
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// Type descriptions are not carried by the stand-in: only the identity.
struct ITypeInfo : IUnknown {
    static constexpr const IID& InterfaceId = IID_ITypeInfo;

protected:
    ~ITypeInfo() = default;
};

struct DISPPARAMS {
    VARIANTARG* rgvarg;          // arguments in reverse order
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    OLECHAR* bstrSource;
    OLECHAR* bstrDescription;
    OLECHAR* bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;

struct IDispatch : IUnknown {
    static constexpr const IID& InterfaceId = IID_IDispatch;
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* exception, UINT* argumentError) = 0;

protected:
    ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
    static constexpr const IID& InterfaceId = IID_IClassFactory;
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Reference counting and QueryInterface over the listed interfaces; the
// first one's IUnknown is the object's identity. Counts are atomic, so
// references may be taken and dropped on any thread.
template <class... Interfaces>
class KVTComObject : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0);
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

public:
    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown))
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        else
            (void)(_offer<Interfaces>(iid, out) || ...);
        if (*out == nullptr)
            *out = _extraInterface(iid);
        if (*out == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return _references.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override
    {
        const ULONG left = _references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    IUnknown* identity() noexcept { return static_cast<IUnknown*>(static_cast<First*>(this)); }

    // A new object with one reference, or null when memory runs out.
    template <class T, class... Args>
    static T* Create(Args&&... args)
    {
        T* object = new (std::nothrow) T(std::forward<Args>(args)...);
        if (object != nullptr)
            object->AddRef();
        return object;
    }

protected:
    KVTComObject() = default;
    virtual ~KVTComObject() = default;
    // Interfaces not in the list (tear-offs, aggregates); null by default.
    virtual void* _extraInterface(REFIID) { return nullptr; }

private:
    template <class I>
    bool _offer(REFIID iid, void** out)
    {
        if (IsEqualIID(iid, I::InterfaceId)) {
            *out = static_cast<I*>(this);
            return true;
        }
        if constexpr (std::is_base_of_v<IDispatch, I>) {
            if (IsEqualIID(iid, IID_IDispatch)) {
                *out = static_cast<IDispatch*>(static_cast<I*>(this));
                return true;
            }
        }
        return false;
    }

    std::atomic<ULONG> _references{0};
};

// Holds one reference; copies add one.
template <class T>
class KVTComPtr {
public:
    KVTComPtr() noexcept = default;
    KVTComPtr(T* p) noexcept : _p(p)
    {
        if (_p)
            _p->AddRef();
    }
    KVTComPtr(const KVTComPtr& o) noexcept : KVTComPtr(o._p) {}
    KVTComPtr(KVTComPtr&& o) noexcept : _p(std::exchange(o._p, nullptr)) {}
    ~KVTComPtr()
    {
        if (_p)
            _p->Release();
    }
    KVTComPtr& operator=(KVTComPtr o) noexcept
    {
        std::swap(_p, o._p);
        return *this;
    }
    // Takes over a reference the caller already owns.
    static KVTComPtr adopt(T* p) noexcept
    {
        KVTComPtr out;
        out._p = p;
        return out;
    }
    T* get() const noexcept { return _p; }
    T* operator->() const noexcept { return _p; }
    explicit operator bool() const noexcept { return _p != nullptr; }
    T** out() noexcept
    {
        *this = KVTComPtr();
        return &_p;
    }
    void** outVoid() noexcept { return reinterpret_cast<void**>(out()); }

private:
    T* _p = nullptr;
};

// The object's interface I with a reference of its own, or null (also for
// a null object).
template <class I>
KVTComPtr<I> KVTQuery(IUnknown* object) noexcept
{
    KVTComPtr<I> out;
    if (object != nullptr)
        object->QueryInterface(I::InterfaceId, out.outVoid());
    return out;
}

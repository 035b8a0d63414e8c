#include "platform/com/SafeArray.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t MaxBytes = 0x80000000u;

// The element type lives in front of the public record.
struct Block {
    VARTYPE vt;
    SAFEARRAY array;
};

Block* blockOf(SAFEARRAY* a) noexcept
{
    return reinterpret_cast<Block*>(reinterpret_cast<char*>(a) - offsetof(Block, array));
}

ULONG elementSize(VARTYPE vt) noexcept
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
        return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return sizeof(void*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

USHORT featuresOf(VARTYPE vt) noexcept
{
    switch (vt) {
    case VT_BSTR:
        return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN:
        return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH:
        return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT:
        return FADF_HAVEVARTYPE | FADF_VARIANT;
    default:
        return FADF_HAVEVARTYPE;
    }
}

char* elementAt(SAFEARRAY* a, std::size_t index) noexcept
{
    return static_cast<char*>(a->pvData) + index * a->cbElements;
}

// Releases what elements [from, to) own and zeroes them.
void clearElements(SAFEARRAY* a, VARTYPE vt, std::size_t from, std::size_t to) noexcept
{
    for (std::size_t i = from; i < to; ++i) {
        char* e = elementAt(a, i);
        if (vt == VT_BSTR) {
            BSTR text;
            std::memcpy(&text, e, sizeof text);
            SysFreeString(text);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            IUnknown* p;
            std::memcpy(&p, e, sizeof p);
            if (p != nullptr)
                p->Release();
        } else if (vt == VT_VARIANT) {
            VariantClear(reinterpret_cast<VARIANT*>(e));
        }
    }
    if (to > from)
        std::memset(elementAt(a, from), 0, (to - from) * a->cbElements);
}

// Copies one element from `from` into the zeroed slot `to`.
HRESULT copyElement(VARTYPE vt, void* to, const void* from, std::size_t size) noexcept
{
    if (vt == VT_BSTR) {
        BSTR text;
        std::memcpy(&text, from, sizeof text);
        BSTR copy = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
        if (text != nullptr && copy == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(to, &copy, sizeof copy);
        return S_OK;
    }
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        IUnknown* p;
        std::memcpy(&p, from, sizeof p);
        if (p != nullptr)
            p->AddRef();
        std::memcpy(to, &p, sizeof p);
        return S_OK;
    }
    if (vt == VT_VARIANT) {
        VariantInit(static_cast<VARIANT*>(to));
        return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    }
    std::memcpy(to, from, size);
    return S_OK;
}

// The zero-based position of the index, or false when it lies outside.
bool position(SAFEARRAY* a, const LONG* indices, std::size_t& at) noexcept
{
    if (indices == nullptr)
        return false;
    const std::int64_t offset = static_cast<std::int64_t>(indices[0]) - a->rgsabound[0].lLbound;
    if (offset < 0 || offset >= static_cast<std::int64_t>(a->rgsabound[0].cElements))
        return false;
    at = static_cast<std::size_t>(offset);
    return true;
}

std::atomic_ref<ULONG> locks(SAFEARRAY* a) noexcept { return std::atomic_ref<ULONG>(a->cLocks); }

} // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) noexcept
{
    const ULONG size = elementSize(vt);
    if (size == 0 || static_cast<std::size_t>(elements) * size > MaxBytes)
        return nullptr;
    Block* block = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    if (block == nullptr)
        return nullptr;
    SAFEARRAY* a = &block->array;
    block->vt = vt;
    a->cDims = 1;
    a->fFeatures = featuresOf(vt);
    a->cbElements = size;
    a->rgsabound[0] = {elements, lowerBound};
    if (elements != 0 && (a->pvData = std::calloc(elements, size)) == nullptr) {
        std::free(block);
        return nullptr;
    }
    return a;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) noexcept
{
    if (dims != 1 || bounds == nullptr)
        return nullptr;
    return SafeArrayCreateVector(vt, bounds[0].lLbound, bounds[0].cElements);
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) noexcept
{
    if (a == nullptr)
        return S_OK;
    if (locks(a).load() != 0)
        return DISP_E_ARRAYISLOCKED;
    clearElements(a, blockOf(a)->vt, 0, a->rgsabound[0].cElements);
    std::free(a->pvData);
    std::free(blockOf(a));
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* a) noexcept
{
    if (a == nullptr)
        return E_INVALIDARG;
    locks(a).fetch_add(1);
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* a) noexcept
{
    if (a == nullptr)
        return E_INVALIDARG;
    ULONG held = locks(a).load();
    do {
        if (held == 0)
            return E_UNEXPECTED;
    } while (!locks(a).compare_exchange_weak(held, held - 1));
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* a, void** data) noexcept
{
    if (a == nullptr || data == nullptr)
        return E_INVALIDARG;
    SafeArrayLock(a);
    *data = a->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* a) noexcept { return SafeArrayUnlock(a); }

UINT SafeArrayGetDim(SAFEARRAY* a) noexcept { return a == nullptr ? 0 : a->cDims; }

UINT SafeArrayGetElemsize(SAFEARRAY* a) noexcept { return a == nullptr ? 0 : a->cbElements; }

HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) noexcept
{
    if (a == nullptr || vt == nullptr)
        return E_INVALIDARG;
    *vt = blockOf(a)->vt;
    return S_OK;
}

// The arguments of a bound query: one dimension only.
static HRESULT boundQuery(SAFEARRAY* a, UINT dim, LONG* bound) noexcept
{
    if (a == nullptr || bound == nullptr)
        return E_INVALIDARG;
    return dim == 1 ? S_OK : DISP_E_BADINDEX;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* bound) noexcept
{
    const HRESULT hr = boundQuery(a, dim, bound);
    if (SUCCEEDED(hr))
        *bound = a->rgsabound[0].lLbound;
    return hr;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* bound) noexcept
{
    const HRESULT hr = boundQuery(a, dim, bound);
    if (FAILED(hr))
        return hr;
    const std::int64_t upper = static_cast<std::int64_t>(a->rgsabound[0].lLbound) + a->rgsabound[0].cElements - 1;
    if (upper > INT32_MAX)
        return DISP_E_OVERFLOW;
    *bound = static_cast<LONG>(upper);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indices, void* out) noexcept
{
    if (a == nullptr || out == nullptr)
        return E_INVALIDARG;
    std::size_t at;
    if (!position(a, indices, at))
        return DISP_E_BADINDEX;
    const VARTYPE vt = blockOf(a)->vt;
    SafeArrayLock(a);
    char scratch[sizeof(VARIANT)] = {};
    const HRESULT hr = copyElement(vt, scratch, elementAt(a, at), a->cbElements);
    SafeArrayUnlock(a);
    if (SUCCEEDED(hr))
        std::memcpy(out, scratch, a->cbElements);
    return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indices, void* value) noexcept
{
    if (a == nullptr)
        return E_INVALIDARG;
    std::size_t at;
    if (!position(a, indices, at))
        return DISP_E_BADINDEX;
    const VARTYPE vt = blockOf(a)->vt;
    // Text and interfaces come as the value itself, the rest by address.
    const void* from = value;
    if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH)
        from = &value;
    else if (value == nullptr)
        return E_INVALIDARG;
    char scratch[sizeof(VARIANT)] = {};
    HRESULT hr = copyElement(vt, scratch, from, a->cbElements);
    if (FAILED(hr))
        return hr;
    SafeArrayLock(a);
    clearElements(a, vt, at, at + 1);
    std::memcpy(elementAt(a, at), scratch, a->cbElements);
    SafeArrayUnlock(a);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** out) noexcept
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    if (a == nullptr)
        return S_OK;
    const VARTYPE vt = blockOf(a)->vt;
    SAFEARRAY* copy = SafeArrayCreateVector(vt, a->rgsabound[0].lLbound, a->rgsabound[0].cElements);
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < a->rgsabound[0].cElements; ++i) {
        const HRESULT hr = copyElement(vt, elementAt(copy, i), elementAt(a, i), a->cbElements);
        if (FAILED(hr)) {
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *out = copy;
    return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* a, SAFEARRAYBOUND* bound) noexcept
{
    if (a == nullptr || bound == nullptr)
        return E_INVALIDARG;
    if (locks(a).load() != 0)
        return DISP_E_ARRAYISLOCKED;
    const std::size_t old = a->rgsabound[0].cElements, wanted = bound->cElements;
    if (wanted * a->cbElements > MaxBytes)
        return E_OUTOFMEMORY;
    if (wanted < old)
        clearElements(a, blockOf(a)->vt, wanted, old);
    void* data = nullptr;
    if (wanted != 0) {
        data = std::realloc(a->pvData, wanted * a->cbElements);
        if (data == nullptr)
            return E_OUTOFMEMORY;
        if (wanted > old)
            std::memset(static_cast<char*>(data) + old * a->cbElements, 0, (wanted - old) * a->cbElements);
    } else {
        std::free(a->pvData);
    }
    a->pvData = data;
    a->rgsabound[0] = *bound;
    return S_OK;
}

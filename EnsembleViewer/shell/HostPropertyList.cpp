/*
 * Keeps property rows and ordered collections of them behind COM interfaces, with a process-wide
 * countdown that can make a chosen operation fail. A row holds five texts, each with a flag
 * telling unset from empty, filled one by one or copied at once from a toolkit property. A
 * collection holds a reference on each row next to its key. Operations step the countdown through
 * FailHere before they do their work, after the checks of their arguments that come first.
 */
#include "EnsembleViewer/shell/HostPropertyList.h"

#include "kvt/package/Property.h"
#include "platform/com/ClassRegistry.h"

#include <atomic>

namespace {

// One counter serves rows, collections and their creation alike. Relaxed ordering is enough
// because no other data is published through it.
std::atomic<std::uint64_t> FailCountdown{0};

// True when this call is the one asked to fail.
bool FailHere() noexcept
{
    std::uint64_t left = FailCountdown.load(std::memory_order_relaxed);
    // The exchange makes sure that one caller alone takes the step from 1 to 0. Armed with 3, the
    // first two calls leave 2 and 1 and go on, the third leaves 0 and fails, and later calls find
    // 0 and pass. A lost exchange reloads left and tries again.
    while (left != 0) {
        if (FailCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return left == 1;
    }
    return false;
}

// Copying by length keeps embedded nulls, and an empty text still yields an allocated BSTR, so
// null means out of memory.
BSTR Copy(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

std::wstring FromBstr(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

std::wstring FromString(const KVTCore::KVTString& text)
{
    const wchar_t* units = text;
    return units != nullptr ? std::wstring(units, text.unitCount()) : std::wstring();
}

template <class Made, class Interface>
HRESULT MakeStandIn(IUnknown* outer, REFIID iid, void** out)
{
    // Cleared before any refusal, so the caller never finds a stale pointer after a failure.
    if (out != nullptr)
        *out = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    // A creation counts as one operation, but a request refused for aggregation has already
    // returned and does not use up the countdown.
    if (FailHere())
        return E_FAIL;
    auto* made = KVTComObject<Interface>::template Create<Made>();
    if (made == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = made->QueryInterface(iid, out);
    made->Release();
    return hr;
}

} // namespace

void OvFailPropertyListCall(std::uint64_t nth) noexcept { FailCountdown.store(nth, std::memory_order_relaxed); }

HRESULT OvPropertyRowStandIn::_get(Text which, BSTR* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (FailHere())
        return E_FAIL;
    // An unset text succeeds with a null BSTR, while a text set to empty goes on to the copy and
    // gives an allocated empty one.
    if (!_set[which])
        return S_OK;
    *out = Copy(_texts[which]);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT OvPropertyRowStandIn::_put(Text which, BSTR text)
{
    if (FailHere())
        return E_FAIL;
    // Putting a null BSTR returns the text to the unset state, so the next get answers null again.
    _set[which] = text != nullptr;
    _texts[which] = FromBstr(text);
    return S_OK;
}

HRESULT OvPropertyRowStandIn::get_Name(BSTR* out) { return _get(NameText, out); }
HRESULT OvPropertyRowStandIn::put_Name(BSTR text) { return _put(NameText, text); }
HRESULT OvPropertyRowStandIn::get_Value(BSTR* out) { return _get(ValueText, out); }
HRESULT OvPropertyRowStandIn::put_Value(BSTR text) { return _put(ValueText, text); }
HRESULT OvPropertyRowStandIn::get_Type(BSTR* out) { return _get(TypeText, out); }
HRESULT OvPropertyRowStandIn::put_Type(BSTR text) { return _put(TypeText, text); }
HRESULT OvPropertyRowStandIn::get_Units(BSTR* out) { return _get(UnitsText, out); }
HRESULT OvPropertyRowStandIn::put_Units(BSTR text) { return _put(UnitsText, text); }
HRESULT OvPropertyRowStandIn::get_Category(BSTR* out) { return _get(CategoryText, out); }
HRESULT OvPropertyRowStandIn::put_Category(BSTR text) { return _put(CategoryText, text); }

HRESULT OvPropertyRowStandIn::Initialize(VARIANT property)
{
    if (property.vt != VT_BYREF || property.byref == nullptr)
        return E_INVALIDARG;
    if (FailHere())
        return E_FAIL;
    // The address is taken on trust as a KVTProperty; the tag cannot prove its type. The texts are
    // copied, so the row does not need the property after this call.
    const auto& record = *static_cast<const KVTToolkit::KVTProperty*>(property.byref);
    _texts[NameText] = FromString(record.name());
    _texts[ValueText] = FromString(record.value());
    _texts[TypeText] = FromString(record.type());
    _texts[UnitsText] = FromString(record.units());
    _texts[CategoryText] = FromString(record.category());
    // Every text counts as set from here on, so units that are empty in the property read as an
    // empty BSTR and not as null.
    for (bool& set : _set)
        set = true;
    return S_OK;
}

OvPropertyCollectionStandIn::~OvPropertyCollectionStandIn()
{
    // Gives back the reference that Add took for each entry; a row added twice is released twice.
    for (auto& [key, row] : _rows)
        row->Release();
}

HRESULT OvPropertyCollectionStandIn::Initialize(LONG flag)
{
    if (FailHere())
        return E_FAIL;
    _flag = flag;
    return S_OK;
}

HRESULT OvPropertyCollectionStandIn::get_Count(LONG* count)
{
    if (count == nullptr)
        return E_POINTER;
    if (FailHere())
        return E_FAIL;
    *count = static_cast<LONG>(_rows.size());
    return S_OK;
}

HRESULT OvPropertyCollectionStandIn::Item(VARIANT index, VARIANT* row)
{
    if (row == nullptr)
        return E_POINTER;
    VariantInit(row);
    if (FailHere())
        return E_FAIL;
    std::int64_t at = 0;
    if (index.vt == VT_I4) {
        at = index.lVal;
    } else if (index.vt == VT_I2) {
        at = index.iVal;
    } else if (index.vt == VT_BSTR) {
        // Keys are compared exactly, case included, in the order of adding, so the first of
        // several rows with the same key wins. A null BSTR looks for the empty key.
        const std::wstring wanted = FromBstr(index.bstrVal);
        for (auto& [held, found] : _rows)
            if (held == wanted) {
                found->AddRef();
                row->vt = VT_DISPATCH;
                row->pdispVal = found;
                return S_OK;
            }
        return E_INVALIDARG;
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    // The lower bound is tested first, so the cast to unsigned never sees a negative number. With
    // three rows, 1 to 3 are accepted and 3 reads _rows[2].
    if (at < 1 || static_cast<std::uint64_t>(at) > _rows.size())
        return DISP_E_BADINDEX;
    IDispatch* found = _rows[static_cast<std::size_t>(at - 1)].second;
    found->AddRef();
    row->vt = VT_DISPATCH;
    row->pdispVal = found;
    return S_OK;
}

HRESULT OvPropertyCollectionStandIn::Key(LONG index, BSTR* key)
{
    if (key == nullptr)
        return E_POINTER;
    *key = nullptr;
    if (FailHere())
        return E_FAIL;
    if (index < 1 || static_cast<std::uint64_t>(index) > _rows.size())
        return DISP_E_BADINDEX;
    *key = Copy(_rows[static_cast<std::size_t>(index - 1)].first);
    return *key != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT OvPropertyCollectionStandIn::ItemByKey(BSTR key, IDispatch** row)
{
    if (row == nullptr)
        return E_POINTER;
    *row = nullptr;
    if (FailHere())
        return E_FAIL;
    const std::wstring wanted = FromBstr(key);
    for (auto& [held, found] : _rows)
        if (held == wanted) {
            found->AddRef();
            *row = found;
            return S_OK;
        }
    return E_INVALIDARG;
}

HRESULT OvPropertyCollectionStandIn::Add(IDispatch* row, BSTR key)
{
    if (row == nullptr)
        return E_INVALIDARG;
    if (FailHere())
        return E_FAIL;
    try {
        // The entry goes in before the reference is taken, so a failed allocation leaves the row's
        // count as it was.
        _rows.emplace_back(FromBstr(key), row);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    row->AddRef();
    return S_OK;
}

HRESULT OvPropertyCollectionStandIn::ItemObject(LONG index, IDispatch** row)
{
    if (row == nullptr)
        return E_POINTER;
    *row = nullptr;
    if (FailHere())
        return E_FAIL;
    if (index < 1 || static_cast<std::uint64_t>(index) > _rows.size())
        return DISP_E_BADINDEX;
    *row = _rows[static_cast<std::size_t>(index - 1)].second;
    (*row)->AddRef();
    return S_OK;
}

// Rows are shared with the other collection, not cloned. The count is read once, so appending a
// collection to itself doubles it and ends. A failure part way keeps the rows already added. The
// inner calls step the countdown too: two rows from a collection of this class use 1 + 1 + 2 * 3 =
// 8 operations.
HRESULT OvPropertyCollectionStandIn::Append(IOvPropertyCollection* other)
{
    if (other == nullptr)
        return E_INVALIDARG;
    if (FailHere())
        return E_FAIL;
    LONG count = 0;
    HRESULT hr = other->get_Count(&count);
    for (LONG at = 1; SUCCEEDED(hr) && at <= count; ++at) {
        VARIANT row;
        VariantInit(&row);
        BSTR key = nullptr;
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = at;
        hr = other->Item(index, &row);
        if (SUCCEEDED(hr))
            hr = other->Key(at, &key);
        if (SUCCEEDED(hr))
            hr = row.vt == VT_DISPATCH ? Add(row.pdispVal, key) : E_NOINTERFACE;
        // Add has copied the key and taken its own reference, so both temporaries are dropped on
        // every pass, failed ones included.
        SysFreeString(key);
        VariantClear(&row);
    }
    return hr;
}

HRESULT OvRegisterPropertyListStandIns() noexcept
{
    const HRESULT hr = KVTRegisterClass(CLSID_OvPropertyRow, L"OvCommon.OvPropertyRow.1", L"OvCommon.OvPropertyRow",
                                        MakeStandIn<OvPropertyRowStandIn, IOvPropertyRow>);
    if (FAILED(hr))
        return hr;
    return KVTRegisterClass(CLSID_OvPropertyCollection, L"OvCommon.OvPropertyCollection.1",
                            L"OvCommon.OvPropertyCollection",
                            MakeStandIn<OvPropertyCollectionStandIn, IOvPropertyCollection>);
}

#include "EnsembleViewer/control/ControlGuards.h"

#include "kvtcore/Exception.h"
#include "platform/com/ClassRegistry.h"

#define KVT_SOURCE_UNIT L"EnsembleViewer/control/ControlGuards"

IOvEventArgs* CreateHostEventArgs() noexcept
{
    IOvEventArgs* args = nullptr;
    if (FAILED(CoCreateInstance(CLSID_OvEventArgs, nullptr, CLSCTX_INPROC_SERVER, IID_IOvEventArgs,
                                reinterpret_cast<void**>(&args))))
        return nullptr;
    return args;
}

bool EventArgsIsHandled(IOvEventArgs* args) noexcept
{
    VARIANT_BOOL handled = VARIANT_FALSE;
    return args != nullptr && SUCCEEDED(args->get_Handled(&handled)) && handled == VARIANT_TRUE;
}

void EventArgsSetHandled(std::uint32_t flag, IUnknown* args) noexcept
{
    if (KVTComPtr<IOvEventArgs> handled = KVTQuery<IOvEventArgs>(args))
        handled->put_Handled((flag & 0xFF) != 0 ? VARIANT_TRUE : VARIANT_FALSE);
}

BSTR GetNamedValue(IOvCollection* parameters, const wchar_t* name) noexcept
{
    if (parameters == nullptr)
        return nullptr;
    KVTVariant key;
    key.vt = VT_BSTR;
    key.bstrVal = SysAllocString(name != nullptr ? name : L"");
    if (key.bstrVal == nullptr)
        return nullptr;
    KVTVariant value;
    if (parameters->Item(key, &value) != S_OK || value.vt != VT_BSTR)
        return nullptr;
    const BSTR text = value.bstrVal;
    value.vt = VT_EMPTY; // handed to the caller
    value.bstrVal = nullptr;
    return text;
}

BSTR GetIndexedString(IOvCollection* list, const VARIANT& index)
{
    if (list == nullptr)
        return nullptr;
    KVTVariant value;
    if (FAILED(list->Item(index, &value)) || value.vt != VT_BSTR)
        return nullptr;
    BSTR copy = SysAllocStringLen(value.bstrVal, SysStringLen(value.bstrVal));
    if (copy == nullptr)
        KVT_THROW(KVTMemoryException, L"Could not allocate BSTR object", "GetIndexedString");
    return copy;
}

bool IsNumericString(const wchar_t* text) noexcept
{
    if (text == nullptr)
        return true;
    for (std::size_t at = 0; text[at] != 0; ++at) {
        const wchar_t c = text[at];
        if ((c >= L'0' && c <= L'9') || c == L'.')
            continue;
        if ((c == L'+' || c == L'-') && at == 0)
            continue;
        return false;
    }
    return true;
}

VARIANT OvPlainVariant(VARTYPE type, LONG value) noexcept
{
    VARIANT out;
    VariantInit(&out);
    out.vt = type;
    if (type == VT_I2)
        out.iVal = static_cast<SHORT>(value);
    else if (type == VT_BOOL)
        out.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    else if (type == VT_UI4)
        out.ulVal = static_cast<ULONG>(value);
    else
        out.lVal = value;
    return out;
}

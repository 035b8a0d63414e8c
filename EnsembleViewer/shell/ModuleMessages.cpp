/*
 * Holds the data carried by module messages: error details that turn into text, a root object
 * handed out with its own reference, and dialog texts and variants. The message classes own deep
 * copies of their strings, made through one helper that throws when memory runs out and freed in
 * the destructors. Constructors that can fail halfway release what they already hold, since C++
 * runs no destructor for an object whose constructor threw.
 */
#include "EnsembleViewer/shell/ModuleMessages.h"

#include "kvtcore/Exception.h"

#include <cwchar>
#include <new>

#define KVT_SOURCE_UNIT L"EnsembleViewer/shell/ModuleMessages"

namespace {

// A copy up to the first zero, so a plain text is as good as a BSTR; null
// stays null.
BSTR CopyMessageText(const OLECHAR* text, const char* function)
{
    if (text == nullptr)
        return nullptr;
    BSTR copy = SysAllocString(text);
    if (copy == nullptr)
        KVT_THROW(KVTMemoryException, L"E_OUTOFMEMORY", function);
    return copy;
}

} // namespace

// Each factory sets the type tag together with the matching member of the value; format() trusts
// the tag to choose which member to read.
ErrorDetail ErrorDetail::OfInteger(std::int32_t value) noexcept
{
    ErrorDetail d;
    d._type = Integer;
    d._value.integer = value;
    return d;
}

ErrorDetail ErrorDetail::OfDouble(double value) noexcept
{
    ErrorDetail d;
    d._type = Double;
    d._value.real = value;
    return d;
}

ErrorDetail ErrorDetail::OfBool(bool value) noexcept
{
    ErrorDetail d;
    d._type = Bool;
    d._value.flag = value;
    return d;
}

ErrorDetail ErrorDetail::Nothing() noexcept { return ErrorDetail(); }

KVTCore::KVTString ErrorDetail::format() const
{
    wchar_t text[64] = L"";
    switch (_type) {
    case Integer:
        std::swprintf(text, 64, L"%d", static_cast<int>(_value.integer));
        break;
    case Double:
        // %g keeps six significant digits, so 1234567.0 reads 1.23457e+06.
        std::swprintf(text, 64, L"%g", _value.real);
        break;
    case Bool:
        std::swprintf(text, 64, L"%d", _value.flag ? 1 : 0);
        break;
    case Text:
        // Returned directly, so a text is not bound by the 64-character buffer.
        return _text;
    case None:
        break;
    }
    return KVTCore::KVTString(text);
}

// The caller receives a reference of its own and must release it. An empty root is no error: it
// gives null.
void OvViewsRootPayload::_copyRoot(IUnknown** out, const char* function) const
{
    if (out == nullptr)
        KVT_THROW(KVTNullPointerException, L"Invalid argument", function);
    *out = _root.get();
    if (*out != nullptr)
        (*out)->AddRef();
}

UiShowDlgMessage::Response::Response(const OLECHAR* result)
    : _result(CopyMessageText(result, "UiShowDlgMessage::Response::Response"))
{
}

UiShowDlgMessage::UiShowDlgMessage(const OLECHAR* dialog, const VARIANT& state, const VARIANT& data)
{
    // Both variants must be initialised before copying, because VariantCopy clears its destination
    // first.
    VariantInit(&_state);
    VariantInit(&_data);
    _dialog = CopyMessageText(dialog, "UiShowDlgMessage::UiShowDlgMessage");
    // When the state cannot be copied, the data copy is not tried. A failure of either, whatever
    // its code, leaves as a memory exception.
    const HRESULT copied = FAILED(VariantCopy(&_state, &state)) ? E_FAIL : VariantCopy(&_data, &data);
    if (FAILED(copied)) {
        VariantClear(&_state);
        SysFreeString(_dialog);
        KVT_THROW(KVTMemoryException, L"E_OUTOFMEMORY", "UiShowDlgMessage::UiShowDlgMessage");
    }
}

UiShowDlgMessage::~UiShowDlgMessage()
{
    VariantClear(&_data);
    VariantClear(&_state);
    SysFreeString(_dialog);
}

UiTextReplaceMessage::UiTextReplaceMessage(const OLECHAR* text, const OLECHAR* title)
    : _text(CopyMessageText(text, "UiTextReplaceMessage::UiTextReplaceMessage"))
{
    try {
        // The first text is already owned at this point, so it is freed by hand before the
        // exception travels on.
        _title = CopyMessageText(title, "UiTextReplaceMessage::UiTextReplaceMessage");
    } catch (...) {
        SysFreeString(_text);
        throw;
    }
}

UiTextReplaceMessage::~UiTextReplaceMessage()
{
    SysFreeString(_title);
    SysFreeString(_text);
}

namespace ObjectFramework {

// Clones are freshly constructed and take nothing from the source object. A failed allocation
// answers null instead of throwing, so callers have to check.
OvObjectStateAttribute* SelectedObjectAttribute::clone() const { return new (std::nothrow) SelectedObjectAttribute; }
OvObjectStateAttribute* HiddenObjectAttribute::clone() const { return new (std::nothrow) HiddenObjectAttribute; }
OvObjectStateAttribute* TransparentObjectAttribute::clone() const { return new (std::nothrow) TransparentObjectAttribute; }

} // namespace ObjectFramework

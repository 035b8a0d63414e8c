/*
 * Turns parameter texts into Booleans, numbers and "name=value" lists, converts wide text to
 * code-page bytes, and finds the control behind a viewer pointer. The two number readers share one
 * decimal scanner and differ in a single flag. The list functions build on each other: the merge
 * writes both lists as text, parses and merges those texts, and has the result split into entries
 * again. Text that is no number or Boolean is answered with false and bad lists with an HRESULT,
 * while the code-page conversion throws. The converter pointer is the one piece of state kept
 * between calls.
 */
#include "EnsembleViewer/OvUtil/StringUtil.h"

#include "EnsembleViewer/shell/UrlParameters.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "kvtcore/Exception.h"
#include "platform/kernel/Kernel.h"
#include "platform/locale/CodePage.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace {

#define KVT_SOURCE_UNIT L"EnsembleViewer/OvUtil/StringUtil"

// The number the C run time's _wtoi reads: blanks, a sign, digits up to
// the first non-digit; beyond the 32-bit range it answers the range's end.
std::int32_t ReadDecimal(const wchar_t* text) noexcept
{
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    while (*text == L' ' || (*text >= L'\t' && *text <= L'\r'))
        ++text;
    bool negative = false;
    if (*text == L'+' || *text == L'-')
        negative = *text++ == L'-';
    std::int64_t value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        value = value * 10 + (*text - L'0');
        // Holding the value at 2147483648 after each digit keeps the 64-bit sum from overflowing
        // however long the text is. The one step above INT_MAX is needed so that "-2147483648"
        // comes out exactly.
        if (value > std::int64_t{INT_MAX} + 1)
            value = std::int64_t{INT_MAX} + 1;
    }
    if (negative)
        value = -value;
    // Only a positive value can still be one too large here: "2147483648" gives 2147483647, while
    // "-9999999999" was held at 2147483648 and negated to INT_MIN.
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<std::int32_t>(value);
}

bool ReadNumber(const std::wstring* value, bool shortForm, std::int32_t* out)
{
    if (value == nullptr || value->empty()) {
        *out = 0;
        return false;
    }
    std::int32_t number = ReadDecimal(value->c_str());
    // Going through the unsigned type, -1 becomes 65535 and 65537 becomes 1.
    if (shortForm)
        number = static_cast<std::uint16_t>(static_cast<std::uint32_t>(number) & 0xFFFF);
    *out = number;
    // The result was stored already, so "00", "-0" and "abc" each leave 0 in *out and are told
    // from a real "0" only by the false answered here.
    return number != 0 || *value == L"0";
}

[[noreturn]] void ThrowConversionError(DWORD error)
{
    const wchar_t* message = L"Not able to convert the incoming string buffer to MBCS.";
    // These are Win32 last-error codes; a code without a case of its own keeps the general text
    // set above.
    switch (error) {
    case 87:
        message = L"Not able to convert the incoming string buffer to MBCS - invalid param.";
        break;
    case 122:
        message = L"Not able to convert the incoming string buffer to MBCS - insuffifient buffer.";
        break;
    case 1004:
        message = L"Not able to convert the incoming string buffer to MBCS - invalid flags.";
        break;
    default:
        break;
    }
    KVT_THROW(KVTUnexpectedException, message, "StringLocalizer::Create");
}

// A copy of a service text, or an exception when there is no memory for it.
KVTCore::KVTString Entry(const std::wstring& name, const std::wstring& value)
{
    std::wstring text;
    text.reserve(name.size() + 1 + value.size());
    text.append(name).append(1, L'=').append(value);
    return KVTCore::KVTString(text.c_str());
}

} // namespace

namespace OvUtil {

std::wstring TextOf(const KVTCore::KVTString& text)
{
    // Tested before the cast to wide text, because a fixed-ASCII string, such as
    // StringLocalizer::Create builds, holds bytes and not wide units.
    if (text.isFixedASCII() || text.unitCount() == 0)
        return {};
    return std::wstring(static_cast<const wchar_t*>(text), text.unitCount());
}

std::wstring DocumentFileName(const wchar_t* path, bool cutQuery)
{
    std::wstring name(path != nullptr ? path : L"");
    // With `cutQuery`, "C:\pub/sheet.kvt?p=1" becomes "pub/sheet.kvt?p=1", then "sheet.kvt?p=1"
    // and at last "sheet.kvt". "\name" stays whole, and a path that ends in a separator gives an
    // empty name.
    for (const wchar_t separator : {L'\\', L'/'})
        if (const std::size_t at = name.rfind(separator); at != std::wstring::npos && at != 0)
            name.erase(0, at + 1);
    if (cutQuery)
        if (const std::size_t at = name.rfind(L'?'); at != std::wstring::npos && at != 0)
            name.erase(at);
    return name;
}

namespace {
// Atomic, so that SetConverter may exchange it while another thread loads it in Create.
std::atomic<StringLocalizer::Converter> g_converter{&WideCharToMultiByte};
} // namespace

StringLocalizer::Converter StringLocalizer::SetConverter(Converter converter) noexcept
{
    // Null puts WideCharToMultiByte back, so the pointer that Create calls through is not null.
    return g_converter.exchange(converter != nullptr ? converter : &WideCharToMultiByte);
}

// `out` is written before the text is looked at and must be a real address. "no" and an unknown
// word both leave VARIANT_FALSE there; the return value alone tells them apart.
bool ParseBoolText(const wchar_t* text, VARIANT_BOOL* out)
{
    *out = VARIANT_FALSE;
    if (text == nullptr)
        return false;
    std::wstring lower(text);
    for (wchar_t& c : lower)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    if (lower == L"true" || lower == L"on" || lower == L"1" || lower == L"yes") {
        *out = VARIANT_TRUE;
        return true;
    }
    return lower == L"false" || lower == L"off" || lower == L"0" || lower == L"no";
}

bool ReadParameterLong(const std::wstring* value, std::int32_t* out) { return ReadNumber(value, false, out); }

bool ReadParameterUShort(const std::wstring* value, std::int32_t* out) { return ReadNumber(value, true, out); }

KVTCore::KVTString* StringLocalizer::Create(const wchar_t* text, UINT codePage)
{
    int length = 0;
    try {
        // With -1 as the length the converter counts the terminator too, so an empty text measures
        // 1 and a 0 can only mean failure.
        length = g_converter.load()(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    } catch (...) {
        KVT_THROW(KVTUnexpectedException, L"Not able to determine the length of the incoming string buffer.",
                  "StringLocalizer::Create");
    }
    if (length == 0)
        ThrowConversionError(GetLastError());
    // Twice the length, zeroed: the terminator always fits.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<std::size_t>(length) * 2]());
    // The nothrow form of new reports exhaustion as null, which becomes the library's own memory
    // exception here instead of std::bad_alloc.
    if (!buffer)
        KVT_THROW(KVTMemoryException, L"Unable to allocate buffer for localized string.", "StringLocalizer::Create");
    if (g_converter.load()(codePage, 0, text, -1, buffer.get(), length * 2, nullptr, nullptr) == 0)
        ThrowConversionError(GetLastError());
    return KVTCore::KVTString::BuildFixedASCIIString(buffer.get());
}

// `urlService` is only tested for null; the text itself is built by OvUrlParameters.
HRESULT ParameterListToText(const ParameterList& list, IUnknown* urlService, BSTR* out)
{
    if (out == nullptr || urlService == nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    // An empty list gives an allocated empty BSTR rather than null, so S_OK comes with a text the
    // caller has to free.
    if (list.empty()) {
        *out = SysAllocString(L"");
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    OvUrlParameters collection;
    for (const KVTCore::KVTString& entry : list) {
        const std::wstring text = TextOf(entry);
        // The first "=" splits the entry: "a=b=c" is the name "a" with the value "b=c". A
        // fixed-ASCII entry reads as empty through TextOf and is skipped as one without "=".
        const std::size_t equals = text.find(L'=');
        if (equals == std::wstring::npos)
            continue;
        // *out is still null here, so the entries collected so far are dropped and the caller has
        // nothing to free.
        if (equals + 1 == text.size())
            return E_FAIL;
        collection.set(text.substr(0, equals), text.substr(equals + 1));
    }
    const std::wstring written = collection.serialize();
    *out = SysAllocStringLen(written.data(), static_cast<UINT>(written.size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ParameterTextToList(const wchar_t* text, IUnknown* urlService, ParameterList& out)
{
    if (urlService == nullptr)
        return E_INVALIDARG;
    const OvUrlParameters collection = OvUrlParameters::Parse(text != nullptr ? text : L"");
    // Cleared only after the parse, so a parse that throws leaves the caller's list as it was.
    out.clear();
    for (const auto& [name, value] : collection.entries())
        out.push_back(Entry(name, value));
    return S_OK;
}

// Because both lists pass through ParameterListToText, one entry with nothing after its "=" fails
// the whole merge with E_FAIL and `out` stays untouched. `out` is written last, after both inputs
// were read, so it may be the same list as `first` or `second`.
HRESULT MergeParameterLists(const ParameterList& first, IUnknown* urlService, const ParameterList& second,
                            ParameterList& out)
{
    KVTBstr firstText;
    HRESULT hr = ParameterListToText(first, urlService, firstText.out());
    if (FAILED(hr))
        return hr;
    KVTBstr secondText;
    hr = ParameterListToText(second, urlService, secondText.out());
    if (FAILED(hr))
        return hr;
    OvUrlParameters combined = OvUrlParameters::Parse(firstText.get() != nullptr ? firstText.get() : L"");
    combined.merge(OvUrlParameters::Parse(secondText.get() != nullptr ? secondText.get() : L""));
    const std::wstring text = combined.serialize();
    return ParameterTextToList(text.c_str(), urlService, out);
}

IOvEnsembleViewer* GetEnsembleViewer(IUnknown* viewer)
{
    if (viewer == nullptr)
        return nullptr;
    KVTComPtr<IOvViewer> outer;
    if (FAILED(viewer->QueryInterface(IID_IOvViewer, outer.outVoid())) || !outer)
        return nullptr;
    KVTVariant inner;
    if (FAILED(outer->get_ReservedProperty20(&inner)) || inner.vt != VT_DISPATCH || inner.pdispVal == nullptr)
        return nullptr;
    IOvEnsembleViewer* control = nullptr;
    // This query takes the reference that the caller receives and has to release.
    if (FAILED(inner.pdispVal->QueryInterface(IID_IOvEnsembleViewer, reinterpret_cast<void**>(&control))))
        return nullptr;
    return control;
}

} // namespace OvUtil

#pragma once

// Conversions the control and its panes share: Booleans and numbers out of
// parameter values, the multibyte form of a password, parameter lists
// ("name=value" texts) to and from the parameter text, and the control
// behind a pane's viewer pointer.

#include "kvtcore/String.h"
#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <string>
#include <vector>

struct IOvEnsembleViewer;

namespace OvUtil {

using ParameterList = std::vector<KVTCore::KVTString>;

// The wide text of a string; empty for a fixed-ASCII one.
std::wstring TextOf(const KVTCore::KVTString& text);

// The bare name of a document path or URL: the text after the last "\"
// (unless that backslash is the first character), then after the last "/"
// (same rule); with `cutQuery`, cut before the last "?" when it stands
// after the first character. A null path is empty.
std::wstring DocumentFileName(const wchar_t* path, bool cutQuery);

// true/on/1/yes and false/off/0/no in any ASCII case; anything else (also
// with surrounding blanks, or null) is no Boolean: VARIANT_FALSE and false.
bool ParseBoolText(const wchar_t* text, VARIANT_BOOL* out);

// A parameter's value as a signed decimal number read as _wtoi reads it;
// null or empty: 0 and false. A zero result is true only for the text "0".
// The short form keeps the low 16 bits, unsigned (so 65536 is false).
bool ReadParameterLong(const std::wstring* value, std::int32_t* out);
bool ReadParameterUShort(const std::wstring* value, std::int32_t* out);

class StringLocalizer {
public:
    // The text in the code page, kept as unconverted bytes in a new
    // fixed-ASCII string the caller owns. Failures throw
    // KVTUnexpectedException (by the converter's last error) or
    // KVTMemoryException.
    static KVTCore::KVTString* Create(const wchar_t* text, UINT codePage);

    // The converter Create calls (WideCharToMultiByte unless a test puts
    // another in); answers the one it replaces.
    using Converter = int (*)(UINT codePage, DWORD flags, LPCWSTR text, int units, LPSTR out, int bytes,
                              LPCSTR defaultChar, BOOL* usedDefault);
    static Converter SetConverter(Converter converter) noexcept;
};

// The list as one parameter text through the URL service. An entry
// without "=" is skipped; one with nothing after its "=" stops the walk
// with E_FAIL. E_INVALIDARG without an out text or a service.
HRESULT ParameterListToText(const ParameterList& list, IUnknown* urlService, BSTR* out);
// A parameter text as "name=value" entries, in the text's order.
HRESULT ParameterTextToList(const wchar_t* text, IUnknown* urlService, ParameterList& out);
// Both lists combined by the service, the second's values winning.
HRESULT MergeParameterLists(const ParameterList& first, IUnknown* urlService, const ParameterList& second,
                            ParameterList& out);

// The control behind a viewer pointer (its IOvViewer's ReservedProperty20),
// with a reference; null when any step fails.
IOvEnsembleViewer* GetEnsembleViewer(IUnknown* viewer);

} // namespace OvUtil

/*
 * Converts between UTF-8 and UTF-16 units behind the Win32 conversion calls. Each call checks its
 * arguments, builds the whole result in a string through DecodeUtf8 or EncodeUtf8, and hands it to
 * deliverConverted, which reports its size or copies it. A failure therefore leaves the caller's
 * buffer untouched, and fail turns it into a 0 with the last error set.
 */
#include "platform/locale/CodePage.h"

#include "platform/kernel/Kernel.h"

#include "kvtcore/Utf16.h"

#include <cstring>
#include <cwchar>

namespace KVTPlatform {

// When strict refuses the text, `out` keeps what was decoded before the bad sequence. F0 9F 98 80
// gives U+1F600, stored as the two units D83D DE00.
bool DecodeUtf8(std::string_view text, std::wstring& out, bool strict)
{
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        std::uint32_t code = 0;
        std::size_t extra = 0;
        std::uint32_t minimum = 0;
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            code = b & 0x1F, extra = 1, minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            code = b & 0x0F, extra = 2, minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            code = b & 0x07, extra = 3, minimum = 0x10000;
        } else {
            // A continuation byte with no lead, or a byte from F8 up, starts no sequence; it is
            // skipped alone.
            extra = 0;
        }
        // Counts the lead and the continuation bytes accepted so far, which is how far a bad
        // sequence is skipped. E2 82 41 gives one U+FFFD for the first two bytes, and 41 is then
        // read afresh as "A".
        std::size_t used = 1;
        bool good = extra != 0;
        for (std::size_t k = 1; good && k <= extra; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
                good = false;
                break;
            }
            code = code << 6 | (p[i + k] & 0x3F);
            used = k + 1;
        }
        // Each length has a smallest value it may carry, so C0 80 is refused as a long form of
        // zero. Surrogates and values past U+10FFFF are no characters either.
        if (good && (code < minimum || code > 0x10FFFF || KVTCore::KVTIsSurrogate(code)))
            good = false;
        if (!good) {
            if (strict)
                return false;
            out += static_cast<wchar_t>(0xFFFD);
            i += used;
            continue;
        }
        if (code >= 0x10000) {
            out += static_cast<wchar_t>(KVTCore::KVTHighSurrogateOf(code));
            out += static_cast<wchar_t>(KVTCore::KVTLowSurrogateOf(code));
        } else {
            out += static_cast<wchar_t>(code);
        }
        i += used;
    }
    return true;
}

bool EncodeUtf8(std::wstring_view text, std::string& out, bool strict)
{
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t code = static_cast<std::uint32_t>(text[i]) & 0xFFFFu;
        // Zero stands in past the end and is no low surrogate, so a high surrogate that ends the
        // text counts as lone.
        const std::uint32_t next = i + 1 < text.size() ? static_cast<std::uint32_t>(text[i + 1]) & 0xFFFFu : 0;
        if (KVTCore::KVTIsHighSurrogate(code) && KVTCore::KVTIsLowSurrogate(next)) {
            code = KVTCore::KVTCombineSurrogates(code, next);
            ++i;
        } else if (KVTCore::KVTIsSurrogate(code)) {
            if (strict)
                return false;
            code = 0xFFFD;
        }
        char bytes[4];
        out.append(bytes, KVTCore::KVTEncodeUtf8(code, bytes));
    }
    return true;
}

} // namespace KVTPlatform

namespace {

// The conversions take these aliases as well, while IsValidCodePage answers TRUE for CP_UTF8
// alone.
bool isUtf8(UINT codePage) noexcept
{
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

int fail(LONG error)
{
    SetLastError(static_cast<DWORD>(error));
    return 0;
}

// Copies `result` (units) out, or reports its size.
template <class Unit, class Text>
int deliverConverted(const Text& result, Unit* out, int capacity)
{
    // The size is answered as an int, so a longer result could not be reported.
    if (result.size() > 0x7FFFFFFF)
        return fail(ERROR_INVALID_PARAMETER);
    const int size = static_cast<int>(result.size());
    if (capacity == 0)
        return size;
    // A result that does not fit is refused whole, never cut.
    if (capacity < size)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, result.data(), result.size() * sizeof(Unit));
    return size;
}

} // namespace

UINT GetACP() noexcept { return CP_UTF8; }

UINT GetOEMCP() noexcept { return CP_UTF8; }

BOOL IsValidCodePage(UINT codePage) noexcept { return codePage == CP_UTF8 ? TRUE : FALSE; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR out, int units)
{
    if (!isUtf8(codePage) || text == nullptr || bytes == 0 || bytes < -1 || units < 0 || (units > 0 && out == nullptr))
        return fail(ERROR_INVALID_PARAMETER);
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0)
        return fail(ERROR_INVALID_FLAGS);
    try {
        // With -1 the terminator is converted like any other character and counted: "ab" gives 3
        // units. With a length of 2 it gives 2 units and the output is not terminated.
        const std::size_t length = bytes == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(bytes);
        std::wstring result;
        if (!KVTPlatform::DecodeUtf8(std::string_view(text, length), result, flags & MB_ERR_INVALID_CHARS))
            return fail(ERROR_NO_UNICODE_TRANSLATION);
        return deliverConverted(result, out, units);
    } catch (const std::bad_alloc&) {
        return fail(ERROR_OUTOFMEMORY);
    }
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int units, LPSTR out, int bytes,
                        LPCSTR defaultChar, BOOL* usedDefault)
{
    if (!isUtf8(codePage) || text == nullptr || units == 0 || units < -1 || bytes < 0 || (bytes > 0 && out == nullptr))
        return fail(ERROR_INVALID_PARAMETER);
    if (defaultChar != nullptr || usedDefault != nullptr) // UTF-8 has no default character
        return fail(ERROR_INVALID_PARAMETER);
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0)
        return fail(ERROR_INVALID_FLAGS);
    // Building the result may run out of memory; callers get that as a last error, not as an
    // exception.
    try {
        const std::size_t length = units == -1 ? std::wcslen(text) + 1 : static_cast<std::size_t>(units);
        std::string result;
        if (!KVTPlatform::EncodeUtf8(std::wstring_view(text, length), result, flags & WC_ERR_INVALID_CHARS))
            return fail(ERROR_NO_UNICODE_TRANSLATION);
        return deliverConverted(result, out, bytes);
    } catch (const std::bad_alloc&) {
        return fail(ERROR_OUTOFMEMORY);
    }
}

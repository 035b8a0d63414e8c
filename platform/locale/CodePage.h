#pragma once

// Code pages. The ANSI and OEM code pages are UTF-8: there is no other
// 8-bit text in the system.

#include "platform/Types.h"

#include <string>
#include <string_view>

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

UINT GetACP() noexcept;
UINT GetOEMCP() noexcept;
BOOL IsValidCodePage(UINT codePage) noexcept;
// Sizes count units (bytes for 8-bit text); -1 as the source length takes
// the text up to and with its terminator. A zero output size asks for the
// size. Failures answer 0 with the last error: 87 (bad code page or
// arguments), 122 (output too small), 1004 (flags the code page does not
// take), 1113 (invalid text when asked to refuse it).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR out, int units);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int units, LPSTR out, int bytes,
                        LPCSTR defaultChar, BOOL* usedDefault);

namespace KVTPlatform {

// UTF-8 to UTF-16 units; a bad sequence gives U+FFFD, or false when strict.
bool DecodeUtf8(std::string_view text, std::wstring& out, bool strict);
// UTF-16 units to UTF-8; a lone surrogate gives U+FFFD, or false when strict.
bool EncodeUtf8(std::wstring_view text, std::string& out, bool strict);

} // namespace KVTPlatform

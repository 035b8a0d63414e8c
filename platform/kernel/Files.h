#pragma once

// Temporary file names and deletion. Paths use "/".

#include "platform/Types.h"

#include <string>
#include <string_view>

constexpr DWORD MAX_PATH = 260;

namespace KVTPlatform {
// Paths are bytes: these follow the core's file-name rule, so a name that is
// not UTF-8 reaches the system unchanged.
std::string NativePath(std::wstring_view path);
std::wstring WidePath(std::string_view bytes);
// The user's temporary folder with a trailing "/", at any length (what
// GetTempPathW gives when its buffer holds it).
std::wstring TemporaryFolderPath();
// Creates a new empty file as GetTempFileNameW with unique 0 does and
// answers its name, shorter than `limit` units (else none is made), and
// its number in *made; empty with the last error on failure.
std::wstring TemporaryFileName(const std::wstring& folder, LPCWSTR prefix, std::size_t limit = std::wstring::npos,
                               UINT* made = nullptr);
} // namespace KVTPlatform

// The user's temporary folder with a trailing "/" (the units written
// without the terminator; the size needed, with it, when the buffer is short).
DWORD GetTempPathW(DWORD units, LPWSTR out);
// With unique 0: creates a new empty file <folder>/<prefix, 3 units><hex>.TMP
// that no other caller can have taken, and answers its number; a signal
// that ends the process removes it (kvtcore/NamedFiles.h) until DeleteFileW
// does, and none is made once one is ending it. Otherwise only builds the
// name from `unique`. `out` holds MAX_PATH units. 0 with the last error on
// failure.
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR out);
// Also takes the name off the signals' list of files to remove.
BOOL DeleteFileW(LPCWSTR path);
// Copies the bytes of the regular file `from` to `to`, replacing a file
// there unless failIfExists. The copy is the core's work file
// (kvtcore/WorkFile.h): put in place only when whole, with the umask's mode
// or the replaced file's, written through a link, never over a FIFO or a
// device.
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);

#pragma once

// Searching a folder for names matching a pattern: FindFirstFileW,
// FindNextFileW and FindClose over POSIX folders. The pattern is a folder,
// "/" (or "\"), and a last part with "*" and "?" that matches names without
// regard to case; "." and ".." are never found. Names come in the order of
// their UTF-16 units with letters folded, then as written, and follow the
// core's file-name rule.

#include "platform/Types.h"
#include "platform/kernel/Files.h"

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr LONG ERROR_NO_MORE_FILES = 18;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND for a folder that cannot be read. A name longer
// than MAX_PATH - 1 units is passed over.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found);
// FALSE with ERROR_NO_MORE_FILES at the end, ERROR_INVALID_HANDLE for a
// handle that is no open search.
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found);
BOOL FindClose(HANDLE search);

namespace KVTPlatform {
// The pattern rule on its own: "*" any run, "?" one unit, letters folded.
bool MatchesFilePattern(std::wstring_view pattern, std::wstring_view name);
} // namespace KVTPlatform

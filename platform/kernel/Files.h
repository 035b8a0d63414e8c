#pragma once

// Temporary file names and deletion. Paths use "/".

#include "platform/Types.h"

constexpr DWORD MAX_PATH = 260;

// The user's temporary folder with a trailing "/" (the units written
// without the terminator; the size needed, with it, when the buffer is short).
DWORD GetTempPathW(DWORD units, LPWSTR out);
// With unique 0: creates a new empty file <folder>/<prefix, 3 units><hex>.TMP
// that no other caller can have taken, and answers its number. Otherwise
// only builds the name from `unique`. `out` holds MAX_PATH units. 0 with
// the last error on failure.
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR out);
BOOL DeleteFileW(LPCWSTR path);

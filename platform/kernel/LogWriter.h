#pragma once

// The viewer's log file: UTF-16LE text without a byte-order mark, opened,
// written, flushed and closed for every text, so that it can be read while
// lines are still being added.

#include "platform/Types.h"

#include <cstdio>

// The C library's fopen over the path's native bytes; null when it fails.
std::FILE* _wfopen(const wchar_t* path, const wchar_t* mode);

namespace KVTPlatform {

// The form "%s" of fwprintf over a wide text: its UTF-16 units, two bytes
// each, little-endian (a value above U+FFFF becomes its surrogate pair).
// Answers the units written, or -1 when writing fails.
int WriteWideText(std::FILE* file, const wchar_t* text);

// Opens `path` with "ab+", writes the text, flushes and closes it; false
// (nothing written) when the file cannot be opened.
bool AppendWideText(const wchar_t* path, const wchar_t* text);

} // namespace KVTPlatform

#pragma once

// The viewer's log file: UTF-16LE text without a byte-order mark, opened,
// written, flushed and closed for every text, so that it can be read while
// lines are still being added.

#include "platform/Types.h"

#include <cstdio>
#include <string>

// The C library's fopen over the path's native bytes; null when it fails.
std::FILE* _wfopen(const wchar_t* path, const wchar_t* mode);

namespace KVTPlatform {

// The form "%s" of fwprintf over a wide text: its UTF-16 units, two bytes
// each, little-endian (a value above U+FFFF becomes its surrogate pair, and
// a surrogate without its partner U+FFFD).
// Answers the units written, or -1 when writing fails.
int WriteWideText(std::FILE* file, const wchar_t* text);

// Opens `path` for appending, writes the text and closes it; false when
// the file cannot be opened (nothing written) or the text cannot be
// written whole (what was written of it taken back while it is the log's
// end). A symbolic link at the
// path and anything that is not a regular file are refused, never
// followed or waited on; a new log gets the mode the umask leaves (0666
// less the umask). `reason` (when given) receives why it could not be
// opened.
bool AppendWideText(const wchar_t* path, const wchar_t* text, std::wstring* reason = nullptr);

} // namespace KVTPlatform

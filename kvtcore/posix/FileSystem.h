#pragma once

#include "kvtcore/String.h"

#include <cstdint>
#include <cstdio>

namespace KVTCore {

// The file services the core expects of the platform, over POSIX. Wide
// names and modes are handed to the system as UTF-8.
class KVTFileSystem {
public:
    // Opens a buffered stream on path with a run-time mode ("rb", "wb");
    // null when the file cannot be opened, when it is a folder, when a
    // reading mode finds no regular file, or when a pipe has nobody at its
    // other end (the open never waits).
    static std::FILE* Open(const KVTString& path, const KVTString& mode);
    // Size of the open stream's file; false when the status query fails.
    static bool Size(std::FILE* stream, std::int64_t& size);
    // Deletes the file; 0 on success.
    static int Remove(const KVTString& path);
    // Creates a new, empty file readable and writable by the user alone, in
    // the user's temporary folder ($TMPDIR, else $TMP, else /tmp), whose
    // name begins with prefix. The name is chosen and the file created in
    // one step, so no other process can take the name in between. Returns
    // the stream open for writing ("wb") and its path, or null.
    static std::FILE* CreateTemporary(const KVTString& prefix, KVTString& path);
    // The user's temporary folder: $TMPDIR, else $TMP, else /tmp.
    static const char* TemporaryFolder();
};

} // namespace KVTCore

#pragma once

#include "kvtcore/String.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace KVTCore {

// The file services the core expects of the platform, over POSIX. Wide
// names are handed to the system by the file-name rule of kvtcore/String.h
// (any bytes survive the round trip), modes as UTF-8.
class KVTFileSystem {
public:
    // Opens a buffered stream on path with a run-time mode ("rb", "wb");
    // null when the file cannot be opened, when it is a folder, when a
    // reading mode finds no regular file, or when a pipe has nobody at its
    // other end (the open never waits).
    static std::FILE* Open(const KVTString& path, const KVTString& mode);
    // Size of the open stream's file; false when the status query fails.
    static bool Size(std::FILE* stream, std::int64_t& size);
    // What tells the open stream's file from any other and from itself
    // changed: device, inode, size, and the change and modification times
    // in nanoseconds. False when the status query fails.
    static bool Identity(std::FILE* stream, std::uint64_t (&identity)[5]);
    // Opens a regular file for reading by descriptor number, for readers at
    // offsets of their own (ReadAt); fills identity as Identity does. -1 when
    // the file cannot be opened or is no regular file (the open never waits).
    static int OpenForReading(const KVTString& path, std::uint64_t (&identity)[5]);
    // The identity of the regular file at path, as Identity tells it; false
    // when there is none.
    static bool PathIdentity(const KVTString& path, std::uint64_t (&identity)[5]);
    // Deletes the file; 0 on success.
    static int Remove(const KVTString& path);
    // Gives the file at from the name to, replacing a file there in one
    // step; 0 on success.
    static int Rename(const KVTString& from, const KVTString& to);
    // Creates a new, empty file readable and writable by the user alone, in
    // the user's temporary folder ($TMPDIR, else $TMP, else /tmp), whose
    // name begins with prefix. The name is chosen and the file created in
    // one step, so no other process can take the name in between. Without
    // keepName the name is removed at once and the file lives only as long
    // as its open descriptors. Returns the stream open for reading and
    // writing ("w+b") and the path it was made under, or null.
    static std::FILE* CreateTemporary(const KVTString& prefix, KVTString& path, bool keepName);
    // The user's temporary folder: $TMPDIR, else $TMP, else /tmp.
    static const char* TemporaryFolder();

    // Descriptor numbers, for files read back without their name: a new
    // number of the stream's file (-1 on failure), a new number of another,
    // closing one, the file's size, and a read at an offset that leaves no
    // position behind (bytes read, -1 on failure).
    static int Duplicate(std::FILE* stream);
    static int DuplicateNumber(int fd);
    static void CloseNumber(int fd);
    static bool SizeOfNumber(int fd, std::int64_t& size);
    static std::int64_t ReadAt(int fd, void* buffer, std::size_t bytes, std::int64_t offset);
};

} // namespace KVTCore

#pragma once

#include "tegula/StringBuffer.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace KVTCore {
class KVTWorkFile;
}

namespace Tegula {

// A codec's own file: shared reading of an existing file, or exclusive
// creation of a new one (optionally deleted when closed). Closed with the
// object.
class CodecFile {
public:
    CodecFile() noexcept = default;
    CodecFile(const CodecFile&) = delete;
    CodecFile& operator=(const CodecFile&) = delete;
    ~CodecFile() { close(); }

    // Regular files only.
    bool openForReading(const FileSpecifier& file);
    bool createExclusive(const FileSpecifier& file, bool deleteOnClose);
    void close() noexcept;
    // A file created to be deleted on close is kept after all.
    void keep() noexcept;
    // A new file written as the core's work file (kvtcore/WorkFile.h) in
    // the target's folder: the umask's mode or the replaced file's, a link
    // written through, never a FIFO or a device replaced. False when the
    // target exists already (unless this thread replaces targets). Only
    // commit puts it in place, and fails when the target has appeared by
    // then; closed without a commit it leaves nothing.
    bool createWork(const FileSpecifier& file);
    // The same, replacing a regular file at the target whatever this thread
    // replaces (a side file is rewritten with its image).
    bool createWork(const FileSpecifier& file, bool replace);
    bool commit();
    // A standard I/O stream writing the work file from its start, on a
    // descriptor of its own (for a library that writes through stdio);
    // closed with closeStdioFile before commit. Null when none can be had.
    std::FILE* openWorkStream();
    // Whether the work files this thread makes from now on replace a
    // regular file at their target (off at start).
    static void replaceTargets(bool replace) noexcept;
    bool isOpen() const noexcept { return _descriptor >= 0; }

    std::int64_t size() const noexcept;
    // True only when exactly `count` bytes arrive from `offset`.
    bool readAt(std::int64_t offset, void* buffer, std::size_t count) const;
    // Bytes read from `offset`, at most `count` (0 at the end or on error).
    std::size_t readSome(std::int64_t offset, void* buffer, std::size_t count) const;
    bool writeAt(std::int64_t offset, const void* buffer, std::size_t count);

    // The system's error number of this thread's last failed open, write or
    // commit (0 when none failed).
    static int lastError() noexcept;

    // Descriptors open through this class, across the process.
    static int openCount() noexcept;
    // Bytes read and read calls made through this class, across the process
    // (tests bound a decoder's work by them).
    static std::uint64_t bytesRead() noexcept;
    static std::uint64_t readCalls() noexcept;

    // Test hook: the next `refusals` writes fail, then `shortWrites` writes
    // move one byte less.
    static void setWriteFaults(int refusals, int shortWrites) noexcept;

private:
    int _descriptor = -1;
    char* _deletePath = nullptr;
    KVTCore::KVTWorkFile* _work = nullptr; // until committed or closed
};

// A descriptor for reading the file at the system path, or -1 when it is not
// a regular file. Opening never blocks (a FIFO or a device is refused, not
// waited for).
int openRegularFile(const std::string& path) noexcept;
// The same as a standard I/O stream ("rb"), or null; closed with fclose.
std::FILE* openRegularStream(const std::string& path) noexcept;

// True when a new file could be created at the path: it is created
// exclusively and removed again.
bool canCreateFile(const FileSpecifier& file);

// A standard I/O stream reading the regular file at the file's UTF-8 path
// (the codecs' libraries read through these; they write through
// CodecFile::openWorkStream). Counted with the codec files; closed with
// closeStdioFile.
std::FILE* openStdioFile(const FileSpecifier& file);
void closeStdioFile(std::FILE* stream) noexcept;

} // namespace Tegula

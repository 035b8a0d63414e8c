#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/OwnedLink.h"
#include "kvtcore/Stream.h"
#include "kvtcore/String.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace KVTCore {

// The name of a file: nothing but its path.
class KVTFile : public virtual KVTCoreMemory {
public:
    KVTFile() = default;
    // A path as the system spells it: decoded by the file-name rule of
    // kvtcore/String.h, so bytes that are not UTF-8 survive.
    KVTFile(const char* nativePath);
    KVTFile(const KVTString& path);
    KVTFile(const KVTFile& other);
    KVTFile& operator=(const KVTFile& other);
    ~KVTFile() override = default;

    virtual const KVTString& name() const;

private:
    KVTString _path;
};

// Deletes the named file; false when it could not be deleted.
bool KVTRemoveFile(const KVTFile& file);
// Gives the file from the name of to, replacing a file there in one step;
// false when that failed (from is then unchanged).
bool KVTRenameFile(const KVTFile& from, const KVTFile& to);

// Opens, reads, writes, seeks and closes one file. The base forms of read,
// seek, write and flush raise KVTNotImplementedException, so a read-only
// descriptor overrides only what it supports.
class KVTFileDescriptor {
public:
    // Largest size and position the descriptors handle (sizes are 32-bit and
    // positions signed 32-bit in the stored formats).
    static constexpr std::int64_t MaxFileSize = 0x7FFFFFFF;

    explicit KVTFileDescriptor(const KVTFile& file);
    virtual ~KVTFileDescriptor() = default;

    virtual void open() = 0;
    virtual void close() = 0;
    virtual std::size_t size() = 0;
    virtual std::size_t read(void* buffer, std::size_t bytes);
    // Origin 0 from the start, 1 from the current position, 2 from the end;
    // returns the position before the move.
    virtual long seek(int origin, long offset);
    virtual std::size_t write(const void* buffer, std::size_t bytes);
    virtual void flush();

    const KVTFile& file() const noexcept { return _file; }

protected:
    KVTFile _file;
};

// The descriptor over the run-time library's buffered file streams. The mode
// is the run-time's notation: "rb" to read, "wb" to write.
class KVTStreamFileDescriptor : public KVTFileDescriptor, public virtual KVTCoreMemory {
public:
    KVTStreamFileDescriptor(const KVTFile& file, const KVTString& mode);
    ~KVTStreamFileDescriptor() override;

    void open() override;
    void close() override;
    std::size_t size() override;
    std::size_t read(void* buffer, std::size_t bytes) override;
    long seek(int origin, long offset) override;
    std::size_t write(const void* buffer, std::size_t bytes) override;
    void flush() override;

    bool isOpen() const noexcept { return _stream != nullptr; }
    // The open file's device, inode, size and change and modification times
    // (kvtcore/posix/FileSystem.h); false when not open or unknown.
    bool identity(std::uint64_t (&identity)[5]) const;
    // Reads and writes go straight to the file, past the run-time's buffer:
    // for callers that move large blocks of their own (the zip reader, whose
    // blocks the buffer would split into two system calls and a copy). Call
    // right after open.
    void unbuffered();

private:
    friend class KVTTempFile;
    friend class KVTWorkFile;
    // Takes over a stream opened elsewhere (a freshly created empty file),
    // with a buffer of bufferBytes when not 0 (the run-time's otherwise);
    // the system's error number of the first write or flush that fails goes
    // to refused when given.
    void _adopt(std::FILE* stream, std::size_t bufferBytes = 0, std::shared_ptr<int> refused = {}) noexcept;
    void _requireOpen(const char* function) const;
    void _noteRefused(int error) noexcept;

    std::FILE* _stream = nullptr;
    std::unique_ptr<char[]> _buffer; // the stream's, when not the run-time's
    std::uint32_t _size = 0;
    KVTString _mode;
    // Where the next read or write happens; kept so that a write can never
    // carry the file past the size range.
    std::int64_t _position = 0;
    std::shared_ptr<int> _refused;
};

// Reads a file through a descriptor number of its own, at a position of its
// own, so several readers of one file never disturb each other and the file
// needs no name (a temporary file is read back this way).
class KVTNumberFileDescriptor : public KVTFileDescriptor, public virtual KVTCoreMemory {
public:
    // Takes over fd, which close and the destructor close; open takes the
    // size. Once closed it cannot be opened again ("Failed to open file").
    KVTNumberFileDescriptor(const KVTFile& file, int fd) noexcept;
    ~KVTNumberFileDescriptor() override;
    KVTNumberFileDescriptor(const KVTNumberFileDescriptor&) = delete;
    KVTNumberFileDescriptor& operator=(const KVTNumberFileDescriptor&) = delete;

    void open() override;
    void close() override;
    std::size_t size() override;
    std::size_t read(void* buffer, std::size_t bytes) override;
    long seek(int origin, long offset) override;

private:
    void _requireOpen(const char* function) const;

    int _fd;
    bool _open = false;
    std::uint32_t _size = 0;
    std::int64_t _position = 0;
};

// The descriptor a file stream works through, with its own flag.
class KVTAttachedDescriptor {
public:
    // A null descriptor raises KVTInvalidArgumentException "No file provided";
    // a descriptor attached before is let go first.
    void attach(KVTFileDescriptor* descriptor, bool own, const char* function);
    // Raises KVTInvalidArgumentException "No file currently attached" when
    // there is none.
    void detach(const char* function);
    KVTFileDescriptor* get(const char* function) const;
    KVTFileDescriptor* peek() const noexcept { return _descriptor.get(); }

private:
    KVTOwnedLink<KVTFileDescriptor> _descriptor;
};

// Reads through a file descriptor that is already open.
class KVTFileInputStream : public KVTInputStream, public virtual KVTCoreMemory {
public:
    KVTFileInputStream() = default;
    ~KVTFileInputStream() override = default;

    void attach(KVTFileDescriptor* descriptor, bool own);
    void detach();

    std::size_t available() override;
    std::size_t read(void* buffer, std::size_t bytes) override;
    long seek(int origin, long offset) override;

private:
    std::uint32_t _available = 0;
    KVTAttachedDescriptor _descriptor;
};

// Writes through a file descriptor that is already open.
class KVTFileOutputStream : public KVTOutputStream, public virtual KVTCoreMemory {
public:
    KVTFileOutputStream() = default;
    ~KVTFileOutputStream() override = default;

    void attach(KVTFileDescriptor* descriptor, bool own);
    void detach();

    void flush() override;
    std::size_t write(const void* buffer, std::size_t bytes) override;

    KVTFileDescriptor* descriptor() const noexcept { return _descriptor.peek(); }

private:
    KVTAttachedDescriptor _descriptor;
};

// A temporary file: written through its output stream until the first
// reader is made, then read by as many readers as wanted, each through a
// descriptor of its own. The file is created new and private to the user.
// With delete-on-close its name is removed at once: the file is reached only
// through the open descriptors and goes with the last of them, even when the
// process is killed. Without it the file stays under its name.
class KVTTempFile : public virtual KVTCoreMemory {
public:
    // A new temporary file whose name begins with prefix; the caller deletes it.
    static KVTTempFile* Create(const KVTString& prefix, bool deleteOnClose);

    ~KVTTempFile() override;
    KVTTempFile(const KVTTempFile&) = delete;
    KVTTempFile& operator=(const KVTTempFile&) = delete;

    // The stream that writes the file, still owned by the temporary file.
    KVTOutputStream* getOutputStream();
    // A new reader at the start of the file; the caller deletes it.
    KVTInputStream* getInputStream();
    // Up to bytes at offset, through the file's own descriptor and moving no
    // reader or writer: for callers that keep regions of one file, from any
    // thread. Sees only what the output stream has flushed.
    std::size_t readAt(void* buffer, std::size_t bytes, std::int64_t offset) const;

    // The path the file was created under (no longer on disk with
    // delete-on-close).
    const KVTFile& file() const noexcept { return _file; }
    // True when the file goes with its descriptors; false when it keeps its name.
    bool deleteOnClose() const noexcept { return _deleteOnClose; }

private:
    KVTTempFile(const KVTFile& file, KVTFileOutputStream* output, bool deleteOnClose, int fd);

    KVTFile _file;
    KVTFileOutputStream* _output;
    bool _deleteOnClose;
    // The file's own descriptor number, duplicated for every reader.
    int _fd;
};

} // namespace KVTCore

/*
 * Reads and writes files through two layers: descriptors that own an open file and track its
 * position, and streams that forward to whichever descriptor is attached. One descriptor kind
 * works on a stdio stream, the other on a file number read at explicit offsets; both refuse to
 * open files beyond MaxFileSize, which keeps sizes within the 32 bits that store them. The input
 * stream also keeps a count of bytes left, adjusted on each read and seek. The temporary file ties
 * these together: it is written through a stdio descriptor, then read back through duplicates of a
 * number it holds until its destruction.
 */
#include "kvtcore/File.h"

#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/posix/FileSystem.h"

#include <new>
#include <sys/types.h>

#define KVT_SOURCE_UNIT L"kvtcore/File"

namespace KVTCore {

bool KVTRemoveFile(const KVTFile& file) { return KVTFileSystem::Remove(file.name()) == 0; }

bool KVTRenameFile(const KVTFile& from, const KVTFile& to)
{
    return KVTFileSystem::Rename(from.name(), to.name()) == 0;
}


// ---- KVTFile ---------------------------------------------------------------

KVTFile::KVTFile(const char* nativePath)
    : _path(nativePath != nullptr ? KVTStringFromNativeName(nativePath) : KVTString())
{
}

KVTFile::KVTFile(const KVTString& path) : _path(path) {}

KVTFile::KVTFile(const KVTFile& other) : KVTCoreMemory(), _path(other._path) {}

KVTFile& KVTFile::operator=(const KVTFile& other)
{
    if (this != &other)
        _path = other._path;
    return *this;
}

const KVTString& KVTFile::name() const
{
    return _path;
}

// ---- KVTFileDescriptor -----------------------------------------------------

KVTFileDescriptor::KVTFileDescriptor(const KVTFile& file) : _file(file) {}

std::size_t KVTFileDescriptor::read(void*, std::size_t)
{
    KVT_THROW(KVTNotImplementedException, L"Read operation not implemented for this descriptor",
              "KVTCore::KVTFileDescriptor::read");
}

long KVTFileDescriptor::seek(int, long)
{
    KVT_THROW(KVTNotImplementedException, L"Seek operation not implemented for this descriptor",
              "KVTCore::KVTFileDescriptor::seek");
}

std::size_t KVTFileDescriptor::write(const void*, std::size_t)
{
    KVT_THROW(KVTNotImplementedException, L"Write operation not implemented for this descriptor",
              "KVTCore::KVTFileDescriptor::write");
}

void KVTFileDescriptor::flush()
{
    KVT_THROW(KVTNotImplementedException, L"Flush operation not implemented for this descriptor",
              "KVTCore::KVTFileDescriptor::flush");
}

// ---- KVTStreamFileDescriptor -----------------------------------------------

KVTStreamFileDescriptor::KVTStreamFileDescriptor(const KVTFile& file, const KVTString& mode)
    : KVTFileDescriptor(file), _mode(mode)
{
}

KVTStreamFileDescriptor::~KVTStreamFileDescriptor()
{
    close();
}

void KVTStreamFileDescriptor::_requireOpen(const char* function) const
{
    if (_stream == nullptr)
        throw KVTIOException(L"No file currently open", function, KVT_THROW_UNIT, __LINE__);
}

void KVTStreamFileDescriptor::open()
{
    if (_stream != nullptr)
        KVT_THROW(KVTIOException, L"File already open", "KVTCore::KVTStreamFileDescriptor::open");
    _size = 0;
    _position = 0;
    const KVTString& path = _file.name();

    std::FILE* stream = KVTFileSystem::Open(path, _mode);
    if (stream == nullptr)
        KVT_THROW(KVTIOException, L"Failed to open file", "KVTCore::KVTStreamFileDescriptor::open");
    std::int64_t size = 0;
    if (!KVTFileSystem::Size(stream, size)) {
        std::fclose(stream);
        KVT_THROW(KVTIOException, L"Failed to stat file", "KVTCore::KVTStreamFileDescriptor::open");
    }
    if (size > MaxFileSize) {
        std::fclose(stream);
        KVT_THROW(KVTIOException, L"File is too large (2 GB or more)",
                  "KVTCore::KVTStreamFileDescriptor::open");
    }
    // Set only after the checks have passed, so a failed open leaves the descriptor closed, and
    // the failing paths above close the local stream themselves.
    _stream = stream;
    _size = static_cast<std::uint32_t>(size);
}

// Takes ownership of a stream opened elsewhere, after closing the one held so far. refused, when
// given, receives the first error met while writing out and, being shared, can still be read after
// the descriptor is gone.
void KVTStreamFileDescriptor::_adopt(std::FILE* stream, std::size_t bufferBytes, std::shared_ptr<int> refused) noexcept
{
    close();
    _refused = std::move(refused);
    _stream = stream;
    _size = 0;
    _position = 0;
    if (bufferBytes == 0 || !stream)
        return;
    // Without it the run-time's block-sized buffer stays.
    _buffer.reset(new (std::nothrow) char[bufferBytes]);
    if (_buffer && std::setvbuf(stream, _buffer.get(), _IOFBF, bufferBytes) != 0)
        _buffer.reset();
}

void KVTStreamFileDescriptor::close()
{
    if (_stream == nullptr)
        return;
    // fclose writes out what is still buffered, so _buffer has to stay alive until it returns.
    std::fclose(_stream);
    _stream = nullptr;
    _buffer.reset();
    _size = 0;
    _position = 0;
}

std::size_t KVTStreamFileDescriptor::size()
{
    _requireOpen("KVTCore::KVTStreamFileDescriptor::size");
    return _size;
}

std::size_t KVTStreamFileDescriptor::read(void* buffer, std::size_t bytes)
{
    _requireOpen("KVTCore::KVTStreamFileDescriptor::read");
    std::size_t count = std::fread(buffer, 1, bytes, _stream);
    // A short count alone is the end of the file and goes back to the caller. Only ferror makes it
    // a failure, and clearerr keeps that flag from failing a later short read.
    if (count < bytes && std::ferror(_stream)) {
        std::clearerr(_stream);
        KVT_THROW(KVTIOException, L"File read error", "KVTCore::KVTStreamFileDescriptor::read");
    }
    _position += static_cast<std::int64_t>(count);
    return count;
}

std::size_t KVTStreamFileDescriptor::write(const void* buffer, std::size_t bytes)
{
    _requireOpen("KVTCore::KVTStreamFileDescriptor::write");
    // Checked before writing, so a refused write changes nothing: with 10 bytes left below
    // MaxFileSize, 11 bytes throw and 10 pass this check. The cast relies on a position within the
    // limit, which seek upholds too.
    if (bytes > static_cast<std::uint64_t>(MaxFileSize - _position)) {
        KVT_THROW(KVTIOException, L"File is too large (2 GB or more)",
                  "KVTCore::KVTStreamFileDescriptor::write");
    }
    std::size_t count = std::fwrite(buffer, 1, bytes, _stream);
    if (count < bytes && std::ferror(_stream)) {
        _noteRefused(errno);
        std::clearerr(_stream);
        KVT_THROW(KVTIOException, L"File write error", "KVTCore::KVTStreamFileDescriptor::write");
    }
    _position += static_cast<std::int64_t>(count);
    return count;
}

// Returns the position before the move, not the new one. An origin other than KVTSeekSet or
// KVTSeekCur counts from the end.
long KVTStreamFileDescriptor::seek(int origin, long offset)
{
    _requireOpen("KVTCore::KVTStreamFileDescriptor::seek");
    int whence = origin == KVTSeekSet ? SEEK_SET : origin == KVTSeekCur ? SEEK_CUR : SEEK_END;
    std::int64_t before = ftello(_stream);
    if (before < 0 || fseeko(_stream, static_cast<off_t>(offset), whence) != 0) {
        // A seek writes out what the buffer holds first.
        _noteRefused(errno);
        KVT_THROW(KVTIOException, L"Failed to seek", "KVTCore::KVTStreamFileDescriptor::seek");
    }
    std::int64_t after = ftello(_stream);
    // The new place is known only after moving, so one past MaxFileSize is undone by going back to
    // before; _position has not changed yet.
    if (after < 0 || after > MaxFileSize) {
        fseeko(_stream, static_cast<off_t>(before), SEEK_SET);
        KVT_THROW(KVTIOException, L"Failed to seek", "KVTCore::KVTStreamFileDescriptor::seek");
    }
    _position = after;
    return static_cast<long>(before);
}

bool KVTStreamFileDescriptor::identity(std::uint64_t (&identity)[5]) const
{
    return _stream != nullptr && KVTFileSystem::Identity(_stream, identity);
}

void KVTStreamFileDescriptor::unbuffered()
{
    _requireOpen("KVTCore::KVTStreamFileDescriptor::unbuffered");
    std::setvbuf(_stream, nullptr, _IONBF, 0);
}

void KVTStreamFileDescriptor::flush()
{
    _requireOpen("KVTCore::KVTStreamFileDescriptor::flush");
    if (std::fflush(_stream) != 0) {
        _noteRefused(errno);
        KVT_THROW(KVTIOException, L"File flush error", "KVTCore::KVTStreamFileDescriptor::flush");
    }
}

// Keeps only the first error: a nonzero value is not overwritten. EIO stands in when errno is 0,
// because 0 in *_refused means that nothing was refused.
void KVTStreamFileDescriptor::_noteRefused(int error) noexcept
{
    if (_refused && *_refused == 0)
        *_refused = error != 0 ? error : EIO;
}

// ---- KVTNumberFileDescriptor -----------------------------------------------

KVTNumberFileDescriptor::KVTNumberFileDescriptor(const KVTFile& file, int fd) noexcept
    : KVTFileDescriptor(file), _fd(fd)
{
}

KVTNumberFileDescriptor::~KVTNumberFileDescriptor()
{
    close();
}

void KVTNumberFileDescriptor::_requireOpen(const char* function) const
{
    if (!_open)
        throw KVTIOException(L"No file currently open", function, KVT_THROW_UNIT, __LINE__);
}

// Opens nothing itself: the number was handed over at construction, and this checks it and records
// the size. That size is not measured again, so a seek from the end counts from the length found
// here.
void KVTNumberFileDescriptor::open()
{
    const char* const function = "KVTCore::KVTNumberFileDescriptor::open";
    if (_open)
        KVT_THROW(KVTIOException, L"File already open", function);
    if (_fd < 0)
        KVT_THROW(KVTIOException, L"Failed to open file", function);
    std::int64_t size = 0;
    if (!KVTFileSystem::SizeOfNumber(_fd, size))
        KVT_THROW(KVTIOException, L"Failed to stat file", function);
    if (size > MaxFileSize)
        KVT_THROW(KVTIOException, L"File is too large (2 GB or more)", function);
    _size = static_cast<std::uint32_t>(size);
    _position = 0;
    _open = true;
}

// Closes the number even if open() was never called, since the object owns it from construction.
// With _fd at -1 a later open() throws, so the descriptor cannot be reopened.
void KVTNumberFileDescriptor::close()
{
    KVTFileSystem::CloseNumber(_fd);
    _fd = -1;
    _open = false;
    _size = 0;
    _position = 0;
}

std::size_t KVTNumberFileDescriptor::size()
{
    _requireOpen("KVTCore::KVTNumberFileDescriptor::size");
    return _size;
}

std::size_t KVTNumberFileDescriptor::read(void* buffer, std::size_t bytes)
{
    _requireOpen("KVTCore::KVTNumberFileDescriptor::read");
    // Numbers duplicated from one another share the system's file offset, so the place is kept
    // here and passed with each read; readers of one file then do not move each other.
    std::int64_t count = KVTFileSystem::ReadAt(_fd, buffer, bytes, _position);
    if (count < 0)
        KVT_THROW(KVTIOException, L"File read error", "KVTCore::KVTNumberFileDescriptor::read");
    _position += count;
    return static_cast<std::size_t>(count);
}

long KVTNumberFileDescriptor::seek(int origin, long offset)
{
    _requireOpen("KVTCore::KVTNumberFileDescriptor::seek");
    // With size 100 and position 40, an offset of -50 from the current position gives -10 and
    // throws with the position still 40; -10 from the end gives 90. Places past the end are
    // accepted up to MaxFileSize.
    std::int64_t base = origin == KVTSeekSet ? 0 : origin == KVTSeekCur ? _position : std::int64_t{_size};
    std::int64_t after = base + static_cast<std::int64_t>(offset);
    if (after < 0 || after > MaxFileSize)
        KVT_THROW(KVTIOException, L"Failed to seek", "KVTCore::KVTNumberFileDescriptor::seek");
    std::int64_t before = _position;
    _position = after;
    return static_cast<long>(before);
}

// ---- KVTFileInputStream and KVTFileOutputStream ----------------------------

void KVTAttachedDescriptor::attach(KVTFileDescriptor* descriptor, bool own, const char* function)
{
    if (descriptor == nullptr) {
        throw KVTInvalidArgumentException(L"No file provided", function, KVT_THROW_UNIT,
                                          __LINE__);
    }
    _descriptor.reset(descriptor, own);
}

// The get call serves only as a check, so detaching twice throws.
void KVTAttachedDescriptor::detach(const char* function)
{
    get(function);
    _descriptor.reset();
}

KVTFileDescriptor* KVTAttachedDescriptor::get(const char* function) const
{
    if (_descriptor.get() == nullptr) {
        throw KVTInvalidArgumentException(L"No file currently attached", function, KVT_THROW_UNIT,
                                          __LINE__);
    }
    return _descriptor.get();
}

namespace {
// Limits value to 0 through size: for a size of 100, -5 gives 0, 40 stays 40 and 150 gives 100.
std::uint32_t clampSize(std::int64_t value, std::int64_t size)
{
    if (value < 0)
        return 0;
    return static_cast<std::uint32_t>(value > size ? size : value);
}
} // namespace

void KVTFileInputStream::attach(KVTFileDescriptor* descriptor, bool own)
{
    // Asked first, so that a descriptor that is not open throws here and the former one stays
    // attached; null is left for attach to refuse. The count starts at the full size, which fits a
    // descriptor still at its beginning.
    std::size_t size = descriptor != nullptr ? descriptor->size() : 0;
    _descriptor.attach(descriptor, own, "KVTCore::KVTFileInputStream::attach");
    _available = clampSize(static_cast<std::int64_t>(size), KVTFileDescriptor::MaxFileSize);
}

void KVTFileInputStream::detach()
{
    _descriptor.detach("KVTCore::KVTFileInputStream::detach");
    _available = 0;
}

std::size_t KVTFileInputStream::available()
{
    _descriptor.get("KVTCore::KVTFileInputStream::available");
    return _available;
}

std::size_t KVTFileInputStream::read(void* buffer, std::size_t bytes)
{
    std::size_t count = _descriptor.get("KVTCore::KVTFileInputStream::read")->read(buffer, bytes);
    // A file that grew since it was attached can give more than the count, which then stops at 0
    // instead of wrapping.
    _available = count >= _available ? 0 : _available - static_cast<std::uint32_t>(count);
    return count;
}

long KVTFileInputStream::seek(int origin, long offset)
{
    KVTFileDescriptor* descriptor = _descriptor.get("KVTCore::KVTFileInputStream::seek");
    long before = descriptor->seek(origin, offset);
    // A move past either end leaves the count within 0 and the size.
    std::int64_t size = static_cast<std::int64_t>(descriptor->size());
    // For a size of 100 with 60 left: KVTSeekSet to 30 leaves 70, KVTSeekCur by 20 leaves 40, and
    // -25 from the end leaves 25.
    std::int64_t left;
    if (origin == KVTSeekSet)
        left = size - offset;
    else if (origin == KVTSeekCur)
        left = static_cast<std::int64_t>(_available) - offset;
    else
        left = -static_cast<std::int64_t>(offset);
    _available = clampSize(left, size);
    return before;
}

void KVTFileOutputStream::attach(KVTFileDescriptor* descriptor, bool own)
{
    _descriptor.attach(descriptor, own, "KVTCore::KVTFileOutputStream::attach");
}

void KVTFileOutputStream::detach()
{
    _descriptor.detach("KVTCore::KVTFileOutputStream::detach");
}

void KVTFileOutputStream::flush()
{
    _descriptor.get("KVTCore::KVTFileOutputStream::flush")->flush();
}

std::size_t KVTFileOutputStream::write(const void* buffer, std::size_t bytes)
{
    return _descriptor.get("KVTCore::KVTFileOutputStream::write")->write(buffer, bytes);
}

// ---- KVTTempFile -----------------------------------------------------------

KVTTempFile::KVTTempFile(const KVTFile& file, KVTFileOutputStream* output,
                         bool deleteOnClose, int fd)
    : _file(file), _output(output), _deleteOnClose(deleteOnClose), _fd(fd)
{
}

KVTTempFile* KVTTempFile::Create(const KVTString& prefix, bool deleteOnClose)
{
    const char* const function = "KVTCore::KVTTempFile::Create";
    KVTString path;
    std::FILE* stream = KVTFileSystem::CreateTemporary(prefix, path, !deleteOnClose);
    if (stream == nullptr)
        KVT_THROW(KVTIOException, L"Failed to create temporary file", function);

    // Until the temporary file object exists the new file is closed (and a
    // kept one removed) on every failure.
    struct Cleanup {
        std::FILE* stream;
        const KVTString* path;
        int fd = -1;
        // Being declared before descriptor and output, cleanup is destroyed after them, so the
        // stream is closed before the name is removed.
        ~Cleanup()
        {
            if (stream != nullptr)
                std::fclose(stream);
            KVTFileSystem::CloseNumber(fd);
            if (path != nullptr)
                KVTFileSystem::Remove(*path);
        }
    } cleanup{stream, deleteOnClose ? nullptr : &path};

    // A second number for the same open file lets it be read after the output stream has closed
    // its own, and keeps a nameless file in existence.
    cleanup.fd = KVTFileSystem::Duplicate(stream);
    if (cleanup.fd < 0)
        KVT_THROW(KVTIOException, L"Failed to create temporary file", function);

    KVTPointer<KVTStreamFileDescriptor> descriptor(
        new (std::nothrow) KVTStreamFileDescriptor(KVTFile(path), KVTString(L"wb")));
    if (!descriptor)
        KVT_THROW(KVTMemoryException, L"Failed to allocate file descriptor", function);
    descriptor->_adopt(stream);
    // The descriptor owns the stream from here; leaving it in cleanup would close it twice on a
    // later failure.
    cleanup.stream = nullptr;

    KVTPointer<KVTFileOutputStream> output(new (std::nothrow) KVTFileOutputStream());
    if (!output)
        KVT_THROW(KVTMemoryException, L"Failed to allocate new stream", function);
    output->attach(descriptor.release(), true);

    // Uses get, not release: should this allocation fail, output still deletes the stream and
    // cleanup closes the number. Both give up ownership only below, once temp holds them.
    KVTTempFile* temp =
        new (std::nothrow) KVTTempFile(KVTFile(path), output.get(), deleteOnClose, cleanup.fd);
    if (temp == nullptr)
        KVT_THROW(KVTMemoryException, L"Failed to allocate new temporary file object", function);
    output.release();
    cleanup.path = nullptr;
    cleanup.fd = -1;
    return temp;
}

KVTTempFile::~KVTTempFile()
{
    if (_output != nullptr) {
        try {
            _output->flush();
        } catch (...) {
            // The file goes anyway; a failed flush must not keep it.
        }
        delete _output;
        _output = nullptr;
    }
    // With delete-on-close the name went at creation, and the file goes
    // with its last descriptor; the name may belong to another file by now.
    KVTFileSystem::CloseNumber(_fd);
    _fd = -1;
}

// The stream stays owned by this object. getInputStream() deletes it, so a pointer obtained here
// must not be used after that call, and asking again then throws.
KVTOutputStream* KVTTempFile::getOutputStream()
{
    if (_output == nullptr) {
        KVT_THROW(KVTIOException, L"No valid output stream is available",
                  "KVTCore::KVTTempFile::getOutputStream");
    }
    if (_file.name().unitCount() == 0 && _output->descriptor() != nullptr)
        _file = _output->descriptor()->file();
    return _output;
}

KVTInputStream* KVTTempFile::getInputStream()
{
    const char* const function = "KVTCore::KVTTempFile::getInputStream";
    if (_output != nullptr) {
        // Flushed explicitly so that a write failure is raised here; in that case _output is kept.
        // The written bytes must reach the file before open() below, which records the size the
        // reader sees.
        _output->flush();
        delete _output;
        _output = nullptr;
    }
    KVTPointer<KVTFileInputStream> input(new (std::nothrow) KVTFileInputStream());
    if (!input)
        KVT_THROW(KVTMemoryException, L"Failed to allocate input stream", function);
    // Works by number, since the name may be gone. Each successful call gives a new stream with
    // its own position, which the caller owns.
    int fd = KVTFileSystem::DuplicateNumber(_fd);
    if (fd < 0)
        KVT_THROW(KVTIOException, L"Failed to open file", function);
    KVTPointer<KVTNumberFileDescriptor> descriptor(new (std::nothrow) KVTNumberFileDescriptor(_file, fd));
    if (!descriptor) {
        KVTFileSystem::CloseNumber(fd);
        KVT_THROW(KVTMemoryException, L"Failed to allocate new stream file descriptor", function);
    }
    // Must precede attach, which asks the descriptor for its size and would throw on one not open.
    // If this throws, the descriptor's destructor closes fd.
    descriptor->open();
    input->attach(descriptor.release(), true);
    return input.release();
}

// Takes its own offset and leaves the streams' recorded positions alone. Bytes still in the output
// stream's buffer are not seen until it is flushed, and a negative offset is raised as a read
// error without touching the file.
std::size_t KVTTempFile::readAt(void* buffer, std::size_t bytes, std::int64_t offset) const
{
    const std::int64_t n = offset < 0 ? -1 : KVTFileSystem::ReadAt(_fd, buffer, bytes, offset);
    if (n < 0)
        KVT_THROW(KVTIOException, L"File read error", "KVTCore::KVTTempFile::readAt");
    return static_cast<std::size_t>(n);
}

} // namespace KVTCore

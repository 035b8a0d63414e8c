// Ties the file descriptor interface to the archive-level zip and unzip calls. Opening fills one
// of two handles, _archive in UnzipMode and _zipHandle in any other mode, and later calls test the
// handle they need and throw KVTIOException when it is null. Entry streams start in two private
// factories that check the handle and allocate. The public methods then open the entry while a
// KVTPointer holds the new stream, and release it to the caller only once that open has succeeded.
#define KVT_SOURCE_UNIT L"kvtcore/ZipFileDescriptor"

#include "kvtcore/zip/ZipFileDescriptor.h"

#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/zip/FailedEntry.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZippingOutputStream.h"
#include "kvtcore/zip/unzip.h"
#include "kvtcore/zip/zip.h"

#include <new>

namespace KVTCore {

KVTZipFileDescriptor::KVTZipFileDescriptor(const KVTFile& file, int mode) : KVTFileDescriptor(file), _mode(mode) {}

// The empty KVTFile only serves the base class, since openIndexed prefers _source to the file
// name. The archive reads through the source for as long as it is open, so the source must outlive
// it.
KVTZipFileDescriptor::KVTZipFileDescriptor(KVTInputStream* source)
    : KVTFileDescriptor(KVTFile()), _mode(UnzipMode), _source(source) {}

KVTZipFileDescriptor::~KVTZipFileDescriptor() {
    // An exception leaving a destructor would end the program. The call also runs this class's
    // close(), not an override, because a subclass part is already destroyed by now.
    try {
        close();
    } catch (...) {
        // Destruction closes quietly; close() reports.
    }
}

// Using the descriptor's own index lets a reopen of an unchanged file take the end record and
// directory from it instead of reading them again.
void KVTZipFileDescriptor::open() { openIndexed(_index); }

void KVTZipFileDescriptor::openIndexed(tKVTOwnedBufferList& index) {
    if (_mode == UnzipMode) {
        if (_archive != nullptr)
            KVT_THROW(KVTIOException, L"Zip archive already open for unzipping",
                      "KVTCore::KVTZipFileDescriptor::openIndexed");
        // The archive keeps a pointer to `index`, which must therefore live until close(). Refused
        // archives (zip64, overlapping entries) throw inside these calls; null is left for no end
        // record, a short read or no memory.
        _archive = _source != nullptr ? unzLocal_OpenStream(_source, &index) : unzLocal_OpenFile(_file.name(), &index);
        if (_archive == nullptr) {
            // The message stays the descriptor's; a cut is noted beside it.
            const KVTIOException e(OpenForUnzippingFailedMessage, "KVTCore::KVTZipFileDescriptor::openIndexed",
                                   KVT_THROW_UNIT, __LINE__);
            // The failure is kept per thread and reset by the next open, so it is fetched right
            // here.
            KVTNoteFailedResult(e, unzLastOpenFailure());
            throw e;
        }
        return;
    }
    // Zipping leaves `index` unused. A handle set by a subclass through _setZipHandle counts as
    // open here too.
    if (_zipHandle != nullptr)
        KVT_THROW(KVTIOException, L"Zip archive already open for zipping", "KVTCore::KVTZipFileDescriptor::openIndexed");
    _zipHandle = zipOpenArchive(_file.name(), nullptr, 0);
    if (_zipHandle == nullptr)
        KVT_THROW(KVTIOException, L"Failed to open zip archive for zipping",
                  "KVTCore::KVTZipFileDescriptor::openIndexed");
}

void KVTZipFileDescriptor::close() {
    if (_archive != nullptr) {
        // This also clears the open entry's ticket, so a stream left over finds no handle. A
        // caller's source is not deleted.
        unzCloseArchive(_archive);
        _archive = nullptr;
    } else if (_zipHandle != nullptr) {
        zipArchive* handle = _zipHandle;
        // Cleared before the call, so that after a throw the destructor's close() finds nothing to
        // complete a second time.
        _zipHandle = nullptr;
        if (zipCloseArchive(handle, nullptr) != ZipOk)
            KVT_THROW(KVTIOException, L"Failed to complete zip archive", "KVTCore::KVTZipFileDescriptor::close");
    }
}

std::size_t KVTZipFileDescriptor::size() {
    KVT_THROW(KVTNotImplementedException, L"Not implemented yet", "KVTCore::KVTZipFileDescriptor::size");
}

std::size_t KVTZipFileDescriptor::read(void* buffer, std::size_t bytes) {
    if (_mode != UnzipMode || _archive == nullptr)
        KVT_THROW(KVTIOException, L"No archive open for unzipping", "KVTCore::KVTZipFileDescriptor::read");
    // Reads from wherever the source stands. Fetching the stream marks its position as unknown, so
    // the next entry read seeks to its own place again.
    return unzArchiveStream(_archive)->read(buffer, bytes);
}

long KVTZipFileDescriptor::seek(int origin, long offset) {
    if (_mode != UnzipMode || _archive == nullptr)
        KVT_THROW(KVTIOException, L"No archive open for unzipping", "KVTCore::KVTZipFileDescriptor::seek");
    return unzArchiveStream(_archive)->seek(origin, offset);
}

bool KVTZipFileDescriptor::locate(const KVTString& name) {
    if (_archive == nullptr)
        KVT_THROW(KVTIOException, L"No archive open for unzipping", "KVTCore::KVTZipFileDescriptor::locate");
    // Anything but ZipOk counts as not found, including an archive without entries. The recorded
    // encryption state then stays as it was.
    if (unzLocateEntry(_archive, name, 1) != ZipOk)
        return false;
    probeEncryption();
    return true;
}

std::uint32_t KVTZipFileDescriptor::probeEncryption() {
    if (_archive == nullptr)
        KVT_THROW(KVTIOException, L"No archive open for unzipping", "KVTCore::KVTZipFileDescriptor::probeEncryption");
    // Any entry, not only the first: a package may begin with plain ones.
    const int any = unzAnyEntryEncrypted(_archive);
    // The enum runs opposite to the call's answer (1 becomes Encrypted, which is 0), so the result
    // cannot simply be cast.
    _encryptionState = any == 1 ? Encrypted : (any == 0 ? NotEncrypted : Undetermined);
    return _encryptionState;
}

KVTUnzippingInputStream* KVTZipFileDescriptor::unzip(const KVTString& name, const KVTString& password) {
    KVTPointer<KVTUnzippingInputStream> stream(_newStream());
    stream->open(name, password);
    return stream.release();
}

KVTUnzippingInputStream* KVTZipFileDescriptor::unzipLocated(const KVTString& password) {
    KVTPointer<KVTUnzippingInputStream> stream(_newStream());
    stream->openCurrent(password);
    return stream.release();
}

// Shared by unzip and unzipLocated, so its errors name unzip for both. The non-throwing new gives
// a null that can be reported as KVTMemoryException.
KVTUnzippingInputStream* KVTZipFileDescriptor::_newStream() {
    if (_archive == nullptr)
        KVT_THROW(KVTIOException, L"No archive open for unzipping", "KVTCore::KVTZipFileDescriptor::unzip");
    KVTUnzippingInputStream* stream = new (std::nothrow) KVTUnzippingInputStream(_archive);
    if (!stream)
        KVT_THROW(KVTMemoryException, L"Failed to allocate unzipping reader stream",
                  "KVTCore::KVTZipFileDescriptor::unzip");
    return stream;
}

KVTZippingOutputStream* KVTZipFileDescriptor::_newZipStream(int level) {
    if (_zipHandle == nullptr)
        KVT_THROW(KVTIOException, L"No archive open for zipping", "KVTCore::KVTZipFileDescriptor::zip");
    KVTZippingOutputStream* stream = new (std::nothrow) KVTZippingOutputStream(_zipHandle, level);
    if (!stream)
        KVT_THROW(KVTMemoryException, L"Failed to allocate zipping writer stream",
                  "KVTCore::KVTZipFileDescriptor::zip");
    return stream;
}

KVTZippingOutputStream* KVTZipFileDescriptor::zip(const KVTString& name, const KVTString& password,
                                                  bool omitMakerExtraField, int level) {
    // With mode 6, a level of -1 gives 6, while 0 stays 0 because only negative values fall back.
    KVTPointer<KVTZippingOutputStream> stream(_newZipStream(level < 0 ? _mode : level));
    stream->open(name, password, omitMakerExtraField);
    return stream.release();
}

KVTZippingOutputStream* KVTZipFileDescriptor::zipCopied(const KVTString& name, const zipCopiedData& data) {
    // openCopied never looks at the level; the mode merely fills the constructor's parameter.
    KVTPointer<KVTZippingOutputStream> stream(_newZipStream(_mode));
    stream->openCopied(name, data);
    return stream.release();
}

} // namespace KVTCore

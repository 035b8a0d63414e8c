#pragma once

#include "kvtcore/File.h"
#include "kvtcore/zip/OwnedBufferList.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace KVTCore {

class KVTInputStream;
class KVTUnzippingInputStream;
class KVTZippingOutputStream;
struct unzArchive;
struct zipArchive;
struct zipCopiedData;

// A zip archive open either for unzipping (mode UnzipMode) or for zipping
// (any other mode, which is then the deflate level of every entry, 0 to 9).
// One entry is open at a time: opening an entry closes the one before, and
// a stream left on the earlier entry then fails with "No file open for ...".
// Used by one thread at a time, with its streams.
class KVTZipFileDescriptor : public KVTFileDescriptor, public virtual KVTCoreMemory {
public:
    static constexpr int UnzipMode = -2;
    // The message of an archive that cannot be opened for unzipping (no end
    // record: not a zip archive at all); callers that classify plain files
    // recognise it.
    static constexpr const wchar_t* OpenForUnzippingFailedMessage =
        L"Failed to open zip archive for unzipping";

    enum EncryptionState : std::uint32_t { Encrypted = 0, NotEncrypted = 1, Undetermined = 2 };

    KVTZipFileDescriptor(const KVTFile& file, int mode);
    // Reads the archive from a caller's stream, which is neither taken over
    // nor deleted.
    explicit KVTZipFileDescriptor(KVTInputStream* source);
    ~KVTZipFileDescriptor() override;
    KVTZipFileDescriptor(const KVTZipFileDescriptor&) = delete;
    KVTZipFileDescriptor& operator=(const KVTZipFileDescriptor&) = delete;

    void open() override;
    // Closes whichever side is open. Closing the zipping side writes the
    // central directory: a failure there (a full disk, an entry that failed
    // earlier) throws KVTIOException, and the handle is gone either way. The
    // destructor closes quietly.
    void close() override;
    std::size_t size() override;
    // Raw archive bytes of the source (not an entry); seek returns the
    // source's position before the move.
    std::size_t read(void* buffer, std::size_t bytes) override;
    long seek(int origin, long offset) override;
    virtual void openIndexed(tKVTOwnedBufferList& index);

    // True when the entry exists (case-sensitive); also records whether the
    // archive holds an encrypted entry (probeEncryption).
    bool locate(const KVTString& name);
    // Records and returns whether any entry of the open archive is encrypted
    // (Encrypted, NotEncrypted, or Undetermined when the directory cannot be
    // read). The layout kept with the index answers: no entry is read again.
    std::uint32_t probeEncryption();
    // A new stream on the entry; the caller owns it.
    KVTUnzippingInputStream* unzip(const KVTString& name, const KVTString& password);
    // The same for the entry the last successful locate found, while no
    // other lookup or entry came between.
    KVTUnzippingInputStream* unzipLocated(const KVTString& password);
    // A new stream on a new entry at `level` (0 to 9), or at the descriptor's
    // level when it is negative; the caller owns it.
    KVTZippingOutputStream* zip(const KVTString& name, const KVTString& password, bool omitMakerExtraField,
                                int level = -1);
    // A new stream on a new entry that takes another archive's stored bytes
    // as they are (KVTZippingOutputStream::openCopied); the caller owns it.
    KVTZippingOutputStream* zipCopied(const KVTString& name, const zipCopiedData& data);

    std::uint32_t encryptionState() const noexcept { return _encryptionState; }
    int mode() const noexcept { return _mode; }

    // A descriptor kept open to serve one stream after another (a package
    // reader's during a load) is lent to each stream in turn and given back
    // when the stream ends, maybe on another thread: lend() is true when it
    // was free and is now taken.
    bool lend() noexcept
    {
        bool free = false;
        return _lent.compare_exchange_strong(free, true, std::memory_order_acq_rel);
    }
    void giveBack() noexcept { _lent.store(false, std::memory_order_release); }

protected:
    // A subclass may open the zip handle itself (with a package header).
    bool _zipping() const noexcept { return _zipHandle != nullptr; }
    void _setZipHandle(zipArchive* handle) noexcept { _zipHandle = handle; }

private:
    KVTUnzippingInputStream* _newStream();
    KVTZippingOutputStream* _newZipStream(int level);

    int _mode;
    std::uint32_t _encryptionState = Undetermined;
    zipArchive* _zipHandle = nullptr;
    unzArchive* _archive = nullptr;
    KVTInputStream* _source = nullptr;
    tKVTOwnedBufferList _index;
    std::atomic<bool> _lent{false};
};

} // namespace KVTCore

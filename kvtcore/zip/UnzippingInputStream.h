#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/Stream.h"
#include "kvtcore/zip/unzip.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace KVTCore {

class KVTString;
class KVTZipFileDescriptor;

// The uncompressed bytes of one entry. The read that delivers the last byte
// checks CRC-32 and size; a damaged, truncated or oversized entry raises
// KVTIOException, a wrong password KVTInvalidPasswordException.
class KVTUnzippingInputStream : public KVTInputStream, public virtual KVTCoreMemory {
public:
    explicit KVTUnzippingInputStream(unzArchive* archive) noexcept;
    ~KVTUnzippingInputStream() override;
    KVTUnzippingInputStream(const KVTUnzippingInputStream&) = delete;
    KVTUnzippingInputStream& operator=(const KVTUnzippingInputStream&) = delete;

    void open(const KVTString& name, const KVTString& password);
    // The same for the entry the archive stands on (the one its last
    // successful lookup found): no second lookup of the name.
    void openCurrent(const KVTString& password);

    std::size_t available() override;
    std::size_t read(void* buffer, std::size_t bytes) override;
    long seek(int origin, long offset) override;

    // The entry as stored, for a copy into another archive: its record and
    // its stored bytes, checked as they go (unzReadEntryRaw), with the errors
    // of read. An entry is read in one form only; an encrypted one not raw.
    const unzEntryInformation& record() const noexcept { return _record; }
    std::size_t rawAvailable();
    std::size_t readRaw(void* buffer, std::size_t bytes);

    // The entry's CRC-32 once it has been read whole and found right (by
    // either read); none before, or once another entry of the archive was
    // opened.
    std::optional<std::uint32_t> verifiedCrc() const noexcept;

    // Keeps the descriptor alive with the stream, deleting it when owned.
    void attach(KVTZipFileDescriptor* descriptor, bool own) noexcept;
    // Takes a lent descriptor (KVTZipFileDescriptor::lend) along, giving it
    // back once the stream's entry is closed.
    void borrow(std::shared_ptr<KVTZipFileDescriptor> lent) noexcept;

private:
    unzArchive* _entryArchive(const char* function) const;
    // The read's result as a count, or its error thrown.
    static std::size_t _delivered(unzArchive* archive, long result, std::size_t bytes, std::uint32_t available,
                                  const char* function);

    unzArchive* _archive;
    std::uint32_t _available = 0;
    unzEntryInformation _record;
    bool _raw = false; // read raw since opened
    KVTZipFileDescriptor* _descriptor = nullptr;
    bool _ownsDescriptor = false;
    std::shared_ptr<unzEntryTicket> _ticket;
    std::shared_ptr<KVTZipFileDescriptor> _lent;
};

} // namespace KVTCore

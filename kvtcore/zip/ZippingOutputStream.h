#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/Stream.h"
#include "kvtcore/zip/ZipFormat.h"

#include <cstddef>
#include <memory>

namespace KVTCore {

class KVTString;
struct zipArchive;
struct zipCopiedData;

// Writes one deflated entry. Call close to learn whether the entry was
// completed; the destructor closes quietly.
class KVTZippingOutputStream : public KVTOutputStream, public virtual KVTCoreMemory {
public:
    KVTZippingOutputStream(zipArchive* archive, int level) noexcept;
    ~KVTZippingOutputStream() override;
    KVTZippingOutputStream(const KVTZippingOutputStream&) = delete;
    KVTZippingOutputStream& operator=(const KVTZippingOutputStream&) = delete;

    // Unless omitMakerExtraField, the entry carries the toolkit's extra field,
    // and an encrypted one then uses the toolkit's key set-up.
    void open(const KVTString& name, const KVTString& password, bool omitMakerExtraField);
    // An entry whose stored bytes another archive's plain entry gives
    // (zipOpenEntryCopied): write takes them as they are.
    void openCopied(const KVTString& name, const zipCopiedData& data);

    void flush() override {}
    std::size_t write(const void* buffer, std::size_t bytes) override;
    // Completes the entry; KVTIOException when that fails. Does nothing when
    // no entry is open.
    void close();
    // The entry's last bytes, then its close (KVTIOException "Failed to
    // deflate bytes" when either fails): a level 0 entry's bytes go to the
    // file from where they lie.
    void writeLast(const void* buffer, std::size_t bytes);
    // The same of pieces end to end, none of them gathered first.
    void writeLast(const KVTBytePiece* pieces, std::size_t count);

private:
    zipArchive* _entryArchive(const char* function) const;
    // The open's result as the stream reports it.
    void _opened(int result);

    zipArchive* _archive;
    int _level;
    std::shared_ptr<KVTZipTicket<zipArchive>> _ticket;
};

} // namespace KVTCore

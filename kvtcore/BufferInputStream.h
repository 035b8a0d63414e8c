#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/OwnedLink.h"
#include "kvtcore/Stream.h"

#include <cstddef>

namespace KVTCore {

// Reads a caller's memory block (never copied, never freed), or forwards
// every call to a chained input stream.
class KVTBufferInputStream : public KVTInputStream, public virtual KVTCoreMemory {
public:
    KVTBufferInputStream(const void* block, std::size_t bytes) noexcept;
    // Chained form; the source may be given later through attach.
    KVTBufferInputStream(KVTInputStream* source, bool own) noexcept;
    ~KVTBufferInputStream() override = default;
    KVTBufferInputStream(const KVTBufferInputStream&) = delete;
    KVTBufferInputStream& operator=(const KVTBufferInputStream&) = delete;

    // Sets the chained stream; an owned previous one is deleted. A filter
    // that keeps state per source starts afresh here.
    virtual void attach(KVTInputStream* source, bool own);

    std::size_t available() override;
    std::size_t read(void* buffer, std::size_t bytes) override;
    // Without a chained stream the position stays within 0 and the size.
    long seek(int origin, long offset) override;
    // The block's bytes not read yet, taken as read: a reader that can use
    // them where they lie spares a copy. Null and 0 in the chained form.
    const unsigned char* readInPlace(std::size_t& bytes) noexcept;

private:
    const unsigned char* _block = nullptr;
    std::size_t _position = 0;
    std::size_t _size = 0;
    KVTOwnedLink<KVTInputStream> _chained;
};

} // namespace KVTCore

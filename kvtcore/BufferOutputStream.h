#pragma once

#include "kvtcore/CoreMemory.h"
#include "kvtcore/OwnedLink.h"
#include "kvtcore/Stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace KVTCore {

// Collects bytes in a growable memory block (growable mode), or buffers them
// in front of a chained output stream (buffered mode). The block at least
// doubles when it grows; a growable stream never grows past its maximum.
class KVTBufferOutputStream : public KVTOutputStream, public virtual KVTCoreMemory {
public:
    // Growable mode; maximumSize 0 means no limit. Nothing is allocated
    // until the first write.
    KVTBufferOutputStream(std::uint32_t initialSize, std::uint32_t maximumSize) noexcept;
    // Buffered mode in front of chained, without a maximum.
    KVTBufferOutputStream(KVTOutputStream* chained, bool own, std::uint32_t initialSize) noexcept;
    ~KVTBufferOutputStream() override;
    KVTBufferOutputStream(const KVTBufferOutputStream&) = delete;
    KVTBufferOutputStream& operator=(const KVTBufferOutputStream&) = delete;

    // Hands the bytes held to the chained stream and flushes it; without a
    // chained stream it does nothing. Deleting the stream does not flush.
    void flush() override;
    std::size_t write(const void* buffer, std::size_t bytes) override;

    virtual std::uint32_t bytes() const;
    // A copy of the bytes held in a new block (release with delete[]);
    // null and 0 when the stream has no block.
    virtual std::uint32_t buffer(unsigned char** out) const;
    // The block itself, valid until the next write.
    virtual const unsigned char* data() const;

protected:
    // Where `bytes` more can be composed in the block itself, without the
    // copy a write makes: null when the block does not have that room now.
    // What was composed is kept by `commit`; the next flush clears the room
    // either way.
    unsigned char* room(std::size_t bytes) noexcept
    {
        if (_block == nullptr || _initialSize == 0 || bytes > _freeSpace())
            return nullptr;
        _used = std::max(_used, _held + static_cast<std::uint32_t>(bytes));
        return _block + _held;
    }
    // Keeps `bytes` composed in the room (at most what it was asked for).
    void commit(std::size_t bytes) noexcept { _held += static_cast<std::uint32_t>(bytes); }

    // Lets a derived class fill a block of its own (never grown or freed
    // here); a write that finds it full raises KVTIOException.
    void supplyBlock(unsigned char* block, std::uint32_t capacity) noexcept;
    // Points a buffered stream that holds nothing (flushed) at another
    // chained stream, its block kept for the next one's bytes.
    void rechain(KVTOutputStream* chained, bool own) noexcept { _chained.reset(chained, own); }

private:
    void _drain(const char* function);
    std::uint32_t _freeSpace() const noexcept { return _capacity - _held; }

    unsigned char* _block = nullptr;
    std::uint32_t _held = 0;
    std::uint32_t _capacity = 0;
    // The bytes from the block's start that were written since the last
    // clear, which the next flush clears.
    std::uint32_t _used = 0;
    KVTOwnedLink<KVTOutputStream> _chained;
    std::uint32_t _maximumSize = 0;
    // 0: the block is not the stream's to allocate or free.
    std::uint32_t _initialSize = 0;
};

} // namespace KVTCore

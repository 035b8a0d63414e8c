/*
 * Gathers written bytes in one block and, depending on how it was set up, grows that block,
 * empties it into a chained stream, or fills a block supplied by a derived class. An initial size
 * of zero marks the supplied kind, which is neither grown nor freed. The held count says how much
 * of the block is pending output, while a separate high-water mark says how much of it has been
 * touched since the last clear. Write and flush share the draining step, but flush alone clears
 * the block and passes the flush on.
 */
#include "kvtcore/BufferOutputStream.h"

#include "kvtcore/Exception.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#define KVT_SOURCE_UNIT L"kvtcore/BufferOutputStream"

namespace KVTCore {

KVTBufferOutputStream::KVTBufferOutputStream(std::uint32_t initialSize,
                                             std::uint32_t maximumSize) noexcept
    : _maximumSize(maximumSize), _initialSize(initialSize)
{
}

KVTBufferOutputStream::KVTBufferOutputStream(KVTOutputStream* chained, bool own,
                                             std::uint32_t initialSize) noexcept
    : _chained(chained, own), _initialSize(initialSize)
{
}

KVTBufferOutputStream::~KVTBufferOutputStream()
{
    if (_initialSize != 0)
        std::free(_block);
}

void KVTBufferOutputStream::supplyBlock(unsigned char* block, std::uint32_t capacity) noexcept
{
    // Must run before the initial size is set to zero below, since that value tells whether the
    // old block was allocated here.
    if (_initialSize != 0)
        std::free(_block);
    _block = block;
    _capacity = block != nullptr ? capacity : 0;
    _held = 0;
    // What the block held before is not known: the first flush clears it all.
    _used = _capacity;
    _initialSize = 0;
}

// Hands the bytes held to the chained stream; a stream that takes fewer
// would lose the rest silently, so that is a failure.
void KVTBufferOutputStream::_drain(const char* function)
{
    if (_held != 0 && _chained.get()->write(_block, _held) != _held) {
        throw KVTIOException(L"Failed to write buffered bytes", function, KVT_THROW_UNIT,
                             __LINE__);
    }
    // The high-water mark is left alone: after 80 bytes are drained and 50 more written, it is
    // still 80, so the next flush clears the older bytes as well.
    _held = 0;
}

void KVTBufferOutputStream::flush()
{
    if (_chained.get() == nullptr || _block == nullptr)
        return;
    // Draining comes before the clearing below, which would otherwise wipe bytes not yet handed
    // on. If it throws, the block is not cleared.
    _drain("KVTCore::KVTBufferOutputStream::flush");
    _chained.get()->flush();
    // Only what was written since the last clear: the rest is clear still,
    // or was never written (a serializer's block of 16 KB usually holds a
    // descriptor of a few hundred bytes).
    std::memset(_block, 0, _used);
    _used = 0;
}

std::size_t KVTBufferOutputStream::write(const void* buffer, std::size_t length)
{
    if (_block == nullptr) {
        if (_initialSize == 0) {
            KVT_THROW(KVTNullPointerException, L"No buffer provided",
                      "KVTCore::KVTBufferOutputStream::write");
        }
        _block = static_cast<unsigned char*>(std::malloc(_initialSize));
        if (_block == nullptr) {
            KVT_THROW(KVTMemoryException, L"Failed to allocate buffer",
                      "KVTCore::KVTBufferOutputStream::write");
        }
        _capacity = _initialSize;
        _held = 0;
    }

    // A supplied block takes what fits and returns that count, which may be less than length;
    // callers must check it.
    if (_initialSize == 0) {
        std::size_t count = length < _freeSpace() ? length : _freeSpace();
        if (count == 0)
            KVT_THROW(KVTIOException, L"Buffer full", "KVTCore::KVTBufferOutputStream::write");
        std::memcpy(_block + _held, buffer, count);
        _held += static_cast<std::uint32_t>(count);
        _used = std::max(_used, _held);
        return count;
    }

    // With a chained stream the held bytes are drained first and the room tested again, so the
    // block grows only when length exceeds its whole capacity. Without one, growth keeps the held
    // bytes in place.
    while (length > _freeSpace()) {
        if (_chained.get() != nullptr && _held != 0) {
            _drain("KVTCore::KVTBufferOutputStream::write");
            continue;
        }
        // Double the space needed or the capacity, whichever is larger;
        // computed in 64 bits, and never past the 32-bit range.
        bool fits = length <= UINT32_MAX - _held;
        // With 80 of 100 bytes held and 50 more to write, needed is 130 and grown 260. The maximum
        // is compared with the doubled figure, not with needed.
        std::uint64_t needed = fits ? _held + static_cast<std::uint64_t>(length) : UINT64_MAX;
        std::uint64_t grown = fits && needed > _capacity ? 2 * needed
                                                         : 2 * static_cast<std::uint64_t>(_capacity);
        if (!fits || (_maximumSize != 0 && grown > _maximumSize)) {
            KVT_THROW(KVTIOException, L"Cannot resize stream buffer - exceeded requested maximum",
                      "KVTCore::KVTBufferOutputStream::write");
        }
        // Capping is still enough room, because needed was checked to fit in 32 bits.
        if (grown > UINT32_MAX)
            grown = UINT32_MAX;
        // The result goes into a local first: when realloc fails the old block remains valid,
        // still holds its bytes and is still freed by the destructor.
        void* block = std::realloc(_block, static_cast<std::size_t>(grown));
        if (block == nullptr) {
            KVT_THROW(KVTMemoryException, L"Failed to resize buffer",
                      "KVTCore::KVTBufferOutputStream::write");
        }
        _block = static_cast<unsigned char*>(block);
        _capacity = static_cast<std::uint32_t>(grown);
    }

    if (length != 0)
        std::memcpy(_block + _held, buffer, length);
    _held += static_cast<std::uint32_t>(length);
    _used = std::max(_used, _held);
    return length;
}

std::uint32_t KVTBufferOutputStream::bytes() const
{
    return _held;
}

std::uint32_t KVTBufferOutputStream::buffer(unsigned char** out) const
{
    if (out == nullptr) {
        KVT_THROW(KVTInvalidArgumentException, L"No buffer provided",
                  "KVTCore::KVTBufferOutputStream::buffer");
    }
    *out = nullptr;
    if (_block == nullptr)
        return 0;
    // An existing block with nothing held yields a one-byte allocation and a count of 0, so the
    // caller gets a non-null pointer to release, unlike the case of no block.
    unsigned char* copy = new (std::nothrow) unsigned char[_held != 0 ? _held : 1];
    if (copy == nullptr) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate new buffer",
                  "KVTCore::KVTBufferOutputStream::buffer");
    }
    if (_held != 0)
        std::memcpy(copy, _block, _held);
    *out = copy;
    return _held;
}

const unsigned char* KVTBufferOutputStream::data() const
{
    // Null until the first write or a supplied block; only the first bytes() bytes are content.
    return _block;
}

} // namespace KVTCore

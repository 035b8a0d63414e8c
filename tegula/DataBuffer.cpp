/*
 * Holds two process-wide byte limits as atomics that threads may read and change without a lock,
 * and the owned buffer whose allocations the first of them caps.
 */
#include "tegula/DataBuffer.h"

#include "tegula/Processor.h"

#include <atomic>
#include <new>

namespace Tegula {

namespace {

std::atomic<std::int64_t> gBufferLimit{std::int64_t{1} << 30};
std::atomic<std::int64_t> gImageLimit{std::int64_t{1} << 31};

} // namespace

std::int64_t bufferLimit() noexcept
{
    return gBufferLimit.load(std::memory_order_relaxed);
}

void setBufferLimit(std::int64_t bytes) noexcept
{
    gBufferLimit.store(bytes, std::memory_order_relaxed);
}

std::int64_t imageLimit() noexcept
{
    return gImageLimit.load(std::memory_order_relaxed);
}

void setImageLimit(std::int64_t bytes) noexcept
{
    gImageLimit.store(bytes, std::memory_order_relaxed);
}

bool withinImageLimit(std::int64_t rowBytes, std::int64_t rows) noexcept
{
    // Both factors come from file headers: each is bounded before they multiply.
    const std::int64_t limit = imageLimit();
    // Dividing the limit avoids a product that could overflow: with a limit of 1000 and rows of
    // 300 bytes, 3 rows pass and 4 do not.
    return rowBytes >= 1 && rows >= 1 && rowBytes <= limit && rows <= limit / rowBytes;
}

unsigned char* DataBuffer::resize(std::int32_t n) noexcept
{
    // The old bytes go first, so the contents are not carried over, even when the new allocation
    // fails.
    delete[] _bytes;
    _bytes = nullptr;
    _size = n;
    if (n >= 1) {
        if (n <= bufferLimit())
            _bytes = new (std::nothrow) unsigned char[static_cast<std::size_t>(n)];
        if (!_bytes)
            _size = 0;
    }
    return _bytes;
}

DataBuffer& DataBuffer::assign(const DataBuffer& other) noexcept
{
    if (other._bytes == _bytes)
        return *this;
    if (resize(other._size) && other._bytes)
        copyBytes(_bytes, other._bytes, other._size);
    return *this;
}

} // namespace Tegula

#include "tegula/DataBuffer.h"

#include "tegula/Processor.h"

#include <atomic>
#include <new>

namespace Tegula {

namespace {

std::atomic<std::int64_t> gBufferLimit{std::int64_t{1} << 30};

} // namespace

std::int64_t bufferLimit() noexcept
{
    return gBufferLimit.load(std::memory_order_relaxed);
}

void setBufferLimit(std::int64_t bytes) noexcept
{
    gBufferLimit.store(bytes, std::memory_order_relaxed);
}

unsigned char* DataBuffer::resize(std::int32_t n) noexcept
{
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

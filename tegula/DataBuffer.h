#pragma once

#include <cstdint>

namespace Tegula {

// The largest single buffer the library allocates for rows, tiles and file
// sizes taken from a file; tests and fuzz targets lower it.
std::int64_t bufferLimit() noexcept;
void setBufferLimit(std::int64_t bytes) noexcept;

// The most bytes the delivered rows of one frame may hold together (2 GiB
// unless lowered): readers refuse a frame declared larger before they
// decode anything.
std::int64_t imageLimit() noexcept;
void setImageLimit(std::int64_t bytes) noexcept;
// True when `rows` rows of `rowBytes` bytes each are at least one byte and
// stay within the image limit.
bool withinImageLimit(std::int64_t rowBytes, std::int64_t rows) noexcept;

// An owned byte array. A failed allocation (or one above the buffer limit)
// leaves size 0 and no bytes.
class DataBuffer {
public:
    DataBuffer() noexcept = default;
    explicit DataBuffer(std::int32_t n) noexcept { resize(n); }
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;
    virtual ~DataBuffer() { delete[] _bytes; }

    virtual std::int32_t size() const noexcept { return _size; }
    virtual unsigned char* data() noexcept { return _bytes; }
    virtual const unsigned char* data() const noexcept { return _bytes; }
    virtual unsigned char* resize(std::int32_t n) noexcept;
    virtual DataBuffer& assign(const DataBuffer& other) noexcept;

private:
    std::int32_t _size = 0;
    unsigned char* _bytes = nullptr;
};

} // namespace Tegula

/*
 * Keeps a byte stream and the rows of an image in memory, behind the stream and row iterator
 * interfaces. The stream is in one mode at a time: setMode() leaves 0 for 1, reading, or 2,
 * writing, and close() goes back to 0, so bytes written can be read back from the same object. The
 * iterator cuts one contiguous image into rows of equal length.
 */
#pragma once

#include "tegula/DataBuffer.h"
#include "tegula/ImageFileInterface.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace TegulaTest {

// A byte stream in memory: read what it was given, or collect what is written.
class MemoryStream : public Tegula::DataStreamInterface {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<unsigned char> bytes) : bytes(std::move(bytes)) {}

    void read(int count, void* buffer, int& countRead) override
    {
        // Stays -1 outside mode 1; a read at the end of the bytes gives 0 instead.
        countRead = -1;
        if (mode != 1)
            return;
        // The subtraction is unsigned, so position must not exceed the size. With 10 bytes and
        // position 8, a read of 4 gives 2.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), bytes.size() - position);
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        countRead = static_cast<int>(n);
    }
    bool write(int count, const void* buffer) override
    {
        if (mode != 2 || failWrites)
            return false;
        const auto* p = static_cast<const unsigned char*>(buffer);
        bytes.insert(bytes.end(), p, p + count);
        return true;
    }
    bool setMode(int m) override
    {
        if (mode != 0)
            return false;
        mode = m;
        // The bytes are kept, so writing appends to what is already there.
        position = 0;
        return true;
    }
    bool rewind() override
    {
        if (mode != 1)
            return false;
        position = 0;
        ++rewinds;
        return true;
    }
    void close() override
    {
        mode = 0;
        ++closes;
    }

    std::vector<unsigned char> bytes;
    std::size_t position = 0;
    int mode = 0;
    int closes = 0;
    int rewinds = 0;
    bool failWrites = false;
};

// Rows held in memory, handed to a writer.
class BytesRowIterator : public Tegula::RowIteratorInterface {
public:
    BytesRowIterator(int width, int height, int rowBytes, std::vector<unsigned char> image)
        : _width(width), _height(height), _rowBytes(rowBytes), _image(std::move(image))
    {
    }
    int rowBytes() const override { return _rowBytes; }
    void readRow(Tegula::DataBuffer& row) override
    {
        const std::size_t at = static_cast<std::size_t>(_row) * static_cast<std::size_t>(_rowBytes);
        std::memcpy(row.data(), _image.data() + at, static_cast<std::size_t>(std::min(_rowBytes, row.size())));
    }
    // Never reports the end: the caller counts rows by height().
    bool nextRow() override { return ++_row, true; }
    int height() const override { return _height; }
    int width() const override { return _width; }
    void start() override { _row = 0; }
    void finish() override {}

private:
    int _width, _height, _rowBytes;
    std::vector<unsigned char> _image;
    int _row = 0;
};

} // namespace TegulaTest

#pragma once

#include "tegula/DataBuffer.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/Session.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace TegulaTest {

// A session with the eleven codecs over a scratch folder.
class CodecSession : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string write(const Bytes& bytes, const std::string& extension = ".img");

    struct Opened {
        std::unique_ptr<Tegula::ReadImageFileInterface> file;
        std::unique_ptr<Tegula::ReadImageFileFrameInterface> frame;
    };
    // Frame `index` of the file opened straight through the codec.
    Opened open(const Tegula::ImageFormatCodec& codec, const std::string& path, int index = 0);
    Opened open(const Tegula::ImageFormatCodec& codec, const Bytes& bytes, int index = 0)
    {
        return open(codec, write(bytes), index);
    }

    // Identifies the file and reads it through a descriptor: the codec that
    // recognised it, size, model kind and bits, palette, the first
    // `pixelBytes` of every row.
    struct Described {
        int answer = -1;
        Tegula::ImageFormatCodec* codec = nullptr;
        Tegula::Size size;
        int kind = -1, bitsUsed = -1;
        std::vector<Bytes> rows;
    };
    Described describe(const std::string& path, std::size_t pixelBytes);

    TempFolder folder;
    Tegula::TEGULASession* session = nullptr;
    Tegula::StandardCodecs codecs;
    int next = 0;
};

// Every row an iterator delivers, each cut to `bytes` (empty when there is
// no iterator).
std::vector<Bytes> iteratedRows(Tegula::ReadImageFileFrameInterface& frame, std::size_t bytes);

// The palette of a frame as 0xRRGGBB values.
std::vector<std::uint32_t> paletteOf(const Tegula::ReadImageFileFrameInterface& frame);

// Rows held in memory for a writer.
class VectorRows : public Tegula::RowIteratorInterface {
public:
    VectorRows(int width, std::vector<Bytes> rows, int rowBytes = -1);
    int rowBytes() const override { return _rowBytes; }
    void readRow(Tegula::DataBuffer& row) override;
    bool nextRow() override;
    int height() const override { return static_cast<int>(_rows.size()); }
    int width() const override { return _width; }
    void start() override { _next = 0; }
    void finish() override { ++finished; }
    int finished = 0;

private:
    int _width;
    std::vector<Bytes> _rows;
    int _rowBytes;
    std::size_t _next = 0;
};

// RGBA bytes of 0xRRGGBBAA values.
Bytes rgba(std::initializer_list<unsigned> pixels);

Bytes readFile(const std::string& path);

} // namespace TegulaTest

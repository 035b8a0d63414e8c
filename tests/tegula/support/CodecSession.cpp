/*
 * Supplies the fixture and helpers for codec tests. Every test starts with a session on a scratch
 * file and registered codecs, writes byte images into the scratch folder, and reads them back
 * either straight through a codec or through a descriptor. VectorRows works in the other direction
 * and serves rows from memory to a writer.
 */
#include "tests/tegula/support/CodecSession.h"

#include "tegula/RowProvider.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace TegulaTest {

using namespace Tegula;

void CodecSession::SetUp()
{
    session = getOrCreateSession(localFile(folder.path("IMG.tmp")), 0);
    codecs.registerWith(*session);
}

void CodecSession::TearDown()
{
    destroySession();
}

std::string CodecSession::write(const Bytes& bytes, const std::string& extension)
{
    // The counter gives each file its own name, f0.img and then f1.img, so a later write leaves
    // earlier files alone.
    return folder.file("f" + std::to_string(next++) + extension, bytes);
}

CodecSession::Opened CodecSession::open(const ImageFormatCodec& codec, const std::string& path, int index)
{
    Opened opened;
    opened.file.reset(codec.openReader(localFile(path)));
    if (opened.file)
        opened.frame.reset(opened.file->openFrame(index));
    return opened;
}

CodecSession::Described CodecSession::describe(const std::string& path, std::size_t pixelBytes)
{
    Described out;
    out.answer = FileReadDescriptor::identifyFile(localFile(path), out.codec);
    if (out.answer != 0)
        return out;
    FileReadDescriptor image(localFile(path));
    image.size(out.size);
    if (const DataModel* model = image.dataModel()) {
        out.kind = model->modelKind();
        out.bitsUsed = model->bitsUsedPerPixel();
    }
    std::unique_ptr<RowProviderInterface> rows(image.rowProvider());
    if (!rows)
        return out;
    DataBuffer buffer(rows->rowBytes());
    while (rows->rowsRemaining() > 0) {
        rows->getNextRow(buffer);
        // Copies from the start of the buffer without a clamp, so pixelBytes must not exceed
        // rowBytes(); iteratedRows does clamp.
        out.rows.emplace_back(buffer.data(), buffer.data() + pixelBytes);
    }
    return out;
}

std::vector<Bytes> iteratedRows(ReadImageFileFrameInterface& frame, std::size_t bytes)
{
    std::vector<Bytes> out;
    std::unique_ptr<RowIteratorInterface> rows(frame.createRowIterator());
    if (!rows)
        return out;
    DataBuffer buffer(std::max(rows->rowBytes(), 1));
    rows->start();
    for (int y = 0; y < rows->height(); ++y) {
        rows->readRow(buffer);
        out.emplace_back(buffer.data(), buffer.data() + std::min<std::size_t>(bytes, static_cast<std::size_t>(buffer.size())));
        rows->nextRow();
    }
    rows->finish();
    return out;
}

std::vector<std::uint32_t> paletteOf(const ReadImageFileFrameInterface& frame)
{
    const int count = frame.paletteSize();
    std::vector<unsigned char> rgb(static_cast<std::size_t>(std::max(count, 0)) * 3);
    if (count > 0)
        frame.palette(count, rgb.data());
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        out.push_back((std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2]);
    return out;
}

// A negative rowBytes takes the size of the first row, or 0 without rows. This reads _rows, so
// that member has to stay declared before _rowBytes.
VectorRows::VectorRows(int width, std::vector<Bytes> rows, int rowBytes)
    : _width(width), _rows(std::move(rows)),
      _rowBytes(rowBytes >= 0 ? rowBytes : _rows.empty() ? 0 : static_cast<int>(_rows.front().size()))
{
}

// Does not advance; only nextRow() does. A short row leaves the tail of the buffer as it was, and
// a read past the last row changes nothing.
void VectorRows::readRow(DataBuffer& row)
{
    if (_next < _rows.size())
        std::memcpy(row.data(), _rows[_next].data(), std::min<std::size_t>(_rows[_next].size(), static_cast<std::size_t>(row.size())));
}

bool VectorRows::nextRow()
{
    // The result never signals the end, so callers have to count rows against height().
    ++_next;
    return true;
}

Bytes rgba(std::initializer_list<unsigned> pixels)
{
    Bytes out;
    for (unsigned p : pixels)
        out.insert(out.end(), {static_cast<unsigned char>(p >> 24), static_cast<unsigned char>(p >> 16),
                               static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)});
    return out;
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace TegulaTest

/*
 * Holds the helpers that format readers and writers share: walking property sets, comparing texts,
 * buffered forward reading and writing an output file. The reader keeps its own file offset and
 * passes it with each request, so several readers can work on one file without disturbing each
 * other. Reading reports failure through return values, whereas writing after a successful open
 * reports it by exception.
 */
#include "tegula/codecs/FrameSupport.h"

#include "tegula/Exception.h"
#include "tegula/codecs/SideFiles.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace Tegula {

void readSideFiles(FormatCodecPropertySetIterator* set, int rows, int columns,
                   const std::function<void(FormatCodecExternalCorrelation&)>& prepare)
{
    if (!set)
        return;
    for (set->reset(); !set->atEnd(); set->next()) {
        // Members of other types are passed over, and a null member too, as dynamic_cast yields
        // null for it. The image size and the optional preparation come first so that they are in
        // place when the side file is read.
        if (auto* side = dynamic_cast<FormatCodecExternalCorrelation*>(set->current())) {
            side->setImageSize(rows, columns);
            if (prepare)
                prepare(*side);
            side->readSideFile();
        }
        set->releaseCurrent();
    }
}

FormatCodecPropertyInterface* takeFirstOf(FormatCodecPropertySetIterator* set,
                                          const std::function<bool(const FormatCodecPropertyInterface&)>& match)
{
    // Takes ownership at once, so the set is deleted on each way out, also when match throws. The
    // returned clone is made before that deletion.
    const std::unique_ptr<FormatCodecPropertySetIterator> owned(set);
    if (!owned)
        return nullptr;
    for (owned->reset(); !owned->atEnd(); owned->next()) {
        const FormatCodecPropertyInterface* member = owned->current();
        owned->releaseCurrent();
        if (member && match(*member))
            return member->clone();
    }
    return nullptr;
}

namespace {

bool isFrameByteEncoded(std::int32_t encoding)
{
    return encoding == EncodingAnsi || encoding == EncodingUtf8 || encoding == EncodingMultibyte;
}

} // namespace

bool sameCodecText(const StringBuffer& a, const StringBuffer& b)
{
    if (isFrameByteEncoded(a.encoding()) && isFrameByteEncoded(b.encoding()))
        return toUtf8(a) == toUtf8(b);
    if (a.encoding() == EncodingUtf16 && b.encoding() == EncodingUtf16)
        return toUtf16Text(a) == toUtf16Text(b);
    // A byte-encoded text never equals a UTF-16 one here, even if both spell the same characters.
    return false;
}

bool SequentialReader::_refill()
{
    _at = _filled = 0;
    if (_ended)
        return false;
    _filled = _file.readSome(_offset, _buffer, sizeof _buffer);
    // _offset points behind the buffered bytes, which is why position() subtracts the unread rest.
    // After a first refill of 4096 bytes and a 13-byte read it gives 4096 - 4083 = 13.
    _offset += static_cast<std::int64_t>(_filled);
    _ended = _filled == 0;
    return _filled > 0;
}

bool SequentialReader::read(void* out, std::size_t count)
{
    auto* bytes = static_cast<unsigned char*>(out);
    while (count > 0) {
        // Refilling inside the loop lets a read span buffers. If the file ends midway, the bytes
        // already copied stay in out and stay consumed.
        if (_at == _filled && !_refill())
            return false;
        const std::size_t n = std::min(count, _filled - _at);
        std::memcpy(bytes, _buffer + _at, n);
        bytes += n, _at += n, count -= n;
    }
    return true;
}

bool SequentialReader::skip(std::int64_t count)
{
    if (count < 0)
        return false;
    const auto buffered = static_cast<std::int64_t>(_filled - _at);
    if (count <= buffered) {
        _at += static_cast<std::size_t>(count);
        return true;
    }
    // With 96 bytes left in the buffer at position 4000, skipping 50 only moves _at, while
    // skipping 200 seeks to 4200. Landing exactly on the end of the file succeeds, and the next
    // read fails.
    const std::int64_t target = position() + count;
    if (target > _file.size())
        return false;
    seek(target);
    return true;
}

bool SequentialReader::le16(unsigned& v)
{
    unsigned char b[2];
    if (!read(b, 2))
        return false;
    v = loadLe16(b);
    return true;
}

bool SequentialReader::le32(std::uint32_t& v)
{
    unsigned char b[4];
    if (!read(b, 4))
        return false;
    v = loadLe32(b);
    return true;
}

bool WriteFileState::open(const FileSpecifier& file)
{
    // One object serves one output file: a second open is refused while the handle is open.
    if (file.kind() != 0 || _handle.isOpen())
        return false;
    _spec = file;
    return _handle.createWork(file);
}

void WriteFileState::commit()
{
    if (!_handle.commit())
        raise<FileIOException>("Unable to write to the image file", 0);
}

void WriteFileState::writeAt(std::int64_t offset, const void* bytes, std::size_t count)
{
    if (!_handle.writeAt(offset, bytes, count))
        raise<FileIOException>("Unable to write to the image file", 0);
}

} // namespace Tegula

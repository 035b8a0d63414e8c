#pragma once

#include "tegula/CodecInterface.h"
#include "tegula/CodecProperties.h"
#include "tegula/codecs/SideFiles.h"
#include "tegula/platform/CodecFile.h"

#include <cstdint>
#include <functional>
#include <new>

namespace Tegula {

class FormatCodecExternalCorrelation;

// A codec's openReader: the correlation set, then the read file that owns it.
template <class ReadFile>
ReadImageFileInterface* openReadFile(const ImageFormatCodec* codec, const FileSpecifier& file,
                                     SideFileLocator* locator)
{
    FormatCodecPropertySetIterator* correlations = readCorrelations(codec, file, locator);
    auto* read = new (std::nothrow) ReadFile(const_cast<ImageFormatCodec*>(codec), file, correlations);
    if (!read)
        delete correlations;
    return read;
}

// Gives every side-file correlation of the set the image size, lets
// `prepare` set it up, then has it read its side file.
void readSideFiles(FormatCodecPropertySetIterator* set, int rows, int columns,
                   const std::function<void(FormatCodecExternalCorrelation&)>& prepare = {});

// A copy of the first member of the set that `match` accepts, or null; the
// set is deleted.
FormatCodecPropertyInterface* takeFirstOf(FormatCodecPropertySetIterator* set,
                                          const std::function<bool(const FormatCodecPropertyInterface&)>& match);

// Names compare as texts: both byte-encoded or both UTF-16, same characters.
bool sameCodecText(const StringBuffer& a, const StringBuffer& b);

// What a read file keeps of the last frame it refused for declaring a size
// beyond the image limit (ReadImageFileInterface::refusedForLimit).
class LimitRefusal {
public:
    void refuse(std::int64_t width, std::int64_t height) noexcept { _refused = true, _width = width, _height = height; }
    void clear() noexcept { _refused = false; }
    bool get(std::int64_t& width, std::int64_t& height) const noexcept
    {
        if (_refused)
            width = _width, height = _height;
        return _refused;
    }

private:
    bool _refused = false;
    std::int64_t _width = 0;
    std::int64_t _height = 0;
};

// Forward reads through a 4096-byte buffer over a codec file. Every read
// answers whether all its bytes arrived; at the end of the file it fails.
class SequentialReader {
public:
    explicit SequentialReader(const CodecFile& file, std::int64_t offset = 0) noexcept : _file(file), _offset(offset) {}

    void seek(std::int64_t offset) noexcept { _offset = offset, _at = _filled = 0, _ended = false; }
    std::int64_t position() const noexcept { return _offset - static_cast<std::int64_t>(_filled - _at); }
    bool read(void* out, std::size_t count);
    bool skip(std::int64_t count);
    // The next byte, or -1 at the end.
    int byte()
    {
        if (_at == _filled && !_refill())
            return -1;
        return _buffer[_at++];
    }
    bool u8(unsigned& v)
    {
        const int b = byte();
        return b >= 0 ? (v = static_cast<unsigned>(b), true) : false;
    }
    bool le16(unsigned& v);
    bool le32(std::uint32_t& v);

private:
    bool _refill();

    const CodecFile& _file;
    std::int64_t _offset;
    std::size_t _at = 0;
    std::size_t _filled = 0;
    // Once a read found the end, later ones do not ask the file again.
    bool _ended = false;
    unsigned char _buffer[4096];
};

inline std::uint16_t loadLe16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t loadLe32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

inline std::uint16_t loadBe16(const unsigned char* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t loadBe32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline void storeLe16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

inline void storeLe32(unsigned char* p, std::uint32_t v)
{
    storeLe16(p, v & 0xFFFF);
    storeLe16(p + 2, v >> 16);
}

// A write file's own file: created exclusively by open, removed when the
// write file goes without having written.
class WriteFileState {
public:
    bool open(const FileSpecifier& file);
    // A frame was written (or tried): the writer takes no other.
    void markWritten() noexcept { _written = true; }
    // Puts the whole file in place of its target (a work file until then,
    // gone with this object when never committed); throws when it cannot be.
    void commit();
    bool written() const noexcept { return _written; }
    const FileSpecifier& file() const noexcept { return _spec; }
    CodecFile& handle() noexcept { return _handle; }
    // Writes the bytes at the offset, throwing when they do not all arrive.
    void writeAt(std::int64_t offset, const void* bytes, std::size_t count);

private:
    FileSpecifier _spec;
    CodecFile _handle;
    bool _written = false;
};

} // namespace Tegula

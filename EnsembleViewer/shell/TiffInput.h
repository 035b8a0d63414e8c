#pragma once

// libtiff over a file's bytes in memory (or an open file), as the raster converter and the
// sheets' overlays read TIFF: the client procedures let no exception into
// libtiff, its errors are collected and its warnings dropped, and each
// single allocation it makes is bounded by a multiple of the input's size.

#include "kvtcore/BufferInputStream.h"

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The input file's bytes for libtiff; seek answers the position after the move.
class TIFFBufferInputStream : public KVTCore::KVTBufferInputStream {
public:
    TIFFBufferInputStream(const unsigned char* bytes, std::size_t size) noexcept
        : KVTBufferInputStream(bytes, size), _bytes(bytes), _size(size)
    {
    }
    long seek(int origin, long offset) override;
    std::size_t length() const noexcept { return _size; }
    const unsigned char* bytes() const noexcept { return _bytes; }

private:
    const unsigned char* _bytes;
    std::size_t _size;
};

// Messages libtiff gave during one use (warnings are dropped).
struct TiffMessages {
    std::vector<std::string> errors;
};

struct TiffOptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
// The options of an open for an input of `inputSize` bytes: errors to
// `messages`, warnings nowhere, single allocations bounded. Null when
// libtiff has no memory for them.
std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> OvTiffOpenOptions(std::uint64_t inputSize, TiffMessages& messages);

// libtiff opened for reading over the stream; null when libtiff refuses.
// `mapped` hands libtiff the stream's bytes as its mapping of the file, so
// that it reads strips and tiles where they lie: its RGBA reader reads an
// uncompressed tile whose bytes are no multiple of 1024 only from one.
TIFF* OpenTiffInput(TIFFBufferInputStream& stream, TiffMessages& messages, bool mapped = false);

// An open file libtiff reads on demand with pread, up to the size it had
// when opened: a file shortened meanwhile gives libtiff a short read and
// its error, where a mapping of it would fault on the pages gone.
struct TiffFileInput {
    int descriptor = -1;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
};
TIFF* OpenTiffInput(TiffFileInput& file, TiffMessages& messages);

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

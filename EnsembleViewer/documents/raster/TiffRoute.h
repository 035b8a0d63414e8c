#pragma once

// The TIFF route of the raster converter: a file with one image directory
// is stored whole; one with several is cut into single-page TIFFs in
// memory, each directory's tags and compressed strips or tiles copied as
// they are, reduced-resolution directories left out.

#include "EnsembleViewer/documents/raster/Raster2KVT.h"
#include "EnsembleViewer/shell/TiffInput.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/BufferOutputStream.h"

#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Results of the raw copies.
enum TiffCopyResult : int {
    TiffCopied = 1,
    TiffRawCopyFailed = -15, // a raw read or write failed, or a byte count the input cannot hold
    TiffImpossibleDepth = -16, // bits per sample or samples per pixel no image has
};

// Above this no page can be: a sheet's colour depth is one byte.
constexpr std::uint64_t TiffLargestDepth = 255;
// Bits per sample times samples per pixel, in 64 bits; false (and `depth`
// untouched) for 0 or more than 64 bits a sample, no samples, or a product
// above TiffLargestDepth.
bool TiffDepthOf(std::uint64_t bitsPerSample, std::uint64_t samplesPerPixel, std::int32_t& depth) noexcept;

// The page TIFFs of one conversion (their own bytes: the runs of the source
// they refer to stay there), end to end in blocks of a megabyte or
// more, which the sheets' resources read until the package is written: a
// few large blocks rather than one per page keep the sheets' own objects
// close together and are freed at once. One page is written at a time.
class TiffPageStore {
public:
    static constexpr std::size_t BlockBytes = 1u << 20;
    // Room for at least `bytes` after the pages kept: all that is left of
    // the current block, or a new one. `page` (null, or the room given
    // last) holds `length` bytes of the page being written, which move with
    // it. Null when out of memory (the page's bytes stay where they were).
    unsigned char* room(const unsigned char* page, std::size_t length, std::size_t bytes,
                        std::size_t& available) noexcept;
    // The last room's first `bytes` hold a page: the next room follows them.
    void keep(std::size_t bytes) noexcept;
    std::size_t pages() const noexcept { return _pages; }

private:
    struct Release {
        void operator()(unsigned char* block) const noexcept { std::free(block); }
    };
    std::vector<std::unique_ptr<unsigned char, Release>> _blocks;
    std::size_t _used = 0;
    std::size_t _capacity = 0;
    std::size_t _pages = 0;
};

// An in-memory file with a position: writes land at the position, seeks
// move it (never below 0), the length is the highest position written.
class TIFFBufferOutputStream : public KVTCore::KVTBufferOutputStream {
public:
    // The first block is `sizeHint` bytes (the page's expected size), at most
    // 262,144; it doubles when full.
    explicit TIFFBufferOutputStream(std::size_t sizeHint = 262144) noexcept;
    // The bytes live in the store's room and stay there when the stream goes.
    TIFFBufferOutputStream(TiffPageStore& store, std::size_t sizeHint) noexcept;
    // Lets go of the room beyond the length (the page is complete): the
    // block shrinks, or the store keeps the page and lends the rest on.
    void shrink() noexcept;
    // From now on a run of ReferredBytes or more that lies in `source` and
    // is written at the end is kept where it lies, not copied (a strip
    // copied raw from the file in memory): the source must outlive the
    // page, which is then `pieces()`. A later write over such a run copies
    // them all in first.
    static constexpr std::size_t ReferredBytes = 512;
    void referTo(const unsigned char* source, std::size_t size) noexcept;
    // The page end to end: its own bytes and the runs of the source it
    // refers to.
    std::vector<KVTCore::KVTBytePiece> pieces() const;

    void flush() override {}
    std::size_t write(const void* buffer, std::size_t bytes) override;
    std::uint32_t bytes() const override { return static_cast<std::uint32_t>(_length); }
    // The whole page, the runs referred to included.
    std::uint32_t buffer(unsigned char** out) const override;
    // The page's own bytes: the whole page unless it refers to the source.
    const unsigned char* data() const override { return _block; }

    // 0 start, 1 current, 2 end; the new position (-1 and no move below 0).
    std::int64_t seek(int origin, std::int64_t offset) noexcept;
    std::uint64_t length() const noexcept { return _length; }

private:
    struct Release {
        void operator()(unsigned char* block) const noexcept { std::free(block); }
    };
    // Not cleared: only the bytes below the length are ever read, and
    // libtiff fills any gap it seeks over. The C heap's, so that it shrinks
    // where it lies; null while the bytes are the store's.
    std::unique_ptr<unsigned char, Release> _owned;
    TiffPageStore* _store = nullptr;
    unsigned char* _block = nullptr;
    std::size_t _capacity = 0;
    std::size_t _firstBlock;
    std::uint64_t _position = 0;
    std::uint64_t _length = 0;
    // A run of the source at a position of the page.
    struct Referred {
        std::uint64_t position;
        const unsigned char* bytes;
        std::size_t length;
    };
    // In the order of their positions; the block holds the rest end to end.
    std::vector<Referred> _referred;
    std::uint64_t _referredBytes = 0;
    std::uint64_t _held = 0; // the block's bytes
    const unsigned char* _source = nullptr;
    std::size_t _sourceSize = 0;

    bool _refers(const void* buffer, std::size_t bytes) const noexcept;
    // `bytes` at `at` of the block, which grows to take them.
    void _place(std::uint64_t at, const void* buffer, std::size_t bytes);
    // Copies the runs referred to into the block: the page whole there.
    void _ownAll();
    // The whole page, end to end, into `out` (the length's bytes).
    void _copyTo(unsigned char* out) const;
};

// The raw copy shared by the pages of one conversion: strips and tiles are
// written from the input's bytes, and all pages together copy at most the
// input's size (honest files keep their strips apart; a file whose strips
// share bytes cannot multiply them).
struct TiffRawCopy {
    TiffRawCopy(std::uint64_t inputSize, const unsigned char* bytes) noexcept : input(inputSize), source(bytes) {}
    std::uint64_t input;
    const unsigned char* source; // the input's bytes, which the pages refer to
    std::uint64_t copied = 0;
};

// 0; RasterPagesLost when pages the file declares could not be stored (the
// package holds the others, the converter's page warnings say why);
// RasterNotAnImage or RasterDamaged, with the converter's failure reason,
// when no page can be stored.
int ConvertTiff(const wchar_t* imagePath, CRaster2KVTImp& converter, const wchar_t* packagePath);
// `listed`: which of the tags libtiff never makes up the directory lists,
// as its bytes say (the others are not asked for).
constexpr std::uint64_t TiffEveryTagListed = ~std::uint64_t(0);

// What libtiff reads of a TIFF's pages, for a person: the pages that are no
// reduced-resolution copies, and the first one's size, colour and density.
struct TiffFacts {
    bool opened = false;  // false: `reason` says why (libtiff's message)
    std::wstring reason;
    int pages = 0;
    std::uint32_t width = 0, height = 0;
    std::uint16_t photometric = 0, bitsPerSample = 1, samplesPerPixel = 1, compression = 1;
    bool hasDensity = false;
    double x = 0, y = 0;
    std::uint16_t resolutionUnit = 2; // 1 none, 2 inch, 3 centimetre
    std::uint16_t orientation = 1;    // as Exif numbers them
};
TiffFacts ReadTiffFacts(const unsigned char* bytes, std::size_t size);
// The same of an open file of `size` bytes, read on demand: only its
// directories are read, and a file shorter by now is a damaged one.
TiffFacts ReadTiffFacts(int descriptor, std::uint64_t size);

// libtiff writing into the stream with the input's options (see
// EnsembleViewer/shell/TiffInput.h). Null when libtiff refuses.
TIFF* OpenTiffOutput(TIFFBufferOutputStream& stream, bool bigEndian, std::uint64_t inputSize,
                     TiffMessages& messages);

// Bytes behind a TIFF mark ("II*\0" or "MM\0*", by the first byte) through
// the TIFF route: nothing read outside the input, allocations bounded by
// its size (ASan and libFuzzer's limits), and every page TIFF written opens
// in libtiff holding its source directory's raw strips or tiles. The facts
// read from the file on demand are those read from its bytes in memory.

#include "EnsembleViewer/documents/raster/TiffRoute.h"
#include "fuzz/RasterPackage.h"
#include "kvtcore/Exception.h"
#include "platform/kernel/Files.h"
#include "platform/registry/Registry.h"
#include "tests/tegula/support/CodecLibraries.h"
#include "fuzz/ScratchFolder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_tiff_route: %s\n", what);
        std::abort();
    }
}

const std::string& folder()
{
    static const std::string path = [] {
        const std::string& made = KVTFuzz::ScratchFolder("fuzz_tiff_route");
        KVTPlatform::RegistryUseMemory();
        return made;
    }();
    return path;
}

// Equal, or both not a number.
bool same(double a, double b) { return a == b || (a != a && b != b); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // A whole TIFF (the seeds) keeps its own mark; other bytes follow the
    // mark their first byte chooses.
    const bool whole = size >= 4 && ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'));
    const bool big = whole ? data[0] == 'M' : (data[0] & 1) != 0;
    TegulaTest::Bytes bytes;
    if (whole) {
        bytes.assign(data, data + size);
        const unsigned char mark[] = {'M', 'M', 0, '*', 'I', 'I', '*', 0};
        std::copy(mark + (big ? 0 : 4), mark + (big ? 4 : 8), bytes.begin());
    } else {
        bytes = big ? TegulaTest::Bytes{'M', 'M', 0, '*'} : TegulaTest::Bytes{'I', 'I', '*', 0};
        bytes.insert(bytes.end(), data + 1, data + size);
    }
    const std::string image = folder() + "/in.tif", package = folder() + "/out.kvt";
    check(TegulaTest::writeFile(image, bytes), "cannot write the input");
    {
        const TiffFacts held = ReadTiffFacts(bytes.data(), bytes.size());
        const int descriptor = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        check(descriptor >= 0, "cannot read the input");
        const TiffFacts read = ReadTiffFacts(descriptor, bytes.size());
        ::close(descriptor);
        check(read.opened == held.opened, "the file opens as a TIFF where its bytes do not, or the other way");
        if (held.opened)
            check(read.pages == held.pages && read.width == held.width && read.height == held.height &&
                      read.photometric == held.photometric && read.bitsPerSample == held.bitsPerSample &&
                      read.samplesPerPixel == held.samplesPerPixel && read.compression == held.compression &&
                      read.hasDensity == held.hasDensity && read.resolutionUnit == held.resolutionUnit &&
                      read.orientation == held.orientation &&
                      (!held.hasDensity || (same(read.x, held.x) && same(read.y, held.y))),
                  "the file's facts differ from its bytes'");
    }
    ::unlink(package.c_str());

    CRaster2KVTImp converter(nullptr);
    converter.measurementMode = 3;
    bool written = false;
    try {
        // Pages lost to damage leave the others written.
        const int result =
            ConvertTiff(KVTPlatform::WidePath(image).c_str(), converter, KVTPlatform::WidePath(package).c_str());
        written = result == RasterConverted || result == RasterPagesLost;
    } catch (const KVTCore::KVTException&) {
    }
    if (!written)
        return 0;
    const auto sheets = KVTFuzz::readRasterSheets(package);
    const TegulaTest::TiffFile source = TegulaTest::readTiff(bytes);
    std::vector<const TegulaTest::TiffDirectory*> pages;
    for (const auto& directory : source.directories)
        if (directory.subfileType != 1)
            pages.push_back(&directory);
    for (const auto& sheet : sheets) {
        const int page = KVTFuzz::pageOfTitle(sheet.title);
        if (page == 0) {
            check(sheet.bytes == bytes, "a single page is not the file itself");
            continue;
        }
        const TegulaTest::TiffFile written = TegulaTest::readTiff(sheet.bytes);
        check(written.opened && written.directories.size() == 1, "a page TIFF that libtiff does not open");
        check(written.bigEndian == big, "a page TIFF in the other byte order");
        if (page <= static_cast<int>(pages.size()))
            check(written.directories[0].pieces == pages[static_cast<std::size_t>(page - 1)]->pieces,
                  "a page TIFF without its directory's raw bytes");
    }
    ::unlink(package.c_str());
    return 0;
}

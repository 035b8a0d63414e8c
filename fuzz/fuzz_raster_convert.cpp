// Bytes as an image file through the raster converter: the answer is one
// of its results or a toolkit exception; on success the package reads back
// with a sheet per page, the general route and single-page TIFFs store the
// input itself, and nothing but the package is left behind.

#include "EnsembleViewer/documents/raster/Raster2KVT.h"
#include "fuzz/RasterPackage.h"
#include "kvtcore/Exception.h"
#include "platform/kernel/Files.h"
#include "platform/registry/Registry.h"
#include "fuzz/ScratchFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_raster_convert: %s\n", what);
        std::abort();
    }
}

// A folder of this process's own that is also the temporary folder, so that
// a page file left behind shows.
const std::string& folder()
{
    static const std::string path = [] {
        const std::string& made = KVTFuzz::ScratchFolder("fuzz_raster_convert");
        KVTPlatform::RegistryUseMemory();
        return made;
    }();
    return path;
}

int entries(const std::string& path)
{
    int count = 0;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string image = folder() + "/in.img", package = folder() + "/out.kvt";
    std::FILE* file = std::fopen(image.c_str(), "wb");
    check(file != nullptr, "cannot write the input");
    if (size)
        check(std::fwrite(data, 1, size, file) == size, "cannot write the input");
    std::fclose(file);
    ::unlink(package.c_str());

    CRaster2KVT* converter = CreateRaster2KVT(L"fuzz");
    check(converter != nullptr, "no converter");
    int result = 1;
    bool threw = false;
    try {
        result = converter->Convert(KVTPlatform::WidePath(image).c_str(), KVTPlatform::WidePath(package).c_str(), 3);
    } catch (const KVTCore::KVTException&) {
        threw = true;
    }
    delete converter;
    if (!threw) {
        check(result == RasterConverted || result == RasterNoSession || result == RasterPagesLost ||
                  result == RasterTooManyPages || (result <= RasterDescriptorFailed && result >= RasterDamaged),
              "an answer outside the table");
    }
    const bool written = !threw && (result == RasterConverted || result == RasterPagesLost);
    check(entries(folder()) == (written ? 2 : 1), "something besides the package was left behind");
    if (written) {
        const bool tiff = size >= 2 && ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'));
        const auto sheets = KVTFuzz::readRasterSheets(package);
        check(!sheets.empty(), "a package without sheets");
        for (const auto& sheet : sheets) {
            check(sheet.overlays == 1, "a sheet without its one raster overlay");
            const bool whole = !tiff || KVTFuzz::pageOfTitle(sheet.title) == 0;
            if (whole) {
                check(sheets.size() == 1, "a whole file on several sheets");
                check(sheet.bytes.size() == size && std::equal(sheet.bytes.begin(), sheet.bytes.end(), data),
                      "the resource is not the input");
            }
        }
        ::unlink(package.c_str());
    }
    return 0;
}

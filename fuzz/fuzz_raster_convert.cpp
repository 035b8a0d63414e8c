// Bytes as an image file through the raster converter: the answer is one
// of its results or a toolkit exception; on success the package reads back
// with a sheet per page, the general route and single-page TIFFs store the
// input itself, and nothing but the package is left behind. Each sheet's
// overlay then decodes as the viewer draws it: a window of a scaled picture
// is that part of the whole picture, in range, and leaves nothing behind.

#include "EnsembleViewer/documents/raster/Raster2KVT.h"
#include "EnsembleViewer/shell/SheetOverlay.h"
#include "fuzz/RasterPackage.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "platform/kernel/Files.h"
#include "platform/registry/Registry.h"
#include "fuzz/ScratchFolder.h"

#include <algorithm>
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

// Decoded pixels hold the window asked for, clamped to the scaled picture.
void checkPixels(const OvOverlayPixels& p, const OvOverlayWindow& asked)
{
    check(p.rgb.size() == static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height),
          "overlay pixels of another count than their size");
    check(p.left == std::clamp(asked.left, 0, p.scaledWidth) && p.top == std::clamp(asked.top, 0, p.scaledHeight),
          "an overlay window elsewhere than asked");
    check(p.left + p.width == std::clamp(asked.right, p.left, p.scaledWidth) &&
              p.top + p.height == std::clamp(asked.bottom, p.top, p.scaledHeight),
          "an overlay window of another size than asked");
    for (const std::uint32_t c : p.rgb)
        check(c <= 0xFFFFFFu, "an overlay pixel beyond RGB");
}

// The sheet's picture at three scales (its own size, Mitchell's reduction
// and the triangle's), whole and in a window across its middle and one at
// its foot, where a cut page is blank paper.
void decodeOverlay(const std::vector<unsigned char>& bytes)
{
    KVTCore::KVTBufferInputStream stream(bytes.data(), bytes.size());
    const OvSheetOverlay overlay(stream, "fuzz overlay");
    const std::int64_t width = overlay.width(), height = overlay.height();
    if (overlay.empty() || width < 1 || height < 1 || width * height > (std::int64_t{1} << 20))
        return;
    for (const double scale : {1.0, 0.5, 0.15}) {
        const OvOverlayPixels whole = overlay.decode(scale);
        if (whole.empty())
            return;
        const OvOverlayWindow all{0, 0, whole.scaledWidth, whole.scaledHeight};
        checkPixels(whole, all);
        check(whole.width == whole.scaledWidth && whole.height == whole.scaledHeight, "a whole overlay cut short");
        check(whole.scaledWidth <= width && whole.scaledHeight <= height &&
                  (scale < 1 || (whole.scaledWidth == width && whole.scaledHeight == height)),
              "an overlay scaled above its own size");
        const int w = whole.scaledWidth, h = whole.scaledHeight;
        for (const OvOverlayWindow window : {OvOverlayWindow{w / 3, h / 3, w - w / 4, h / 2 + 1},
                                             OvOverlayWindow{-1, h - 1 - h / 5, w + 1, h + 3}}) {
            const OvOverlayPixels part = overlay.decode(scale, &window);
            check(!part.empty(), "a window of a picture that decodes is empty");
            checkPixels(part, window);
            check(part.scaledWidth == w && part.scaledHeight == h, "a window of another scaled size");
            for (int y = 0; y < part.height; ++y)
                for (int x = 0; x < part.width; ++x)
                    check(part.rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(part.width) + static_cast<std::size_t>(x)] ==
                              whole.rgb[static_cast<std::size_t>(part.top + y) * static_cast<std::size_t>(w) +
                                        static_cast<std::size_t>(part.left + x)],
                          "an overlay window differs from its part of the whole");
        }
    }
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
        for (const auto& sheet : sheets)
            decodeOverlay(sheet.bytes);
        check(entries(folder()) == 1, "an overlay left something behind");
    }
    return 0;
}

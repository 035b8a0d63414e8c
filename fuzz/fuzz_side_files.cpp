// Bytes as a side file beside a small BMP: the first byte chooses a world
// (0), resource (1) or control-point (2) file, the rest is its content. The
// file is read through the image's correlation set; valid world and
// resource correlations are written back beside another image and must
// read back equal.

#include "tegula/CodecProperties.h"
#include "tegula/Exception.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/BmpReader.h"
#include "tegula/codecs/SideFiles.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tegula/platform/CodecFile.h"
#include "fuzz/ScratchFolder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

using namespace Tegula;

namespace {

// A 2 x 2 BMP of 24 bits with a resolution.
const unsigned char kImage[] = {
    'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,
    0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};

bool write(const std::string& path, const void* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

// Equal but for the rounding of sums as large as `a` or `reach` (a few
// units in the last place; a written value itself reads back exactly).
bool same(double a, double b, double reach = 0)
{
    return (std::isnan(a) && std::isnan(b)) || a == b ||
           std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), reach) || std::fabs(a - b) < 1e-290;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_side_files: %s\n", what);
        std::abort();
    }
}

// Writes the correlation's values beside `image` and reads them back.
template <class Correlation>
void roundTrip(const Correlation& read, const std::string& image)
{
    Correlation writer{localFile(image)};
    double point[3];
    read.insertionPoint(point);
    Vector2d scale, pixel;
    double rotation = 0;
    read.scale(scale);
    read.pixelSize(pixel);
    read.rotation(rotation);
    writer.setInsertionPoint(point);
    writer.setScale(scale);
    writer.setPixelSize(pixel);
    writer.setRotation(rotation);
    writer.setImageSize(2, 2);
    writer.setBitsPerPixel(24);
    try {
        writer.writeSideFile();
    } catch (TEGULAException* e) {
        delete e;
        return;
    }
    Correlation back(nullptr, localFile(image), nullptr);
    back.setImageSize(2, 2);
    back.readSideFile();
    if (!back.isValid())
        return; // values the format cannot hold (NaN, infinities) need not come back
    // The point is stored as an offset beside the steps of the image's pixels,
    // so it keeps only the precision of the largest of them.
    const double reach = std::fabs(scale.x() * pixel.x()) + 2 * std::fabs(scale.y() * pixel.y());
    if (!std::isfinite(reach))
        return;
    double again[3];
    back.insertionPoint(again);
    check(same(point[0], again[0], reach) || !std::isfinite(point[0]), "insertion point changed");
    check(same(point[1], again[1], reach) || !std::isfinite(point[1]), "insertion point changed");
    // A world file holds each pixel step whole (a resource file only one
    // of them, as a reciprocal).
    if constexpr (std::is_same_v<Correlation, FormatCodecWorldCorrelation>) {
        Vector2d steps;
        back.pixelSize(steps);
        check(same(std::fabs(scale.x() * pixel.x()), steps.x()), "pixel size changed");
        check(same(std::fabs(scale.y() * pixel.y()), steps.y()), "pixel size changed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static StandardCodecs codecs;
    const std::string& folder = KVTFuzz::ScratchFolder("fuzz_side_files");
    const std::string image = folder + "/image.bmp";
    const char* extensions[3] = {".bpw", ".res", ".tab"};
    const std::string side = folder + "/image" + extensions[data[0] % 3];
    if (!write(image, kImage, sizeof kImage) || !write(side, data + 1, size - 1))
        return 0;
    try {
        const std::unique_ptr<ReadImageFileInterface> file(codecs.bmp.openReader(localFile(image)));
        const std::unique_ptr<ReadImageFileFrameInterface> frame(file ? file->openFrame(0) : nullptr);
        if (frame) {
            const std::unique_ptr<FormatCodecPropertySetIterator> set(frame->properties());
            for (set->reset(); !set->atEnd(); set->next()) {
                const FormatCodecPropertyInterface* member = set->current();
                if (const auto* world = dynamic_cast<const FormatCodecWorldCorrelation*>(member))
                    roundTrip(*world, folder + "/copy.tif");
                if (const auto* resource = dynamic_cast<const FormatCodecResourceCorrelation*>(member))
                    roundTrip(*resource, folder + "/copy.bmp");
                set->releaseCurrent();
            }
            const std::unique_ptr<FormatCodecPropertyInterface> first(frame->propertyById(PropertyCorrelation));
        }
    } catch (TEGULAException* e) {
        delete e;
    }
    check(CodecFile::openCount() == 0, "a descriptor stayed open");
    std::remove(side.c_str());
    return 0;
}

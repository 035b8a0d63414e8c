// Writes fuzz seeds into a folder: every format's typical files ("all"),
// BMP files of every depth ("bmp"), or side files from the library's own
// writers, each after the byte that selects its kind ("side").

#include "tegula/Exception.h"
#include "tegula/codecs/SideFiles.h"
#include "tests/tegula/support/ImageFileBuilders.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Writes a side file through the library and stores it as a seed.
template <class Correlation>
bool sideSeed(const std::string& folder, const std::string& name, unsigned char selector, int bits)
{
    const std::string image = folder + "/" + name + ".tif";
    Correlation correlation{Tegula::localFile(image)};
    const double at[3] = {100, 200, 0};
    correlation.setInsertionPoint(at);
    correlation.setPixelSize(Tegula::Vector2d(0.5, 0.5));
    correlation.setImageSize(2, 2);
    correlation.setBitsPerPixel(bits);
    std::string written;
    try {
        correlation.writeSideFile();
        Tegula::FileSpecifier side;
        correlation.getSideFile(side);
        written = Tegula::toUtf8(side.path());
    } catch (Tegula::TEGULAException* e) {
        delete e;
        return false;
    }
    std::ifstream in(written, std::ios::binary);
    TegulaTest::Bytes bytes{selector};
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(written.c_str());
    return TegulaTest::writeFile(folder + "/" + name, bytes);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string set = argc == 3 ? argv[1] : "";
    if (set != "all" && set != "bmp" && set != "side") {
        std::fprintf(stderr, "usage: %s all|bmp|side FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    int failures = 0;
    if (set == "side") {
        failures += sideSeed<Tegula::FormatCodecWorldCorrelation>(folder, "world", 0, 24) ? 0 : 1;
        failures += sideSeed<Tegula::FormatCodecResourceCorrelation>(folder, "resource-1", 1, 1) ? 0 : 1;
        failures += sideSeed<Tegula::FormatCodecResourceCorrelation>(folder, "resource-2", 1, 24) ? 0 : 1;
        const std::string tab = "Type \"RASTER\"\n(100, 200) (0, 0)\n(120, 180) (20, 10)\n";
        TegulaTest::Bytes bytes{2};
        bytes.insert(bytes.end(), tab.begin(), tab.end());
        failures += TegulaTest::writeFile(folder + "/tab", bytes) ? 0 : 1;
        return failures == 0 ? 0 : 1;
    }
    for (const auto& [name, bytes] : set == "bmp" ? TegulaTest::bmpSamples() : TegulaTest::sampleFiles())
        failures += TegulaTest::writeFile(folder + "/" + name, bytes) ? 0 : 1;
    return failures == 0 ? 0 : 1;
}

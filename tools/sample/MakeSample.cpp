// Writes the sample package that `ensemble info` reads when it is given no
// file: a one-sheet package of version 6.01, made with the toolkit's own zip
// writer. Usage: ensemble_make_sample OUTPUT
#include "kvt/package/InterfaceIds.h"
#include "kvtcore/Exception.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/zip.h"

#include <cstdio>
#include <string>

using namespace KVTCore;

namespace {

struct SampleEntry {
    std::string name;
    std::string data;
    int method;
};

std::string utf8(const wchar_t* text)
{
    KVTString string(text);
    char buffer[128];
    std::size_t count = string.getUTF8(buffer, sizeof buffer);
    return std::string(buffer, count);
}

bool write(const char* path)
{
    const std::string lamina = utf8(KVTToolkit::KVTLaminaInterfaceId);
    const std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<kvt:Manifest xmlns:kvt=\"http://www.orvane.com/kvt/manifest\" version=\"6.01\" "
        "objectId=\"sampleManifest00000000\">\n"
        "  <kvt:Interfaces>\n"
        "    <kvt:Interface name=\"lamina\" objectId=\"" + lamina + "\"/>\n"
        "  </kvt:Interfaces>\n"
        "  <kvt:Sections>\n"
        "    <kvt:Section name=\"sampleSheet00000000000\" type=\"com.orvane.kvt.lamina\" "
        "title=\"Sheet 1\">\n"
        "      <kvt:Toc><kvt:Resource role=\"descriptor\" mime=\"text/xml\" "
        "href=\"sampleSheet00000000000\\descriptor.xml\"/></kvt:Toc>\n"
        "    </kvt:Section>\n"
        "  </kvt:Sections>\n"
        "</kvt:Manifest>\n";
    const std::string descriptor =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<lamina:Page xmlns:lamina=\"http://www.orvane.com/kvt/lamina\" name=\"Sheet 1\">\n"
        "  <lamina:Paper width=\"297\" height=\"210\" units=\"mm\"/>\n"
        "</lamina:Page>\n";
    const SampleEntry entries[] = {
        {lamina + utf8(KVTToolkit::KVTTypeInfoSuffix), "", 0},
        {"manifest.xml", manifest, 8},
        {"sampleSheet00000000000\\descriptor.xml", descriptor, 8},
        {"sampleSheet00000000000\\notes.txt", "A sample sheet written at build time.\n", 0},
    };

    zipArchive* archive = zipOpenPackage(KVTString(path), 6, 1);
    if (!archive)
        return false;
    int result = ZipOk;
    for (const SampleEntry& e : entries) {
        if (result == ZipOk)
            result = zipOpenEntry(archive, KVTString(e.name.c_str()), nullptr, nullptr, 0, nullptr, 0,
                                  KVTString(), e.method, 9, KVTString());
        if (result == ZipOk)
            result = zipWriteEntry(archive, e.data.data(), e.data.size());
        if (result == ZipOk)
            result = zipCloseEntry(archive);
    }
    int closed = zipCloseArchive(archive, nullptr);
    return result == ZipOk && closed == ZipOk;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ensemble_make_sample OUTPUT\n");
        return 2;
    }
    try {
        if (write(argv[1]))
            return 0;
        std::fprintf(stderr, "ensemble_make_sample: the zip writer failed on %s\n", argv[1]);
    } catch (const KVTException& e) {
        std::fprintf(stderr, "ensemble_make_sample: %ls\n", e.message());
    }
    std::remove(argv[1]);
    return 1;
}

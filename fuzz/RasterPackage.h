/*
 * Opens a package, walks the sections of its manifest and copies what each lamina section holds
 * into plain values, passing over other kinds. The result keeps the manifest's order and owns its
 * data, so it stays usable after the reader is gone. A sheet's title can then be turned into its
 * page number.
 */
#pragma once

// The sheets of a package the raster converter wrote, for the fuzz targets.

#include "kvt/package/Manifest.h"
#include "kvt/package/Resource.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/Stream.h"

#include <memory>
#include <string>
#include <vector>

namespace KVTFuzz {

// With several overlays, bytes holds their data end to end and mime is that of the last, so bytes
// is a single image just when overlays is 1.
struct RasterSheet {
    std::string title;
    std::string mime;
    std::vector<unsigned char> bytes;
    int overlays = 0;
};

inline std::vector<RasterSheet> readRasterSheets(const std::string& package)
{
    using namespace KVTCore;
    using namespace KVTToolkit;
    std::vector<RasterSheet> sheets;
    KVTPackageReader reader(KVTFile(package.c_str()), KVTString());
    std::unique_ptr<KVTManifest::SectionIterator> sections(reader.getManifest()->getSections());
    for (; sections->valid(); sections->next()) {
        auto* sheet = dynamic_cast<KVTLaminaSection*>(sections->get());
        if (!sheet)
            continue;
        sheet->readDescriptor(nullptr);
        RasterSheet read;
        read.title = KVTStringToUTF8(sheet->title());
        KVTPointer<KVTIterator<KVTResource*>> resources(sheet->findResourcesByRole(L"raster overlay"));
        for (; resources && resources->valid(); resources->next()) {
            ++read.overlays;
            read.mime = KVTStringToUTF8(resources->get()->mime());
            KVTPointer<KVTInputStream> stream(resources->get()->getInputStream(false));
            unsigned char buffer[65536];
            // A null stream adds no bytes, though its overlay has already been counted.
            for (std::size_t got; stream && (got = stream->read(buffer, sizeof buffer)) > 0;)
                read.bytes.insert(read.bytes.end(), buffer, buffer + got);
        }
        sheets.push_back(std::move(read));
    }
    return sheets;
}

// "name page WxHxB" gives the page, "name WxHxB" 0.
inline int pageOfTitle(const std::string& title)
{
    const std::size_t first = title.find(' '), last = title.rfind(' ');
    if (first == std::string::npos || first == last)
        return 0;
    // For "scan 3 10x20x1" the spaces are at 4 and 6, so the one character between them gives 3.
    // The name itself must contain no space.
    return std::atoi(title.substr(first + 1, last - first - 1).c_str());
}

} // namespace KVTFuzz

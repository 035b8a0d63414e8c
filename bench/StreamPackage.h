/*
 * Writes zip packages of generated sheets for benchmarks to load. The writers share one sequence:
 * open the archive, add entries one at a time, close it, with a failed step thrown as a
 * runtime_error. Where there is a manifest it is the first entry, so the sheets' names and hrefs
 * are all collected before any entry is written. Those same href strings then name the entries,
 * which keeps manifest and archive in step.
 */
#pragma once

// The packages the load benchmarks share, generated once per run in the
// scratch folder: the 200 MB stream package (200 resources of 1 MB in five
// sheets, half XML-like, half noise-like, half of each deflated, the
// manifest first) and the helpers that write packages.

#include "bench/BenchInputs.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/zip.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace KVTBench {

using namespace KVTCore;

inline void check(int r, const char* what) {
    if (r != ZipOk)
        throw std::runtime_error(what);
}

// Writes one whole entry: open, a single write, close. The method is 8 for a deflated entry and 0
// for a stored one.
inline void addEntry(zipArchive* z, const std::string& name, const void* data, std::size_t bytes, int method) {
    check(zipOpenEntry(z, KVTString(name.c_str()), nullptr, nullptr, 0, nullptr, 0, KVTString(), method, 6,
                       KVTString()),
          "open entry");
    check(zipWriteEntry(z, data, bytes), "write entry");
    check(zipCloseEntry(z), "close entry");
}

// In the sheets and list packages hrefs[0] is the sheet's descriptor, and the writers rely on that
// position; in the stream package the hrefs are resources only.
struct Sheet {
    std::string name;
    std::vector<std::string> hrefs;
};

// Names and hrefs go into single-quoted attributes without escaping, so they must hold no quote,
// ampersand or angle bracket. The names generated here are letters, digits, dots and backslashes.
inline std::string manifestOf(const std::vector<Sheet>& sheets) {
    std::string text = "<?xml version='1.0' encoding='UTF-8'?>\n<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' "
                       "version='6.0' objectId='bench'><kvt:Sections>";
    for (const Sheet& s : sheets) {
        text += "<kvt:Section name='" + s.name + "' type='com.orvane.kvt.lamina' title='" + s.name + "'><kvt:Toc>";
        for (const std::string& href : s.hrefs)
            text += "<Resource role='preview' mime='application/octet-stream' href='" + href + "'/>";
        text += "</kvt:Toc></kvt:Section>";
    }
    return text + "</kvt:Sections></kvt:Manifest>\n";
}

// A sheet's descriptor: an A4 landscape page.
inline std::string sheetDescriptor(const std::string& name) {
    return "<lamina:Page xmlns:lamina='KVT-Lamina:6.0' version='1' name='" + name +
           "'><Paper width='297' height='210' units='mm'/></lamina:Page>";
}

// The list package leaves bytes at 0 and counts each sheet's descriptor among its resources; the
// stream package fills both, and neither counts the manifest.
struct Package {
    std::string path;
    std::uint64_t bytes = 0; // uncompressed resource bytes
    std::size_t resources = 0;
};

// A package at path of count sheets named sheet00000 ..., each with only its
// descriptor.
inline void writeSheetsPackage(const std::string& path, unsigned count) {
    std::vector<Sheet> sheets(count);
    for (unsigned s = 0; s < count; ++s) {
        char name[32];
        std::snprintf(name, sizeof name, "sheet%05u", s);
        sheets[s].name = name;
        sheets[s].hrefs.push_back(sheets[s].name + "\\descriptor.xml");
    }
    zipArchive* z = zipOpenPackage(KVTString(path.c_str()), 6, 0);
    if (z == nullptr)
        throw std::runtime_error("cannot write the sheets package");
    const std::string manifest = manifestOf(sheets);
    addEntry(z, "manifest.xml", manifest.data(), manifest.size(), 8);
    for (const Sheet& s : sheets) {
        const std::string descriptor = sheetDescriptor(s.name);
        addEntry(z, s.hrefs[0], descriptor.data(), descriptor.size(), 8);
    }
    check(zipCloseArchive(z, nullptr), "close archive");
}

// A package at path of 65,534 entries besides the manifest in sheetCount
// sheets, each sheet's descriptor and small resources listed in the manifest.
inline Package writeListPackage(const std::string& path, unsigned sheetCount) {
    Package p;
    p.path = path;
    // One entry is held back for the manifest, so the archive ends up exactly full.
    const unsigned entries = KVTZipFormat::MaximumEntries - 1;
    std::vector<Sheet> sheets(sheetCount);
    for (unsigned s = 0; s < sheetCount; ++s) {
        char name[32];
        // Three digits as the 256-sheet package always had.
        std::snprintf(name, sizeof name, "sheet%0*u", sheetCount > 1000 ? 4 : 3, s);
        sheets[s].name = name;
        // Spreads the remainder over the first sheets so that the counts add up to entries. With
        // 256 sheets, 65,534 / 256 is 255 with 254 left over: sheets 0 to 253 get 256 entries and
        // the last two get 255. The count includes the descriptor, which is why r starts at 1
        // below. sheetCount must not exceed entries, as a sheet gets its descriptor even at a
        // count of 0.
        const unsigned count = entries / sheetCount + (s < entries % sheetCount ? 1 : 0);
        sheets[s].hrefs.push_back(sheets[s].name + "\\descriptor.xml");
        for (unsigned r = 1; r < count; ++r) {
            char href[64];
            std::snprintf(href, sizeof href, "%s\\r%05u.xml", name, r);
            sheets[s].hrefs.push_back(href);
        }
    }
    zipArchive* z = zipOpenPackage(KVTString(p.path.c_str()), 6, 0);
    if (z == nullptr)
        throw std::runtime_error("cannot write the list package");
    const std::string manifest = manifestOf(sheets);
    addEntry(z, "manifest.xml", manifest.data(), manifest.size(), 8);
    unsigned i = 0;
    for (const Sheet& s : sheets) {
        const std::string descriptor = sheetDescriptor(s.name);
        addEntry(z, s.hrefs[0], descriptor.data(), descriptor.size(), 8);
        // i runs on across sheets, so stored and deflated resources alternate through the whole
        // package and not afresh in each sheet.
        for (std::size_t r = 1; r < s.hrefs.size(); ++r, ++i)
            addEntry(z, s.hrefs[r], "<e/>", 4, (i % 2) ? 8 : 0);
        p.resources += s.hrefs.size();
    }
    check(zipCloseArchive(z, nullptr), "close archive");
    return p;
}

// A package at path of the format's most entries, small and stored, and no
// manifest.
inline void writeEntriesPackage(const std::string& path) {
    zipArchive* z = zipOpenPackage(KVTString(path.c_str()), 6, 0);
    if (z == nullptr)
        throw std::runtime_error("cannot write the entries package");
    // With no manifest to make room for, the loop may use every entry the format allows.
    for (unsigned i = 0; i < KVTZipFormat::MaximumEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "entries\\e%05u.xml", i);
        addEntry(z, name, "<e/>", 4, 0);
    }
    check(zipCloseArchive(z, nullptr), "close archive");
}

// The first call writes the package, and later calls return the same object. If writing throws,
// the static stays uninitialised and the next call tries again.
inline const Package& streamPackage() {
    static const Package package = [] {
        Package p;
        p.path = scratch("kvt_bench_stream.kvt");
        std::vector<Sheet> sheets(5);
        for (unsigned s = 0; s < sheets.size(); ++s) {
            char name[16];
            std::snprintf(name, sizeof name, "s%u", s);
            sheets[s].name = name;
        }
        struct Item {
            std::string name;
            bool xml, deflated;
            unsigned seed;
        };
        std::vector<Item> items;
        for (unsigned i = 0; i < 200; ++i) {
            // The remainders mix the kinds evenly. By i % 4, 0 is deflated XML, 1 deflated noise,
            // 2 stored XML and 3 stored noise. As 4 and 5 share no factor, each of the five sheets
            // gets ten of each kind. For example, i = 7 is stored noise named s2\raster007.bin.
            const bool xml = (i % 2) == 0;
            char name[64];
            std::snprintf(name, sizeof name, "s%u\\%s%03u.%s", i % 5, xml ? "doc" : "raster", i, xml ? "xml" : "bin");
            items.push_back({name, xml, (i % 4) < 2, i});
            sheets[i % 5].hrefs.push_back(name);
        }
        zipArchive* z = zipOpenPackage(KVTString(p.path.c_str()), 6, 0);
        if (z == nullptr)
            throw std::runtime_error("cannot write the stream package");
        const std::string manifest = manifestOf(sheets);
        addEntry(z, "manifest.xml", manifest.data(), manifest.size(), 8);
        constexpr std::size_t EntryBytes = 1 << 20;
        for (const Item& item : items) {
            const auto data = item.xml ? xmlLike(EntryBytes, item.seed) : noiseLike(EntryBytes, item.seed);
            addEntry(z, item.name, data.data(), data.size(), item.deflated ? 8 : 0);
            // Counts the size before compression: 200 entries of 1,048,576 bytes make 209,715,200.
            p.bytes += data.size();
            ++p.resources;
        }
        check(zipCloseArchive(z, nullptr), "close archive");
        return p;
    }();
    return package;
}

} // namespace KVTBench

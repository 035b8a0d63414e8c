// Package loading against unzip's own tools, on packages generated at run
// time in the scratch folder (KVT_BENCH_DIR, else the temporary folder):
//  - StreamLoad: a 200 MB package (XML-like and noise-like resources, stored
//    and deflated) loaded from a forward-only file stream, every delivered
//    resource read to its end, beside `unzip -tq` (which inflates and checks
//    every entry) on the same file;
//  - RandomAccessLoad: a 65,535-entry package (the manifest and 256 sheets
//    of small resources) loaded from its file through an application
//    document, beside `zipinfo -1`;
//  - RandomAccessLoadSections: the same 65,535 entries in 16, 256 and
//    4,096 sheets, each beside `zipinfo -1` of its own file;
//  - ManifestParse: that package's manifest alone, beside the same baseline;
//  - ManifestProperties: a manifest of 100,000 package properties and one
//    section read through a package reader, beside expat with no-op
//    handlers over the same manifest text;
//  - DocumentTeardown: a package of 10,000 sheets (with their descriptors)
//    loaded into an application document which then ends, beside the same
//    load with the document's end left out of the timing.

#include "bench/ResourceReader.h"
#include "bench/BenchInputs.h"
#include "bench/StreamPackage.h"
#include "kvtapp/Document.h"
#include "kvtapp/FrameworkMessages.h"
#include "kvtapp/Loader.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/File.h"
#include "kvtcore/Pointer.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/zip.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTApplicationFramework;

namespace {

using namespace KVTBench;

// 65,534 entries besides the manifest in a number of sheets (256 unless
// said), each sheet's descriptor and small resources listed in the manifest.
Package makeListPackage(unsigned sheetCount) {
    const std::string file = sheetCount == 256 ? std::string("kvt_bench_65535.kvt")
                                               : "kvt_bench_65535_" + std::to_string(sheetCount) + ".kvt";
    return writeListPackage(KVTBench::scratch(file.c_str()), sheetCount);
}

const Package& listPackage(unsigned sheetCount = 256) {
    static std::map<unsigned, Package> made;
    auto found = made.find(sheetCount);
    if (found == made.end())
        found = made.emplace(sheetCount, makeListPackage(sheetCount)).first;
    return found->second;
}

using Reader = KVTBench::ResourceReader;

void BM_StreamLoad(benchmark::State& state) {
    const Package& p = streamPackage();
    for (auto _ : state) {
        KVTStreamFileDescriptor* descriptor = new KVTStreamFileDescriptor(KVTFile(p.path.c_str()), KVTString(L"rb"));
        descriptor->open();
        auto* stream = new KVTFileInputStream();
        stream->attach(descriptor, true);
        Reader reader;
        KVTAppLoader loader;
        loader.registerMessageHandler(&reader);
        loader.open(stream, true);
        if (!loader.load() || reader.bytes != p.bytes || reader.resources != p.resources)
            state.SkipWithError("the stream load failed");
        loader.unregisterMessageHandler(&reader);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_StreamLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// unzip warns (status 1) about the 12 header bytes before the archive.
void BM_StreamLoad_Baseline(benchmark::State& state) {
    const Package& p = streamPackage();
    for (auto _ : state) {
        const int status = KVTBench::run({"unzip", "-tq", p.path});
        if (status != 0 && status != 1) {
            state.SkipWithError(status < 0 ? "unzip not found" : "unzip failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_StreamLoad_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

class Counter : public KVTAppResourceAvailableMessage::Handler {
public:
    KVTAppMessage::Response* handle(KVTAppResourceAvailableMessage&) override {
        ++resources;
        return nullptr;
    }
    std::size_t resources = 0;
};

void randomAccessLoad(benchmark::State& state, const Package& p) {
    for (auto _ : state) {
        KVTFile file(p.path.c_str());
        Counter counter;
        KVTAppDocument document;
        document.registerMessageHandler(&counter);
        document.open(file);
        if (!document.load() || counter.resources != p.resources)
            state.SkipWithError("the random-access load failed");
        document.unregisterMessageHandler(&counter);
    }
}

void BM_RandomAccessLoad(benchmark::State& state) { randomAccessLoad(state, listPackage()); }
BENCHMARK(BM_RandomAccessLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void zipinfoBaseline(benchmark::State& state, const Package& p) {
    for (auto _ : state) {
        const int status = KVTBench::run({"zipinfo", "-1", p.path});
        if (status != 0 && status != 1) {
            state.SkipWithError(status < 0 ? "zipinfo not found" : "zipinfo failed");
            break;
        }
    }
}

void BM_RandomAccessLoad_Baseline(benchmark::State& state) { zipinfoBaseline(state, listPackage()); }
BENCHMARK(BM_RandomAccessLoad_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same entries in 16, 256 and 4,096 sheets: the load's time follows the
// entries, not entries times sheets.
void BM_RandomAccessLoadSections(benchmark::State& state) {
    randomAccessLoad(state, listPackage(static_cast<unsigned>(state.range(0))));
}
BENCHMARK(BM_RandomAccessLoadSections)->Arg(16)->Arg(256)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RandomAccessLoadSections_Baseline(benchmark::State& state) {
    zipinfoBaseline(state, listPackage(static_cast<unsigned>(state.range(0))));
}
BENCHMARK(BM_RandomAccessLoadSections_Baseline)
    ->Arg(16)
    ->Arg(256)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The manifest's reading alone, through a reader of the same file.
void BM_ManifestParse(benchmark::State& state) {
    const Package& p = listPackage();
    for (auto _ : state) {
        KVTToolkit::KVTPackageReader reader(KVTFile(p.path.c_str()), KVTString());
        if (reader.getManifest()->sectionCount() != 256)
            state.SkipWithError("the manifest lost sections");
    }
}
BENCHMARK(BM_ManifestParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManifestParse_Baseline(benchmark::State& state) { zipinfoBaseline(state, listPackage()); }
BENCHMARK(BM_ManifestParse_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr unsigned PropertyCount = 100000;

struct PropertyPackage {
    std::string path;
    std::string manifest;
};

// Distinct names in one category, as a writer lists package properties.
const PropertyPackage& propertyPackage() {
    static const PropertyPackage package = [] {
        PropertyPackage p;
        p.path = KVTBench::scratch("kvt_bench_properties.kvt");
        std::string& text = p.manifest;
        text = "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.0' objectId='bench'><kvt:Properties>";
        char line[96];
        for (unsigned i = 0; i < PropertyCount; ++i) {
            std::snprintf(line, sizeof line, "<kvt:Property name='p%u' value='%u' category='c'/>", i, i * 7u);
            text += line;
        }
        text += "</kvt:Properties><kvt:Sections><kvt:Section name='s' type='com.orvane.kvt.lamina' title='s'/>"
                "</kvt:Sections></kvt:Manifest>";
        zipArchive* z = zipOpenPackage(KVTString(p.path.c_str()), 6, 0);
        if (z == nullptr)
            throw std::runtime_error("cannot write the property package");
        addEntry(z, "manifest.xml", text.data(), text.size(), 8);
        check(zipCloseArchive(z, nullptr), "close archive");
        return p;
    }();
    return package;
}

void BM_ManifestProperties(benchmark::State& state) {
    const PropertyPackage& p = propertyPackage();
    for (auto _ : state) {
        KVTToolkit::KVTPackageReader reader(KVTFile(p.path.c_str()), KVTString());
        KVTToolkit::KVTManifest* manifest = reader.getManifest();
        if (manifest->propertyCount() != PropertyCount || manifest->sectionCount() != 1)
            state.SkipWithError("the manifest lost properties");
    }
}
BENCHMARK(BM_ManifestProperties)->Unit(benchmark::kMillisecond)->UseRealTime();

void XMLCALL noStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL noEnd(void*, const XML_Char*) {}

void BM_ManifestProperties_Baseline(benchmark::State& state) {
    const PropertyPackage& p = propertyPackage();
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, noStart, noEnd);
        if (XML_Parse(parser, p.manifest.data(), static_cast<int>(p.manifest.size()), XML_TRUE) != XML_STATUS_OK)
            state.SkipWithError("expat refused the manifest");
        XML_ParserFree(parser);
    }
}
BENCHMARK(BM_ManifestProperties_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 sheets, each with its descriptor (paper and title), as a drawing
// set of that many sheets is written.
const std::string& manySectionsPackage() {
    static const std::string path = [] {
        constexpr unsigned SheetCount = 10000;
        const std::string path = KVTBench::scratch("kvt_bench_10000_sheets.kvt");
        writeSheetsPackage(path, SheetCount);
        return path;
    }();
    return path;
}

class SectionCounter : public KVTAppSectionAvailableMessage::Handler {
public:
    KVTAppMessage::Response* handle(KVTAppSectionAvailableMessage&) override {
        ++sections;
        return nullptr;
    }
    std::size_t sections = 0;
};

// Loads the sheets into a new document; false when some went missing.
bool loadSheets(std::unique_ptr<KVTAppDocument>& document) {
    KVTFile file(manySectionsPackage().c_str());
    SectionCounter counter;
    document = std::make_unique<KVTAppDocument>();
    document->registerMessageHandler(&counter);
    document->open(file);
    const bool loaded = document->load();
    document->unregisterMessageHandler(&counter);
    return loaded && counter.sections == 10000;
}

void BM_DocumentTeardown(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<KVTAppDocument> document;
        if (!loadSheets(document))
            state.SkipWithError("the sheets did not load");
        document.reset();
    }
}
BENCHMARK(BM_DocumentTeardown)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same load; the document ends outside the timing.
void BM_DocumentTeardown_Baseline(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<KVTAppDocument> document;
        if (!loadSheets(document))
            state.SkipWithError("the sheets did not load");
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DocumentTeardown_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

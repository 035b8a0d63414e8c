// The print's snapshot steps alone, each timed beside the package's load:
//   kvt_snapshot_floor IN.kvt OUT.kvt
// loads IN as `ensemble load` does, writes what was loaded into OUT as the
// print's snapshot is written (stored entries, the sections numbered anew),
// then loads OUT as a document of its own, as the print document is read;
// then what the print thread reads of OUT before its first section (the
// directory and the whole manifest, its sections built by a reader), and
// expat alone over the same manifest bytes, handlers that do nothing.
// Prints each step's wall and CPU time (all threads) and the peak.

#include "bench/RunTimes.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtapp/Document.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/String.h"

#include <expat.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Clock {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = now();

    static double now()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return KVTBench::seconds(usage.ru_utime) + KVTBench::seconds(usage.ru_stime);
    }
    void lap(const char* step)
    {
        const auto at = std::chrono::steady_clock::now();
        const double c = now();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%-15s wall %.3f s, CPU %.3f s, peak so far %.1f MB\n", step,
                    std::chrono::duration<double>(at - wall).count(), c - cpu, double(usage.ru_maxrss) / 1024.0);
        wall = at, cpu = c;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kvt_snapshot_floor IN.kvt OUT.kvt\n");
        return 2;
    }
    using namespace KVTApplicationFramework;
    try {
        Clock clock;
        KVTCore::KVTFile in(argv[1]), out(argv[2]);
        // A document read whole from the file; none when the load ended early.
        const auto loaded = [](KVTCore::KVTFile& file) {
            auto document = std::make_unique<KVTAppDocument>();
            document->open(file);
            if (!document->load()) {
                std::fprintf(stderr, "kvt_snapshot_floor: the load of %s ended early\n", KVTCore::KVTStringToNativeName(file.name()).c_str());
                document.reset();
            }
            return document;
        };
        const std::unique_ptr<KVTAppDocument> document = loaded(in);
        if (!document)
            return 1;
        clock.lap("load");
        const KVTCore::KVTString none;
        KVTAppDocument::WrittenNames names;
        document->save(out, none, none, none, none, none, none, 1, 0,
                       KVTCore::KVTWorkFile::Existing::Replace, &names);
        clock.lap("snapshot write");
        if (!loaded(out))
            return 1;
        clock.lap("snapshot read");
        {
            KVTToolkit::KVTPackageReader reader(out, KVTCore::KVTString());
            KVTToolkit::KVTPackageReader::PackageInfo info;
            reader.getPackageInfo(info);
            if (reader.getManifest() == nullptr)
                return 1;
        }
        clock.lap("manifest read");
        std::vector<char> manifest;
        {
            KVTToolkit::KVTPackageReader reader(out, KVTCore::KVTString());
            const std::unique_ptr<KVTCore::KVTInputStream> entry(reader.extract(KVTCore::KVTString(L"manifest.xml"), false));
            manifest.resize(entry->available());
            std::size_t got = 0;
            while (got < manifest.size()) {
                const std::size_t n = entry->read(manifest.data() + got, manifest.size() - got);
                if (n == 0)
                    return 1;
                got += n;
            }
        }
        clock.lap("(its bytes)");
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        const bool parsed = XML_Parse(parser, manifest.data(), static_cast<int>(manifest.size()), XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(parser);
        if (!parsed)
            return 1;
        clock.lap("expat alone");
    } catch (const KVTCore::KVTException& e) {
        std::fprintf(stderr, "kvt_snapshot_floor: %s\n", KVTCore::KVTStringToUTF8(e.message()).c_str());
        return 1;
    }
    return 0;
}

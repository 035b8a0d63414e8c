// The zip layer against its baselines, on packages generated at run time in
// a scratch folder (KVT_BENCH_DIR, else the temporary folder):
//  - List: a 65,535-entry package (the format's limit) listed from a fresh
//    open (names, sizes, methods), beside `zipinfo -1` on the same archive;
//  - Read: every entry of a 200 MB package (XML-like and noise-like, stored
//    and deflated) through KVTUnzippingInputStream, beside raw zlib inflate
//    and crc32 over the same byte ranges into preallocated buffers.

#include "kvtcore/File.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/unzip.h"
#include "kvtcore/zip/zip.h"

#include "bench/BenchInputs.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace KVTCore;

namespace {

using KVTBench::noiseLike;
using KVTBench::scratch;
using KVTBench::xmlLike;

void check(int r, const char* what) {
    if (r != ZipOk)
        throw std::runtime_error(what);
}

// The package of the listing benchmark.
const std::string& listPackage() {
    static const std::string path = [] {
        const std::string p = scratch("kvt_bench_list.zip");
        zipArchive* z = zipOpenArchive(KVTString(p.c_str()), nullptr, 0);
        if (z == nullptr)
            throw std::runtime_error("cannot write the list package");
        zipFileInformation info;
        info.dosDate = 0x5A8C6B21;
        const char body[] = "<e/>";
        for (unsigned i = 0; i < KVTZipFormat::MaximumEntries; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "section%03u\\resource%05u.xml", i % 200, i);
            check(zipOpenEntry(z, KVTString(name), &info, nullptr, 0, nullptr, 0, KVTString(), (i % 2) ? 8 : 0, 6,
                               KVTString()),
                  "open entry");
            check(zipWriteEntry(z, body, sizeof body - 1), "write entry");
        }
        check(zipCloseArchive(z, nullptr), "close archive");
        return p;
    }();
    return path;
}

struct Range {
    std::string name;
    std::uint64_t offset; // of the entry's data
    std::uint32_t compressed;
    std::uint32_t uncompressed;
    std::uint32_t crc;
    bool deflated;
};

struct ReadPackage {
    std::string path;
    std::vector<Range> ranges;
    std::uint64_t bytes = 0;
};

const ReadPackage& readPackage() {
    static const ReadPackage package = [] {
        ReadPackage p;
        p.path = scratch("kvt_bench_read.kvt");
        zipArchive* z = zipOpenPackage(KVTString(p.path.c_str()), 6, 20);
        if (z == nullptr)
            throw std::runtime_error("cannot write the read package");
        constexpr std::size_t EntryBytes = 1 << 20;
        for (unsigned i = 0; i < 200; ++i) {
            const bool xml = (i % 2) == 0;
            const bool deflated = (i % 4) < 2;
            const auto data = xml ? xmlLike(EntryBytes, i) : noiseLike(EntryBytes, i);
            char name[64];
            std::snprintf(name, sizeof name, "s%u\\%s%03u.%s", i % 5, xml ? "doc" : "raster", i, xml ? "xml" : "bin");
            check(zipOpenEntry(z, KVTString(name), nullptr, nullptr, 0, nullptr, 0, KVTString(), deflated ? 8 : 0, 6,
                               KVTString()),
                  "open entry");
            check(zipWriteEntry(z, data.data(), data.size()), "write entry");
            p.ranges.push_back({name, 0, 0, static_cast<std::uint32_t>(data.size()),
                                static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))),
                                deflated});
            p.bytes += data.size();
        }
        check(zipCloseArchive(z, nullptr), "close archive");
        // The byte ranges, from the archive's records.
        const int fd = ::open(p.path.c_str(), O_RDONLY);
        unzArchive* a = unzLocal_OpenFile(KVTString(p.path.c_str()), nullptr);
        for (Range& r : p.ranges) {
            check(unzLocateEntryUTF8(a, r.name.data(), r.name.size(), 1), "locate");
            unzEntryInformation info;
            unzEntryInfo(a, &info, nullptr, 0, nullptr, 0, nullptr, 0);
            std::uint8_t local[30];
            if (pread(fd, local, sizeof local, info.localHeaderOffset) != sizeof local)
                throw std::runtime_error("local header");
            r.offset = info.localHeaderOffset + 30u + (local[26] | (local[27] << 8)) + (local[28] | (local[29] << 8));
            r.compressed = info.compressedSize;
        }
        unzCloseArchive(a);
        ::close(fd);
        return p;
    }();
    return package;
}

// A fresh open (the index is built as the system builds it), then every
// entry's name, sizes and method.
void BM_List(benchmark::State& state) {
    const std::string& path = listPackage();
    std::uint64_t total = 0;
    for (auto _ : state) {
        tKVTOwnedBufferList index;
        unzArchive* a = unzLocal_OpenFile(KVTString(path.c_str()), &index);
        unsigned count = 0;
        for (int r = unzFirstEntry(a); r == ZipOk; r = unzNextEntry(a)) {
            unzEntryInformation info;
            char name[256];
            unzEntryInfo(a, &info, name, sizeof name, nullptr, 0, nullptr, 0);
            total += info.uncompressedSize + info.compressedSize + info.method + static_cast<unsigned char>(name[0]);
            ++count;
        }
        unzCloseArchive(a);
        if (count != KVTZipFormat::MaximumEntries)
            state.SkipWithError("wrong entry count");
    }
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond)->UseRealTime();

// `zipinfo -1` on the same archive, its output discarded.
void BM_List_Baseline(benchmark::State& state) {
    const std::string& path = listPackage();
    for (auto _ : state) {
        const int status = KVTBench::run({"zipinfo", "-1", path});
        if (status != 0) {
            state.SkipWithError(status < 0 ? "zipinfo not found" : "zipinfo failed");
            break;
        }
    }
}
BENCHMARK(BM_List_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads of 64 KB, and of 1 MB (as large as the baseline's buffers): after
// every call zlib copies its 32 KB window, so small reads cost some speed.
void BM_Read(benchmark::State& state) {
    const ReadPackage& p = readPackage();
    std::vector<char> buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        KVTZipFileDescriptor d(KVTFile(p.path.c_str()), KVTZipFileDescriptor::UnzipMode);
        d.open();
        for (const Range& r : p.ranges) {
            std::unique_ptr<KVTUnzippingInputStream> s(d.unzip(KVTString(r.name.c_str()), KVTString()));
            std::size_t got = 0;
            while (const std::size_t n = s->read(buffer.data(), buffer.size()))
                got += n;
            if (got != r.uncompressed)
                state.SkipWithError("short entry");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_Read)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// zlib alone: each entry's bytes read with one pread, inflated in one call,
// its CRC taken, into buffers allocated beforehand (the argument only pairs
// it with BM_Read's).
void BM_Read_Baseline(benchmark::State& state) {
    const ReadPackage& p = readPackage();
    std::size_t largestIn = 0, largestOut = 0;
    for (const Range& r : p.ranges) {
        largestIn = std::max<std::size_t>(largestIn, r.compressed);
        largestOut = std::max<std::size_t>(largestOut, r.uncompressed);
    }
    std::vector<std::uint8_t> in(largestIn), out(largestOut);
    for (auto _ : state) {
        const int fd = ::open(p.path.c_str(), O_RDONLY);
        for (const Range& r : p.ranges) {
            std::uint8_t* target = r.deflated ? in.data() : out.data();
            if (pread(fd, target, r.compressed, static_cast<off_t>(r.offset)) != static_cast<ssize_t>(r.compressed))
                state.SkipWithError("short read");
            if (r.deflated) {
                z_stream z{};
                inflateInit2(&z, -MAX_WBITS);
                z.next_in = in.data();
                z.avail_in = r.compressed;
                z.next_out = out.data();
                z.avail_out = r.uncompressed;
                if (inflate(&z, Z_FINISH) != Z_STREAM_END)
                    state.SkipWithError("inflate");
                inflateEnd(&z);
            }
            if (crc32(0, out.data(), r.uncompressed) != r.crc)
                state.SkipWithError("crc");
        }
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_Read_Baseline)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

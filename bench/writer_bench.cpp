// The package writer against its baselines, on inputs generated at run time:
//  - Write: a 200 MB package (one sheet, ten resources of 20 MB, half
//    XML-like and half noise-like, attached as streams) written at deflate
//    level 9 and at level 0 into a scratch folder (KVT_BENCH_DIR, else the
//    temporary folder), beside raw zlib deflate (window bits -15, memory
//    level 8, default strategy, same level) and crc32 over the same bytes
//    into a preallocated buffer, whose output is written to a file in the
//    same folder (both sides end with the bytes in a file);
//  - Merge: a content holding a group of N members (objects of one entity)
//    merged into an empty content, beside building the same elements
//    directly with addObject and the group's member list.

#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Resource.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/File.h"

#include "bench/BenchInputs.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

constexpr std::size_t ResourceBytes = 20u << 20;
constexpr int ResourceCount = 10;

using KVTBench::noiseLike;
using KVTBench::scratch;
using KVTBench::xmlLike;

const std::vector<std::vector<std::uint8_t>>& resources()
{
    static const std::vector<std::vector<std::uint8_t>> all = [] {
        std::vector<std::vector<std::uint8_t>> made;
        for (int i = 0; i < ResourceCount; ++i)
            made.push_back(i % 2 ? noiseLike(ResourceBytes, i) : xmlLike(ResourceBytes, i));
        return made;
    }();
    return all;
}

void BM_Write(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    const std::string path = scratch("kvt_bench_write.kvt");
    const auto& inputs = resources();
    for (auto _ : state) {
        KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
        auto* sheet = new KVTLaminaSection(L"Sheet", L"", -1.0, KVTSource(), 0xFFFFFF, nullptr);
        for (int i = 0; i < ResourceCount; ++i) {
            char href[16];
            std::snprintf(href, sizeof href, "r%d", i);
            auto* resource =
                new KVTResource(L"", L"preview", L"application/octet-stream", KVTString(href));
            resource->setInputStream(new KVTBufferInputStream(inputs[i].data(), inputs[i].size()),
                                     0);
            sheet->addResource(resource, true, true, true, nullptr);
        }
        writer.addSection(sheet, nullptr);
        writer.write(KVTString(), KVTString(), KVTString(), KVTString(), KVTString(), level);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ResourceCount *
                            static_cast<std::int64_t>(ResourceBytes));
}
BENCHMARK(BM_Write)->Arg(9)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Write_Baseline(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    const auto& inputs = resources();
    const std::string path = scratch("kvt_bench_write_baseline.bin");
    std::vector<std::uint8_t> out(deflateBound(nullptr, ResourceBytes) + 1024);
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            throw std::runtime_error("cannot write the baseline file");
        for (const auto& input : inputs) {
            z_stream z{};
            if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::runtime_error("deflateInit2");
            z.next_in = const_cast<Bytef*>(input.data());
            z.avail_in = static_cast<uInt>(input.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            if (deflate(&z, Z_FINISH) != Z_STREAM_END)
                throw std::runtime_error("deflate");
            benchmark::DoNotOptimize(crc32(0, input.data(), static_cast<uInt>(input.size())));
            if (std::fwrite(out.data(), 1, z.total_out, file) != z.total_out)
                throw std::runtime_error("fwrite");
            deflateEnd(&z);
        }
        std::fclose(file);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ResourceCount *
                            static_cast<std::int64_t>(ResourceBytes));
}
BENCHMARK(BM_Write_Baseline)->Arg(9)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The content holding the group: N objects of one entity, all members.
void fillGroup(KVTContent& content, int members)
{
    KVTEntity* entity = content.addEntity(nullptr, L"e");
    KVTGroup* group = content.addGroup(L"g");
    char id[16];
    for (int i = 0; i < members; ++i) {
        std::snprintf(id, sizeof id, "o%d", i);
        group->members().push_back(content.addObject(entity, nullptr, KVTString(id)));
    }
}

void BM_Merge(benchmark::State& state)
{
    const int members = static_cast<int>(state.range(0));
    KVTContentManager manager(nullptr);
    KVTContent* source = manager.addContent(L"there", nullptr);
    fillGroup(*source, members);
    for (auto _ : state) {
        state.PauseTiming();
        KVTContent* target = manager.addContent(L"here", nullptr);
        state.ResumeTiming();
        target->mergeContent(source, true);
        state.PauseTiming();
        if (target->groups().size() != 1)
            throw std::runtime_error("merge");
        manager.removeContent(L"here", KVTString(), true);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Merge)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Merge_Baseline(benchmark::State& state)
{
    const int members = static_cast<int>(state.range(0));
    KVTContentManager manager(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        KVTContent* target = manager.addContent(L"here", nullptr);
        state.ResumeTiming();
        fillGroup(*target, members);
        state.PauseTiming();
        manager.removeContent(L"here", KVTString(), true);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Merge_Baseline)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

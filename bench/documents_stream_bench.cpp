// A package handed over as a COM stream: the 200 MB stream package (bench/
// StreamPackage.h) in memory, loaded through a viewer document's stream
// adapter with every delivered resource read to its end, beside `unzip -tq`
// on the same file (as the framework's own stream load is measured).

#include "EnsembleViewer/documents/DocumentFactory.h"
#include "bench/BenchInputs.h"
#include "bench/StreamPackage.h"
#include "bench/ResourceReader.h"
#include "kvtapp/FrameworkMessages.h"
#include "kvtcore/Pointer.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Stream.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace KVTApplicationFramework;

namespace {

using Reader = KVTBench::ResourceReader;

const std::string& packageBytes()
{
    static const std::string bytes = [] {
        std::ifstream in(KVTBench::streamPackage().path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

void BM_IStreamLoad(benchmark::State& state)
{
    const KVTBench::Package& p = KVTBench::streamPackage();
    const std::string& bytes = packageBytes();
    CoInitialize(nullptr);
    for (auto _ : state) {
        std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
        KVTMemoryStream* stream = KVTComObject<IStream>::Create<KVTMemoryStream>(bytes.data(), bytes.size());
        document->setStreamLength(static_cast<std::uint32_t>(bytes.size()));
        document->openStream(stream);
        stream->Release();
        Reader reader;
        document->registerMessageHandler(&reader);
        document->open();
        document->load();
        if (reader.bytes != p.bytes || reader.resources != p.resources)
            state.SkipWithError("the stream load failed");
        document->unregisterMessageHandler(&reader);
    }
    CoUninitialize();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_IStreamLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// unzip warns (status 1) about the 12 header bytes before the archive.
void BM_IStreamLoad_Baseline(benchmark::State& state)
{
    const KVTBench::Package& p = KVTBench::streamPackage();
    for (auto _ : state) {
        const int status = KVTBench::run({"unzip", "-tq", p.path});
        if (status != 0 && status != 1) {
            state.SkipWithError(status < 0 ? "unzip not found" : "unzip failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_IStreamLoad_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

// The package XML parse loop against one XML_Parse call, on a document
// generated in memory: a 64 MB document made of one attribute value, the
// worst case for a parser that scans an unfinished token again with every
// block. The parse loop reads it from a memory stream in its usual blocks.

#include "kvt/package/reader/XMLCallback.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvtcore/BufferInputStream.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

const std::string& longAttribute()
{
    static const std::string document = [] {
        const std::size_t size = 64u << 20;
        std::string text = "<a v=\"";
        text.append(size - text.size() - 3, 'v');
        text += "\"/>";
        return text;
    }();
    return document;
}

// Takes the attribute's length, so that neither side skips the value.
class Sink : public KVTToolkit::KVTXMLCallback {
public:
    std::size_t seen = 0;
    void notifyStartElement(const char*, const char** attributes) override { seen += std::strlen(attributes[1]); }
    void notifyEndElement(const char*) override {}
    void notifyStartNamespace(const char*, const char*) override {}
    void notifyEndNamespace(const char*) override {}
    void notifyCharacterData(const char*, std::int32_t) override {}
};

void BM_ParseLongAttribute(benchmark::State& state)
{
    const std::string& document = longAttribute();
    for (auto _ : state) {
        Sink sink;
        KVTCore::KVTBufferInputStream stream(document.data(), document.size());
        KVTToolkit::KVTXMLParseLoop::parse(sink, stream);
        if (sink.seen != document.size() - 9)
            throw std::runtime_error("attribute lost");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_ParseLongAttribute)->Unit(benchmark::kMillisecond)->UseRealTime();

void XMLCALL start(void* data, const XML_Char*, const XML_Char** attributes)
{
    *static_cast<std::size_t*>(data) += std::strlen(attributes[1]);
}

void XMLCALL end(void*, const XML_Char*) {}

void BM_ParseLongAttribute_Baseline(benchmark::State& state)
{
    const std::string& document = longAttribute();
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        std::size_t seen = 0;
        XML_SetUserData(parser, &seen);
        XML_SetElementHandler(parser, start, end);
        if (XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE) != XML_STATUS_OK ||
            seen != document.size() - 9)
            throw std::runtime_error("parse failed");
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_ParseLongAttribute_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

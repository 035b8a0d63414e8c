// Reading a generated content document of about 40 MB (100,000 objects with
// entities, classes, features, groups, property sets and relations) into the
// content model, beside expat with no-op handlers over the same bytes in the
// same 16 KiB blocks; lookups on the loaded model at two document sizes,
// beside an ordered map of the same ids; and the long and deep cases: an
// instance's properties over a chain of sets each named twice, a 100,000-id
// list written, 100,000 sibling presentation nodes read (each beside its
// baseline, described where it is defined). Peak memory (what operator new hands
// out; expat's own buffers are left out on both sides) is counted
// by the allocator hooks below and reported as a multiple of the document.
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/Instance.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/BufferOutputStream.h"
#include "kvtcore/UUID.h"
#include "tests/kvt/support/LongDocuments.h"
#include "tests/kvt/support/MemoryPackage.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/CountingAllocator.h"

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

constexpr const char* kEntry = "bench.content.xml";

// objects / 10 entities per... every count follows from the object count.
std::string Document(int objects)
{
    const int classes = objects / 100, features = objects / 20, entities = objects / 2,
              groups = objects / 10, shared = objects / 100;
    std::string d;
    d.reserve(static_cast<std::size_t>(objects) * 420);
    char line[512];
    d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvt:Content version=\"1.0\">\n";
    d += "<kvt:SharedProperties>\n";
    for (int i = 0; i < shared; ++i) {
        std::snprintf(line, sizeof line,
                      "<kvt:Properties id=\"s%d\" label=\"Shared %d\"><kvt:Property name=\"Material\" "
                      "value=\"Steel %d\" category=\"General\"/></kvt:Properties>\n",
                      i, i, i);
        d += line;
    }
    d += "</kvt:SharedProperties>\n<kvt:Classes>\n";
    for (int i = 0; i < classes; ++i) {
        std::snprintf(line, sizeof line, "<kvt:Class id=\"c%d\" classRefs=\"c%d\" refs=\"s%d\"/>\n",
                      i, (i + 1) % classes, i % shared);
        d += line;
    }
    d += "</kvt:Classes>\n<kvt:Features>\n";
    for (int i = 0; i < features; ++i) {
        std::snprintf(line, sizeof line, "<kvt:Feature id=\"f%d\" classRefs=\"c%d\"/>\n", i,
                      i % classes);
        d += line;
    }
    d += "</kvt:Features>\n<kvt:Entities>\n";
    for (int i = 0; i < entities; ++i) {
        std::snprintf(line, sizeof line,
                      "<kvt:Entity id=\"e%d\" classRefs=\"c%d\" featureRefs=\"f%d\" "
                      "entityRefs=\"e%d\"/>\n",
                      i, i % classes, i % features, (i * 7 + 1) % entities);
        d += line;
    }
    d += "</kvt:Entities>\n<kvt:Objects>\n";
    for (int i = 0; i < objects; ++i) {
        std::snprintf(
            line, sizeof line,
            "<kvt:Object id=\"object-%08d\" entityRef=\"e%d\" featureRefs=\"f%d f%d\" "
            "refs=\"s%d p%d\"><kvt:Properties id=\"p%d\" label=\"Identity\">"
            "<kvt:Property name=\"Name\" value=\"Part number %d\" category=\"Identity\"/>"
            "<kvt:Property name=\"Mass\" value=\"%d.25\" category=\"Physical\" units=\"kg\"/>"
            "<kvt:Property name=\"Vendor\" value=\"Vendor %d\" category=\"Supply\"/>"
            "</kvt:Properties></kvt:Object>\n",
            i, i % entities, i % features, (i + 3) % features, i % shared, i, i, i, i % 1000,
            i % 97);
        d += line;
    }
    d += "</kvt:Objects>\n<kvt:Groups>\n";
    for (int i = 0; i < groups; ++i) {
        std::string members;
        for (int m = 0; m < 10; ++m) {
            std::snprintf(line, sizeof line, "object-%08d ", (i * 10 + m) % objects);
            members += line;
        }
        d += "<kvt:Group id=\"g" + std::to_string(i) + "\" contentElementRefs=\"" + members +
             "\"/>\n";
    }
    d += "</kvt:Groups>\n</kvt:Content>\n";
    return d;
}

std::string Instances(int objects)
{
    std::string d = "<kvt:SectionContent><kvt:Instances>\n";
    char line[160];
    for (int i = 0; i < objects; ++i) {
        std::snprintf(line, sizeof line,
                      "<kvt:Instance id=\"i%d\" node=\"%d\" renderableRef=\"object-%08d\"/>\n", i,
                      i, i);
        d += line;
    }
    return d + "</kvt:Instances></kvt:SectionContent>\n";
}

const std::string& FullDocument()
{
    static const std::string document = Document(100000);
    return document;
}

// A label, since the reports want every run to carry the same counters.
std::string Peak(double documentBytes, double ratio)
{
    char text[80];
    std::snprintf(text, sizeof text, "document %.1f MB; peak memory %.2f x document",
                  documentBytes / 1e6, ratio);
    return text;
}

void BM_ContentLoad(benchmark::State& state)
{
    KVTTest::MemoryPackage package;
    package.entries[kEntry] = FullDocument();
    const double documentBytes = static_cast<double>(FullDocument().size());
    double peakRatio = 0, askedRatio = 0;
    std::size_t blocks = 0;
    for (auto _ : state) {
        const std::size_t before = gLive.load();
        gPeak.store(before);
        auto content = std::make_unique<KVTContent>(&package, KVTString(L"bench"));
        const std::size_t blocksBefore = gBlocks.load();
        auto start = std::chrono::steady_clock::now();
        content->load(nullptr, KVTContentReader::eAll);
        auto end = std::chrono::steady_clock::now();
        blocks = gBlocks.load() - blocksBefore;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        peakRatio = static_cast<double>(gPeak.load() - before) / documentBytes;
        if (content->objects().size() != 100000)
            state.SkipWithError("objects missing");
        // The relation indexes are built as they are first asked: every
        // one asked, untimed, for the peak they bring.
        KVTForEachValue(content->classes(), [&](KVTClass* cls) {
            delete content->findEntitiesByClass(cls);
            delete content->findFeaturesByClass(cls);
        });
        KVTForEachValue(content->entities(), [&](KVTEntity* e) { delete content->findObjectsByEntity(e); });
        KVTForEachValue(content->features(), [&](KVTFeature* f) { delete content->findObjectsByFeature(f); });
        benchmark::DoNotOptimize(content->groupsByElement().size());
        askedRatio = static_cast<double>(gPeak.load() - before) / documentBytes;
        content.reset();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(documentBytes));
    // Per object: the peak's bytes and the blocks the load asked for.
    char perObject[128];
    std::snprintf(perObject, sizeof perObject,
                  "; an object %.0f bytes, %.1f blocks; every relation asked %.2f x",
                  peakRatio * documentBytes / 100000, static_cast<double>(blocks) / 100000,
                  askedRatio);
    state.SetLabel(Peak(documentBytes, peakRatio) + perObject);
}
BENCHMARK(BM_ContentLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}

// Expat with no-op handlers over the document in 16 KiB blocks; measured
// runs when the parse is done, before the parser is freed. Seconds taken.
template <class Measured>
double ExpatNoOp(const std::string& document, Measured&& measured)
{
    std::vector<char> block(16384);
    auto start = std::chrono::steady_clock::now();
    KVTBufferInputStream stream(document.data(), document.size());
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, NoStart, NoEnd);
    while (stream.available() > 0) {
        std::size_t count = stream.read(block.data(), block.size());
        XML_Parse(parser, block.data(), static_cast<int>(count), XML_FALSE);
    }
    XML_Parse(parser, nullptr, 0, XML_TRUE);
    auto end = std::chrono::steady_clock::now();
    measured();
    XML_ParserFree(parser);
    return std::chrono::duration<double>(end - start).count();
}

void BM_ContentLoad_Baseline(benchmark::State& state)
{
    const std::string& document = FullDocument();
    double peakRatio = 0;
    for (auto _ : state) {
        const std::size_t before = gLive.load();
        gPeak.store(before);
        state.SetIterationTime(ExpatNoOp(document, [&] {
            peakRatio =
                static_cast<double>(gPeak.load() - before) / static_cast<double>(document.size());
        }));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(document.size()));
    state.SetLabel(Peak(static_cast<double>(document.size()), peakRatio));
}
BENCHMARK(BM_ContentLoad_Baseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A loaded model of the given object count with one section's instances.
struct Model {
    KVTTest::MemoryPackage package;
    std::unique_ptr<KVTContent> content;
    std::vector<KVTString> ids;
    std::vector<KVTEntity*> entities;
    std::vector<KVTRenderable*> renderables;

    explicit Model(int objects)
    {
        package.entries[kEntry] = Document(objects);
        content = std::make_unique<KVTContent>(&package, KVTString(L"bench"));
        content->load(nullptr, KVTContentReader::eAll);
        const std::string instances = Instances(objects);
        content->setObjectID(L"section");
        KVTBufferInputStream stream(instances.data(), instances.size());
        KVTXMLParseLoop::parse(static_cast<KVTContentResourceReader&>(*content), stream);
        KVTForEachValue(content->objects(), [&](KVTObject* object) {
            ids.push_back(object->id());
            renderables.push_back(object);
        });
        KVTForEachValue(content->entities(), [&](KVTEntity* e) { entities.push_back(e); });
    }
};

Model& ModelOf(int objects)
{
    static std::map<int, std::unique_ptr<Model>> models;
    auto& model = models[objects];
    if (!model)
        model = std::make_unique<Model>(objects);
    return *model;
}

template <class Lookup>
void Lookups(benchmark::State& state, Lookup&& lookup)
{
    Model& model = ModelOf(static_cast<int>(state.range(0)));
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        found += lookup(model, (i * 7919) % model.ids.size());
        ++i;
    }
    benchmark::DoNotOptimize(found);
}

void BM_FindElement(benchmark::State& state)
{
    Lookups(state, [](Model& m, std::size_t i) { return m.content->findElement(m.ids[i]) != nullptr; });
}
BENCHMARK(BM_FindElement)->Arg(10000)->Arg(100000);

void BM_FindElement_Baseline(benchmark::State& state)
{
    Model& model = ModelOf(static_cast<int>(state.range(0)));
    std::map<std::wstring, void*> map;
    for (std::size_t i = 0; i < model.ids.size(); ++i)
        map[static_cast<const wchar_t*>(model.ids[i])] = model.renderables[i];
    std::vector<std::wstring> keys;
    for (const KVTString& id : model.ids)
        keys.emplace_back(static_cast<const wchar_t*>(id));
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        found += map.find(keys[(i * 7919) % keys.size()]) != map.end();
        ++i;
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_FindElement_Baseline)->Arg(10000)->Arg(100000);

void BM_FindObjectsByEntity(benchmark::State& state)
{
    Lookups(state, [](Model& m, std::size_t i) {
        std::unique_ptr<KVTIterator<KVTObject*>> found(
            m.content->findObjectsByEntity(m.entities[i % m.entities.size()]));
        return found != nullptr;
    });
}
BENCHMARK(BM_FindObjectsByEntity)->Arg(10000)->Arg(100000);

void BM_FindInstances(benchmark::State& state)
{
    Lookups(state, [](Model& m, std::size_t i) {
        std::unique_ptr<KVTIterator<KVTInstance*>> found(
            m.content->findInstances(m.renderables[i], KVTString()));
        return found != nullptr;
    });
}
BENCHMARK(BM_FindInstances)->Arg(10000)->Arg(100000);

// A pointer multimap looked up and copied out, as the relation queries do.
void MultimapBaseline(benchmark::State& state, bool byEntity)
{
    Model& model = ModelOf(static_cast<int>(state.range(0)));
    std::multimap<void*, void*> index;
    for (std::size_t i = 0; i < model.renderables.size(); ++i)
        index.emplace(byEntity ? static_cast<void*>(model.entities[i % model.entities.size()])
                               : static_cast<void*>(model.renderables[i]),
                      model.renderables[i]);
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        void* key = byEntity ? static_cast<void*>(model.entities[((i * 7919) % model.ids.size()) %
                                                                 model.entities.size()])
                             : static_cast<void*>(model.renderables[(i * 7919) % model.ids.size()]);
        auto range = index.equal_range(key);
        std::vector<void*> values;
        for (auto at = range.first; at != range.second; ++at)
            values.push_back(at->second);
        found += values.size();
        ++i;
    }
    benchmark::DoNotOptimize(found);
}

void BM_FindObjectsByEntity_Baseline(benchmark::State& state)
{
    MultimapBaseline(state, true);
}
BENCHMARK(BM_FindObjectsByEntity_Baseline)->Arg(10000)->Arg(100000);

void BM_FindInstances_Baseline(benchmark::State& state)
{
    MultimapBaseline(state, false);
}
BENCHMARK(BM_FindInstances_Baseline)->Arg(10000)->Arg(100000);

// ---------------------------------------------------------------------------
// The properties of one instance whose property sets form a 24-level chain in
// which every set names the next one twice, beside the same chain named once.

void InstanceProperties(benchmark::State& state, bool doubled)
{
    KVTObjectDefinition definition(nullptr);
    const std::string document = KVTTest::PropertySetChain(24, doubled);
    KVTBufferInputStream stream(document.data(), document.size());
    KVTXMLParseLoop::parse(definition, stream);
    KVTDefinedObjectInstance* instance = definition.findInstance(L"i");
    for (auto _ : state) {
        std::unique_ptr<KVTPropertyContainer> properties(definition.getInstanceProperties(instance));
        if (properties->propertyCount() != 26)
            state.SkipWithError("properties missing");
    }
}

void BM_InstanceProperties(benchmark::State& state)
{
    InstanceProperties(state, true);
}
BENCHMARK(BM_InstanceProperties)->Unit(benchmark::kMicrosecond);

void BM_InstanceProperties_Baseline(benchmark::State& state)
{
    InstanceProperties(state, false);
}
BENCHMARK(BM_InstanceProperties_Baseline)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// An id list attribute of 100,000 ids written through the serializer (as a
// group writes its members, without the elements around the ids), beside
// std::string appends of the same ids (UTF-8) and the XML escaping of that
// text.

constexpr int kListIds = 100000;

std::string ListId(int i)
{
    char id[32];
    std::snprintf(id, sizeof id, "object-%08d", (i * 7919) % kListIds);
    return id;
}

void BM_WriteIdList(benchmark::State& state)
{
    std::vector<KVTString> ids;
    for (int i = 0; i < kListIds; ++i)
        ids.emplace_back(ListId(i).c_str());
    std::vector<const KVTString*> list;
    for (const KVTString& id : ids)
        list.push_back(&id);
    KVTUUID identifiers;
    std::size_t bytes = 0;
    for (auto _ : state) {
        KVTBufferOutputStream out(1u << 21, 0);
        KVTXMLSerializer serializer(identifiers);
        serializer.attach(out);
        serializer.startElement(L"Group", L"kvt:");
        serializer.addAttribute(L"contentElementRefs", list.data(), list.size(), KVTString());
        serializer.endElement();
        serializer.detach();
        bytes = out.bytes();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_WriteIdList)->Unit(benchmark::kMillisecond);

void BM_WriteIdList_Baseline(benchmark::State& state)
{
    std::vector<std::string> ids;
    for (int i = 0; i < kListIds; ++i)
        ids.push_back(ListId(i));
    for (auto _ : state) {
        std::string text;
        for (const std::string& id : ids) {
            text += id;
            text += ' ';
        }
        std::string escaped;
        for (char c : text) {
            switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
            }
        }
        benchmark::DoNotOptimize(escaped.data());
    }
}
BENCHMARK(BM_WriteIdList_Baseline)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// A content presentation whose one view holds 100,000 sibling nodes read into
// a presentation resource, beside expat with no-op handlers over the same
// bytes in the same 16 KiB blocks.

const std::string& SiblingsDocument()
{
    static const std::string document = [] {
        std::string d = "<ContentPresentation version=\"1.0\"><Presentations>"
                        "<Presentation id=\"P\" label=\"Plan\"><Views><View id=\"V\" label=\"All\">"
                        "<Nodes>";
        char line[160];
        for (int i = 0; i < 100000; ++i) {
            std::snprintf(line, sizeof line, "<Node id=\"node-%08d\" label=\"Node %d\"/>\n", i, i);
            d += line;
        }
        return d + "</Nodes></View></Views></Presentation></Presentations></ContentPresentation>";
    }();
    return document;
}

void BM_PresentationSiblings(benchmark::State& state)
{
    const std::string& document = SiblingsDocument();
    for (auto _ : state) {
        auto resource = std::make_unique<KVTContentPresentationResource>(nullptr);
        auto start = std::chrono::steady_clock::now();
        KVTBufferInputStream stream(document.data(), document.size());
        KVTXMLParseLoop::parse(*resource, stream, false);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!resource->findNode(L"node-00099999"))
            state.SkipWithError("nodes missing");
        resource.reset();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(document.size()));
}
BENCHMARK(BM_PresentationSiblings)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PresentationSiblings_Baseline(benchmark::State& state)
{
    const std::string& document = SiblingsDocument();
    for (auto _ : state)
        state.SetIterationTime(ExpatNoOp(document, [] {}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(document.size()));
}
BENCHMARK(BM_PresentationSiblings_Baseline)->Unit(benchmark::kMillisecond)->UseManualTime();

// One million short texts (8 to 24 characters; every fourth holds letters
// beyond ASCII, every sixteenth a pair of surrogates) stored from their UTF-16
// units and copied once, beside std::u16string of the same units. The label
// gives the memory each side holds at the end.
const std::vector<std::string>& ShortTexts()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> made;
        made.reserve(1000000);
        for (int i = 0; i < 1000000; ++i) {
            std::string text = "id-" + std::to_string(static_cast<long long>(i) * 7919 % 1000003);
            if (i % 4 == 1)
                text += "-\xc3\xa9t\xc3\xa9";
            if (i % 16 == 3)
                text += "\xf0\x9f\x98\x80";
            while (text.size() < static_cast<std::size_t>(8 + i % 17))
                text += static_cast<char>('a' + i % 26);
            made.push_back(std::move(text));
        }
        return made;
    }();
    return texts;
}

// The texts as zero-terminated UTF-16 units in T.
template <class T>
std::vector<std::basic_string<T>> ShortUnits()
{
    std::vector<std::basic_string<T>> units;
    units.reserve(ShortTexts().size());
    for (const std::string& text : ShortTexts()) {
        KVTString wide;
        wide.assign(text.data(), text.size());
        std::basic_string<T> u;
        for (const wchar_t* p = wide; p && *p; ++p)
            u.push_back(static_cast<T>(*p));
        units.push_back(std::move(u));
    }
    return units;
}

std::string Held(std::size_t bytes)
{
    char text[64];
    std::snprintf(text, sizeof text, "held %.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

void Store(KVTString& text, const wchar_t* units)
{
    text.assign(units);
}

void Store(std::u16string& text, const char16_t* units)
{
    text.assign(units);
}

template <class S, class T>
void StringMake(benchmark::State& state)
{
    const std::vector<std::basic_string<T>> units = ShortUnits<T>();
    std::size_t held = 0;
    for (auto _ : state) {
        const std::size_t before = gLive.load();
        auto start = std::chrono::steady_clock::now();
        std::vector<S> made(units.size());
        for (std::size_t i = 0; i < units.size(); ++i)
            Store(made[i], units[i].c_str());
        std::vector<S> copies(made);
        auto end = std::chrono::steady_clock::now();
        held = gLive.load() - before;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        benchmark::DoNotOptimize(copies.data());
    }
    state.SetLabel(Held(held));
}

void BM_StringMake(benchmark::State& state)
{
    StringMake<KVTString, wchar_t>(state);
}
BENCHMARK(BM_StringMake)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_StringMake_Baseline(benchmark::State& state)
{
    StringMake<std::u16string, char16_t>(state);
}
BENCHMARK(BM_StringMake_Baseline)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

BENCHMARK_MAIN();

// Reading a generated content document of about 40 MB (100,000 objects with
// entities, classes, features, groups, property sets and relations) into the
// content model, beside expat with no-op handlers over the same bytes in the
// same 16 KiB blocks, and that load's floor (the flat records and tables any
// reader must make, timed beside it); lookups on the loaded model at two
// document sizes, beside an ordered map of the same ids; and the long and
// deep cases: an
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
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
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

// Minor page faults so far, the kernel's share of a load.
long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_ContentLoad(benchmark::State& state)
{
    KVTTest::MemoryPackage package;
    package.entries[kEntry] = FullDocument();
    const double documentBytes = static_cast<double>(FullDocument().size());
    double peakRatio = 0, askedRatio = 0;
    std::size_t blocks = 0;
    long faults = 0;
    for (auto _ : state) {
        const std::size_t before = gLive.load();
        gPeak.store(before);
        auto content = std::make_unique<KVTContent>(&package, KVTString(L"bench"));
        const std::size_t blocksBefore = gBlocks.load();
        const long faultsBefore = MinorFaults();
        auto start = std::chrono::steady_clock::now();
        content->load(nullptr, KVTContentReader::eAll);
        auto end = std::chrono::steady_clock::now();
        faults = MinorFaults() - faultsBefore;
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
                  "; an object %.0f bytes, %.1f blocks; every relation asked %.2f x; %ld faults",
                  peakRatio * documentBytes / 100000, static_cast<double>(blocks) / 100000,
                  askedRatio, faults);
    state.SetLabel(Peak(documentBytes, peakRatio) + perObject);
}
BENCHMARK(BM_ContentLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL NoEnd(void*, const XML_Char*) {}

// Expat with the given handlers over the document in 16 KiB blocks; measured
// runs when the parse is done, before the parser is freed. Seconds taken.
template <class Measured>
double ExpatParse(const std::string& document, void* data, XML_StartElementHandler onStart,
                  XML_EndElementHandler onEnd, XML_CharacterDataHandler onText, Measured&& measured)
{
    std::vector<char> block(16384);
    auto start = std::chrono::steady_clock::now();
    KVTBufferInputStream stream(document.data(), document.size());
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, data);
    XML_SetElementHandler(parser, onStart, onEnd);
    if (onText)
        XML_SetCharacterDataHandler(parser, onText);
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

// The same with no-op handlers.
template <class Measured>
double ExpatNoOp(const std::string& document, Measured&& measured)
{
    return ExpatParse(document, nullptr, NoStart, NoEnd, nullptr, measured);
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

// ---------------------------------------------------------------------------
// The content load's floor: what any reader of this model must do beyond
// expat, with the cheapest structures and none of the model's checks, order
// or ownership; timed beside BM_ContentLoad over the same document and blocks
// (no baseline of its own: its ratio is to BM_ContentLoad_Baseline's time).
// First argument 0: each element's record (128 bytes, a property's 64) and
// its attribute values written into 64 KB chunks; 1: also each id entered in
// an open hash table of its kind, and each id an attribute names (classes,
// features, an object's entity, child entities, members, property sets)
// looked up there as its element ends, one pair kept for each found. Second
// argument 0: the chunks mapped fresh for each load (the tables and pairs
// from the heap); 1: the memory of the parse before reused, its pages
// mapped. The label gives the minor page faults of a load.

// Bytes written into chunks, freed together. Fresh chunks are mapped from
// the system for each reader, so that every page is met for the first time
// as a process's first load meets it, whatever the heap kept.
class FloorArena {
public:
    explicit FloorArena(bool fresh) : _fresh(fresh) {}
    FloorArena(const FloorArena&) = delete;
    FloorArena& operator=(const FloorArena&) = delete;
    ~FloorArena()
    {
        for (char* chunk : _chunks) {
            if (_fresh)
                munmap(chunk, kChunk);
            else
                delete[] chunk;
        }
    }
    char* take(std::size_t bytes)
    {
        bytes = (bytes + 7) & ~std::size_t{7};
        if (_left < bytes) {
            if (bytes > kChunk)
                return _large.emplace_back(std::make_unique<char[]>(bytes)).get();
            if (_next == _chunks.size())
                _chunks.push_back(chunk());
            _at = _chunks[_next++];
            _left = kChunk;
        }
        char* at = _at;
        _at += bytes;
        _left -= bytes;
        return at;
    }
    // Begins again in the chunks it holds, their pages already mapped.
    void reuse()
    {
        _large.clear();
        _next = 0;
        _left = 0;
    }

private:
    static constexpr std::size_t kChunk = 65536;
    char* chunk() const
    {
        if (!_fresh)
            return new char[kChunk];
        void* mapped = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<char*>(mapped);
    }
    bool _fresh;
    std::vector<char*> _chunks;
    std::vector<std::unique_ptr<char[]>> _large;
    std::size_t _next = 0;
    char* _at = nullptr;
    std::size_t _left = 0;
};

// Ids to records, open addressing, grown at three in four taken.
class FloorTable {
public:
    void enter(std::string_view id, std::size_t hash, void* value)
    {
        if ((_used + 1) * 4 > _capacity * 3)
            grow();
        Slot* slot = place(id, hash);
        if (!slot->value)
            ++_used;
        *slot = Slot{hash, id, value};
    }
    // Empty, its slots kept.
    void clear()
    {
        std::fill(_slots.get(), _slots.get() + _capacity, Slot{});
        _used = 0;
    }
    void* find(std::string_view id, std::size_t hash) const
    {
        if (_capacity == 0)
            return nullptr;
        for (std::size_t i = hash & (_capacity - 1);; i = (i + 1) & (_capacity - 1)) {
            const Slot& slot = _slots[i];
            if (!slot.value)
                return nullptr;
            if (slot.hash == hash && slot.id == id)
                return slot.value;
        }
    }

private:
    struct Slot {
        std::size_t hash = 0;
        std::string_view id;
        void* value = nullptr;
    };
    Slot* place(std::string_view id, std::size_t hash)
    {
        for (std::size_t i = hash & (_capacity - 1);; i = (i + 1) & (_capacity - 1)) {
            Slot& slot = _slots[i];
            if (!slot.value || (slot.hash == hash && slot.id == id))
                return &slot;
        }
    }
    void grow()
    {
        const std::size_t capacity = _capacity ? _capacity * 2 : 1024;
        std::unique_ptr<Slot[]> old = std::move(_slots);
        const std::size_t oldCapacity = _capacity;
        _slots = std::make_unique<Slot[]>(capacity);
        _capacity = capacity;
        for (std::size_t i = 0; i < oldCapacity; ++i)
            if (old[i].value)
                *place(old[i].id, old[i].hash) = old[i];
    }
    std::unique_ptr<Slot[]> _slots;
    std::size_t _capacity = 0, _used = 0;
};

struct FloorReader {
    enum Kind { kClass, kFeature, kEntity, kObject, kGroup, kShared, kSet, kProperty, kOther };
    static constexpr int kRefs = 4;
    struct Open {
        int kind;
        char* record;
        std::string_view id;
        std::string_view refs[kRefs];
        int refKinds[kRefs];
        int refCount;
    };

    FloorReader(bool withTables, bool fresh) : tables(withTables), arena(fresh) {}

    void reuse()
    {
        arena.reuse();
        for (FloorTable& table : kinds)
            table.clear();
        pairs.clear();
    }

    // Names told apart by their length and first letter before their bytes.
    struct Name {
        std::string_view text;
        int kind;
    };
    template <std::size_t N>
    static int lookup(std::string_view name, const Name (&names)[N], int none)
    {
        for (const Name& candidate : names)
            if (candidate.text.size() == name.size() && candidate.text[0] == name[0] &&
                candidate.text == name)
                return candidate.kind;
        return none;
    }
    static int kindOf(const char* name, int depth)
    {
        std::string_view bare(name);
        if (bare.substr(0, 4) == "kvt:")
            bare.remove_prefix(4);
        static const Name names[] = {{"Class", kClass},           {"Feature", kFeature},
                                     {"Entity", kEntity},         {"Object", kObject},
                                     {"Group", kGroup},           {"Properties", kSet},
                                     {"Property", kProperty}};
        const int kind = lookup(bare, names, kOther);
        return kind == kSet && depth == 2 ? kShared : kind;
    }
    static int refKindOf(const char* name)
    {
        static const Name refs[] = {{"classRefs", kClass},   {"featureRefs", kFeature},
                                    {"entityRef", kEntity},  {"entityRefs", kEntity},
                                    {"contentElementRefs", kObject}, {"refs", kShared}};
        return lookup(name, refs, -1);
    }

    void start(const char* name, const char** attributes)
    {
        Open open{kindOf(name, depth), nullptr, {}, {}, {}, 0};
        ++depth;
        if (open.kind != kOther) {
            open.record = arena.take(open.kind == kProperty ? 64 : 128);
            std::memset(open.record, 0, open.kind == kProperty ? 64 : 128);
            auto* fields = reinterpret_cast<std::string_view*>(open.record);
            for (int i = 0; attributes[i] && i < 12; i += 2) {
                const std::size_t length = std::strlen(attributes[i + 1]);
                char* value = arena.take(length + 1);
                std::memcpy(value, attributes[i + 1], length + 1);
                const std::string_view kept(value, length);
                if (i / 2 < 3)
                    fields[i / 2] = kept;
                if (attributes[i][0] == 'i' && attributes[i][1] == 'd' && !attributes[i][2]) {
                    open.id = kept;
                } else if (const int refKind = refKindOf(attributes[i]);
                           refKind >= 0 && open.refCount < kRefs) {
                    open.refs[open.refCount] = kept;
                    open.refKinds[open.refCount++] = refKind;
                }
            }
        }
        stack.push_back(open);
    }

    void end()
    {
        --depth;
        const Open open = stack.back();
        stack.pop_back();
        if (!tables || open.kind >= kProperty)
            return;
        const std::hash<std::string_view> hasher;
        kinds[open.kind].enter(open.id, hasher(open.id), open.record);
        for (int r = 0; r < open.refCount; ++r) {
            const std::string_view list = open.refs[r];
            for (std::size_t at = 0; at < list.size();) {
                std::size_t stop = list.find(' ', at);
                if (stop == std::string_view::npos)
                    stop = list.size();
                const std::string_view id = list.substr(at, stop - at);
                at = stop + 1;
                if (id.empty())
                    continue;
                const std::size_t hash = hasher(id);
                void* found = kinds[open.refKinds[r]].find(id, hash);
                if (!found && open.refKinds[r] == kShared)
                    found = kinds[kSet].find(id, hash);
                if (found)
                    pairs.emplace_back(open.record, found);
            }
        }
    }

    bool tables;
    int depth = 0;
    FloorArena arena;
    FloorTable kinds[kSet + 1];
    std::vector<std::pair<void*, void*>> pairs;
    std::vector<Open> stack;
};

void XMLCALL FloorStart(void* data, const XML_Char* name, const XML_Char** attributes)
{
    static_cast<FloorReader*>(data)->start(name, attributes);
}
void XMLCALL FloorEnd(void* data, const XML_Char*)
{
    static_cast<FloorReader*>(data)->end();
}
// The text between elements is reported, as the reader's parse asks.
void XMLCALL FloorText(void*, const XML_Char*, int) {}

// Args: with tables; with the memory of a parse before, its pages mapped.
void BM_ContentLoadFloor(benchmark::State& state)
{
    const std::string& document = FullDocument();
    const bool tables = state.range(0) != 0, kept = state.range(1) != 0;
    long faults = 0;
    std::size_t pairs = 0;
    auto reader = std::make_unique<FloorReader>(tables, !kept);
    if (kept)
        ExpatParse(document, reader.get(), FloorStart, FloorEnd, FloorText, [] {});
    for (auto _ : state) {
        if (kept)
            reader->reuse();
        else
            reader = std::make_unique<FloorReader>(tables, true);
        const long before = MinorFaults();
        state.SetIterationTime(ExpatParse(document, reader.get(), FloorStart, FloorEnd, FloorText,
                                          [&] { faults = MinorFaults() - before; }));
        pairs = reader->pairs.size();
        if (!kept)
            reader.reset();
    }
    state.SetLabel(std::to_string(faults) + " faults a load; " + std::to_string(pairs) + " pairs");
}
BENCHMARK(BM_ContentLoadFloor)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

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

// The string's layout with no string work: records of its size (its table
// pointer, sixteen units that a heap text's pointer and capacity share, the
// length and the flags), each text from 16 units on in a block of (units +
// 1) units, made, filled and copied as the strings are, their blocks freed
// in the strings' order outside the timed part. What is left of the
// string's time over this is its own work.
struct LayoutRecord {
    const void* table;
    union {
        wchar_t local[KVTString::InlineUnits];
        struct {
            wchar_t* units;
            std::uint32_t capacity;
        } heap;
    } room;
    std::uint32_t length;
    bool onHeap, fixedASCII;
};
static_assert(sizeof(LayoutRecord) == sizeof(KVTString));

// Frees the records' blocks, front to back, as the strings' destructors do.
struct LayoutRecords {
    std::vector<LayoutRecord> records;
    ~LayoutRecords()
    {
        for (LayoutRecord& r : records)
            if (r.onHeap)
                delete[] r.room.heap.units;
    }
};

wchar_t* LayoutBlock(const wchar_t* units, std::uint32_t length)
{
    auto* block = new wchar_t[length + 1];
    std::memcpy(block, units, (length + 1) * sizeof(wchar_t));
    return block;
}

void BM_StringMakeFloor(benchmark::State& state)
{
    const std::vector<std::wstring> units = ShortUnits<wchar_t>();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        LayoutRecords made{std::vector<LayoutRecord>(units.size())};
        for (std::size_t i = 0; i < units.size(); ++i) {
            LayoutRecord& r = made.records[i];
            r.length = static_cast<std::uint32_t>(units[i].size());
            r.onHeap = r.length >= KVTString::InlineUnits;
            if (r.onHeap) {
                r.room.heap.units = LayoutBlock(units[i].c_str(), r.length);
                r.room.heap.capacity = r.length + 1;
            } else {
                std::memcpy(r.room.local, units[i].c_str(), r.length * sizeof(wchar_t));
            }
        }
        LayoutRecords copies{made.records};
        for (LayoutRecord& r : copies.records)
            if (r.onHeap)
                r.room.heap.units = LayoutBlock(r.room.heap.units, r.length);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        benchmark::DoNotOptimize(copies.records.data());
    }
}
BENCHMARK(BM_StringMakeFloor)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

BENCHMARK_MAIN();

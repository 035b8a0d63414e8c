// Bytes as the content document of a package: loaded into a content, then
// every element's properties and property sets are collected and every
// relation query's values visited; an object added after the queries is
// among its entity's objects at the next. Only the toolkit's own exceptions
// may leave the toolkit.
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/Instance.h"
#include "kvtcore/Exception.h"
#include "tests/kvt/support/MemoryPackage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

void touch(KVTContentElement* element)
{
    delete element->getAllProperties(true);
    delete element->getPropertySets(true);
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_content_document: %s\n", what);
        std::abort();
    }
}

// A query's values, each visited (the chains of its index, not only its
// slots); whether `wanted` is among them.
template <class V>
bool visit(KVTIterator<V*>* found, const V* wanted = nullptr)
{
    const std::unique_ptr<KVTIterator<V*>> values(found);
    bool seen = false;
    for (; values && values->valid(); values->next()) {
        check(values->get() != nullptr, "a query gave a null value");
        seen = seen || values->get() == wanted;
    }
    return seen;
}

void walk(KVTContent& content)
{
    KVTForEachValue(content.classes(), [&](KVTClass* c) {
        touch(c);
        visit(content.findEntitiesByClass(c));
        visit(content.findFeaturesByClass(c));
    });
    KVTForEachValue(content.features(), [&](KVTFeature* f) {
        touch(f);
        visit(content.findObjectsByFeature(f));
        visit(content.findInstances(f, KVTString()));
    });
    KVTForEachValue(content.entities(), [&](KVTEntity* e) {
        touch(e);
        visit(content.findObjectsByEntity(e));
    });
    KVTForEachValue(content.objects(), [&](KVTObject* o) {
        touch(o);
        content.findElement(o->id());
    });
    KVTForEachValue(content.groups(), touch);
    KVTForEachValue(content.sharedPropertySets(), [](KVTPropertySet* set) {
        delete set->getAllProperties(true);
        delete set->getPropertySets(true);
    });
}

// Objects added after the queries have indexed what was read: the next
// query indexes them too.
void addAfterQueries(KVTContent& content)
{
    std::vector<KVTEntity*> some;
    KVTForEachValue(content.entities(), [&](KVTEntity* e) {
        if (some.size() < 8)
            some.push_back(e);
    });
    const wchar_t* const ids[] = {L"added 0", L"added 1", L"added 2", L"added 3",
                                  L"added 4", L"added 5", L"added 6", L"added 7"};
    for (std::size_t i = 0; i < some.size(); ++i)
        if (KVTObject* object = content.addObject(some[i], nullptr, KVTString(ids[i])))
            check(visit(content.findObjectsByEntity(some[i]), object), "an added object is not among its entity's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KVTTest::MemoryPackage package;
    package.entries["fuzz.content.xml"] = std::string(reinterpret_cast<const char*>(data), size);
    KVTContent content(&package, KVTString(L"fuzz"));
    try {
        content.load(nullptr, KVTContentReader::eAll);
    } catch (const KVTException&) {
    }
    try {
        walk(content);
        addAfterQueries(content);
    } catch (const KVTException&) {
    }
    content.unload();
    try {
        content.load(nullptr, KVTContentReader::eAll);
        walk(content);
    } catch (const KVTException&) {
    }
    return 0;
}

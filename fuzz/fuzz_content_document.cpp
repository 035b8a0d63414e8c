// Bytes as the content document of a package: loaded into a content, then
// every element's properties and property sets are collected. Only the
// toolkit's own exceptions may leave the toolkit.
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/Instance.h"
#include "kvtcore/Exception.h"
#include "tests/kvt/support/MemoryPackage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

void touch(KVTContentElement* element)
{
    delete element->getAllProperties(true);
    delete element->getPropertySets(true);
}

void walk(KVTContent& content)
{
    KVTForEachValue(content.classes(), [&](KVTClass* c) {
        touch(c);
        delete content.findEntitiesByClass(c);
        delete content.findFeaturesByClass(c);
    });
    KVTForEachValue(content.features(), [&](KVTFeature* f) {
        touch(f);
        delete content.findObjectsByFeature(f);
        delete content.findInstances(f, KVTString());
    });
    KVTForEachValue(content.entities(), [&](KVTEntity* e) {
        touch(e);
        delete content.findObjectsByEntity(e);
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

#define KVT_SOURCE_UNIT L"kvt/package/SectionBuilder"

#include "kvt/package/SectionBuilder.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvtcore/Exception.h"

using namespace KVTCore;

namespace KVTToolkit {

namespace {

KVTSection::Factory& DefaultFactory()
{
    static KVTSection::Factory factory{KVTString()};
    return factory;
}

} // namespace

KVTSectionBuilder::~KVTSectionBuilder()
{
    for (std::size_t i = 0; i < _registry.size(); ++i) {
        delete _registry.value(i);
        _registry.value(i) = nullptr;
    }
}

KVTSection::Factory* KVTSectionBuilder::addFactory(KVTSection::Factory* factory)
{
    if (!factory)
        KVT_THROW(KVTInvalidArgumentException, L"No factory provided",
                  "KVTToolkit::KVTSectionBuilder::addFactory");
    const wchar_t* key = factory->type();
    KVTSection::Factory* previous = nullptr;
    if (KVTSection::Factory** present = _registry.find(key))
        previous = *present;
    // Replacing also takes the new key: the old one points into the
    // factory handed back.
    _registry.insert(key, factory, true);
    return previous;
}

KVTSection* KVTSectionBuilder::buildSection(const KVTString& type, const KVTString& name,
                                            const KVTString& title, KVTPackageReader* reader)
{
    if (type.unitCount() != 0)
        if (KVTSection::Factory** factory = _registry.find(type))
            return (*factory)->build(name, title, reader);
    return DefaultFactory().build(type, name, title, reader);
}

KVTSection* KVTSectionBuilder::buildSection(const char** attributes, KVTPackageReader* reader)
{
    KVTString name, type, title;
    KVTString* fields[] = {&name, &type, &title};
    KVTReadTextAttributes(attributes, {"name", "type", "title"}, fields, 1);
    return buildSection(type, name, title, reader);
}

} // namespace KVTToolkit

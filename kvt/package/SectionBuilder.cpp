#define KVT_SOURCE_UNIT L"kvt/package/SectionBuilder"

#include "kvt/package/SectionBuilder.h"

#include "kvt/package/utility/AttributeReader.h"
#include "kvtcore/Exception.h"

#include <cstring>
#include <new>
#include <string>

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
    // Room first: a failure registers nothing. Only a type its bytes read
    // back as is found by them: a lone surrogate written as U+FFFD is not
    // the type those bytes name.
    std::string utf8;
    bool byBytes = false;
    _Named* named = nullptr;
    try {
        utf8 = KVTStringToUTF8(factory->type());
        byBytes = factory->type().unitCount() != 0 && KVTString(utf8.c_str()) == factory->type();
        for (_Named& entry : _byUTF8)
            if (previous && entry.factory == previous)
                named = &entry;
        if (!named && byBytes)
            _byUTF8.reserve(_byUTF8.size() + 1);
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate factory entry",
                  "KVTToolkit::KVTSectionBuilder::addFactory");
    }
    // Replacing also takes the new key: the old one points into the
    // factory handed back.
    _registry.insert(key, factory, true);
    if (named)
        named->factory = factory;
    else if (byBytes)
        _byUTF8.push_back({std::move(utf8), factory});
    return previous;
}

KVTSection::Factory* KVTSectionBuilder::_factoryOfUTF8(const char* type) const noexcept
{
    const std::size_t length = std::strlen(type);
    for (const _Named& entry : _byUTF8)
        if (entry.utf8.size() == length && std::memcmp(entry.utf8.data(), type, length) == 0)
            return entry.factory;
    return nullptr;
}

KVTSection::Factory* KVTSectionBuilder::_factoryOf(const KVTString& type) const
{
    if (type.unitCount() == 0)
        return nullptr;
    KVTSection::Factory* const* factory = _registry.find(type);
    return factory != nullptr ? *factory : nullptr;
}

KVTSection* KVTSectionBuilder::buildSection(const KVTString& type, const KVTString& name,
                                            const KVTString& title, KVTPackageReader* reader)
{
    if (KVTSection::Factory* factory = _factoryOf(type))
        return factory->build(name, title, reader);
    return DefaultFactory().build(type, name, title, reader);
}

KVTSection* KVTSectionBuilder::buildSection(const char** attributes, KVTPackageReader* reader)
{
    KVTString name, title;
    const char* type = nullptr;
    KVTReadAttributes(
        attributes, {"name", "type", "title"},
        [&](std::size_t index, const char* value) {
            if (index == 0)
                name.assign(value);
            else if (index == 1)
                type = value;
            else
                title.assign(value);
        },
        1);
    if (type != nullptr && *type != 0)
        if (KVTSection::Factory* factory = _factoryOfUTF8(type))
            return factory->build(name, title, reader);
    // Bytes that are not exactly a factory's still may read as its type.
    // The sections of a type no factory knows mostly follow one another.
    thread_local KVTLastSharedText last;
    const KVTSharedText shared = last.take(type != nullptr ? type : "");
    if (KVTSection::Factory* factory = _factoryOf(shared.text()))
        return factory->build(name, title, reader);
    return KVTSection::Factory::buildPlain(shared, name, title, reader);
}

} // namespace KVTToolkit

static const wchar_t* const kvtSourceUnit = L"kvt/package/Section";

#include "kvt/package/Section.h"

#include "kvt/package/GraphicResource.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/reader/SectionDescriptorReader.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/Stream.h"

#include <memory>
#include <new>

using namespace KVTCore;

namespace KVTToolkit {

KVTSection* KVTSection::Factory::build(const KVTString& type, const KVTString& name,
                                       const KVTString& title, KVTPackageReader* reader)
{
    KVTSection* section = new (std::nothrow) KVTSection(type, name, title, reader);
    if (!section)
        KVT_THROW(KVTMemoryException, L"Failed to allocate new section",
                  "KVTToolkit::KVTSection::Factory::build");
    return section;
}

KVTSection* KVTSection::Factory::build(const KVTString& name, const KVTString& title,
                                       KVTPackageReader* reader)
{
    return build(_type, name, title, reader);
}

KVTSection::KVTSection(const KVTString& type, const KVTString& name, const KVTString& title,
                       KVTPackageReader* reader)
    : _type(type), _name(name), _title(title), _packageReader(reader)
{
}

KVTSection::KVTSection(const KVTString& type, const KVTString& title, const KVTString& objectId,
                       double version, double plotOrder, const KVTSource& source)
    : _type(type), _title(title), _objectId(objectId), _version(version), _plotOrder(plotOrder),
      _source(source)
{
}

KVTSection::~KVTSection() { _notifyOwnersOfDeletion(); }

void KVTSection::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTSection::parseAttributeList");
    KVTString* fields[] = {&_name, &_type, &_title};
    KVTReadTextAttributes(attributes, {"name", "type", "title"}, fields, 1);
}

void KVTSection::rename(const KVTString& id)
{
    KVTString name(_type);
    name.append(L"_");
    name.append(id);
    _name = name;
}

KVTInterface* KVTSection::buildInterface() { return nullptr; }

void KVTSection::_parseDocument(KVTInputStream& stream, KVTXMLCallback& callback)
{
    KVTXMLParseLoop::parse(callback, stream, true);
}

void KVTSection::parseDescriptorDocument(KVTXMLCallback& callback, KVTInputStream& stream)
{
    _parseDocument(stream, callback);
}

void KVTSection::readDescriptor(KVTSectionDescriptorReader* reader, KVTResource& resource)
{
    if (!reader)
        KVT_THROW(KVTInvalidArgumentException,
                  L"A section descriptor reader interface must be provided",
                  "KVTToolkit::KVTSection::readDescriptor");
    std::unique_ptr<KVTInputStream> stream;
    try {
        stream.reset(resource.getInputStream(false));
    } catch (const KVTDoesNotExistException&) {
        stream.reset();
    }
    if (!stream) {
        // Name the entry: a section of a damaged package is found by it.
        KVTString message(L"The section descriptor is not in the package: ");
        message.append(resource.href());
        KVT_THROW(KVTDoesNotExistException, static_cast<const wchar_t*>(message),
                  "KVTToolkit::KVTSection::readDescriptor");
    }
    KVTResource* before = _reading;
    _reading = &resource;
    try {
        parseDescriptorDocument(*reader, *stream);
    } catch (...) {
        _reading = before;
        throw;
    }
    _reading = before;
}

KVTResource* KVTSection::readDescriptor(KVTSectionDescriptorReader* reader)
{
    if (!reader)
        KVT_THROW(KVTInvalidArgumentException,
                  L"A section descriptor reader interface must be provided",
                  "KVTToolkit::KVTSection::readDescriptor");
    KVTResource* descriptor = nullptr;
    {
        std::unique_ptr<ResourceIterator> found(findResourcesByRole(KVTResourceRole::Descriptor));
        if (found && found->valid())
            descriptor = found->get();
    }
    if (!descriptor)
        KVT_THROW(KVTDoesNotExistException, L"This section does not have a descriptor",
                  "KVTToolkit::KVTSection::readDescriptor");
    readDescriptor(reader, *descriptor);
    return descriptor;
}

KVTResource* KVTSection::addResource(KVTResource* resource, bool owns, bool replace,
                                     bool deleteReplaced, KVTResource* parent)
{
    if (resource) {
        bool held = false;
        std::unique_ptr<ResourceIterator> same(findResourcesByRole(resource->role()));
        for (; same && same->valid(); same->next())
            held = held || same->get() == resource;
        if (!held)
            for (std::size_t i = 0; i < resource->contentIdCount(); ++i)
                _resourceContents.emplace(resource, resource->contentId(i));
    }
    return KVTResourceContainer::addResource(resource, owns, replace, deleteReplaced, parent);
}

KVTResource* KVTSection::_removeResource(KVTResource* resource, bool deleteIfOwned)
{
    _resourceContents.erase(resource);
    if (resource == _labelIconResource)
        _labelIconResource = nullptr;
    return KVTResourceContainer::_removeResource(resource, deleteIfOwned);
}

template <class T>
T* KVTSection::_replacing(T* built)
{
    if (KVTResource* present = findResourceByHREF(built->href()))
        if (present != built && present != _reading)
            removeResource(present, true);
    return built;
}

KVTResource* KVTSection::buildResource(const char** attributes, KVTPackageReader* reader)
{
    return _replacing(KVTXMLElementBuilder::buildResource(attributes, reader));
}

KVTFontResource* KVTSection::buildFontResource(const char** attributes, KVTPackageReader* reader)
{
    return _replacing(KVTXMLElementBuilder::buildFontResource(attributes, reader));
}

KVTImageResource* KVTSection::buildImageResource(const char** attributes,
                                                 KVTPackageReader* reader)
{
    return _replacing(KVTXMLElementBuilder::buildImageResource(attributes, reader));
}

KVTGraphicResource* KVTSection::buildGraphicResource(const char** attributes,
                                                     KVTPackageReader* reader)
{
    return _replacing(KVTXMLElementBuilder::buildGraphicResource(attributes, reader));
}

KVTResource* KVTSection::_keepDescriptorResource(KVTResource* resource)
{
    if (!resource)
        return nullptr;
    if (_reading && findResourceByHREF(resource->href()) == _reading && resource != _reading) {
        // The descriptor listing itself: the resource being read stays.
        delete resource;
        return nullptr;
    }
    addResource(resource, true, true, true, nullptr);
    return resource;
}

KVTProperty* KVTSection::_keepDescriptorProperty(KVTProperty* property, bool labels)
{
    if (!property)
        return nullptr;
    if (labels) {
        if (property->name() == L"_Label")
            _label = property->value();
        else if (property->name() == L"_LabelIconResourceID")
            _labelIconResourceId = property->value();
        else if (property->name() == L"_InitialURI")
            _initialURI = property->value();
    }
    addProperty(property, true);
    return property;
}

void KVTSection::_serializeBody(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    const KVTString hidden(L"hidden"), none;
    if (_label.unitCount() != 0)
        addProperty(L"_Label", _label, hidden, none, none);
    if (_labelIconResource) {
        if (_labelIconResource->objectId().unitCount() == 0)
            _labelIconResource->setObjectID(serializer.nextUUID(true));
        addProperty(L"_LabelIconResourceID", _labelIconResource->objectId(), hidden, none, none);
    } else if (_labelIconResourceId.unitCount() != 0) {
        addProperty(L"_LabelIconResourceID", _labelIconResourceId, hidden, none, none);
    }
    if (_initialURI.unitCount() != 0)
        addProperty(L"_InitialURI", _initialURI, hidden, none, none);
    propertiesSerializer().serializeXML(serializer, flags);
    resourcesSerializer().serializeXML(serializer, flags);
}

void KVTSection::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    setPathPrefix(_name);
    const KVTString none;
    if (flags & eManifest) {
        serializer.startElement(L"Section", L"kvt:");
        serializer.addAttribute(L"type", _type, none);
        serializer.addAttribute(L"name", _name, none);
        serializer.addAttribute(L"title", _title, none);
        _source.serializeXML(serializer, flags);
        if (_behavior.listResourcesInManifest)
            resourcesSerializer().serializeXML(serializer, flags);
        serializer.endElement();
    } else if ((flags & eDescriptor) && _behavior.publishDescriptor) {
        _serializeBody(serializer, flags);
    }
}

} // namespace KVTToolkit

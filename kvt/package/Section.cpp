// Builds sections, reads their descriptor, content, object definition and presentation documents,
// and writes them as a manifest entry or a descriptor body. Reading goes from a role or a given
// resource through _openDocument to the parse loop, which feeds a reader; _reading marks the
// descriptor being read so that an entry naming itself does not replace it. _resourceContents
// pairs resources with content ids and has to follow additions and removals. Writing changes the
// section itself (hidden properties, path prefix, a missing icon id), so a
// KVTPublishedSectionKeeper made before a copy is written restores the earlier state afterwards.
#define KVT_SOURCE_UNIT L"kvt/package/Section"

#include "kvt/package/Section.h"

#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/GraphicResource.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/reader/SectionDescriptorReader.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/Stream.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

using namespace KVTCore;

namespace KVTToolkit {

// Compares addresses, not texts: a caller passing the factory's own type text by reference gets
// the shared text already held, while an equal text stored elsewhere takes the second return and
// is wrapped anew.
KVTSection* KVTSection::Factory::build(const KVTString& type, const KVTString& name,
                                       const KVTString& title, KVTPackageReader* reader)
{
    // Its own type is held already.
    if (&type == &_type.text())
        return buildPlain(_type, name, title, reader);
    return buildPlain(KVTSharedText(type), name, title, reader);
}

KVTSection* KVTSection::Factory::buildPlain(const KVTSharedText& type, const KVTString& name,
                                            const KVTString& title, KVTPackageReader* reader)
{
    // The nothrow form turns a failed allocation of the section object into a null that is
    // reported below as KVTMemoryException; what the constructor itself raises passes through
    // unchanged.
    KVTSection* section = new (std::nothrow) KVTSection(type, name, title, reader);
    if (!section)
        KVT_THROW(KVTMemoryException, L"Failed to allocate new section",
                  "KVTToolkit::KVTSection::Factory::build");
    return section;
}

KVTSection* KVTSection::Factory::build(const KVTString& name, const KVTString& title,
                                       KVTPackageReader* reader)
{
    // Hands over the reference to the held type, so the address test in the four-argument build
    // succeeds and the type is not wrapped a second time.
    return build(_type.text(), name, title, reader);
}

KVTSection::KVTSection(const KVTString& type, const KVTString& name, const KVTString& title,
                       KVTPackageReader* reader)
    : KVTSection(KVTSharedText(type), name, title, reader)
{
}

KVTSection::KVTSection(const KVTSharedText& type, const KVTString& name, const KVTString& title,
                       KVTPackageReader* reader)
    : _type(type), _name(name), _title(title), _packageReader(reader)
{
    // The hash follows _name, so this has to come after the initializer list has set it, and again
    // wherever _name changes later (rename, parseAttributeList, the keeper's restore).
    _nameChanged();
}

KVTSection::KVTSection(const KVTString& type, const KVTString& title, const KVTString& objectId,
                       double version, double plotOrder, const KVTSource& source)
    : KVTSection(KVTSharedText(type), title, objectId, version, plotOrder, source)
{
}

// Leaves _name empty: a section made this way has no name until rename or parseAttributeList gives
// it one. The empty name is still entered by _nameChanged.
KVTSection::KVTSection(const KVTSharedText& type, const KVTString& title, const KVTString& objectId,
                       double version, double plotOrder, const KVTSource& source)
    : _type(type), _title(title), _objectId(objectId), _version(version), _plotOrder(plotOrder)
{
    _nameChanged();
    setSource(source);
}

// A section made or gone in the place of another is not the one remembered.
KVTSection::~KVTSection()
{
    // Done here and not left to the base classes: owners hear of the deletion while the section's
    // own members still exist.
    _notifyOwnersOfDeletion();
    _namesChanged();
}

std::atomic<std::uint64_t> KVTSection::_namesEpoch{0};

// Reads one of the seldom set texts through a pointer to member. Without a _Rare block the shared
// empty text is returned, so callers can test unitCount() without asking whether the block exists.
// The reference into the block is good only as long as the block and the text are left alone.
const KVTString& KVTSection::_rareText(KVTString _Rare::*text) const noexcept
{
    // Never destroyed: sections may outlive the end of the program's statics.
    static const KVTString& none = *new KVTString();
    return _rare ? (*_rare).*text : none;
}

// Allocates the block at the first text that is not empty. Setting an empty label on a section
// without a block does nothing; with a block present, the same call overwrites the label with the
// empty text.
void KVTSection::_setRare(KVTString _Rare::*text, const KVTString& value)
{
    if (!_rare) {
        if (value.unitCount() == 0)
            return;
        _rare.reset(new (std::nothrow) _Rare());
        if (!_rare)
            KVT_THROW(KVTMemoryException, L"Failed to allocate section texts", "KVTToolkit::KVTSection::_setRare");
    }
    (*_rare).*text = value;
}

const KVTSource& KVTSection::_NoSource() noexcept
{
    // Made on the heap at first use and not deleted, so the reference can still be used while the
    // program's statics are being destroyed.
    static const KVTSource& none = *new KVTSource();
    return none;
}

// Memory is spent only on a source with an href, a provider or an object id. Once the section has
// a source object, an empty source is copied into it as well, which is how an earlier one is
// cleared.
void KVTSection::setSource(const KVTSource& source)
{
    if (!_source) {
        if (source.href().unitCount() == 0 && source.provider().unitCount() == 0 && source.objectId().unitCount() == 0)
            return;
        _source.reset(new (std::nothrow) KVTSource());
        if (!_source)
            KVT_THROW(KVTMemoryException, L"Failed to allocate section source", "KVTToolkit::KVTSection::setSource");
    }
    *_source = source;
}

void KVTSection::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTSection::parseAttributeList");
    // Also when a text fails halfway: the name read so far is hashed.
    struct Rehash {
        KVTSection& section;
        // Runs on the normal way out and when an exception passes through, so the hash cannot stay
        // behind a name that was already overwritten.
        ~Rehash() { section._nameChanged(); }
    } rehash{*this};
    KVTReadAttributes(
        attributes, {"name", "type", "title"},
        [this](std::size_t index, const char* value) {
            // The index is the position in the list above: 0 is name, 1 is type, 2 is title.
            // Reordering that list means changing these tests too.
            if (index == 1) {
                // Kept from one call to the next, one per thread, so sections parsed in a row pass
                // their types through the same object without locking.
                thread_local KVTLastSharedText last;
                _type = last.take(value);
            } else {
                (index == 0 ? _name : _title).assign(value);
            }
        },
        1);
}

// The new name is the type, an underscore and the id: type "Text" with id "7" gives "Text_7". It
// is put together in a local, so a failure while appending leaves the old name and its hash in
// place.
void KVTSection::rename(const KVTString& id)
{
    KVTString name(type());
    name.append(L"_");
    name.append(id);
    _name = std::move(name);
    _nameChanged();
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

// Keeps _reading set to the resource for the length of the parse. _replacing and
// _keepDescriptorResource look at it, and without it a descriptor that lists its own href would
// have the resource being read removed under the parser.
void KVTSection::readDescriptor(KVTSectionDescriptorReader* reader, KVTResource& resource)
{
    if (!reader)
        KVT_THROW(KVTInvalidArgumentException,
                  L"A section descriptor reader interface must be provided",
                  "KVTToolkit::KVTSection::readDescriptor");
    // Opened before _reading is touched: when the document is missing, there is nothing to put
    // back.
    std::unique_ptr<KVTInputStream> stream =
        _openDocument(resource, L"The section descriptor is not in the package: ",
                      "KVTToolkit::KVTSection::readDescriptor");
    // The former value is saved rather than assumed null, so a descriptor read started from within
    // another one hands the mark back to the outer one.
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

// Brings the two ways a document can be missing, a KVTDoesNotExistException and a null stream, to
// one exception that names the href. The stream returned is therefore not null. The caller passes
// its own name as function, so the exception points at the read that failed.
std::unique_ptr<KVTInputStream> KVTSection::_openDocument(KVTResource& resource,
                                                          const wchar_t* missing,
                                                          const char* function)
{
    std::unique_ptr<KVTInputStream> stream;
    try {
        stream.reset(resource.getInputStream(false));
    } catch (const KVTDoesNotExistException&) {
        stream.reset();
    }
    if (!stream) {
        // Name the entry: a section of a damaged package is found by it.
        KVTString message(missing);
        message.append(resource.href());
        throw KVTDoesNotExistException(static_cast<const wchar_t*>(message), function,
                                       KVT_THROW_UNIT, __LINE__);
    }
    return stream;
}

// Reads the first resource in the descriptor role and returns it; it still belongs to the
// container. The reader is checked before the lookup, so a null reader is reported even when the
// section has no descriptor.
KVTResource* KVTSection::readDescriptor(KVTSectionDescriptorReader* reader)
{
    if (!reader)
        KVT_THROW(KVTInvalidArgumentException,
                  L"A section descriptor reader interface must be provided",
                  "KVTToolkit::KVTSection::readDescriptor");
    KVTResource* descriptor = firstResourceByRole(KVTResourceRole::Descriptor);
    if (!descriptor)
        KVT_THROW(KVTDoesNotExistException, L"This section does not have a descriptor",
                  "KVTToolkit::KVTSection::readDescriptor");
    readDescriptor(reader, *descriptor);
    return descriptor;
}

// Keeps the content id map in step with the container: the pairs go in first, and a failure in
// either step takes them out again before the exception leaves.
[[gnu::hot]] KVTResource* KVTSection::addResource(KVTResource* resource, bool owns, bool replace,
                                     bool deleteReplaced, KVTResource* parent)
{
    // False for a resource already held, whose pairs are in the map: entering them again would
    // double them, and undoing a failed addition would erase pairs that belong to the earlier one.
    const bool mapped = resource && resource->contentIdCount() != 0 && !holds(resource);
    // Raising, the container holds nothing of the resource, and neither
    // does the map: its caller may delete it.
    try {
        if (mapped)
            _mapContents(*resource);
        return KVTResourceContainer::addResource(resource, owns, replace, deleteReplaced, parent);
    } catch (...) {
        _addFailed(resource, mapped);
    }
}

// Enters one pair per content id, all under the resource as key: a resource with ids A and B has
// two entries.
void KVTSection::_mapContents(KVTResource& resource)
{
    for (std::size_t i = 0; i < resource.contentIdCount(); ++i)
        _resourceContents.emplace(&resource, resource.contentId(i));
}

// Must be called from inside a catch handler, as the bare throw below raises the exception being
// handled again; with none in flight the program would terminate. std::bad_alloc leaves as
// KVTMemoryException, others unchanged.
void KVTSection::_addFailed(KVTResource* resource, bool mapped)
{
    // Erases by key and so takes out all pairs of the resource, including a partial set when
    // _mapContents failed midway.
    if (mapped)
        _resourceContents.erase(resource);
    try {
        throw;
    } catch (const std::bad_alloc&) {
        KVT_THROW(KVTMemoryException, L"Failed to allocate resource entry", "KVTToolkit::KVTSection::addResource");
    }
}

KVTResource* KVTSection::_removeResource(KVTResource* resource, bool deleteIfOwned)
{
    // The map entries and the icon pointer go before the base call, which may delete the resource;
    // afterwards both would refer to freed memory.
    _resourceContents.erase(resource);
    if (resource == _labelIconResource)
        _labelIconResource = nullptr;
    return KVTResourceContainer::_removeResource(resource, deleteIfOwned);
}

// Clears the way for a newly built resource: another one held under the same href is removed, and
// deleted if owned. Two are spared, the built resource itself and the descriptor being read. The
// built resource is returned unchanged, not added.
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

// Deletes a resource that the container did not take ownership of; null is ignored. One merely
// observed here has another owner() and is deleted as well, so this is meant for resources the
// caller still has to dispose of.
void KVTSection::_dropUntaken(KVTResource* resource) noexcept
{
    // The comparison needs the resource container part of the section, as the property container
    // part is an owner too and lies at another address.
    const KVTResourceContainer& container = *this;
    if (resource && resource->owner() != &container)
        delete resource;
}

// Takes over the resource in either outcome: it is adopted and returned, or deleted with null
// returned. The caller must go on with the result and not with the pointer it passed.
KVTResource* KVTSection::_keepDescriptorResource(KVTResource* resource)
{
    if (!resource)
        return nullptr;
    // The test on _reading comes first, so outside a descriptor read no lookup by href is made and
    // the resource is simply adopted.
    if (_reading && findResourceByHREF(resource->href()) == _reading && resource != _reading) {
        // The descriptor listing itself: the resource being read stays.
        delete resource;
        return nullptr;
    }
    adoptResource(resource, true, true, nullptr);
    return resource;
}

// With labels set, the three known names are also copied into the seldom set texts, from which
// _serializeBody writes them again. The property itself is added in any case, owned by the
// section.
KVTProperty* KVTSection::_keepDescriptorProperty(KVTProperty* property, bool labels)
{
    if (!property)
        return nullptr;
    if (labels) {
        if (property->name() == L"_Label")
            _setRare(&_Rare::label, property->value());
        else if (property->name() == L"_LabelIconResourceID")
            _setRare(&_Rare::labelIconResourceId, property->value());
        else if (property->name() == L"_InitialURI")
            _setRare(&_Rare::initialURI, property->value());
    }
    addProperty(property, true);
    return property;
}

namespace {

// The hidden properties the descriptor is written with, and their category.
struct HiddenLabels {
    // Sizes the names array here and the keeper's array of copies, so a further label needs this
    // count raised along with its name.
    static constexpr std::size_t count = 3;
    // The order matters: _serializeBody picks the names by index, 0 for the label, 1 for the
    // icon's id and 2 for the initial URI.
    KVTString names[count]{KVTString(L"_Label"), KVTString(L"_LabelIconResourceID"), KVTString(L"_InitialURI")};
    KVTString category{L"hidden"};
};

const HiddenLabels& Hidden()
{
    static const HiddenLabels labels;
    return labels;
}

// Drops a properties id a written copy gave.
void ForgetId(KVTPropertyContainer& properties) noexcept
{
    // Raising is swallowed because the function is noexcept and is called from restore, which is
    // noexcept too: an exception leaving either would end the program.
    try {
        properties.setId(KVTString());
    } catch (...) {
        // Only the copy's id stays.
    }
}

} // namespace

// Turns the labels into hidden properties of the section and then writes properties and resources.
// The properties must be added before propertiesSerializer runs, or they would be missing from the
// output. They stay in the section afterwards; the keeper is what removes them.
void KVTSection::_serializeBody(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    const HiddenLabels& hidden = Hidden();
    const KVTString none;
    const KVTString& label = _rareText(&_Rare::label);
    const KVTString& iconId = _rareText(&_Rare::labelIconResourceId);
    const KVTString& initialURI = _rareText(&_Rare::initialURI);
    if (label.unitCount() != 0)
        addProperty(hidden.names[0], label, hidden.category, none, none);
    // A resource set as icon wins over a stored id: with both present, the resource's object id is
    // written and the text ignored.
    if (_labelIconResource) {
        // An icon without object id is given one now, before the resources are written, so that
        // the property and the resource entry carry the same id.
        if (_labelIconResource->objectId().unitCount() == 0)
            _labelIconResource->setObjectID(serializer.nextUUID(true));
        addProperty(hidden.names[1], _labelIconResource->objectId(), hidden.category, none, none);
    } else if (iconId.unitCount() != 0) {
        addProperty(hidden.names[1], iconId, hidden.category, none, none);
    }
    if (initialURI.unitCount() != 0)
        addProperty(hidden.names[2], initialURI, hidden.category, none, none);
    propertiesSerializer().serializeXML(serializer, flags);
    resourcesSerializer().serializeXML(serializer, flags);
}

// The manifest flag is tested first: with both flags given, only the manifest entry is written. A
// descriptor is written just when the behaviour asks for one; otherwise the call has no output.
void KVTSection::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // Done on each call, whatever the flags, since the name may have changed since the last write.
    // It overwrites the former prefix, which the keeper saves for that reason.
    setPathPrefix(_name);
    const KVTString none;
    if (flags & eManifest) {
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"Section"), KVTPackagePrefix());
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"type"), type(), none);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"name"), _name, none);
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"title"), _title, none);
        // A section without a source object writes what an empty source writes, from a temporary,
        // so writing does not allocate one for the section.
        if (_source)
            _source->serializeXML(serializer, flags);
        else
            KVTSource().serializeXML(serializer, flags);
        // The resource list, when asked for, has to be written before endElement to lie inside the
        // Section element.
        if (_behavior.listResourcesInManifest)
            resourcesSerializer().serializeXML(serializer, flags);
        serializer.endElement();
    } else if ((flags & eDescriptor) && _behavior.publishDescriptor) {
        _serializeBody(serializer, flags);
    }
}

// Gives the resources role by role in the order of the list, and within a role in the order of the
// role index.
std::vector<KVTResource*> KVTSection::_resourcesOfRoles(std::initializer_list<const wchar_t*> roles)
{
    // Taken first: a parse may change the container.
    std::vector<KVTResource*> found;
    for (const wchar_t* role : roles) {
        // wholeWalk raises when there is no iterator, so the loop can use the pointer unchecked
        // and a failed allocation is not taken for a section without such resources.
        std::unique_ptr<ResourceIterator> walk(wholeWalk(findResourcesByRole(role)));
        for (; walk->valid(); walk->next())
            found.push_back(walk->get());
    }
    return found;
}

static const wchar_t* const kvtMissingDocument = L"The section document is not in the package: ";

// Finds the content paired with a resource and parses the resource's document into it unless it
// holds that part already. Null means a null resource, another role, or content not loaded while
// load is false. A missing pair, unknown content or missing document raises instead.
KVTContent* KVTSection::getContentDefinition(KVTResource* resource,
                                             KVTContentResourceReader* filter, bool load)
{
    static const char* const function = "KVTToolkit::KVTSection::getContentDefinition";
    if (!resource || resource->role() != KVTResourceRole::ContentDefinition)
        return nullptr;
    // One pair is taken even when the resource has several content ids.
    auto mapped = _resourceContents.find(resource);
    if (mapped == _resourceContents.end())
        KVT_THROW(KVTUnexpectedException,
                  L"Could not determine the content ID associated with resource.", function);
    // An empty id would make the manager hand out (or make) its primary content.
    KVTContent* content = _contentManager && mapped->second.unitCount() != 0
                              ? _contentManager->getContent(mapped->second)
                              : nullptr;
    if (!content)
        KVT_THROW(KVTUnexpectedException, L"No content found for the content resource.",
                  function);
    if (!content->loaded()) {
        if (!load)
            return nullptr;
        content->load(nullptr, 0xFFF);
    }
    // Spares a second parse of the same document. The caller's filter is not set on this path, so
    // it is shown nothing by this call.
    if (content->hasSectionContent(resource->objectId()))
        return content;

    KVTContentResourceReader& reader = *content;
    // The content is shared: the caller's filter must not outlive this call
    // on it.
    KVTContentResourceReader* before = reader.filter();
    // The id tells the shared content which resource the coming events belong to. It is cleared on
    // both ways out, so a later document is not booked under this one.
    reader.setObjectID(resource->objectId());
    // A null filter leaves the content's present one in force; it does not switch filtering off.
    if (filter)
        reader.setFilter(filter);
    try {
        std::unique_ptr<KVTInputStream> stream =
            _openDocument(*resource, kvtMissingDocument, function);
        _parseDocument(*stream, reader);
    } catch (...) {
        // The half-read document is given up first, while the reader still has this call's filter
        // and id; only then are those put back.
        reader.abandonDocument();
        reader.setFilter(before);
        reader.setObjectID(KVTString());
        throw;
    }
    reader.setFilter(before);
    reader.setObjectID(KVTString());
    return content;
}

// Enters the contents under their resources' object ids and leaves out those for which null was
// returned. Two resources paired with the same content id put the same content in the list under
// two keys.
void KVTSection::getContentDefinition(KVTStringKeySkipList<KVTContent*>& list,
                                      KVTContentResourceReader* filter, bool load)
{
    for (KVTResource* resource : _resourcesOfRoles({KVTResourceRole::ContentDefinition}))
        if (KVTContent* content = getContentDefinition(resource, filter, load))
            list.insert(resource->objectId(), content, true);
}

// Returns null when there is nothing to walk, not an empty iterator. The caller deletes the
// iterator; the contents still belong to the manager.
KVTIterator<KVTContent*>* KVTSection::getContentDefinition(KVTContentResourceReader* filter,
                                                           bool load)
{
    KVTStringKeySkipList<KVTContent*> list;
    getContentDefinition(list, filter, load);
    if (list.size() == 0)
        return nullptr;
    auto* contents = new (std::nothrow) KVTCachingIterator<KVTContent*>(16);
    if (!contents)
        KVT_THROW(KVTMemoryException, L"Failed to allocate iterator",
                  "KVTToolkit::KVTSection::getContentDefinition");
    // Holds the iterator while it is filled, so it is freed should an addition raise.
    std::unique_ptr<KVTCachingIterator<KVTContent*>> owned(contents);
    KVTForEachValue(list, [&](KVTContent* content) { owned->add(content); });
    return owned.release();
}

// Parses into the caller's reader, bypassing the content manager and the id map. A resource that
// is given is read whatever its role; null stands for all content definitions, and without such
// resources nothing happens.
void KVTSection::readContentDefinition(KVTContentResourceReader& reader, KVTResource* resource)
{
    std::vector<KVTResource*> resources =
        resource ? std::vector<KVTResource*>{resource}
                 : _resourcesOfRoles({KVTResourceRole::ContentDefinition});
    for (KVTResource* each : resources) {
        // Set before the document is opened, which lies inside the try block, so a missing
        // document clears the id as well.
        reader.setObjectID(each->objectId());
        try {
            std::unique_ptr<KVTInputStream> stream = _openDocument(
                *each, kvtMissingDocument, "KVTToolkit::KVTSection::readContentDefinition");
            _parseDocument(*stream, reader);
        } catch (...) {
            reader.abandonDocument();
            reader.setObjectID(KVTString());
            throw;
        }
        reader.setObjectID(KVTString());
    }
}

// emplace keeps what is already there: for a resource with ids A and B, entered in that order, the
// result holds A, and entries the caller's map had under the same object id stay.
void KVTSection::getResourceContentMapping(std::map<KVTString, KVTString>& map)
{
    for (const auto& entry : _resourceContents)
        map.emplace(entry.first->objectId(), entry.second);
}

// Changes the resource's own list and the section's map together. An empty old id makes it a plain
// addition, an empty new id a plain removal: from A to B removes the pair with A and adds one with
// B, from A to nothing just removes.
void KVTSection::updateResourceContentMapping(KVTResource* resource, const KVTString& oldContentId,
                                              const KVTString& newContentId)
{
    if (!resource)
        KVT_THROW(KVTNullPointerException, L"The resource should not be null.",
                  "KVTToolkit::KVTSection::updateResourceContentMapping");
    if (oldContentId.unitCount() != 0) {
        resource->removeContentID(oldContentId);
        auto range = _resourceContents.equal_range(resource);
        // erase returns the entry after the erased one, so the loop advances by either branch.
        // range.second lies outside the erased entries and stays valid throughout.
        for (auto at = range.first; at != range.second;)
            at = at->second == oldContentId ? _resourceContents.erase(at) : std::next(at);
    }
    // The pair follows the resource's answer: when addContentID refuses the id, no pair is
    // entered.
    if (newContentId.unitCount() != 0 && resource->addContentID(newContentId))
        _resourceContents.emplace(resource, newContentId);
}

void KVTSection::updateResourceContentMapping(const KVTString& resourceObjectId,
                                              const KVTString& oldContentId,
                                              const KVTString& newContentId)
{
    KVTResource* resource = findResourceByObjectID(resourceObjectId);
    if (!resource)
        KVT_THROW(KVTNullPointerException, L"A resource with the given object ID was not found.",
                  "KVTToolkit::KVTSection::updateResourceContentMapping");
    updateResourceContentMapping(resource, oldContentId, newContentId);
}

void KVTSection::parseObjectDefinitionDocument(KVTObjectDefinitionReader& reader,
                                               KVTInputStream& stream)
{
    _parseDocument(stream, reader);
}

void KVTSection::parseContentPresentationDocument(KVTContentPresentationReader& reader,
                                                  KVTInputStream& stream)
{
    _parseDocument(stream, reader);
}

// Without a resource, markup object definitions are read before the plain ones, following the
// order of the list. All go into the same reader, which thus gathers them.
void KVTSection::readObjectDefinition(KVTObjectDefinitionReader& reader, KVTResource* resource)
{
    std::vector<KVTResource*> resources =
        resource ? std::vector<KVTResource*>{resource}
                 : _resourcesOfRoles({KVTResourceRole::MarkupObjectDefinition,
                                      KVTResourceRole::ObjectDefinition});
    for (KVTResource* each : resources) {
        // Opened outside the try block: when the document is missing, the reader has not begun it
        // and has nothing to abandon.
        std::unique_ptr<KVTInputStream> stream = _openDocument(
            *each, kvtMissingDocument, "KVTToolkit::KVTSection::readObjectDefinition");
        try {
            parseObjectDefinitionDocument(reader, *stream);
        } catch (...) {
            reader.abandonDocument();
            throw;
        }
    }
}

KVTObjectDefinition* KVTSection::getObjectDefinition(KVTObjectDefinitionReader* filter,
                                                     KVTResource* resource)
{
    auto* made = new (std::nothrow) KVTObjectDefinition(_packageReader);
    if (!made)
        KVT_THROW(KVTMemoryException, L"Failed to allocate instance tree",
                  "KVTToolkit::KVTSection::getObjectDefinition");
    // Frees the half-filled definition when reading raises; on success the caller receives it and
    // deletes it.
    std::unique_ptr<KVTObjectDefinition> definition(made);
    definition->setFilter(filter);
    readObjectDefinition(*definition, resource);
    return definition.release();
}

KVTObjectDefinition* KVTSection::getObjectDefinition() { return getObjectDefinition(nullptr, nullptr); }

static KVTContentPresentationResource* KVTPresentationResource(KVTResource* resource,
                                                               const char* function)
{
    // A null resource gives a null cast too, so it ends in the same exception as a resource of
    // another type and the result can be dereferenced unchecked.
    auto* presentation = dynamic_cast<KVTContentPresentationResource*>(resource);
    if (!presentation)
        throw KVTInvalidArgumentException(L"The resource must be a content presentation resource",
                                          function, KVT_THROW_UNIT, __LINE__);
    return presentation;
}

// The order is the reading order: plain presentations come before markup ones.
static const std::initializer_list<const wchar_t*> kvtPresentationRoles = {
    KVTResourceRole::ContentPresentation, KVTResourceRole::MarkupContentPresentation};

void KVTSection::readContentPresentations(KVTContentPresentationReader& reader,
                                          KVTResource* resource)
{
    std::vector<KVTResource*> resources =
        resource ? std::vector<KVTResource*>{resource} : _resourcesOfRoles(kvtPresentationRoles);
    for (KVTResource* each : resources) {
        std::unique_ptr<KVTInputStream> stream = _openDocument(
            *each, kvtMissingDocument, "KVTToolkit::KVTSection::readContentPresentations");
        try {
            parseContentPresentationDocument(reader, *stream);
        } catch (...) {
            reader.resetReader();
            throw;
        }
    }
}

// The presentation resource acts as its own reader, so here a resource is required and must be of
// that type. A null filter replaces the present one for the length of the call, unlike in
// getContentDefinition.
void KVTSection::readContentPresentations(KVTContentPresentationReader* filter,
                                          KVTResource* resource)
{
    KVTContentPresentationReader& reader = *KVTPresentationResource(
        resource, "KVTToolkit::KVTSection::readContentPresentations");
    // The resource outlives the call; the caller's filter may not.
    KVTContentPresentationReader* before = reader.filter();
    reader.setFilter(filter);
    try {
        readContentPresentations(reader, resource);
    } catch (...) {
        reader.setFilter(before);
        throw;
    }
    reader.setFilter(before);
}

// Reads the presentations of the section once, each into its own resource; later calls return at
// once.
void KVTSection::readContentPresentations()
{
    if (_contentPresentationsRead)
        return;
    static const char* const function = "KVTToolkit::KVTSection::readContentPresentations";
    for (KVTResource* each : _resourcesOfRoles(kvtPresentationRoles)) {
        KVTContentPresentationReader& reader = *KVTPresentationResource(each, function);
        std::unique_ptr<KVTInputStream> stream = _openDocument(*each, kvtMissingDocument, function);
        try {
            _parseDocument(*stream, reader);
        } catch (...) {
            reader.resetReader();
            throw;
        }
    }
    // Set after the last document: when one of them raises, the flag stays false and the next call
    // starts again with the first.
    _contentPresentationsRead = true;
}

// ---- keeping a section across the writing of a copy ----

KVTPublishedSectionKeeper::KVTPublishedSectionKeeper(KVTSection& section)
    : _section(&section), _name(section.name()), _pathPrefix(section.pathPrefix()), _plotOrder(section.plotOrder())
{
    // Taken through the resource container part, because that is the address a resource reports as
    // its owner; the property container part would not compare equal.
    const KVTOwner* container = static_cast<KVTResourceContainer*>(&section);
    {
        _resources.reserve(section.getResourceCount());
        std::unique_ptr<KVTSection::ResourceKVIterator> walk(
            KVTSection::wholeWalk(section.getResourcesByRole()));
        for (; walk->valid(); walk->next()) {
            KVTResource* resource = walk->value();
            if (resource->role() == KVTResourceRole::Descriptor) {
                // Whether the section owned the descriptor is noted with it, as once removed it
                // can no longer be asked, and restore has to add it back the same way.
                _descriptors.emplace_back(resource, resource->owner() == container);
                continue;
            }
            // An index into _texts, so resources without these two texts cost no pair of strings.
            // With one pair stored so far, the next resource that has such a text gets index 1.
            std::uint32_t texts = NoTexts;
            if (resource->publishedHref().unitCount() != 0 || resource->parentObjectId().unitCount() != 0) {
                texts = static_cast<std::uint32_t>(_texts.size());
                _texts.emplace_back(resource->publishedHref(), resource->parentObjectId());
            }
            // Records what the resource had before the write. What it lacked can then be told
            // apart from what the writer gave it, and just the latter is taken back.
            _resources.push_back({resource, resource->_rare != nullptr, resource->objectId().unitCount() != 0,
                                  resource->KVTPropertyContainer::id().unitCount() != 0, texts});
        }
    }
    // The map is copied whole, and the ids in the resources' own order are saved beside it.
    // Stepping with upper_bound visits a resource once however many pairs it has.
    if (!section._resourceContents.empty()) {
        _contents = std::make_unique<_Contents>();
        _contents->map = section._resourceContents;
        for (auto at = _contents->map.begin(); at != _contents->map.end(); at = _contents->map.upper_bound(at->first))
            if (at->first->_rare)
                _contents->ids.emplace_back(at->first, at->first->_rare->contentIds);
    }
    // The writer stores the labels as hidden properties, deleting those of
    // the same names it replaces: the section's own are held here, each with
    // a copy in its place that writes what it holds.
    KVTPropertyContainer& properties = section;
    const HiddenLabels& hidden = Hidden();
    _hadPropertiesId = properties.id().unitCount() != 0;
    _properties.reserve(HiddenLabels::count);
    // The copies are made before the section is changed, so raising here leaves it as it was.
    std::unique_ptr<KVTProperty> copies[HiddenLabels::count];
    for (const KVTString& name : hidden.names)
        if (KVTProperty* held = properties.findProperty(name, hidden.category)) {
            // The size before push_back is the index the held property is about to get, so copies
            // and _properties match one to one: the first one found uses slot 0 even if it is the
            // third name.
            copies[_properties.size()] = std::make_unique<KVTProperty>(*held);
            _properties.push_back({held, held->owner() == &properties, properties._placeOf(held)});
        }
    // The writer deletes the descriptor it replaces: the section's own is
    // held here meanwhile.
    for (const auto& [resource, owned] : _descriptors)
        section.removeResource(resource, false);
    // A property leaves and its copy takes the same place at once, so the places recorded for the
    // others still hold in the next round.
    for (std::size_t i = 0; i < _properties.size(); ++i) {
        properties.removeProperty(_properties[i].property, false);
        properties._putBack(copies[i].release(), true, _properties[i].place);
    }
    // Put back from the first place on, each then stands where it stood.
    std::sort(_properties.begin(), _properties.end(),
              [](const _Property& a, const _Property& b) { return a.place < b.place; });
}

// The source is left with a null section, which makes the restore in its destructor do nothing;
// otherwise the state would be put back twice.
KVTPublishedSectionKeeper::KVTPublishedSectionKeeper(KVTPublishedSectionKeeper&& other) noexcept
    : _section(std::exchange(other._section, nullptr)), _name(std::move(other._name)),
      _pathPrefix(std::move(other._pathPrefix)), _plotOrder(other._plotOrder),
      _descriptors(std::move(other._descriptors)), _resources(std::move(other._resources)),
      _texts(std::move(other._texts)), _properties(std::move(other._properties)),
      _contents(std::move(other._contents)),
      _hadPropertiesId(other._hadPropertiesId)
{
}

KVTPublishedSectionKeeper::~KVTPublishedSectionKeeper() { restore(); }

// Undoes what writing a copy did to the section. It can be called early: the section pointer is
// taken out first, so the destructor's call finds null and returns. Being noexcept, it must catch
// what it calls that may raise.
void KVTPublishedSectionKeeper::restore() noexcept
{
    if (!_section)
        return;
    KVTSection& section = *std::exchange(_section, nullptr);
    try {
        // The descriptor made by the writer is deleted before the kept ones return, so that it
        // neither stays beside them nor holds their href.
        section.removeResourcesByRole(KVTString(KVTResourceRole::Descriptor), true);
        for (const auto& [resource, owned] : _descriptors)
            section.addResource(resource, owned, false, false, nullptr);
        // Ownership has gone back to the section here; the list must not be left for the handler
        // below to delete from.
        _descriptors.clear();
    } catch (...) {
        // Not put back: the section's owned descriptors go with the keeper.
        for (const auto& [resource, owned] : _descriptors)
            if (owned)
                delete resource;
    }
    for (const _Resource& kept : _resources) {
        KVTResource& resource = *kept.resource;
        // Its properties' id, given when the copy wrote them.
        if (!kept.hadPropertiesId && resource.KVTPropertyContainer::id().unitCount() != 0)
            ForgetId(resource);
        if (!resource._rare)
            continue;
        const KVTString& given = resource._rare->objectId;
        // The index keys are texts held by the resources, so the entry has to go before the id
        // text is cleared or its block freed below. The pointer comparison leaves the entry alone
        // when the same id leads to another resource.
        if (!kept.hadObjectId && given.unitCount() != 0) {
            KVTResource** indexed = section._byObjectId.find(given);
            if (indexed && *indexed == &resource)
                section._byObjectId.erase(given);
        }
        // A resource that had no block before the write can have nothing in it worth keeping, so
        // the whole block goes and the steps for single texts are skipped.
        if (!kept.hadFields) {
            resource._rare.reset();
            continue;
        }
        if (!kept.hadObjectId)
            resource._rare->objectId = KVTString();
        // NoTexts means both texts were empty before the write, so both are emptied; otherwise the
        // saved pair is copied back.
        if (kept.texts == NoTexts) {
            resource._rare->publishedHref = KVTString();
            resource._rare->parentObjectId = KVTString();
        } else {
            resource._rare->publishedHref = _texts[kept.texts].first;
            resource._rare->parentObjectId = _texts[kept.texts].second;
        }
    }
    // Also entered when the section had no pairs before but has some now: those came with the
    // write and are cleared.
    if (_contents || !section._resourceContents.empty()) {
        // The present ids are taken from the resources while the map still lists them; after the
        // swap below it would name the old ones.
        for (const auto& [resource, contentId] : section._resourceContents)
            resource->removeContentID(contentId);
        if (_contents) {
            section._resourceContents.swap(_contents->map);
            // Restores the saved lists whole, which brings back the order of the ids too,
            // something the map alone would not give.
            for (auto& [resource, ids] : _contents->ids)
                if (resource->_rare)
                    resource->_rare->contentIds = std::move(ids);
            _contents.reset();
        } else {
            section._resourceContents.clear();
        }
    }
    // The writer's ids were the only ones: the index it made goes too, so
    // that thousands of sections do not each keep an empty header after a
    // copy is written.
    if (section._byObjectId.size() == 0)
        section._byObjectId.clear();
    KVTPropertyContainer& properties = section;
    const HiddenLabels& hidden = Hidden();
    // The written labels, among them the copies put in by the constructor, are deleted before the
    // section's own return, so no name is there twice.
    for (const KVTString& name : hidden.names)
        if (KVTProperty* written = properties.findProperty(name, hidden.category))
            properties.removeProperty(written, true);
    for (const _Property& kept : _properties)
        properties._putBack(kept.property, kept.owned, kept.place);
    _properties.clear();
    // An id the properties had before the write is kept; one that appeared during it is dropped.
    if (!_hadPropertiesId && properties.id().unitCount() != 0)
        ForgetId(properties);
    // A swap needs no memory, which suits a function that must not raise. The hash has to be
    // renewed right after it, as the name may differ from the one written.
    std::swap(section._name, _name);
    section._nameChanged();
    // serializeXML had set the prefix to the name used for the copy.
    section.setPathPrefix(_pathPrefix);
    section.setPlotOrder(_plotOrder);
}

} // namespace KVTToolkit

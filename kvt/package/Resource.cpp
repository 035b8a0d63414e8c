// Describes one resource of a package and gives access to its data. The fields come from a
// constructor or from parsed attributes; the less common ones sit in a separate block that is
// allocated at first need, so readers check _rare first. The data comes from a stream that was
// set, or else from the reader by href. Writing has a short manifest form and a fuller descriptor
// form, and the manifest form takes precedence.
#define KVT_SOURCE_UNIT L"kvt/package/Resource"

#include "kvt/package/Resource.h"

#include "kvt/package/reader/PackageReader.h"
#include "kvt/package/utility/AttributeReader.h"
#include "kvt/package/writer/KVTXMLSerializer.h"
#include "kvtcore/Exception.h"
#include "kvtcore/MIME.h"
#include "kvtcore/Stream.h"

#include <cstring>
#include <new>
#include <utility>


using namespace KVTCore;

namespace KVTToolkit {

[[gnu::hot]] KVTResource::KVTResource(KVTPackageReader* reader) : _reader(reader) {}

KVTResource::KVTResource(const KVTString& title, const KVTString& role, const KVTString& mime,
                         const KVTString& href)
    : _role(role), _mime(mime), _href(href)
{
    if (title.unitCount() != 0)
        _rareFields().title = title;
}

KVTResource::~KVTResource()
{
    // The owners are told first, while the stream and the fields still exist. A stream already
    // handed out by getInputStream is no longer held and so is not deleted.
    _notifyOwnersOfDeletion();
    delete _stream;
}

[[gnu::hot]] void KVTResource::parseAttributeList(const char** attributes)
{
    KVTRequireAttributes(attributes, "KVTToolkit::KVTResource::parseAttributeList");
    // Indexed by attribute index minus 3: title (3) is entry 0, objectId (5) entry 2,
    // parentObjectId (6) entry 3. Entry 1 would be size, which is handled before the table is
    // used.
    KVTString _Rare::*rare[] = {&_Rare::title, nullptr, &_Rare::objectId, &_Rare::parentObjectId};
    bool contentIdsTaken = false;
    KVTReadAttributes(attributes,
                      {"role", "href", "mime", "title", "size", "objectId", "parentObjectId",
                       "contentIds", "contentId"},
                      [&](std::size_t index, const char* value) {
                          if (index == 4) {
                              _size = KVTReadInteger(value);
                          } else if (index == 1) {
                              _href.assign(value);
                          } else if (index < 3) {
                              // One for each field and thread.
                              thread_local KVTLastSharedText last[2];
                              (index == 0 ? _role : _mime) = last[index / 2].take(value);
                          } else if (index < 7) {
                              // An empty value does not allocate the block, but once the block
                              // exists it must be stored to replace an earlier text.
                              if (*value || _rare)
                                  (_rareFields().*rare[index - 3]).assign(value);
                          } else if (!contentIdsTaken) {
                              // Both contentIds and contentId arrive here, and the first one
                              // delivered is used, even if it is empty.
                              contentIdsTaken = true;
                              // Every non-empty piece, duplicates included.
                              for (const char* p = value; *p;) {
                                  while (*p == ' ')
                                      ++p;
                                  const char* end = p;
                                  while (*end && *end != ' ')
                                      ++end;
                                  // Trailing spaces leave end at p, so no empty id is added: "a  b
                                  // " gives a and b. Only the space separates; a tab stays part of
                                  // an id.
                                  if (end != p) {
                                      KVTString id;
                                      id.assign(p, static_cast<std::size_t>(end - p));
                                      _rareFields().contentIds.push_back(id);
                                  }
                                  p = end;
                              }
                          }
                      });
}

const KVTString& KVTResource::_None() noexcept
{
    // Never destroyed: resources may outlive the end of the program's statics.
    static const KVTString& none = *new KVTString();
    return none;
}

KVTResource::_Rare& KVTResource::_rareFields()
{
    if (!_rare) {
        _rare.reset(new (std::nothrow) _Rare());
        if (!_rare)
            KVT_THROW(KVTMemoryException, L"Failed to allocate resource fields",
                      "KVTToolkit::KVTResource::_rareFields");
    }
    return *_rare;
}

const KVTOrderedVector<KVTString>& KVTResource::_ids() const noexcept
{
    // Never destroyed, and made in place: a first call cannot fail.
    alignas(KVTOrderedVector<KVTString>) static unsigned char room[sizeof(KVTOrderedVector<KVTString>)];
    static const KVTOrderedVector<KVTString>& none = *new (room) KVTOrderedVector<KVTString>();
    return _rare ? _rare->contentIds : none;
}

void KVTResource::setObjectID(const KVTString& objectId)
{
    if (objectId.unitCount() != 0 || _rare)
        _rareFields().objectId = objectId;
}

// Builds the path under which the resource is written. Prefix "docs", id "r1" and extension "png"
// give docs\r1.png; without a known extension the ending is left out. An object id already present
// is kept, but the path still uses the given id.
void KVTResource::setPublishedIdentity(const KVTString& pathPrefix, const KVTString& id)
{
    _Rare& rare = _rareFields();
    if (rare.objectId.unitCount() == 0)
        rare.objectId = id;
    KVTString published(pathPrefix);
    published.append(L"\\");
    published.append(id);
    if (const wchar_t* extension = KVTMIME::GetExtension(mime())) {
        published.append(L".");
        published.append(extension);
    }
    rare.publishedHref = std::move(published);
}

KVTInputStream* KVTResource::getInputStream(bool cache)
{
    if (_stream) {
        KVTInputStream* stream = _stream;
        // The caller takes over the stream, so it can be had once. A later call extracts from the
        // reader, or returns null if there is none.
        _stream = nullptr;
        return stream;
    }
    if (_reader)
        return _reader->extract(_href, cache);
    return nullptr;
}

void KVTResource::setInputStream(KVTInputStream* stream, std::int32_t size)
{
    // Setting the held stream again must not delete it, as it is kept and read below.
    if (stream != _stream)
        delete _stream;
    _stream = stream;
    // Size 0 means ask the stream. The answer is capped to fit the field: 3000000000 available
    // becomes 2147483647.
    if (size == 0 && stream) {
        std::size_t available = stream->available();
        size = available > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(available);
    }
    _size = size;
}

bool KVTResource::addContentID(const KVTString& id)
{
    std::size_t index;
    // Looks through _ids so that a mere check does not allocate the block. Duplicates are refused
    // here, whereas parsing keeps them.
    if (_ids().findFirst(id, index))
        return false;
    _rareFields().contentIds.push_back(id);
    return true;
}

void KVTResource::setParentResource(const KVTResource* parent)
{
    // Keeps the parent's object id, not a pointer to the parent. A parent without an id clears an
    // earlier value but does not allocate the block.
    if (parent && (parent->objectId().unitCount() != 0 || _rare))
        _rareFields().parentObjectId = parent->objectId();
    else if (!parent && _rare)
        _rare->parentObjectId.destroy();
}

const KVTString& KVTResource::writtenHref() const noexcept
{
    // The published path replaces the href in written XML only; getInputStream still extracts by
    // _href.
    return _rare && _rare->publishedHref.unitCount() != 0 ? _rare->publishedHref : _href;
}

const KVTString& KVTResource::_elementPrefix(std::uint32_t flags) const
{
    if (flags & eDescriptor)
        return namespaceXML(flags);
    return KVTPackagePrefix();
}

bool KVTResource::_serializeManifest(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    if (!(flags & eManifest))
        return false;
    const KVTString none;
    serializer.startElement(KVTXMLSerializer::Name::Literal(L"Resource"), _elementPrefix(flags));
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"role"), role(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"mime"), mime(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"href"), writtenHref(), none);
    serializer.endElement();
    return true;
}

void KVTResource::_serializeAttributes(KVTXMLSerializer& serializer, std::uint32_t)
{
    const KVTString none;
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"role"), role(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"mime"), mime(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"href"), writtenHref(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"title"), title(), none);
    // A size of 0 counts as not known and is left out.
    if (_size != 0)
        serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"size"), _size, none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"objectId"), objectId(), none);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"parentObjectId"), parentObjectId(), none);
    const KVTOrderedVector<KVTString>& contentIds = _ids();
    std::vector<const KVTString*> ids;
    ids.reserve(contentIds.size());
    for (std::size_t i = 0; i < contentIds.size(); ++i)
        ids.push_back(&contentIds[i]);
    serializer.addAttribute(KVTXMLSerializer::Name::Literal(L"contentIds"), ids.data(), ids.size(), none);
}

void KVTResource::serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags)
{
    // With both flags set, only the manifest form is written. Because it comes before the role
    // test below, a descriptor resource is still listed in the manifest.
    if (_serializeManifest(serializer, flags) || !(flags & eDescriptor))
        return;
    if (role() == KVTResourceRole::Descriptor)
        return;
    const bool open = flags & eElementOpen;
    if (!open)
        serializer.startElement(KVTXMLSerializer::Name::Literal(L"Resource"), _elementPrefix(flags));
    _serializeAttributes(serializer, flags);
    // The caller started the element and has to end it; the properties are not written in this
    // case.
    if (open)
        return;
    if (role() != KVTResourceRole::ObjectDefinition &&
        role() != KVTResourceRole::MarkupObjectDefinition)
        propertiesSerializer().serializeXML(serializer, flags);
    serializer.endElement();
}

} // namespace KVTToolkit

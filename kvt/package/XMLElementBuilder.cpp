// Creates the objects for the elements of the package documents and fills them from the parser's
// attributes. The public methods differ in the class they make and its constructor arguments; the
// work runs through build, which allocates, parses and only then gives up ownership. Two routes
// lead there: _build takes the object from the heap, while _make asks _elementArena first and is
// used for content elements, property sets and properties. Content elements and property sets also
// receive the caller's list, to which they can add references that are resolved later.
#define KVT_SOURCE_UNIT L"kvt/package/XMLElementBuilder"

#include "kvt/package/XMLElementBuilder.h"

#include "kvt/package/Bookmark.h"
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/GraphicResource.h"
#include "kvt/package/Instance.h"
#include "kvt/package/Interface.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/PropertySet.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Source.h"
#include "kvt/package/Units.h"
#include "kvt/presentation/ContentPresentation.h"
#include "kvt/presentation/ContentPresentationModelViewNode.h"
#include "kvt/presentation/ContentPresentationNode.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvt/presentation/PropertyReference.h"
#include "kvt/package/utility/ElementArena.h"
#include "kvtcore/Exception.h"

#include <memory>
#include <new>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

const wchar_t* const kvtAllocationMessage = L"Failed to allocate KVTXMLBuildable object";

// Allocates, lets the object read its attributes and hands it over. An
// object whose attributes are refused is deleted, not leaked.
template <class T, class Make, class Parse>
T* build(const char* function, Make&& make, Parse&& parse)
{
    // Ownership is held here from the first moment, so an exception from the parse step destroys
    // the object. The deletion goes through T*, so whatever make returns has to allow that, arena
    // objects included.
    std::unique_ptr<T> object(make());
    // The makers that use new (std::nothrow) report a lack of memory as null; this test turns it
    // into the library's exception, which is why callers of the build methods need no null check.
    if (!object)
        KVT_THROW(KVTMemoryException, kvtAllocationMessage, function);
    parse(*object);
    // Reached only after the attributes were accepted; from here the caller has to delete the
    // object.
    return object.release();
}

// The heap route for classes that read their attributes without a reference list. It does not ask
// _elementArena, so even a builder with an arena gets these objects from the heap.
template <class T, class... Args>
T* _build(const char** attributes, Args&&... args)
{
    // The arguments are captured by reference and forwarded inside the lambda. That relies on
    // build calling make exactly once: a second call could find them already moved from.
    return build<T>(
        "_build", [&] { return new (std::nothrow) T(std::forward<Args>(args)...); },
        [&](T& object) { object.parseAttributeList(attributes); });
}

} // namespace

// Chooses the storage anew for each object, by asking the virtual _elementArena. The returned
// pointer has type T* in both cases, so build handles the two alike, and the caller cannot tell
// from the type where the object lives.
template <class T, class... Args>
T* KVTXMLElementBuilder::_make(Args&&... args)
{
    // A null arena is the normal answer of the base builder and leads to the heap below;
    // KVTArenaElementBuilder returns its arena here.
    if (KVTElementArena* arena = _elementArena())
        return new (*arena) KVTArenaHeld<T>(std::forward<Args>(args)...);
    return new (std::nothrow) T(std::forward<Args>(args)...);
}

namespace {

// The variant for elements that name other elements. References go straight into the caller's
// list, so if parsing throws, the object is destroyed but entries already added stay in the list;
// the caller has to discard them, as KVTContentReader::_begin does.
template <class T, class Make>
T* buildListed(const char* function, const char** attributes, tUnresolvedList& unresolved,
               Make&& make)
{
    return build<T>(function, make,
                    [&](T& object) { object.parseAttributeList(attributes, unresolved); });
}

} // namespace

// A dependency keeps nothing of its element: the object exists so that the entry can be built like
// the others.
void KVTDependency::parseAttributeList(const char**) {}

KVTXMLElementBuilder::~KVTXMLElementBuilder() = default;

[[gnu::hot]] KVTResource* KVTXMLElementBuilder::buildResource(const char** attributes, KVTPackageReader* reader)
{
    return _build<KVTResource>(attributes, reader);
}

KVTFontResource* KVTXMLElementBuilder::buildFontResource(const char** attributes,
                                                         KVTPackageReader* reader)
{
    return _build<KVTFontResource>(attributes, reader);
}

KVTImageResource* KVTXMLElementBuilder::buildImageResource(const char** attributes,
                                                           KVTPackageReader* reader)
{
    return _build<KVTImageResource>(attributes, reader);
}

KVTGraphicResource* KVTXMLElementBuilder::buildGraphicResource(const char** attributes,
                                                               KVTPackageReader* reader)
{
    return _build<KVTGraphicResource>(attributes, reader);
}

KVTContentPresentationResource*
KVTXMLElementBuilder::buildContentPresentationResource(const char** attributes,
                                                       KVTPackageReader* reader)
{
    return _build<KVTContentPresentationResource>(attributes, reader);
}

KVTBookmark* KVTXMLElementBuilder::buildBookmark(const char** attributes)
{
    return _build<KVTBookmark>(attributes);
}

KVTDefinedObject* KVTXMLElementBuilder::buildDefinedObject(const char** attributes)
{
    return _build<KVTDefinedObject>(attributes, KVTString());
}

KVTDefinedObjectInstance* KVTXMLElementBuilder::buildDefinedObjectInstance(const char** attributes,
                                                                           std::uint32_t sequence)
{
    // Spelled out instead of using _build, so that a failed allocation names this method in the
    // exception. The sequence number goes to the constructor, as it comes from the caller and not
    // from the attributes.
    return build<KVTDefinedObjectInstance>(
        "KVTToolkit::KVTXMLElementBuilder::buildDefinedObjectInstance",
        [&] { return new (std::nothrow) KVTDefinedObjectInstance(sequence); },
        [&](KVTDefinedObjectInstance& object) { object.parseAttributeList(attributes); });
}

KVTDependency* KVTXMLElementBuilder::buildDependency(const char** attributes)
{
    return _build<KVTDependency>(attributes);
}

KVTInterface* KVTXMLElementBuilder::buildInterface(const char** attributes)
{
    return _build<KVTInterface>(attributes);
}

KVTPaper* KVTXMLElementBuilder::buildPaper(const char** attributes)
{
    return _build<KVTPaper>(attributes);
}

KVTProperty* KVTXMLElementBuilder::buildProperty(const char** attributes)
{
    // Goes to build directly because _build would take the property from the heap, and properties
    // belong to the objects an arena may hold. The function name given to the exception is still
    // "_build".
    return build<KVTProperty>(
        "_build", [&] { return _make<KVTProperty>(); },
        [&](KVTProperty& object) { object.parseAttributeList(attributes); });
}

KVTSource* KVTXMLElementBuilder::buildSource(const char** attributes)
{
    return _build<KVTSource>(attributes);
}

KVTUnits* KVTXMLElementBuilder::buildUnits(const char** attributes)
{
    return _build<KVTUnits>(attributes);
}

KVTContent* KVTXMLElementBuilder::buildContent(const char** attributes, KVTPackageReader* reader)
{
    return _build<KVTContent>(attributes, reader, KVTString());
}

KVTClass* KVTXMLElementBuilder::buildClass(const char** attributes, tUnresolvedList& unresolved)
{
    // The object starts with an empty string and a null pointer, and the attribute list then fills
    // it. The feature, entity and group builders work the same way; objects and property sets are
    // made without arguments.
    return buildListed<KVTClass>("KVTToolkit::KVTXMLElementBuilder::buildClass", attributes,
                                 unresolved, [&] { return _make<KVTClass>(KVTString(), nullptr); });
}

KVTFeature* KVTXMLElementBuilder::buildFeature(const char** attributes,
                                               tUnresolvedList& unresolved)
{
    return buildListed<KVTFeature>("KVTToolkit::KVTXMLElementBuilder::buildFeature", attributes,
                                   unresolved, [&] { return _make<KVTFeature>(KVTString(), nullptr); });
}

KVTEntity* KVTXMLElementBuilder::buildEntity(const char** attributes, tUnresolvedList& unresolved)
{
    return buildListed<KVTEntity>("KVTToolkit::KVTXMLElementBuilder::buildEntity", attributes,
                                  unresolved, [&] { return _make<KVTEntity>(KVTString(), nullptr); });
}

KVTObject* KVTXMLElementBuilder::buildObject(const char** attributes, tUnresolvedList& unresolved)
{
    return buildListed<KVTObject>("KVTToolkit::KVTXMLElementBuilder::buildObject", attributes,
                                  unresolved, [&] { return _make<KVTObject>(); });
}

KVTGroup* KVTXMLElementBuilder::buildGroup(const char** attributes, tUnresolvedList& unresolved)
{
    return buildListed<KVTGroup>("KVTToolkit::KVTXMLElementBuilder::buildGroup", attributes,
                                 unresolved, [&] { return _make<KVTGroup>(KVTString(), nullptr); });
}

KVTPropertySet* KVTXMLElementBuilder::buildPropertySet(const char** attributes,
                                                       tUnresolvedList& unresolved)
{
    return buildListed<KVTPropertySet>("KVTToolkit::KVTXMLElementBuilder::buildPropertySet",
                                       attributes, unresolved, [&] { return _make<KVTPropertySet>(); });
}

KVTInstance* KVTXMLElementBuilder::buildInstance(const char** attributes)
{
    return _build<KVTInstance>(attributes);
}

KVTContentPresentation* KVTXMLElementBuilder::buildContentPresentation(const char** attributes)
{
    // The empty strings only satisfy the constructor; parseAttributeList runs on the object before
    // the caller sees it. The view and node builders below follow the same pattern.
    return _build<KVTContentPresentation>(attributes, KVTString(), KVTString());
}

KVTContentPresentationView*
KVTXMLElementBuilder::buildContentPresentationView(const char** attributes)
{
    return _build<KVTContentPresentationView>(attributes, KVTString(), KVTString());
}

KVTPropertyReference* KVTXMLElementBuilder::buildPropertyReference(const char** attributes)
{
    return _build<KVTPropertyReference>(attributes, KVTString());
}

KVTContentPresentationNode*
KVTXMLElementBuilder::buildContentPresentationNode(const char** attributes)
{
    return _build<KVTContentPresentationNode>(attributes, KVTString(), KVTString());
}

KVTContentPresentationReferenceNode*
KVTXMLElementBuilder::buildContentPresentationReferenceNode(const char** attributes)
{
    return _build<KVTContentPresentationReferenceNode>(attributes, KVTString(), KVTString());
}

KVTContentPresentationModelViewNode*
KVTXMLElementBuilder::buildContentPresentationModelViewNode(const char** attributes)
{
    return _build<KVTContentPresentationModelViewNode>(attributes, KVTString(), KVTString());
}

} // namespace KVTToolkit

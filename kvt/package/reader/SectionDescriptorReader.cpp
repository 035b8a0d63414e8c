/*
 * Turns the parse events of a section's descriptor XML into typed provide calls for four kinds of
 * section. One shared reader tracks the element depth, strips known prefixes and matches names
 * against a per-kind layout that also tells which provider flag lets an item through. Most items
 * are built and handed on at their start tag; resources and bookmarks wait for an end tag so that
 * their children come along. Each value then passes the optional filter and last the reader's own
 * hook. Start and end events must come in pairs, since the depth decides how an element is read.
 */
#include "kvt/package/reader/SectionDescriptorReader.h"

#include "kvt/package/GraphicResource.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Units.h"
#include "kvt/package/utility/AttributeReader.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/String.h"

#include <cstring>
#include <memory>

using namespace KVTCore;

namespace KVTToolkit {

namespace {

// Prefixes are matched as literal text, colon included; the URI bound to one plays no part. The
// length of each array is repeated in its layout, so a change here needs the count there.
constexpr const char* DataPrefixes[] = {"kvt:", "eCommon:", "Data:"};
constexpr const char* GlobalPrefixes[] = {"kvt:", "eCommon:", "lamina:", "corpus:"};
constexpr const char* CorpusPrefixes[] = {"kvt:", "eCommon:", "corpus:"};
constexpr const char* LaminaPrefixes[] = {"kvt:", "eCommon:", "lamina:"};

// rootName, prefixes, count, attribute mask,
// name, version, plotOrder, color, objectId,
// properties, resources, bookmark, units, paper,
// resource, font, graphic, image, presentation
constexpr KVTDescriptorLayout DataLayout = {
    "Section", DataPrefixes, 3, 0x000F,
    0x0001, 0x0002, 0x0004, 0, 0x0008,
    0x0010, 0x0020, 0, 0, 0,
    0x0040, 0x0080, 0, 0x0100, 0x0200};
// A bit has no common meaning across kinds: 0x0040 is the plain resource in the data layout, the
// bookmarks here, the units in the corpus layout and the properties in the lamina layout. Provider
// flags must be made for the kind they are passed to.
constexpr KVTDescriptorLayout GlobalLayout = {
    "Global", GlobalPrefixes, 4, 0x000F,
    0x0001, 0x0002, 0, 0, 0,
    0x0010, 0x0020, 0x0040, 0, 0,
    0x0080, 0x0100, 0x0200, 0x0400, 0};
constexpr KVTDescriptorLayout CorpusLayout = {
    "Space", CorpusPrefixes, 3, 0x000F,
    0x0001, 0x0002, 0x0004, 0, 0,
    0x0010, 0x0020, 0, 0x0040, 0,
    0x0080, 0x0100, 0x0200, 0x0400, 0x1000};
constexpr KVTDescriptorLayout LaminaLayout = {
    "Page", LaminaPrefixes, 3, 0x001F,
    0x0001, 0x0002, 0x0004, 0x0008, 0x0010,
    0x0040, 0x0080, 0, 0, 0x0020,
    0x0100, 0x0200, 0x0400, 0x0800, 0x1000};

bool SameName(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

} // namespace

// _builder starts out pointing into this same object. That relies on KVTXMLCallback having no copy
// operations: a copy would point at the other reader's _ownBuilder.
KVTSectionDescriptorReader::KVTSectionDescriptorReader(KVTPackageReader* reader,
                                                       std::uint8_t rootFlags)
    : _builder(&_ownBuilder), _packageReader(reader), _rootFlags(rootFlags)
{
}

void KVTSectionDescriptorReader::notifyStartElement(const char* name, const char** attributes)
{
    // _depth counts the elements open before this one, so 0 means the root. A subclass must call
    // this method before it raises the depth.
    if (_depth != 0)
        return;
    // A root filter that answers false withholds only the name; the attributes are still provided.
    if ((_rootFlags & RootName) && (!_rootFilter || _rootFilter->provideRootElement(name)))
        provideRootElement(name);
    if (_rootFlags & RootAttributes)
        _provideAttributes(attributes);
}

// 0xFF sets both root flags, so the base delivers the root's name and attributes. _layout is a
// reference and the table must outlive the reader; the four above have static storage.
KVTKindDescriptorReader::KVTKindDescriptorReader(KVTPackageReader* reader,
                                                 std::uint32_t providerFlags,
                                                 const KVTDescriptorLayout& layout)
    : KVTSectionDescriptorReader(reader, 0xFF), _layout(layout), _providerFlags(providerFlags)
{
}

KVTKindDescriptorReader::~KVTKindDescriptorReader() { _dropCurrent(); }

void KVTKindDescriptorReader::_dropCurrent() noexcept
{
    delete _current;
    _current = nullptr;
}

// Returns a pointer into name, valid no longer than name itself. At most one prefix is removed:
// with the data prefixes "kvt:Resource" gives "Resource", while "lamina:Resource" comes back
// whole.
const char* KVTKindDescriptorReader::_strip(const char* name) const noexcept
{
    for (std::size_t i = 0; i < _layout.prefixCount; ++i) {
        std::size_t length = std::strlen(_layout.prefixes[i]);
        if (std::strncmp(name, _layout.prefixes[i], length) == 0)
            return name + length;
    }
    return name;
}

std::uint32_t KVTKindDescriptorReader::ParseColor(const char* value) noexcept
{
    return KVTReadColour(value, 0);
}

// The base calls this for the root before notifyStartElement compares the root's name. Hooks run
// in the order of the attributes in the document, not in that of the enum.
void KVTKindDescriptorReader::_provideAttributes(const char** attributes)
{
    if (!(_providerFlags & _layout.attributeMask) || !attributes)
        return;
    // The enum indexes names, bits and taken alike, so a new attribute needs its place in each and
    // a case in the switch.
    enum { Version, Name, PlotOrder, Color, ObjectId, Count };
    const char* names[Count] = {"version", "name", "plotOrder", "color", "objectId"};
    const std::uint32_t bits[Count] = {_layout.version, _layout.name, _layout.plotOrder,
                                       _layout.color, _layout.objectId};
    // Two attributes can strip to one name, as "version" and "kvt:version" do; the first is
    // provided and later ones are dropped.
    bool taken[Count] = {};
    for (const char** a = attributes; a[0]; a += 2) {
        const char* name = _strip(a[0]);
        const char* value = a[1] ? a[1] : "";
        for (int i = 0; i < Count; ++i) {
            if (!SameName(name, names[i]))
                continue;
            // An attribute this kind lacks has bit 0 and stops here too, whatever the provider
            // flags are.
            if (!(_providerFlags & bits[i]) || taken[i])
                break;
            taken[i] = true;
            switch (i) {
            case Version: _giveVersion(KVTString::StringToDouble(value)); break;
            case Name: _giveName(value); break;
            case PlotOrder: _givePlotOrder(KVTString::StringToDouble(value)); break;
            case Color: _giveColor(ParseColor(value)); break;
            default: _giveObjectID(value); break;
            }
            break;
        }
    }
}

bool KVTKindDescriptorReader::_resourceKind(const char* name, ResourceKind& kind) const noexcept
{
    struct Candidate {
        const char* name;
        std::uint32_t bit;
        ResourceKind kind;
    };
    // The bits depend on the layout, so the table is built at each call. A kind with bit 0 can
    // never match: GraphicResource in a data section is skipped even with all provider flags set.
    const Candidate candidates[] = {
        {"Resource", _layout.resource, ResourceKind::Plain},
        {"ContentResource", _layout.resource, ResourceKind::Plain},
        {"FontResource", _layout.font, ResourceKind::Font},
        {"GraphicResource", _layout.graphic, ResourceKind::Graphic},
        {"ImageResource", _layout.image, ResourceKind::Image},
        {"ContentPresentationResource", _layout.presentation, ResourceKind::Presentation},
    };
    for (const Candidate& c : candidates) {
        if ((_providerFlags & c.bit) && SameName(name, c.name)) {
            kind = c.kind;
            return true;
        }
    }
    return false;
}

// Depth is counted before this element: Section 0, Resources 1, Resource 2, its Properties 3, a
// Property in them 4. The depth-4 branch does not look at the name of the depth-3 element.
void KVTKindDescriptorReader::notifyStartElement(const char* rawName, const char** attributes)
{
    KVTSectionDescriptorReader::notifyStartElement(rawName, attributes);
    const char* name = _strip(rawName);
    const std::uint32_t depth = _depth;
    if (depth == 0) {
        _dropCurrent();
        _collection = Collection::None;
        // With the flags at 0 every later test fails, so nothing below a root of another name is
        // built and only the depth is kept. The flags are not restored for a later document.
        if (!SameName(name, _layout.rootName))
            _providerFlags = 0;
    } else if (depth == 1) {
        _collection = Collection::None;
        if ((_providerFlags & _layout.properties) && SameName(name, "Properties")) {
            _collection = Collection::Properties;
        } else if ((_providerFlags & _layout.resources) && SameName(name, "Resources")) {
            _collection = Collection::Resources;
        } else if ((_providerFlags & _layout.bookmark) && SameName(name, "Bookmark")) {
            // This element is itself the top node of the tree, not a container around it; nested
            // ones are added at the end of this method.
            _collection = Collection::Bookmarks;
            _bookmarks.begin(_builder->buildBookmark(attributes));
        } else if ((_providerFlags & _layout.units) && SameName(name, "Units")) {
            _giveUnits(_builder->buildUnits(attributes));
        } else if ((_providerFlags & _layout.paper) && SameName(name, "Paper")) {
            _givePaper(_builder->buildPaper(attributes));
        }
    } else if (depth == 2) {
        if (_collection == Collection::Properties && SameName(name, "Property")) {
            _giveProperty(_builder->buildProperty(attributes));
        } else if (_collection == Collection::Resources) {
            ResourceKind kind;
            if (_resourceKind(name, kind)) {
                // A resource still held would be lost by the assignment below. The new one stays
                // in _current to collect its properties until notifyEndElement hands it over.
                _dropCurrent();
                switch (kind) {
                case ResourceKind::Plain:
                    _current = _builder->buildResource(attributes, _packageReader);
                    break;
                case ResourceKind::Font:
                    _current = _builder->buildFontResource(attributes, _packageReader);
                    break;
                case ResourceKind::Graphic:
                    _current = _builder->buildGraphicResource(attributes, _packageReader);
                    break;
                case ResourceKind::Image:
                    _current = _builder->buildImageResource(attributes, _packageReader);
                    break;
                case ResourceKind::Presentation:
                    _current =
                        _builder->buildContentPresentationResource(attributes, _packageReader);
                    break;
                }
            }
        }
    } else if (depth == 4) {
        // The property goes straight into its resource and bypasses _giveProperty, so neither the
        // properties flag nor the filter applies to it.
        if (_current && _collection == Collection::Resources && SameName(name, "Property"))
            _current->addProperty(_builder->buildProperty(attributes), true);
    }
    // Stands apart from the branches above because bookmarks may nest to any depth. The depth goes
    // along with the node: 2 for a child of the top bookmark, 3 for that child's own child.
    if ((_providerFlags & _layout.bookmark) && depth >= 2 && SameName(name, "Bookmark"))
        _bookmarks.nest(depth, _builder->buildBookmark(attributes));
    ++_depth;
}

// Lowers the depth first, so that _depth is again what this element had at its start tag: 1 ends a
// collection, 2 a resource.
void KVTKindDescriptorReader::notifyEndElement(const char* rawName)
{
    KVTSectionDescriptorReader::notifyEndElement(rawName);
    const char* name = _strip(rawName);
    // Keeps the unsigned count from wrapping on an end without a start.
    if (_depth > 0)
        --_depth;
    if (_depth == 1) {
        _collection = Collection::None;
        if (!_bookmarks.empty())
            _giveBookmark(_bookmarks.take());
    } else if (_depth == 2 && _collection == Collection::Resources && _current) {
        // Cleared before the hand-over, because ownership leaves with the call: if a hook throws,
        // the destructor must not delete the same resource again.
        KVTResource* resource = _current;
        _current = nullptr;
        ResourceKind kind;
        // The end tag repeats the start tag's name and the flags change only at the root, so this
        // finds the same kind again.
        if (_resourceKind(name, kind)) {
            _giveResource(kind, resource);
        } else {
            delete resource;
        }
    }
}

// These defaults serve kinds without paper, units or bookmarks and delete what arrives. The
// lamina, corpus and global readers override one each, in that order.
void KVTKindDescriptorReader::_givePaper(KVTPaper* paper) { delete paper; }
void KVTKindDescriptorReader::_giveUnits(KVTUnits* units) { delete units; }
void KVTKindDescriptorReader::_giveBookmark(KVTBookmark* bookmark) { delete bookmark; }

// Each hook runs through the kind's filter first; the filter's own filter is
// not consulted.
template <class Reader, class T>
void Give(Reader& self, Reader* filter, T (Reader::*hook)(T), T value)
{
    // The call is virtual, so the filter's override runs, and its result replaces the value: a
    // filter that turns version 1.0 into 2.0 makes self see 2.0. The result of self's own hook is
    // dropped, and nothing here deletes a pointer afterwards.
    if (filter)
        value = (filter->*hook)(value);
    (self.*hook)(value);
}

// The resource hooks of a kind by resource kind; null where the kind has
// none (its bit is never set, so the entry is never asked for).
template <class Reader>
using ResourceHooks = KVTResource* (Reader::*const[5])(KVTResource*);

template <class Reader>
void GiveResource(Reader& self, Reader* filter, const ResourceHooks<Reader>& hooks,
                  KVTKindDescriptorReader::ResourceKind kind, KVTResource* value)
{
    auto hook = hooks[static_cast<int>(kind)];
    if (!hook) {
        delete value;
        return;
    }
    Give(self, filter, hook, value);
}

// Defines one _give method that forwards to Give with the matching hook. The parameter is spelled
// Give_ because the body calls the template Give; a parameter of that name would replace the call.
#define KVT_GIVE(Reader, Give_, Hook, Type)                                                  \
    void Reader::Give_(Type v) { Give(*this, _filter, &Reader::Hook, v); }

KVTDataSectionDescriptorReader::KVTDataSectionDescriptorReader(KVTPackageReader* reader,
                                                               std::uint32_t flags)
    : KVTKindDescriptorReader(reader, flags, DataLayout)
{
}
KVT_GIVE(KVTDataSectionDescriptorReader, _giveName, provideName, const char*)
KVT_GIVE(KVTDataSectionDescriptorReader, _giveObjectID, provideObjectID, const char*)
KVT_GIVE(KVTDataSectionDescriptorReader, _giveVersion, provideVersion, double)
KVT_GIVE(KVTDataSectionDescriptorReader, _givePlotOrder, provideSectionPlotOrder, double)
KVT_GIVE(KVTDataSectionDescriptorReader, _giveProperty, provideProperty, KVTProperty*)

void KVTDataSectionDescriptorReader::_giveResource(ResourceKind kind, KVTResource* v)
{
    using R = KVTDataSectionDescriptorReader;
    // Entries follow the order of ResourceKind; the null stands for the graphic kind, whose bit is
    // 0 in DataLayout.
    static ResourceHooks<R> hooks = {&R::provideResource, &R::provideFontResource, nullptr,
                                     &R::provideImageResource,
                                     &R::provideContentPresentationResource};
    GiveResource(*this, _filter, hooks, kind, v);
}

KVTGlobalSectionDescriptorReader::KVTGlobalSectionDescriptorReader(KVTPackageReader* reader,
                                                                   std::uint32_t flags)
    : KVTKindDescriptorReader(reader, flags, GlobalLayout)
{
}
KVT_GIVE(KVTGlobalSectionDescriptorReader, _giveName, provideName, const char*)
KVT_GIVE(KVTGlobalSectionDescriptorReader, _giveVersion, provideVersion, double)
KVT_GIVE(KVTGlobalSectionDescriptorReader, _giveProperty, provideProperty, KVTProperty*)
KVT_GIVE(KVTGlobalSectionDescriptorReader, _giveBookmark, provideBookmark, KVTBookmark*)

void KVTGlobalSectionDescriptorReader::_giveResource(ResourceKind kind, KVTResource* v)
{
    using R = KVTGlobalSectionDescriptorReader;
    static ResourceHooks<R> hooks = {&R::provideResource, &R::provideFontResource,
                                     &R::provideGraphicResource, &R::provideImageResource,
                                     nullptr};
    GiveResource(*this, _filter, hooks, kind, v);
}

KVTCorpusSectionDescriptorReader::KVTCorpusSectionDescriptorReader(KVTPackageReader* reader,
                                                                   std::uint32_t flags)
    : KVTKindDescriptorReader(reader, flags, CorpusLayout)
{
}
KVT_GIVE(KVTCorpusSectionDescriptorReader, _giveName, provideName, const char*)
KVT_GIVE(KVTCorpusSectionDescriptorReader, _giveVersion, provideVersion, double)
KVT_GIVE(KVTCorpusSectionDescriptorReader, _givePlotOrder, provideSectionPlotOrder, double)
KVT_GIVE(KVTCorpusSectionDescriptorReader, _giveUnits, provideUnits, KVTUnits*)
KVT_GIVE(KVTCorpusSectionDescriptorReader, _giveProperty, provideProperty, KVTProperty*)

void KVTCorpusSectionDescriptorReader::_giveResource(ResourceKind kind, KVTResource* v)
{
    using R = KVTCorpusSectionDescriptorReader;
    static ResourceHooks<R> hooks = {&R::provideResource, &R::provideFontResource,
                                     &R::provideGraphicResource, &R::provideImageResource,
                                     &R::provideContentPresentationResource};
    GiveResource(*this, _filter, hooks, kind, v);
}

KVTLaminaSectionDescriptorReader::KVTLaminaSectionDescriptorReader(KVTPackageReader* reader,
                                                                   std::uint32_t flags)
    : KVTKindDescriptorReader(reader, flags, LaminaLayout)
{
}
KVT_GIVE(KVTLaminaSectionDescriptorReader, _giveName, provideName, const char*)
KVT_GIVE(KVTLaminaSectionDescriptorReader, _giveObjectID, provideObjectID, const char*)
KVT_GIVE(KVTLaminaSectionDescriptorReader, _giveVersion, provideVersion, double)
KVT_GIVE(KVTLaminaSectionDescriptorReader, _givePlotOrder, provideSectionPlotOrder, double)
KVT_GIVE(KVTLaminaSectionDescriptorReader, _giveColor, provideColor, std::uint32_t)
KVT_GIVE(KVTLaminaSectionDescriptorReader, _givePaper, providePaper, KVTPaper*)
KVT_GIVE(KVTLaminaSectionDescriptorReader, _giveProperty, provideProperty, KVTProperty*)

namespace {

// The Lamina hooks take their own classes: a resource of another class
// becomes null, and is deleted rather than lost.
template <class T>
void GiveTyped(KVTLaminaSectionDescriptorReader& self, KVTLaminaSectionDescriptorReader* filter,
               T* (KVTLaminaSectionDescriptorReader::*hook)(T*), KVTResource* v)
{
    // An ImageResource element whose object is no KVTImageResource gives null here, and the hook
    // is still called, with null.
    T* typed = dynamic_cast<T*>(v);
    // Owns v only if the cast failed, and deletes it once the hook has returned or thrown. On a
    // match it holds null and leaves v to the hook.
    std::unique_ptr<KVTResource> mismatch(typed ? nullptr : v);
    Give(self, filter, hook, typed);
}

} // namespace

// A switch instead of a hook table, because these hooks differ in parameter type and cannot share
// one array.
void KVTLaminaSectionDescriptorReader::_giveResource(ResourceKind kind, KVTResource* v)
{
    using R = KVTLaminaSectionDescriptorReader;
    switch (kind) {
    case ResourceKind::Font: GiveTyped(*this, _filter, &R::provideFontResource, v); break;
    case ResourceKind::Graphic: GiveTyped(*this, _filter, &R::provideGraphicResource, v); break;
    case ResourceKind::Image: GiveTyped(*this, _filter, &R::provideImageResource, v); break;
    case ResourceKind::Presentation:
        GiveTyped(*this, _filter, &R::provideContentPresentationResource, v);
        break;
    default: Give(*this, _filter, &R::provideResource, v); break;
    }
}

#undef KVT_GIVE

} // namespace KVTToolkit

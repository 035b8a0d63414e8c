/*
 * Declares the readers that turn a section's descriptor document into calls of overridable provide
 * hooks. The base handles the root element; the kind reader adds the walk over nested elements,
 * steered by a KVTDescriptorLayout and the provider flags; four subclasses map its _give calls to
 * hooks of their own. An item goes from the start or end handler to a _give method, through the
 * filter if one is set, and last to the reader's own hook. Filters and outside builders are kept
 * as plain pointers and must stay alive through the parse.
 */
#pragma once

#include "kvt/package/Bookmark.h"
#include "kvt/package/XMLElementBuilder.h"
#include "kvt/package/reader/XMLCallback.h"

#include <cstddef>
#include <cstdint>

namespace KVTToolkit {

class KVTBookmark;
class KVTContentPresentationResource;
class KVTFontResource;
class KVTGraphicResource;
class KVTImageResource;
class KVTPackageReader;
class KVTPaper;
class KVTProperty;
class KVTResource;
class KVTUnits;

// Reads a section's descriptor document and hands what it finds to provide
// hooks; it keeps nothing itself. This base only sees the root element.
class KVTSectionDescriptorReader : public KVTXMLCallback {
public:
    // Root flags: the root's attributes go to _provideAttributes, its name
    // to provideRootElement.
    static constexpr std::uint8_t RootAttributes = 0x01;
    static constexpr std::uint8_t RootName = 0x02;

    KVTSectionDescriptorReader(KVTPackageReader* reader, std::uint8_t rootFlags);

    void notifyStartElement(const char* name, const char** attributes) override;
    // The base never changes _depth; a subclass that leaves it at 0 has every element treated as
    // the root.
    void notifyEndElement(const char*) override {}
    void notifyStartNamespace(const char*, const char*) override {}
    void notifyEndNamespace(const char*) override {}
    void notifyCharacterData(const char*, std::int32_t) override {}

    // On a root filter, false withholds the name from the filtered reader. What the reader's own
    // override returns is not looked at.
    virtual bool provideRootElement(const char*) { return true; }
    virtual void _provideAttributes(const char**) {}

    // Consulted before the root name is provided; not owned.
    void setFilter(KVTSectionDescriptorReader* filter) { _rootFilter = filter; }
    // The builder every element is built with; null means the reader's own.
    void setElementBuilder(KVTXMLElementBuilder* builder)
    {
        // The given builder is not owned. _builder is never null, so the handlers use it
        // unchecked.
        _builder = builder ? builder : &_ownBuilder;
    }
    KVTXMLElementBuilder* elementBuilder() const noexcept { return _builder; }
    KVTPackageReader* descriptorPackageReader() const noexcept { return _packageReader; }

protected:
    KVTXMLElementBuilder _ownBuilder;
    KVTXMLElementBuilder* _builder;
    KVTPackageReader* _packageReader;
    std::uint8_t _rootFlags;
    // Asked about the root name only; the items go through the _filter of the subclass.
    KVTSectionDescriptorReader* _rootFilter = nullptr;
};

// What one kind's descriptor holds and under which provider bit; a bit of 0
// means the kind has no such item.
struct KVTDescriptorLayout {
    // The tables in the .cpp fill these fields by position, so a field added or moved here shifts
    // the values in all four.
    const char* rootName;
    const char* const* prefixes;
    // Must equal the length of prefixes, which as a plain pointer does not carry it.
    std::size_t prefixCount;
    // If the provider flags share no bit with this mask, the attribute list is not walked at all.
    // It must cover the attribute bits below, or a flag outside it would have no effect when set
    // alone.
    std::uint32_t attributeMask;
    std::uint32_t name, version, plotOrder, color, objectId;
    // A resource needs two bits, that of the collection and that of its own kind: images of a data
    // section take 0x0020 | 0x0100 = 0x0120. Either bit alone yields no image.
    std::uint32_t properties, resources, bookmark, units, paper;
    std::uint32_t resource, font, graphic, image, presentation;
};

// The grammar shared by the four kinds: root attributes, the depth-1
// collections, resources at depth 2 with their properties at depth 4 and,
// for global sections, a bookmark tree. Each kind routes the items through
// its own filter and hooks.
class KVTKindDescriptorReader : public KVTSectionDescriptorReader {
public:
    // The numeric order indexes the hook tables in the .cpp, so a new or moved kind means changing
    // those as well.
    enum class ResourceKind { Plain, Font, Graphic, Image, Presentation };

    KVTKindDescriptorReader(KVTPackageReader* reader, std::uint32_t providerFlags,
                            const KVTDescriptorLayout& layout);
    // Deletes what was built and not yet provided when a parse stopped.
    ~KVTKindDescriptorReader() override;

    void notifyStartElement(const char* name, const char** attributes) override;
    void notifyEndElement(const char* name) override;
    void _provideAttributes(const char** attributes) override;

    // Turns 0 once a root of another name than the layout's was met, so a caller that passed flags
    // can tell after the parse.
    std::uint32_t providerFlags() const noexcept { return _providerFlags; }

    // The colour of a "color" value: three decimal numbers separated by
    // spaces, each kept to its low byte; missing numbers count as 0.
    static std::uint32_t ParseColor(const char* value) noexcept;

protected:
    // The text is the parser's own and good only during the call; an override that keeps it must
    // copy it.
    virtual void _giveName(const char*) {}
    virtual void _giveObjectID(const char*) {}
    virtual void _giveVersion(double) {}
    virtual void _givePlotOrder(double) {}
    virtual void _giveColor(std::uint32_t) {}
    virtual void _givePaper(KVTPaper* paper);
    virtual void _giveUnits(KVTUnits* units);
    // Pure, as is _giveResource, since all four layouts have properties and resources. The pointer
    // is handed over with the call.
    virtual void _giveProperty(KVTProperty* property) = 0;
    virtual void _giveResource(ResourceKind kind, KVTResource* resource) = 0;
    virtual void _giveBookmark(KVTBookmark* bookmark);

private:
    // The depth-1 element being read. It decides what a depth-2 child can be, so a Property
    // directly under Resources is not taken for a section property.
    enum class Collection { None, Properties, Resources, Bookmarks };
    const char* _strip(const char* name) const noexcept;
    // The kind of a resource element name whose bit is set, or false.
    bool _resourceKind(const char* name, ResourceKind& kind) const noexcept;
    void _dropCurrent() noexcept;

    const KVTDescriptorLayout& _layout;
    std::uint32_t _providerFlags;
    Collection _collection = Collection::None;
    // Owned from the resource's start tag to its end tag, null otherwise.
    KVTResource* _current = nullptr;
    KVTBookmarkStack _bookmarks;
};

// Reads documents with the root name Section. Colour, bookmarks, units, paper and graphic
// resources have no hook, as their bits are 0 in DataLayout.
class KVTDataSectionDescriptorReader : public KVTKindDescriptorReader {
public:
    KVTDataSectionDescriptorReader(KVTPackageReader* reader, std::uint32_t providerFlags);
    // Sets the filter for the items. The base overload, kept visible by the using line, sets the
    // one for the root name. The static type of the argument picks between them, so a pointer to
    // this class lands here.
    void setFilter(KVTDataSectionDescriptorReader* filter) { _filter = filter; }
    using KVTSectionDescriptorReader::setFilter;

    // The defaults return their argument, so a filter that overrides one hook leaves the other
    // items as they are.
    virtual const char* provideName(const char* v) { return v; }
    virtual const char* provideObjectID(const char* v) { return v; }
    virtual double provideVersion(double v) { return v; }
    virtual double provideSectionPlotOrder(double v) { return v; }
    // The reader goes on with what a filter returns, so a filter that swaps the object must
    // dispose of the one it was given.
    virtual KVTProperty* provideProperty(KVTProperty* v) { return v; }
    virtual KVTResource* provideResource(KVTResource* v) { return v; }
    virtual KVTResource* provideFontResource(KVTResource* v) { return v; }
    virtual KVTResource* provideImageResource(KVTResource* v) { return v; }
    virtual KVTResource* provideContentPresentationResource(KVTResource* v) { return v; }

protected:
    void _giveName(const char* v) override;
    void _giveObjectID(const char* v) override;
    void _giveVersion(double v) override;
    void _givePlotOrder(double v) override;
    void _giveProperty(KVTProperty* v) override;
    void _giveResource(ResourceKind kind, KVTResource* v) override;

private:
    KVTDataSectionDescriptorReader* _filter = nullptr;
};

// Reads documents with the root name Global, the only kind with bookmarks. It has no plot order,
// object ID or presentation resources.
class KVTGlobalSectionDescriptorReader : public KVTKindDescriptorReader {
public:
    KVTGlobalSectionDescriptorReader(KVTPackageReader* reader, std::uint32_t providerFlags);
    void setFilter(KVTGlobalSectionDescriptorReader* filter) { _filter = filter; }
    using KVTSectionDescriptorReader::setFilter;

    virtual const char* provideName(const char* v) { return v; }
    virtual double provideVersion(double v) { return v; }
    virtual KVTProperty* provideProperty(KVTProperty* v) { return v; }
    virtual KVTResource* provideResource(KVTResource* v) { return v; }
    virtual KVTResource* provideFontResource(KVTResource* v) { return v; }
    virtual KVTResource* provideGraphicResource(KVTResource* v) { return v; }
    virtual KVTResource* provideImageResource(KVTResource* v) { return v; }
    // Called once per tree, after its depth-1 element has closed; nested bookmarks get no call of
    // their own.
    virtual KVTBookmark* provideBookmark(KVTBookmark* v) { return v; }

protected:
    void _giveName(const char* v) override;
    void _giveVersion(double v) override;
    void _giveProperty(KVTProperty* v) override;
    void _giveResource(ResourceKind kind, KVTResource* v) override;
    void _giveBookmark(KVTBookmark* v) override;

private:
    KVTGlobalSectionDescriptorReader* _filter = nullptr;
};

// Reads documents with the root name Space, the only kind with units.
class KVTCorpusSectionDescriptorReader : public KVTKindDescriptorReader {
public:
    KVTCorpusSectionDescriptorReader(KVTPackageReader* reader, std::uint32_t providerFlags);
    void setFilter(KVTCorpusSectionDescriptorReader* filter) { _filter = filter; }
    using KVTSectionDescriptorReader::setFilter;

    virtual const char* provideName(const char* v) { return v; }
    virtual double provideVersion(double v) { return v; }
    virtual double provideSectionPlotOrder(double v) { return v; }
    virtual KVTUnits* provideUnits(KVTUnits* v) { return v; }
    virtual KVTProperty* provideProperty(KVTProperty* v) { return v; }
    virtual KVTResource* provideResource(KVTResource* v) { return v; }
    virtual KVTResource* provideFontResource(KVTResource* v) { return v; }
    virtual KVTResource* provideGraphicResource(KVTResource* v) { return v; }
    virtual KVTResource* provideImageResource(KVTResource* v) { return v; }
    virtual KVTResource* provideContentPresentationResource(KVTResource* v) { return v; }

protected:
    void _giveName(const char* v) override;
    void _giveVersion(double v) override;
    void _givePlotOrder(double v) override;
    void _giveUnits(KVTUnits* v) override;
    void _giveProperty(KVTProperty* v) override;
    void _giveResource(ResourceKind kind, KVTResource* v) override;

private:
    KVTCorpusSectionDescriptorReader* _filter = nullptr;
};

// Reads documents with the root name Page, the only kind with a colour and a paper. Apart from the
// plain one, its resource hooks take the concrete classes.
class KVTLaminaSectionDescriptorReader : public KVTKindDescriptorReader {
public:
    KVTLaminaSectionDescriptorReader(KVTPackageReader* reader, std::uint32_t providerFlags);
    void setFilter(KVTLaminaSectionDescriptorReader* filter) { _filter = filter; }
    using KVTSectionDescriptorReader::setFilter;

    virtual const char* provideName(const char* v) { return v; }
    virtual const char* provideObjectID(const char* v) { return v; }
    virtual double provideVersion(double v) { return v; }
    virtual double provideSectionPlotOrder(double v) { return v; }
    virtual std::uint32_t provideColor(std::uint32_t v) { return v; }
    virtual KVTPaper* providePaper(KVTPaper* v) { return v; }
    virtual KVTProperty* provideProperty(KVTProperty* v) { return v; }
    virtual KVTResource* provideResource(KVTResource* v) { return v; }
    // Gets null when the built resource is of another class, so an override must check, as must
    // those of the three typed hooks below.
    virtual KVTFontResource* provideFontResource(KVTFontResource* v) { return v; }
    virtual KVTGraphicResource* provideGraphicResource(KVTGraphicResource* v) { return v; }
    virtual KVTImageResource* provideImageResource(KVTImageResource* v) { return v; }
    virtual KVTContentPresentationResource*
    provideContentPresentationResource(KVTContentPresentationResource* v)
    {
        return v;
    }

protected:
    void _giveName(const char* v) override;
    void _giveObjectID(const char* v) override;
    void _giveVersion(double v) override;
    void _givePlotOrder(double v) override;
    void _giveColor(std::uint32_t v) override;
    void _givePaper(KVTPaper* v) override;
    void _giveProperty(KVTProperty* v) override;
    void _giveResource(ResourceKind kind, KVTResource* v) override;

private:
    KVTLaminaSectionDescriptorReader* _filter = nullptr;
};

} // namespace KVTToolkit

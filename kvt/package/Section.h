#pragma once

#include "kvt/package/XMLElementBuilder.h"
#include "kvt/package/ResourceContainer.h"
#include "kvt/package/Source.h"
#include "kvt/package/XMLElement.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvt/package/utility/SharedText.h"
#include "kvtcore/Iterator.h"
#include "kvtcore/Owner.h"
#include "kvtcore/SkipList.h"
#include "kvtcore/String.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

namespace KVTCore {
class KVTInputStream;
}

namespace KVTToolkit {

class KVTContent;
class KVTContentManager;
class KVTContentPresentationReader;
class KVTContentResourceReader;
class KVTObjectDefinition;
class KVTObjectDefinitionReader;
class KVTFontResource;
class KVTGraphicResource;
class KVTImageResource;
class KVTInterface;
class KVTPackageReader;
class KVTResource;
class KVTSectionDescriptorReader;
class KVTXMLCallback;

// One section of a package: its identity, its resources and properties, and
// the reading of its descriptor. The kinds add their descriptor readers;
// a section whose type no factory knows is a plain one. Used by one thread
// at a time.
class KVTSection : public KVTXMLBuildable,
                   public KVTXMLSerializable,
                   public KVTCore::KVTOwnable,
                   public KVTResourceContainer,
                   public KVTPropertyContainer,
                   public KVTXMLElementBuilder {
public:
    // What the package writer does with the section.
    struct Behavior {
        bool renameOnPublish = true;
        bool publishDescriptor = true;
        bool listResourcesInManifest = true;
    };

    // Makes sections by type. This base makes plain sections.
    class Factory {
    public:
        explicit Factory(const KVTCore::KVTString& type) : _type(type) {}
        Factory(const Factory&) = delete;
        Factory& operator=(const Factory&) = delete;
        virtual ~Factory() = default;
        // A plain section of the given type.
        virtual KVTSection* build(const KVTCore::KVTString& type, const KVTCore::KVTString& name,
                                  const KVTCore::KVTString& title, KVTPackageReader* reader);
        // A section of this factory's own kind.
        virtual KVTSection* build(const KVTCore::KVTString& name, const KVTCore::KVTString& title,
                                  KVTPackageReader* reader);
        // A plain section of a type held already.
        static KVTSection* buildPlain(const KVTSharedText& type, const KVTCore::KVTString& name,
                                      const KVTCore::KVTString& title, KVTPackageReader* reader);
        const KVTCore::KVTString& type() const noexcept { return _type.text(); }

    private:
        KVTSharedText _type;
    };

    // Read from a package.
    KVTSection(const KVTCore::KVTString& type, const KVTCore::KVTString& name,
               const KVTCore::KVTString& title, KVTPackageReader* reader);
    // A kind's type, held once for all its sections.
    KVTSection(const KVTSharedText& type, const KVTCore::KVTString& name,
               const KVTCore::KVTString& title, KVTPackageReader* reader);
    // Built to be written; the writer gives it its name.
    KVTSection(const KVTCore::KVTString& type, const KVTCore::KVTString& title,
               const KVTCore::KVTString& objectId, double version, double plotOrder,
               const KVTSource& source);
    KVTSection(const KVTSharedText& type, const KVTCore::KVTString& title,
               const KVTCore::KVTString& objectId, double version, double plotOrder,
               const KVTSource& source);
    KVTSection(const KVTSection&) = delete;
    KVTSection& operator=(const KVTSection&) = delete;
    // Tells the observing owners, then deletes the owned resources and
    // properties.
    ~KVTSection() override;

    using KVTXMLBuildable::parseAttributeList;
    // "name", "type" and "title", the first of each.
    void parseAttributeList(const char** attributes) override;

    // The name becomes the type, "_" and id.
    virtual void rename(const KVTCore::KVTString& id);
    virtual void setTitle(const KVTCore::KVTString& title) { _title = title; }
    virtual void setLabel(const KVTCore::KVTString& label) { _setRare(&_Rare::label, label); }
    virtual const KVTCore::KVTString& label() const { return _rareText(&_Rare::label); }
    virtual void setLabelIconResource(KVTResource* resource) { _labelIconResource = resource; }
    virtual void setLabelIconResourceID(const KVTCore::KVTString& id) { _setRare(&_Rare::labelIconResourceId, id); }
    virtual const KVTCore::KVTString& labelIconResourceID() const { return _rareText(&_Rare::labelIconResourceId); }
    virtual const KVTCore::KVTString& initialURI() const { return _rareText(&_Rare::initialURI); }
    virtual void setInitialURI(const KVTCore::KVTString& uri) { _setRare(&_Rare::initialURI, uri); }
    // The manifest's record of the section's kind; null for a plain section.
    virtual KVTInterface* buildInterface();
    using KVTXMLElementBuilder::buildInterface;
    virtual void setPlotOrder(double order) { _plotOrder = order; }

    virtual void parseDescriptorDocument(KVTXMLCallback& callback, KVTCore::KVTInputStream& stream);
    virtual void readDescriptor(KVTSectionDescriptorReader* reader, KVTResource& resource);
    // Reads the descriptor resource into reader and returns it (still the
    // section's). A kind given null reads into itself.
    virtual KVTResource* readDescriptor(KVTSectionDescriptorReader* reader);

    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    // Records the resource's content ids, then adds it.
    KVTResource* addResource(KVTResource* resource, bool owns, bool replace, bool deleteReplaced,
                             KVTResource* parent) override;
    // addResource, owning, for a resource made for this section: raising,
    // the resource is deleted unless the section took it. Inline, as a
    // load adds every resource through it.
    KVTResource* adoptResource(KVTResource* resource, bool replace, bool deleteReplaced, KVTResource* parent)
    {
        try {
            return addResource(resource, true, replace, deleteReplaced, parent);
        } catch (...) {
            _dropUntaken(resource);
            throw;
        }
    }

    // Resources built from a descriptor replace one of the same href, except
    // the descriptor being read.
    KVTResource* buildResource(const char** attributes, KVTPackageReader* reader) override;
    KVTFontResource* buildFontResource(const char** attributes, KVTPackageReader* reader) override;
    KVTImageResource* buildImageResource(const char** attributes,
                                         KVTPackageReader* reader) override;
    KVTGraphicResource* buildGraphicResource(const char** attributes,
                                             KVTPackageReader* reader) override;

    // The content a "content definition" resource belongs to, holding that
    // resource's section content. load: load a content not loaded yet (a
    // loaded one is never reset); without it an unloaded content gives null.
    // The filter sees the objects built for this call only.
    virtual KVTContent* getContentDefinition(KVTResource* resource,
                                             KVTContentResourceReader* filter, bool load);
    // Every content definition, under its resource's object id.
    virtual void getContentDefinition(KVTCore::KVTStringKeySkipList<KVTContent*>& list,
                                      KVTContentResourceReader* filter, bool load);
    // A new iterator (the caller's) in object id order, or null when none.
    virtual KVTCore::KVTIterator<KVTContent*>*
    getContentDefinition(KVTContentResourceReader* filter, bool load);
    // One content definition resource, or every one (null), into reader.
    virtual void readContentDefinition(KVTContentResourceReader& reader, KVTResource* resource);
    // (resource object id, content id) for every map entry; present keys stay.
    virtual void getResourceContentMapping(std::map<KVTCore::KVTString, KVTCore::KVTString>& map);
    virtual void updateResourceContentMapping(KVTResource* resource,
                                              const KVTCore::KVTString& oldContentId,
                                              const KVTCore::KVTString& newContentId);
    virtual void updateResourceContentMapping(const KVTCore::KVTString& resourceObjectId,
                                              const KVTCore::KVTString& oldContentId,
                                              const KVTCore::KVTString& newContentId);

    // A new definition (the caller's) read from one object definition
    // resource, or from every one (null).
    virtual KVTObjectDefinition* getObjectDefinition(KVTObjectDefinitionReader* filter,
                                                     KVTResource* resource);
    virtual KVTObjectDefinition* getObjectDefinition();
    virtual void readObjectDefinition(KVTObjectDefinitionReader& reader, KVTResource* resource);

    // Reads a presentation resource into its own reader, through filter for
    // this call. Any other resource is refused.
    virtual void readContentPresentations(KVTContentPresentationReader* filter,
                                          KVTResource* resource);
    // One presentation resource, or every one (null), into reader.
    virtual void readContentPresentations(KVTContentPresentationReader& reader,
                                          KVTResource* resource);
    // Every presentation resource into itself, once.
    virtual void readContentPresentations();
    virtual void parseObjectDefinitionDocument(KVTObjectDefinitionReader& reader,
                                               KVTCore::KVTInputStream& stream);
    virtual void parseContentPresentationDocument(KVTContentPresentationReader& reader,
                                                  KVTCore::KVTInputStream& stream);

    // Parses stream into callback with the package parse loop; the stream
    // stays the caller's.
    static void _parseDocument(KVTCore::KVTInputStream& stream, KVTXMLCallback& callback);

    Behavior behavior() const noexcept { return _behavior; }
    void setSource(const KVTSource& source);
    void setContentManager(KVTContentManager* manager) noexcept { _contentManager = manager; }

    const KVTCore::KVTString& type() const noexcept { return _type.text(); }
    // The type as held: sections of one type hold one text, so that its
    // identity stands for it.
    const KVTSharedText& sharedType() const noexcept { return _type; }
    const KVTCore::KVTString& name() const noexcept { return _name; }
    // The name's hash (KVTString::hash), kept with the name: the manifest
    // and its reader look each section up by it several times.
    std::size_t nameHash() const noexcept { return _nameHash; }
    // A global section: told without a cross cast, which every section a
    // manifest takes would otherwise pay.
    bool isGlobal() const noexcept { return _global; }
    // Changes whenever a section is made, renamed or deleted, and whenever a
    // manifest is made, deleted or takes or loses a section, on any thread:
    // a manifest's answer by name remembered at one value stands while it
    // does.
    static std::uint64_t namesEpoch() noexcept { return _namesEpoch.load(std::memory_order_relaxed); }
    static void _namesChanged() noexcept { _namesEpoch.fetch_add(1, std::memory_order_relaxed); }
    const KVTCore::KVTString& title() const noexcept { return _title; }
    const KVTCore::KVTString& objectId() const noexcept { return _objectId; }
    double version() const noexcept { return _version; }
    double plotOrder() const noexcept { return _plotOrder; }
    const KVTSource& source() const noexcept { return _source ? *_source : _NoSource(); }
    KVTPackageReader* packageReader() const noexcept { return _packageReader; }
    KVTContentManager* contentManager() const noexcept { return _contentManager; }
    KVTResource* labelIconResource() const noexcept { return _labelIconResource; }
    // Resource to the ids of the contents it refers to, one entry a pair.
    const std::multimap<KVTResource*, KVTCore::KVTString>& resourceContentMap() const noexcept
    {
        return _resourceContents;
    }

protected:
    KVTResource* _removeResource(KVTResource* resource, bool deleteIfOwned) override;
    // What the kinds do with a resource their descriptor provides: kept,
    // owned, replacing one of the same href. One that would replace the
    // descriptor being read is dropped instead. Returns what is kept.
    KVTResource* _keepDescriptorResource(KVTResource* resource);
    [[gnu::cold]] void _dropUntaken(KVTResource* resource) noexcept;
    // addResource's steps off its path: the content ids recorded, and a
    // failed add undone (the raised exception passed on, std::bad_alloc as
    // KVTMemoryException).
    [[gnu::noinline]] void _mapContents(KVTResource& resource);
    [[noreturn, gnu::cold, gnu::noinline]] void _addFailed(KVTResource* resource, bool mapped);
    // A descriptor property: kept, owned; the non-global kinds also take the
    // hidden label properties from it.
    KVTProperty* _keepDescriptorProperty(KVTProperty* property, bool labels);
    // The common body of the descriptor: hidden properties, properties and
    // resources.
    void _serializeBody(KVTXMLSerializer& serializer, std::uint32_t flags);

    KVTSharedText _type;
    KVTCore::KVTString _name;
    KVTCore::KVTString _title;
    KVTResource* _labelIconResource = nullptr;
    KVTCore::KVTString _objectId;
    double _version = 0.0;
    double _plotOrder = -1.0;
    KVTPackageReader* _packageReader = nullptr;
    KVTContentManager* _contentManager = nullptr;
    std::multimap<KVTResource*, KVTCore::KVTString> _resourceContents;
    Behavior _behavior;
    bool _contentPresentationsRead = false;
    bool _global = false;

private:
    template <class T>
    T* _replacing(T* built);
    // The resources of the roles, given in role order, each in added order.
    std::vector<KVTResource*> _resourcesOfRoles(std::initializer_list<const wchar_t*> roles);
    // The resource's stream, never null; a missing entry is named.
    static std::unique_ptr<KVTCore::KVTInputStream> _openDocument(KVTResource& resource,
                                                                  const wchar_t* missing,
                                                                  const char* function);

    // Texts few sections carry, and the source, held once one is set: a
    // package of thousands of sections keeps none of them.
    struct _Rare {
        KVTCore::KVTString label, labelIconResourceId, initialURI;
    };
    const KVTCore::KVTString& _rareText(KVTCore::KVTString _Rare::*text) const noexcept;
    void _setRare(KVTCore::KVTString _Rare::*text, const KVTCore::KVTString& value);
    static const KVTSource& _NoSource() noexcept;

    std::unique_ptr<_Rare> _rare;
    std::unique_ptr<KVTSource> _source;

    // The descriptor resource while its document is parsed.
    KVTResource* _reading = nullptr;
    std::size_t _nameHash = 0;
    // After the name changed: its hash again, and every section's epoch.
    void _nameChanged() noexcept
    {
        _nameHash = _name.hash();
        _namesChanged();
    }

    static std::atomic<std::uint64_t> _namesEpoch;

    friend class KVTPublishedSectionKeeper;
};

// What writing a package changes on a section it lists: its name, plot
// order and path prefix, its descriptor resource (replaced by one of the
// package written), the object ids and published hrefs its resources get,
// the contents they name (the merge of contents points them at one), and
// the hidden label properties and properties id its descriptor is written
// with. Taken before a copy of an open document is written and
// given back after, so that the open section still names and reads its own
// package and holds the properties it held, where it held them.
class KVTPublishedSectionKeeper {
public:
    // Takes the section's descriptor resources and hidden label properties
    // off it until the restore; a copy of each property stands in for it.
    explicit KVTPublishedSectionKeeper(KVTSection& section);
    KVTPublishedSectionKeeper(const KVTPublishedSectionKeeper&) = delete;
    KVTPublishedSectionKeeper& operator=(const KVTPublishedSectionKeeper&) = delete;
    KVTPublishedSectionKeeper(KVTPublishedSectionKeeper&& other) noexcept;
    KVTPublishedSectionKeeper& operator=(KVTPublishedSectionKeeper&&) = delete;
    ~KVTPublishedSectionKeeper();

    // The section as it was taken; once.
    void restore() noexcept;

private:
    // A section has many resources, mostly without published or parent
    // names: their texts are kept apart, for those that have them.
    struct _Resource {
        KVTResource* resource;
        bool hadFields, hadObjectId, hadPropertiesId;
        std::uint32_t texts; // in _texts, or NoTexts
    };
    static constexpr std::uint32_t NoTexts = UINT32_MAX;
    // A hidden label property of the section, out of its container.
    struct _Property {
        KVTProperty* property;
        bool owned;
        std::size_t place; // in the order of addition
    };

    KVTSection* _section;
    KVTCore::KVTString _name, _pathPrefix;
    double _plotOrder;
    std::vector<std::pair<KVTResource*, bool>> _descriptors; // resource, owned
    std::vector<_Resource> _resources;
    std::vector<std::pair<KVTCore::KVTString, KVTCore::KVTString>> _texts; // published href, parent object id
    std::vector<_Property> _properties;   // by place
    // The contents its resources name, held only where they name any.
    struct _Contents {
        std::multimap<KVTResource*, KVTCore::KVTString> map;
        std::vector<std::pair<KVTResource*, KVTCore::KVTOrderedVector<KVTCore::KVTString>>> ids;
    };
    std::unique_ptr<_Contents> _contents;
    bool _hadPropertiesId = false;
};

} // namespace KVTToolkit

#pragma once

#include "kvt/package/XMLElement.h"

#include <cstdint>

namespace KVTToolkit {

class KVTBookmark;
class KVTClass;
class KVTContent;
class KVTContentPresentation;
class KVTContentPresentationModelViewNode;
class KVTContentPresentationNode;
class KVTContentPresentationReferenceNode;
class KVTContentPresentationResource;
class KVTContentPresentationView;
class KVTDefinedObject;
class KVTElementArena;
class KVTDefinedObjectInstance;
class KVTEntity;
class KVTFeature;
class KVTFontResource;
class KVTGraphicResource;
class KVTGroup;
class KVTImageResource;
class KVTInstance;
class KVTInterface;
class KVTObject;
class KVTPackageReader;
class KVTPaper;
class KVTProperty;
class KVTPropertyReference;
class KVTPropertySet;
class KVTResource;
class KVTSource;
class KVTUnits;

// A manifest entry the manifest reads and drops.
class KVTDependency : public KVTXMLBuildable {
public:
    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
};

// Makes every object the package documents describe, one operation per
// element kind, and lets the object read its element's attributes. Readers
// build through a builder so that a subclass can put its own classes in.
// Every build returns a new object the caller owns, never null; an exception
// of the attribute parser passes through.
class KVTXMLElementBuilder {
public:
    KVTXMLElementBuilder() = default;
    KVTXMLElementBuilder(const KVTXMLElementBuilder&) = delete;
    KVTXMLElementBuilder& operator=(const KVTXMLElementBuilder&) = delete;
    virtual ~KVTXMLElementBuilder();

    virtual KVTResource* buildResource(const char** attributes, KVTPackageReader* reader);
    virtual KVTFontResource* buildFontResource(const char** attributes, KVTPackageReader* reader);
    virtual KVTImageResource* buildImageResource(const char** attributes, KVTPackageReader* reader);
    virtual KVTGraphicResource* buildGraphicResource(const char** attributes,
                                                     KVTPackageReader* reader);
    // The presentation resource class comes with the presentation reader;
    // until a builder that knows it overrides this, it refuses.
    virtual KVTContentPresentationResource*
    buildContentPresentationResource(const char** attributes, KVTPackageReader* reader);
    virtual KVTBookmark* buildBookmark(const char** attributes);
    virtual KVTDefinedObject* buildDefinedObject(const char** attributes);
    virtual KVTDefinedObjectInstance* buildDefinedObjectInstance(const char** attributes,
                                                                 std::uint32_t sequence);
    virtual KVTDependency* buildDependency(const char** attributes);
    virtual KVTInterface* buildInterface(const char** attributes);
    virtual KVTPaper* buildPaper(const char** attributes);
    virtual KVTProperty* buildProperty(const char** attributes);
    virtual KVTSource* buildSource(const char** attributes);
    virtual KVTUnits* buildUnits(const char** attributes);
    virtual KVTContent* buildContent(const char** attributes, KVTPackageReader* reader);
    virtual KVTClass* buildClass(const char** attributes, tUnresolvedList& unresolved);
    virtual KVTFeature* buildFeature(const char** attributes, tUnresolvedList& unresolved);
    virtual KVTEntity* buildEntity(const char** attributes, tUnresolvedList& unresolved);
    virtual KVTObject* buildObject(const char** attributes, tUnresolvedList& unresolved);
    virtual KVTGroup* buildGroup(const char** attributes, tUnresolvedList& unresolved);
    virtual KVTPropertySet* buildPropertySet(const char** attributes, tUnresolvedList& unresolved);
    virtual KVTInstance* buildInstance(const char** attributes);
    virtual KVTContentPresentation* buildContentPresentation(const char** attributes);
    virtual KVTContentPresentationView* buildContentPresentationView(const char** attributes);
    virtual KVTPropertyReference* buildPropertyReference(const char** attributes);
    virtual KVTContentPresentationNode* buildContentPresentationNode(const char** attributes);
    virtual KVTContentPresentationReferenceNode*
    buildContentPresentationReferenceNode(const char** attributes);
    // Like the presentation resource: refuses until overridden.
    virtual KVTContentPresentationModelViewNode*
    buildContentPresentationModelViewNode(const char** attributes);

protected:
    // Where the content elements, property sets and properties come from
    // (null: each from the heap). Asked, not held: every section is a
    // builder, and a pointer more in each costs more than the call.
    virtual KVTElementArena* _elementArena() noexcept { return nullptr; }

private:
    template <class T, class... Args>
    T* _make(Args&&... args);
};

// A builder whose content elements, property sets and properties come from
// an arena that outlives its use of it.
class KVTArenaElementBuilder final : public KVTXMLElementBuilder {
public:
    explicit KVTArenaElementBuilder(KVTElementArena& arena) noexcept : _arena(arena) {}

protected:
    KVTElementArena* _elementArena() noexcept override { return &_arena; }

private:
    KVTElementArena& _arena;
};

} // namespace KVTToolkit

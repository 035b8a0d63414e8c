#pragma once

#include "kvt/package/XMLElement.h"

namespace KVTToolkit {

class KVTBookmark;
class KVTFontResource;
class KVTGraphicResource;
class KVTImageResource;
class KVTInterface;
class KVTPackageReader;
class KVTPaper;
class KVTProperty;
class KVTResource;
class KVTSource;
class KVTUnits;

// A manifest dependency: read and dropped, so it keeps nothing.
class KVTDependency : public KVTXMLBuildable {
public:
    using KVTXMLBuildable::parseAttributeList;
    void parseAttributeList(const char**) override {}
};

// Builds the package records of the manifest and the section descriptors
// from an element's attributes. Readers build through a pointer to one, so a
// subclass (a section) substitutes its own behaviour. Every build returns a
// new object the caller owns, or raises.
class KVTPackageElementBuilder {
public:
    KVTPackageElementBuilder() = default;
    KVTPackageElementBuilder(const KVTPackageElementBuilder&) = delete;
    KVTPackageElementBuilder& operator=(const KVTPackageElementBuilder&) = delete;
    virtual ~KVTPackageElementBuilder() = default;

    virtual KVTResource* buildResource(const char** attributes, KVTPackageReader* reader);
    virtual KVTFontResource* buildFontResource(const char** attributes, KVTPackageReader* reader);
    virtual KVTImageResource* buildImageResource(const char** attributes,
                                                 KVTPackageReader* reader);
    virtual KVTGraphicResource* buildGraphicResource(const char** attributes,
                                                     KVTPackageReader* reader);
    virtual KVTBookmark* buildBookmark(const char** attributes);
    virtual KVTDependency* buildDependency(const char** attributes);
    virtual KVTInterface* buildInterface(const char** attributes);
    virtual KVTPaper* buildPaper(const char** attributes);
    virtual KVTProperty* buildProperty(const char** attributes);
    virtual KVTSource* buildSource(const char** attributes);
    virtual KVTUnits* buildUnits(const char** attributes);
};

} // namespace KVTToolkit

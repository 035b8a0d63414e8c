/*
 * Holds the values of graphic, image and font resources and gives read access to them. An image
 * extends a graphic, so it carries both sets of values, while a font builds directly on
 * KVTResource. A graphic or image is either made from a reader and filled by parseAttributeList,
 * or made from strings and completed with configureGraphic and, for an image, configureImage. A
 * font has no such setter and gets its values by parsing. The in-class defaults matter to the file
 * format, since several attributes are left out when they still have them.
 */
#pragma once

#include "kvt/package/Resource.h"

#include <cstdint>

namespace KVTToolkit {

// A resource that is drawn: placement, extents, clip, stacking, visibility
// and authoring data.
class KVTGraphicResource : public KVTResource {
public:
    // Apart from OrientationNone, each value is one more than the position of its word in the
    // parser's list, so the numbers and that list must change together. OrientationNone has no
    // word and is expressed by leaving the attribute out.
    enum Orientation : std::uint32_t {
        OrientationNone = 0,
        AlwaysInSync = 1,
        AlwaysDifferent = 2,
        Decoupled = 3,
    };

    explicit KVTGraphicResource(KVTPackageReader* reader);
    KVTGraphicResource(const KVTCore::KVTString& title, const KVTCore::KVTString& role,
                       const KVTCore::KVTString& mime, const KVTCore::KVTString& author,
                       const KVTCore::KVTString& description,
                       const KVTCore::KVTString& creationTime,
                       const KVTCore::KVTString& modificationTime);

    // The arrays (16, 4 and 4 numbers) are copied only when given.
    void configureGraphic(const double* transform, const double* extents, const double* clip,
                          bool show, std::int32_t zOrder, std::int32_t effectiveResolution,
                          Orientation orientation);

    using KVTResource::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    // With eElementOpen in a descriptor call, this only adds attributes to the element the caller
    // has started.
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    bool show() const noexcept { return _show; }
    std::int32_t zOrder() const noexcept { return _zOrder; }
    // Points to four numbers inside this object, as extents() does; the pointer is valid only as
    // long as the object, and later parsing or configuring changes what it shows.
    const double* clip() const noexcept { return _clip; }
    const double* extents() const noexcept { return _extents; }
    // Row by row.
    const double* transform() const noexcept { return _transform; }
    std::int32_t effectiveResolution() const noexcept { return _effectiveResolution; }
    const KVTCore::KVTString& author() const noexcept { return _author; }
    const KVTCore::KVTString& description() const noexcept { return _description; }
    const KVTCore::KVTString& creationTime() const noexcept { return _creationTime; }
    const KVTCore::KVTString& modificationTime() const noexcept { return _modificationTime; }
    Orientation orientation() const noexcept { return _orientation; }

protected:
    // Reads only this class's own attributes.
    void _parseGraphic(const char** attributes);
    // The common and graphic attributes into an open element.
    void _serializeGraphicAttributes(KVTXMLSerializer& serializer, std::uint32_t flags);

private:
    // Must stay true as long as the writer records only "false"; otherwise a visible graphic would
    // read back as hidden.
    bool _show = true;
    std::int32_t _zOrder = 0;
    // All zeros stands for "not set" when writing, for the clip and the extents alike.
    double _clip[4] = {};
    double _extents[4] = {};
    // The identity matrix, with ones at indexes 0, 5, 10 and 15, so a graphic without a
    // "transform" is left where it is.
    double _transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::int32_t _effectiveResolution = 0;
    KVTCore::KVTString _author;
    KVTCore::KVTString _description;
    KVTCore::KVTString _creationTime;
    KVTCore::KVTString _modificationTime;
    Orientation _orientation = OrientationNone;
};

// A graphic resource that is a raster image.
class KVTImageResource : public KVTGraphicResource {
public:
    explicit KVTImageResource(KVTPackageReader* reader);
    KVTImageResource(const KVTCore::KVTString& title, const KVTCore::KVTString& role,
                     const KVTCore::KVTString& mime, const KVTCore::KVTString& author,
                     const KVTCore::KVTString& description,
                     const KVTCore::KVTString& creationTime,
                     const KVTCore::KVTString& modificationTime);

    // The four numbers are copied only when given.
    void configureImage(std::uint8_t colorDepth, bool invertColors, bool scanned,
                        std::int32_t scannedResolution, const double* originalExtents);

    using KVTGraphicResource::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    // Writes an ImageResource element of its own, which holds the graphic attributes followed by
    // the image's.
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    bool scanned() const noexcept { return _scanned; }
    bool invertColors() const noexcept { return _invertColors; }
    std::uint8_t colorDepth() const noexcept { return _colorDepth; }
    std::int32_t scannedResolution() const noexcept { return _scannedResolution; }
    const double* originalExtents() const noexcept { return _originalExtents; }

private:
    bool _scanned = false;
    bool _invertColors = false;
    // 0 means no depth is recorded and the attribute is left out. Parsing keeps only the low eight
    // bits of the number it reads.
    std::uint8_t _colorDepth = 0;
    std::int32_t _scannedResolution = 0;
    // Four zeros count as not set and are not written.
    double _originalExtents[4] = {};
};

// An embedded font.
class KVTFontResource : public KVTResource {
public:
    // Numbered from 1 in the order of the parser's word list, where "previewPrint" is at position
    // 0; reordering either one alone would assign the wrong privilege.
    enum Privilege : std::uint32_t {
        PreviewPrint = 1,
        Editable = 2,
        Installable = 3,
        NoEmbedding = 4,
    };
    // Follows the same rule: "glyphIdx" is at position 2 and becomes 3.
    enum CharacterCode : std::uint32_t {
        Unicode = 1,
        Symbol = 2,
        GlyphIdx = 3,
    };

    explicit KVTFontResource(KVTPackageReader* reader);

    using KVTResource::parseAttributeList;
    void parseAttributeList(const char** attributes) override;
    void serializeXML(KVTXMLSerializer& serializer, std::uint32_t flags) override;

    std::int32_t request() const noexcept { return _request; }
    Privilege privilege() const noexcept { return _privilege; }
    CharacterCode characterCode() const noexcept { return _characterCode; }
    const KVTCore::KVTString& logfontName() const noexcept { return _logfontName; }
    const KVTCore::KVTString& canonicalName() const noexcept { return _canonicalName; }

private:
    std::int32_t _request = 0;
    // Applies when the attribute is missing or its word is unknown, so a font counts as not
    // embeddable unless the document says otherwise.
    Privilege _privilege = NoEmbedding;
    CharacterCode _characterCode = Unicode;
    KVTCore::KVTString _logfontName;
    KVTCore::KVTString _canonicalName;
};

} // namespace KVTToolkit

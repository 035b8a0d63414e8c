#pragma once

#include "tegula/CodecProperties.h"
#include "tegula/Vector2d.h"
#include "tegula/platform/CodecFile.h"

#include <cstdint>
#include <new>
#include <vector>

namespace Tegula {

// The 344-byte trailer that ends IG4 (format code 5) and RLC (2) files.
struct RasterTrailerEntry {
    std::int16_t type = 0;
    std::int16_t itemCount = 0;
    std::int32_t offset = 0;
    std::int32_t length = 0;
};

constexpr std::int64_t kRasterTrailerBytes = 344;
constexpr int kRasterTrailerEntries = 20;

// The entries of an accepted trailer (at most 20); false when the file has
// none of that format code.
bool readRasterTrailer(const CodecFile& file, std::uint16_t formatCode, std::vector<RasterTrailerEntry>& entries);

// The placement fields of a georeference record, read from `fields`, which
// points at its x (record offset 8; image-reference records start there).
struct RasterGeometry {
    double x = 0, y = 0, scale = 0, resolution = 0, degrees = 0;
    std::int16_t quarterTurns = 0;
    std::int16_t colour = 0;
};
RasterGeometry rasterGeometry(const unsigned char* fields);

// The kind code every property of a trailer format carries.
class TrailerKindProperty {
public:
    explicit TrailerKindProperty(int kind) noexcept : _kind(kind) {}
    virtual ~TrailerKindProperty() = default;
    virtual int propertyKind() const { return _kind; }

private:
    std::int32_t _kind;
};

class Ig4Property : public TrailerKindProperty {
public:
    using TrailerKindProperty::TrailerKindProperty;
};

class RlcProperty : public TrailerKindProperty {
public:
    using TrailerKindProperty::TrailerKindProperty;
};

// Kind codes and text numbers of one format's edit family.
struct Ig4EditFamily {
    using Property = Ig4Property;
    static constexpr int containerKind = 2, containerText = 6108;
    static constexpr int firstShapeKind = 3, firstShapeText = 6110;
};

struct RlcEditFamily {
    using Property = RlcProperty;
    static constexpr int containerKind = 3, containerText = 12110;
    static constexpr int firstShapeKind = 4, firstShapeText = 12112;
};

void loadPropertyTexts(int nameText, StringBuffer& name, StringBuffer& description);

template <class Family>
class RasterEditsOf : public FormatCodecInclusivePropertySetInterface, public Family::Property {
public:
    RasterEditsOf() : Family::Property(Family::containerKind)
    {
        _firstInteger = 1;
        loadPropertyTexts(Family::containerText, _name, _description);
    }
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) RasterEditsOf(*this); }
};

template <class Family>
class RasterEditOf : public FormatCodecPropertyInterface, public Family::Property {
public:
    RasterEditOf(int shape, bool modeFlag) : Family::Property(Family::firstShapeKind + shape), _mode(modeFlag), _shape(shape)
    {
        _firstInteger = 1;
        loadPropertyTexts(Family::firstShapeText + 2 * shape, _name, _description);
    }
    int modeFlag() const { return _mode; }
    int shape() const { return _shape; }

private:
    std::int32_t _mode;
    std::int32_t _shape;
};

template <class Family>
class RectangleEditOf : public RasterEditOf<Family> {
public:
    explicit RectangleEditOf(bool modeFlag) : RasterEditOf<Family>(0, modeFlag) {}
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) RectangleEditOf(*this); }
    double values[4] = {};
};

template <class Family>
class PolygonEditOf : public RasterEditOf<Family> {
public:
    explicit PolygonEditOf(bool modeFlag) : RasterEditOf<Family>(1, modeFlag) {}
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) PolygonEditOf(*this); }
    Point2d points[10];
    std::int32_t pointCount = 0;
};

template <class Family>
class CircleEditOf : public RasterEditOf<Family> {
public:
    explicit CircleEditOf(bool modeFlag) : RasterEditOf<Family>(2, modeFlag) {}
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) CircleEditOf(*this); }
    Point2d centre;
    double radius = 0;
};

template <class Family>
class DonutEditOf : public RasterEditOf<Family> {
public:
    explicit DonutEditOf(bool modeFlag) : RasterEditOf<Family>(3, modeFlag) {}
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) DonutEditOf(*this); }
    Point2d centre;
    double values[2] = {};
};

template <class Family>
class ArcEditOf : public RasterEditOf<Family> {
public:
    explicit ArcEditOf(bool modeFlag) : RasterEditOf<Family>(4, modeFlag) {}
    FormatCodecPropertyInterface* clone() const override { return new (std::nothrow) ArcEditOf(*this); }
    Point2d centre;
    double values[4] = {};
};

using Ig4RasterEdits = RasterEditsOf<Ig4EditFamily>;
using Ig4RasterEdit = RasterEditOf<Ig4EditFamily>;
using Ig4RectangleEdit = RectangleEditOf<Ig4EditFamily>;
using Ig4PolygonEdit = PolygonEditOf<Ig4EditFamily>;
using Ig4CircleEdit = CircleEditOf<Ig4EditFamily>;
using Ig4DonutEdit = DonutEditOf<Ig4EditFamily>;
using Ig4ArcEdit = ArcEditOf<Ig4EditFamily>;
using RlcRasterEdits = RasterEditsOf<RlcEditFamily>;
using RlcRasterEdit = RasterEditOf<RlcEditFamily>;
using RlcRectangleEdit = RectangleEditOf<RlcEditFamily>;
using RlcPolygonEdit = PolygonEditOf<RlcEditFamily>;
using RlcCircleEdit = CircleEditOf<RlcEditFamily>;
using RlcDonutEdit = DonutEditOf<RlcEditFamily>;
using RlcArcEdit = ArcEditOf<RlcEditFamily>;

// The edits of a type-5 entry as a new container, or null when its block
// cannot be read whole.
template <class Family>
RasterEditsOf<Family>* readRasterEdits(const CodecFile& file, const RasterTrailerEntry& entry);

extern template Ig4RasterEdits* readRasterEdits<Ig4EditFamily>(const CodecFile&, const RasterTrailerEntry&);
extern template RlcRasterEdits* readRasterEdits<RlcEditFamily>(const CodecFile&, const RasterTrailerEntry&);

// The placement of a georeference record: insertion point, scale, pixel
// size 1 / resolution (1 for resolution 0), units 6.
class TrailerCorrelation : public FormatCodecCorrelation {
public:
    TrailerCorrelation(const RasterGeometry& geometry, int nameText);
};

// Pixels per inch of a georeference record.
class TrailerDensity : public FormatCodecDensity {
public:
    TrailerDensity(double resolution, int nameText);
    int unitChoices() const override { return 2; }
};

// The foreground colour index of a record, as a bitonal pixel.
template <class Property>
class TrailerForegroundColor : public FormatCodecColorProperty, public Property {
public:
    TrailerForegroundColor(int colour, int nameText) : FormatCodecColorProperty(1), Property(1)
    {
        _firstInteger = 1;
        ImagePixel pixel(5);
        pixel.value[0] = static_cast<unsigned char>(colour & 0xFF);
        setColor(pixel, 1);
        loadPropertyTexts(nameText, _name, _description);
    }
};

// The look-ups IG4 and RLC frames share: a copy of the first property of
// the whole set with that name or id, or null. The set is deleted.
FormatCodecPropertyInterface* trailerPropertyByName(FormatCodecPropertySetIterator* set, const StringBuffer& name);
FormatCodecPropertyInterface* trailerPropertyById(FormatCodecPropertySetIterator* set, int id);

} // namespace Tegula

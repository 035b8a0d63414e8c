/*
 * Decodes the fixed trailer at the end of IG4 and RLC files and the records its entries point to.
 * readRasterTrailer comes first: it checks the signature and format code and lists the entries,
 * whose offsets then lead to the bytes for rasterGeometry and readRasterEdits. Doubles are
 * assembled byte by byte, so no record is overlaid with a struct. The correlation and density
 * constructors turn the decoded geometry into properties, and two look-ups search a finished
 * property set.
 */
#include "tegula/codecs/RasterTrailer.h"

#include "tegula/DataBuffer.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/platform/CodecText.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Tegula {

namespace {

constexpr unsigned char kSignature[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0x1A, 0x1A, 0x55, 0x64, 0x73, 0x82, 0x43, 0x4A};
// Eight leading bytes plus room for ten points of 16 bytes: 8 + 10 * 16 = 168.
constexpr int kEditRecordBytes = 168;

// Builds the value from the highest byte down, so the stored low-byte-first order is read alike
// whatever the host's byte order. The memcpy moves the bits without breaking the aliasing rules.
double loadDouble(const unsigned char* p)
{
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

Point2d loadPoint(const unsigned char* p)
{
    return Point2d(loadDouble(p), loadDouble(p + 8));
}

// Returns null for an unknown shape, a mode other than 0 or 4, or a polygon count outside 1 to 10.
// The shape byte also fixes the kind and text numbers: a circle, shape 2, gets kind 3 + 2 = 5 and
// text 6110 + 4 = 6114 in IG4.
template <class Family>
std::unique_ptr<FormatCodecPropertyInterface> editOf(const unsigned char* r)
{
    const int shape = static_cast<signed char>(r[0]);
    const int mode = r[1];
    if (mode != 0 && mode != 4)
        return nullptr;
    const bool flag = mode == 4;
    switch (shape) {
    case 0: {
        auto edit = std::make_unique<RectangleEditOf<Family>>(flag);
        // Kept in the order first, fourth, third, second.
        edit->values[0] = loadDouble(r + 8);
        edit->values[1] = loadDouble(r + 32);
        edit->values[2] = loadDouble(r + 24);
        edit->values[3] = loadDouble(r + 16);
        return edit;
    }
    case 1: {
        const int count = static_cast<std::int16_t>(loadLe16(r + 2));
        // The limit holds on both sides: points has ten places, and the tenth point ends at 8 +
        // 160 = 168, the end of the record.
        if (count < 1 || count > 10)
            return nullptr;
        auto edit = std::make_unique<PolygonEditOf<Family>>(flag);
        for (int i = 0; i < count; ++i)
            edit->points[i] = loadPoint(r + 8 + 16 * i);
        edit->pointCount = count;
        return edit;
    }
    case 2: {
        auto edit = std::make_unique<CircleEditOf<Family>>(flag);
        edit->centre = loadPoint(r + 8);
        edit->radius = loadDouble(r + 24);
        return edit;
    }
    case 3: {
        auto edit = std::make_unique<DonutEditOf<Family>>(flag);
        edit->centre = loadPoint(r + 8);
        edit->values[0] = loadDouble(r + 24);
        edit->values[1] = loadDouble(r + 32);
        return edit;
    }
    case 4: {
        auto edit = std::make_unique<ArcEditOf<Family>>(flag);
        edit->centre = loadPoint(r + 8);
        for (int i = 0; i < 4; ++i)
            edit->values[i] = loadDouble(r + 24 + 8 * i);
        return edit;
    }
    default: return nullptr;
    }
}

} // namespace

bool readRasterTrailer(const CodecFile& file, std::uint16_t formatCode, std::vector<RasterTrailerEntry>& entries)
{
    entries.clear();
    const std::int64_t size = file.size();
    unsigned char trailer[kRasterTrailerBytes];
    // The size test comes first because it also keeps the read offset from going negative.
    if (size <= kRasterTrailerBytes || !file.readAt(size - kRasterTrailerBytes, trailer, sizeof trailer))
        return false;
    // The format code lies in bytes 2 and 3 of the first entry (24 + 2 = 26), which the loop below
    // leaves unread.
    if (std::memcmp(trailer, kSignature, sizeof kSignature) != 0 || loadLe16(trailer + 26) != formatCode)
        return false;
    // A count above 20 is cut to the table's room, 24 + 20 * 16 = 344. A negative count gives no
    // entries, yet the trailer is still accepted.
    const int count = std::min<int>(static_cast<std::int16_t>(loadLe16(trailer + 22)), kRasterTrailerEntries);
    for (int i = 0; i < count; ++i) {
        const unsigned char* e = trailer + 24 + 16 * i;
        RasterTrailerEntry entry;
        entry.type = static_cast<std::int16_t>(loadLe16(e));
        entry.itemCount = static_cast<std::int16_t>(loadLe16(e + 6));
        entry.offset = static_cast<std::int32_t>(loadLe32(e + 8));
        entry.length = static_cast<std::int32_t>(loadLe32(e + 12));
        entries.push_back(entry);
    }
    return true;
}

// Reads as far as byte 50 of the fields, so the caller must supply at least that many.
RasterGeometry rasterGeometry(const unsigned char* fields)
{
    RasterGeometry g;
    g.x = loadDouble(fields);
    g.y = loadDouble(fields + 8);
    g.scale = loadDouble(fields + 16);
    g.resolution = loadDouble(fields + 24);
    g.degrees = loadDouble(fields + 32);
    g.quarterTurns = static_cast<std::int16_t>(loadLe16(fields + 44));
    g.colour = static_cast<std::int16_t>(loadLe16(fields + 48));
    return g;
}

// A description is numbered one after its name, which is why the texts of successive shapes are
// two apart.
void loadPropertyTexts(int nameText, StringBuffer& name, StringBuffer& description)
{
    loadCodecMessage(nameText, name);
    loadCodecMessage(nameText + 1, description);
}

// Sets no rotation and takes the stored point as it is; RlcCorrelation adds both on top.
TrailerCorrelation::TrailerCorrelation(const RasterGeometry& geometry, int nameText)
{
    const double at[3] = {geometry.x, geometry.y, 0};
    setInsertionPoint(at);
    setScale(Vector2d(geometry.scale, geometry.scale));
    // A resolution of 0 would make the pixel infinitely large.
    const double pixel = geometry.resolution == 0 ? 1.0 : 1.0 / geometry.resolution;
    setPixelSize(Vector2d(pixel, pixel));
    setUnits(6);
    loadPropertyTexts(nameText, _name, _description);
}

TrailerDensity::TrailerDensity(double resolution, int nameText) : FormatCodecDensity(0.0, 0.0, 2)
{
    _x = _y = resolution;
    _unit = 2;
    _firstInteger = 1;
    loadPropertyTexts(nameText, _name, _description);
}

// The caller owns the returned container. Offset and length are summed in 64 bits, since two large
// 32-bit values could overflow and pass the size test.
template <class Family>
RasterEditsOf<Family>* readRasterEdits(const CodecFile& file, const RasterTrailerEntry& entry)
{
    // The block must lie in the file; its records are those it holds whole,
    // up to the item count.
    if (entry.offset < 0 || entry.length < 0 || std::int64_t{entry.offset} + entry.length > file.size() ||
        entry.length > bufferLimit())
        return nullptr;
    std::vector<unsigned char> block(static_cast<std::size_t>(entry.length));
    if (!file.readAt(entry.offset, block.data(), block.size()))
        return nullptr;
    auto* edits = new (std::nothrow) RasterEditsOf<Family>;
    if (!edits)
        return nullptr;
    // A block of 400 bytes holds 400 / 168 = 2 whole records, so an item count of 5 is cut to 2. A
    // negative count leaves the container empty.
    const int records = std::min<int>(entry.itemCount, entry.length / kEditRecordBytes);
    for (int i = 0; i < records; ++i) {
        // The edit dies at the end of each pass, so add must not keep its address.
        const auto edit = editOf<Family>(block.data() + static_cast<std::size_t>(i) * kEditRecordBytes);
        edits->add(edit.get());
    }
    return edits;
}

// The template's body is visible only here, so a new family needs a line here and an extern
// declaration in the header.
template Ig4RasterEdits* readRasterEdits<Ig4EditFamily>(const CodecFile&, const RasterTrailerEntry&);
template RlcRasterEdits* readRasterEdits<RlcEditFamily>(const CodecFile&, const RasterTrailerEntry&);

FormatCodecPropertyInterface* trailerPropertyByName(FormatCodecPropertySetIterator* set, const StringBuffer& name)
{
    return takeFirstOf(set, [&name](const FormatCodecPropertyInterface& p) { return sameCodecText(p.name(), name); });
}

FormatCodecPropertyInterface* trailerPropertyById(FormatCodecPropertySetIterator* set, int id)
{
    return takeFirstOf(set, [id](const FormatCodecPropertyInterface& p) { return p.id() == id; });
}

} // namespace Tegula

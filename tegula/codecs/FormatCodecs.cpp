/*
 * Answers what each image format can do: its names, extensions, version, properties, and which
 * files it recognises or pictures it encodes. The answers come from one constant CodecTraits table
 * per format, which the codec's constructor hands to FormatCodecBase; the base methods then look
 * up masks, message ids and function pointers there. A codec class adds code only where the table
 * is not enough, as JFIF and PNG do for property names. The reader and writer methods defined here
 * return null unless a codec supplies its own.
 */
#include "tegula/codecs/FormatCodecs.h"

#include "tegula/DataModel.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/codecs/FrameSupport.h"
#include "tegula/platform/CodecFile.h"
#include "tegula/platform/CodecText.h"

#include <png.h>

#include <cstdlib>
#include <cstring>

namespace Tegula {

namespace {

constexpr const char* kCalsKeys[] = {"srcdocid:", "dstdocid:", "txtfilid:", "figid:", "srcgph:", "doccls:",
                                     "rtype:",    "rorient:",  "rpelcnt:",  "rdensty:", "notes:"};

// The match is exact, with case and closing colon: "figid:" is a key, "figid" is not. The early
// length test loses nothing, as the shortest keys have six characters.
bool isCalsKey(const StringBuffer& name)
{
    StringBuffer ansi;
    StringBuffer::convert(name, ansi, EncodingAnsi);
    if (ansi.byteLength() < 3)
        return false;
    const std::string text = toUtf8(ansi);
    for (const char* key : kCalsKeys)
        if (text == key)
            return true;
    return false;
}

// Both ends are included, so a side equal to the limit passes and a side of 0 fails.
bool inRange(Size size, std::int32_t limit)
{
    return size.width >= 1 && size.height >= 1 && size.width <= limit && size.height <= limit;
}

// Sorts by kind, type and depth together. Depth 1 passes for kind 2 with type 1 and for kind 4
// with type 0, but not for kind 3, which needs 2, 4 or 8.
bool encodesBmp(int kind, int type, int bits, Size size)
{
    if (!inRange(size, 2147483646))
        return false;
    return (kind == 1 && type == 3 && (bits == 24 || bits == 32)) ||
           ((kind == 2 || kind == 3) && type == 1 && (bits == 2 || bits == 4 || bits == 8)) ||
           (kind == 2 && type == 1 && bits == 1) ||
           (kind == 4 && type == 0 && bits == 1);
}

// Only the type counts; the size is not looked at, so even an empty one passes.
bool encodesCals(int, int type, int, Size)
{
    return type == 0;
}

bool encodesFlic(int, int type, int, Size)
{
    return type == 1;
}

// Gives formats without an encoder a function to point to, so canEncode() can call through the
// table without a null test.
bool encodesNothing(int, int, int, Size)
{
    return false;
}

bool encodesJfif(int kind, int type, int bits, Size size)
{
    return inRange(size, 2147483646) &&
           ((kind == 1 && type == 3 && (bits == 24 || bits == 32)) || (kind == 3 && type == 1 && bits == 8));
}

bool encodesPcx(int kind, int type, int bits, Size size)
{
    return inRange(size, 65536) &&
           (((kind == 2 || kind == 3) && type == 1 && bits == 8) || (kind == 4 && type == 0 && bits == 1));
}

// Sets no upper limit on the size and leaves type and depth open; only kind 0 is turned away.
bool encodesPng(int kind, int, int, Size size)
{
    return size.width >= 1 && size.height >= 1 && kind != 0;
}

bool encodesTarga(int kind, int, int bits, Size size)
{
    return inRange(size, 65534) && kind >= 1 && kind <= 3 && (bits == 8 || bits == 24 || bits == 32);
}

// Builds the masks that acceptsSource() and supportsProperty() test; k must stay from 0 to 31, as
// they check before shifting.
constexpr unsigned bit(int k)
{
    return 1u << k;
}

// version() parses these by position: a leading comma, two API fields, then major, minor and
// build. Moving or dropping a field changes what it reports.
char bmpVersion[] = ",4,0,1,0,0068,0002,BmpFormatCodec,TEGULATHEBUILD";
char calsVersion[] = ",4,0,1,1,0068,0002,CalsFormatCodec,TEGULATHEBUILD";
char flicVersion[] = ",4,0,1,0,0068,0002,FlicFormatCodec,TEGULATHEBUILD";
char gifVersion[] = ",4,0,1,1,0068,0002,GifFormatCodec,TEGULATHEBUILD";
char ig4Version[] = ",4,0,1,0,0068,0002,Ig4FormatCodec,TEGULATHEBUILD";
char jfifVersion[] = ",4,0,1,1,0068,0002,JfifFormatCodec,TEGULATHEBUILD";
char pcxVersion[] = ",4,0,1,0,0068,0002,PcxFormatCodec,TEGULATHEBUILD";
char pictVersion[] = ",4,0,1,0,0068,0002,PictFormatCodec,TEGULATHEBUILD";
char pngVersion[] = ",4,0,1,1,0068,0002,PngFormatCodec,TEGULATHEBUILD";
char rlcVersion[] = ",4,0,1,0,0068,0002,RlcFormatCodec,TEGULATHEBUILD";
char targaVersion[] = ",4,0,1,0,0068,0002,TargaFormatCodec,TEGULATHEBUILD";

// Pairs of an index and a message id, searched by extension(). The pair with -1 must come last: it
// ends the search and gives the text for an index that isn't listed. For BMP, 1 gives 102, 2 gives
// 103 and anything else gives 101.
constexpr int bmpExtensions[] = {1, 102, 2, 103, -1, 101};
constexpr int calsExtensions[] = {1, 1101, 2, 1102, 3, 1103, 4, 1104, 5, 1118, -1, 1100};
constexpr int flicExtensions[] = {1, 3104, -1, 3103};
constexpr int gifExtensions[] = {-1, 5103};
constexpr int ig4Extensions[] = {-1, 6103};
constexpr int jfifExtensions[] = {-1, 7103};
constexpr int pcxExtensions[] = {-1, 8100};
constexpr int pictExtensions[] = {0, 10103, -1, 10104};
constexpr int pngExtensions[] = {-1, 11102};
constexpr int rlcExtensions[] = {-1, 12103};
constexpr int targaExtensions[] = {-1, 13103};

// The traits below repeat the length of each name table by hand, 7 for this one. Change both
// together, since lookups trust that count and would otherwise run past the table or miss its last
// names.
constexpr int ig4Names[] = {6106, 6108, 6110, 6112, 6114, 6116, 6118};
constexpr int jfifNames[] = {7106, 7108};
// By PNG property number 0 to 16.
constexpr int pngNames[] = {11105, 11111, 11123, 11137, 11167, 11169, 11139, 11141, 11143,
                            11145, 11147, 11149, 11151, 11153, 11155, 11157, 11185};
constexpr int rlcNames[] = {12106, 12108, 12110, 12112, 12114, 12116, 12118, 12120};

const CodecTraits bmpTraits{bmpVersion, 0x11, false, false, bit(0), bit(3) | bit(7), false, nullptr, 0, 3,
                            bmpExtensions, 104, 105, 0, true, encodesBmp, identifyBmp};
const CodecTraits calsTraits{calsVersion, 0x11, false, false, bit(0) | bit(6), bit(3) | bit(7), true, nullptr, 0,
                             6, calsExtensions, 1105, 1116, 1117, true, encodesCals, identifyCals};
const CodecTraits flicTraits{flicVersion, 0x01, false, false, bit(0), 0, false, nullptr, 0, 2,
                             flicExtensions, 3100, 3101, 3102, true, encodesFlic, identifyFlic};
const CodecTraits gifTraits{gifVersion, 0x01, false, false, bit(0), bit(7), false, nullptr, 0, 1,
                            gifExtensions, 5100, 5101, 5102, false, encodesNothing, identifyGif};
const CodecTraits ig4Traits{ig4Version, 0x01, false, false, bit(0), bit(7), false, ig4Names, 7, 1,
                            ig4Extensions, 6100, 6101, 6102, false, encodesNothing, identifyIg4};
// JFIF keeps only its first name in the property test.
const CodecTraits jfifTraits{jfifVersion, 0x11, false, false, bit(1) | bit(6), 0, false, jfifNames, 1, 1,
                             jfifExtensions, 7100, 7101, 7102, true, encodesJfif, identifyJfif};
const CodecTraits pcxTraits{pcxVersion, 0x11, false, false, bit(0), bit(7), false, nullptr, 0, 1,
                            pcxExtensions, 8101, 8102, 0, true, encodesPcx, identifyPcx};
const CodecTraits pictTraits{pictVersion, 0x01, false, false, bit(0), bit(7), false, nullptr, 0, 2,
                             pictExtensions, 10100, 10101, 10102, true, encodesNothing, identifyPict};
// The -1 is no message id: it makes noticeText() ask libpng for its own notice.
const CodecTraits pngTraits{pngVersion, 0x11, false, false, bit(0) | bit(6), bit(3) | bit(6) | bit(7) | bit(8),
                            false, pngNames, 17, 1, pngExtensions, 11100, 11101, -1, true, encodesPng,
                            identifyPng};
const CodecTraits rlcTraits{rlcVersion, 0x01, false, true, bit(0) | bit(4), bit(7), false, rlcNames, 8, 1,
                            rlcExtensions, 12100, 12101, 12102, false, encodesNothing, identifyRlc};
const CodecTraits targaTraits{targaVersion, 0x11, true, false, bit(0), bit(7), false, nullptr, 0, 1,
                              targaExtensions, 13100, 13101, 13102, true, encodesTarga, identifyTarga};

// The length passed to set() includes the closing zero, so an empty text has length 1.
void emptyText(StringBuffer& out)
{
    out.set(1, "", EncodingAnsi);
}

// Id 0 means the format has no such text. The output is still set, so the caller isn't left with
// an older string.
bool loadText(int id, StringBuffer& out)
{
    if (id == 0) {
        emptyText(out);
        return false;
    }
    return loadCodecMessage(id, out);
}

} // namespace

bool isByteEncoded(std::int32_t encoding)
{
    return encoding == EncodingAnsi || encoding == EncodingUtf8 || encoding == EncodingMultibyte;
}

// Texts in byte encodings are compared as UTF-8, so the same word in ANSI and in UTF-8 is equal. A
// byte text never equals a UTF-16 one, even with the same characters.
bool sameText(const StringBuffer& a, const StringBuffer& b)
{
    if (isByteEncoded(a.encoding()) && isByteEncoded(b.encoding()))
        return toUtf8(a) == toUtf8(b);
    if (a.encoding() == EncodingUtf16 && b.encoding() == EncodingUtf16)
        return toUtf16Text(a) == toUtf16Text(b);
    return false;
}

int FormatCodecBase::version(int& major, int& minor, int& build) const
{
    // Skip the leading comma and the two API fields.
    const char* p = _traits.versionText + 1;
    // Relies on the text having two more commas after the leading one, as strchr() would otherwise
    // give null.
    for (int skip = 0; skip < 2; ++skip)
        p = std::strchr(p, ',') + 1;
    int* fields[3] = {&major, &minor, &build};
    // From ",4,0,1,1,0068,0002,..." this reads major 1, minor 1 and build 68. Base 10 is needed:
    // with base 0 the leading zeros would make "0068" octal and stop the parse at the 8.
    for (int* field : fields) {
        char* end = nullptr;
        *field = static_cast<int>(std::strtol(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
    }
    return build;
}

void FormatCodecBase::apiVersion(int& major, int& minor) const
{
    // The same 4 and 0 that open each version text above; version() skips those fields, so the two
    // places must be kept in step.
    major = static_cast<int>(std::strtol("4", nullptr, 10));
    minor = static_cast<int>(std::strtol("0", nullptr, 10));
}

bool FormatCodecBase::canWrite(const FileSpecifier& file) const
{
    // For a format that doesn't write, the file itself is not tested.
    return _traits.writes && canCreateFile(file);
}

bool FormatCodecBase::acceptsSource(int sourceKind) const
{
    // The range test must come first, because shifting a 32-bit value by 32 or more is undefined.
    return sourceKind >= 0 && sourceKind < 32 && ((_traits.sourceKinds >> sourceKind) & 1u);
}

bool FormatCodecBase::supportsProperty(int propertyId, const StringBuffer* name) const
{
    // A nonzero id is settled by the mask alone and the name is ignored; a mask of bit(3) | bit(7)
    // accepts 3 and 7. Id 0 means the property is asked for by name.
    if (propertyId != 0)
        return propertyId > 0 && propertyId < 32 && ((_traits.propertyIds >> propertyId) & 1u);
    if (!name)
        return false;
    // CALS keys are fixed words, so they are compared with the built-in list and not with loaded
    // messages.
    if (_traits.namedCalsKeys)
        return isCalsKey(*name);
    StringBuffer text;
    // A name whose message can't be loaded is passed over, and the search goes on.
    for (int i = 0; i < _traits.nameTextCount; ++i)
        if (loadText(_traits.nameTextIds[i], text) && sameCodecText(text, *name))
            return true;
    return false;
}

bool FormatCodecBase::extension(int index, StringBuffer& out) const
{
    const int* pair = _traits.extensionIds;
    while (pair[0] != -1 && pair[0] != index)
        pair += 2;
    return loadText(pair[1], out);
}

bool FormatCodecBase::formatName(StringBuffer& out) const
{
    return loadText(_traits.nameText, out);
}

bool FormatCodecBase::formatDescription(StringBuffer& out) const
{
    return loadText(_traits.descriptionText, out);
}

void FormatCodecBase::noticeText(StringBuffer& out) const
{
    // libpng accepts a null pointer here, so no PNG file has to be open.
    if (_traits.noticeTextId == -1) {
        const char* notice = png_get_copyright(nullptr);
        out.set(static_cast<std::int32_t>(std::strlen(notice) + 1), notice, EncodingAnsi);
        return;
    }
    loadText(_traits.noticeTextId, out);
}

int FormatCodecBase::identify(const FileSpecifier& file, SideFileLocator*) const
{
    // Only a specifier of kind 0 with a path is tried. The locator is ignored, so the format is
    // judged from the main file alone.
    if (file.kind() != 0 || file.path().byteLength() < 2)
        return NotRecognised;
    CodecFile opened;
    if (!opened.openForReading(file))
        return NotRecognised;
    return _traits.identify(opened);
}

bool FormatCodecBase::canEncode(const DataModel& model, Size size) const
{
    return _traits.canEncode(model.modelKind(), model.dataType(), model.bitsUsedPerPixel(), size);
}

ReadImageFileInterface* FormatCodecBase::openReader(const FileSpecifier&, SideFileLocator*) const
{
    // The readers of the formats come with their own codecs' work.
    return nullptr;
}

ReadImageFileInterface* FormatCodecBase::openReader(const FileSpecifier& file) const
{
    // Goes on with a null locator, so the two-argument form must cope with having none.
    return openReader(file, nullptr);
}

WriteImageFileInterface* FormatCodecBase::createWriter() const
{
    return nullptr;
}

ReadImageFileInterface* FormatCodecBase::reopenReader(const ReadImageFileInterface& other) const
{
    // Works from a copy of the specifier, and through the form without a locator, so a locator
    // used for the first reader is not carried over.
    const FileSpecifier file(other.fileSpecifier());
    return openReader(file);
}

bool FormatCodecBase::namedPropertyText(int index, StringBuffer& out) const
{
    if (index < 0 || index >= _traits.nameTextCount)
        return false;
    // The load result is dropped: true means that the index exists, even if its text could not be
    // loaded.
    loadText(_traits.nameTextIds[index], out);
    return true;
}

ReadImageFileInterface* StreamingFormatCodecBase::openStreamReader(DataStreamInterface*) const
{
    return nullptr;
}

WriteImageFileInterface* StreamingFormatCodecBase::createStreamWriter(DataStreamInterface*) const
{
    return nullptr;
}

BmpFormatCodec::BmpFormatCodec() noexcept : FormatCodecBase(bmpTraits) {}
CalsFormatCodec::CalsFormatCodec() noexcept : StreamingFormatCodecBase(calsTraits) {}
FlicFormatCodec::FlicFormatCodec() noexcept : FormatCodecBase(flicTraits) {}
GifFormatCodec::GifFormatCodec() noexcept : FormatCodecBase(gifTraits) {}
Ig4FormatCodec::Ig4FormatCodec() noexcept : FormatCodecBase(ig4Traits) {}
JfifFormatCodec::JfifFormatCodec() noexcept : StreamingFormatCodecBase(jfifTraits) {}
PcxFormatCodec::PcxFormatCodec() noexcept : FormatCodecBase(pcxTraits) {}
PictFormatCodec::PictFormatCodec() noexcept : FormatCodecBase(pictTraits) {}
PngFormatCodec::PngFormatCodec() noexcept : StreamingFormatCodecBase(pngTraits) {}
RlcFormatCodec::RlcFormatCodec() noexcept : FormatCodecBase(rlcTraits) {}
TargaFormatCodec::TargaFormatCodec() noexcept : FormatCodecBase(targaTraits) {}

bool JfifFormatCodec::propertyName(int index, StringBuffer& out) const
{
    // Reads the name table directly because the JFIF traits count one name. namedPropertyText()
    // would refuse index 1, which is valid here.
    if (index < 0 || index > 1)
        return false;
    loadText(jfifNames[index], out);
    return true;
}

bool PngFormatCodec::hasPropertyName(int index) const
{
    // Must match the 17 entries of pngNames, which propertyName() checks through the count in the
    // traits.
    return index >= 0 && index <= 16;
}

bool PngFormatCodec::propertyName(int index, StringBuffer& out) const
{
    return namedPropertyText(index, out);
}

// A const object at namespace scope is private to its source file unless declared extern
// beforehand, so using these elsewhere depends on such a declaration.
const BmpFormatCodecApiVersion theBmpFormatCodecApiVersion;
const CalsFormatCodecApiVersion theCalsFormatCodecApiVersion;
const FlicFormatCodecApiVersion theFlicFormatCodecApiVersion;
const GifFormatCodecApiVersion theGifFormatCodecApiVersion;
const Ig4FormatCodecApiVersion theIg4FormatCodecApiVersion;
const JfifFormatCodecApiVersion theJfifFormatCodecApiVersion;
const PcxFormatCodecApiVersion thePcxFormatCodecApiVersion;
const PictFormatCodecApiVersion thePictFormatCodecApiVersion;
const PngFormatCodecApiVersion thePngFormatCodecApiVersion;
const RlcFormatCodecApiVersion theRlcFormatCodecApiVersion;
const TargaFormatCodecApiVersion theTargaFormatCodecApiVersion;

} // namespace Tegula

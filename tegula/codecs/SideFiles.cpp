/*
 * Finds, reads and writes the small files beside an image that say where it lies in world
 * coordinates: a six-line text file, a binary resource file and a table of points. A reading
 * constructor only works out the path and sets _valid when it finds a file; readSideFile then
 * clears _valid and sets it again after a complete parse, so the flag changes meaning between the
 * two steps. Results are kept as an insertion point, pixel size, scale and rotation in radians,
 * and _rows must be set before reading where the lower left corner is computed from the top.
 * Writers build the whole content in memory and replace the file through writeWhole.
 * CorrelationPropertySetIterator gathers the kinds into one set, from which the last functions
 * pick valid members.
 */
#include "tegula/codecs/SideFiles.h"

#include "tegula/Exception.h"
#include "tegula/platform/CodecFile.h"
#include "tegula/platform/CodecText.h"
#include "tegula/platform/SidePaths.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>
#include <string>
#include <vector>

namespace Tegula {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = kPi / 2;
constexpr double kThreeHalfPi = 3 * kPi / 2;
constexpr int kRecordBytes = 208;
constexpr int kScrambleShift = 13;
constexpr int kScrambleBits = 3;
const unsigned char kResourceMagic[20] = {'I', 'S', 'T', ' ', 'R', 'E', 'S', 'O', 'U', 'R',
                                          'C', 'E', ' ', 'F', 'I', 'L', 'E', 0x0D, 0x1A, 0x0D};

using Platform::joinPath;
using Platform::PathParts;
using Platform::splitPath;

// Names and folders of side files are path bytes.
StringBuffer text(const std::string& bytes)
{
    return pathBuffer(bytes);
}

// A whole small file, ended with a NUL; false when it cannot be read or its
// size is not below `limit`.
bool readWhole(const std::string& path, std::size_t limit, std::string& out)
{
    std::FILE* file = openRegularStream(path);
    if (!file)
        return false;
    std::vector<char> bytes(limit);
    // Asking for the full limit exposes an oversized file: a filled buffer means the file is at
    // least that long, and it is refused rather than cut short. An empty file is refused too.
    const std::size_t got = std::fread(bytes.data(), 1, limit, file);
    std::fclose(file);
    if (got == 0 || got >= limit)
        return false;
    out.assign(bytes.data(), got);
    return true;
}

// The get and append helpers work byte by byte, low byte first, so the result does not depend on
// the byte order of the machine. Bytes 2C 01 give 0x012C, that is 300.
std::uint16_t get16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t get32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

double getDouble(const unsigned char* p)
{
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | p[i];
    double value = 0;
    std::memcpy(&value, &bits, 8);
    return value;
}

void append16(std::vector<unsigned char>& out, std::uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void append32(std::vector<unsigned char>& out, std::uint32_t v)
{
    append16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    append16(out, static_cast<std::uint16_t>(v >> 16));
}

void putDouble(std::vector<unsigned char>& out, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

bool readAt(std::FILE* file, long offset, unsigned char* buffer, std::size_t count)
{
    return std::fseek(file, offset, SEEK_SET) == 0 && std::fread(buffer, 1, count, file) == count;
}

// Layouts of the record kinds for the byte-order conversion.
const char* recordLayout(int kind)
{
    // In a layout s is two bytes, l four, d eight and c one; a number repeats the item after it
    // and brackets form a group. Kind 2 thus covers 8 + 40 + 12 + 4 + 144 = 208 bytes, which is
    // kRecordBytes. Kinds with no layout get an empty string and stay unconverted.
    switch (kind) {
    case 2: case 8: case 10: return "ssss(2d2ddssssssl144c)";
    case 3: return "ssss256l";
    case 4: return "2d2ddssssssl144c";
    case 5: return "2cs4c20d";
    case 6: return "ssss(2d2d2d2dddsscc144c16c2c)";
    case 12: return "s256c";
    case 13: return "ss256l";
    case 14: return "ssss(ddddddsssssss50c144c)";
    case 15: return "s6cl4cd32c32c";
    case 18: return "ddddddsssssss50c144c";
    case 19: return "s256c256c256c";
    default: return "";
    }
}

// Walks a layout from `at`; reverses fields within the record only. Returns
// the layout position after the walk.
const char* walkRecordLayout(const char* layout, unsigned char* record, int length, int& at)
{
    while (*layout) {
        int count = 0;
        bool counted = false;
        while (*layout >= '0' && *layout <= '9') {
            count = count * 10 + (*layout++ - '0');
            counted = true;
            if (count > 100000)
                return layout;
        }
        if (!counted)
            count = 1;
        const char code = *layout++;
        if (code == '(') {
            const char* end = layout;
            // Each repeat restarts at the same layout position while at moves on through the
            // record. The last repeat returns the position behind the closing bracket, where the
            // walk resumes.
            for (int i = 0; i < count; ++i)
                end = walkRecordLayout(layout, record, length, at);
            layout = end;
            continue;
        }
        if (code == ')')
            return layout;
        const int width = code == 's' ? 2 : code == 'l' ? 4 : code == 'd' ? 8 : code == 'c' ? 1 : 0;
        if (width == 0)
            return layout + std::strlen(layout);
        for (int i = 0; i < count; ++i, at += width) {
            // The position advances even for a field that does not fit, so a record shorter than
            // its layout is converted as far as whole fields reach, without a write past its end.
            if (code != 'c' && at + width <= length)
                for (int a = at, b = at + width - 1; a < b; ++a, --b)
                    std::swap(record[a], record[b]);
        }
    }
    return layout;
}

void writeFailure(const char* message)
{
    raise<FileIOException>(message, 5);
}

// A side file is rewritten with its image, through a work file: nothing is
// left in its place unless it is whole.
void writeWhole(const FileSpecifier& side, const void* bytes, std::size_t count, const char* writeError)
{
    CodecFile file;
    if (!file.createWork(side, true))
        writeFailure("File Create Error");
    if (!file.writeAt(0, bytes, count) || !file.commit())
        writeFailure(writeError);
}

// One value of a world file in its customary fixed form, or, when fourteen
// decimals would not read back to the same number (very small or finely
// given values), with the seventeen significant digits that do.
std::string worldFileLine(double value)
{
    char line[400]; // room for the largest double in fixed form
    std::snprintf(line, sizeof line, "%37.14lf\n", value);
    // 0.5 reads back unchanged and keeps the fixed form. 1e-20 prints as zeros, reads back as 0
    // and is printed again with 17 digits. Infinities and NaN skip the test, since NaN never
    // equals itself.
    double back = 0;
    if (std::isfinite(value) && (std::sscanf(line, "%lf", &back) != 1 || back != value))
        std::snprintf(line, sizeof line, "%37.17g\n", value);
    return line;
}

} // namespace

// Moves each byte 13 places on, wrapping round the end, then rotates its bits right by 3. In a
// 208-byte record byte 0 lands at 13 and byte 200 at 5; a value of 0x49 becomes 0x29. The separate
// buffer keeps a moved byte from overwriting one not yet read.
void scrambleRecord(unsigned char* record, int length)
{
    std::vector<unsigned char> moved(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        moved[static_cast<std::size_t>((i + kScrambleShift) % length)] = record[i];
    for (int i = 0; i < length; ++i) {
        const unsigned b = moved[static_cast<std::size_t>(i)];
        record[i] = static_cast<unsigned char>((b >> kScrambleBits) | (b << (8 - kScrambleBits)));
    }
}

// Undoes scrambleRecord in the opposite order: bits are rotated left by 3, so 0x29 is 0x49 again,
// then byte i is fetched from position i + 13. Both calls need the same length, because the wrap
// point depends on it.
void unscrambleRecord(unsigned char* record, int length)
{
    std::vector<unsigned char> turned(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        const unsigned b = record[i];
        turned[static_cast<std::size_t>(i)] = static_cast<unsigned char>((b << kScrambleBits) | (b >> (8 - kScrambleBits)));
    }
    for (int i = 0; i < length; ++i)
        record[i] = turned[static_cast<std::size_t>((i + kScrambleShift) % length)];
}

// Reverses the multi-byte fields in place, so running it twice restores the record. The bytes must
// already be unscrambled, since the layout describes plain field positions. Kinds outside 0 to 19
// are left alone.
void convertRecordByteOrder(unsigned char* record, int length, int kind)
{
    if (kind < 0 || kind >= 20)
        return;
    int at = 0;
    walkRecordLayout(recordLayout(kind), record, length, at);
}

FormatCodecExternalCorrelationBase::FormatCodecExternalCorrelationBase(int nameText, int descriptionText)
{
    loadCodecMessage(nameText, _name);
    loadCodecMessage(descriptionText, _description);
    _valid = false;
}

std::string FormatCodecExternalCorrelationBase::sideFilePath() const
{
    return pathBytes(_sideFile.path());
}

void FormatCodecExternalCorrelationBase::setSideFilePath(const std::string& utf8Path)
{
    _sideFile = FileSpecifier(text(utf8Path), 0);
}

void FormatCodecExternalCorrelationBase::setSideFileName(const StringBuffer& name)
{
    _sideName = name;
    composeSideFilePath();
}

void FormatCodecExternalCorrelationBase::setSideFileFolder(const FileSpecifier& folder)
{
    _folder = folder;
    composeSideFilePath();
}

// Rebuilds the path from its three parts. Without a name or an extension the earlier path stays,
// which lets the name and folder setters be called in either order. Only the name part of
// _sideName is used, and _folder is reduced to its folder part.
void FormatCodecExternalCorrelationBase::composeSideFilePath()
{
    const std::string name = splitPath(pathBytes(_sideName)).name;
    const std::string extension = pathBytes(_sideExtension);
    if (name.empty() || extension.empty())
        return;
    const std::string folder = splitPath(pathBytes(_folder.path())).folder;
    setSideFilePath(joinPath(folder, name, extension));
    _folder = FileSpecifier(text(folder), 0);
}

void FormatCodecExternalCorrelationBase::splitSideFilePath()
{
    const PathParts parts = splitPath(sideFilePath());
    _sideExtension = text(parts.extension);
    _sideName = text(parts.name);
    _folder = FileSpecifier(text(parts.folder), 0);
}

namespace {

// Names a read-mode side file of a fixed extension; true when it is readable.
bool nameFixedSideFile(FileSpecifier& sideFile, const ImageFormatCodec* codec, const FileSpecifier& image,
                       SideFileLocator* locator, const char* extension)
{
    // A locator decides where the file is; without one the side file has the image's own folder
    // and name with the extension replaced. Either way the result counts only if it maps to a
    // readable system path.
    if (locator) {
        if (!locator->locateSideFile(codec, image, AsciiStringBuffer(extension), sideFile))
            return false;
    } else {
        std::string path;
        if (!systemPath(image, path))
            return false;
        const PathParts parts = splitPath(path);
        sideFile = FileSpecifier(text(joinPath(parts.folder, parts.name, extension)), 0);
    }
    std::string side;
    return systemPath(sideFile, side) && Platform::readable(side);
}

// World-file extensions for an image extension, in the order they are tried.
std::vector<std::string> worldExtensions(const std::string& extension)
{
    std::vector<std::string> candidates;
    // The sizes include the dot. For .tif the first choice drops the middle letter, giving .tfw,
    // and the second replaces the last letter, giving .tiw. An extension of another length gains a
    // w, so .jpeg gives .jpegw.
    if (extension.size() == 4) {
        candidates.push_back(std::string{extension[0], extension[1], extension[3]} + "w");
        candidates.push_back(extension.substr(0, 3) + "w");
    } else {
        candidates.push_back(extension + "w");
    }
    return candidates;
}

} // namespace

FormatCodecWorldCorrelation::FormatCodecWorldCorrelation(const ImageFormatCodec* codec, const FileSpecifier& image,
                                                         SideFileLocator* locator)
    : FormatCodecWritableCorrelation(15121, 15122)
{
    _codec = codec;
    _locator = locator;
    if (image.kind() != 0) {
        if (locator && locator->locateSideFile(codec, image, AsciiStringBuffer(".WLD"), _sideFile)) {
            splitSideFilePath();
            _valid = true;
        }
        return;
    }
    std::string path;
    if (!systemPath(image, path))
        return;
    const PathParts parts = splitPath(path);
    for (const std::string& candidate : worldExtensions(parts.extension)) {
        // An image that is itself named like a candidate would be taken for its own world file:
        // .tfw yields .tww and then .tfw, and the second is passed over.
        if (candidate == parts.extension)
            continue;
        if (locator) {
            if (!locator->locateSideFile(codec, image, text(candidate), _sideFile))
                continue;
        } else {
            setSideFilePath(joinPath(parts.folder, parts.name, candidate));
        }
        std::string side;
        if (systemPath(_sideFile, side) && Platform::readable(side)) {
            _valid = true;
            break;
        }
    }
    splitSideFilePath();
}

// Names the file to be written and looks for nothing, so _valid stays false until a setter
// supplies a value. The first candidate extension is used: an image .tif gets .tfw.
FormatCodecWorldCorrelation::FormatCodecWorldCorrelation(const FileSpecifier& image)
    : FormatCodecWritableCorrelation(15121, 15122)
{
    const PathParts parts = splitPath(pathBytes(image.path()));
    _sideExtension = text(worldExtensions(parts.extension).front());
    _sideName = text(parts.name);
    _folder = FileSpecifier(text(parts.folder), 0);
    composeSideFilePath();
}

FormatCodecPropertyInterface* FormatCodecWorldCorrelation::clone() const
{
    return new (std::nothrow) FormatCodecWorldCorrelation(*this);
}

// This and the setters that follow also mark the correlation valid: one value given is enough, and
// the others keep what they held.
void FormatCodecWritableCorrelation::setInsertionPoint(const double in[3])
{
    FormatCodecCorrelation::setInsertionPoint(in);
    _valid = true;
}

void FormatCodecWritableCorrelation::setScale(const Vector2d& value)
{
    FormatCodecCorrelation::setScale(value);
    _valid = true;
}

void FormatCodecWritableCorrelation::setRotation(const double& value)
{
    FormatCodecCorrelation::setRotation(value);
    _valid = true;
}

void FormatCodecWritableCorrelation::setPixelSize(const Vector2d& value)
{
    FormatCodecCorrelation::setPixelSize(value);
    _valid = true;
}

void FormatCodecWritableCorrelation::setUnits(int value)
{
    FormatCodecCorrelation::setUnits(value);
    _valid = true;
}

void FormatCodecWorldCorrelation::readSideFile()
{
    if (!_valid)
        return;
    _valid = false;
    std::string content;
    if (!readWhole(sideFilePath(), 32768, content) || _rows < 1 || _columns < 1)
        return;
    double values[6] = {};
    const char* line = content.c_str();
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            // Only the first number of a line is read. A run of line-break characters is stepped
            // over as one, so CR LF pairs and empty lines between values cause no miscount; a CR
            // counts as the ending only when no LF follows.
            const char* end = std::strchr(line, '\n');
            if (!end)
                end = std::strchr(line, '\r');
            if (!end)
                return;
            line = end;
            while (*line == '\r' || *line == '\n')
                ++line;
        }
        if (std::sscanf(line, "%lf", &values[i]) != 1)
            return;
    }
    // The file order is a, d, b, e, x0, y0: a and d are the x and y steps for one column, b and e
    // those for one row, and x0, y0 is the centre of the top left pixel.
    const double a = values[0], d = values[1], e = values[3], x0 = values[4], y0 = values[5];
    double b = values[2];
    // In a plain rotation both terms have the sign of the sine, as writeSideFile produces them. A
    // b of the opposite sign is turned over, so that the row step agrees with the rotation taken
    // from a and d.
    if (b != 0 && d != 0 && (b < 0) != (d < 0))
        b = -b;
    const double rows = _rows;
    auto world = [&](double c, double r) { return Vector2d(a * c + b * r + x0, d * c + e * r + y0); };
    // Whole numbers are pixel centres, so the outer corner lies half a pixel beyond. With a = 2, e
    // = -2, b = d = 0, x0 = 101, y0 = 199 and 100 rows it comes to x = -1 + 101 = 100 and y = -199
    // + 199 = 0.
    const Vector2d lowerLeft = world(-0.5, rows - 0.5);
    // One pixel's steps come from the coefficients themselves: differences of
    // far-off corners would lose the small terms beside a large one. Their
    // lengths are taken without squaring, which would lose very small and
    // very large steps.
    const double alongX = std::hypot(a, d);
    _insertion[0] = lowerLeft.x();
    _insertion[1] = lowerLeft.y();
    _scale = Vector2d(1, 1);
    _pixelSize = Vector2d(alongX, std::hypot(b, e));
    const double cosine = alongX > 0 ? a / alongX : 1;
    // The limits catch a quotient that rounding pushed past 1 or -1, where acos would give NaN.
    // acos covers only 0 to pi, so a negative d selects the other half turn: a = 0, d = -2 gives 2
    // pi - pi / 2 = 3 pi / 2.
    double angle = cosine >= 1 ? 0 : cosine <= -1 ? kPi : std::acos(cosine);
    if (d < 0)
        angle = 2 * kPi - angle;
    _rotation = angle;
    _units = 0;
    _valid = true;
}

// Inverse of readSideFile: x0, y0 are found by going from the lower left corner to the centre of
// the top left pixel. Insertion (100, 0), pixel size 2, scale 1, no rotation and 100 rows give x0
// = 100 + 1 = 101 and y0 = 99.5 * 2 = 199. The scale is folded into the steps, so a later read
// returns it as 1.
void FormatCodecWorldCorrelation::writeSideFile()
{
    const double sx = _pixelSize.x() * _scale.x();
    const double sy = _pixelSize.y() * _scale.y();
    const double a = sx * std::cos(_rotation), d = sx * std::sin(_rotation);
    const double b = sy * std::sin(_rotation), e = -sy * std::cos(_rotation);
    const double rows = _rows;
    const double x0 = _insertion[0] + a / 2 - (rows - 0.5) * b;
    const double y0 = _insertion[1] + d / 2 - (rows - 0.5) * e;
    std::string lines;
    for (const double value : {a, d, b, e, x0, y0})
        lines += worldFileLine(value);
    writeWhole(_sideFile, lines.data(), lines.size(), "Unknown Error");
}

FormatCodecResourceCorrelation::FormatCodecResourceCorrelation(const ImageFormatCodec* codec,
                                                               const FileSpecifier& image, SideFileLocator* locator)
    : FormatCodecWritableCorrelation(15117, 15118)
{
    _codec = codec;
    _locator = locator;
    _quarterTurnMode = 4;
    _valid = nameFixedSideFile(_sideFile, codec, image, locator, ".res");
    splitSideFilePath();
}

FormatCodecResourceCorrelation::FormatCodecResourceCorrelation(const FileSpecifier& image)
    : FormatCodecWritableCorrelation(15117, 15118)
{
    _quarterTurnMode = 4;
    const PathParts parts = splitPath(pathBytes(image.path()));
    _sideName = text(parts.name);
    _folder = FileSpecifier(text(parts.folder), 0);
    if (!parts.extension.empty()) {
        _sideExtension = text(parts.extension.substr(0, 1) + "res");
        composeSideFilePath();
    }
}

FormatCodecPropertyInterface* FormatCodecResourceCorrelation::clone() const
{
    return new (std::nothrow) FormatCodecResourceCorrelation(*this);
}

bool FormatCodecResourceCorrelation::getColor(ImagePixel& out) const
{
    out = _colour;
    return _valid;
}

bool FormatCodecResourceCorrelation::setColor(const ImagePixel& colour)
{
    if (_bits == 1 || (_bits >= 8 && colour.type == 8)) {
        _colour = colour;
        return true;
    }
    return false;
}

void FormatCodecResourceCorrelation::_applyRecord(const unsigned char* record)
{
    _colour = ImagePixel(7);
    _colour.value[0] = record[56];
    const double x = getDouble(record + 8), y = getDouble(record + 16);
    const double s = getDouble(record + 24), p = getDouble(record + 32);
    const double degrees = getDouble(record + 40);
    int quarterTurns = static_cast<std::int16_t>(get16(record + 52));
    if (_quarterTurnMode != 4)
        quarterTurns = 0;
    const double pixel = p == 0 ? 1 : 1 / p;
    _pixelSize = Vector2d(pixel, pixel);
    _insertion[0] = x, _insertion[1] = y, _insertion[2] = 0;
    _scale = Vector2d(s, s);
    _units = 0;
    // Exact comparison works because one, two or three quarter turns with zero degrees reproduce
    // the constants bit for bit. The stored point is the lower left corner of the turned image, so
    // the insertion point moves to where the image's own lower left corner ends up: at one quarter
    // turn, 100 rows of size 0.5 and scale 1 shift x by 50. Other angles get no shift.
    _rotation = quarterTurns * kHalfPi + degrees * kPi / 180;
    if (_rotation == kHalfPi) {
        _insertion[0] += _rows * s * _pixelSize.y();
    } else if (_rotation == kPi) {
        _insertion[0] += _columns * _pixelSize.x() * s;
        _insertion[1] += _rows * s * _pixelSize.y();
    } else if (_rotation == kThreeHalfPi) {
        _insertion[1] += _columns * _pixelSize.x() * s;
    }
}

void FormatCodecResourceCorrelation::readSideFile()
{
    if (!_valid)
        return;
    _valid = false;
    std::FILE* file = openRegularStream(sideFilePath());
    if (!file)
        return;
    unsigned char header[44] = {};
    if (readAt(file, 0, header, 40) && std::memcmp(header, kResourceMagic, 20) == 0) {
        const unsigned type = get16(header + 28);
        const long directory = static_cast<long>(get32(header + 32));
        if (type == 1) {
            const int entries = static_cast<std::int16_t>(get16(header + 30));
            bool applied = false;
            bool complete = entries > 0;
            // Matching records are applied in turn, so the last one decides; entries with other
            // tags are passed over. One unreadable entry or record fails the whole file, even
            // after a record was applied.
            for (int i = 0; i < entries && complete; ++i) {
                unsigned char entry[16];
                if (!readAt(file, directory + 16L * i, entry, sizeof entry)) {
                    complete = false;
                    break;
                }
                if (get16(entry) != 0x0102)
                    continue;
                unsigned char record[kRecordBytes];
                if (!readAt(file, static_cast<long>(get32(entry + 8)), record, sizeof record)) {
                    complete = false;
                    break;
                }
                // The scrambling covers raw bytes, so it must be undone before fields are swapped.
                // The swap is needed unless the entry is marked II, which means low byte first.
                unscrambleRecord(record, kRecordBytes);
                if (entry[4] != 'I' || entry[5] != 'I')
                    convertRecordByteOrder(record, kRecordBytes, 2);
                _applyRecord(record);
                applied = true;
            }
            _valid = complete && applied;
        } else if (type == 2) {
            _rotation = 0;
            unsigned char count[2];
            unsigned char entries[8 * 12];
            // Entries are taken by position, not by tag: the first four point to doubles elsewhere
            // in the file, the last four hold their value from byte 8 on. A count other than 8
            // leaves the correlation invalid.
            if (readAt(file, directory, count, 2) && get16(count) == 8 &&
                readAt(file, directory + 2, entries, sizeof entries)) {
                double values[4] = {};
                bool complete = true;
                for (int i = 0; i < 4 && complete; ++i) {
                    unsigned char bytes[8];
                    complete = readAt(file, static_cast<long>(get32(entries + 12 * i + 8)), bytes, 8);
                    values[i] = getDouble(bytes);
                }
                if (complete) {
                    _insertion[0] = values[0], _insertion[1] = values[1];
                    _scale = Vector2d(values[2], values[3]);
                    _colour = ImagePixel(8);
                    _colour.value[0] = entries[12 * 5 + 8];
                    _colour.value[1] = entries[12 * 6 + 8];
                    _colour.value[2] = entries[12 * 7 + 8];
                    // Entry 0x0148 = 1 marks a transparent colour.
                    _colour.value[3] = get32(entries + 12 * 4 + 8) == 1 ? 0 : 0xFF;
                    _valid = true;
                }
            }
        }
    }
    std::fclose(file);
}

void FormatCodecResourceCorrelation::writeSideFile()
{
    if (sideFilePath().empty())
        writeFailure("File Create Error");
    std::vector<unsigned char> out(kResourceMagic, kResourceMagic + 20);
    out.resize(26, 0);
    out.push_back('I');
    out.push_back('I');
    if (_bits == 1) {
        append16(out, 1);
        append16(out, 1);
        append32(out, 40);
        append32(out, 16);
        append16(out, 0x0102);
        append16(out, 0);
        out.push_back('I');
        out.push_back('I');
        append16(out, 1);
        append32(out, 56);
        append32(out, kRecordBytes);
        if (_pixelSize.x() == 0)
            _pixelSize = Vector2d(1, _pixelSize.y());
        std::vector<unsigned char> record;
        record.push_back('I');
        record.push_back('I');
        append16(record, 0);
        append16(record, static_cast<std::uint16_t>(_rows));
        append16(record, static_cast<std::uint16_t>(_columns));
        putDouble(record, _insertion[0]);
        putDouble(record, _insertion[1]);
        putDouble(record, _scale.x());
        putDouble(record, 1 / _pixelSize.x());
        putDouble(record, 0);
        append16(record, 0xFFFF);
        append16(record, 0);
        append16(record, 0);
        append16(record, 1);
        // Lands at byte 56, after 8 bytes of mark and shorts, 40 of doubles and 8 more of shorts,
        // which is where _applyRecord looks for it; nothing before it may change size.
        append16(record, _colour.value[0]);
        append16(record, 0);
        append32(record, 0);
        // Padding comes before scrambling, because the byte shift wraps at the full 208 bytes.
        record.resize(kRecordBytes, 0);
        scrambleRecord(record.data(), kRecordBytes);
        out.insert(out.end(), record.begin(), record.end());
    } else if (_bits > 1) {
        append16(out, 2);
        append16(out, 0);
        append32(out, 44);
        append32(out, 0);
        append32(out, 0);
        append16(out, 8);
        const std::uint16_t doubles[4] = {0x011E, 0x011F, 0x0146, 0x0147};
        for (int i = 0; i < 4; ++i) {
            append16(out, doubles[i]);
            append16(out, 12);
            append32(out, 1);
            // The doubles follow the directory: 44 + 2 bytes of count + 8 entries of 12 bytes =
            // 142, then 150, 158 and 166.
            append32(out, static_cast<std::uint32_t>(142 + 8 * i));
        }
        const std::uint32_t bytes[4] = {_colour.value[3] == 0 ? 1u : 0u, _colour.value[0], _colour.value[1],
                                        _colour.value[2]};
        for (int i = 0; i < 4; ++i) {
            append16(out, static_cast<std::uint16_t>(0x0148 + i));
            append16(out, i == 0 ? 4 : 1);
            append32(out, 1);
            append32(out, bytes[i]);
        }
        putDouble(out, _insertion[0]);
        putDouble(out, _insertion[1]);
        putDouble(out, _scale.x());
        putDouble(out, _scale.y());
    }
    // Tested before writeWhole, so an image without a known depth raises an error while an
    // existing side file is still untouched.
    if (_bits <= 0)
        writeFailure("Write file error");
    writeWhole(_sideFile, out.data(), out.size(), "Write file error");
}

FormatCodecTabCorrelation::FormatCodecTabCorrelation(const ImageFormatCodec* codec, const FileSpecifier& image,
                                                     SideFileLocator* locator)
    : FormatCodecExternalCorrelationBase(15119, 15120)
{
    _codec = codec;
    _locator = locator;
    _valid = nameFixedSideFile(_sideFile, codec, image, locator, ".tab");
    splitSideFilePath();
}

FormatCodecPropertyInterface* FormatCodecTabCorrelation::clone() const
{
    return new (std::nothrow) FormatCodecTabCorrelation(*this);
}

void FormatCodecTabCorrelation::readSideFile()
{
    if (!_valid)
        return;
    _valid = false;
    std::string content;
    if (!readWhole(sideFilePath(), 1048576, content))
        return;
    struct Point {
        double x, y;
        std::int32_t column, row;
    };
    std::vector<Point> points;
    std::size_t at = 0;
    while (at <= content.size()) {
        std::size_t end = content.find('\n', at);
        if (end == std::string::npos)
            end = content.size();
        std::string line;
        for (std::size_t i = at; i < end; ++i)
            if (content[i] != '\r')
                line.push_back(content[i]);
        at = end + 1;
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] == '!' || line[first] == '\0')
            continue;
        line = line.substr(first);
        // A type line naming anything but raster ends the read as invalid. A file with no such
        // line is still accepted on its points.
        if (line.size() >= 4 && strncasecmp(line.c_str(), "type", 4) == 0) {
            std::size_t kind = line.find_first_not_of(' ', 4);
            if (kind == std::string::npos || strncasecmp(line.c_str() + kind, "\"raster\"", 8) != 0)
                return;
            continue;
        }
        if (points.size() >= 100)
            continue;
        double x = 0, y = 0;
        long column = 0, row = 0;
        // A line such as (101, 199) (0, 0) gives four numbers, world x and y and then column and
        // row. Lines that do not match are ignored, as is text after the fourth number.
        if (std::sscanf(line.c_str(), "( %lf , %lf ) ( %ld , %ld ) ", &x, &y, &column, &row) != 4)
            continue;
        // Pixel positions must fit their 32-bit fields.
        if (column < INT32_MIN || column > INT32_MAX || row < INT32_MIN || row > INT32_MAX)
            continue;
        points.push_back({x, y, static_cast<std::int32_t>(column), static_cast<std::int32_t>(row)});
    }
    if (points.empty())
        return;
    const Point& p0 = points[0];
    double ppx = _pixelSize.x(), ppy = _pixelSize.y();
    // ppx and ppy are pixels per unit, measured from the first point to each later one; the last
    // point that differs in both column and x decides ppx, likewise for rows. Columns 0 and 50 at
    // x 101 and 201 give 0.5. ppy is negative when y falls as rows grow.
    for (std::size_t k = 1; k < points.size(); ++k) {
        const double dc = static_cast<double>(points[k].column) - p0.column, dx = points[k].x - p0.x;
        if (dc != 0 && dx != 0)
            ppx = dc / dx;
        const double dr = static_cast<double>(points[k].row) - p0.row, dy = points[k].y - p0.y;
        if (dr != 0 && dy != 0)
            ppy = dr / dy;
    }
    double insertionX = p0.x - p0.column / ppx, insertionY = p0.y - p0.row / ppy;
    for (const Point& p : points)
        if (p.column == 0) {
            insertionX = p.x;
            break;
        }
    for (const Point& p : points)
        if (p.row == 0) {
            insertionY = p.y;
            break;
        }
    insertionX -= 0.5 / ppx;
    // Moves from the centre of the top left pixel to the lower left corner. With y = 199, ppy =
    // -0.5 and 100 rows this is 199 - 200 + 1 = 0, so the sign of ppy must survive until here.
    insertionY = insertionY + _rows / ppy - 0.5 / ppy;
    ppy = -ppy;
    ppx = std::fabs(ppx), ppy = std::fabs(ppy);
    if (ppx == 0)
        ppx = 1;
    if (ppy == 0)
        ppy = 1;
    _insertion[0] = insertionX, _insertion[1] = insertionY;
    _pixelSize = Vector2d(1 / ppx, 1 / ppy);
    _rotation = 0;
    _scale = Vector2d(1, 1);
    _units = 0;
    _valid = true;
}

CorrelationPropertySetIterator::CorrelationPropertySetIterator(int mode, const ImageFormatCodec* codec,
                                                               const FileSpecifier& file, SideFileLocator* locator)
{
    // Mode 0 looks for existing files, other modes prepare paths for writing, and the point table
    // has no writing form. A walk from the front meets the world file first, so the order of the
    // add calls is an order of preference. The unique_ptrs delete their objects at the end of the
    // block, so add must take a copy of its own.
    if (mode == 0) {
        const std::unique_ptr<FormatCodecPropertyInterface> world(new FormatCodecWorldCorrelation(codec, file, locator));
        add(world.get());
        const std::unique_ptr<FormatCodecPropertyInterface> resource(
            new FormatCodecResourceCorrelation(codec, file, locator));
        add(resource.get());
        const std::unique_ptr<FormatCodecPropertyInterface> tab(new FormatCodecTabCorrelation(codec, file, locator));
        add(tab.get());
    } else {
        const std::unique_ptr<FormatCodecPropertyInterface> world(new FormatCodecWorldCorrelation(file));
        add(world.get());
        const std::unique_ptr<FormatCodecPropertyInterface> resource(new FormatCodecResourceCorrelation(file));
        add(resource.get());
    }
}

CorrelationPropertySetIterator* readCorrelations(const ImageFormatCodec* codec, const FileSpecifier& file,
                                                 SideFileLocator* locator)
{
    auto* correlations = new (std::nothrow) CorrelationPropertySetIterator(0, codec, file, locator);
    // Null stands for both a failed allocation and an empty set; otherwise the caller owns the set
    // and deletes it.
    if (correlations && correlations->count() == 0) {
        delete correlations;
        correlations = nullptr;
    }
    return correlations;
}

void addValidCorrelations(FormatCodecPropertySetIterator* from, FormatCodecPropertySetIterator& to)
{
    if (!from)
        return;
    // Rewinds first, so an iterator already used elsewhere is walked in full, and leaves it at its
    // end. Members that are not correlations, or not valid, are skipped.
    for (from->reset(); !from->atEnd(); from->next()) {
        const auto* member = dynamic_cast<const FormatCodecCorrelation*>(from->current());
        if (member && member->isValid())
            to.add(member);
        from->releaseCurrent();
    }
}

FormatCodecPropertyInterface* firstValidCorrelation(FormatCodecPropertySetIterator* from)
{
    if (!from)
        return nullptr;
    for (from->reset(); !from->atEnd(); from->next()) {
        const auto* member = dynamic_cast<const FormatCodecCorrelation*>(from->current());
        from->releaseCurrent();
        if (member && member->isValid())
            return member->clone();
    }
    return nullptr;
}

} // namespace Tegula

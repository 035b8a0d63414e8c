/*
 * Gathers what a raster file holds into an ImageReport and prints it as text or JSON. inspectImage
 * tries the TIFF route first; a file that is no TIFF goes to the imaging library's codecs, which
 * identify it and then open it. Both routes fill the same report, which is all the two formatters
 * read. The library throws heap-allocated exceptions by pointer, so whoever catches one deletes
 * it: inspectImage turns them into std::runtime_error, and runImagingCommand, which the convert
 * command uses as well, stops those that get past a command.
 */
#include "tools/cli/ImageInfo.h"
#include "tools/cli/Drawing.h"

#include "EnsembleViewer/documents/raster/TiffRoute.h"
#include "kvtcore/String.h"
#include "tegula/CodecProperties.h"
#include "tegula/ColorModels.h"
#include "tegula/Exception.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/Session.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tools/cli/ImageSession.h"
#include "tools/cli/Commands.h"
#include "tools/cli/Info.h"
#include "tools/cli/JsonWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace EnsembleCli {

namespace {

using namespace Tegula;

// Kept in the order of StandardCodecs::all, as formatOf pairs the two by index. inspectImage
// compares a name with "JFIF" to decide about orientation, so that spelling matters beyond
// display.
constexpr const char* kFormatNames[StandardCodecs::Count] = {"BMP", "CALS", "FLIC", "GIF",  "IG4",  "JFIF",
                                                              "PCX", "PICT", "PNG",  "RLC", "Targa"};

// Codecs are matched by address, so the one passed in must belong to this very set; otherwise the
// answer is "unknown".
const char* formatOf(const StandardCodecs& codecs, const ImageFormatCodec* codec)
{
    for (int i = 0; i < StandardCodecs::Count; ++i)
        if (codecs.all[i] == codec)
            return kFormatNames[i];
    return "unknown";
}

// Six digits for a person; the JSON has every digit.
std::string number(double value)
{
    // A stream's default precision does the rounding: 118.110236 becomes 118.11, and 1234567
    // becomes 1.23457e+06.
    std::ostringstream text;
    text << value;
    return text.str();
}

// Any code but 1 and 2 reads as "none".
const char* unitName(int unit)
{
    return unit == 1 ? "per centimetre" : unit == 2 ? "per inch" : "none";
}

// A kind outside 0 to 4 is called plain rather than indexing past the names. paletteEntries is set
// only when the model really is an RgbPaletteModel; otherwise it stays 0.
void describeModel(const DataModel& model, ImageReport& report)
{
    static constexpr const char* kinds[] = {"plain", "RGB", "palette", "grey", "bitonal"};
    const int kind = model.modelKind();
    report.colourModel = kind >= 0 && kind <= 4 ? kinds[kind] : "plain";
    report.bitsUsed = model.bitsUsedPerPixel();
    if (const auto* palette = dynamic_cast<const RgbPaletteModel*>(&model))
        report.paletteEntries = palette->entryCount();
}

} // namespace

namespace {

// A TIFF ("II" or "MM") is read by libtiff, as the converter reads it;
// false when the file is no TIFF.
bool inspectTiff(const std::string& path, ImageReport& report)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type check and all
    // reads then use this descriptor, so they concern the same file even if the path is replaced
    // meanwhile.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false; // the imaging library tells why
    struct stat status {};
    unsigned char head[2] = {};
    // The tests stop at the first failure, so only a regular file is read, and one shorter than
    // two bytes is no TIFF. Nothing past these two letters is looked at: a file that begins with
    // them but cannot be opened as TIFF is reported as damaged, not passed to the codecs.
    const bool tiff = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
                      ::pread(descriptor, head, 2, 0) == 2 &&
                      ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'));
    // Read on demand, not whole nor mapped: libtiff reads the directories
    // only, and a file shortened meanwhile is a damaged one, not a fault.
    struct Close {
        // Closes the descriptor on every way out below, the throw for a damaged file included.
        int descriptor;
        ~Close() { ::close(descriptor); }
    } closer{descriptor};
    if (!tiff)
        return false;
    report.format = "TIFF";
    const TiffFacts facts = ReadTiffFacts(descriptor, static_cast<std::uint64_t>(status.st_size));
    if (!facts.opened)
        throw std::runtime_error("damaged TIFF file: " +
                                 KVTCore::KVTStringToUTF8(KVTCore::KVTString(facts.reason.c_str())));
    // The facts hold unsigned 32-bit sizes and the report ints, so a width of 4294967295 is capped
    // at 2147483647 instead of turning negative.
    report.width = static_cast<int>(std::min<std::uint32_t>(facts.width, INT32_MAX));
    report.height = static_cast<int>(std::min<std::uint32_t>(facts.height, INT32_MAX));
    // Shown turned as the orientation says, as a sheet shows the page.
    report.orientation = facts.orientation >= 2 && facts.orientation <= 8 ? facts.orientation : 0;
    // Orientations 5 to 8 include a quarter turn, which swaps the sides: 3000 x 2000 stored with
    // orientation 6 is shown as 2000 x 3000.
    report.shownWidth = report.orientation >= 5 ? report.height : report.width;
    report.shownHeight = report.orientation >= 5 ? report.width : report.height;
    report.pages = facts.pages;
    // Counted for a whole pixel: 8 bits in each of 3 samples give 24.
    report.bitsUsed = facts.bitsPerSample * facts.samplesPerPixel;
    switch (facts.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
        // Only a single one-bit sample counts as bitonal; 8-bit grey, or one bit with an extra
        // sample, is grey.
        report.colourModel = facts.bitsPerSample == 1 && facts.samplesPerPixel == 1 ? "bitonal" : "grey";
        break;
    case PHOTOMETRIC_PALETTE:
        report.colourModel = "palette";
        // 8 bits give 256 entries. Above 16 bits the count is left at 0, which also keeps the
        // shift within an int.
        report.paletteEntries = facts.bitsPerSample <= 16 ? 1 << facts.bitsPerSample : 0;
        break;
    case PHOTOMETRIC_MASK:
        report.colourModel = "bitonal";
        break;
    case PHOTOMETRIC_RGB:
        report.colourModel = "RGB";
        break;
    default: // shown as RGB, held in another space
        report.colourModel = "RGB";
        report.storedColourSpace = facts.photometric == PHOTOMETRIC_SEPARATED ? "CMYK"
                                   : facts.photometric == PHOTOMETRIC_YCBCR   ? "YCbCr"
                                   : facts.photometric == PHOTOMETRIC_CIELAB  ? "CIELab"
                                                                              : "photometric " +
                                                                                    std::to_string(facts.photometric);
        break;
    }
    if (facts.hasDensity) {
        report.hasDensity = true;
        report.densityX = facts.x;
        report.densityY = facts.y;
        // libtiff numbers the units otherwise (inch 2, centimetre 3) than the report does
        // (centimetre 1, inch 2). With any other unit the figures are kept and the unit is 0.
        report.densityUnit = facts.resolutionUnit == RESUNIT_CENTIMETER ? 1 : facts.resolutionUnit == RESUNIT_INCH ? 2 : 0;
    }
    return true;
}

} // namespace

ImageReport inspectImage(const std::string& path)
{
    ImageReport report;
    report.file = path;
    // A false answer also covers a file that could not be opened; apart from the file name the
    // report is then still at its defaults, and the codecs' route finds the failure.
    if (inspectTiff(path, report))
        return report;
    // Must stay alive until the end: formatOf compares the codec found with the session's own, and
    // the image opened below depends on it.
    ImageSession session;
    const FileSpecifier file = localFile(path);
    ImageFormatCodec* codec = nullptr;
    int answer = NotRecognised;
    try {
        answer = FileReadDescriptor::identifyFile(file, codec);
    } catch (TEGULAException* e) {
        // A codec's library gave up on the file's headers.
        const std::string message = Tegula::toUtf8(e->message());
        // The message has been copied out by now, as it cannot be asked for after this.
        delete e;
        throw std::runtime_error(message);
    }
    if (answer == NotRecognised || !codec)
        throw std::runtime_error("not a recognised image file");
    // Set before the variant is judged, because the refusal below names the format.
    report.format = formatOf(session.codecs, codec);
    if (answer == UnsupportedVariant)
        throw std::runtime_error("unsupported variant of the " + report.format + " format");
    // A damaged file is not refused here: the code is kept for the formatters, and the file is
    // still opened for whatever it yields.
    report.identification = answer;
    try {
        FileReadDescriptor image(file);
        Size size;
        image.size(size);
        report.width = size.width;
        report.height = size.height;
        Size shown;
        image.representation().orientedSize(shown);
        report.shownWidth = shown.width;
        report.shownHeight = shown.height;
        // Only a JPEG's code comes from an Exif orientation; other codecs'
        // are their row order (a Targa's or BMP's bottom-up rows).
        if (report.format == std::string_view("JFIF")) {
            // The frame's code as the Exif value it stands for.
            static constexpr int ExifOf[8] = {1, 2, 4, 3, 5, 6, 8, 7};
            // Code 2 becomes Exif 4 and code 6 becomes 8. Code 0 is upright and is reported as 0,
            // not as Exif 1, so the formatters leave the orientation out; a code outside the table
            // gives 0 too.
            const int code = image.orientation();
            report.orientation = code > 0 && code < 8 ? ExifOf[code] : 0;
        }
        report.pages = image.frameCount();
        // The std::runtime_error thrown when there is no model passes both handlers below, since
        // they catch pointers only.
        const DataModel* model = image.dataModel();
        if (!model)
            throw std::runtime_error("no reader of the " + report.format + " format opened it");
        describeModel(*model, report);
        // Null leaves the field empty, and the formatters then omit it.
        if (const char* stored = image.storedColourSpace())
            report.storedColourSpace = stored;
        // The property is owned here. If there is none, the cast of a null pointer gives null and
        // hasDensity stays false.
        const std::unique_ptr<FormatCodecPropertyInterface> property(image.getProperty(PropertyDensity));
        if (const auto* density = dynamic_cast<const FormatCodecDensity*>(property.get())) {
            report.hasDensity = true;
            density->resolution(report.densityX, report.densityY);
            density->unit(report.densityUnit);
        }
    } catch (ImageLimitException* e) {
        // Handled apart from other library failures so that the message can give the size, read
        // before the exception is deleted.
        const std::string message = beyondTheLimit(static_cast<double>(e->width()), static_cast<double>(e->height()));
        delete e;
        throw std::runtime_error(message);
    } catch (TEGULAException* e) {
        const std::string message = Tegula::toUtf8(e->message());
        delete e;
        throw std::runtime_error(message);
    }
    return report;
}

namespace {

// What an Exif orientation asks for, in exiftool's words.
const char* orientationName(int orientation)
{
    // Indexed by the Exif value itself, with an empty name at 0 to keep the positions aligned.
    static constexpr const char* Names[9] = {"",
                                             "horizontal (normal)",
                                             "mirror horizontal",
                                             "rotate 180",
                                             "mirror vertical",
                                             "mirror horizontal and rotate 270 CW",
                                             "rotate 90 CW",
                                             "mirror horizontal and rotate 90 CW",
                                             "rotate 270 CW"};
    return orientation >= 0 && orientation <= 8 ? Names[orientation] : "";
}

} // namespace

// Facts that do not apply are left out instead of printed empty. The file name goes through
// printable here, while the JSON is given it as it is.
std::string formatImageText(const ImageReport& report)
{
    std::string out = "file: " + printable(report.file) + "\n";
    out += "format: " + report.format + "\n";
    if (report.identification == Damaged)
        out += "identification: damaged\n";
    // The size it is shown at; the stored one beside the orientation.
    out += "width: " + std::to_string(report.shownWidth) + "\n";
    out += "height: " + std::to_string(report.shownHeight) + "\n";
    // For orientation 6 of a 3000 x 2000 image this gives "orientation: 6, rotate 90 CW (stored
    // 3000 x 2000)".
    if (report.orientation != 0)
        out += "orientation: " + std::to_string(report.orientation) + ", " + orientationName(report.orientation) +
               " (stored " + std::to_string(report.width) + " x " + std::to_string(report.height) + ")\n";
    out += "pages: " + std::to_string(report.pages) + "\n";
    // The line is built in parts: "colour model: palette, 256 entries, 8 bits used", where the
    // entries appear for a palette only.
    out += "colour model: " + report.colourModel;
    if (report.colourModel == "palette")
        out += ", " + std::to_string(report.paletteEntries) + " entries";
    out += ", " + std::to_string(report.bitsUsed) + " bits used\n";
    if (!report.storedColourSpace.empty())
        out += "stored colour space: " + report.storedColourSpace + "\n";
    if (report.hasDensity)
        out += "density: " + number(report.densityX) + " x " + number(report.densityY) + " " +
               unitName(report.densityUnit) + "\n";
    return out;
}

// Width means something else here than in the text: for 3000 x 2000 with orientation 6 the JSON
// has width 3000 and shownWidth 2000, while the text says "width: 2000".
std::string formatImageJSON(const ImageReport& report)
{
    JsonObject json;
    json.text("file", report.file).text("format", report.format);
    if (report.identification == Damaged)
        json.text("identification", "damaged");
    // width and height as stored; shown, as turned upright.
    json.integer("width", report.width).integer("height", report.height);
    json.integer("shownWidth", report.shownWidth).integer("shownHeight", report.shownHeight);
    if (report.orientation != 0)
        json.integer("orientation", report.orientation);
    json.integer("pages", report.pages);
    json.text("colourModel", report.colourModel);
    if (report.colourModel == "palette")
        json.integer("paletteEntries", report.paletteEntries);
    json.integer("bitsUsed", report.bitsUsed);
    if (!report.storedColourSpace.empty())
        json.text("storedColourSpace", report.storedColourSpace);
    if (report.hasDensity) {
        // A resolution that is not finite is no number: it is left out.
        JsonObject density;
        density.number("x", report.densityX).number("y", report.densityY);
        // Written even without a unit, as "none", so a density object always has this key.
        density.text("unit", unitName(report.densityUnit));
        json.object("density", density);
    }
    return json.str() + "\n";
}

namespace {

int runImageInfo(const Arguments& args, std::ostream& out, std::ostream& err)
{
    const std::string& file = args.operands[0];
    if (const std::optional<int> status = standardStreamRefused(ImageInfoCommand, args, err))
        return *status;
    if (!readableFile(file, err))
        return 1;
    try {
        // The report is complete before anything is printed, so a file that fails leaves out
        // untouched. Within the try this variable hides the function report; the handler lies
        // outside its scope and calls the function.
        const ImageReport report = inspectImage(file);
        out << (args.has("json") ? formatImageJSON(report) : formatImageText(report));
        return outputWritten(out, err);
    } catch (const std::exception& e) {
        report(err, file, e.what());
    }
    return 1;
}

} // namespace

// Only the library's pointers are caught here; a command handles its own std::exceptions, as both
// callers' commands do around their main work. A caught pointer ends in status 1 with one line on
// err, which has a fallback text if the message is empty.
int runImagingCommand(int (*command)(const Arguments&, std::ostream&, std::ostream&), const Arguments& args,
                      std::ostream& out, std::ostream& err)
{
    // Declared outside the try so that it lives through the command and the handler alike.
    const ImageWarnings warnings(err);
    // The imaging library throws pointers: none leaves the command.
    try {
        return command(args, out, err);
    } catch (TEGULAException* e) {
        const std::string message = toUtf8(e->message());
        delete e;
        err << "ensemble: " << (message.empty() ? "the imaging library failed" : message) << "\n";
    }
    return 1;
}


int runImageInfoCommand(const Arguments& args, std::ostream& out, std::ostream& err)
{
    return runImagingCommand(&runImageInfo, args, out, err);
}

} // namespace EnsembleCli

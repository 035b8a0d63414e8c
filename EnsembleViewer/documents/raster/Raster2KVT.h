#pragma once

// The raster converter: one raster image file (BMP, CALS, FLIC, GIF, IG4,
// JFIF, PCX, PICT, PNG, RLC, Targa or TIFF) becomes a package with one sheet
// per image page. The image's bytes are stored unchanged as the sheet's
// raster overlay; a multi-page TIFF is cut into single-page TIFFs without
// decoding. Size, density and depth come from the imaging library (the TIFF
// route reads them itself), the paper from the paper tables.

#include "kvtcore/File.h"
#include "kvtcore/Stream.h"
#include "kvtcore/String.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TiffPageStore;

namespace KVTToolkit {
class KVTPackageWriter;
class KVTSource;
} // namespace KVTToolkit

namespace Tegula {
class FileReadDescriptor;
class TEGULASession;
struct StandardCodecs;
} // namespace Tegula

// Answers of Convert.
enum RasterConvertResult : int {
    RasterConverted = 0,
    RasterNoSession = -1,           // no page file name, or the session was not made
    RasterDescriptorFailed = -7,    // the descriptor's reason code 0
    RasterUnsupportedVariant = -8,  // identification 1 or reason code 1
    RasterIdentifyFailed = -9,      // any other identification answer, reason code 2 or others
    RasterWrongRepresentation = -10, // reason code 3
    RasterNoCodec = -11,            // reason code 4
    RasterNotAnImage = -12,         // cannot be opened, under two bytes, unknown, or the identification threw
    RasterDamaged = -13,            // the codec called the file damaged
    RasterNotAFile = -18,           // not a regular file (a FIFO, a device, a folder)
    RasterPagesLost = -19,          // written, but pages the file declares could not be stored
    RasterTooManyPages = -20,       // more pages than one package holds sheets; nothing converted
};

// The paper table of a conversion: the one chosen for the process (the
// settings' or the locale's), or one the caller forces.
enum class RasterPaperTable { Chosen, Metric, Inch };

// What the converter is used through. One converter serves one Convert.
class CRaster2KVT {
public:
    virtual ~CRaster2KVT() = default;
    // Writes the package for the image. measurementMode 3: the user measures
    // in metric units, any other value (2): in inches. Answers 0 or one of
    // the negative results above; other failures are KVTExceptions, thrown
    // after everything was cleaned up. Conversions in one process run one
    // at a time (the imaging lock).
    virtual int Convert(const wchar_t* imagePath, const wchar_t* packagePath, int measurementMode) = 0;
};

// The source file's record every sheet of one conversion carries.
struct SourceFileInfo {
    std::wstring creationTime;
    std::wstring modificationTime;
    std::wstring path;
    std::wstring fileName; // the path after its last "/"
};

class CRaster2KVTImp : public CRaster2KVT {
public:
    class _FindIFace;

    explicit CRaster2KVTImp(const wchar_t* author);
    ~CRaster2KVTImp() override;
    CRaster2KVTImp(const CRaster2KVTImp&) = delete;
    CRaster2KVTImp& operator=(const CRaster2KVTImp&) = delete;

    int Convert(const wchar_t* imagePath, const wchar_t* packagePath, int measurementMode) override;

    // The general route, through the imaging library.
    int ConvertImage(const wchar_t* imagePath, const wchar_t* packagePath);
    // Reads the whole file into sourceBytes (refusing 4 GiB or more) and
    // fills the record; the writer and output file are made first.
    void PrepareSource(const wchar_t* imagePath, const wchar_t* packagePath, SourceFileInfo& info);
    // Writes the package from the added sheets (XML and images that are not
    // compressed already deflated).
    void WritePackage();
    // Undoes what a conversion set up: descriptor, session, files, bytes,
    // the thread's priority.
    void CleanUp() noexcept;

    // Image facts, filled by the routes and read by the paper matching.
    std::unique_ptr<KVTCore::KVTFile> outputFile;
    std::unique_ptr<KVTCore::KVTFile> sourceFile;
    KVTCore::KVTString author;
    std::uint32_t imageWidth = 0;
    std::uint32_t imageHeight = 0;
    float horizontalDensity = 0;
    float verticalDensity = 0;
    std::int32_t bitsPerPixel = 0;
    bool inchFallback = true;
    // 3: per centimetre; any other value per inch (the TIFF ResolutionUnit codes).
    std::int32_t densityUnitCode = 2;
    std::unique_ptr<unsigned char[]> sourceBytes;
    std::uint32_t sourceSize = 0;
    std::int32_t measurementMode = 2;
    std::unique_ptr<Tegula::FileReadDescriptor> imageDescriptor;
    std::int32_t savedPriority = 0;
    RasterPaperTable paperTable = RasterPaperTable::Chosen;
    // False: the package is put in place only where no file has appeared
    // meanwhile (a caller that checked the path once before).
    bool replaceExisting = true;
    // Why the last Convert gave a negative answer, when more is known than
    // the answer says (the system's or the TIFF library's reason), or the
    // whole message of the failure it raised.
    std::wstring failureReason;
    // One line per page that could not be stored ("page 3: ..."), in page order.
    std::vector<std::wstring> pageWarnings;
    // Owns the sheets once they are added (its manifest deletes them).
    std::unique_ptr<KVTToolkit::KVTPackageWriter> writer;
    // The page TIFFs the sheets' resources read from, kept until the writer
    // goes; their strips are read from sourceBytes, kept as long.
    std::unique_ptr<TiffPageStore> pageStore;
    // The properties every sheet of this conversion carries, copied for each.
    struct SheetProperties;
    std::unique_ptr<SheetProperties> sheetProperties;

    static constexpr int PackageDeflateLevel = 6;

private:
    std::unique_ptr<Tegula::StandardCodecs> _codecs;
    bool _sessionMade = false;
    bool _writing = false; // a failure now is the package's
};

// Null when out of memory. A null author is an empty one.
CRaster2KVT* CreateRaster2KVT(const wchar_t* author);

// The record of the file at `path`, its path made absolute; all four texts
// empty when its attributes cannot be read. The creation time is the birth time where the
// file system keeps one, else the last-write time.
SourceFileInfo FillSourceFileInfo(const std::wstring& path);

// "%04d-%02d-%02dT%02d:%02d:%02d.000" of a UTC time (now when null); empty
// when it cannot be formatted.
std::wstring FormatTimeInstant(const std::time_t* utc);

// The most sheets one package holds: its zip has no 64-bit records, so at
// most 65,535 entries, of which the type record and the manifest take two
// and each sheet two (its descriptor and its raster overlay).
std::uint32_t RasterLargestSheetCount() noexcept;
// Empty when `pages` sheets fit one package; else why the image is refused
// ("50000 pages, more than the 32766 one package holds").
std::wstring RasterTooManyPagesReason(std::uint64_t pages);

// Adds one sheet for the converter's image facts: the paper, the centred
// placement, the title (file name, page number above 0, size and depth),
// the time, description and author properties, and the raster overlay over
// `bytes` (not copied; they must outlive the write), stored as they are
// when `compressed`, else deflated. The source's times and description
// are made from the first sheet's `info` of a conversion and the author
// from the converter, and copied for the others (`PrepareSource` and
// `CleanUp` forget them; the sheet's own times are made again when the
// clock's second changes): every sheet of one conversion must come with
// the same source's `info`. The description is the source's absolute path
// as text for people: the package's XML holds text only, so a byte of the
// path that is not UTF-8 is written as U+FFFD there (the package is no
// way back to the file).
void AddRasterSection(CRaster2KVTImp& converter, KVTToolkit::KVTPackageWriter& writer,
                      const KVTToolkit::KVTSource& source, const SourceFileInfo& info, const unsigned char* bytes,
                      std::uint32_t size, const wchar_t* mime, int pageNumber, bool compressed);
// The same of an overlay whose bytes lie in pieces, end to end (a cut page
// whose strips are read where the source holds them).
void AddRasterSection(CRaster2KVTImp& converter, KVTToolkit::KVTPackageWriter& writer,
                      const KVTToolkit::KVTSource& source, const SourceFileInfo& info,
                      std::vector<KVTCore::KVTBytePiece> pieces, const wchar_t* mime, int pageNumber, bool compressed);

// Test hooks of the process (used under the imaging lock).
namespace RasterConverterHooks {
// Called with the session before the eleven codecs register, so that a
// codec of the test's answers first. Empty: none.
void SetCodecHook(std::function<void(Tegula::TEGULASession&)> hook);
// While set, every source file's attributes count as unreadable.
void SetSourceInfoFault(bool fault);
} // namespace RasterConverterHooks

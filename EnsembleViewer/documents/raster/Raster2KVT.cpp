#define KVT_SOURCE_UNIT L"EnsembleViewer/documents/raster/Raster2KVT"

#include "EnsembleViewer/documents/raster/Raster2KVT.h"

#include "EnsembleViewer/documents/raster/PaperMatch.h"
#include "EnsembleViewer/documents/raster/TiffRoute.h"
#include "EnsembleViewer/shell/ImagingLock.h"
#include "kvt/package/GraphicResource.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/Source.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Stream.h"
#include "kvtcore/WorkFile.h"
#include "kvtcore/zip/ZipFormat.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"
#include "tegula/CodecProperties.h"
#include "tegula/DataModel.h"
#include "tegula/Exception.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/Session.h"
#include "tegula/codecs/StandardCodecs.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <utility>

using KVTCore::KVTString;

namespace {

std::function<void(Tegula::TEGULASession&)>& codecHook()
{
    static auto* hook = new std::function<void(Tegula::TEGULASession&)>;
    return *hook;
}

bool gSourceInfoFault = false;

// A package resource holds at most 4 GiB less one byte.
constexpr std::uint64_t kLargestSource = 0xFFFFFFFFull;

constexpr const wchar_t* kMimeTypes[Tegula::StandardCodecs::Count] = {
    L"image/bmp", L"image/cals", L"image/flic", L"image/gif", L"image/ig4",   L"image/jpeg",
    L"image/pcx", L"image/pict", L"image/png",  L"image/rlc", L"image/targa",
};

// Formats whose pixels are entropy or dictionary coded: deflate gains nothing.
constexpr bool kCompressedFormats[Tegula::StandardCodecs::Count] = {
    false, true, false, true, true, true, false, false, true, false, false,
};

Tegula::FileSpecifier specifierOf(const wchar_t* path)
{
    std::u16string units;
    for (const wchar_t* p = path; p && *p; ++p)
        units.push_back(static_cast<char16_t>(*p));
    return Tegula::FileSpecifier(Tegula::utf16Buffer(units), 0);
}

std::wstring wideOf(const Tegula::StringBuffer& text)
{
    const std::u16string units = Tegula::toUtf16Text(text);
    return std::wstring(units.begin(), units.end());
}

// An imaging failure while the image facts are read reaches the caller as
// the toolkit's exception; the library's own object is deleted here.
[[noreturn]] void rethrowImaging(Tegula::TEGULAException* e, const char* function)
{
    std::wstring message = L"The image cannot be read: " + wideOf(e->message());
    delete e;
    KVT_THROW(KVTIOException, message.c_str(), function);
}

int descriptorResult(std::int32_t code)
{
    switch (code) {
    case 0:
        return RasterDescriptorFailed;
    case 1:
        return RasterUnsupportedVariant;
    case 3:
        return RasterWrongRepresentation;
    case 4:
        return RasterNoCodec;
    default:
        return RasterIdentifyFailed;
    }
}

int bitsOfDataType(std::int32_t dataType)
{
    switch (dataType) {
    case 0:
        return 1;
    case 1:
        return 8;
    case 2:
        return 16;
    case 3:
        return 32;
    case 4:
        return 64;
    default:
        return 1;
    }
}

// The texts every sheet's properties name, made once (never destroyed, as
// conversions may run while the program's statics end).
struct PropertyTexts {
    KVTString sourceCreationTime{L"sourceCreationTime"}, sourceModificationTime{L"sourceModificationTime"},
        creationTime{L"creationTime"}, modificationTime{L"modificationTime"}, description{L"description"},
        author{L"author"}, timeInstant{L"timeInstant"}, none;
};

const PropertyTexts& propertyTexts()
{
    static const PropertyTexts& texts = *new PropertyTexts;
    return texts;
}

std::unique_ptr<KVTToolkit::KVTProperty> timeProperty(const KVTString& name, const std::wstring& value)
{
    if (value.empty())
        return nullptr;
    const PropertyTexts& texts = propertyTexts();
    return std::make_unique<KVTToolkit::KVTProperty>(name, KVTString(value.c_str()), texts.none, texts.timeInstant,
                                                     texts.none);
}

std::unique_ptr<KVTToolkit::KVTProperty> textProperty(const KVTString& name, const KVTString& value)
{
    const PropertyTexts& texts = propertyTexts();
    return std::make_unique<KVTToolkit::KVTProperty>(name, value, texts.none, texts.none, texts.none);
}

// The time a sheet is made, formatted once a second: a second makes
// hundreds of pages.
const std::wstring& sheetTime()
{
    thread_local std::time_t formattedAt = -1;
    thread_local std::wstring formatted;
    const std::time_t now = std::time(nullptr);
    if (now != formattedAt || formatted.empty()) {
        formatted = FormatTimeInstant(&now);
        formattedAt = now;
    }
    return formatted;
}

// Decimal digits and a sign only: each is its own unit.
void appendNumber(std::wstring& text, long long number)
{
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    for (const char* digit = digits; digit != end; ++digit)
        text += static_cast<wchar_t>(*digit);
}

} // namespace

// In the order a sheet lists them; null where the sheets have none. A copy
// shares the original's interned name and texts, where a new property
// looks each of them up.
struct CRaster2KVTImp::SheetProperties {
    std::unique_ptr<KVTToolkit::KVTProperty> made[6];
    std::wstring time; // the sheet time of the creation and modification times
};

namespace {

const CRaster2KVTImp::SheetProperties& sheetPropertiesOf(CRaster2KVTImp& converter, const SourceFileInfo& info)
{
    const PropertyTexts& texts = propertyTexts();
    std::unique_ptr<CRaster2KVTImp::SheetProperties>& kept = converter.sheetProperties;
    if (!kept) {
        auto made = std::make_unique<CRaster2KVTImp::SheetProperties>();
        made->made[0] = timeProperty(texts.sourceCreationTime, info.creationTime);
        made->made[1] = timeProperty(texts.sourceModificationTime, info.modificationTime);
        if (!info.path.empty())
            made->made[4] = textProperty(texts.description, info.path.c_str());
        if (converter.author.unitCount() != 0)
            made->made[5] = textProperty(texts.author, converter.author);
        kept = std::move(made);
    }
    const std::wstring& now = sheetTime();
    if (!kept->made[2] || kept->time != now) {
        kept->made[2] = timeProperty(texts.creationTime, now);
        kept->made[3] = timeProperty(texts.modificationTime, now);
        kept->time = now;
    }
    return *kept;
}

// Runs the clean-up on every way out of a conversion.
struct CleanUpOnExit {
    CRaster2KVTImp& converter;
    ~CleanUpOnExit() { converter.CleanUp(); }
};

std::wstring systemReason(int error) { return KVTPlatform::WidePath(std::strerror(error)); }

} // namespace

void RasterConverterHooks::SetCodecHook(std::function<void(Tegula::TEGULASession&)> hook)
{
    codecHook() = std::move(hook);
}

void RasterConverterHooks::SetSourceInfoFault(bool fault) { gSourceInfoFault = fault; }

CRaster2KVTImp::CRaster2KVTImp(const wchar_t* author_) : author(author_)
{
    savedPriority = GetThreadPriority(GetCurrentThread());
    if (savedPriority == THREAD_PRIORITY_ERROR_RETURN)
        savedPriority = THREAD_PRIORITY_NORMAL;
}

CRaster2KVTImp::~CRaster2KVTImp() { CleanUp(); }

CRaster2KVT* CreateRaster2KVT(const wchar_t* author)
{
    try {
        return new (std::nothrow) CRaster2KVTImp(author);
    } catch (const KVTCore::KVTException&) {
        return nullptr; // the author text could not be copied
    }
}

int CRaster2KVTImp::Convert(const wchar_t* imagePath, const wchar_t* packagePath, int mode)
{
    static const char* const function = "CRaster2KVTImp::Convert";
    std::lock_guard<std::mutex> hold(OvImagingLock());
    measurementMode = mode;
    failureReason.clear();
    pageWarnings.clear();
    // A converter used again starts each file from the facts it was made
    // with: a tag the file leaves out takes no earlier file's value.
    imageWidth = imageHeight = 0;
    horizontalDensity = verticalDensity = 0;
    bitsPerPixel = 0;
    densityUnitCode = 2;
    unsigned char head[2] = {};
    ssize_t got = 0;
    if (imagePath && *imagePath) {
        // Without blocking: a FIFO or a device is refused, never waited on.
        const int descriptor = ::open(KVTPlatform::NativePath(imagePath).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) {
            failureReason = systemReason(errno);
            return RasterNotAnImage;
        }
        struct stat status {};
        const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
        if (regular)
            got = ::pread(descriptor, head, 2, 0);
        ::close(descriptor);
        if (!regular)
            return RasterNotAFile;
    }
    if (got < 2)
        return RasterNotAnImage;
    const std::wstring image = imagePath;
    const std::wstring package = packagePath ? packagePath : L"";
    try {
        if ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))
            return ConvertTiff(imagePath, *this, packagePath);
        return ConvertImage(imagePath, packagePath);
    } catch (const KVTCore::KVTException& e) {
        // The file that failed leads the message, and the system's reason
        // follows when the message has none.
        const int error = errno;
        const bool writing = _writing;
        _writing = false;
        std::wstring message = KVTCore::KVTWorkFile::Raised(e) ? KVTPlatform::WidePath(KVTCore::KVTWorkFile::Message(e))
                                                              : std::wstring(e.message());
        const std::wstring& file = writing ? package : image;
        if (message.compare(0, file.size() + 1, file + L":") != 0) {
            // A write the system refused (a full disk, a size limit) fails as
            // an I/O error right after the call that set errno.
            if (writing && error != 0 && std::wstring_view(e.type()) == L"KVTIOException" &&
                message.find(L": ") == std::wstring::npos)
                message += L": " + systemReason(error);
            message = file + L": " + message;
        }
        // Whole here: the exception holds 511 units, which a long path passes.
        failureReason = message;
        KVT_THROW(KVTIOException, message.c_str(), function);
    }
}

int CRaster2KVTImp::ConvertImage(const wchar_t* imagePath, const wchar_t* packagePath)
{
    static const char* const function = "CRaster2KVTImp::ConvertImage";
    // At any length: a MAX_PATH buffer would leave a longer folder empty,
    // and the paging file would go to the current folder.
    const std::wstring pageFile = KVTPlatform::TemporaryFileName(KVTPlatform::TemporaryFolderPath(), L"IMG");
    if (pageFile.empty())
        return RasterNoSession;
    CleanUpOnExit cleanUp{*this};

    Tegula::TEGULASession* session = nullptr;
    try {
        session = Tegula::getOrCreateSession(specifierOf(pageFile.c_str()), 0);
    } catch (Tegula::TEGULAException* e) {
        delete e; // no paging file: no session
    }
    // The session holds its paging file open; the name goes at once, so a
    // conversion that is killed leaves nothing behind.
    DeleteFileW(pageFile.c_str());
    if (!session)
        return RasterNoSession;
    _sessionMade = true;
    session->setMemoryLimit(0);
    if (codecHook())
        codecHook()(*session);
    _codecs.reset(new (std::nothrow) Tegula::StandardCodecs);
    if (_codecs)
        _codecs->registerWith(*session);

    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);

    const Tegula::FileSpecifier image = specifierOf(imagePath);
    Tegula::ImageFormatCodec* codec = nullptr;
    int answer = Tegula::NotRecognised;
    try {
        answer = Tegula::FileReadDescriptor::identifyFile(image, codec);
    } catch (Tegula::TEGULAException* e) {
        delete e;
        return RasterNotAnImage;
    }
    switch (answer) {
    case Tegula::Readable:
        break;
    case Tegula::UnsupportedVariant:
        return RasterUnsupportedVariant;
    case Tegula::NotRecognised:
        return RasterNotAnImage;
    case Tegula::Damaged:
        return RasterDamaged;
    default:
        return RasterIdentifyFailed;
    }

    try {
        imageDescriptor.reset(new Tegula::FileReadDescriptor(image));
    } catch (Tegula::FileDescriptorException* e) {
        const std::int32_t code = e->code();
        delete e;
        return descriptorResult(code);
    } catch (Tegula::ImageLimitException* e) {
        // A frame too large to open, as one that does not open.
        delete e;
        return RasterDamaged;
    } catch (Tegula::TEGULAException* e) {
        rethrowImaging(e, function);
    }

    const wchar_t* mime = L"";
    bool compressed = false;
    for (int i = 0; _codecs && i < Tegula::StandardCodecs::Count; ++i)
        if (_codecs->all[i] == codec) {
            mime = kMimeTypes[i];
            compressed = kCompressedFormats[i];
        }

    try {
        // A frame that does not open has no model: nothing to place.
        const Tegula::DataModel* model = imageDescriptor->dataModel();
        if (!model)
            return RasterDamaged;
        Tegula::Size size;
        // Upright, as a frame stored turned is shown.
        imageDescriptor->representation().orientedSize(size);
        imageWidth = static_cast<std::uint32_t>(size.width);
        imageHeight = static_cast<std::uint32_t>(size.height);
        double x = 150, y = 150;
        int unit = 2;
        const std::unique_ptr<Tegula::FormatCodecPropertyInterface> property(
            imageDescriptor->getProperty(Tegula::PropertyDensity));
        if (const auto* density = dynamic_cast<const Tegula::FormatCodecDensity*>(property.get())) {
            density->resolution(x, y);
            density->unit(unit);
            if (unit == 0) { // an aspect ratio only: no density
                x = y = 150;
                unit = 2;
            } else if (!(x > 1)) { // only the horizontal one is tested; the unit stays
                x = y = 150;
            }
        }
        if (imageDescriptor->representation().orientation() >= 4)
            std::swap(x, y);
        horizontalDensity = static_cast<float>(x);
        verticalDensity = static_cast<float>(y);
        densityUnitCode = unit == 1 ? 3 : 2;
        // The image's own depth (24 for RGB), not the delivered pixels' width.
        bitsPerPixel = model->bitsUsedPerPixel() > 0 ? model->bitsUsedPerPixel() : bitsOfDataType(model->dataType());
    } catch (Tegula::TEGULAException* e) {
        rethrowImaging(e, function);
    }
    inchFallback = measurementMode != 3;

    SourceFileInfo info;
    PrepareSource(imagePath, packagePath, info);
    const KVTToolkit::KVTSource source;
    AddRasterSection(*this, *writer, source, info, sourceBytes.get(), sourceSize, mime, -1, compressed);
    WritePackage();
    return RasterConverted;
}

void CRaster2KVTImp::WritePackage()
{
    _writing = true;
    errno = 0;
    writer->write(KVTString(), KVTString(), KVTString(), KVTString(), KVTString(), PackageDeflateLevel);
    _writing = false;
}

void CRaster2KVTImp::PrepareSource(const wchar_t* imagePath, const wchar_t* packagePath, SourceFileInfo& info)
{
    static const char* const function = "CRaster2KVTImp::PrepareSource";
    sheetProperties.reset(); // the last conversion's source is not this one's
    outputFile = std::make_unique<KVTCore::KVTFile>(KVTString(packagePath));
    writer = std::make_unique<KVTToolkit::KVTPackageWriter>(*outputFile, KVTString(), nullptr);
    writer->setReplaceExisting(replaceExisting);
    // A page's descriptor is about a kilobyte: deflating it saves some 600
    // bytes of a temporary package and costs more than the page's raw copy.
    writer->setDescriptorLevel(0);
    // Its sheets' records repeat: the fastest level packs 1,000 pages' 434 KB
    // to 17.5 KB, level 6 to 15 KB in four times the time.
    writer->setManifestLevel(1);
    sourceFile = std::make_unique<KVTCore::KVTFile>(KVTString(imagePath));
    info = FillSourceFileInfo(imagePath ? imagePath : L"");

    KVTCore::KVTStreamFileDescriptor file(*sourceFile, L"rb");
    file.open();
    const std::uint64_t size = file.size();
    if (size > kLargestSource)
        KVT_THROW(KVTIOException, L"The image file is too large for a package resource", function);
    // Exactly the file, read once; the writer reads the resource from here.
    sourceBytes.reset(new (std::nothrow) unsigned char[size != 0 ? size : 1]);
    if (!sourceBytes)
        KVT_THROW(KVTMemoryException, L"Failed to allocate memory", function);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t read = file.read(sourceBytes.get() + done, static_cast<std::size_t>(size) - done);
        if (read == 0)
            KVT_THROW(KVTIOException, L"The image file ended before its size", function);
        done += read;
    }
    file.close();
    sourceSize = static_cast<std::uint32_t>(size);
}

void CRaster2KVTImp::CleanUp() noexcept
{
    imageDescriptor.reset();
    if (_sessionMade) {
        Tegula::destroySession();
        _sessionMade = false;
    }
    _codecs.reset();
    writer.reset(); // with the sheets, their resources and the streams over the bytes
    pageStore.reset();
    sheetProperties.reset();
    sourceFile.reset();
    outputFile.reset();
    sourceBytes.reset();
    sourceSize = 0;
    SetThreadPriority(GetCurrentThread(), savedPriority);
}

std::wstring FormatTimeInstant(const std::time_t* utc)
{
    const std::time_t when = utc ? *utc : std::time(nullptr);
    std::tm parts{};
    if (!gmtime_r(&when, &parts))
        return std::wstring();
    wchar_t text[64];
    const int written = std::swprintf(text, 64, L"%04d-%02d-%02dT%02d:%02d:%02d.000", parts.tm_year + 1900,
                                      parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return written > 0 ? std::wstring(text, static_cast<std::size_t>(written)) : std::wstring();
}

SourceFileInfo FillSourceFileInfo(const std::wstring& path)
{
    SourceFileInfo info;
    if (gSourceInfoFault || path.empty())
        return info;
    struct statx status {};
    if (statx(AT_FDCWD, KVTPlatform::NativePath(path).c_str(), 0, STATX_BTIME | STATX_MTIME, &status) != 0)
        return info;
    const std::time_t written = static_cast<std::time_t>(status.stx_mtime.tv_sec);
    const std::time_t born =
        (status.stx_mask & STATX_BTIME) != 0 ? static_cast<std::time_t>(status.stx_btime.tv_sec) : written;
    info.creationTime = FormatTimeInstant(&born);
    info.modificationTime = FormatTimeInstant(&written);
    info.path = path;
    if (path[0] != L'/') {
        char* folder = ::getcwd(nullptr, 0);
        if (folder) {
            std::wstring absolute = KVTPlatform::WidePath(folder);
            std::free(folder);
            std::wstring_view rest = path;
            while (rest.compare(0, 2, L"./") == 0)
                rest.remove_prefix(2);
            if (absolute.empty() || absolute.back() != L'/')
                absolute += L'/';
            info.path = absolute + std::wstring(rest);
        }
    }
    const std::size_t slash = info.path.rfind(L'/');
    info.fileName = slash == std::wstring::npos ? info.path : info.path.substr(slash + 1);
    return info;
}

std::uint32_t RasterLargestSheetCount() noexcept
{
    constexpr std::uint32_t fixedEntries = 2; // the type record and the manifest
    return (KVTCore::KVTZipFormat::MaximumEntries - fixedEntries) / 2;
}

std::wstring RasterTooManyPagesReason(std::uint64_t pages)
{
    const std::uint32_t largest = RasterLargestSheetCount();
    if (pages <= largest)
        return std::wstring();
    return std::to_wstring(pages) + L" pages, more than the " + std::to_wstring(largest) + L" one package holds";
}

void AddRasterSection(CRaster2KVTImp& converter, KVTToolkit::KVTPackageWriter& writer,
                      const KVTToolkit::KVTSource& source, const SourceFileInfo& info, const unsigned char* bytes,
                      std::uint32_t size, const wchar_t* mime, int pageNumber, bool compressed)
{
    AddRasterSection(converter, writer, source, info, std::vector<KVTCore::KVTBytePiece>{{bytes, size}}, mime,
                     pageNumber, compressed);
}

void AddRasterSection(CRaster2KVTImp& converter, KVTToolkit::KVTPackageWriter& writer,
                      const KVTToolkit::KVTSource& source, const SourceFileInfo& info,
                      std::vector<KVTCore::KVTBytePiece> pieces, const wchar_t* mime, int pageNumber, bool compressed)
{
    const PaperPlacement placement = ComputePaper(converter);
    const double clip[4] = {0, 0, placement.paper.width, placement.paper.height};
    const KVTToolkit::KVTPaper paper(placement.paper.width, placement.paper.height,
                                     placement.paper.inches ? KVTToolkit::KVTPaper::Inches
                                                            : KVTToolkit::KVTPaper::Millimetres,
                                     0xFFFFFF, clip, true);

    std::wstring title;
    title.reserve(info.fileName.size() + 40);
    title += info.fileName;
    if (pageNumber > 0) {
        title += L' ';
        appendNumber(title, pageNumber);
    }
    title += L' ';
    appendNumber(title, converter.imageWidth);
    title += L'x';
    appendNumber(title, converter.imageHeight);
    title += L'x';
    appendNumber(title, converter.bitsPerPixel);

    auto sheet = std::make_unique<KVTToolkit::KVTLaminaSection>(title.c_str(), KVTString(), 1.0, source, 0xFFFFFFu,
                                                               &paper);
    auto image = std::make_unique<KVTToolkit::KVTImageResource>(KVTString(), KVTToolkit::KVTResourceRole::RasterOverlay,
                                                                mime, KVTString(), KVTString(), KVTString(),
                                                                KVTString());

    for (const auto& property : sheetPropertiesOf(converter, info).made)
        if (property)
            sheet->addProperty(new KVTToolkit::KVTProperty(*property), true);

    // One pixel in paper units, the image centred on the paper.
    const double toPaper = placement.paper.inches ? 1.0 : 25.4;
    const double perCentimetre = converter.densityUnitCode == 3 ? 2.54 : 1.0;
    const double sx = toPaper / (static_cast<double>(converter.horizontalDensity) * perCentimetre);
    const double sy = toPaper / (static_cast<double>(converter.verticalDensity) * perCentimetre);
    const double tx = (placement.paper.width - placement.imageWidth) * 0.5;
    const double ty = (placement.paper.height - placement.imageHeight) * 0.5;
    const double transform[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1};
    image->configureGraphic(transform, nullptr, nullptr, true, 0, 0, KVTToolkit::KVTGraphicResource::OrientationNone);
    const int depth = converter.bitsPerPixel < 0 ? 0 : converter.bitsPerPixel > 255 ? 255 : converter.bitsPerPixel;
    image->configureImage(static_cast<std::uint8_t>(depth), false, false, 0, nullptr);
    image->setInputStream(new KVTCore::KVTBufferInputStream(std::move(pieces)), 0);
    image->setAlreadyCompressed(compressed);

    sheet->addResource(image.get(), true, true, true, nullptr);
    image.release();
    writer.addSection(sheet.get(), nullptr);
    sheet.release(); // the writer's manifest owns it now
}

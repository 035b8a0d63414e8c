#include "EnsembleViewer/shell/SheetOverlay.h"

#include "EnsembleViewer/shell/ImagingLock.h"
#include "EnsembleViewer/shell/TiffInput.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/Stream.h"
#include "kvtcore/posix/FileSystem.h"
#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/ReorientFilter.h"
#include "tegula/RowProvider.h"
#include "tegula/Session.h"
#include "tegula/StringBuffer.h"
#include "tegula/codecs/StandardCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct StreamCloser {
    void operator()(std::FILE* stream) const noexcept { std::fclose(stream); }
};
using TemporaryStream = std::unique_ptr<std::FILE, StreamCloser>;

// The image's bytes in a temporary file without a name: nothing is left
// behind, however the process ends.
TemporaryStream CopyToNamelessFile(KVTCore::KVTInputStream& image)
{
    KVTCore::KVTString unused;
    TemporaryStream file(KVTCore::KVTFileSystem::CreateTemporary(KVTCore::KVTString(L"ovr"), unused, false));
    if (!file)
        return nullptr;
    char buffer[65536];
    for (std::size_t got; (got = image.read(buffer, sizeof buffer)) != 0;)
        if (std::fwrite(buffer, 1, got, file.get()) != got)
            return nullptr;
    if (std::fflush(file.get()) != 0)
        return nullptr;
    return file;
}

// Nearest rows and columns of the source, as many as the pixel limit allows.
OvOverlayPixels CopyRows(Tegula::RowProviderInterface& source)
{
    OvOverlayPixels out;
    Tegula::Size size;
    source.size(size);
    if (size.width < 1 || size.height < 1)
        return out;
    const double pixels = static_cast<double>(size.width) * size.height;
    const double scale = pixels > OvOverlayPixelLimit ? std::sqrt(OvOverlayPixelLimit / pixels) : 1.0;
    out.width = std::max(1, static_cast<int>(size.width * scale));
    out.height = std::max(1, static_cast<int>(size.height * scale));
    const int step = source.rowBytes() / size.width;
    if (step < 3)
        return OvOverlayPixels{};
    Tegula::DataBuffer row(source.rowBytes());
    if (row.size() < source.rowBytes())
        return OvOverlayPixels{};
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height);
    std::vector<int> columns(static_cast<std::size_t>(out.width));
    for (int x = 0; x < out.width; ++x)
        columns[static_cast<std::size_t>(x)] =
            std::min(size.width - 1, static_cast<int>((x + 0.5) * size.width / out.width));
    int read = 0;
    for (int y = 0; y < out.height; ++y) {
        const int wanted = std::min(size.height - 1, static_cast<int>((y + 0.5) * size.height / out.height));
        while (read <= wanted) {
            source.getNextRow(row);
            ++read;
        }
        const unsigned char* p = row.data();
        std::uint32_t* target = out.rgb.data() + static_cast<std::size_t>(y) * out.width;
        for (int x = 0; x < out.width; ++x) {
            const unsigned char* pixel = p + static_cast<std::size_t>(columns[static_cast<std::size_t>(x)]) * step;
            target[x] = (std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2];
        }
    }
    return out;
}

// The first frame of the file, through the imaging library's codecs, in a
// session of its own.
OvOverlayPixels DecodeWithCodecs(const std::string& path)
{
    OvOverlayPixels out;
    std::lock_guard<std::mutex> hold(OvImagingLock());
    // The session opens its paging file and takes its name away at once.
    std::string pageFile = std::string(KVTCore::KVTFileSystem::TemporaryFolder()) + "/IMGXXXXXX";
    const int descriptor = mkstemp(pageFile.data());
    if (descriptor < 0)
        return out;
    ::close(descriptor);
    try {
        Tegula::TEGULASession* session = Tegula::getOrCreateSession(Tegula::localFile(pageFile), 0);
        std::remove(pageFile.c_str());
        if (session != nullptr) {
            session->setMemoryLimit(0);
            Tegula::StandardCodecs codecs;
            codecs.registerWith(*session);
            Tegula::FileReadDescriptor image(Tegula::localFile(path));
            const Tegula::RgbModel rgb(24);
            // The conversion owns the rows it converts, the turn what it turns.
            std::unique_ptr<Tegula::RowProviderInterface> rows(image.dataModel() != nullptr ? image.rowProvider(rgb)
                                                                                            : nullptr);
            const int orientation = image.orientation();
            if (rows && orientation != 0)
                rows.reset(new Tegula::ReorientFilter(rows.release(), orientation));
            if (rows && rows->isValid())
                out = CopyRows(*rows);
        }
    } catch (Tegula::TEGULAException* e) {
        delete e;
        out = OvOverlayPixels{};
    } catch (...) {
        out = OvOverlayPixels{};
    }
    Tegula::destroySession();
    std::remove(pageFile.c_str());
    return out;
}

// The most pixels a TIFF page may declare: every one is decoded, so a page
// that claims more is refused rather than worked through.
constexpr std::uint64_t TiffPixelLimit = std::uint64_t{1} << 28;

bool IsTiff(const unsigned char* head, std::size_t size)
{
    return size >= 4 && ((std::memcmp(head, "II", 2) == 0 && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                         (std::memcmp(head, "MM", 2) == 0 && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

// The first page of a TIFF through libtiff's RGBA reader (any photometric
// interpretation and compression it reads: bitonal G3 and G4, grey,
// palette, RGB, YCbCr, CMYK), read in bands of rows and taken down to the
// pixel limit as it goes.
OvOverlayPixels DecodeTiff(const unsigned char* bytes, std::size_t size)
{
    OvOverlayPixels out;
    TIFFBufferInputStream stream(bytes, size);
    TiffMessages messages;
    TiffHandle tiff(OpenTiffInput(stream, messages));
    std::uint32_t width = 0, height = 0;
    if (!tiff || TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0 ||
        std::uint64_t{width} * height > TiffPixelLimit)
        return out;
    char why[1024] = {};
    TIFFRGBAImage image{};
    if (TIFFRGBAImageOK(tiff.get(), why) != 1 || TIFFRGBAImageBegin(&image, tiff.get(), 0, why) != 1)
        return out;
    struct Ender {
        TIFFRGBAImage* image;
        ~Ender() { TIFFRGBAImageEnd(image); }
    } ender{&image};
    image.req_orientation = ORIENTATION_TOPLEFT;
    const double pixels = static_cast<double>(width) * height;
    const double scale = pixels > OvOverlayPixelLimit ? std::sqrt(OvOverlayPixelLimit / pixels) : 1.0;
    out.width = std::max(1, static_cast<int>(width * scale));
    out.height = std::max(1, static_cast<int>(height * scale));
    std::vector<int> columns(static_cast<std::size_t>(out.width));
    for (int x = 0; x < out.width; ++x)
        columns[static_cast<std::size_t>(x)] =
            static_cast<int>(std::min<std::uint64_t>(width - 1, static_cast<std::uint64_t>((x + 0.5) * width / out.width)));
    // Bands of about 4 MiB, never less than a row.
    const std::uint32_t band = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>((std::uint64_t{1} << 20) / width, 1, height));
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * band);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height);
    std::uint32_t bandTop = 0, bandRows = 0;
    for (int y = 0; y < out.height; ++y) {
        const std::uint32_t wanted =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(height - 1, static_cast<std::uint64_t>((y + 0.5) * height / out.height)));
        if (bandRows == 0 || wanted >= bandTop + bandRows) {
            bandTop = wanted;
            bandRows = std::min(band, height - wanted);
            image.row_offset = static_cast<int>(bandTop);
            image.col_offset = 0;
            std::fill(raster.begin(), raster.end(), 0xFFFFFFFFu);
            // A damaged strip leaves its rows white; what did read shows.
            TIFFRGBAImageGet(&image, raster.data(), width, bandRows);
        }
        const std::uint32_t* row = raster.data() + static_cast<std::size_t>(wanted - bandTop) * width;
        std::uint32_t* target = out.rgb.data() + static_cast<std::size_t>(y) * out.width;
        for (int x = 0; x < out.width; ++x) {
            const std::uint32_t abgr = row[columns[static_cast<std::size_t>(x)]];
            target[x] = (TIFFGetR(abgr) << 16) | (TIFFGetG(abgr) << 8) | TIFFGetB(abgr);
        }
    }
    return out;
}

// The temporary file's bytes, mapped for reading.
class MappedFile {
public:
    explicit MappedFile(int descriptor)
    {
        struct stat status {};
        if (fstat(descriptor, &status) != 0 || status.st_size <= 0)
            return;
        void* at = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, descriptor, 0);
        if (at == MAP_FAILED)
            return;
        _bytes = static_cast<const unsigned char*>(at);
        _size = static_cast<std::size_t>(status.st_size);
    }
    ~MappedFile()
    {
        if (_bytes != nullptr)
            munmap(const_cast<unsigned char*>(_bytes), _size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const unsigned char* bytes() const noexcept { return _bytes; }
    std::size_t size() const noexcept { return _size; }

private:
    const unsigned char* _bytes = nullptr;
    std::size_t _size = 0;
};

} // namespace

OvOverlayPixels OvDecodeOverlay(KVTCore::KVTInputStream& image)
{
    try {
        TemporaryStream file = CopyToNamelessFile(image);
        if (!file)
            return {};
        const int descriptor = fileno(file.get());
        {
            const MappedFile mapped(descriptor);
            if (mapped.bytes() != nullptr && IsTiff(mapped.bytes(), mapped.size()))
                return DecodeTiff(mapped.bytes(), mapped.size());
        }
        // The codecs open files by name; this one's only name is its
        // descriptor's.
        return DecodeWithCodecs("/proc/self/fd/" + std::to_string(descriptor));
    } catch (...) {
        return {};
    }
}

OvOverlayPixels OvReadSheetOverlay(KVTToolkit::KVTSection& section, const KVTCore::KVTString& package,
                                   const KVTCore::KVTString& password)
{
    try {
        if (package.unitCount() == 0)
            return {};
        std::unique_ptr<KVTToolkit::KVTResourceContainer::ResourceIterator> found(
            section.findResourcesByRole(KVTCore::KVTString(KVTToolkit::KVTResourceRole::RasterOverlay)));
        if (!found || !found->valid() || found->get() == nullptr)
            return {};
        KVTToolkit::KVTPackageReader reader(KVTCore::KVTFile(package), password);
        std::unique_ptr<KVTCore::KVTInputStream> entry(reader.extract(found->get()->href(), false));
        return entry ? OvDecodeOverlay(*entry) : OvOverlayPixels{};
    } catch (...) {
        return {};
    }
}

RECT OvDrawOverlay(HDC dc, const RECT& area, const OvOverlayPixels& pixels, const RECT* visible)
{
    if (pixels.empty() || pixels.rgb.size() < static_cast<std::size_t>(pixels.width) * pixels.height)
        return RECT{};
    const double width = static_cast<double>(area.right) - area.left, height = static_cast<double>(area.bottom) - area.top;
    const double scale = std::min(width / pixels.width, height / pixels.height);
    if (!(scale > 0))
        return RECT{};
    const std::int64_t w = static_cast<std::int64_t>(pixels.width * scale);
    const std::int64_t h = static_cast<std::int64_t>(pixels.height * scale);
    const std::int64_t left = area.left + static_cast<std::int64_t>((width - static_cast<double>(w)) / 2);
    const std::int64_t top = area.top + static_cast<std::int64_t>((height - static_cast<double>(h)) / 2);
    // Only what can be seen is filled: a paper zoomed far beyond the
    // canvas costs no more than the canvas.
    const RECT& seen = visible != nullptr ? *visible : area;
    const std::int64_t firstX = std::clamp<std::int64_t>(seen.left - left, 0, w);
    const std::int64_t lastX = std::clamp<std::int64_t>(seen.right - left, 0, w);
    const std::int64_t firstY = std::clamp<std::int64_t>(seen.top - top, 0, h);
    const std::int64_t lastY = std::clamp<std::int64_t>(seen.bottom - top, 0, h);
    auto at = [&](std::int64_t x, std::int64_t y) {
        const int sx = static_cast<int>(std::min<std::int64_t>(pixels.width - 1, static_cast<std::int64_t>(x / scale)));
        const int sy = static_cast<int>(std::min<std::int64_t>(pixels.height - 1, static_cast<std::int64_t>(y / scale)));
        return pixels.rgb[static_cast<std::size_t>(sy) * pixels.width + sx];
    };
    // Runs of one colour along a row take one fill each.
    for (std::int64_t y = firstY; y < lastY; ++y) {
        for (std::int64_t x = firstX; x < lastX;) {
            const std::uint32_t colour = at(x, y);
            std::int64_t run = x + 1;
            while (run < lastX && at(run, y) == colour)
                ++run;
            const RECT span{static_cast<LONG>(left + x), static_cast<LONG>(top + y), static_cast<LONG>(left + run),
                            static_cast<LONG>(top + y + 1)};
            HBRUSH brush = CreateSolidBrush(RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
            FillRect(dc, &span, brush);
            DeleteObject(brush);
            x = run;
        }
    }
    auto clamped = [](std::int64_t v) {
        return static_cast<LONG>(std::clamp<std::int64_t>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
    };
    return RECT{clamped(left), clamped(top), clamped(left + w), clamped(top + h)};
}

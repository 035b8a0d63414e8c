// The raster converter against its baselines, on inputs generated at run
// time in the scratch folder (KVT_BENCH_DIR, else the temporary folder):
//  - RasterConvert: a 6000 x 4000 RGB PNG (gradients with noise, libpng's
//    default compression) made into a package, beside libpng's simplified
//    decode of the same file plus zlib deflate of its pixels at the level
//    the converter's package is written with (0). The label gives the
//    converter's peak memory over the file's size.
//  - TiffPages: a Group 4 TIFF of 100 or 1,000 pages converted, beside
//    libtiff copying each page's raw strips into a TIFF in memory; the
//    floor (TiffPagesFloor) is the conversion's work outside its sheets'
//    model: the source read, those copies and the package's bytes written.
//    TiffPagesEntriesFloor adds the package's zip entries, each written
//    with its level from the bytes a conversion wrote (no sheet made), and
//    TiffSheetsMade makes the sheets alone, added to a writer and freed
//    (nothing written): the model's parts beside the floor.

#include "EnsembleViewer/documents/raster/Raster2KVT.h"
#include "kvt/package/Source.h"
#include "kvt/package/utility/KVTPackageFileDescriptor.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvtcore/File.h"
#include "kvtcore/WorkFile.h"
#include "kvtcore/zip/ZipFormat.h"
#include "kvtcore/zip/ZippingOutputStream.h"
#include "kvtcore/zip/unzip.h"
#include "platform/kernel/Files.h"
#include "platform/registry/Registry.h"
#include "tests/tegula/support/CodecLibraries.h"

#include "bench/BenchInputs.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/CountingAllocator.h"

namespace {

using KVTBench::scratch;

constexpr int Width = 6000, Height = 4000;

std::size_t fileSize(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

const std::string& photo()
{
    static const std::string path = [] {
        const std::string made = scratch("kvt_bench_photo.png");
        std::FILE* file = std::fopen(made.c_str(), "wb");
        if (!file)
            throw std::runtime_error("cannot write " + made);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png)))
            throw std::runtime_error("libpng failed");
        png_init_io(png, file);
        png_set_IHDR(png, info, Width, Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
        png_write_info(png, info);
        std::vector<png_byte> row(static_cast<std::size_t>(Width) * 3);
        std::uint32_t noise = 12345;
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                noise = noise * 1103515245u + 12345u;
                const int n = static_cast<int>((noise >> 24) & 15) - 8;
                row[x * 3 + 0] = static_cast<png_byte>(std::clamp(x * 255 / Width + n, 0, 255));
                row[x * 3 + 1] = static_cast<png_byte>(std::clamp(y * 255 / Height + n, 0, 255));
                row[x * 3 + 2] = static_cast<png_byte>(std::clamp((x + y) * 255 / (Width + Height) + n, 0, 255));
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return made;
    }();
    return path;
}

int convert(const std::string& image, const std::string& package)
{
    ::unlink(package.c_str());
    std::unique_ptr<CRaster2KVT> converter(CreateRaster2KVT(nullptr));
    return converter->Convert(KVTPlatform::WidePath(image).c_str(), KVTPlatform::WidePath(package).c_str(), 3);
}

void BM_RasterConvert(benchmark::State& state)
{
    KVTPlatform::RegistryUseMemory();
    const std::string& image = photo();
    const std::string package = scratch("kvt_bench_photo.kvt");
    const double bytes = static_cast<double>(fileSize(image));
    double overFile = 0;
    for (auto _ : state) {
        const std::size_t before = gLive.load();
        gPeak.store(before);
        if (convert(image, package) != 0)
            state.SkipWithError("the conversion failed");
        overFile = static_cast<double>(gPeak.load() - before) - bytes;
    }
    char label[96];
    std::snprintf(label, sizeof label, "file %.1f MB; peak %.2f MB above the file", bytes / 1e6, overFile / 1e6);
    state.SetLabel(label);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    ::unlink(package.c_str());
}

void BM_RasterConvert_Baseline(benchmark::State& state)
{
    const std::string& image = photo();
    const double bytes = static_cast<double>(fileSize(image));
    std::vector<png_byte> pixels(static_cast<std::size_t>(Width) * Height * 3);
    std::vector<unsigned char> packed(deflateBound(nullptr, static_cast<uLong>(pixels.size())) + 1024);
    for (auto _ : state) {
        png_image read;
        std::memset(&read, 0, sizeof read);
        read.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&read, image.c_str()))
            state.SkipWithError("libpng cannot open the file");
        read.format = PNG_FORMAT_RGB;
        png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr);
        z_stream z{};
        deflateInit2(&z, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = pixels.data();
        z.avail_in = static_cast<uInt>(pixels.size());
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        benchmark::DoNotOptimize(crc32(0, pixels.data(), static_cast<uInt>(pixels.size())));
        deflateEnd(&z);
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

const std::string& faxPages(int pages)
{
    static std::string paths[2];
    std::string& path = paths[pages == 100 ? 0 : 1];
    if (path.empty()) {
        std::vector<TegulaTest::TiffPage> all(static_cast<std::size_t>(pages));
        for (auto& page : all) {
            page.width = 432;
            page.height = 560;
            page.rowsPerStrip = 140;
        }
        path = scratch(pages == 100 ? "kvt_bench_fax100.tif" : "kvt_bench_fax1000.tif");
        if (!TegulaTest::writeFile(path, TegulaTest::writeTiff(all)))
            throw std::runtime_error("cannot write " + path);
    }
    return path;
}

void BM_TiffPages(benchmark::State& state)
{
    KVTPlatform::RegistryUseMemory();
    const std::string& image = faxPages(static_cast<int>(state.range(0)));
    const std::string package = scratch("kvt_bench_fax.kvt");
    for (auto _ : state)
        if (convert(image, package) != 0)
            state.SkipWithError("the conversion failed");
    ::unlink(package.c_str());
}

struct Memory {
    std::vector<unsigned char> bytes;
    std::size_t position = 0;
};
tmsize_t memRead(thandle_t h, void* b, tmsize_t n)
{
    auto* m = static_cast<Memory*>(h);
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), m->bytes.size() - std::min(m->position, m->bytes.size()));
    std::memcpy(b, m->bytes.data() + m->position, k);
    m->position += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t memWrite(thandle_t h, void* b, tmsize_t n)
{
    auto* m = static_cast<Memory*>(h);
    if (m->bytes.size() < m->position + static_cast<std::size_t>(n))
        m->bytes.resize(m->position + static_cast<std::size_t>(n));
    std::memcpy(m->bytes.data() + m->position, b, static_cast<std::size_t>(n));
    m->position += static_cast<std::size_t>(n);
    return n;
}
toff_t memSeek(thandle_t h, toff_t o, int whence)
{
    auto* m = static_cast<Memory*>(h);
    m->position = whence == SEEK_SET ? o : whence == SEEK_CUR ? m->position + o : m->bytes.size() + o;
    return m->position;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<Memory*>(h)->bytes.size(); }
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

// The input libtiff reads: bytes it does not own.
struct Source {
    const unsigned char* bytes;
    std::size_t size;
    std::size_t position = 0;
};
tmsize_t sourceRead(thandle_t h, void* b, tmsize_t n)
{
    auto* s = static_cast<Source*>(h);
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), s->size - std::min(s->position, s->size));
    std::memcpy(b, s->bytes + s->position, k);
    s->position += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return 0; }
toff_t sourceSeek(thandle_t h, toff_t o, int whence)
{
    auto* s = static_cast<Source*>(h);
    s->position = whence == SEEK_SET ? o : whence == SEEK_CUR ? s->position + o : s->size + o;
    return s->position;
}
toff_t sourceSize(thandle_t h) { return static_cast<Source*>(h)->size; }

// The baseline's work: each page of the input copied into a TIFF in memory
// of its own, its size tags and its strips raw.
void copyPagesRaw(Source& input, int count, std::vector<Memory>& pages, std::vector<unsigned char>& buffer)
{
    input.position = 0;
    TIFF* in = TIFFClientOpen("in", "r", &input, sourceRead, writeNothing, sourceSeek, memClose, sourceSize, memMap,
                              memUnmap);
    pages.clear();
    pages.reserve(static_cast<std::size_t>(count));
    do {
        pages.emplace_back();
        TIFF* out = TIFFClientOpen("out", "wl", &pages.back(), memRead, memWrite, memSeek, memClose, memSize, memMap,
                                   memUnmap);
        std::uint32_t u32 = 0;
        std::uint16_t u16 = 0;
        for (ttag_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP})
            if (TIFFGetField(in, tag, &u32))
                TIFFSetField(out, tag, u32);
        for (ttag_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_COMPRESSION, TIFFTAG_PHOTOMETRIC})
            if (TIFFGetField(in, tag, &u16))
                TIFFSetField(out, tag, u16);
        std::uint64_t* counts = nullptr;
        TIFFGetField(in, TIFFTAG_STRIPBYTECOUNTS, &counts);
        for (std::uint32_t s = 0; s < TIFFNumberOfStrips(in); ++s) {
            if (buffer.size() < counts[s])
                buffer.resize(static_cast<std::size_t>(counts[s]) * 2);
            const tmsize_t got = TIFFReadRawStrip(in, s, buffer.data(), static_cast<tmsize_t>(counts[s]));
            TIFFWriteRawStrip(out, s, buffer.data(), got);
        }
        TIFFWriteDirectory(out);
        TIFFClose(out);
    } while (TIFFReadDirectory(in));
    TIFFClose(in);
}

void BM_TiffPages_Baseline(benchmark::State& state)
{
    const std::string& image = faxPages(static_cast<int>(state.range(0)));
    std::vector<unsigned char> input(fileSize(image));
    std::FILE* f = std::fopen(image.c_str(), "rb");
    if (!f || std::fread(input.data(), 1, input.size(), f) != input.size())
        state.SkipWithError("cannot read the input");
    if (f)
        std::fclose(f);
    Source source{input.data(), input.size()};
    std::vector<unsigned char> buffer;
    std::vector<Memory> pages;
    for (auto _ : state) {
        copyPagesRaw(source, static_cast<int>(state.range(0)), pages, buffer);
        benchmark::DoNotOptimize(pages.data());
    }
}

// The source read into a new block as the converter reads it, and the
// baseline's copies from that block; false when the source ends early.
bool copySource(const KVTCore::KVTFile& source, int count, std::vector<Memory>& pages,
                std::vector<unsigned char>& buffer)
{
    KVTCore::KVTStreamFileDescriptor file(source, KVTCore::KVTString(L"rb"));
    file.open();
    const std::size_t size = file.size();
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]);
    for (std::size_t done = 0; done < size;) {
        const std::size_t read = file.read(bytes.get() + done, size - done);
        if (read == 0)
            return false;
        done += read;
    }
    file.close();
    Source input{bytes.get(), size};
    copyPagesRaw(input, count, pages, buffer);
    return true;
}

// The fax converted once, for what a floor takes of the package: false
// (the benchmark skips) when the conversion failed.
bool convertedOnce(benchmark::State& state, const std::string& image, const std::string& package)
{
    KVTPlatform::RegistryUseMemory();
    if (convert(image, package) == 0)
        return true;
    state.SkipWithError("the conversion failed");
    return false;
}

// What a conversion does beside its sheets' model, on the same input: the
// last package removed, the source read into a new block as the converter
// reads it, the baseline's copies from that block, and the package's count
// of bytes (the pages, then as many more as the descriptors, the manifest
// and the zip's records take) written through the work file and put in
// place, with their CRC-32. The conversion's time less this is its model's.
void BM_TiffPagesFloor(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string& image = faxPages(count);
    const std::string package = scratch("kvt_bench_fax.kvt");
    if (!convertedOnce(state, image, package))
        return;
    const std::size_t packageBytes = fileSize(package);
    const KVTCore::KVTFile source(image.c_str()), target(package.c_str());
    std::vector<unsigned char> buffer, rest;
    std::vector<Memory> pages;
    std::uint32_t crc = 0;
    for (auto _ : state) {
        ::unlink(package.c_str());
        if (!copySource(source, count, pages, buffer)) {
            state.SkipWithError("the source ended early");
            return;
        }
        KVTCore::KVTWorkFile work(target, KVTCore::KVTWorkFile::Existing::Refuse);
        std::unique_ptr<KVTCore::KVTFileDescriptor> out(work.openDescriptor());
        std::size_t written = 0;
        for (const Memory& page : pages) {
            crc = KVTCore::KVTZipFormat::updateCrc32(crc, page.bytes.data(), page.bytes.size());
            out->write(page.bytes.data(), page.bytes.size());
            written += page.bytes.size();
        }
        if (written < packageBytes) {
            rest.resize(packageBytes - written);
            crc = KVTCore::KVTZipFormat::updateCrc32(crc, rest.data(), rest.size());
            out->write(rest.data(), rest.size());
        }
        out->close();
        work.commit();
        pages.clear();
    }
    benchmark::DoNotOptimize(crc);
    char label[64];
    std::snprintf(label, sizeof label, "package %.2f MB", static_cast<double>(packageBytes) / 1e6);
    state.SetLabel(label);
    ::unlink(package.c_str());
}


// One entry of a written package: its name, its bytes (none for a page,
// which comes from the copies) and the level the writer gave it.
struct WrittenEntry {
    KVTCore::KVTString name;
    std::string bytes;
    bool page = false;
    int level = -1;
};

std::vector<WrittenEntry> writtenEntries(const std::string& package)
{
    std::vector<WrittenEntry> entries;
    KVTCore::unzArchive* archive = KVTCore::unzLocal_OpenFile(KVTCore::KVTString(package.c_str()), nullptr);
    if (!archive)
        return entries;
    for (int r = KVTCore::unzFirstEntry(archive); r == KVTCore::ZipOk; r = KVTCore::unzNextEntry(archive)) {
        KVTCore::unzEntryInformation info;
        char name[1024];
        if (KVTCore::unzEntryInfo(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != KVTCore::ZipOk ||
            KVTCore::unzOpenEntryUTF8(archive, "") != KVTCore::ZipOk)
            break;
        WrittenEntry entry;
        entry.name = KVTCore::KVTString(name);
        const std::string_view named(name);
        entry.page = named.ends_with(".tif");
        // As the converter's writer sets them: the manifest fastest, the
        // descriptors and the compressed pages stored in deflate's blocks.
        entry.level = named == "manifest.xml" ? 1 : entry.page || named.ends_with(".xml") ? 0 : -1;
        char buffer[16384];
        for (long n; (n = KVTCore::unzReadEntry(archive, buffer, sizeof buffer)) > 0;)
            if (!entry.page)
                entry.bytes.append(buffer, static_cast<std::size_t>(n));
        KVTCore::unzCloseEntry(archive);
        entries.push_back(std::move(entry));
    }
    KVTCore::unzCloseArchive(archive);
    return entries;
}

// One round of the entries' floor: false when the source ends early.
[[gnu::noinline]] bool entriesRound(const KVTCore::KVTFile& source, const KVTCore::KVTFile& target,
                                    const std::string& package, int count, const std::vector<WrittenEntry>& entries,
                                    std::vector<Memory>& pages, std::vector<unsigned char>& buffer)
{
    ::unlink(package.c_str());
    if (!copySource(source, count, pages, buffer))
        return false;
    KVTCore::KVTWorkFile work(target, KVTCore::KVTWorkFile::Existing::Refuse);
    KVTToolkit::KVTPackageFileDescriptor archive(target, 6, 6, 20);
    archive.openOn(work.openDescriptor());
    std::size_t page = 0;
    for (const WrittenEntry& entry : entries) {
        std::unique_ptr<KVTCore::KVTZippingOutputStream> out(
            archive.zip(entry.name, KVTCore::KVTString(), true, entry.level));
        if (entry.page && page < pages.size()) {
            out->write(pages[page].bytes.data(), pages[page].bytes.size());
            ++page;
        } else if (!entry.bytes.empty()) {
            out->write(entry.bytes.data(), entry.bytes.size());
        }
        out->close();
    }
    archive.close();
    work.commit();
    pages.clear();
    return true;
}

// The floor and the package's entries through the zip layer: the source
// read and copied as the floor does, then every entry the conversion wrote,
// in its order and at its level, the pages from the copies. What a
// conversion does beyond this is its sheets' model: made, serialised, freed.
void BM_TiffPagesEntriesFloor(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string& image = faxPages(count);
    const std::string package = scratch("kvt_bench_fax.kvt");
    if (!convertedOnce(state, image, package))
        return;
    const std::vector<WrittenEntry> entries = writtenEntries(package);
    const auto pageEntries = std::count_if(entries.begin(), entries.end(), [](const WrittenEntry& e) { return e.page; });
    if (pageEntries != count) {
        state.SkipWithError("the converted package could not be read whole");
        return;
    }
    const KVTCore::KVTFile source(image.c_str()), target(package.c_str());
    std::vector<unsigned char> buffer;
    std::vector<Memory> pages;
    for (auto _ : state)
        if (!entriesRound(source, target, package, count, entries, pages, buffer)) {
            state.SkipWithError("the source ended early");
            return;
        }
    char label[64];
    std::snprintf(label, sizeof label, "%zu entries", entries.size());
    state.SetLabel(label);
    ::unlink(package.c_str());
}

// One round of the sheets alone; written as the converter writes them when
// `write`, their pages empty.
[[gnu::noinline]] void sheetsRound(const KVTCore::KVTFile& target, const SourceFileInfo& info, int count, bool write)
{
    static const unsigned char page[8192] = {};
    const std::uint32_t pageBytes = write ? 0 : sizeof page;
    const KVTToolkit::KVTSource none;
    CRaster2KVTImp converter(nullptr);
    converter.imageWidth = 432;
    converter.imageHeight = 560;
    converter.horizontalDensity = converter.verticalDensity = 300;
    converter.bitsPerPixel = 1;
    converter.inchFallback = true;
    KVTToolkit::KVTPackageWriter writer(target, KVTCore::KVTString(), nullptr);
    for (int number = 1; number <= count; ++number)
        AddRasterSection(converter, writer, none, info, page, pageBytes, L"image/tiff", number, true);
    if (write) {
        writer.setDescriptorLevel(0);
        writer.setManifestLevel(1);
        writer.write(KVTCore::KVTString(), KVTCore::KVTString(), KVTCore::KVTString(), KVTCore::KVTString(),
                     KVTCore::KVTString(), CRaster2KVTImp::PackageDeflateLevel);
    }
}

// The sheets alone: as many as the fax has pages, each made by the
// converter's own step (paper, title, properties, placement, overlay) and
// added to a package writer, then freed with it; nothing is written (/0),
// or the package of them with empty pages (/1).
void BM_TiffSheetsMade(benchmark::State& state)
{
    KVTPlatform::RegistryUseMemory();
    const int count = static_cast<int>(state.range(0));
    const std::string& image = faxPages(count);
    const std::string package = scratch("kvt_bench_fax.kvt");
    const KVTCore::KVTFile target(package.c_str());
    const SourceFileInfo info = FillSourceFileInfo(KVTPlatform::WidePath(image));
    const bool write = state.range(1) != 0;
    for (auto _ : state) {
        if (write)
            ::unlink(package.c_str());
        sheetsRound(target, info, count, write);
    }
    ::unlink(package.c_str());
}

} // namespace

BENCHMARK(BM_RasterConvert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RasterConvert_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffPages)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffPages_Baseline)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffPagesFloor)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffPagesEntriesFloor)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffSheetsMade)->Args({100, 0})->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// The program's main is in documents_stream_bench.cpp.

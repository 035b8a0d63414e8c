/*
 * Each input becomes a file that is read along two routes: through FileReadDescriptor and its
 * copies, then through the codec's own reader and frames. readImage drives both and the helpers do
 * the reading, handing providers, properties and iterators over as owned objects that end with
 * their scope. Where two routes yield the same thing, such as direct rows against tiled rows or a
 * property against its clone, a difference aborts the process. A TEGULAException is an ordinary
 * outcome for a damaged file and ends just the route it came from.
 */
#include "fuzz/ImageReadHarness.h"

#include "tegula/CodecProperties.h"
#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/RowProvider.h"
#include "tegula/ImageContext.h"
#include "tegula/Session.h"
#include "tegula/TiledImage.h"
#include "tegula/codecs/StandardCodecs.h"
#include "tegula/platform/CodecFile.h"
#include "tests/tegula/support/ImageGrid.h"
#include "fuzz/ScratchFolder.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace ImageFuzz {

namespace {

using namespace Tegula;

// 4194304 pixels, so a 2048 by 2048 frame still passes. Products are formed in 64 bits, because
// 65536 by 65536 would overflow an int before the comparison.
constexpr std::int64_t kPixelBudget = 1 << 22;

void check(bool condition, const char* target, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "%s: %s\n", target, what);
        std::abort();
    }
}

// Takes ownership of the provider and accepts null, so callers can pass the result of a descriptor
// call straight in.
void readRows(RowProviderInterface* provider)
{
    const std::unique_ptr<RowProviderInterface> rows(provider);
    if (!rows)
        return;
    Size size;
    rows->size(size);
    if (std::int64_t{size.width} * size.height > kPixelBudget)
        return;
    DataBuffer buffer(rows->rowBytes());
    if (!buffer.data())
        return;
    // Bounded by the height as well as by rowsRemaining, so a provider whose remaining count never
    // drops cannot hang the run.
    for (int i = 0; rows->rowsRemaining() > 0 && i < size.height; ++i)
        rows->getNextRow(buffer);
}

void inspectProperty(const FormatCodecPropertyInterface* property)
{
    if (!property)
        return;
    // The property stays the caller's, while the clone belongs to this function. A null clone is
    // tolerated, but one that exists must keep the id.
    const std::unique_ptr<FormatCodecPropertyInterface> copy(property->clone());
    if (copy && copy->id() != property->id())
        std::abort();
    if (const auto* density = dynamic_cast<const FormatCodecDensity*>(property)) {
        double x = 0, y = 0, cx = 0, cy = 0;
        int unit = 0, copyUnit = 0;
        density->resolution(x, y);
        density->unit(unit);
        if (const auto* other = dynamic_cast<const FormatCodecDensity*>(copy.get())) {
            other->resolution(cx, cy);
            other->unit(copyUnit);
            // x == x is false for NaN, which differs even from a faithful copy of itself. Without
            // that test a NaN density would abort the run.
            if (unit != copyUnit || (x == x && x != cx))
                std::abort();
        }
    }
}

void inspectFrame(ReadImageFileFrameInterface& frame)
{
    int height = 0, width = 0;
    frame.size(height, width);
    const int count = frame.paletteSize();
    // The upper limit matches the 768 bytes of rgb, three for each of 256 entries; a frame
    // reporting more is not asked for its palette.
    if (count > 0 && count <= 256) {
        unsigned char rgb[256 * 3];
        frame.palette(count, rgb);
    }
    for (int id : {0, 3, 6, 7, 8, 14}) {
        const std::unique_ptr<FormatCodecPropertyInterface> property(frame.propertyById(id));
        inspectProperty(property.get());
    }
    const std::unique_ptr<FormatCodecPropertySetIterator> set(frame.properties());
    if (set) {
        for (set->reset(); !set->atEnd(); set->next()) {
            inspectProperty(set->current());
            set->releaseCurrent();
        }
        // Copied once the walk has reached the end, so the count must not depend on the iterator's
        // position.
        const FormatCodecPropertySetIterator copy(*set);
        if (copy.count() != set->count())
            std::abort();
    }
    std::unique_ptr<RowIteratorInterface> rows(frame.createRowIterator());
    if (rows && std::int64_t{rows->width()} * rows->height() <= kPixelBudget && rows->rowBytes() > 0) {
        rows->start();
        DataBuffer buffer(rows->rowBytes());
        // The buffer is tested inside the loop condition, so when it has no memory no row is read,
        // yet finish still follows start.
        for (int i = 0; buffer.data() && i < rows->height(); ++i) {
            rows->readRow(buffer);
            rows->nextRow();
        }
        rows->finish();
    }
}

// Limits each side where the pixel budget limits the area: 4096 by 1024 passes both, while 8192 by
// 512 has the same 4194304 pixels and is turned away here.
constexpr int kTileSide = 4096;

// The frame as a tiled image built from its descriptor (delay-loaded above
// 1048576 pixels), read back as stored and through a context, must equal
// the rows read directly, placed as the frame's orientation says.
void readAsTiles(FileReadDescriptor& image, const char* target)
{
    Size size;
    image.size(size);
    const DataModel* model = image.dataModel();
    if (!model || std::int64_t{size.width} * size.height > kPixelBudget || size.width < 1 || size.height < 1)
        return;
    // A long thin frame is thousands of nearly empty tiles, each read three
    // ways: seconds per input for nothing the square ones do not reach.
    if (size.width > kTileSide || size.height > kTileSide)
        return;
    const int dataType = model->dataType();
    std::unique_ptr<RowProviderInterface> direct(image.rowProvider());
    if (!direct)
        return;
    // Orientation can exchange width and height, so the tiled size is compared with this grid and
    // not with the size the descriptor gave.
    const TegulaTest::Grid expected = TegulaTest::constructed(TegulaTest::gridOf(*direct, dataType), image.orientation());
    direct.reset();
    TiledImage tiled;
    tiled.construct(image, 5);
    const Size stored = tiled.size();
    check(stored.width == expected.width && stored.height == expected.height, target, "tiled size differs");
    std::unique_ptr<RowProviderInterface> rows(tiled.read({0, 0}, stored, 4));
    check(rows != nullptr, target, "no tiled reader");
    check(TegulaTest::firstDifference(TegulaTest::gridOf(*rows, dataType), expected).empty(), target,
          "tiled rows differ from the direct rows");
    std::unique_ptr<RowProviderInterface> composed(createRowReader(tiled, {0, 0}, stored, 4));
    check(TegulaTest::firstDifference(TegulaTest::gridOf(*composed, dataType), expected).empty(), target,
          "composed rows differ from the direct rows");
    std::unique_ptr<ImageContextRep> view(tiled.createContext(0, stored, {0, 0}, 2));
    DataBuffer row(DataModel::rowBytes(unsigned(stored.width), dataType));
    check(row.data() != nullptr, target, "no row");
    for (int y = 0; y < stored.height; ++y) {
        // Rows are fetched singly into one reused buffer and compared pixel by pixel, which covers
        // the context's own row access besides the row providers above.
        view->readRow(y, 0, stored.width, row.data());
        for (int x = 0; x < stored.width; ++x)
            check(TegulaTest::Grid::get(row.data(), x, dataType) == expected.at(x, y), target,
                  "context rows differ from the direct rows");
    }
}

void readThroughDescriptor(const FileSpecifier& file, const char* target)
{
    FileReadDescriptor image(file);
    Size size;
    image.size(size);
    image.orientation();
    image.frameCount();
    const DataModel* model = image.dataModel();
    const std::unique_ptr<FormatCodecPropertyInterface> density(image.getProperty(3));
    inspectProperty(density.get());
    const std::unique_ptr<FormatCodecPropertySetIterator> set(image.properties());
    readRows(image.rowProvider());
    if (model) {
        const RgbModel rgb;
        const RgbGrayModel grey;
        // Kind 1, the RGBA one, is converted to grey and any other to RGB. The cast gives both
        // branches the common base type, which the conditional operator needs.
        readRows(image.rowProvider(model->modelKind() == 1 ? static_cast<const DataModel&>(grey) : rgb));
    }
    // A region off the origin that stays inside the frame: a width of 300 gives start 100 and
    // extent 151, ending at 251. The added 1 keeps the extent above zero for a frame one pixel
    // wide.
    readRows(image.readRegion({size.width / 3, size.height / 3}, {size.width / 2 + 1, size.height / 2 + 1}));
    // Taken before the calls below change what image delivers, so the tile comparison and the
    // later key alpha request start from the default delivery.
    FileReadDescriptor copy(image);
    readRows(copy.rowProvider());
    readAsTiles(copy, target);
    // As the commands read it: turned upright, with the alpha a frame leaves
    // out by default.
    image.storedColourSpace();
    // Tested ahead of the call, since readRows can look at the size only after the provider has
    // been made.
    if (std::int64_t{size.width} * size.height <= kPixelBudget)
        readRows(image.scaledRowProvider(1.0, 0));
    if (image.deliverAlpha()) {
        // The model is fetched again after the switch; the pointer obtained earlier describes the
        // delivery before it.
        check(image.dataModel() && image.dataModel()->modelKind() == 1, target, "alpha rows are not RGBA");
        readRows(image.rowProvider());
    }
    // As the sheets' overlays read it: a grey colour key as alpha too, kept
    // by a copy that opens the frame again.
    if (copy.deliverKeyAlpha()) {
        check(copy.dataModel() && copy.dataModel()->modelKind() == 1, target, "key alpha rows are not RGBA");
        readRows(copy.rowProvider());
        FileReadDescriptor again(copy);
        check(again.dataModel() && again.dataModel()->modelKind() == 1, target, "a copy lost the key alpha");
        readRows(again.rowProvider());
    }
}

} // namespace

std::string scratchFolder()
{
    return KVTFuzz::ScratchFolder("fuzz_image");
}

void readImage(const std::uint8_t* data, std::size_t size, const char* target)
{
    // Static, so the codecs outlive the call that registers them and remain there for a session
    // that later inputs get back.
    static StandardCodecs codecs;
    static const std::string path = KVTFuzz::ScratchFolder(target) + "/input";
    setBufferLimit(std::int64_t{64} << 20);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return;
    // An empty input counts as written, since 0 equals 0, and goes on to identification as an
    // empty file.
    const bool written = std::fwrite(data, 1, size, out) == size;
    std::fclose(out);
    if (!written)
        return;
    TEGULASession* session = getOrCreateSession(localFile(path + ".page"), 0);
    check(session != nullptr, target, "no session");
    // The session may come from an earlier input with its codecs in place; the count keeps them
    // from being registered again.
    if (session->codecCount() == 0)
        codecs.registerWith(*session);

    const FileSpecifier file = localFile(path);
    try {
        ImageFormatCodec* codec = nullptr;
        const int answer = FileReadDescriptor::identifyFile(file, codec);
        check(answer >= 0 && answer <= 3, target, "identification out of range");
        // Answers 1 and 2 are valid but end the input here, as does a missing codec.
        if (codec && (answer == 0 || answer == 3)) {
            // Has its own handler so that an exception from the descriptor route does not skip the
            // codec's reader below.
            try {
                readThroughDescriptor(file, target);
            } catch (TEGULAException* e) {
                // The library throws pointers, so the catcher must delete them or each rejected
                // input would leak one.
                delete e;
            }
            const std::unique_ptr<ReadImageFileInterface> read(codec->openReader(file));
            if (read) {
                // Reads at most frames 0 to 3, which bounds the time spent on a file that
                // announces thousands.
                for (int i = 0; i < read->frameCount() && i < 4; ++i) {
                    const std::unique_ptr<ReadImageFileFrameInterface> frame(read->openFrame(i));
                    if (frame)
                        inspectFrame(*frame);
                }
            }
        }
    } catch (TEGULAException* e) {
        delete e;
    }
    // Stands after both try blocks, when every reader and descriptor of this input has been
    // destroyed, even by an exception. A failure aborts before the file is removed.
    check(CodecFile::openCount() == 0, target, "a descriptor stayed open");
    std::remove(path.c_str());
}

} // namespace ImageFuzz

// Bytes choose a model and data type, the image and source sizes, the tile
// class, an origin that keeps the source inside, the operation (construct in
// an orientation, paste, blend, pasteTransposed), transparency, opacity, a
// job-memory limit that forces the chunked paths and a monitor that stops at
// some row. The tiled image, the static image and a plain reference must
// agree pixel for pixel, and a read-only context reads the same.

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/ImageContext.h"
#include "tegula/PagingManager.h"
#include "tegula/ReorientFilter.h"
#include "tegula/Session.h"
#include "tegula/StaticImage.h"
#include "tegula/TiledImage.h"
#include "tests/tegula/support/ImageGrid.h"
#include "fuzz/ScratchFolder.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Tegula;
using TegulaTest::Grid;

namespace {

// Ends the process by abort, so nothing after a call to it runs. Callers lean on that: gridOfImage
// uses its reader right after the null check.
[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "fuzz_image_paste: %s\n", what.c_str());
    std::abort();
}

// Counts the progress reports and returns false on exactly one of them, the one numbered _call.
// The count starts at 1, so a _call of 0 never matches. Afterwards calls() tells whether the stop
// was reached: a count below _call means the operation ran undisturbed.
class StopAt : public ProgressMonitor {
public:
    explicit StopAt(int call) : _call(call) {}
    bool progress(int, int) override { return ++_calls != _call; }
    int calls() const { return _calls; }

private:
    int _call;
    int _calls = 0;
};

// The choice wraps modulo 6. The third model makes two grey levels transparent: hole itself and
// hole * 3 + 1 cut to a byte, so a hole of 100 also clears level 45 (301 - 256). The two never
// coincide, since their difference, 2 * hole + 1, is odd and so no multiple of 256.
std::unique_ptr<DataModel> modelOf(int choice, unsigned char hole)
{
    switch (choice % 6) {
    case 0: return std::make_unique<BitonalModel>();
    case 1: return std::make_unique<RgbGrayModel>();
    case 2: {
        auto grey = std::make_unique<RgbGrayModel>();
        grey->setLevelAlpha(hole, 0);
        grey->setLevelAlpha(static_cast<unsigned char>(hole * 3 + 1), 0);
        return grey;
    }
    case 3: return std::make_unique<DataModel>(0, 1, 2);
    case 4: return std::make_unique<RgbModel>(32);
    default: return std::make_unique<DataModel>(0, 1, 4);
    }
}

// Tells which source pixels the reference leaves out of a transparent paste or blend. RGB pixels
// count only when all 32 bits are in use and the top byte is zero; grey pixels go by the model's
// own alpha for that level. The cast relies on kind 3 being an RgbGrayModel. Other models have no
// transparent pixels.
bool transparentPixel(const DataModel& model, std::uint64_t v)
{
    if (model.modelKind() == 1)
        return model.bitsUsedPerPixel() == 32 && (v >> 24) == 0;
    if (model.modelKind() == 3)
        return static_cast<const RgbGrayModel&>(model).levelAlpha(static_cast<unsigned char>(v)) == 0;
    return false;
}

// Reference for one blended pixel. Each product is cut to a whole number before the two are added,
// so the result can be one lower than a single rounding would give: source 200, destination 100
// and opacity 128 make 100 + 49 = 149, though the exact sum is about 150.2. The top byte comes
// from the destination unchanged.
std::uint64_t blended(std::uint64_t source, std::uint64_t destination, int opacity)
{
    const double unit = 0.00392156862745098;
    // Both weights are clamped apart, so an opacity of 300 gives 255 and 0 (plain copy), and -20
    // gives 0 and 255 (destination kept).
    const int o = std::clamp(opacity, 0, 255), p = std::clamp(255 - opacity, 0, 255);
    const auto table = [&](int i, int weight) {
        // Because the result is truncated, the grouping of these floating-point products can
        // decide a value that lies next to a whole number. Rearranging them may shift a channel by
        // one.
        return std::clamp(int(((i * unit) * (weight * unit)) * 255.0), 0, 255);
    };
    std::uint64_t out = destination & 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        const int s = int(source >> (8 * c)) & 0xFF, d = int(destination >> (8 * c)) & 0xFF;
        out |= std::uint64_t(std::min(table(s, o) + table(d, p), 255)) << (8 * c);
    }
    return out;
}

// Reads the whole image through its public reader, so a comparison covers storing and reading
// together. The reader returned by read is owned and deleted here.
Grid gridOfImage(ImageRep& image, int dataType)
{
    std::unique_ptr<RowProviderInterface> rows(image.read({0, 0}, image.size(), 4));
    if (!rows)
        fail("no reader");
    return TegulaTest::gridOf(*rows, dataType);
}

// An empty text from firstDifference means the grids match; otherwise the text goes into the
// failure message behind the name of the form that differed.
void compare(const Grid& actual, const Grid& expected, const char* what)
{
    const std::string difference = TegulaTest::firstDifference(actual, expected);
    if (!difference.empty())
        fail(std::string(what) + ": " + difference);
}

// Hands out the input front to back and gives zeros once it is used up, so later choices stay
// defined for short inputs. The order of the draws is the input format: moving one changes what
// every stored input means from there on.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    unsigned next() { return at < size ? data[at++] : 0; }
    unsigned word() { return next() | next() << 8; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Twenty bytes cover the choices up to and including the opacity. The limit, stop, stride and
    // seed take seven more; where those are absent they read as zero, which means no memory limit,
    // no stop and no padding.
    if (size < 20)
        return 0;
    static const std::string page = KVTFuzz::ScratchFolder("fuzz_image_paste") + "/page";
    TEGULASession* session = getOrCreateSession(localFile(page), 0);
    if (!session)
        fail("no session");
    Bytes in{data, size};
    const unsigned modelChoice = in.next();
    const unsigned char hole = static_cast<unsigned char>(in.next());
    const std::unique_ptr<DataModel> model = modelOf(int(modelChoice), hole);
    const int dataType = model->dataType();
    const int width = 1 + int(in.word() % 300), height = 1 + int(in.word() % 300);
    const int operation = int(in.next() % 4);
    const int orientation = int(in.next() % 8);
    const bool turned = operation == 3;
    // In a transposed paste the source's width runs along the image's height, so the bounds swap.
    // For a 100 by 50 image the source may then be up to 50 wide and 100 high.
    const int spanW = turned ? height : width, spanH = turned ? width : height;
    // A turned source's rows become the image's columns.
    const int sw = 1 + int(in.word() % unsigned(spanW)), sh = 1 + int(in.word() % unsigned(spanH));
    const int extentW = turned ? sh : sw, extentH = turned ? sw : sh;
    // The modulus is at least 1 because the extent never exceeds the image, and the largest origin
    // still leaves room for the whole source. With width 10 and extent 7 the origin runs from 0 to
    // 3; with extent 10 it is 0.
    const Offset origin{int(in.word() % unsigned(width - extentW + 1)), int(in.word() % unsigned(height - extentH + 1))};
    // Indexed by data type, so each type draws only from its own row. The value 5 stands for the
    // model's default class, as the tileEdge call below resolves it.
    static const int kClasses[5][3] = {{3, 4, 5}, {1, 2, 5}, {1, 2, 5}, {0, 1, 5}, {0, 1, 5}};
    const int tileClass = kClasses[dataType][in.next() % 3];
    const bool transparent = in.next() & 1;
    // The signed remainder lies between -399 and 399, which reaches past both ends of the 0 to 255
    // range and exercises the clamping.
    const int opacity = int(std::int16_t(in.word())) % 400;
    const bool limited = in.next() & 1;
    const int stopAt = int(in.next() % 8);
    const int extraStride = int(in.next() % 3) * 8;
    const std::uint64_t seed = in.word() | std::uint64_t(in.word()) << 16;
    // One tile's worth forces the chunked paths; the heap must hold a tile.
    int edge = 0, unused = 0;
    DataModel::tileEdge(tileClass == 5 ? model->defaultTileClass() : tileClass, edge, unused);
    const std::int64_t tileKB = std::int64_t(DataModel::rowBytes(unsigned(edge), dataType)) * edge / 1024;
    // Rounds the tile's size up to a multiple of 16: 100 becomes 112, while 112 stays 112.
    const int oneTile = int((tileKB + 15) / 16 * 16);
    session->pagingManager()->setReadAheadMemory(limited ? oneTile : std::max(8192, oneTile * 8));

    const Grid base = TegulaTest::pattern(width, height, dataType, seed);
    // The shifted seed gives the source a pattern of its own, so that pasted pixels can be told
    // from the base.
    const Grid source = TegulaTest::pattern(sw, sh, dataType, seed + 1);
    const bool isRgb = model->modelKind() == 1;
    try {
        // The reference.
        Grid expected = base;
        // A blend into a model that is not RGB must be refused with code 3. The expected grid then
        // stays equal to the base, so the later comparison also demands that the refused call
        // wrote nothing.
        bool refused = false;
        if (operation == 0) {
            // Construction replaces the grid altogether, because an orientation may swap width and
            // height.
            expected = TegulaTest::constructed(source, orientation);
        } else if (operation == 2 && !isRgb) {
            refused = true;
        } else {
            for (int r = 0; r < sh; ++r)
                for (int i = 0; i < sw; ++i) {
                    const std::uint64_t v = source.at(i, r);
                    const int x = turned ? origin.x + r : origin.x + i;
                    // A transposed source row runs upward in its column. With sw = 3 and origin
                    // (5, 2), row 1 lands in column 6, its first pixel at y = 4 and its last at y
                    // = 2.
                    const int y = turned ? origin.y + sw - 1 - i : origin.y + r;
                    if (operation == 3) {
                        expected.at(x, y) = v;
                    } else if (transparent && transparentPixel(*model, v)) {
                        continue;
                    } else if (operation == 2) {
                        // Each destination pixel is visited once, so the value read here is still
                        // the base pixel.
                        expected.at(x, y) = blended(v, expected.at(x, y), opacity);
                    } else {
                        expected.at(x, y) = v;
                    }
                }
        }

        // Each form gets its own counter, since the two may report progress a different number of
        // times.
        StopAt tiledStop(stopAt), staticStop(stopAt);
        // The tiled form.
        TiledImage tiled;
        if (operation == 0) {
            session->setProgressMonitor(stopAt ? &tiledStop : nullptr);
            tiled.construct(TegulaTest::rowsOf(source, *model), orientation, tileClass);
        } else {
            // The base image goes in before the monitor is set. Otherwise its reports would be
            // counted, and a stop could leave the base incomplete and spoil the comparison.
            tiled.construct(Size{width, height}, *model, ImagePixel(model->pixelType()), tileClass);
            tiled.paste(TegulaTest::rowsOf(base, *model), {0, 0}, false);
            session->setProgressMonitor(stopAt ? &tiledStop : nullptr);
            try {
                if (operation == 1)
                    tiled.paste(TegulaTest::rowsOf(source, *model), origin, transparent);
                else if (operation == 2)
                    tiled.blend(TegulaTest::rowsOf(source, *model), origin, opacity, transparent);
                else
                    tiled.pasteTransposed(TegulaTest::rowsOf(source, *model), origin);
                if (refused)
                    fail("a blend into a model other than RGB was taken");
            } catch (ImageException* e) {
                // Exceptions arrive as pointers owned by the catcher, so the code is read before
                // the delete.
                const int code = e->code();
                delete e;
                if (!refused || code != 3)
                    fail("operation refused");
            }
        }
        // The monitor is a local of this run, so the session must let go of it; reading the result
        // must not add to its count either.
        session->setProgressMonitor(nullptr);
        const Grid tiledResult = gridOfImage(tiled, dataType);

        // The static form.
        const Size stillSize = operation == 0 ? Size{sw, sh} : Size{width, height};
        // Adds 0, 8 or 16 bytes of padding per row, so that code taking the row length for the
        // stride shows up.
        const int stride = DataModel::rowBytes(unsigned(stillSize.width), dataType) + extraStride;
        std::vector<unsigned char> bytes(std::size_t(stride) * std::size_t(stillSize.height));
        StaticImage still;
        still.construct(bytes.data(), std::int64_t(bytes.size()), stride, stillSize, *model);
        Grid staticResult;
        // The static form is filled upright and turned only while reading. No monitor is set on
        // this path, so staticStop stays at zero calls.
        if (operation == 0) {
            still.paste(TegulaTest::rowsOf(source, *model), {0, 0}, false);
            std::unique_ptr<RowProviderInterface> rows(still.read({0, 0}, {sw, sh}, readOrientationOf(orientation)));
            staticResult = TegulaTest::gridOf(*rows, dataType);
        } else {
            still.paste(TegulaTest::rowsOf(base, *model), {0, 0}, false);
            session->setProgressMonitor(stopAt ? &staticStop : nullptr);
            try {
                if (operation == 1)
                    still.paste(TegulaTest::rowsOf(source, *model), origin, transparent);
                else if (operation == 2)
                    still.blend(TegulaTest::rowsOf(source, *model), origin, opacity, transparent);
                else
                    still.pasteColumns(TegulaTest::rowsOf(source, *model), origin);
            } catch (ImageException* e) {
                const int code = e->code();
                delete e;
                if (!refused || code != 3)
                    fail("static operation refused");
            }
            session->setProgressMonitor(nullptr);
            staticResult = gridOfImage(still, dataType);
        }

        // A chosen stop that was never reached still demands the full result: with stopAt 3 and
        // two reports from each form, both must match the reference. If either form reached its
        // stop, both get the looser row check, and a construction gets no check against the
        // reference.
        if (stopAt == 0 || (tiledStop.calls() < stopAt && staticStop.calls() < stopAt)) {
            compare(tiledResult, expected, "tiled");
            compare(staticResult, expected, "static");
        } else if (operation != 0) {
            // A stop leaves every source row written wholly or not at all.
            for (const Grid* result : std::initializer_list<const Grid*>{&tiledResult, &staticResult})
                for (int r = 0; r < sh; ++r) {
                    int changed = 0, total = 0;
                    for (int i = 0; i < sw; ++i) {
                        const int x = turned ? origin.x + r : origin.x + i;
                        const int y = turned ? origin.y + sw - 1 - i : origin.y + r;
                        // Where the expected value equals the base, nothing shows whether the
                        // pixel was written, so it is not counted. A five-pixel row with two such
                        // pixels has a total of 3, and changed must be 0 or 3.
                        if (expected.at(x, y) == base.at(x, y))
                            continue;
                        ++total;
                        if (result->at(x, y) == expected.at(x, y))
                            ++changed;
                        else if (result->at(x, y) != base.at(x, y))
                            fail("a stopped copy wrote another value");
                    }
                    if (changed != 0 && changed != total)
                        fail("a stopped copy wrote part of a row");
                }
        }

        // A read-only context sees the tiled result.
        std::unique_ptr<ImageContextRep> view(tiled.createContext(0, tiled.size(), {0, 0}, 1 + int(seed % 3)));
        DataBuffer row(DataModel::rowBytes(unsigned(tiled.size().width), dataType));
        // Visits every row or skips up to four between visits, depending on the seed. The
        // comparison is with the image's own reading rather than the reference, so it holds after
        // a stop too.
        for (int y = 0; y < tiled.size().height; y += 1 + int(seed % 5)) {
            view->readRow(y, 0, tiled.size().width, row.data());
            for (int x = 0; x < tiled.size().width; ++x) {
                if (Grid::get(row.data(), x, dataType) != tiledResult.at(x, y))
                    fail("context row differs");
                ImagePixel pixel = view->getPixel(x, y);
                // Starts from zero because the copy fills only as many bytes as the pixel type
                // has.
                std::uint64_t v = 0;
                std::memcpy(&v, pixel.value, std::size_t(ImagePixel::valueBytes(pixel.type)));
                if (v != tiledResult.at(x, y))
                    fail("context pixel differs");
            }
        }
    } catch (TEGULAException* e) {
        // The text is copied out before the exception that holds it is deleted.
        const std::string message = toUtf8(e->message());
        delete e;
        session->setProgressMonitor(nullptr);
        fail("threw " + message);
    }
    return 0;
}

/*
 * Converts one raster file to BMP or PNG, scaled if asked, as a command. Control passes from the
 * command's entry through runImagingCommand to the argument checks and then to convert, which
 * opens the source, gets a row provider and lets the writer pull rows from it through
 * ProviderRows. Failures travel as exceptions: an OutputError is reported against the output's
 * name, another std::exception against the input's. A flag shared by convert and ProviderRows
 * tells a source that ran out of data from other failures of the library.
 */
#include "tools/cli/ImageInfo.h"
#include "tools/cli/Drawing.h"

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/RowProvider.h"
#include "tegula/DataModel.h"
#include "tegula/CodecProperties.h"
#include "tegula/platform/CodecFile.h"
#include "tools/cli/ImageSession.h"
#include "tools/cli/Commands.h"
#include "tools/cli/Info.h"
#include "tools/cli/Options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace EnsembleCli {

namespace {

using namespace Tegula;

// The position is the kernel kind: kernelKind returns it, and runImageConvert uses 0 (nearest) and
// 5 (lanczos3) as bare numbers. Reordering the names changes what those numbers select, and
// kernelKind's loop counts the seven by hand.
constexpr const char* kKernels[] = {"nearest", "triangle", "cubic", "bell", "bspline", "lanczos3", "mitchell"};

// A writer's row iterator over a row provider, one row per readRow. Rows
// whose file ended early are refused as soon as that is known, before the
// writer puts its output in place.
class ProviderRows : public RowIteratorInterface {
public:
    // Keeps references only, so the provider, the image and the flag must outlive the iterator;
    // convert declares them before it. The size is read once, here.
    ProviderRows(RowProviderInterface& rows, const FileReadDescriptor& image, bool& endedEarly)
        : _rows(rows), _image(image), _endedEarly(endedEarly)
    {
        _rows.size(_size);
    }
    int rowBytes() const override { return _rows.rowBytes(); }
    void readRow(DataBuffer& row) override
    {
        // A writer may hand in a row shorter than the provider's own.
        if (row.size() >= _rows.rowBytes()) {
            _rows.getNextRow(row);
        } else {
            // The provider is given room for its full row, and the writer's row takes the leading
            // bytes: with rows of 12 bytes and a writer's row of 10, the last 2 are dropped.
            DataBuffer whole(_rows.rowBytes());
            if (!whole.data())
                throw std::runtime_error("out of memory");
            _rows.getNextRow(whole);
            std::copy(whole.data(), whole.data() + row.size(), row.data());
        }
        _refuseEndedEarly();
    }
    // This never signals an end, so the number of rows has to come from height().
    bool nextRow() override { return true; }
    int height() const override { return _size.height; }
    int width() const override { return _size.width; }
    void start() override {}
    void finish() override { _refuseEndedEarly(); }

private:
    RowProviderInterface& _rows;
    const FileReadDescriptor& _image;
    bool& _endedEarly;
    Size _size;

    // The flag is set before the raise, since nothing after the raise runs. convert's handler goes
    // by the flag, not by the exception's text or code.
    void _refuseEndedEarly()
    {
        if (_image.dataEndedEarly()) {
            _endedEarly = true;
            raise<FormatCodecException>("Image data ends early", 8);
        }
    }
};


// Takes over the exception: the text is copied out first, then the object is deleted, so the
// caller must not touch the pointer afterwards. The result is never empty.
std::string messageOf(TEGULAException* e)
{
    const std::string message = toUtf8(e->message());
    delete e;
    return message.empty() ? "the imaging library failed" : message;
}

// A side of a scaled size as a whole number, however large.
std::string side(double pixels)
{
    // Below 1e18 the number has at most 18 digits, which fits easily; from there on the short form
    // is used, so 2.5e20 reads 2.5e+20.
    char text[64];
    std::snprintf(text, sizeof text, pixels < 1e18 ? "%.0f" : "%.6g", pixels);
    return text;
}

// A failure of the output, named by it, with the system's reason.
struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Expects outPath to end in bmp or png, as runImageConvert has checked; whatever is not bmp goes
// to the PNG codec. Library exceptions inside the try leave as std::runtime_error or OutputError,
// while one thrown before it, by identifyFile for instance, goes on as a pointer to
// runImagingCommand.
void convert(const std::string& in, const std::string& outPath, double scale, int kernel, bool preScale)
{
    const std::string ext = extensionOf(outPath);
    // Declared before the image and the writer so that the codecs it holds outlive both.
    ImageSession session;
    ImageFormatCodec& codec = ext == "bmp" ? static_cast<ImageFormatCodec&>(session.codecs.bmp)
                                           : static_cast<ImageFormatCodec&>(session.codecs.png);
    const char* const writerName = ext == "bmp" ? "BMP" : "PNG";
    const FileSpecifier file = localFile(in);
    ImageFormatCodec* found = nullptr;
    const int answer = FileReadDescriptor::identifyFile(file, found);
    if (answer == NotRecognised || !found)
        throw std::runtime_error("not a recognised image file");
    if (answer == UnsupportedVariant)
        throw std::runtime_error("an unsupported variant of its format");
    bool writing = false;
    bool endedEarly = false;
    try {
        FileReadDescriptor image(file);
        // Alpha the reader leaves out by default goes into the output too.
        image.deliverAlpha();
        const DataModel* source = image.dataModel();
        if (!source)
            throw std::runtime_error("no reader opened it");
        Size own;
        image.size(own);
        double width = 0, height = 0;
        FileReadDescriptorImp::scaledSize(own, scale, width, height);
        // Nearest keeps the source's data type. Any other kernel is checked against the limit with
        // type 1 at least, so a source of type 0 counts as 1.
        const int dataType = kernel == 0 ? source->dataType() : std::max(source->dataType(), 1);
        // The sides stay doubles until they are known to be below 2^31, since casting a double
        // that does not fit is undefined. A width of 3e9 stops at the first test, and the negated
        // form also refuses a NaN.
        if (!(width < 2147483648.0 && height < 2147483648.0) ||
            !withinImageLimit(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), dataType))
            throw std::runtime_error(scale == 1.0 ? beyondTheLimit(width, height)
                                                  : "the scaled image would be " + side(width) + " \u00d7 " +
                                                        side(height) + " pixels");
        std::unique_ptr<RowProviderInterface> rows(image.scaledRowProvider(scale, kernel, preScale));
        if (!rows || !rows->isValid())
            throw std::runtime_error("its rows cannot be scaled so");
        // Rows turned upright were read to their end already.
        if (image.dataEndedEarly())
            throw std::runtime_error("damaged image file (its data ends early)");
        Size size;
        rows->size(size);
        // This is the model of the rows delivered, which may differ from the source's; the frame
        // is described by this one.
        const DataModel& model = rows->dataModel();
        if (!codec.canEncode(model, size))
            throw std::runtime_error(std::string("the ") + writerName + " writer cannot store this colour model");
        std::unique_ptr<WriteImageFileInterface> writer(codec.createWriter());
        if (!writer)
            throw std::runtime_error(std::string("no ") + writerName + " writer");
        // From here on a FileIOException is put down to the output.
        writing = true;
        // An error number of 0 would read as no error at all, so EIO takes its place.
        if (!writer->open(localFile(outPath)))
            throw OutputError(std::strerror(CodecFile::lastError() ? CodecFile::lastError() : EIO));
        std::unique_ptr<WriteImageFileFrameInterface> frame(writer->createFrame());
        if (!frame)
            throw OutputError("cannot describe the image");
        frame->setSize(size.height, size.width);
        // The depth first: a colour model set before it takes the writer's
        // default depth (RGB would come out with an alpha channel).
        frame->setBitsUsedPerPixel(model.bitsUsedPerPixel());
        frame->setColorModel(model.modelKind());
        // Each entry is unpacked from its lowest byte up: 0x00332211 gives 0x11, 0x22, 0x33, and
        // the top byte is dropped.
        if (const auto* palette = dynamic_cast<const RgbPaletteModel*>(&model)) {
            const int count = palette->entryCount();
            std::vector<std::uint32_t> entries(static_cast<std::size_t>(count));
            if (count > 0)
                palette->getEntries(0, count, entries.data());
            std::vector<unsigned char> rgb;
            for (std::uint32_t e : entries)
                rgb.insert(rgb.end(), {static_cast<unsigned char>(e), static_cast<unsigned char>(e >> 8),
                                       static_cast<unsigned char>(e >> 16)});
            // setPalette takes no count, so the size has to be set first. An empty palette sets
            // size 0 and skips the copy.
            frame->setPaletteSize(count);
            if (count > 0)
                frame->setPalette(rgb.data());
        }
        frame->setBitsPerPixel(model.bitsPerPixel());
        // Alpha and transparent colours go with rows of the source's model.
        if (model == *source) {
            const std::unique_ptr<FormatCodecPropertyInterface> transparency(image.getProperty(PropertyTransparency));
            if (transparency)
                frame->setProperty(transparency.get());
        }
        ProviderRows rowIterator(*rows, image, endedEarly);
        writer->write(frame.get(), &rowIterator);
    } catch (ImageLimitException* e) {
        // The sizes live in the exception, so the message is made before it is deleted.
        const std::string message = beyondTheLimit(static_cast<double>(e->width()), static_cast<double>(e->height()));
        delete e;
        throw std::runtime_error(message);
    } catch (TEGULAException* e) {
        const bool early = endedEarly;
        // The type must be tested before messageOf deletes the exception. Below, early is looked
        // at first, so a source that runs out in the middle of writing is blamed on the input.
        const bool output = writing && dynamic_cast<FileIOException*>(e);
        const std::string message = messageOf(e);
        if (early)
            throw std::runtime_error("damaged image file (its data ends early)");
        if (output)
            throw OutputError(std::strerror(CodecFile::lastError() ? CodecFile::lastError() : EIO));
        throw std::runtime_error(message);
    }
}

} // namespace

// Takes doubles so that sizes no int can hold can still be named. inspectImage uses the same
// wording.
std::string beyondTheLimit(double width, double height)
{
    return "the image is " + side(width) + " \u00d7 " + side(height) + " pixels, beyond the imaging library's limit";
}

// The match is exact and case-sensitive: "lanczos3" gives 5, "Lanczos3" gives -1.
int kernelKind(const std::string& name)
{
    for (int i = 0; i < 7; ++i)
        if (name == kKernels[i])
            return i;
    return -1;
}

namespace {

// Arguments and names are checked before files, so bad usage is told without opening either one.
// Both operands are taken as present.
int runImageConvert(const Arguments& args, std::ostream& out, std::ostream& err)
{
    double scale = 1.0;
    // -1 means no kernel was asked for, which must stay distinct from 0, nearest asked for by
    // name.
    int kernel = -1;
    if (const std::string* value = args.value("kernel")) {
        kernel = kernelKind(*value);
        if (kernel < 0)
            return usageError(ImageConvertCommand, "unknown kernel '" + printable(*value) + "'", err);
    }
    const std::string* scaleText = args.value("scale");
    if (scaleText != nullptr && !positiveNumber(*scaleText, scale))
        return usageError(ImageConvertCommand,
                          "option '--scale' takes a number above 0, not '" + printable(*scaleText) + "'", err);
    const std::string& in = args.operands[0];
    const std::string& target = args.operands[1];
    if (const std::optional<int> status = standardStreamRefused(ImageConvertCommand, args, err))
        return *status;
    // OUT's name picks the writer: a name that picks none is bad usage, as
    // view's snapshot of another name is, said before IN is read.
    if (const std::string ext = extensionOf(target); ext != "bmp" && ext != "png")
        return usageError(ImageConvertCommand,
                          "the output is a BMP or PNG file: '" + printable(target) + "' names another", err);
    if (!readableFile(in, err) || !outputAllowed(args, target, err))
        return 1;
    // A kernel asked for is used on the whole axis: no nearest-neighbour
    // pre-scale, the viewer's fast path, takes its place.
    const bool preScale = kernel < 0;
    // No options give kernel 0 with the pre-scale allowed, and --scale 0.5 gives 5 with it
    // allowed. --kernel nearest gives 0 without it. The presence of --scale decides, not its
    // value, so --scale 1 picks 5 too.
    if (kernel < 0)
        kernel = scaleText != nullptr ? 5 : 0;
    // The writers' work files replace OUT only under --force.
    struct Replacing {
        explicit Replacing(bool replace) { CodecFile::replaceTargets(replace); }
        // Resets the shared setting on every way out, exceptions included, so permission to
        // replace does not outlast this command.
        ~Replacing() { CodecFile::replaceTargets(false); }
    } replacing(args.has("force"));
    try {
        convert(in, target, scale, kernel, preScale);
        out.flush();
        return 0;
    } catch (const OutputError& e) {
        // OutputError derives from std::exception, so its handler has to come first; the other
        // order would report output failures against IN.
        report(err, target, std::string("cannot write the image: ") + e.what());
    } catch (const std::exception& e) {
        report(err, in, e.what());
    }
    return 1;
}

} // namespace


int runImageConvertCommand(const Arguments& args, std::ostream& out, std::ostream& err)
{
    return runImagingCommand(&runImageConvert, args, out, err);
}

} // namespace EnsembleCli

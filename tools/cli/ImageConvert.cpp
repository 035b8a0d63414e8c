#include "tools/cli/ImageInfo.h"

#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/Exception.h"
#include "tegula/FileReadDescriptor.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/RowProvider.h"
#include "tools/cli/ImageSession.h"
#include "tools/cli/Info.h"

#include <cerrno>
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

constexpr const char* kKernels[] = {"nearest", "triangle", "cubic", "bell", "bspline", "lanczos3", "mitchell"};

// A writer's row iterator over a row provider, one row per readRow.
class ProviderRows : public RowIteratorInterface {
public:
    explicit ProviderRows(RowProviderInterface& rows) : _rows(rows) { _rows.size(_size); }
    int rowBytes() const override { return _rows.rowBytes(); }
    void readRow(DataBuffer& row) override
    {
        // A writer may hand in a row shorter than the provider's own.
        if (row.size() >= _rows.rowBytes()) {
            _rows.getNextRow(row);
            return;
        }
        DataBuffer whole(_rows.rowBytes());
        if (!whole.data())
            throw std::runtime_error("out of memory");
        _rows.getNextRow(whole);
        std::copy(whole.data(), whole.data() + row.size(), row.data());
    }
    bool nextRow() override { return true; }
    int height() const override { return _size.height; }
    int width() const override { return _size.width; }
    void start() override {}
    void finish() override {}

private:
    RowProviderInterface& _rows;
    Size _size;
};

std::string extensionOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

bool pathExists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string messageOf(TEGULAException* e)
{
    const std::string message = toUtf8(e->message());
    delete e;
    return message.empty() ? "the imaging library failed" : message;
}

void convert(const std::string& in, const std::string& outPath, double scale, int kernel)
{
    const std::string ext = extensionOf(outPath);
    if (ext != "bmp" && ext != "png")
        throw std::runtime_error("the output must be named .bmp or .png");
    if (pathExists(outPath))
        throw std::runtime_error("the output file exists already");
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
    bool created = false;
    try {
        FileReadDescriptor image(file);
        if (!image.dataModel())
            throw std::runtime_error("no reader opened it");
        std::unique_ptr<RowProviderInterface> rows(image.scaledRowProvider(scale, kernel));
        if (!rows || !rows->isValid())
            throw std::runtime_error("its rows cannot be scaled so");
        Size size;
        rows->size(size);
        const DataModel& model = rows->dataModel();
        if (!codec.canEncode(model, size))
            throw std::runtime_error(std::string("the ") + writerName + " writer cannot store this colour model");
        std::unique_ptr<WriteImageFileInterface> writer(codec.createWriter());
        if (!writer)
            throw std::runtime_error(std::string("no ") + writerName + " writer");
        if (!writer->open(localFile(outPath)))
            throw std::runtime_error("cannot create the output file");
        created = true;
        std::unique_ptr<WriteImageFileFrameInterface> frame(writer->createFrame());
        if (!frame)
            throw std::runtime_error("cannot create the output file");
        frame->setSize(size.height, size.width);
        frame->setColorModel(model.modelKind());
        frame->setBitsUsedPerPixel(model.bitsUsedPerPixel());
        if (const auto* palette = dynamic_cast<const RgbPaletteModel*>(&model)) {
            const int count = palette->entryCount();
            std::vector<std::uint32_t> entries(static_cast<std::size_t>(count));
            if (count > 0)
                palette->getEntries(0, count, entries.data());
            std::vector<unsigned char> rgb;
            for (std::uint32_t e : entries)
                rgb.insert(rgb.end(), {static_cast<unsigned char>(e), static_cast<unsigned char>(e >> 8),
                                       static_cast<unsigned char>(e >> 16)});
            frame->setPaletteSize(count);
            if (count > 0)
                frame->setPalette(rgb.data());
        }
        frame->setBitsPerPixel(model.bitsPerPixel());
        ProviderRows iterator(*rows);
        writer->write(frame.get(), &iterator);
    } catch (TEGULAException* e) {
        if (created)
            std::remove(outPath.c_str());
        throw std::runtime_error(messageOf(e));
    } catch (...) {
        if (created)
            std::remove(outPath.c_str());
        throw;
    }
}

} // namespace

int kernelKind(const std::string& name)
{
    for (int i = 0; i < 7; ++i)
        if (name == kKernels[i])
            return i;
    return -1;
}

int runImageConvert(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    const char* const usage = "usage: ensemble image convert IN OUT [--scale F] "
                              "[--kernel nearest|triangle|cubic|bell|bspline|lanczos3|mitchell]\n";
    std::vector<std::string> files;
    double scale = 1.0;
    bool haveScale = false;
    int kernel = -1;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--scale" || arg == "--kernel") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--kernel") {
                kernel = kernelKind(value);
                if (kernel < 0) {
                    err << "ensemble: unknown kernel '" << printable(value) << "'\n" << usage;
                    return 2;
                }
                continue;
            }
            char* end = nullptr;
            errno = 0;
            scale = std::strtod(value.c_str(), &end);
            if (value.empty() || *end || errno || !std::isfinite(scale) || !(scale > 0.0)) {
                err << "ensemble: the scale must be a number above 0\n" << usage;
                return 2;
            }
            haveScale = true;
        } else if (files.size() < 2 && (arg.empty() || arg[0] != '-')) {
            files.emplace_back(arg);
        } else {
            err << "ensemble: unexpected argument '" << printable(arg) << "'\n" << usage;
            return 2;
        }
    }
    if (files.size() != 2) {
        err << usage;
        return 2;
    }
    if (kernel < 0)
        kernel = haveScale ? 5 : 0;
    try {
        convert(files[0], files[1], scale, kernel);
        out.flush();
        return 0;
    } catch (const std::exception& e) {
        err << "ensemble: " << printable(files[0]) << ": " << e.what() << "\n";
    }
    return 1;
}

} // namespace EnsembleCli

/*
 * Opens an image file through its codec and turns a frame's data into rows: as stored, converted
 * to another model, scaled or cut to a region. construct() checks the file and opens frame 0;
 * later calls mostly go through frame(), which reopens file and frame after close() has dropped
 * them. Path, codec, frame index, alpha request and model outlive close(), so the same frame comes
 * back with the same alpha asked for. _model describes the current frame's rows and is rebuilt
 * when another frame is opened or its alpha delivery changes.
 */
#include "tegula/FileReadDescriptor.h"

#include "tegula/CodecInterface.h"
#include "tegula/CodecProperties.h"
#include "tegula/ColorModels.h"
#include "tegula/DataBuffer.h"
#include "tegula/DataModel.h"
#include "tegula/Exception.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/ImageFileInterface.h"
#include "tegula/ReorientFilter.h"
#include "tegula/ResamplingChain.h"
#include "tegula/RowProvider.h"
#include "tegula/Scale.h"
#include "tegula/Session.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace Tegula {

namespace {

[[noreturn]] void constructFailure(int code)
{
    raise<FileDescriptorException>("FileReadDescriptorImp::construct", code);
}

SideFileLocator* sessionContext()
{
    TEGULASession* session = getSession();
    return session ? session->identifyContext() : nullptr;
}

// A codec's one-bit rows carry 1 for black, the bitonal model's conversions
// read 1 as white: the rows are inverted before they are converted.
class BlackOneBits : public ImageFilter {
public:
    explicit BlackOneBits(RowProviderInterface* source)
    {
        addInput(source);
        Size size;
        source->size(size);
        init(size);
        _width = size.width;
    }
    void getNextRow(DataBuffer& row) override
    {
        input(0)->getNextRow(row);
        unsigned char* bytes = row.data();
        const int whole = (_width + 7) / 8;
        // Works in place on the caller's buffer, which has to hold (width + 7) / 8 bytes.
        for (int i = 0; i < whole; ++i)
            bytes[i] = static_cast<unsigned char>(~bytes[i]);
        // The inversion also sets the padding bits of the last byte, so they are cleared again: at
        // width 10 two bytes are used, 0xFF00 >> 2 is 0x3FC0, and its low byte 0xC0 keeps the two
        // leading pixels.
        if (_width % 8 != 0)
            bytes[whole - 1] &= static_cast<unsigned char>(0xFF00 >> (_width % 8));
    }
    int rowsRemaining() const override { return input(0)->rowsRemaining(); }

private:
    int _width = 0;
};

// Rows of a frame stored in another orientation, turned upright.
RowProviderInterface* upright(RowProviderInterface* rows, int orientation)
{
    // Null passes through, so a caller can hand over the result of a failed step unchecked.
    if (!rows || orientation == 0)
        return rows;
    return new ReorientFilter(rows, orientation);
}

} // namespace

FileReadDescriptorImp::~FileReadDescriptorImp()
{
    // The frame goes before the file object that opened it, as in close(). The codec is only
    // referred to and is not deleted.
    delete _model;
    delete _file;
    delete _frame;
    delete _readFile;
}

// Expects a freshly made object, since the pointers are overwritten without being freed. File
// specifier and model are copied, the codec pointer is shared.
void FileReadDescriptorImp::copyFrom(const FileReadDescriptorRep& other)
{
    const auto* imp = dynamic_cast<const FileReadDescriptorImp*>(&other);
    if (!imp || imp->_fromStream)
        raise<FileDescriptorException>("FileReadDescriptor::FileReadDescriptor", 3);
    _file = imp->_file ? new FileSpecifier(*imp->_file) : nullptr;
    _codec = imp->_codec;
    _model = imp->_model ? imp->_model->clone() : nullptr;
    _frameIndex = imp->_frameIndex;
    _alpha = imp->_alpha;
    // A source that is closed leaves the copy closed too, and open() does the work on first use.
    // The model was cloned rather than built from the new frame, so the frame has to be asked for
    // the same alpha to match it.
    if (imp->_readFile && _codec) {
        _readFile = _codec->reopenReader(*imp->_readFile);
        if (_readFile)
            _frame = _readFile->openFrame(_frameIndex);
        _askAlpha();
    }
}

void FileReadDescriptorImp::construct(const FileSpecifier& file, SideFileLocator* context)
{
    ImageFormatCodec* codec = nullptr;
    if (!file.path().isEmpty())
        findFormatCodec(file, codec);
    // Reached with a null codec for an empty path as well as for a file no codec claims; both end
    // as code 4.
    if (!codec)
        constructFailure(4);
    construct(file, codec, context);
}

void FileReadDescriptorImp::construct(const FileSpecifier& file, ImageFormatCodec* codec, SideFileLocator* context)
{
    if (file.path().isEmpty() || !codec)
        constructFailure(4);
    delete _file;
    _file = new FileSpecifier(file);
    _codec = codec;
    // A locator given by the caller wins over the session's; with neither, the codec's overload
    // without a context is used.
    if (!context)
        context = sessionContext();
    // A damaged file (3) is still opened.
    const int answer = codec->identify(file, context);
    if (answer == NotRecognised)
        constructFailure(0);
    if (answer == UnsupportedVariant)
        constructFailure(1);
    _readFile = context ? codec->openReader(file, context) : codec->openReader(file);
    // A frame refused for its declared size says so; any other that does
    // not open leaves the descriptor without a model.
    std::int64_t width = 0, height = 0;
    // The exception is thrown as a pointer, so a handler has to catch ImageLimitException*; a
    // handler for the class itself does not match.
    if (!openFrame(0) && _readFile && _readFile->refusedForLimit(width, height))
        throw new ImageLimitException(width, height);
}

void FileReadDescriptorImp::_openFile()
{
    // Does nothing when the file is open already, and raises nothing when the codec gives no
    // reader: callers test _readFile afterwards.
    if (_readFile || !_codec || !_file)
        return;
    SideFileLocator* context = sessionContext();
    _readFile = context ? _codec->openReader(*_file, context) : _codec->openReader(*_file);
}

void FileReadDescriptorImp::open()
{
    _openFile();
    // After close() the index still names the last frame, which is opened again here. The model is
    // left alone because close() kept it. An index of -1 means no frame was ever opened, and none
    // is chosen here.
    if (_readFile && !_frame && _frameIndex >= 0) {
        _frame = _readFile->openFrame(_frameIndex);
        _askAlpha();
    }
}

void FileReadDescriptorImp::close()
{
    // Both pointers are set to null because open() takes a null as its sign to open again.
    delete _frame;
    _frame = nullptr;
    delete _readFile;
    _readFile = nullptr;
}

void FileReadDescriptorImp::fileSpecifier(FileSpecifier& out) const
{
    if (_file)
        out = *_file;
}

ReadImageFileFrameInterface* FileReadDescriptorImp::frame()
{
    open();
    return _frame;
}

void FileReadDescriptorImp::size(Size& out)
{
    // Without a frame the answer is 0 by 0. The frame's own size() takes the height first.
    out = Size{};
    if (ReadImageFileFrameInterface* f = frame())
        f->size(out.height, out.width);
}

int FileReadDescriptorImp::orientation()
{
    ReadImageFileFrameInterface* f = frame();
    const int code = f ? f->orientation() : 0;
    // A code outside 0 to 7 counts as 0, upright, so callers can rely on the range.
    return code >= 0 && code <= 7 ? code : 0;
}

void FileReadDescriptorImp::orientedSize(Size& out)
{
    size(out);
    // Codes 4 to 7 exchange the sides: a stored 600 by 400 frame with code 6 is 400 by 600
    // upright.
    if (orientation() >= 4)
        std::swap(out.width, out.height);
}

// The model stays the descriptor's. The pointer is good until _buildModel() next replaces it,
// which a change of frame or a successful alpha request does.
const DataModel* FileReadDescriptorImp::dataModel()
{
    open();
    return _model;
}

bool FileReadDescriptorImp::isOpen() const
{
    return _readFile && _readFile->isOpen() != 0;
}

bool FileReadDescriptorImp::openFrame(int index)
{
    _openFile();
    if (!_readFile)
        return false;
    if (index == _frameIndex && _frame)
        return true;
    // The new frame is opened before the old one is let go, so a failure leaves the old frame, its
    // index and its model in place.
    ReadImageFileFrameInterface* opened = _readFile->openFrame(index);
    if (!opened)
        return false;
    delete _frame;
    _frame = opened;
    _frameIndex = index;
    // Alpha is asked for before the model is built, because the model is made from what the frame
    // then reports.
    _askAlpha();
    _buildModel();
    return true;
}

// Needs an open frame. The new model is complete before the old one is deleted, so an exception on
// the way leaves the old one standing.
void FileReadDescriptorImp::_buildModel()
{
    DataModel* model = nullptr;
    switch (_frame->kind()) {
    case 1:
        model = new RgbModel(_frame->bitsPerPixel());
        break;
    case 2: {
        // Never more than a palette model holds.
        const int count = std::min(std::max(_frame->paletteSize(), 0), 256);
        std::vector<unsigned char> triples(static_cast<std::size_t>(count) * 3);
        _frame->palette(count, triples.data());
        std::vector<std::uint32_t> entries(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const unsigned char* t = triples.data() + 3 * i;
            // Packs the first byte of a triple lowest and sets the top byte to 0xFF: the triple
            // 0x10, 0x20, 0x30 becomes 0xFF302010.
            entries[static_cast<std::size_t>(i)] =
                0xFF000000u | (std::uint32_t{t[2]} << 16) | (std::uint32_t{t[1]} << 8) | t[0];
        }
        model = new RgbPaletteModel(_frame->bitsPerPixel(), count, entries.empty() ? nullptr : entries.data());
        break;
    }
    case 3:
        model = new RgbGrayModel;
        break;
    case 4:
        model = new BitonalModel;
        break;
    default: {
        // Stays 0 when the frame has no such property; otherwise the property's 2 becomes 3, 1
        // becomes 2 and any other value 1. The property object belongs to this code, hence the
        // unique_ptr.
        int sampleFormat = 0;
        const std::unique_ptr<FormatCodecPropertyInterface> property(_frame->propertyById(PropertySampleFormat));
        if (const auto* format = dynamic_cast<const FormatCodecSampleFormatProperty*>(property.get()))
            sampleFormat = format->value() == 2 ? 3 : format->value() == 1 ? 2 : 1;
        model = new DataModel(0, sampleFormat, _frame->dataType(), _frame->bitsPerPixel());
        break;
    }
    }
    delete _model;
    _model = model;
}

int FileReadDescriptorImp::accessKind()
{
    if (_fromStream)
        return 5;
    ReadImageFileFrameInterface* f = frame();
    if (!f)
        return 0;
    // No frame of these codecs sub-samples or reads its own tiles yet.
    return f->supportsAccess(1) ? 1 : 0;
}

bool FileReadDescriptorImp::supports(int capability)
{
    // The numbers here are not the frame's: capability 2 asks the frame for access 3, and
    // capability 3 for access 2, the one readRegion() requires. Capability 4 is answered by the
    // codec, so it does not depend on a frame.
    ReadImageFileFrameInterface* f = frame();
    switch (capability) {
    case 0: return true;
    case 1: return f && f->supportsAccess(1);
    case 2: return f && f->supportsAccess(3);
    case 3: return f && f->supportsAccess(2);
    case 4: return _codec && _codec->supportsProperty(5, nullptr);
    default: return false;
    }
}

FormatCodecPropertySetIterator* FileReadDescriptorImp::properties()
{
    ReadImageFileFrameInterface* f = frame();
    return f ? f->properties() : nullptr;
}

FormatCodecPropertyInterface* FileReadDescriptorImp::getProperty(StringBuffer name)
{
    ReadImageFileFrameInterface* f = frame();
    return f ? f->propertyByName(name) : nullptr;
}

FormatCodecPropertyInterface* FileReadDescriptorImp::getProperty(int kind)
{
    ReadImageFileFrameInterface* f = frame();
    return f ? f->propertyById(kind) : nullptr;
}

RowProviderInterface* FileReadDescriptorImp::rowProvider()
{
    ReadImageFileFrameInterface* f = frame();
    if (!f || !_model)
        return nullptr;
    // Each call asks the frame for an iterator of its own; scaledRowProvider() relies on this when
    // it has to start again.
    RowIteratorInterface* rows = f->createRowIterator();
    if (!rows)
        return nullptr;
    return new (std::nothrow) ReadRowProviderImp(rows, *_model);
}

RowProviderInterface* FileReadDescriptorImp::rowProvider(const DataModel& model)
{
    RowProviderInterface* rows = rowProvider();
    // Only a change from bitonal to another model needs the inversion; bitonal rows asked for as
    // bitonal keep the codec's bits.
    if (rows && _model && _model->modelKind() == 4 && model.modelKind() != 4)
        rows = new BlackOneBits(rows);
    RowProviderInterface* converted = rows ? convertRows(rows, model) : nullptr;
    // When no conversion is made the source still belongs to this method, so it is deleted here,
    // together with the inverter if there is one.
    if (!converted)
        delete rows;
    return converted;
}

void FileReadDescriptorImp::scaledSize(Size own, double scale, double& width, double& height) noexcept
{
    auto side = [scale](std::int32_t length) {
        // A length of 5 at scale 0.5 gives floor(2.5) = 2; 3 at 0.1 gives 0, which becomes 1. NaN
        // fails both comparisons and ends as 0.
        const double wanted = std::floor(length * scale);
        // Not a number is no size; below one pixel is one.
        return wanted >= 1.0 ? wanted : wanted == wanted ? 1.0 : 0.0;
    };
    width = side(own.width);
    height = side(own.height);
}

RowProviderInterface* FileReadDescriptorImp::scaledRowProvider(double scale, int resampling, bool preScale)
{
    ReadImageFileFrameInterface* f = frame();
    if (!f || !_model)
        return nullptr;
    Size own;
    size(own);
    if (own.width < 1 || own.height < 1)
        return nullptr;
    double width = 0, height = 0;
    scaledSize(own, scale, width, height);
    // Resampled one-bit rows widen to grey bytes.
    const int dataType = resampling == 0 ? _model->dataType() : std::max(_model->dataType(), 1);
    // The range test has to come first: casting a double beyond the integer's range is undefined,
    // and 2147483648 is one past the largest 32-bit side. An infinite side is refused here too.
    if (!(width < 2147483648.0 && height < 2147483648.0) ||
        !withinImageLimit(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), dataType))
        return nullptr;
    const Size target{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    RowProviderInterface* rows = rowProvider();
    if (!rows)
        return nullptr;
    RowProviderInterface* head = nullptr;
    // Scaled as the upright picture is, then turned.
    const int orientation = f->orientation();
    if (resampling == 0) {
        head = new (std::nothrow) Scale(rows, target, orientation);
        if (!head)
            delete rows;
        return upright(head, orientation);
    }
    // From here on the rows belong to the chain, so unlike the branch above nothing is deleted
    // when it answers null.
    head = buildResamplingChain(rows, &target, resampling, preScale, false, false, nullptr, orientation);
    if (head && _model->modelKind() == 4 && head->dataModel().modelKind() != 4) {
        // The chain widened one-bit rows to grey, reading 1 as white; a
        // codec's 1 is black, so the rows are turned first.
        delete head;
        // Deleting the chain took its rows along, so a fresh provider is needed. The first chain
        // had to be built to learn which model it delivers.
        rows = rowProvider();
        head = rows ? buildResamplingChain(new BlackOneBits(rows), &target, resampling, preScale, false, false, nullptr,
                                           orientation)
                    : nullptr;
    }
    return upright(head, orientation);
}

RowProviderInterface* FileReadDescriptorImp::readRegion(Offset origin, Size size)
{
    ReadImageFileFrameInterface* f = frame();
    // Only a frame that says so hands out iterators that read regions.
    if (!f || !_model || !f->supportsAccess(2) || size.width < 1 || size.height < 1)
        return nullptr;
    RowIteratorInterface* rows = f->createRowIterator();
    // The cast gives null for a null iterator as well as for one without regions; deleting null is
    // harmless, so one branch serves both.
    auto* region = dynamic_cast<SubRegionRowIteratorInterface*>(rows);
    if (!region) {
        delete rows;
        return nullptr;
    }
    region->setRegionStart(origin.y, origin.x);
    // The end is inclusive and rows come before columns: origin x 10, y 20 with size 100 by 50
    // reads rows 20 to 69 and columns 10 to 109.
    region->setRegionEnd(origin.y + size.height - 1, origin.x + size.width - 1);
    return new (std::nothrow) ReadRowProviderImp(region, *_model);
}

bool FileReadDescriptorImp::deliverAlpha() { return _deliver(1); }

bool FileReadDescriptorImp::deliverKeyAlpha() { return _deliver(2); }

bool FileReadDescriptorImp::_deliver(int alpha)
{
    ReadImageFileFrameInterface* f = frame();
    if (!f || !(alpha == 2 ? f->deliverKeyAlpha() : f->deliverAlpha()))
        return false;
    // Recorded only once the frame has agreed, so a refused request leaves the earlier one in
    // force for later reopening.
    _alpha = alpha;
    _buildModel();
    return true;
}

// A frame opened again delivers what was asked of the one before.
void FileReadDescriptorImp::_askAlpha() const
{
    if (_frame && _alpha == 1)
        _frame->deliverAlpha();
    else if (_frame && _alpha == 2)
        _frame->deliverKeyAlpha();
}

bool FileReadDescriptorImp::dataEndedEarly() const
{
    // Looks only at a frame that is open and does not open one, so after close() the answer is
    // false.
    return _frame && _frame->dataEndedEarly();
}

int FileReadDescriptorImp::frameCount()
{
    open();
    return _readFile ? _readFile->frameCount() : 0;
}

const char* FileReadDescriptor::storedColourSpace()
{
    ReadImageFileFrameInterface* f = _rep->frame();
    return f ? f->storedColourSpace() : nullptr;
}

FileReadDescriptor::FileReadDescriptor(const FileSpecifier& file) : _rep(new FileReadDescriptorImp)
{
    // A constructor that throws gets no destructor call, so the representation must be deleted
    // here before the exception goes on.
    try {
        _rep->construct(file, nullptr);
    } catch (...) {
        delete _rep;
        throw;
    }
}

FileReadDescriptor::FileReadDescriptor(const FileReadDescriptor& other) : _rep(new FileReadDescriptorImp)
{
    try {
        _rep->copyFrom(*other._rep);
    } catch (...) {
        delete _rep;
        throw;
    }
}

FileReadDescriptor::~FileReadDescriptor()
{
    delete _rep;
}

int FileReadDescriptor::identifyFile(const FileSpecifier& file, ImageFormatCodec*& codec)
{
    return findFormatCodec(file, codec);
}

} // namespace Tegula

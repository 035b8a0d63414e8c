#include "tegula/ReorientFilter.h"

#include "tegula/Exception.h"
#include "tegula/StaticImage.h"
#include "tegula/TiledImage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace Tegula {

namespace {

// A band of a source's rows, the source staying with its owner. Once the
// source says the rest of its rows is `fill`, the band gives the fill
// without asking it: a page that ends at its start takes no band of rows.
class RowBand : public RowProviderInterface {
public:
    RowBand(RowProviderInterface& source, int rows, RowFill fill) : _source(source), _rows(rows), _left(rows), _fill(fill)
    {
    }
    void getNextRow(DataBuffer& row) override
    {
        if (_source.restIs(_fill) && row.data() != nullptr)
            std::memset(row.data(), _fill == RowFill::Ones ? 0xFF : 0, static_cast<std::size_t>(row.size()));
        else
            _source.getNextRow(row);
        --_left;
    }
    int rowsRemaining() const override { return _left; }
    Size& size(Size& out) const override
    {
        _source.size(out);
        out.height = _rows;
        return out;
    }
    const DataModel& dataModel() const override { return _source.dataModel(); }
    bool hasSpans() const override { return _source.hasSpans(); }
    bool nextSpan(int& first, int& count) override { return _source.nextSpan(first, count); }
    void resetSpans() override { _source.resetSpans(); }
    int spanCount() const override { return _source.spanCount(); }
    int rowBytes() const override { return _source.rowBytes(); }
    bool isValid() const override { return _source.isValid(); }

private:
    RowProviderInterface& _source;
    int _rows;
    int _left;
    RowFill _fill;
};

} // namespace

int readOrientationOf(int frameOrientation) noexcept
{
    static constexpr int kRead[8] = {4, 5, 6, 7, 0, 2, 1, 3};
    return frameOrientation >= 0 && frameOrientation <= 7 ? kRead[frameOrientation] : -1;
}

FrameAxes frameAxesOf(int frame) noexcept
{
    return {.transposed = frame >= 4 && frame <= 7,
            .reversedAlongRows = frame == 1 || frame == 3 || frame == 6 || frame == 7,
            .reversedDownColumns = frame == 2 || frame == 3 || frame == 5 || frame == 7};
}

int frameOrientationOfTag(int tagOrientation) noexcept
{
    static constexpr int kCodes[9] = {0, 0, 1, 3, 2, 4, 5, 7, 6};
    return tagOrientation >= 1 && tagOrientation <= 8 ? kCodes[tagOrientation] : 0;
}

ReorientFilter::ReorientFilter(RowProviderInterface* source, int orientation, RowFill clear)
{
    std::unique_ptr<RowProviderInterface> input(source);
    if (!source)
        raise<ImageFilterException>("No valid inputs", 1);
    const int readOrientation = readOrientationOf(orientation);
    if (readOrientation < 0)
        raise<ImageFilterException>("No valid inputs", 1);
    if (orientation != 0) {
        Size size;
        input->size(size);
        const DataModel& model = input->dataModel();
        std::int32_t edge = 0, unused = 0;
        DataModel::tileEdge(model.defaultTileClass(), edge, unused);
        const bool small = edge > 0 && double(size.width) / edge <= 2.0 && double(size.height) / edge <= 2.0;
        if (small) {
            const std::int32_t rowBytes = input->rowBytes();
            const std::int64_t bytes = std::int64_t{rowBytes} * size.height;
            if (size.width < 1 || size.height < 1 || bytes > bufferLimit())
                raise<ImageFilterException>("No valid inputs", 1);
            std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<std::size_t>(bytes)]());
            auto image = std::make_unique<StaticImage>();
            image->construct(buffer.get(), bytes, rowBytes, size, model);
            image->paste(input.release(), {0, 0}, false);
            _buffer = buffer.release();
            _image = image.release();
        } else {
            ImagePixel clearPixel(model.pixelType());
            if (clear == RowFill::Ones)
                std::fill_n(clearPixel.value, ImagePixel::valueBytes(clearPixel.type), 0xFF);
            auto image = std::make_unique<TiledImage>();
            image->constructUnlocked(size, model, clearPixel, 5);
            // A band of tiles at a time; rows known to be clear are left to
            // the image's clear tiles (a reader past the end of its data, a
            // page's paper after it failed).
            const std::int32_t band = edge > 0 ? edge : 256;
            for (std::int32_t y = 0; y < size.height && !input->restIs(clear); y += band)
                image->paste(new RowBand(*input, std::min(band, size.height - y), clear), {0, y}, false);
            _image = image.release();
        }
        RowProviderInterface* rows = _image->read({0, 0}, _image->size(), readOrientation);
        if (!rows)
            raise<ImageFilterException>("No valid inputs", 1);
        input.reset(rows);
    }
    _source = input.get();
    RowProviderInterface* first = input.release();
    addInput(first);
    _rowsLeft = _source->rowsRemaining();
    Size size;
    _source->size(size);
    init(size);
}

ReorientFilter::~ReorientFilter()
{
    // The image's reader (the filter's input, deleted after this) does not
    // touch the image when it goes.
    delete _image;
    delete[] _buffer;
}

void ReorientFilter::getNextRow(DataBuffer& row)
{
    _source->getNextRow(row);
    --_rowsLeft;
}

} // namespace Tegula

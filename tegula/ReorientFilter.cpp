#include "tegula/ReorientFilter.h"

#include "tegula/Exception.h"
#include "tegula/StaticImage.h"
#include "tegula/TiledImage.h"

#include <memory>
#include <new>

namespace Tegula {

int readOrientationOf(int frameOrientation) noexcept
{
    static constexpr int kRead[8] = {4, 5, 6, 7, 0, 2, 1, 3};
    return frameOrientation >= 0 && frameOrientation <= 7 ? kRead[frameOrientation] : -1;
}

ReorientFilter::ReorientFilter(RowProviderInterface* source, int orientation)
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
            auto image = std::make_unique<TiledImage>();
            image->constructUnlocked(size, model, ImagePixel(model.pixelType()), 5);
            image->paste(input.release(), {0, 0}, false);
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

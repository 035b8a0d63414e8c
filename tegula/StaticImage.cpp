/*
 * Implements an image laid over memory that its creator supplies and keeps. construct checks the
 * geometry and adopts the buffer, and the other methods address row y as buffer plus y times the
 * stride. paste, blend and pasteColumns take ownership of their source, pass it through _prepare
 * for bounds and conversion, and then copy it row by row. The session's progress monitor can stop
 * these copies midway, which leaves the rows already written in place.
 */
#include "tegula/StaticImage.h"

#include "tegula/ColorModels.h"
#include "tegula/Exception.h"
#include "tegula/ImageContext.h"
#include "tegula/KeyColorMapper.h"
#include "tegula/PixelWorkers.h"
#include "tegula/RowComposers.h"
#include "tegula/RowProvider.h"
#include "tegula/Session.h"

#include <algorithm>
#include <memory>

namespace Tegula {

namespace {

[[noreturn]] void refuseStatic(const char* message, int code)
{
    raise<ImageConstructionException>(message, code);
}

// Null without a session or without a monitor. The copy loops fetch it once and keep the pointer,
// so the monitor has to live until the copy ends.
ProgressMonitor* monitor()
{
    TEGULASession* session = getSession();
    return session ? session->progressMonitor() : nullptr;
}

// Hands place (first, count) the current row's spans, or the whole row when
// it has none; spans go left to right inside the row, any other ends them.
template <class Place>
void forEachSpan(RowProviderInterface& rows, int width, Place&& place)
{
    if (!rows.hasSpans() || rows.spanCount() <= 0) {
        place(0, width);
        return;
    }
    std::int64_t previousEnd = 0;
    for (bool more = true; more;) {
        int first = 0, count = 0;
        more = rows.nextSpan(first, count);
        // Ends at the first span that is empty, overlaps the one before or leaves the row. With
        // width 10, a span (2, 3) ends at 5, so a next one at 5 is accepted and one at 4 stops the
        // row. The sum is 64-bit so that large values cannot wrap past the check, and a negative
        // first fails against the initial 0.
        if (count <= 0 || first < previousEnd || std::int64_t{first} + count > width)
            break;
        place(first, count);
        previousEnd = std::int64_t{first} + count;
    }
}

const char* messageOf(int operation)
{
    return operation == 1 ? "StaticImage::blend" : "StaticImage::paste";
}

} // namespace

StaticImage::~StaticImage()
{
    // Contexts are detached while the model still exists. The buffer is not freed, as it belongs
    // to its creator.
    detachContexts(_contexts);
    delete _model;
}

ImageRep* StaticImage::construct(RowProviderInterface* source, int, int)
{
    // The source is consumed even though this form of construction is not offered.
    delete source;
    return nullptr;
}

ImageRep* StaticImage::construct(void* buffer, std::int64_t bufferBytes, std::int32_t rowStride, Size size,
                                 const DataModel& model)
{
    if (!buffer)
        refuseStatic("TiledImage::construct", 7);
    if (size.width < 1 || size.height < 1)
        refuseStatic("TiledImage::construct", 2);
    _rowStride = rowStride;
    // Bits are rounded up to whole bytes: 10 pixels of 1 bit need 2 bytes, 10 pixels of 24 bits
    // need 30. Negative strides fail here too.
    if (rowStride < (std::int64_t{model.bitsPerPixel()} * size.width + 7) / 8)
        refuseStatic("TiledImage::construct:: The set row stride is insufficient for a row of data.", 6);
    // Every row counts with its full stride, the last one included: 3 rows of stride 32 need 96
    // bytes, even if the pixels of a row fill only 30.
    if (bufferBytes < std::int64_t{size.height} * rowStride)
        refuseStatic("TiledImage::construct:: Allocated buffer is too small for the image", 5);
    // Cloned before the old model is deleted, so a failed clone keeps the old one and the argument
    // may be the image's own model.
    DataModel* clone = model.clone();
    if (!clone)
        refuseStatic("TiledImage::construct", 5);
    delete _model;
    _model = clone;
    _buffer = static_cast<unsigned char*>(buffer);
    _size = size;
    _clearColor.type = _model->pixelType();
    _clearColor.clear();
    return this;
}

bool StaticImage::sharesStorageWith(const ImageRep& other) const
{
    // Compares the owner tokens set through setOwner, not buffer addresses; images not derived
    // from ImageImp never match.
    const auto* imp = dynamic_cast<const ImageImp*>(&other);
    return imp && imp->owner() == _owner;
}

std::int32_t StaticImage::tileCount(std::int32_t& tileRows, std::int32_t& tileColumns) const
{
    tileRows = tileColumns = 1;
    return 1;
}

void StaticImage::setClearColor(ImagePixel pixel)
{
    replaceClearColor(_clearColor, _model, pixel, "StaticImage::setClearColor");
}

void StaticImage::setDataModel(const DataModel& model)
{
    replaceDataModel(_model, model, "StaticImage::setDataModel");
}

ImageContextRep* StaticImage::createContext(int access, Size size, Offset origin, int option)
{
    return openContext(*this, _contexts, access, size, origin, option);
}

void StaticImage::releaseContext(std::int32_t identifier)
{
    closeContext(_contexts, identifier);
}

std::int32_t StaticImage::contextCount() noexcept
{
    return openContexts(_contexts);
}

RowProviderInterface* StaticImage::read(Offset origin, Size size, int orientation)
{
    // An image without a buffer is refused with the same message as a region outside it.
    if (!_buffer || !cornersInside(origin, size, _size))
        raise<ImageException>("Image::read: Region Out Of Bounds", 0);
    return createRowReader(*this, origin, size, orientation);
}

void StaticImage::clear()
{
    if (!_buffer)
        return;
    // If there is no copier for the data type, the image is silently left as it is.
    std::unique_ptr<PixelCopier> copier(createPixelCopier(_model->dataType(), false, &_clearColor));
    if (!copier)
        return;
    // Filled row by row because the stride may exceed the pixels of a row. The offset is 64-bit:
    // row 50000 at stride 60000 starts at 3,000,000,000, beyond 32 bits.
    for (std::int32_t y = 0; y < _size.height; ++y)
        copier->fill(_buffer + std::int64_t{y} * _rowStride, 0, _clearColor, _size.width);
}

void StaticImage::addReactor(ImageReactorInterface*)
{
    raise<ImageException>("StaticImage::addReactor", 2);
}

void StaticImage::removeReactor(ImageReactorInterface*)
{
    raise<ImageException>("StaticImage::removeReactor", 2);
}

// Owns the source from the first line, so every throw below deletes it; the caller must not touch
// its pointer again and takes over the returned provider, which may be a different object.
RowProviderInterface* StaticImage::_prepare(RowProviderInterface* source, Offset origin, Operation operation)
{
    std::unique_ptr<RowProviderInterface> owned(source);
    const char* message = messageOf(operation == Operation::Blend ? 1 : 0);
    if (!source || !_buffer)
        raise<ImageException>(message, 1);
    Size extent;
    source->size(extent);
    // Source rows become image columns, so a source 30 wide and 20 high must fit as 20 wide and 30
    // high.
    if (operation == Operation::Columns)
        std::swap(extent.width, extent.height);
    if (!fitsInside(origin, extent, _size))
        raise<ImageException>(message, 0);
    if (source->dataModel() != *_model) {
        RowProviderInterface* converted = convertRows(source, *_model);
        if (!converted)
            raise<ImageException>(message, 1);
        // On success the converter has taken the source over, so it must be let go here; resetting
        // alone would delete what the converter still reads. After a null result the source is
        // still owned here and goes with the throw.
        owned.release();
        owned.reset(converted);
    }
    // The callers choose their copiers by the image's data type, so rows of another type must not
    // get through.
    if (owned->dataModel().dataType() != _model->dataType())
        raise<ImageException>(message, 1);
    return owned.release();
}

// Copies every source row (or its spans) to the image at origin; the monitor
// is told after each row (everyRow) or about once per hundredth of them.
void StaticImage::_copyRows(RowProviderInterface* source, Offset origin, PixelCopier& copier, bool everyRow)
{
    ProgressMonitor* watcher = monitor();
    Size extent;
    source->size(extent);
    // Taken before the first row is read, since it serves as the fixed total for the monitor.
    const int total = source->rowsRemaining();
    // The counter must exceed the step, so reports come every step + 1 rows: 250 rows give a step
    // of 2 and a report on every third row. With 100 rows or fewer it is every second row.
    const int step = total > 100 ? total / 100 : 1;
    // Large enough both for what the source writes and for what the copier may read, which is up
    // to the full width.
    const int rowBytes =
        std::max(source->rowBytes(), DataModel::rowBytes(static_cast<std::uint32_t>(extent.width), _model->dataType()));
    DataBuffer row(rowBytes);
    int counter = 0;
    for (int y = 0; y < total && y < extent.height && source->rowsRemaining() > 0; ++y) {
        // The row is fetched before its spans are asked for, as they describe the current row.
        source->getNextRow(row);
        unsigned char* destination = _buffer + std::int64_t{origin.y + y} * _rowStride;
        forEachSpan(*source, extent.width, [&](int first, int count) {
            copier.copy(destination, origin.x + first, row.data(), first, count);
        });
        if (!watcher)
            continue;
        if (everyRow) {
            // A false answer ends the copy without the final report; rows done so far stay.
            if (!watcher->progress(y, total))
                return;
        } else if (++counter > step) {
            counter = 0;
            if (!watcher->progress(y, total))
                return;
        }
    }
    if (watcher)
        watcher->progress(total, total);
}

void StaticImage::paste(RowProviderInterface* source, Offset origin, bool useKey)
{
    std::unique_ptr<RowProviderInterface> rows(_prepare(source, origin, Operation::Paste));
    ImagePixel key = _clearColor;
    const DataModel& model = rows->dataModel();
    // For a source of this model kind the key is honoured only when 32 bits per pixel are used;
    // otherwise the rows are pasted as opaque.
    if (useKey && model.modelKind() == 1)
        useKey = model.bitsUsedPerPixel() == 32;
    if (useKey && _model->modelKind() != 1) {
        useKey = hasTransparency(model);
        if (useKey) {
            // The mapper takes the rows over and supplies its own key colour in place of the clear
            // colour. From here on, model refers to the wrapped provider, so size and row data
            // must be asked of rows anew.
            auto* mapper = new KeyColorMapper(rows.release());
            rows.reset(mapper);
            key = mapper->keyColor();
        }
    }
    Size extent;
    rows->size(extent);
    // Rows written in place: only a whole-width source can write its padding
    // over the image's own, and only without a key.
    if (!useKey && origin.x == 0 && _rowStride % 8 == 0 && !rows->hasSpans() && extent.width == _size.width &&
        rows->rowBytes() <= _rowStride) {
        // The source writes straight into the image here, with no row buffer and no copier. Its
        // rows must therefore be no longer than the stride, or they would run into the next row.
        ProgressMonitor* watcher = monitor();
        const int total = rows->rowsRemaining();
        const int step = total > 100 ? total / 100 : 1;
        StaticBuffer target(_buffer + std::int64_t{origin.y} * _rowStride, _rowStride);
        int counter = 0;
        for (int y = 0; y < total && y < extent.height && rows->rowsRemaining() > 0; ++y) {
            rows->getNextRow(target);
            // The buffer object stays the same and only its start moves, one stride per row, so
            // this must follow each fetched row exactly once.
            target.advance(_rowStride);
            if (watcher && ++counter > step) {
                counter = 0;
                if (!watcher->progress(y, total))
                    return;
            }
        }
        if (watcher)
            watcher->progress(total, total);
        return;
    }
    // The copier is handed the address of the local key, which is declared earlier and so outlives
    // it.
    std::unique_ptr<PixelCopier> copier(createPixelCopier(_model->dataType(), useKey, &key));
    if (!copier)
        raise<ImageException>("StaticImage::paste", 1);
    _copyRows(rows.get(), origin, *copier, false);
}

void StaticImage::blend(RowProviderInterface* source, Offset origin, int weight, bool useKey)
{
    // Checked before _prepare takes ownership, so the source is deleted by hand. The null test
    // covers an image not yet constructed.
    if (!_model || _model->modelKind() != 1) {
        delete source;
        raise<ImageException>("StaticImage:blend", 3);
    }
    std::unique_ptr<RowProviderInterface> rows(_prepare(source, origin, Operation::Blend));
    const DataModel& model = rows->dataModel();
    // Here the key is the image's clear colour, and it is dropped unless the prepared rows use 32
    // bits per pixel.
    useKey = useKey && model.modelKind() == 1 && model.bitsUsedPerPixel() == 32;
    std::unique_ptr<PixelCopier> blender(createBlender(weight, useKey, &_clearColor));
    if (!blender)
        raise<ImageException>("StaticImage::blend", 1);
    // Unlike paste, blending reports to the monitor after each row.
    _copyRows(rows.get(), origin, *blender, true);
}

void StaticImage::pasteColumns(RowProviderInterface* source, Offset origin)
{
    std::unique_ptr<RowProviderInterface> rows(_prepare(source, origin, Operation::Columns));
    const int dataType = _model->dataType();
    Size extent;
    rows->size(extent);
    const int bits = DataModel::bitsPerPixelOf(dataType);
    // The column copier steps by whole pixels from row to row.
    const bool whole = bits < 8 || _rowStride % (bits / 8) == 0;
    // In bytes for one-bit pixels, else in pixels.
    const std::int32_t pitch = bits < 8 ? _rowStride : _rowStride / std::max(bits / 8, 1);
    // The column copier needs a stride of whole pixels. With 24-bit pixels a stride of 30 gives a
    // pitch of 10, while 32 leaves a remainder of 2, so pixels are then copied one at a time and
    // the pitch is not used.
    std::unique_ptr<PixelColumnCopier> columns(whole ? createColumnPixelCopier(dataType, UpColumn) : nullptr);
    std::unique_ptr<PixelCopier> pixels(whole ? nullptr : createPixelCopier(dataType, false, nullptr));
    if (!columns && !pixels)
        raise<ImageException>("StaticImage::paste", 1);
    ProgressMonitor* watcher = monitor();
    const int total = rows->rowsRemaining();
    const int step = total > 100 ? total / 100 : 1;
    const int rowBytes =
        std::max(rows->rowBytes(), DataModel::rowBytes(static_cast<std::uint32_t>(extent.width), dataType));
    DataBuffer row(rowBytes);
    int counter = 0;
    // Source pixel i of row r lands at (origin.x + r, origin.y + width - 1 - i).
    const auto place = [&](std::int32_t column, int first, int count) {
        // The image row of the span's last pixel. With origin.y 5, width 10 and a span of pixels 2
        // to 4, top is 5 + 10 - 2 - 3 = 10: pixel 4 lands in row 10 and pixel 2 in row 12.
        const std::int32_t top = origin.y + extent.width - first - count;
        if (columns) {
            columns->copy(_buffer, top, row.data(), first, count);
            return;
        }
        // Walks down the image while going backwards through the span, since the last source pixel
        // is uppermost.
        for (int k = 0; k < count; ++k)
            pixels->copy(_buffer + std::int64_t{top + k} * _rowStride, column, row.data(), first + count - 1 - k, 1);
    };
    for (int r = 0; r < total && r < extent.height && rows->rowsRemaining() > 0; ++r) {
        rows->getNextRow(row);
        const std::int32_t column = origin.x + r;
        // The column copier is not given the column in copy, so it must be set before the spans of
        // each row are placed.
        if (columns)
            columns->setColumn(pitch, column);
        forEachSpan(*rows, extent.width, [&](int first, int count) { place(column, first, count); });
        // Same pacing as in _copyRows, counted in source rows, which are image columns here;
        // stopping leaves the later columns unchanged.
        if (watcher && ++counter > step) {
            counter = 0;
            if (!watcher->progress(r, total))
                return;
        }
    }
    if (watcher)
        watcher->progress(total, total);
}

} // namespace Tegula

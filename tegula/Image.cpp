/*
 * Helpers for image representations: a test for transparent pixels, checked replacement of data
 * model and clear colour, and two region tests. The replacements raise before they change
 * anything, so a refused call leaves the old value in place.
 */
#include "tegula/Image.h"

#include "tegula/ColorModels.h"
#include "tegula/Exception.h"

namespace Tegula {

bool hasTransparency(const DataModel& model)
{
    switch (model.modelKind()) {
    case 1:
        return model.bitsUsedPerPixel() == 32;
    case 2:
        if (const auto* palette = dynamic_cast<const RgbPaletteModel*>(&model)) {
            // Only alpha 0 counts: an entry of alpha 128 does not make the palette transparent.
            for (int i = 0; i < 256; ++i)
                if (palette->entryAlpha(i) == 0)
                    return true;
        }
        return false;
    case 3:
        if (const auto* grey = dynamic_cast<const RgbGrayModel*>(&model)) {
            for (int level = 0; level < 256; ++level)
                if (grey->levelAlpha(static_cast<unsigned char>(level)) == 0)
                    return true;
        }
        return false;
    default:
        return false;
    }
}

void replaceDataModel(DataModel*& current, const DataModel& model, const char* message)
{
    if (!current || !model.hasDataType(current->dataType()))
        raise<ImageException>(message, 1);
    // Cloned before the old model is deleted, so passing the current model itself works.
    DataModel* clone = model.clone();
    if (!clone)
        raise<ImageException>(message, 1);
    delete current;
    current = clone;
}

void replaceClearColor(ImagePixel& current, const DataModel* model, ImagePixel pixel, const char* message)
{
    if (!model || pixel.type != model->pixelType())
        raise<ImageException>(message, 4);
    current = pixel;
}

bool cornersInside(Offset origin, Size size, Size image) noexcept
{
    if (size.width < 0 || size.height < 0)
        return false;
    // Sums are taken in 64 bits: x 2147483647 with width 2 would overflow 32.
    const auto inside = [](std::int64_t v, std::int32_t extent) { return v >= 0 && v < extent; };
    return inside(origin.x, image.width) && inside(origin.y, image.height) &&
           inside(std::int64_t{origin.x} + size.width - 1, image.width) &&
           inside(std::int64_t{origin.y} + size.height - 1, image.height);
}

bool fitsInside(Offset origin, Size size, Size image) noexcept
{
    // Unlike cornersInside(), this accepts an empty source at (0, 0), and even at x 100 in an
    // image 100 wide, since 100 + 0 <= 100.
    return size.width >= 0 && size.height >= 0 && origin.x >= 0 && origin.y >= 0 &&
           std::int64_t{origin.x} + size.width <= image.width &&
           std::int64_t{origin.y} + size.height <= image.height;
}

} // namespace Tegula

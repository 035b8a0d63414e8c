#pragma once

// The raster overlay of a sheet: the image of its first "raster overlay"
// resource, decoded to pixels and drawn fitted inside its paper. The view's
// and the print presenters' stand-ins both draw it through these calls.

#include "kvtcore/String.h"
#include "platform/gdi/Gdi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KVTCore {
class KVTInputStream;
}
namespace KVTToolkit {
class KVTSection;
}

// Pixels as 0xRRGGBB, row by row from the top; empty when nothing decoded.
struct OvOverlayPixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
    bool empty() const noexcept { return width <= 0 || height <= 0; }
};

// An image larger than this many pixels is decoded scaled down (nearest
// pixels) to fit it.
constexpr std::int64_t OvOverlayPixelLimit = 16 * 1024 * 1024;

// The image file whose bytes the stream gives, in any format the imaging
// codecs read, decoded (the first frame). The bytes go through a temporary
// file that has no name. Empty when they do not decode; never throws.
OvOverlayPixels OvDecodeOverlay(KVTCore::KVTInputStream& image);

// The overlay of a sheet read from its package (with the password it
// opens with): the first resource of the role "raster overlay", decoded.
// Empty when the section has none or it does not decode; never throws.
OvOverlayPixels OvReadSheetOverlay(KVTToolkit::KVTSection& section, const KVTCore::KVTString& package,
                                   const KVTCore::KVTString& password);

// Draws the pixels fitted inside `area` with their proportions kept,
// centred, nearest pixels, filling only what lies in `visible` (the whole
// area without one); answers where they went (empty when nothing was
// drawn).
RECT OvDrawOverlay(HDC dc, const RECT& area, const OvOverlayPixels& pixels, const RECT* visible = nullptr);

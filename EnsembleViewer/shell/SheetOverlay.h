#pragma once

// The raster overlay of a sheet: the image of its first "raster overlay"
// resource, drawn fitted inside its paper. The view's and the print
// presenters' stand-ins both draw it through these calls. The image is
// decoded at the size it is drawn (never above its own), through the
// imaging library's resampling, and only the part in sight is kept: an
// image of any size costs memory for what is drawn and rows in flight.

#include "kvtcore/String.h"
#include "platform/gdi/Gdi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KVTCore {
class KVTInputStream;
}
namespace KVTToolkit {
class KVTSection;
}

// Pixels as 0xRRGGBB, row by row from the top; empty when nothing decoded.
// They are the part from (left, top) of the image decoded at scaledWidth x
// scaledHeight (the whole of it unless a part was asked for).
struct OvOverlayPixels {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
    int left = 0, top = 0;
    int scaledWidth = 0, scaledHeight = 0;
    bool empty() const noexcept { return width <= 0 || height <= 0; }
};

// A part of the scaled image: columns [left, right), rows [top, bottom).
struct OvOverlayWindow {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// An overlay image: its file's bytes, kept in a temporary file without a
// name, and the last picture decoded from it. Copies share both, so a
// redraw at the same size decodes nothing. An image that does not decode is
// reported once on stderr with the reason and draws nothing.
class OvSheetOverlay {
public:
    OvSheetOverlay() = default;
    // The image whose bytes the stream gives; `name` says in a report which
    // image it was. Never throws.
    OvSheetOverlay(KVTCore::KVTInputStream& image, std::string name);

    // No image, or one that does not decode.
    bool empty() const noexcept;
    // The image's own size, upright; 0 x 0 when it does not decode.
    int width() const;
    int height() const;
    // The image at `scale` of its own size (each side truncated, at least
    // one pixel; above 1 its own size), the window of it (all of it without
    // one). Empty when it does not decode.
    OvOverlayPixels decode(double scale, const OvOverlayWindow* window = nullptr) const;
    // Pictures decoded so far.
    int decodes() const noexcept;
    // Inspection: the stored rows the last decode of a TIFF took from its
    // reader, read or white.
    int rowsAsked() const noexcept;
    // Why it does not decode; empty while it does.
    std::string failure() const;

    struct State;

private:
    std::shared_ptr<State> _state;
    friend RECT OvDrawOverlay(HDC dc, const RECT& area, const OvSheetOverlay& overlay, const RECT* visible);
};

// The image file whose bytes the stream gives, decoded at its own size.
OvOverlayPixels OvDecodeOverlay(KVTCore::KVTInputStream& image);

// The overlay of a sheet read from its package (with the password it
// opens with): the first resource of the role "raster overlay". Empty when
// the section has none; never throws. Its reports name it `reportedAs`,
// else "PACKAGE: ENTRY" (OvSheetOverlayName).
OvSheetOverlay OvReadSheetOverlay(KVTToolkit::KVTSection& section, const KVTCore::KVTString& package,
                                  const KVTCore::KVTString& password, const std::string& reportedAs = std::string());

// "PACKAGE: ENTRY" of the section's raster overlay in `package`, as its
// reports name it; empty when the section has none. Never throws.
std::string OvSheetOverlayName(KVTToolkit::KVTSection& section, const KVTCore::KVTString& package);

// Draws the overlay fitted inside `area` with its proportions kept,
// centred, filling only what lies in `visible` (the whole area without
// one): decoded at the fitted size when smaller than the image (a filtered
// reduction), else at its own size and enlarged by repeating pixels.
// Answers where it went (empty when nothing was drawn).
RECT OvDrawOverlay(HDC dc, const RECT& area, const OvSheetOverlay& overlay, const RECT* visible = nullptr);

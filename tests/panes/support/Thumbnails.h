#pragma once

// A thumbnail record of 32-bit pixels, as the content browser hands them
// to the panes, painted by a function of the pixel's place (none: black).

#include "EnsembleViewer/shell/ContentBrowserItem.h"

#include <cstddef>
#include <functional>

namespace KVTTest {

inline OvUiFramework::OvUiBitmap* MakeThumbnail(LONG width, LONG height,
                                                const std::function<COLORREF(LONG, LONG)>& paint = {})
{
    auto* picture = new OvUiFramework::OvUiBitmap;
    picture->header.bmWidth = width;
    picture->header.bmHeight = height;
    picture->header.bmPlanes = 1;
    picture->header.bmBitsPixel = 32;
    picture->header.bmWidthBytes = width * 4;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    picture->bits = new BYTE[bytes > 0 ? bytes : 1]();
    for (LONG y = 0; paint && y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            BYTE* p = picture->bits + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4;
            const COLORREF c = paint(x, y);
            p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c), p[3] = 0xFF;
        }
    return picture;
}

} // namespace KVTTest

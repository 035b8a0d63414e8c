#pragma once

// Device-dependent bitmaps: the one kind of graphics object the module keeps
// (thumbnails, icons). A bitmap is rows of bytes, each row padded to an even
// count. Handles are pointer-width, never reused, refused once deleted.

#include "platform/Types.h"

#include <cstddef>

struct KVTBitmapTag;
using HBITMAP = KVTBitmapTag*;
using HGDIOBJ = void*;

struct BITMAP {
    LONG bmType;       // 0
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes; // bytes per row, even
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;     // null: the bits are reached through GetBitmapBits
};

// Null, with ERROR_INVALID_PARAMETER, for a size or depth out of range
// (width and height 1..16384, 1 plane of 1, 4, 8, 16, 24 or 32 bits); with
// ERROR_NOT_ENOUGH_MEMORY when memory runs out. `bits` (or zeros) fills
// the rows.
HBITMAP CreateBitmap(INT width, INT height, UINT planes, UINT bitsPerPixel, const void* bits);
// FALSE for a handle that is not a live object.
BOOL DeleteObject(HGDIOBJ object);
// The header into `out` (`size` at least sizeof(BITMAP)); answers the bytes
// written, 0 for a dead handle or a short buffer; with a null `out` the
// size it would write.
INT GetObjectW(HGDIOBJ object, INT size, void* out);
// Copies up to `bytes` bytes of the rows; answers the count copied, 0 for
// a dead handle.
LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void* out);

namespace KVTPlatform {

// Graphics objects alive now, for leak checks.
std::size_t LiveGdiObjects();

} // namespace KVTPlatform

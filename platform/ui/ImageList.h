#pragma once

// Image lists: images of one size, 32-bit pixels each, with the flags and
// background colour they were given. The colour flags are kept (a caller
// reads them back) but every image is stored at 32 bits. Handles are made
// and destroyed under one lock; a list is used by one thread at a time.

#include "platform/gdi/Gdi.h"

struct KVTImageListTag;
using HIMAGELIST = KVTImageListTag*;

constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR = 0x0000;
constexpr UINT ILC_COLORDDB = 0x00FE;
constexpr UINT ILC_COLOR4 = 0x0004;
constexpr UINT ILC_COLOR8 = 0x0008;
constexpr UINT ILC_COLOR16 = 0x0010;
constexpr UINT ILC_COLOR24 = 0x0018;
constexpr UINT ILC_COLOR32 = 0x0020;
constexpr COLORREF CLR_NONE = 0xFFFFFFFFu;
constexpr COLORREF CLR_DEFAULT = 0xFF000000u;
constexpr UINT ILD_NORMAL = 0x0000;
constexpr UINT ILD_TRANSPARENT = 0x0001;

// Null for a side outside 1..32,768 or a negative count.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// Empties the list and gives it the new size.
BOOL ImageList_SetIconSize(HIMAGELIST list, int cx, int cy);
int ImageList_GetImageCount(HIMAGELIST list);
// The bitmap's pixels (32-bit bitmaps), cut into images of the list's
// width, side by side; the mask is ignored. The first new index, or -1.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// index -1 appends; the icon is scaled to the list's size. The index, or -1.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) { return ImageList_ReplaceIcon(list, -1, icon); }
// index -1 removes every image.
BOOL ImageList_Remove(HIMAGELIST list, int index);
// The previous colour; CLR_NONE draws images without filling behind them.
COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color);
COLORREF ImageList_GetBkColor(HIMAGELIST list);
// Copies the image to (x, y) of the DC (recorded as a StretchBlt), over
// the background colour unless it is CLR_NONE or ILD_TRANSPARENT is asked.
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);

namespace KVTPlatform {
// The flags given at creation (0 for a dead handle); image lists alive now.
UINT ImageListFlags(HIMAGELIST list);
std::size_t LiveImageLists();
} // namespace KVTPlatform

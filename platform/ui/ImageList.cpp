/*
 * Keeps image lists as arrays of 32-bit pixels in memory, reached through handles that are keys in
 * one process-wide map and not pointers. Calls that work on a list look it up first, so a
 * destroyed or unknown handle gives a failure value. Pictures come in through GDI, which copies
 * them into a scratch DIB section whose pixels are then stored, and drawing goes the other way
 * through another scratch section. The lock guards the map alone, not the contents of a list.
 */
#include "platform/ui/ImageList.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Each entry of images holds exactly cx * cy pixels. Drawing relies on this, so whatever changes
// the size must also empty the vector.
struct ImageList {
    int cx = 0, cy = 0;
    UINT flags = 0;
    COLORREF background = CLR_NONE;
    std::vector<std::vector<std::uint32_t>> images; // cx * cy pixels, rows top-down
};

struct Lists {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<ImageList>> byHandle;
    // Handles go up in steps of 0x10 and are not reused, so one kept after its list was destroyed
    // does not come to name a newer list.
    std::uintptr_t next = 0x30000;
};

// The map is allocated on first use and never freed, so it can still be used while static objects
// are being destroyed.
Lists& lists()
{
    static Lists* all = new Lists;
    return *all;
}

// Null for an unknown handle. The shared pointer keeps the list alive after the lock is released,
// even if the handle is destroyed meanwhile.
std::shared_ptr<ImageList> listOf(HIMAGELIST handle)
{
    std::lock_guard<std::mutex> hold(lists().mutex);
    auto at = lists().byHandle.find(reinterpret_cast<std::uintptr_t>(handle));
    return at == lists().byHandle.end() ? nullptr : at->second;
}

constexpr int MaxImageSide = 32768;

// A top-down 32-bit DIB section selected into a new memory DC.
struct Scratch {
    Scratch(int width, int height)
    {
        BITMAPINFO info{};
        // The negative height makes the rows run top-down, and 32-bit rows need no padding, so
        // pixel (x, y) is at y * width + x.
        info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        if (bitmap != nullptr && dc != nullptr)
            old = SelectObject(dc, bitmap);
    }
    ~Scratch()
    {
        if (dc != nullptr) {
            // A bitmap must not be deleted while a DC has it selected, so the old one goes back
            // first, then the DC goes, then the bitmap.
            if (old != nullptr)
                SelectObject(dc, old);
            DeleteDC(dc);
        }
        if (bitmap != nullptr)
            DeleteObject(bitmap);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // The constructor reports failure in no other way, so this must hold before the pixels are
    // used.
    bool ok() const { return bitmap != nullptr && dc != nullptr && old != nullptr; }
    std::uint32_t* pixels() const { return static_cast<std::uint32_t*>(bits); }
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;
    HGDIOBJ old = nullptr;
    void* bits = nullptr;
};

// The pixels of a 32-bit bitmap, top-down, scaled (nearest) to width x height.
bool pixelsOf(HBITMAP source, int width, int height, bool scale, std::vector<std::uint32_t>& out, int& sourceWidth)
{
    BITMAP header{};
    if (GetObjectW(source, sizeof header, &header) != sizeof header || header.bmBitsPixel != 32 ||
        header.bmWidth < 1 || header.bmHeight < 1)
        return false;
    // This is the width of the source even when scaling, so it equals the row length of the output
    // only when the scale flag is off.
    sourceWidth = header.bmWidth;
    const int w = scale ? width : header.bmWidth, h = scale ? height : header.bmHeight;
    Scratch target(w, h);
    HDC from = CreateCompatibleDC(nullptr);
    HGDIOBJ old = from != nullptr ? SelectObject(from, source) : nullptr;
    // With equal sizes StretchBlt is a plain copy, so one call serves both the scaled and the
    // unscaled case.
    const bool copied = target.ok() && old != nullptr &&
                        StretchBlt(target.dc, 0, 0, w, h, from, 0, 0, header.bmWidth, header.bmHeight, SRCCOPY);
    if (old != nullptr)
        SelectObject(from, old);
    if (from != nullptr)
        DeleteDC(from);
    if (!copied)
        return false;
    out.assign(target.pixels(), target.pixels() + static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    return true;
}

} // namespace

// The two counts are only checked for being negative; they reserve nothing, and the vector grows
// as images are added.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow)
{
    if (cx < 1 || cy < 1 || cx > MaxImageSide || cy > MaxImageSide || initial < 0 || grow < 0)
        return nullptr;
    auto list = std::make_shared<ImageList>();
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    std::lock_guard<std::mutex> hold(lists().mutex);
    const std::uintptr_t handle = lists().next;
    lists().next += 0x10;
    lists().byHandle.emplace(handle, std::move(list));
    return reinterpret_cast<HIMAGELIST>(handle);
}

BOOL ImageList_Destroy(HIMAGELIST list)
{
    std::lock_guard<std::mutex> hold(lists().mutex);
    return lists().byHandle.erase(reinterpret_cast<std::uintptr_t>(list)) != 0 ? TRUE : FALSE;
}

BOOL ImageList_GetIconSize(HIMAGELIST handle, int* cx, int* cy)
{
    auto list = listOf(handle);
    if (!list || cx == nullptr || cy == nullptr)
        return FALSE;
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

BOOL ImageList_SetIconSize(HIMAGELIST handle, int cx, int cy)
{
    auto list = listOf(handle);
    if (!list || cx < 1 || cy < 1 || cx > MaxImageSide || cy > MaxImageSide)
        return FALSE;
    list->cx = cx;
    list->cy = cy;
    list->images.clear();
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST handle)
{
    auto list = listOf(handle);
    return list ? static_cast<int>(list->images.size()) : 0;
}

int ImageList_Add(HIMAGELIST handle, HBITMAP image, HBITMAP)
{
    auto list = listOf(handle);
    std::vector<std::uint32_t> pixels;
    int width = 0;
    if (!list || !pixelsOf(image, 0, 0, false, pixels, width))
        return -1;
    // The height is not reported by pixelsOf, but follows from the pixel count: 800 pixels at
    // width 50 make 16 rows.
    const int height = static_cast<int>(pixels.size() / static_cast<std::size_t>(width));
    const int first = static_cast<int>(list->images.size());
    // Only whole images are cut: a strip 50 wide in a list of 16-pixel images gives three, and the
    // last 2 columns are dropped.
    for (int left = 0; left + list->cx <= width; left += list->cx) {
        // Starts as zeroes, so a bitmap shorter than the list's images leaves the rows below it
        // zero. Rows beyond the list's height are ignored.
        std::vector<std::uint32_t> one(static_cast<std::size_t>(list->cx) * static_cast<std::size_t>(list->cy), 0);
        for (int y = 0; y < std::min(height, list->cy); ++y)
            std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width + left, list->cx,
                        one.begin() + static_cast<std::ptrdiff_t>(y) * list->cx);
        list->images.push_back(std::move(one));
    }
    // A bitmap narrower than one image adds nothing and gives -1.
    return static_cast<int>(list->images.size()) > first ? first : -1;
}

int ImageList_ReplaceIcon(HIMAGELIST handle, int index, HICON icon)
{
    auto list = listOf(handle);
    std::vector<std::uint32_t> pixels;
    int width = 0;
    // The icon handle is read as a bitmap handle and must be 32-bit. Scaling to the list's size
    // keeps the stored entry at cx * cy pixels.
    if (!list || index < -1 || (index >= 0 && static_cast<std::size_t>(index) >= list->images.size()) ||
        !pixelsOf(reinterpret_cast<HBITMAP>(icon), list->cx, list->cy, true, pixels, width))
        return -1;
    if (index == -1) {
        list->images.push_back(std::move(pixels));
        return static_cast<int>(list->images.size()) - 1;
    }
    list->images[static_cast<std::size_t>(index)] = std::move(pixels);
    return index;
}

BOOL ImageList_Remove(HIMAGELIST handle, int index)
{
    auto list = listOf(handle);
    if (!list || index < -1 || (index >= 0 && static_cast<std::size_t>(index) >= list->images.size()))
        return FALSE;
    if (index == -1)
        list->images.clear();
    else
        list->images.erase(list->images.begin() + index);
    // Later images have moved down by one: after removing index 1, the former image 2 answers to
    // 1.
    return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST handle, COLORREF color)
{
    auto list = listOf(handle);
    if (!list)
        return CLR_NONE;
    const COLORREF old = list->background;
    list->background = color;
    return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST handle)
{
    auto list = listOf(handle);
    return list ? list->background : CLR_NONE;
}

BOOL ImageList_Draw(HIMAGELIST handle, int index, HDC dc, int x, int y, UINT style)
{
    auto list = listOf(handle);
    if (!list || index < 0 || static_cast<std::size_t>(index) >= list->images.size())
        return FALSE;
    if (list->background != CLR_NONE && (style & ILD_TRANSPARENT) == 0) {
        HBRUSH brush = CreateSolidBrush(list->background);
        const RECT r{x, y, x + list->cx, y + list->cy};
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }
    // The section lives for this one draw. If it cannot be made the answer is FALSE, although the
    // background may already be filled.
    Scratch source(list->cx, list->cy);
    if (!source.ok())
        return FALSE;
    const auto& image = list->images[static_cast<std::size_t>(index)];
    // Fits exactly, because the section has the list's size, no row padding, and as many pixels as
    // the stored image.
    std::memcpy(source.pixels(), image.data(), image.size() * sizeof(std::uint32_t));
    return BitBlt(dc, x, y, list->cx, list->cy, source.dc, 0, 0, SRCCOPY);
}

namespace KVTPlatform {

UINT ImageListFlags(HIMAGELIST handle)
{
    auto list = listOf(handle);
    return list ? list->flags : 0;
}

// Counts the handles in the map, so a destroyed list that a running call still holds is not
// included.
std::size_t LiveImageLists()
{
    std::lock_guard<std::mutex> hold(lists().mutex);
    return lists().byHandle.size();
}

} // namespace KVTPlatform

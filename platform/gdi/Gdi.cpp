/*
 * Keeps bitmaps in one process-wide table and hands out their numeric keys as handles. Creation
 * checks the shape, fills a padded pixel buffer and stores it; the other calls look the key up
 * under the table's lock, so an unknown handle is answered with FALSE or 0, not dereferenced.
 */
#include "platform/gdi/Gdi.h"

#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct Bitmap {
    BITMAP header;
    std::vector<BYTE> rows;
};

struct Table {
    std::mutex mutex;
    std::map<std::uintptr_t, Bitmap> bitmaps;
    // Counts up from a nonzero start, so a new handle is not null and a deleted one does not come
    // to name a newer bitmap.
    std::uintptr_t next = 0x10000;
};

Table& table()
{
    // Never deleted, so calls made while static objects are destroyed still find the table.
    static Table* all = new Table;
    return *all;
}

// At 32 bits a pixel the largest bitmap takes 65,536 x 16,384 = 2^30 bytes, which still fits a
// LONG.
constexpr INT MaxSide = 16384;

bool depthKnown(UINT bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

} // namespace

HBITMAP CreateBitmap(INT width, INT height, UINT planes, UINT bitsPerPixel, const void* bits)
{
    if (width < 1 || height < 1 || width > MaxSide || height > MaxSide || planes != 1 || !depthKnown(bitsPerPixel)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Rows are padded to whole 16-bit words: 3 pixels of 24 bits are 72 bits, giving 5 words or 10
    // bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * bitsPerPixel + 15) / 16 * 2;
    Table& t = table();
    try {
        Bitmap bitmap{{0, width, height, static_cast<LONG>(rowBytes), 1, static_cast<WORD>(bitsPerPixel), nullptr},
                      std::vector<BYTE>(rowBytes * static_cast<std::size_t>(height))};
        // The caller's buffer must hold every row with its padding; without one the pixels stay
        // zero.
        if (bits != nullptr)
            std::memcpy(bitmap.rows.data(), bits, bitmap.rows.size());
        // Locked only after the allocation and copy, so a large bitmap does not hold up other
        // threads.
        std::lock_guard<std::mutex> hold(t.mutex);
        const std::uintptr_t id = t.next++;
        t.bitmaps.emplace(id, std::move(bitmap));
        return reinterpret_cast<HBITMAP>(id);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL DeleteObject(HGDIOBJ object)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    return t.bitmaps.erase(reinterpret_cast<std::uintptr_t>(object)) == 1 ? TRUE : FALSE;
}

INT GetObjectW(HGDIOBJ object, INT size, void* out)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    auto at = t.bitmaps.find(reinterpret_cast<std::uintptr_t>(object));
    if (at == t.bitmaps.end())
        return 0;
    // Tested before the size, so a size query may pass any `size`.
    if (out == nullptr)
        return static_cast<INT>(sizeof(BITMAP));
    if (size < static_cast<INT>(sizeof(BITMAP)))
        return 0;
    std::memcpy(out, &at->second.header, sizeof(BITMAP));
    return static_cast<INT>(sizeof(BITMAP));
}

LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void* out)
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    auto at = t.bitmaps.find(reinterpret_cast<std::uintptr_t>(bitmap));
    if (at == t.bitmaps.end() || bytes <= 0 || out == nullptr)
        return 0;
    // `bytes` is positive here, so the cast cannot turn a negative count into a huge one.
    const std::size_t n = std::min(static_cast<std::size_t>(bytes), at->second.rows.size());
    std::memcpy(out, at->second.rows.data(), n);
    return static_cast<LONG>(n);
}

namespace KVTPlatform {

std::size_t LiveGdiObjects()
{
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.mutex);
    return t.bitmaps.size();
}

} // namespace KVTPlatform

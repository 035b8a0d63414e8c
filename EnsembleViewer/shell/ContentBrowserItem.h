#pragma once

// The records behind the sheet list and thumbnails: an image held as pixel
// bytes with its bitmap header, and one entry of the content browser.

#include "platform/com/Bstr.h"
#include "platform/gdi/Gdi.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace OvUiFramework {
class OvUiPickProcessor;

// An image a pane draws without its source. Deleting it frees the pixel
// bytes unless `notOwned` says someone else keeps them.
struct OvUiBitmap {
    OvUiBitmap() noexcept = default;
    OvUiBitmap(const OvUiBitmap&) = delete;
    OvUiBitmap& operator=(const OvUiBitmap&) = delete;
    ~OvUiBitmap();

    // The pixels and header of a bitmap, copied; null when the bitmap is
    // dead or memory runs out. The copy owns its bytes.
    static OvUiBitmap* FromBitmap(HBITMAP bitmap);
    // An image of the same header over the same bytes, which it keeps
    // alive as long as it lives itself (the bytes are never written); null
    // for no source or when memory runs out.
    static OvUiBitmap* Sharing(const std::shared_ptr<const OvUiBitmap>& source);

    BYTE* bits = nullptr;
    BITMAP header{};
    BYTE notOwned = 0;
    // The owner of shared bytes, held by each image that shows them.
    std::shared_ptr<const OvUiBitmap> keeps;
};

} // namespace OvUiFramework

class ContentActivateProcessor;
class ContentDeleteProcessor;

// One section as the content browser lists it. The entry owns its texts,
// its label icon and its thumbnail; the processors are its owner's.
struct ContentBrowserItem {
    // Every text starts empty, never null, but the name and title given;
    // memory running out throws KVTMemoryException "E_OUTOFMEMORY" and
    // leaks nothing.
    ContentBrowserItem(OvUiFramework::OvUiPickProcessor* pick, ContentActivateProcessor* activate,
                       ContentDeleteProcessor* remove, std::wstring_view name = {}, std::wstring_view title = {});
    ContentBrowserItem(const ContentBrowserItem&) = delete;
    ContentBrowserItem& operator=(const ContentBrowserItem&) = delete;
    ~ContentBrowserItem();

    // Where the thumbnail is kept, for code that fills it in place.
    OvUiFramework::OvUiBitmap** thumbnailSlot() noexcept { return &thumbnail; }

    OvUiFramework::OvUiPickProcessor* pickProcessor;
    ContentActivateProcessor* activateProcessor;
    ContentDeleteProcessor* deleteProcessor;
    BSTR name = nullptr;
    std::int32_t index = -1;
    BSTR title = nullptr;
    BSTR paperText = nullptr;
    BSTR description = nullptr;
    HBITMAP labelIcon = nullptr;
    BSTR label = nullptr;
    OvUiFramework::OvUiBitmap* thumbnail = nullptr;
    bool isData = false;

private:
    void _freeTexts() noexcept;
};

/*
 * Holds the pixel images and list entries of the content browser and settles who frees what. An
 * image either owns its bytes or borrows them from another image that it keeps alive; its
 * destructor tells the two apart by notOwned. An entry fills its five texts on construction and
 * frees them, its icon and its thumbnail at its end.
 */
#include "EnsembleViewer/shell/ContentBrowserItem.h"

#include "kvtcore/Exception.h"

#include <new>

#define KVT_SOURCE_UNIT L"EnsembleViewer/shell/ContentBrowserItem"

namespace OvUiFramework {

OvUiBitmap::~OvUiBitmap()
{
    if (notOwned == 0)
        delete[] bits;
}

OvUiBitmap* OvUiBitmap::FromBitmap(HBITMAP bitmap)
{
    BITMAP header{};
    if (GetObjectW(bitmap, sizeof header, &header) != static_cast<INT>(sizeof header))
        return nullptr;
    // Rows count with their padding: 100 by 50 pixels at 32 bits have 400 bytes a row, 20000 in
    // all.
    const std::size_t bytes = static_cast<std::size_t>(header.bmWidthBytes) * static_cast<std::size_t>(header.bmHeight);
    OvUiBitmap* image = new (std::nothrow) OvUiBitmap;
    if (image == nullptr)
        return nullptr;
    image->header = header;
    // For a DIB section this points at the source's own pixels, which die with that bitmap.
    image->header.bmBits = nullptr;
    image->bits = new (std::nothrow) BYTE[bytes];
    // A short read counts as failure. Deleting the image frees the buffer too, as notOwned is
    // still 0.
    if (image->bits == nullptr || static_cast<std::size_t>(GetBitmapBits(bitmap, static_cast<LONG>(bytes), image->bits)) != bytes) {
        delete image;
        return nullptr;
    }
    return image;
}

OvUiBitmap* OvUiBitmap::Sharing(const std::shared_ptr<const OvUiBitmap>& source)
{
    if (source == nullptr || source->bits == nullptr)
        return nullptr;
    OvUiBitmap* image = new (std::nothrow) OvUiBitmap;
    if (image == nullptr)
        return nullptr;
    image->header = source->header;
    image->bits = source->bits;
    image->notOwned = 1;
    // Sharing an image that itself shares makes a chain, where one link holds the next until the
    // owner of the bytes.
    image->keeps = source;
    return image;
}

} // namespace OvUiFramework

ContentBrowserItem::ContentBrowserItem(OvUiFramework::OvUiPickProcessor* pick, ContentActivateProcessor* activate,
                                       ContentDeleteProcessor* remove, std::wstring_view givenName,
                                       std::wstring_view givenTitle)
    : pickProcessor(pick), activateProcessor(activate), deleteProcessor(remove)
{
    // Same order as the member list below; the two must change together. The parameters are called
    // given... so that &name and &title there mean the members.
    const std::wstring_view given[] = {givenName, givenTitle, {}, {}, {}};
    const std::wstring_view* from = given;
    for (BSTR* text : {&name, &title, &paperText, &description, &label}) {
        // An empty view may have null data, so L"" is passed instead. The explicit length means
        // that a view need not end in a null.
        const std::wstring_view value = *from++;
        *text = SysAllocStringLen(value.empty() ? L"" : value.data(), static_cast<UINT>(value.size()));
        // The destructor does not run when a constructor throws, so the texts made so far are
        // freed here. Those not reached are still null, which SysFreeString accepts.
        if (*text == nullptr) {
            _freeTexts();
            KVT_THROW(KVTMemoryException, L"E_OUTOFMEMORY", "ContentBrowserItem::ContentBrowserItem");
        }
    }
}

ContentBrowserItem::~ContentBrowserItem()
{
    if (labelIcon != nullptr)
        DeleteObject(labelIcon);
    // Code that replaces the picture through thumbnailSlot must delete the former one itself; only
    // the last is freed here.
    delete thumbnail;
    _freeTexts();
}

void ContentBrowserItem::_freeTexts() noexcept
{
    for (BSTR* text : {&name, &title, &paperText, &description, &label}) {
        SysFreeString(*text);
        *text = nullptr;
    }
}

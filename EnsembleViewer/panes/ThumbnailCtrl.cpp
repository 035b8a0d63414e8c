/*
 * Runs a list view whose cells the pane paints itself, at a large or a small size kept in the
 * registry. initialise builds fonts, image lists and accelerators, replaces the list's window
 * procedure, then applies the stored size through put_LargeThumbnails. insertRow puts the numbered
 * caption and a pointer to the picture into the row, and DrawThumbnailItem reads both back when
 * paneNotify receives an item's paint stage. The row number is the item's index, so the list and
 * the inherited row table have to stay in the same order.
 */
#include "EnsembleViewer/panes/ThumbnailCtrl.h"

#include "EnsembleViewer/shell/AcceleratorCommands.h"
#include "EnsembleViewer/shell/ContentBrowserItem.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/com/ClassRegistry.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/ListView.h"
#include "platform/ui/ScrollBar.h"
#include "platform/ui/Tooltip.h"

#include <cstdio>
#include <cwchar>

namespace OvPanes {
namespace {

constexpr const wchar_t* LargeThumbnailsValue = L"Large Thumbnails";

// The caption begins with the index counted from one: index 0 titled Intro gives "[1] Intro". A
// null title leaves just the number.
std::wstring Caption(const ContentBrowserItem* item)
{
    // The longest positive number, 2147483647, takes 13 characters with brackets and space, which
    // leaves room for the terminator.
    wchar_t number[16];
    std::swprintf(number, std::size(number), L"[%d] ", item->index + 1);
    return std::wstring(number) + (item->title != nullptr ? item->title : L"");
}

// Picks the image list format for the screen's bits per pixel; a depth not named here, such as 15
// or 32, takes the 32-bit format.
UINT ColourFlags(int depth)
{
    switch (depth) {
    case 4:
        return ILC_COLOR4;
    case 8:
        return ILC_COLOR8;
    case 16:
        return ILC_COLOR16;
    case 24:
        return ILC_COLOR24;
    default:
        return ILC_COLOR32;
    }
}

// A row's caption (up to `units` characters) and its row data.
LPARAM ReadRow(HWND list, int row, std::size_t units, std::wstring& caption)
{
    // One character more than the size told to the list view, and all zero, so the wcslen below
    // finds an end even if nothing was written.
    caption.assign(units + 1, L'\0');
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = row;
    item.pszText = caption.data();
    item.cchTextMax = static_cast<int>(units);
    SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    caption.resize(std::wcslen(caption.c_str()));
    return item.lParam;
}

// No product name opens the common key.
LPCWSTR KeyProduct(const std::wstring& name) { return name.empty() ? nullptr : name.c_str(); }

RECT ItemRect(HWND list, int row, int part)
{
    RECT rect{};
    // LVM_GETITEMRECT reads the wanted part (bounds, icon or label) from rect.left before it
    // overwrites the rectangle.
    rect.left = part;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&rect));
    return rect;
}

} // namespace

CThumbnailCtrl::CThumbnailCtrl(HINSTANCE resources)
    : ContentBrowserPane(resources != nullptr ? resources : OvModuleResourceHandle(), OvRes::DlgThumbnails,
                         OvRes::CtlThumbnails)
{
}

HRESULT CThumbnailCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return PaneIdsOfNames(ThumbnailMembers, names, count, ids);
}

HRESULT CThumbnailCtrl::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                               UINT*)
{
    switch (id) {
    case PaneDispatch::LargeThumbnails:
        // Without the property-put flag the call counts as a read, whatever other flags are set.
        if ((flags & DISPATCH_PROPERTYPUT) != 0) {
            // A wrong number of arguments gives the same type mismatch as a wrong variant type.
            if (params == nullptr || params->cArgs != 1 || params->rgvarg[0].vt != VT_BOOL)
                return DISP_E_TYPEMISMATCH;
            return put_LargeThumbnails(params->rgvarg[0].boolVal);
        }
        if (result == nullptr)
            return E_POINTER;
        // The caller's variant may hold anything, so it is initialised before its type is set. The
        // getter fails just for a null pointer, which cannot happen here.
        VariantInit(result);
        result->vt = VT_BOOL;
        return get_LargeThumbnails(&result->boolVal);
    default:
        return InvokeShared(id, params);
    }
}

HRESULT CThumbnailCtrl::GetWindow(HWND* window)
{
    if (window == nullptr)
        return E_POINTER;
    *window = m_hWnd;
    // The handle is written in both cases, so a caller that gets E_FAIL finds null in it.
    return m_hWnd != nullptr ? S_OK : E_FAIL;
}

CThumbnailCtrl::~CThumbnailCtrl()
{
    // The list window may outlive the pane. Its own procedure is put back, or the next message
    // would reach ListProcedure with a pointer to a destroyed pane.
    if (_subclassed != nullptr && IsWindow(_subclassed))
        SetWindowLongPtrW(_subclassed, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(_listProcedure));
    destroyImages();
    if (_bold != nullptr)
        DeleteObject(_bold);
    if (_normal != nullptr)
        DeleteObject(_normal);
}

const KVTCore::KVTString& CThumbnailCtrl::className() const { return OvPaneClass_CThumbnailCtrl; }

void CThumbnailCtrl::destroyImages() noexcept
{
    if (_largeImages != nullptr)
        ImageList_Destroy(_largeImages);
    if (_smallImages != nullptr)
        ImageList_Destroy(_smallImages);
    // Cleared so that a second call, from initialise or the destructor, does not destroy the same
    // lists twice.
    _largeImages = _smallImages = nullptr;
}

// Asks the host window once it can answer and keeps the name. An empty result is not remembered as
// final: the next call asks again.
const std::wstring& CThumbnailCtrl::UserInterfaceKeyName()
{
    if (!_productName.empty())
        return _productName;
    KVTComPtr<HostWindow> window = OvHostWindowOf(static_cast<IThumbnailCtrl2*>(this), true);
    if (!window)
        return _productName;
    BSTR name = nullptr;
    if (SUCCEEDED(window->productName(&name)) && name != nullptr)
        _productName = name;
    // The string belongs to this method after the call. SysFreeString accepts null, so the failed
    // case needs no branch.
    SysFreeString(name);
    return _productName;
}

HRESULT CThumbnailCtrl::get_LargeThumbnails(VARIANT_BOOL* large)
{
    if (large == nullptr)
        return E_POINTER;
    *large = _large ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CThumbnailCtrl::put_LargeThumbnails(VARIANT_BOOL large)
{
    if (m_hWnd == nullptr)
        return E_FAIL;
    // Rebuilds the rows only on a real change. A value that is neither VARIANT_TRUE nor
    // VARIANT_FALSE, such as 1, matches neither test: the size stays and the current choice is
    // written again.
    if ((large == VARIANT_TRUE && !_large) || (large == VARIANT_FALSE && _large)) {
        HWND view = list();
        struct Row {
            std::wstring caption;
            LPARAM data;
        };
        // Captions and picture pointers are copied out first, because the rows are deleted below
        // and put back under the new image list and spacing. They return in ascending order, so
        // each keeps its number.
        std::vector<Row> rows;
        const int count = static_cast<int>(SendMessageW(view, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < count; ++row) {
            Row read;
            read.data = ReadRow(view, row, 2048, read.caption);
            rows.push_back(std::move(read));
        }
        _large = large == VARIANT_TRUE;
        SendMessageW(view, LVM_SETIMAGELIST, LVSIL_NORMAL,
                     reinterpret_cast<LPARAM>(_large ? _largeImages : _smallImages));
        HDC dc = GetDC(m_hWnd);
        // The spacing depends on the horizontal dots per inch, and the one result serves as both
        // width and height of a cell.
        const int spacing = ThumbnailSpacing(_large, GetDeviceCaps(dc, LOGPIXELSX));
        ReleaseDC(m_hWnd, dc);
        SendMessageW(view, LVM_SETICONSPACING, 0, MAKELPARAM(spacing, spacing));
        SendMessageW(view, LVM_DELETEALLITEMS, 0, 0);
        for (std::size_t at = 0; at < rows.size(); ++at) {
            LVITEMW item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = static_cast<int>(at);
            item.pszText = rows[at].caption.data();
            item.lParam = rows[at].data;
            SendMessageW(view, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
    }
    // Failing to open the key is not reported: the pane has already switched, and S_OK is
    // returned.
    OvRegistryKey key;
    if (OpenUserInterfaceKey(key, KeyProduct(UserInterfaceKeyName())) == 0)
        key.SetDWORDValue(LargeThumbnailsValue, _large ? 1 : 0);
    return S_OK;
}

// Written so that it can run again on the same pane: fonts, image lists, accelerators and the
// replaced procedure of an earlier run are released or undone before new ones are made.
LRESULT CThumbnailCtrl::initialise()
{
    KVTPlatform::ApplyDialogInitData(m_hWnd, module(), OvRes::DlgThumbnails);
    HWND view = list();
    PrepareList(view, LVS_EX_ONECLICKACTIVATE | LVS_EX_FLATSB | LVS_EX_UNDERLINEHOT | LVS_EX_BORDERSELECT,
                RGB(0xFF, 0xFF, 0xFF));
    if (_bold != nullptr)
        DeleteObject(_bold);
    if (_normal != nullptr)
        DeleteObject(_normal);
    _bold = CreatePaneFont(view, 700, false, nullptr);
    _normal = CreatePaneFont(view, 400, false, nullptr);
    RECT client{};
    GetClientRect(m_hWnd, &client);
    SetWindowPos(view, nullptr, 0, 0, client.right, client.bottom, SWP_NOMOVE | SWP_NOZORDER);
    HDC desktop = GetDC(GetDesktopWindow());
    _depth = GetDeviceCaps(desktop, BITSPIXEL);
    ReleaseDC(GetDesktopWindow(), desktop);
    destroyImages();
    destroyAccelerators();
    // Must come before the procedure is replaced again. Otherwise SetWindowLongPtrW would return
    // ListProcedure itself as the previous one, and ListProcedure would call itself without end.
    if (_subclassed != nullptr && IsWindow(_subclassed))
        SetWindowLongPtrW(_subclassed, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(_listProcedure));
    // The lists it held were the pane's, freed above: the view lets go of them.
    for (WPARAM kind : {LVSIL_NORMAL, LVSIL_SMALL})
        SendMessageW(view, LVM_SETIMAGELIST, kind, 0);
    // No picture is added to these lists. They give the list view its icon size, 115 by 90 or 60
    // by 47, and DrawThumbnailItem paints into that space.
    _largeImages = ImageList_Create(115, 90, ColourFlags(_depth), 1, 1);
    _smallImages = ImageList_Create(60, 47, ColourFlags(_depth), 1, 1);
    SendMessageW(view, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(_largeImages));
    _subclassed = view;
    SetWindowTextW(view, L"ThumbnailCtrl");
    // Stored before ListProcedure is installed, since that procedure takes the pane from here and
    // uses it without a null check.
    SetWindowLongPtrW(view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    _listProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(view, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CThumbnailCtrl::ListProcedure)));
    SendMessageW(view, WM_SETFONT, reinterpret_cast<WPARAM>(_bold), FALSE);
    _accelerators.push_back(LoadAcceleratorsW(module(), MAKEINTRESOURCEW(OvRes::AccPanes)));
    _accelerators.push_back(LoadAcceleratorsW(module(), MAKEINTRESOURCEW(OvRes::AccControl)));
    // A missing key or value counts as small. The setter called below also writes the choice back,
    // so the value exists afterwards if the key can be opened.
    bool large = false;
    OvRegistryKey key;
    DWORD value = 0;
    if (OpenUserInterfaceKey(key, KeyProduct(UserInterfaceKeyName())) == 0 &&
        key.QueryDWORDValue(LargeThumbnailsValue, value) == 0)
        large = value != 0;
    key.Close();
    put_LargeThumbnails(large ? VARIANT_TRUE : VARIANT_FALSE);
    finishInitialisation(view);
    return 0;
}

void CThumbnailCtrl::insertRow(ContentBrowserItem* item)
{
    std::wstring caption = Caption(item);
    LVITEMW row{};
    row.mask = LVIF_TEXT | LVIF_PARAM;
    row.iItem = item->index;
    row.pszText = caption.data();
    // The row holds a bare pointer and does not own the picture; the bitmap has to live as long as
    // the row, because each paint reads through it.
    row.lParam = reinterpret_cast<LPARAM>(item->thumbnail);
    SendMessageW(list(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
}

// Row and index are the same number. The test against the count gives -1 for an item whose row is
// not in the list yet.
int CThumbnailCtrl::rowOfItem(ContentBrowserItem* item)
{
    const int count = static_cast<int>(SendMessageW(list(), LVM_GETITEMCOUNT, 0, 0));
    return item != nullptr && item->index >= 0 && item->index < count ? item->index : -1;
}

void CThumbnailCtrl::clearRows() { SendMessageW(list(), LVM_DELETEALLITEMS, 0, 0); }

// The background stays white whatever the system colours are, matching the white that
// DrawThumbnailItem fills unfocused cells with.
void CThumbnailCtrl::colorChanged()
{
    if (HWND view = list(); view != nullptr)
        SendMessageW(view, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(RGB(0xFF, 0xFF, 0xFF)));
}

void CThumbnailCtrl::rowsChanged() { UpdateWindow(list()); }

void CThumbnailCtrl::sized() { SendMessageW(list(), LVM_ARRANGE, LVA_DEFAULT, 0); }

void CThumbnailCtrl::clearFocusState(int row)
{
    LVITEMW state{};
    // The state itself stays zero, so just the focus bit is cleared; selection and other bits lie
    // outside the mask and keep their values.
    state.stateMask = LVIS_FOCUSED;
    SendMessageW(list(), LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}

// Moves the focus by position on screen, not by row number, as the number of cells in a line
// depends on the pane's width. Returns true for a known command even if the focus stays where it
// is, and false for others, with the focus unchanged.
bool CThumbnailCtrl::moveFocus(UINT id, int& focus)
{
    HWND view = list();
    const int count = static_cast<int>(SendMessageW(view, LVM_GETITEMCOUNT, 0, 0));
    if (id == 173) {
        // An empty list gives 0 here, not -1.
        focus = count > 0 ? count - 1 : 0;
        return true;
    }
    if (id == 174) {
        focus = 0;
        return true;
    }
    // The search starts from the focused cell's top left corner; the cases below choose a
    // direction and may shift that point.
    const RECT bounds = ItemRect(view, focus, LVIR_BOUNDS);
    RECT client{};
    GetClientRect(view, &client);
    LVFINDINFOW find{};
    find.flags = LVFI_NEARESTXY;
    find.pt = {bounds.left, bounds.top};
    switch (id) {
    case 172:
        find.vkDirection = VK_DOWN;
        break;
    case 175:
        find.vkDirection = VK_LEFT;
        break;
    case 176:
        find.vkDirection = VK_DOWN;
        // A page is the height of the client area: with 400 pixels, a cell whose top is at 100
        // searches downwards from 500.
        find.pt.y += client.bottom - client.top;
        break;
    case 177:
        find.vkDirection = VK_UP;
        find.pt.y -= client.bottom - client.top;
        break;
    case 179:
        find.vkDirection = VK_RIGHT;
        // To the right the search starts at the cell's middle: bounds from 10 to 110 give 60.
        find.pt.x = bounds.left + (bounds.right - bounds.left) / 2;
        break;
    case 184:
        find.vkDirection = VK_UP;
        break;
    default:
        return false;
    }
    const int found = static_cast<int>(
        SendMessageW(view, LVM_FINDITEMW, static_cast<WPARAM>(focus), reinterpret_cast<LPARAM>(&find)));
    // At an edge nothing is found and the list view answers -1; the old focus is kept.
    if (found >= 0)
        focus = found;
    return true;
}

// Paints from back to front: background and border, shadow, picture, outline, caption, and last
// the box around the active item. A row without a usable picture ends after the background, so it
// has no caption either.
void CThumbnailCtrl::DrawThumbnailItem(HDC dc, int row)
{
    HWND view = list();
    ContentBrowserItem* item = _rows.at(row);
    if (m_hWnd == nullptr || view == nullptr || SendMessageW(view, LVM_GETITEMCOUNT, 0, 0) == 0 || item == nullptr)
        return;
    const bool listFocused = GetFocus() == view;
    const RECT bounds = ItemRect(view, row, LVIR_BOUNDS);
    const COLORREF white = RGB(0xFF, 0xFF, 0xFF);
    COLORREF brushColour = white;
    if (row == _focus)
        brushColour = GetSysColor(listFocused ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
    // Unless the row is the hot one, the border has the fill's colour and cannot be seen.
    const COLORREF penColour = row == _hot ? GetSysColor(COLOR_HOTLIGHT) : brushColour;
    HBRUSH brush = CreateSolidBrush(brushColour);
    HPEN pen = CreatePen(PS_SOLID, 1, penColour);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, pen);
    Rectangle(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
    // The old objects go back in first, because GDI objects must not be deleted while selected
    // into a DC. The same order is kept for each pen, brush and bitmap below.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);

    std::wstring text;
    auto* picture = reinterpret_cast<OvUiFramework::OvUiBitmap*>(ReadRow(view, row, 1024, text));
    if (picture == nullptr || picture->bits == nullptr)
        return;
    const BITMAP& header = picture->header;
    const OvPictureSize size = ThumbnailPictureSize(static_cast<std::uint32_t>(header.bmWidth),
                                                    static_cast<std::uint32_t>(header.bmHeight), _large);
    // A very flat or narrow picture can shrink to a side of 0 in the integer division; it is then
    // treated like a missing one.
    HBITMAP bitmap = size.width > 0 && size.height > 0
                         ? CreateBitmap(header.bmWidth, header.bmHeight, header.bmPlanes, header.bmBitsPixel,
                                        picture->bits)
                         : nullptr;
    if (bitmap == nullptr)
        return;
    // Only bitmaps of the screen's depth go into a memory DC: another depth
    // is a cell without picture.
    HDC source = CreateCompatibleDC(dc);
    HGDIOBJ oldBitmap = SelectObject(source, bitmap);
    if (oldBitmap == nullptr) {
        DeleteDC(source);
        DeleteObject(bitmap);
        return;
    }
    const RECT icon = ItemRect(view, row, LVIR_ICON);
    const POINT at = ThumbnailPicturePosition(icon, size);
    HBRUSH grey = CreateSolidBrush(RGB(0x80, 0x80, 0x80));
    HPEN greyPen = CreatePen(PS_SOLID, 1, RGB(0x80, 0x80, 0x80));
    oldBrush = SelectObject(dc, grey);
    oldPen = SelectObject(dc, greyPen);
    // The shadow has the picture's size, moved two pixels right and down; the picture covers all
    // but a strip at the right and bottom.
    Rectangle(dc, at.x + 2, at.y + 2, at.x + size.width + 2, at.y + size.height + 2);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(greyPen);
    DeleteObject(grey);
    const int oldMode = SetStretchBltMode(dc, HALFTONE);
    // HALFTONE stretching needs the brush origin set again after the mode is chosen, or the brush
    // pattern may be misaligned.
    SetBrushOrgEx(dc, 0, 0, nullptr);
    StretchBlt(dc, at.x, at.y, size.width, size.height, source, 0, 0, header.bmWidth, header.bmHeight, SRCCOPY);
    SetStretchBltMode(dc, oldMode);
    SelectObject(source, oldBitmap);
    DeleteDC(source);
    HPEN outline = CreatePen(PS_SOLID, 1, RGB(0x20, 0x20, 0x20));
    oldPen = SelectObject(dc, outline);
    // The first point is repeated to close the outline. The far sides are reduced by one because
    // the picture's last pixel lies at x + width - 1.
    const POINT frame[] = {{at.x, at.y},
                           {at.x, at.y + size.height - 1},
                           {at.x + size.width - 1, at.y + size.height - 1},
                           {at.x + size.width - 1, at.y},
                           {at.x, at.y}};
    Polyline(dc, frame, 5);
    SelectObject(dc, oldPen);
    DeleteObject(outline);

    const bool active = IsActiveItem(item);
    HGDIOBJ oldFont = SelectObject(dc, active ? _bold : _normal);
    SetBkMode(dc, TRANSPARENT);
    if (row == _focus)
        SetTextColor(dc, GetSysColor(listFocused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    else
        SetTextColor(dc, GetSysColor(row == _hot ? COLOR_HOTLIGHT : COLOR_WINDOWTEXT));
    const RECT label = ItemRect(view, row, LVIR_LABEL);
    // Measured after the font is selected: the active item's bold text can be wider, so its
    // caption may break differently.
    TEXTMETRICW metric{};
    GetTextMetricsW(dc, &metric);
    const OvTextWidth measure = [dc](std::wstring_view piece) { return TextWidth(dc, piece); };
    const std::vector<std::wstring> lines = CaptionLines(text, label.right - label.left, measure);
    for (OvCaptionBand& band : CaptionBands(lines, label, metric.tmHeight)) {
        const int length = static_cast<int>(band.text.size());
        // DT_MODIFYSTRING lets DrawTextW add up to four characters to the buffer. The length
        // passed was taken before this, so the added zeros are not drawn.
        band.text.resize(band.text.size() + 4, L'\0'); // room for the ellipsis
        DrawTextW(dc, band.text.data(), length, &band.band, DT_CENTER | DT_END_ELLIPSIS | DT_MODIFYSTRING);
    }
    if (active) {
        HPEN black = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
        oldPen = SelectObject(dc, black);
        const POINT box[] = {{bounds.left, bounds.top},
                             {bounds.right - 1, bounds.top},
                             {bounds.right - 1, bounds.bottom - 1},
                             {bounds.left, bounds.bottom - 1},
                             {bounds.left, bounds.top}};
        Polyline(dc, box, 5);
        SelectObject(dc, oldPen);
        DeleteObject(black);
    }
    SelectObject(dc, oldFont);
    DeleteObject(bitmap);
}

// The list view asks in stages. The answer to the first stage requests one call per item; without
// it the item stage would not arrive. Skipping the default then keeps the list from painting its
// own icon and label over the cell.
bool CThumbnailCtrl::paneNotify(NMHDR* header, LRESULT& result)
{
    if (header->code != static_cast<UINT>(NM_CUSTOMDRAW))
        return false;
    auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
        result = CDRF_NOTIFYITEMDRAW;
    else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        DrawThumbnailItem(draw->nmcd.hdc, static_cast<int>(draw->nmcd.dwItemSpec));
        result = CDRF_SKIPDEFAULT;
    } else
        result = 0;
    return true;
}

// Passes key releases and system key presses to the parent window as well, then hands each message
// to the list's former procedure, so the list behaves as before.
LRESULT CThumbnailCtrl::ListProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* pane = reinterpret_cast<CThumbnailCtrl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_KEYUP || message == WM_SYSKEYDOWN)
        SendMessageW(GetParent(window), message, wParam, lParam);
    return CallWindowProcW(pane->_listProcedure, window, message, wParam, lParam);
}

} // namespace OvPanes

/*
 * Runs a header control from one window procedure, with its items and any press or drag in
 * progress kept per window in a HeaderState. Messages read or change that state inside short
 * callbacks, and the parent is notified outside them, so a parent that sends messages back meets a
 * settled state. A mouse press is classified by hit testing and stored, moves turn a divider drag
 * into width changes sent through the ordinary item-setting message, and the release ends either.
 * Painting works from a copy of the state and lets the parent draw items itself.
 */
#include "platform/ui/Header.h"

#include "platform/ui/ControlStates.h"

#include <algorithm>
#include <cwchar>
#include <utility>
#include <string>
#include <vector>

namespace {

// An inserted item keeps these defaults for each field its mask leaves out: zero width, no image,
// left-aligned text.
struct HeaderItem {
    int width = 0;
    std::wstring text;
    int format = HDF_LEFT | HDF_STRING;
    LPARAM param = 0;
    int image = -1;
};

// A press sets either pressed or dragging, and the release resets both to -1, which means none.
// The font and image list are plain handles that this control never destroys.
struct HeaderState {
    std::vector<HeaderItem> items;
    HIMAGELIST images = nullptr;
    HFONT font = nullptr;
    int pressed = -1;  // item under a button press
    int dragging = -1; // item whose divider is dragged
    // Each move computes the width from this starting pair and not from the previous move, so
    // holding the width at zero loses no distance when the pointer comes back.
    LONG dragStartX = 0;
    int dragStartWidth = 0;
};

// Runs f on the window's state. The auto return type drops references, so a callback that returns
// h gives the caller a copy.
template <class F>
auto withHeaderState(HWND window, F&& f)
{
    return KVTPlatform::Ui::ControlStates<HeaderState>::all().with(window, std::forward<F>(f));
}

// The left edge is the sum of the widths before the item: with widths 50, 30 and 40, item 2 spans
// 80 to 120. The caller must have checked the index.
RECT itemRect(const HeaderState& h, int index)
{
    LONG left = 0;
    for (int i = 0; i < index; ++i)
        left += h.items[static_cast<std::size_t>(i)].width;
    return RECT{left, 0, left + h.items[static_cast<std::size_t>(index)].width, KVTPlatform::Ui::HeaderHeight};
}

// Points outside the client area are settled first, with iItem -1, and their flags combine: a
// point above and to the left gets both HHT_ABOVE and HHT_TOLEFT.
void hitTest(const HeaderState& h, HWND window, HDHITTESTINFO& hit)
{
    RECT client{};
    GetClientRect(window, &client);
    hit.iItem = -1;
    hit.flags = 0;
    const POINT p = hit.pt;
    if (p.y < 0)
        hit.flags |= HHT_ABOVE;
    if (p.y >= client.bottom)
        hit.flags |= HHT_BELOW;
    if (p.x < 0)
        hit.flags |= HHT_TOLEFT;
    if (p.x >= client.right)
        hit.flags |= HHT_TORIGHT;
    if (hit.flags != 0)
        return;
    LONG left = 0;
    for (std::size_t i = 0; i < h.items.size(); ++i) {
        const LONG right = left + h.items[i].width;
        // The divider is tested before the body and items run left to right, so around a shared
        // edge the left item wins. With widths 50 and 30, x from 47 to 52 is the divider of item
        // 0, and 53 is the body of item 1.
        if (p.x >= right - KVTPlatform::Ui::DividerGrip && p.x < right + KVTPlatform::Ui::DividerGrip) {
            hit.iItem = static_cast<int>(i);
            hit.flags = HHT_ONDIVIDER;
            return;
        }
        if (p.x >= left && p.x < right) {
            hit.iItem = static_cast<int>(i);
            hit.flags = HHT_ONHEADER;
            return;
        }
        left = right;
    }
    // Reached for a point inside the client area but past the last item's grip, or when there are
    // no items.
    hit.flags = HHT_NOWHERE;
}

// Callers take a non-zero answer to the changing and tracking notifications as a refusal. The
// record is the caller's own structure, so the parent can use it only during the call.
LRESULT notifyHeaderItem(HWND window, UINT code, int item, HDITEMW* record = nullptr)
{
    NMHEADERW n{};
    n.iItem = item;
    n.pitem = record;
    return KVTPlatform::Ui::Notify(window, code, &n.hdr);
}

// Offers each item to the parent through custom draw, then through owner draw, and draws by
// default only what neither took.
void paintHeader(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc == nullptr)
        return;
    // The loop runs on a copy, so a parent that inserts or deletes items while it is being
    // notified cannot invalidate it.
    const HeaderState shown = withHeaderState(window, [](HeaderState& h) { return h; });
    HGDIOBJ oldFont = shown.font != nullptr ? SelectObject(dc, shown.font) : nullptr;
    NMCUSTOMDRAW cd{};
    cd.dwDrawStage = CDDS_PREPAINT;
    cd.hdc = dc;
    GetClientRect(window, &cd.rc);
    // The answer for the whole control decides whether items are offered one by one; without
    // CDRF_NOTIFYITEMDRAW in it, no item notification is sent.
    const LRESULT pre = KVTPlatform::Ui::Notify(window, NM_CUSTOMDRAW, &cd.hdr);
    const HWND parent = GetParent(window);
    for (std::size_t i = 0; i < shown.items.size(); ++i) {
        const HeaderItem& item = shown.items[i];
        const RECT r = itemRect(shown, static_cast<int>(i));
        // Set again for each item, because the parent may have left other colours in the DC while
        // handling the item before.
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        if ((pre & CDRF_NOTIFYITEMDRAW) != 0) {
            NMCUSTOMDRAW item_cd{};
            item_cd.dwDrawStage = CDDS_ITEMPREPAINT;
            item_cd.hdc = dc;
            item_cd.rc = r;
            item_cd.dwItemSpec = i;
            item_cd.lItemlParam = item.param;
            if ((KVTPlatform::Ui::Notify(window, NM_CUSTOMDRAW, &item_cd.hdr) & CDRF_SKIPDEFAULT) != 0)
                continue;
        }
        // The owner draws the entire item, since the face, image, text and edge line below are all
        // skipped.
        if ((item.format & HDF_OWNERDRAW) != 0 && parent != nullptr) {
            DRAWITEMSTRUCT d{};
            d.CtlType = ODT_HEADER;
            d.CtlID = static_cast<UINT>(GetDlgCtrlID(window));
            d.itemID = static_cast<UINT>(i);
            d.itemAction = ODA_DRAWENTIRE;
            d.itemState = static_cast<int>(i) == shown.pressed ? ODS_SELECTED : 0;
            d.hwndItem = window;
            d.hDC = dc;
            d.rcItem = r;
            d.itemData = static_cast<ULONG_PTR>(item.param);
            SendMessageW(parent, WM_DRAWITEM, d.CtlID, reinterpret_cast<LPARAM>(&d));
            continue;
        }
        // Read back from the DC, so a background colour the parent set during the item
        // notification fills the item.
        HBRUSH face = CreateSolidBrush(GetBkColor(dc));
        FillRect(dc, &r, face);
        DeleteObject(face);
        RECT text{r.left + 6, r.top, r.right - 6, r.bottom};
        int cx = 0, cy = 0;
        // An image without text is centred: 16 pixels wide in an item from 0 to 100, it is drawn
        // at x 42. With text it sits at the 6-pixel margin, and the text starts at 25, after the
        // image and a gap of 3.
        if ((item.format & HDF_IMAGE) != 0 && item.image >= 0 && ImageList_GetIconSize(shown.images, &cx, &cy)) {
            const int x = item.text.empty() ? (r.left + r.right - cx) / 2 : text.left;
            ImageList_Draw(shown.images, item.image, dc, x, (r.top + r.bottom - cy) / 2, ILD_NORMAL);
            if (!item.text.empty())
                text.left += cx + 3;
        }
        if (!item.text.empty()) {
            const int justify = item.format & HDF_JUSTIFYMASK;
            SetBkMode(dc, TRANSPARENT);
            DrawTextW(dc, item.text.c_str(), static_cast<int>(item.text.size()), &text,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS |
                          (justify == HDF_CENTER ? DT_CENTER : justify == HDF_RIGHT ? DT_RIGHT : DT_LEFT));
        }
        // The line takes the last pixel column of the item itself, so items need no space between
        // them.
        const RECT edge{r.right - 1, r.top, r.right, r.bottom};
        FillRect(dc, &edge, GetSysColorBrush(COLOR_BTNSHADOW));
    }
    if (oldFont != nullptr)
        SelectObject(dc, oldFont);
    EndPaint(window, &ps);
}

// Writes only the fields the caller named in the mask. For text, pszText and cchTextMax must be
// set beforehand.
void copyOut(const HeaderItem& item, HDITEMW& out)
{
    if (out.mask & HDI_WIDTH)
        out.cxy = item.width;
    if (out.mask & HDI_FORMAT)
        out.fmt = item.format;
    if (out.mask & HDI_LPARAM)
        out.lParam = item.param;
    if (out.mask & HDI_IMAGE)
        out.iImage = item.image;
    if (out.mask & HDI_TEXT)
        KVTPlatform::Ui::CopyText(item.text, out.pszText, out.cchTextMax);
}

// Fields outside the mask keep their values, which lets a drag change the width alone. A negative
// width becomes 0, null text becomes empty, and the text is copied, so the caller's buffer need
// not outlive the call.
void copyIn(const HDITEMW& in, HeaderItem& item)
{
    if (in.mask & HDI_WIDTH)
        item.width = std::max(0, in.cxy);
    if (in.mask & HDI_FORMAT)
        item.format = in.fmt;
    if (in.mask & HDI_LPARAM)
        item.param = in.lParam;
    if (in.mask & HDI_IMAGE)
        item.image = in.iImage;
    if (in.mask & HDI_TEXT)
        item.text = in.pszText != nullptr ? in.pszText : L"";
}

// The coordinates are signed 16-bit values. With the mouse captured the pointer can be left of the
// window, and a low word of 0xFFF6 must then read as -10, not 65526.
POINT headerPointOf(LPARAM lParam)
{
    return POINT{static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                 static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
}

} // namespace

namespace KVTPlatform::Ui {

LRESULT headerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto changed = [window] { InvalidateRect(window, nullptr, TRUE); };
    switch (message) {
    case WM_PAINT:
        paintHeader(window);
        return 0;
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    // Drops the state as the window goes away, then breaks so that the default handling runs too.
    case WM_NCDESTROY:
        ControlStates<HeaderState>::all().forget(window);
        break;
    case WM_SETFONT:
        withHeaderState(window, [&](HeaderState& h) { h.font = reinterpret_cast<HFONT>(wParam); });
        if (LOWORD(static_cast<std::uintptr_t>(lParam)) != 0)
            changed();
        return 0;
    case WM_GETFONT:
        return withHeaderState(window, [](HeaderState& h) { return reinterpret_cast<LRESULT>(h.font); });
    case HDM_GETITEMCOUNT:
        return withHeaderState(window, [](HeaderState& h) { return static_cast<LRESULT>(h.items.size()); });
    case HDM_INSERTITEMW: {
        const auto* in = reinterpret_cast<const HDITEMW*>(lParam);
        if (in == nullptr || static_cast<int>(wParam) < 0)
            return -1;
        const LRESULT at = withHeaderState(window, [&](HeaderState& h) {
            HeaderItem item;
            copyIn(*in, item);
            // An index past the end appends: with 3 items, index 10 inserts at 3, and 3 is the
            // answer.
            const std::size_t position = std::min<std::size_t>(wParam, h.items.size());
            h.items.insert(h.items.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
            return static_cast<LRESULT>(position);
        });
        changed();
        return at;
    }
    case HDM_DELETEITEM: {
        const bool done = withHeaderState(window, [&](HeaderState& h) {
            if (wParam >= h.items.size())
                return false;
            h.items.erase(h.items.begin() + static_cast<std::ptrdiff_t>(wParam));
            return true;
        });
        if (done)
            changed();
        return done ? TRUE : FALSE;
    }
    case HDM_GETITEMW: {
        auto* out = reinterpret_cast<HDITEMW*>(lParam);
        return withHeaderState(window, [&](HeaderState& h) {
            if (out == nullptr || wParam >= h.items.size())
                return FALSE;
            copyOut(h.items[wParam], *out);
            return TRUE;
        });
    }
    case HDM_SETITEMW: {
        const auto* in = reinterpret_cast<const HDITEMW*>(lParam);
        if (in == nullptr)
            return FALSE;
        HDITEMW copy = *in;
        if (wParam >= static_cast<WPARAM>(SendMessageW(window, HDM_GETITEMCOUNT, 0, 0)))
            return FALSE;
        // A non-zero answer leaves the item as it was. The parent is handed a copy of the record,
        // while the fields applied below come from the caller's record.
        if (notifyHeaderItem(window, HDN_ITEMCHANGINGW, static_cast<int>(wParam), &copy) != 0)
            return FALSE;
        withHeaderState(window, [&](HeaderState& h) {
            // Checked again because the parent may have deleted items while it handled the
            // notification.
            if (wParam < h.items.size())
                copyIn(*in, h.items[wParam]);
        });
        notifyHeaderItem(window, HDN_ITEMCHANGEDW, static_cast<int>(wParam), &copy);
        changed();
        return TRUE;
    }
    case HDM_GETITEMRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        return withHeaderState(window, [&](HeaderState& h) {
            if (out == nullptr || wParam >= h.items.size())
                return FALSE;
            *out = itemRect(h, static_cast<int>(wParam));
            return TRUE;
        });
    }
    case HDM_HITTEST: {
        auto* hit = reinterpret_cast<HDHITTESTINFO*>(lParam);
        if (hit == nullptr)
            return -1;
        // The test runs on a copy, so its GetClientRect call is made outside the state callback.
        HeaderState copy = withHeaderState(window, [](HeaderState& h) { return h; });
        hitTest(copy, window, *hit);
        return hit->iItem;
    }
    case HDM_SETIMAGELIST: {
        // The previous list is only handed back, not destroyed, so the caller decides what becomes
        // of it.
        const auto old = withHeaderState(window, [&](HeaderState& h) {
            HIMAGELIST previous = h.images;
            h.images = reinterpret_cast<HIMAGELIST>(lParam);
            return previous;
        });
        changed();
        return reinterpret_cast<LRESULT>(old);
    }
    case HDM_GETIMAGELIST:
        return withHeaderState(window, [](HeaderState& h) { return reinterpret_cast<LRESULT>(h.images); });
    case WM_LBUTTONDOWN: {
        HDHITTESTINFO hit{headerPointOf(lParam), 0, -1};
        SendMessageW(window, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        if (hit.flags & HHT_ONDIVIDER) {
            HDITEMW item{};
            item.mask = HDI_WIDTH;
            SendMessageW(window, HDM_GETITEMW, static_cast<WPARAM>(hit.iItem), reinterpret_cast<LPARAM>(&item));
            // The parent sees the width before the drag. Nothing is stored or captured until it
            // agrees, so a refusal leaves nothing to undo.
            if (notifyHeaderItem(window, HDN_BEGINTRACKW, hit.iItem, &item) != 0)
                return 0; // the parent refused the drag
            withHeaderState(window, [&](HeaderState& h) {
                h.dragging = hit.iItem;
                h.dragStartX = hit.pt.x;
                h.dragStartWidth = item.cxy;
            });
            // Capture keeps moves and the release coming when the pointer leaves the narrow strip;
            // without it the drag would stall at the edge.
            SetCapture(window);
        } else if ((hit.flags & HHT_ONHEADER) && (GetWindowLongPtrW(window, GWL_STYLE) & HDS_BUTTONS) != 0) {
            // Without HDS_BUTTONS a press on an item's body stores nothing, so its release sends
            // no click.
            withHeaderState(window, [&](HeaderState& h) { h.pressed = hit.iItem; });
            SetCapture(window);
            changed();
        }
        return 0;
    }
    case WM_MOUSEMOVE: {
        const POINT p = headerPointOf(lParam);
        int item = -1, width = 0;
        withHeaderState(window, [&](HeaderState& h) {
            if (h.dragging >= 0) {
                item = h.dragging;
                // An item 100 wide grabbed at x 98 and moved to 128 becomes 130 wide; moved to -20
                // it would come to -18 and is held at 0.
                width = std::max(0, h.dragStartWidth + static_cast<int>(p.x - h.dragStartX));
            }
        });
        // Only a divider drag follows the mouse; a pressed item waits for the release.
        if (item < 0)
            return 0;
        HDITEMW change{};
        change.mask = HDI_WIDTH;
        change.cxy = width;
        // Each step can be refused twice, here and by HDN_ITEMCHANGINGW inside HDM_SETITEMW. A
        // refused step leaves the width alone, and the drag goes on.
        if (notifyHeaderItem(window, HDN_TRACKW, item, &change) == 0)
            SendMessageW(window, HDM_SETITEMW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&change));
        return 0;
    }
    case WM_LBUTTONUP: {
        const POINT p = headerPointOf(lParam);
        int dragged = -1, pressed = -1;
        withHeaderState(window, [&](HeaderState& h) {
            dragged = h.dragging;
            pressed = h.pressed;
            // Both are cleared before the capture is released and the parent told, so messages
            // sent from there find no press or drag in progress.
            h.dragging = h.pressed = -1;
        });
        if (dragged < 0 && pressed < 0)
            return 0;
        ReleaseCapture();
        if (dragged >= 0) {
            HDITEMW item{};
            item.mask = HDI_WIDTH;
            // The width is read back from the item, so the parent gets the one really in force
            // even if it refused some steps.
            SendMessageW(window, HDM_GETITEMW, static_cast<WPARAM>(dragged), reinterpret_cast<LPARAM>(&item));
            notifyHeaderItem(window, HDN_ENDTRACKW, dragged, &item);
            return 0;
        }
        // Repaints so that an owner-drawn item loses its ODS_SELECTED state.
        changed();
        HDHITTESTINFO hit{p, 0, -1};
        SendMessageW(window, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        // Counts as a click only over the body of the item that was pressed; a release on a
        // divider or another item cancels it.
        if ((hit.flags & HHT_ONHEADER) && hit.iItem == pressed)
            notifyHeaderItem(window, HDN_ITEMCLICKW, pressed);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace KVTPlatform::Ui

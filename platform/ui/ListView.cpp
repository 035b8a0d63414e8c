#include "platform/ui/ListView.h"

#include "platform/gdi/Gdi.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct ListState {
    std::vector<std::wstring> items;
    DWORD extendedStyle = 0;
    COLORREF background = 0xFFFFFFFF; // unset: the window colour
    bool unicode = false;
    bool redraw = true;
};

struct Lists {
    std::mutex mutex;
    std::map<HWND, ListState> byWindow;
};

Lists& lists()
{
    static Lists* all = new Lists;
    return *all;
}

constexpr LONG RowHeight = 18;

void paint(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc == nullptr)
        return;
    ListState shown;
    {
        std::lock_guard<std::mutex> hold(lists().mutex);
        shown = lists().byWindow[window];
    }
    RECT client{};
    GetClientRect(window, &client);
    HBRUSH background = CreateSolidBrush(shown.background == 0xFFFFFFFF ? GetSysColor(COLOR_WINDOW) : shown.background);
    FillRect(dc, &client, background);
    DeleteObject(background);
    FrameRect(dc, &client, GetSysColorBrush(COLOR_BTNSHADOW));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    LONG top = client.top + 2;
    for (const std::wstring& item : shown.items) {
        if (top >= client.bottom - 1)
            break;
        RECT row{client.left + 4, top, client.right - 4, std::min(top + RowHeight, client.bottom - 1)};
        DrawTextW(dc, item.c_str(), static_cast<int>(item.size()), &row,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        top += RowHeight;
    }
    EndPaint(window, &ps);
}

} // namespace

namespace KVTPlatform::Ui {

LRESULT listViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Lists& all = lists();
    auto changed = [window] { InvalidateRect(window, nullptr, TRUE); };
    switch (message) {
    case WM_PAINT:
        paint(window);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_NCDESTROY: {
        std::lock_guard<std::mutex> hold(all.mutex);
        all.byWindow.erase(window);
        break;
    }
    case WM_SETREDRAW: {
        {
            std::lock_guard<std::mutex> hold(all.mutex);
            all.byWindow[window].redraw = wParam != FALSE;
        }
        if (wParam != FALSE)
            changed();
        return 0;
    }
    case LVM_GETITEMCOUNT: {
        std::lock_guard<std::mutex> hold(all.mutex);
        return static_cast<LRESULT>(all.byWindow[window].items.size());
    }
    case LVM_DELETEALLITEMS: {
        {
            std::lock_guard<std::mutex> hold(all.mutex);
            all.byWindow[window].items.clear();
        }
        changed();
        return TRUE;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        std::lock_guard<std::mutex> hold(all.mutex);
        ListState& l = all.byWindow[window];
        const DWORD previous = l.extendedStyle;
        const DWORD mask = wParam == 0 ? 0xFFFFFFFFu : static_cast<DWORD>(wParam);
        l.extendedStyle = (previous & ~mask) | (static_cast<DWORD>(lParam) & mask);
        return static_cast<LRESULT>(previous);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: {
        std::lock_guard<std::mutex> hold(all.mutex);
        return static_cast<LRESULT>(all.byWindow[window].extendedStyle);
    }
    case LVM_SETBKCOLOR: {
        {
            std::lock_guard<std::mutex> hold(all.mutex);
            all.byWindow[window].background = static_cast<COLORREF>(lParam);
        }
        changed();
        return TRUE;
    }
    case LVM_GETBKCOLOR: {
        std::lock_guard<std::mutex> hold(all.mutex);
        const COLORREF c = all.byWindow[window].background;
        return static_cast<LRESULT>(c == 0xFFFFFFFF ? GetSysColor(COLOR_WINDOW) : c);
    }
    case LVM_SETUNICODEFORMAT: {
        std::lock_guard<std::mutex> hold(all.mutex);
        ListState& l = all.byWindow[window];
        const bool previous = l.unicode;
        l.unicode = wParam != FALSE;
        return previous ? TRUE : FALSE;
    }
    case LVM_GETUNICODEFORMAT: {
        std::lock_guard<std::mutex> hold(all.mutex);
        return all.byWindow[window].unicode ? TRUE : FALSE;
    }
    case LVM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
        if (item == nullptr || item->iItem < 0)
            return -1;
        LRESULT at = -1;
        {
            std::lock_guard<std::mutex> hold(all.mutex);
            ListState& l = all.byWindow[window];
            const std::size_t position = std::min<std::size_t>(static_cast<std::size_t>(item->iItem), l.items.size());
            const wchar_t* text = (item->mask & LVIF_TEXT) != 0 && item->pszText != nullptr ? item->pszText : L"";
            l.items.insert(l.items.begin() + static_cast<std::ptrdiff_t>(position), text);
            at = static_cast<LRESULT>(position);
        }
        changed();
        return at;
    }
    case LVM_GETITEMTEXTW: {
        auto* item = reinterpret_cast<LVITEMW*>(lParam);
        if (item == nullptr || item->pszText == nullptr || item->cchTextMax <= 0)
            return 0;
        std::lock_guard<std::mutex> hold(all.mutex);
        const ListState& l = all.byWindow[window];
        const std::size_t index = static_cast<std::size_t>(wParam);
        const std::wstring text = index < l.items.size() ? l.items[index] : std::wstring();
        const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(item->cchTextMax) - 1);
        std::wmemcpy(item->pszText, text.c_str(), n);
        item->pszText[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case LVM_REDRAWITEMS:
        changed();
        return TRUE;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace KVTPlatform::Ui

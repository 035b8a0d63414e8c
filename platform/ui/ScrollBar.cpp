#include "platform/ui/ScrollBar.h"

#include "platform/gdi/Gdi.h"
#include "platform/ui/UiState.h"

#include <algorithm>

using namespace KVTPlatform::Ui;

namespace {

bool isBar(int bar) { return bar == SB_HORZ || bar == SB_VERT; }

DWORD styleBit(int bar) { return bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL; }

// One bit of the flat properties.
bool isProp(UINT index) { return index != 0 && (index & ~WSB_PROP_MASK) == 0 && (index & (index - 1)) == 0; }

// Marks the window's bars flat (or not, forgetting their properties).
BOOL setFlat(HWND window, bool flat)
{
    auto w = lockedWindow(window);
    if (!w)
        return FALSE;
    std::lock_guard<std::mutex> hold(state().mutex);
    w->flatScroll = flat;
    if (!flat) {
        w->flatProps.clear();
        w->flatShown[SB_HORZ] = w->flatShown[SB_VERT] = false;
    }
    return TRUE;
}

void clampScrollLocked(ScrollBar& b)
{
    if (b.max < b.min)
        b.max = b.min;
    const std::int64_t span = std::int64_t{b.max} - b.min + 1;
    b.page = static_cast<UINT>(std::min<std::int64_t>(b.page, span));
    const std::int64_t last = std::max<std::int64_t>(b.min, std::int64_t{b.max} - std::max<std::int64_t>(b.page, 1) + 1);
    b.pos = static_cast<int>(std::clamp<std::int64_t>(b.pos, b.min, last));
    b.track = b.pos;
}

} // namespace

int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL)
{
    auto w = lockedWindow(window);
    if (!w || !isBar(bar) || info == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(state().mutex);
    ScrollBar& b = w->scroll[bar];
    if (info->fMask & SIF_RANGE)
        b.min = info->nMin, b.max = info->nMax;
    if (info->fMask & SIF_PAGE)
        b.page = info->nPage;
    if (info->fMask & SIF_POS)
        b.pos = info->nPos;
    clampScrollLocked(b);
    return b.pos;
}

BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info)
{
    auto w = lockedWindow(window);
    if (!w || !isBar(bar) || info == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> hold(state().mutex);
    const ScrollBar& b = w->scroll[bar];
    if (info->fMask & SIF_RANGE)
        info->nMin = b.min, info->nMax = b.max;
    if (info->fMask & SIF_PAGE)
        info->nPage = b.page;
    if (info->fMask & SIF_POS)
        info->nPos = b.pos;
    if (info->fMask & SIF_TRACKPOS)
        info->nTrackPos = b.track;
    return TRUE;
}

int SetScrollPos(HWND window, int bar, int position, BOOL redraw)
{
    const int old = GetScrollPos(window, bar);
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, position, 0};
    SetScrollInfo(window, bar, &info, redraw);
    return old;
}

int GetScrollPos(HWND window, int bar)
{
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
    return GetScrollInfo(window, bar, &info) ? info.nPos : 0;
}

BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw)
{
    if (!IsWindow(window) || !isBar(bar))
        return FALSE;
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, minimum, maximum, 0, 0, 0};
    SetScrollInfo(window, bar, &info, redraw);
    return TRUE;
}

BOOL GetScrollRange(HWND window, int bar, int* minimum, int* maximum)
{
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(window, bar, &info) || minimum == nullptr || maximum == nullptr)
        return FALSE;
    *minimum = info.nMin;
    *maximum = info.nMax;
    return TRUE;
}

BOOL ShowScrollBar(HWND window, int bar, BOOL show)
{
    auto w = lockedWindow(window);
    if (!w || (bar != SB_BOTH && !isBar(bar)))
        return FALSE;
    std::lock_guard<std::mutex> hold(state().mutex);
    const DWORD bits = bar == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : styleBit(bar);
    w->style = show ? (w->style | bits) : (w->style & ~bits);
    return TRUE;
}

BOOL InitializeFlatSB(HWND window) { return setFlat(window, true); }

HRESULT UninitializeFlatSB(HWND window) { return setFlat(window, false) ? S_OK : E_FAIL; }

BOOL FlatSB_SetScrollProp(HWND window, UINT index, INT_PTR value, BOOL)
{
    auto w = lockedWindow(window);
    if (!w || !isProp(index))
        return FALSE;
    std::lock_guard<std::mutex> hold(state().mutex);
    if (!w->flatScroll)
        return FALSE;
    w->flatProps[static_cast<int>(index)] = value;
    return TRUE;
}

BOOL FlatSB_GetScrollProp(HWND window, UINT index, int* value)
{
    auto w = lockedWindow(window);
    if (!w || value == nullptr || !isProp(index))
        return FALSE;
    {
        std::lock_guard<std::mutex> hold(state().mutex);
        if (!w->flatScroll)
            return FALSE;
        auto at = w->flatProps.find(static_cast<int>(index));
        if (at != w->flatProps.end()) {
            *value = static_cast<int>(at->second);
            return TRUE;
        }
    }
    switch (index) {
    case WSB_PROP_CXVSCROLL:
    case WSB_PROP_CXHTHUMB: *value = GetSystemMetrics(SM_CXVSCROLL); break;
    case WSB_PROP_CYHSCROLL:
    case WSB_PROP_CYVTHUMB:
    case WSB_PROP_CYVSCROLL: *value = GetSystemMetrics(SM_CYHSCROLL); break;
    case WSB_PROP_CXHSCROLL: *value = GetSystemMetrics(SM_CXVSCROLL); break;
    default: *value = 0; break;
    }
    return TRUE;
}

// The flat forms work on the window's bars, initialised or not.
int FlatSB_SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw)
{
    return SetScrollInfo(window, bar, info, redraw);
}
BOOL FlatSB_GetScrollInfo(HWND window, int bar, SCROLLINFO* info) { return GetScrollInfo(window, bar, info); }
int FlatSB_SetScrollPos(HWND window, int bar, int position, BOOL redraw)
{
    return SetScrollPos(window, bar, position, redraw);
}
int FlatSB_GetScrollPos(HWND window, int bar) { return GetScrollPos(window, bar); }
BOOL FlatSB_SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw)
{
    return SetScrollRange(window, bar, minimum, maximum, redraw);
}
BOOL FlatSB_GetScrollRange(HWND window, int bar, int* minimum, int* maximum)
{
    return GetScrollRange(window, bar, minimum, maximum);
}
BOOL FlatSB_ShowScrollBar(HWND window, int bar, BOOL show)
{
    {
        auto w = lockedWindow(window);
        if (!w || (bar != SB_BOTH && !isBar(bar)))
            return FALSE;
        std::lock_guard<std::mutex> hold(state().mutex);
        if (w->flatScroll) {
            for (int each : {SB_HORZ, SB_VERT})
                if (bar == SB_BOTH || bar == each)
                    w->flatShown[each] = show != FALSE;
            return TRUE;
        }
    }
    return ShowScrollBar(window, bar, show);
}

bool KVTPlatform::FlatScrollBarShown(HWND window, int bar)
{
    auto w = lockedWindow(window);
    if (!w || !isBar(bar))
        return false;
    std::lock_guard<std::mutex> hold(state().mutex);
    return w->flatScroll && w->flatShown[bar];
}

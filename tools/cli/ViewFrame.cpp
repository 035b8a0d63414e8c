/*
 * Shows a viewer control's canvas in a plain frame window and, on request, a strip of titled bands
 * at its left. The viewer's events arrive in the two handlers, which only change the shown flag or
 * a band's state and then leave the window work to _layout(). That call places the canvas, strip
 * and panes, makes panes through _host() when they first become current, and records the title
 * rectangles that _paintStrip() later draws. make() must come first, as it fills the band list,
 * and dock() before the first show, as a pane is handed the viewer only once.
 */
#include "tools/cli/ViewFrame.h"

#include "EnsembleViewer/shell/MemberCall.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/ControlHost.h"

#include <algorithm>
#include <string_view>

namespace EnsembleCli {

namespace {

constexpr wchar_t FrameClass[] = L"EnsembleViewFrame";
constexpr wchar_t StripClass[] = L"EnsembleViewDock";
// Both colours are greys with three equal bytes, so COLORREF's blue-green-red order makes no
// difference here.
constexpr COLORREF TitleColour = 0xD8D8D8;
constexpr COLORREF EdgeColour = 0xA0A0A0;

LRESULT FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// The view borrows the BSTR's characters, so it must not outlive the VARIANT. A value of another
// type, or a null string, gives an empty view, which matches no band or mode below.
std::wstring_view TextOf(const VARIANT& value)
{
    return value.vt == VT_BSTR && value.bstrVal != nullptr
               ? std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal))
               : std::wstring_view();
}

void Fill(HDC dc, const RECT& area, COLORREF colour)
{
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &area, brush);
    DeleteObject(brush);
}

} // namespace

// Destroying the frame also destroys its child windows. That happens while this object still
// exists, because the strip holds a pointer back to it. The IsWindow test covers a frame that was
// already closed, since the default procedure destroys it on WM_CLOSE.
ViewFrame::~ViewFrame()
{
    // The hosts go with the frame; the panes let go of the viewer then.
    if (IsWindow(_frame))
        DestroyWindow(_frame);
    if (_viewer != nullptr)
        _viewer->Release();
}

// Registering a class again fails without harm: a second frame simply uses the class that is
// already there. So the results of RegisterClassW are not looked at, and only the window decides
// the return value.
bool ViewFrame::make(const wchar_t* title, int width, int height)
{
    WNDCLASSW frameClass{};
    frameClass.lpfnWndProc = &FrameProcedure;
    frameClass.lpszClassName = FrameClass;
    RegisterClassW(&frameClass);
    WNDCLASSW stripClass{};
    stripClass.lpfnWndProc = &ViewFrame::stripProcedure;
    stripClass.lpszClassName = StripClass;
    RegisterClassW(&stripClass);
    // Width and height are the outer size, title bar and borders included; _layout() therefore
    // measures the client area anew.
    _frame = CreateWindowExW(0, FrameClass, title, WS_VISIBLE, 0, 0, width, height, nullptr, nullptr, nullptr,
                             nullptr);
    // The bands in the navigation page's order, each with its views: the
    // first is shown until the viewer names another.
    _bands = {
        {L"CONTENTBROWSERBAND",
         L"Content browser",
         {{L"LISTVIEW", L"Revisor.SheetListCtrl"},
          {L"SMALLTHUMBNALS", L"Revisor.ThumbnailCtrl"},
          {L"LARGETHUMBNALS", L"Revisor.ThumbnailCtrl"}}},
        {L"MARKUPSBAND", L"Markups", {{L"", L"Revisor.MarkupsCtrl"}}},
        {L"PROPERTIESBAND",
         L"Properties",
         {{L"SECTIONPROPERTIES", L"Revisor.SectionPropCtrl"},
          {L"OBJECTPROPERTIES", L"Revisor.ObjectPropertiesCtrl"},
          {L"MARKUPPROPERTIES", L"Revisor.MarkupPropertiesCtrl"}}},
        {L"VIEWSBAND", L"Views", {{L"", L"Revisor.ViewsCtrl"}}},
    };
    return _frame != nullptr;
}

// The new viewer is referenced before the old one is released, so docking the same viewer twice
// cannot drop its last reference. Panes already made keep the viewer they were given, and the
// canvas is not moved until the next _layout().
void ViewFrame::dock(HWND canvas, IDispatch* viewer)
{
    _canvas = canvas;
    if (viewer != nullptr)
        viewer->AddRef();
    if (_viewer != nullptr)
        _viewer->Release();
    _viewer = viewer;
}

void ViewFrame::onShowUiItem(const std::wstring& item, const VARIANT& state, const VARIANT&)
{
    if (item != L"NAVIGATIONPANE" || state.vt != VT_BOOL)
        return;
    // Only VARIANT_TRUE, which is -1, counts as shown; any other value hides the pane.
    const bool shown = state.boolVal == VARIANT_TRUE;
    if (shown == _shown)
        return;
    _shown = shown;
    // The strip is created once, hidden and of no size; _layout() sizes and shows it. Hiding the
    // pane later keeps the strip and its panes for the next show.
    if (_shown && _strip == nullptr) {
        _strip = CreateWindowExW(0, StripClass, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0, 0, _frame, nullptr,
                                 nullptr, nullptr);
        // Messages sent during creation come before this pointer is set, so stripProcedure() must
        // cope with a null one.
        SetWindowLongPtrW(_strip, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    _layout();
}

// With 3, "LARGETHUMBNALS" moves the content browser from view 0 to view 2 but does not open a
// closed band. With 4, only a band's own command has an effect. Names that match nothing are
// ignored.
void ViewFrame::onUpdateUiItem(const std::wstring& item, const VARIANT& state, const VARIANT& data)
{
    if (item != L"COMMAND" || state.vt != VT_I4 || (state.lVal != 3 && state.lVal != 4))
        return;
    const std::wstring_view name = TextOf(data);
    bool changed = false;
    for (Band& band : _bands) {
        if (name == band.command) {
            changed = band.open != (state.lVal == 3);
            band.open = state.lVal == 3;
        } else if (state.lVal == 3) {
            // A band with a single view has an empty mode, which is skipped so that an empty name
            // cannot select it.
            for (std::size_t i = 0; i < band.views.size(); ++i)
                if (*band.views[i].mode != L'\0' && name == band.views[i].mode && band.current != i) {
                    band.current = i;
                    changed = true;
                }
        }
    }
    // While the pane is hidden the new state is only stored; the next show lays it out.
    if (changed && _shown)
        _layout();
}

// The canvas beside the strip; in the strip, each band's title bar and,
// when open, its current view's pane below it, the open bands sharing what
// the titles leave.
void ViewFrame::_layout()
{
    RECT client{};
    GetClientRect(_frame, &client);
    const int width = client.right, height = client.bottom;
    // A client width of 800 gives a strip of 240 and a canvas of 560; a width of 300 gives 150 for
    // each.
    const int strip = _shown ? std::min(StripWidth, width / 2) : 0;
    if (_strip != nullptr) {
        SetWindowPos(_strip, nullptr, 0, 0, strip, height, SWP_NOZORDER);
        ShowWindow(_strip, _shown ? SW_SHOW : SW_HIDE);
    }
    if (_canvas != nullptr)
        SetWindowPos(_canvas, nullptr, strip, 0, width - strip, height, SWP_NOZORDER);
    if (!_shown)
        return;
    const int open = static_cast<int>(std::count_if(_bands.begin(), _bands.end(), [](const Band& b) { return b.open; }));
    const int titles = TitleHeight * static_cast<int>(_bands.size());
    // With four bands the titles take 72 pixels. A height of 600 then leaves 132 for each of four
    // open panes, or 176 for each of three. The test avoids a division by zero when all are
    // closed.
    const int each = open > 0 ? std::max(0, height - titles) / open : 0;
    // One pixel of the strip stays at its right as its edge.
    const int inner = std::max(0, strip - 1);
    int top = 0;
    for (Band& band : _bands) {
        band.titleBar = RECT{0, top, inner, top + TitleHeight};
        top += TitleHeight;
        for (std::size_t i = 0; i < band.views.size(); ++i) {
            View& view = band.views[i];
            const bool current = band.open && i == band.current;
            // Only the current view of an open band may be created here. Other views are hidden if
            // they have a host and skipped if they never had one.
            HWND host = current ? _host(view) : view.host;
            if (host == nullptr)
                continue;
            if (current)
                SetWindowPos(host, nullptr, 0, top, inner, each, SWP_NOZORDER);
            ShowWindow(host, current ? SW_SHOW : SW_HIDE);
        }
        if (band.open)
            top += each;
    }
    // The title bars may have moved, so the whole strip is repainted; WS_CLIPCHILDREN keeps that
    // painting off the panes.
    InvalidateRect(_strip, nullptr, TRUE);
}

// The view's pane, made by its class in a control host and handed the
// viewer on first use; null when the class cannot be made.
HWND ViewFrame::_host(View& view)
{
    if (view.host != nullptr)
        return view.host;
    view.host = CreateWindowExW(0, CAxWindowClass, view.progId, WS_CHILD, 0, 0, 0, 0, _strip, nullptr, nullptr,
                                nullptr);
    KVTComPtr<IUnknown> pane;
    // A host window whose control cannot be reached is still kept and returned, so it takes its
    // place in the strip without being handed a viewer. A null host is tried again at the next
    // layout.
    if (view.host == nullptr || FAILED(AtlAxGetControl(view.host, pane.out())))
        return view.host;
    // The VARIANT borrows the reference that dock() took; it is not cleared here, which would
    // release that reference.
    VARIANT viewer{};
    viewer.vt = VT_DISPATCH;
    viewer.pdispVal = _viewer;
    OvCallObjectMember(pane.get(), L"SetViewer", OvMethod, {viewer}, nullptr);
    // Both thumbnail modes name the same class, so this property is what sets the large view
    // apart.
    if (std::wstring_view(view.mode) == L"LARGETHUMBNALS") {
        VARIANT large{};
        large.vt = VT_BOOL;
        large.boolVal = VARIANT_TRUE;
        OvCallObjectMember(pane.get(), L"LargeThumbnails", OvPut, {large}, nullptr);
    }
    return view.host;
}

LRESULT ViewFrame::stripProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        if (auto* frame = reinterpret_cast<ViewFrame*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            frame->_paintStrip(window);
            return 0;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Draws from the rectangles the last _layout() stored, so a change to a band must go through that
// method before it shows correctly.
void ViewFrame::_paintStrip(HWND window)
{
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    if (dc == nullptr)
        return;
    RECT client{};
    GetClientRect(window, &client);
    Fill(dc, client, GetSysColor(COLOR_BTNFACE));
    // This is the pixel column that _layout() keeps free of panes by making them one narrower than
    // the strip.
    Fill(dc, RECT{client.right - 1, 0, client.right, client.bottom}, EdgeColour);
    LOGFONTW font{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
    font.lfWeight = FW_BOLD;
    HFONT bold = CreateFontIndirectW(&font);
    HGDIOBJ previous = SelectObject(dc, bold);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    for (const Band& band : _bands) {
        Fill(dc, band.titleBar, TitleColour);
        RECT text = band.titleBar;
        text.left += 4;
        DrawTextW(dc, band.title, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        // A closed band shows its title only: a plus where an open one has
        // a minus, as the navigation page draws them.
        RECT sign = band.titleBar;
        sign.left = std::max(sign.left, sign.right - 14);
        DrawTextW(dc, band.open ? L"-" : L"+", 1, &sign, DT_SINGLELINE | DT_VCENTER);
    }
    // The bold font must be out of the device context before it is deleted.
    SelectObject(dc, previous);
    DeleteObject(bold);
    EndPaint(window, &paint);
}

} // namespace EnsembleCli

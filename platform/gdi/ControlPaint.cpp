// How the built-in controls paint themselves: static text, push buttons,
// check boxes, edits and progress bars, in the fixed system
// colours. Whatever changes what a control shows invalidates it.

#include "platform/gdi/GdiInternal.h"
#include "platform/ui/Caret.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiState.h"

#include <algorithm>
#include <cmath>

using namespace KVTPlatform::Ui;

namespace {

constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_NOPREFIX = 0x80;

// What the paint needs, read under the lock.
struct Look {
    std::wstring className, text;
    DWORD style = 0, exStyle = 0;
    bool checked = false, enabled = true, focused = false;
    void* image = nullptr;
    void* font = nullptr;
    int low = 0, high = 100, position = 0;
};

// Copies the fields and releases the lock on return, so that painting can call GetParent and
// SendMessageW with the non-recursive mutex free. A window that no longer exists gives the
// defaults, whose empty class name makes paintControl draw nothing.
Look lookOf(HWND window)
{
    Look l;
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto w = windowOf(s, window);
    if (!w)
        return l;
    // paintControl compares with lower-case names, so "BUTTON" must become "button"; letters
    // outside A to Z stay as they are.
    for (wchar_t c : w->className)
        l.className.push_back(c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c);
    l.text = w->text;
    l.style = w->style;
    l.exStyle = w->exStyle;
    l.checked = w->check == BST_CHECKED;
    l.image = w->image;
    l.font = w->font;
    l.enabled = !(w->style & WS_DISABLED);
    // The owner is held weakly; once it is gone the control counts as unfocused.
    auto q = w->owner.lock();
    l.focused = q && q->focus == window;
    l.low = w->rangeLow;
    l.high = w->rangeHigh;
    l.position = w->position;
    return l;
}

void fill(HDC dc, LONG l, LONG t, LONG r, LONG b, int color)
{
    const RECT box{l, t, r, b};
    FillRect(dc, &box, GetSysColorBrush(color));
}

} // namespace

namespace KVTPlatform::Ui {

// Draws two one-pixel rings and returns what is left inside, two pixels smaller on each side:
// {0,0,13,13} gives {2,2,11,11}. In each ring the light lines stop a pixel short, so the dark ones
// own the top right and bottom left corners and no pixel is painted twice.
RECT paintEdge(HDC dc, RECT r, bool raised)
{
    const int outerLight = raised ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW;
    const int outerDark = raised ? COLOR_3DDKSHADOW : COLOR_BTNHIGHLIGHT;
    const int innerLight = raised ? COLOR_3DLIGHT : COLOR_3DDKSHADOW;
    const int innerDark = raised ? COLOR_BTNSHADOW : COLOR_3DLIGHT;
    for (int ring = 0; ring < 2; ++ring) {
        const int light = ring == 0 ? outerLight : innerLight;
        const int dark = ring == 0 ? outerDark : innerDark;
        fill(dc, r.left, r.top, r.right - 1, r.top + 1, light);
        fill(dc, r.left, r.top + 1, r.left + 1, r.bottom - 1, light);
        fill(dc, r.left, r.bottom - 1, r.right, r.bottom, dark);
        fill(dc, r.right - 1, r.top, r.right, r.bottom - 1, dark);
        r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    return r;
}

} // namespace KVTPlatform::Ui

namespace {

RECT edge(HDC dc, RECT r, bool raised) { return KVTPlatform::Ui::paintEdge(dc, r, raised); }

// Takes the rectangle by value, so DrawTextW cannot change the caller's. The transparent mode
// keeps the face already filled behind the text; mode and colour stay set on the DC afterwards.
void label(HDC dc, const Look& l, RECT r, UINT format)
{
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(l.enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    DrawTextW(dc, l.text.c_str(), -1, &r, format);
}

// Draws a bitmap centred in `box` or at its corner; false when there is none.
bool picture(HDC dc, void* image, const RECT& box, bool centred)
{
    BITMAP header{};
    // GetObjectW returns the bytes it filled in, so a handle that is no bitmap fails the size test
    // and the caller falls back to text.
    if (image == nullptr || GetObjectW(image, sizeof header, &header) != sizeof header)
        return false;
    HDC source = CreateCompatibleDC(dc);
    const HGDIOBJ old = SelectObject(source, image);
    // An image of 32 in a box from 2 to 98 starts at (100 - 32) / 2 = 34. One wider than its box
    // starts left of it and is cut by the DC's clip alone: in a box from 0 to 20 it starts at -6.
    const LONG x = centred ? (box.left + box.right - header.bmWidth) / 2 : box.left;
    const LONG y = centred ? (box.top + box.bottom - header.bmHeight) / 2 : box.top;
    BitBlt(dc, x, y, header.bmWidth, header.bmHeight, source, 0, 0, SRCCOPY);
    // Taking the image out of the DC leaves it free to be selected by the next paint.
    SelectObject(source, old);
    DeleteDC(source);
    return true;
}

void paintStatic(HDC dc, const Look& l, const RECT& client)
{
    fill(dc, client.left, client.top, client.right, client.bottom, COLOR_BTNFACE);
    // An image replaces the text altogether.
    if (picture(dc, l.image, client, (l.style & SS_CENTERIMAGE) != 0))
        return;
    UINT format = DT_WORDBREAK;
    if (l.style & SS_CENTER)
        format |= DT_CENTER;
    else if (l.style & SS_RIGHT)
        format |= DT_RIGHT;
    if (l.style & SS_NOPREFIX)
        format |= DT_NOPREFIX;
    label(dc, l, client, format);
}

void paintPush(HDC dc, const Look& l, const RECT& client)
{
    fill(dc, client.left, client.top, client.right, client.bottom, COLOR_BTNFACE);
    RECT r = client;
    // The default or focused button gives its outermost pixel to a dark frame, and the raised edge
    // moves in by one. A focused button of 100 x 25 has its edge in {1,1,99,24}, its face in
    // {3,3,97,22} and its focus ring at {5,5,95,20}.
    if ((l.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON || l.focused) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_3DDKSHADOW));
        r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
    const RECT inside = edge(dc, r, true);
    if (!picture(dc, l.image, inside, true)) {
        // DT_VCENTER works only together with DT_SINGLELINE, so a button's text does not wrap.
        label(dc, l, inside, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    if (l.focused) {
        const RECT ring{inside.left + 2, inside.top + 2, inside.right - 2, inside.bottom - 2};
        DrawFocusRect(dc, &ring);
    }
}

// The text of a check box or radio button right of its box, with the focus
// ring around the text.
void labelBeside(HDC dc, const Look& l, const RECT& client, LONG boxSize)
{
    // Four pixels of gap: beside a check box of 13 the text starts at 17.
    RECT text{boxSize + 4, client.top, client.right, client.bottom};
    label(dc, l, text, DT_VCENTER | DT_SINGLELINE);
    if (l.focused) {
        RECT ring = text;
        // DT_CALCRECT measures from the top of the rectangle while the text was drawn centred, so
        // only the measured size is used and the ring is centred again. With text 16 high in a
        // client of 20 the ring runs from 1 to 19, one pixel beyond the text at either end.
        DrawTextW(dc, l.text.c_str(), -1, &ring, DT_CALCRECT | DT_SINGLELINE);
        ring = RECT{ring.left - 1, (client.bottom - (ring.bottom - ring.top)) / 2 - 1, ring.right + 1,
                    (client.bottom + (ring.bottom - ring.top)) / 2 + 1};
        DrawFocusRect(dc, &ring);
    }
}

void paintCheck(HDC dc, const Look& l, const RECT& client)
{
    fill(dc, client.left, client.top, client.right, client.bottom, COLOR_BTNFACE);
    // The centring counts on a client rectangle that starts at 0, as GetClientRect gives it. A
    // client 20 high puts the box at 3.
    const LONG size = 13, top = (client.bottom - size) / 2;
    const RECT box{0, top, size, top + size};
    const RECT inside = edge(dc, box, false);
    fill(dc, inside.left, inside.top, inside.right, inside.bottom, l.enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    if (l.checked) {
        HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
        HGDIOBJ old = SelectObject(dc, pen);
        // Three copies of the same tick, each a pixel lower, make a stroke three pixels thick that
        // stays within the area inside the edge (2 to 11).
        for (LONG d = 0; d < 3; ++d) {
            const POINT mark[] = {{3, top + 5 + d}, {5, top + 7 + d}, {10, top + 2 + d}};
            Polyline(dc, mark, 3);
        }
        // GDI requires the pen to be out of the DC before it is deleted.
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    labelBeside(dc, l, client, size);
}

// A round box of `size` pixels: a shadowed ring, the window colour inside
// and, when checked, a dot.
void paintRadio(HDC dc, const Look& l, const RECT& client)
{
    fill(dc, client.left, client.top, client.right, client.bottom, COLOR_BTNFACE);
    const LONG size = 12, top = (client.bottom - size) / 2;
    // Fills a circle one row at a time, measuring from the middle of each pixel row. With radius 6
    // the top row has dy = -5.5 and half = 2.4, which fills columns 4 to 8; the rows next to the
    // centre fill the whole 0 to 12.
    auto disc = [&](double radius, int color) {
        const double centre = size / 2.0;
        for (LONG row = 0; row < size; ++row) {
            const double dy = row + 0.5 - centre;
            // Skips rows outside the circle, which also keeps the square root's argument positive.
            if (dy * dy >= radius * radius)
                continue;
            const double half = std::sqrt(radius * radius - dy * dy);
            fill(dc, static_cast<LONG>(std::lround(centre - half)), top + row, static_cast<LONG>(std::lround(centre + half)),
                 top + row + 1, color);
        }
    };
    // The discs must go from large to small: each covers the middle of the one before and leaves a
    // ring of it one pixel wide.
    disc(6.0, COLOR_BTNSHADOW);
    disc(5.0, COLOR_3DDKSHADOW);
    disc(4.0, l.enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    if (l.checked)
        disc(2.0, l.enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    labelBeside(dc, l, client, size);
}

// An etched frame below the middle of its text, the text on the face.
void paintGroup(HDC dc, const Look& l, const RECT& client)
{
    fill(dc, client.left, client.top, client.right, client.bottom, COLOR_BTNFACE);
    RECT measured{0, 0, client.right, client.bottom};
    DrawTextW(dc, l.text.c_str(), -1, &measured, DT_CALCRECT | DT_SINGLELINE);
    // Half the text's height, so the frame's top line runs through the middle of the text.
    const LONG top = (measured.bottom - measured.top) / 2;
    // The dark frame ends one pixel short at the right and bottom, which leaves room for the light
    // frame shifted by one; the pair gives the etched look.
    const RECT frame{client.left, top, client.right - 1, client.bottom - 1};
    FrameRect(dc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
    const RECT light{client.left + 1, top + 1, client.right, client.bottom};
    FrameRect(dc, &light, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
    if (!l.text.empty()) {
        // Breaks the frame's top line behind the text with two pixels to spare on both sides. Text
        // 40 wide is drawn from 8 to 48 and the gap runs from 6 to 50. Without text the line stays
        // whole.
        fill(dc, 6, 0, 6 + (measured.right - measured.left) + 4, measured.bottom - measured.top, COLOR_BTNFACE);
        RECT text{8, 0, client.right, measured.bottom - measured.top};
        label(dc, l, text, DT_SINGLELINE);
    }
}

// The background of an edit and, on the DC, its text colour: the system's,
// unless the parent answers WM_CTLCOLOREDIT or WM_CTLCOLORSTATIC.
void editColours(HDC dc, HWND window, const Look& l, const RECT& inside)
{
    // A disabled or read-only edit takes the button face and asks its parent with the static
    // message instead of the edit one.
    const bool writable = l.enabled && !(l.style & ES_READONLY);
    // The system colours go on the DC before the parent is asked, so that its handler can replace
    // them on the same DC. Set afterwards, they would undo its choice.
    SetTextColor(dc, GetSysColor(l.enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    SetBkColor(dc, GetSysColor(writable ? COLOR_WINDOW : COLOR_BTNFACE));
    HWND parent = GetParent(window);
    const LRESULT answer = parent == nullptr ? 0
                                             : SendMessageW(parent, writable ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC,
                                                            reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window));
    // A brush the parent answers with stays the parent's; it is used here and not deleted.
    HBRUSH brush = answer != 0 ? reinterpret_cast<HBRUSH>(answer) : GetSysColorBrush(writable ? COLOR_WINDOW : COLOR_BTNFACE);
    FillRect(dc, &inside, brush);
    SetBkMode(dc, TRANSPARENT);
}

void paintEdit(HDC dc, HWND window, const Look& l, const RECT& client)
{
    const RECT inside = edge(dc, client, false);
    editColours(dc, window, l, inside);
    // The stars go into a copy, one for each unit of the text, and the caret below is measured on
    // that copy, so it follows the stars and not the hidden letters.
    Look shown = l;
    if (l.style & ES_PASSWORD)
        shown.text.assign(l.text.size(), L'*');
    RECT text{inside.left + 2, inside.top, inside.right - 2, inside.bottom};
    // In logical order, as the edit's columns count.
    KVTPlatform::Gdi::DrawTextAsStored(dc, shown.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (KVTPlatform::CaretShownIn(window)) { // the caret after the text
        RECT extent{0, 0, 0, 0};
        KVTPlatform::Gdi::DrawTextAsStored(dc, shown.text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        // One line of the font high, an empty edit's caret too.
        SIZE line{0, 0};
        GetTextExtentPoint32W(dc, shown.text.c_str(), static_cast<int>(shown.text.size()), &line);
        const int height = line.cy;
        // Text longer than the edit leaves the caret on the last column of the text area: with
        // left 4, right 96 and an extent of 120 it stands at 95, not 124.
        const LONG x = std::min(text.left + extent.right, text.right - 1);
        const LONG mid = (inside.top + inside.bottom) / 2;
        fill(dc, x, mid - height / 2, x + 1, mid + height / 2, COLOR_WINDOWTEXT);
    }
}

// A multi-line edit: its lines from the first shown, the selection while
// it has the focus (or ES_NOHIDESEL), the caret while shown.
void paintLines(HDC dc, HWND window, const Look& l, const RECT& client, const EditView& v)
{
    const bool framed = (l.style & WS_BORDER) || (l.exStyle & WS_EX_CLIENTEDGE);
    const RECT inside = framed ? edge(dc, client, false) : client;
    editColours(dc, window, l, inside);
    // Read after editColours, so a text colour set by the parent is kept. `part` switches the DC's
    // colour for selected text and needs this value to return to.
    const COLORREF ink = GetTextColor(dc);
    const bool showSelection = l.focused || (l.style & ES_NOHIDESEL);
    auto topOf = [&](std::size_t line) {
        return v.area.top + static_cast<LONG>((static_cast<std::int64_t>(line) - v.first) * v.line);
    };
    for (std::size_t i = static_cast<std::size_t>(std::max(v.first, 0)); i < v.lines.size(); ++i) {
        const LONG top = topOf(i);
        // The first line that starts below the inside ends the loop; one that only reaches past it
        // is still drawn, in a box cut at the bottom.
        if (top >= inside.bottom)
            break;
        const EditLine& line = v.lines[i];
        auto part = [&](std::size_t from, std::size_t to, bool selected) {
            if (from >= to)
                return;
            // Every unit takes the same advance, so a column gives its place directly: with
            // advance 8, unit 25 of a line that starts at 20 lies 40 pixels in.
            const LONG left = v.area.left + static_cast<LONG>(from - line.start) * v.advance;
            RECT box{left, top, std::min<LONG>(left + static_cast<LONG>(to - from) * v.advance, inside.right),
                     std::min<LONG>(top + v.line, inside.bottom)};
            if (box.left >= box.right)
                return;
            if (selected)
                FillRect(dc, &box, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ink);
            // In logical order, as the caret and the hit tests count columns.
            KVTPlatform::Gdi::DrawTextAsStored(dc, v.text.c_str() + from, static_cast<int>(to - from), &box,
                                               DT_SINGLELINE | DT_NOPREFIX);
        };
        const std::size_t a = std::clamp(v.selectionFrom, line.start, line.end);
        const std::size_t b = std::clamp(v.selectionTo, line.start, line.end);
        if (showSelection) {
            part(line.start, a, false);
            part(a, b, true);
            part(b, line.end, false);
        } else {
            part(line.start, line.end, false);
        }
    }
    if (KVTPlatform::CaretShownIn(window) && v.caretLine >= v.first) {
        // caretLine must be an index into the view's lines; only carets above the first shown line
        // are sorted out before this.
        const EditLine& line = v.lines[static_cast<std::size_t>(v.caretLine)];
        // A caret past the line's text is drawn at its end.
        const LONG x = v.area.left + static_cast<LONG>(std::min(v.caret, line.end) - line.start) * v.advance;
        const LONG top = topOf(static_cast<std::size_t>(v.caretLine));
        if (top < inside.bottom && x < inside.right)
            fill(dc, x, top, x + 1, std::min<LONG>(top + v.line, inside.bottom), COLOR_WINDOWTEXT);
    }
}

void paintProgress(HDC dc, const Look& l, const RECT& client)
{
    FrameRect(dc, &client, GetSysColorBrush(COLOR_BTNSHADOW));
    const RECT inside{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
    fill(dc, inside.left, inside.top, inside.right, inside.bottom, COLOR_BTNFACE);
    // The span is taken in 64 bits because high minus low can exceed an int. An empty or reversed
    // range leaves the bar unfilled, which also avoids a division by zero.
    const std::int64_t span = std::int64_t{l.high} - l.low;
    if (span <= 0 || inside.right <= inside.left)
        return;
    // A position outside the range counts as its nearer end. In a range of 0 to 200, position 50
    // fills 25 of 100 pixels.
    const std::int64_t done = std::clamp<std::int64_t>(std::int64_t{l.position} - l.low, 0, span);
    const LONG width = static_cast<LONG>((std::int64_t{inside.right} - inside.left) * done / span);
    fill(dc, inside.left, inside.top, inside.left + width, inside.bottom, COLOR_HIGHLIGHT);
}

} // namespace

namespace KVTPlatform::Ui {

// Chooses the painter by class name and style. After a successful BeginPaint there is no early
// return, so EndPaint always follows and the control's font is out of the DC by then; a new branch
// must keep to that.
void paintControl(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc == nullptr)
        return;
    const Look l = lookOf(window);
    RECT client{};
    GetClientRect(window, &client);
    const HGDIOBJ oldFont = l.font != nullptr ? SelectObject(dc, l.font) : nullptr;
    // Tested before the plain static, whose branch would otherwise take it. The item lives on this
    // stack and serves the parent only while the synchronous SendMessageW runs; without a parent
    // nothing is drawn.
    if (l.className == L"static" && (l.style & SS_TYPEMASK) == SS_OWNERDRAW) {
        DRAWITEMSTRUCT item{ODT_STATIC, static_cast<UINT>(GetDlgCtrlID(window)), 0, ODA_DRAWENTIRE, 0, window, dc,
                            client, 0};
        if (HWND parent = GetParent(window))
            SendMessageW(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
    } else if (l.className == L"static") {
        paintStatic(dc, l, client);
    } else if (l.className == L"button") {
        const DWORD type = l.style & BS_TYPEMASK;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX)
            paintCheck(dc, l, client);
        else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)
            paintRadio(dc, l, client);
        else if (type == BS_GROUPBOX)
            paintGroup(dc, l, client);
        else
            paintPush(dc, l, client);
    } else if (l.className == L"edit" && (l.style & ES_MULTILINE)) {
        paintLines(dc, window, l, client, editViewOf(window));
    } else if (l.className == L"edit") {
        paintEdit(dc, window, l, client);
    } else if (l.className == L"msctls_progress32") {
        paintProgress(dc, l, client);
    }
    if (oldFont != nullptr)
        SelectObject(dc, oldFont);
    EndPaint(window, &ps);
}

} // namespace KVTPlatform::Ui

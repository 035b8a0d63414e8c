/*
 * Turns a section's resources into rows of text and paints them as a three-column table in a child
 * window. RowsOf reads the section, show stores the rows and makes or reuses the window, and
 * WM_PAINT finds its way back to the object through the pointer kept in the window's user data.
 * The painting itself sits in a static function that takes all it needs as arguments, so the same
 * table can be drawn on another device context at a larger scale.
 */
#include "EnsembleViewer/shell/GridPlaceholder.h"

#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"

#include <algorithm>
#include <memory>

namespace {

constexpr COLORREF GridLines = RGB(160, 160, 160);
constexpr COLORREF CellColor = RGB(255, 255, 255);
constexpr COLORREF TextColor = RGB(0, 0, 0);

// Takes the length from unitCount instead of searching for a terminator; a null pointer gives an
// empty string.
std::wstring TextOf(const KVTCore::KVTString& text)
{
    const wchar_t* units = text;
    return units != nullptr ? std::wstring(units, text.unitCount()) : std::wstring();
}

// The right edges of the three columns: half, a fifth, the rest.
std::array<LONG, 3> ColumnEdges(const RECT& client)
{
    const LONG width = client.right - client.left;
    // A client from 0 to 201 gives 100, 140 and 201: the inner edges round down and the last
    // column takes up the remainder.
    return {client.left + width / 2, client.left + width * 7 / 10, client.right};
}

} // namespace

const OvGridPlaceholder::Row& OvGridPlaceholder::Columns()
{
    static const Row columns{L"Resource", L"Role", L"Type"};
    return columns;
}

OvGridPlaceholder::~OvGridPlaceholder() { close(); }

std::vector<OvGridPlaceholder::Row> OvGridPlaceholder::RowsOf(KVTToolkit::KVTSection* section)
{
    std::vector<Row> rows;
    if (section == nullptr)
        return rows;
    // The iterator is owned here and deleted on return; a null one simply yields no rows.
    std::unique_ptr<KVTCore::KVTKVIterator<const wchar_t*, KVTToolkit::KVTResource*>> resources(
        section->getResourcesByHREF());
    for (; resources && resources->valid(); resources->next())
        if (KVTToolkit::KVTResource* resource = resources->value();
            resource != nullptr && resource->role() != KVTCore::KVTString(KVTToolkit::KVTResourceRole::Descriptor))
            rows.push_back(Row{TextOf(resource->href()), TextOf(resource->role()), TextOf(resource->mime())});
    return rows;
}

void OvGridPlaceholder::show(HWND parent, const std::wstring& id, const std::wstring& title, std::vector<Row> rows)
{
    // A window belongs to the thread that creates it, so this check keeps painting and changes to
    // the rows on one thread without a lock.
    if (parent == nullptr || !IsWindow(parent) || GetWindowThreadProcessId(parent, nullptr) != GetCurrentThreadId())
        return;
    // The handle goes stale when the old parent was destroyed and took its child along. This must
    // come before the assignments below, because close also clears the texts.
    if (_window != nullptr && (!IsWindow(_window) || GetParent(_window) != parent))
        close();
    _id = id;
    _title = title;
    _rows = std::move(rows);
    if (_window == nullptr) {
        WNDCLASSW gridClass{};
        gridClass.lpfnWndProc = &Procedure;
        gridClass.lpszClassName = ClassName;
        RegisterClassW(&gridClass); // once per process; later calls find it made
        // Created with no size; fit places it. If creation fails the texts stay stored and the
        // next show tries again.
        _window = CreateWindowExW(0, ClassName, _title.c_str(), WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                                  nullptr, nullptr);
        if (_window == nullptr)
            return;
        // Messages sent during creation arrive before this pointer is set, so Procedure has to
        // cope with null.
        SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    } else {
        SetWindowTextW(_window, _title.c_str());
    }
    fit();
    // Needed for a reused window, whose size may not have changed although its rows have.
    InvalidateRect(_window, nullptr, TRUE);
}

void OvGridPlaceholder::fit()
{
    if (_window == nullptr)
        return;
    RECT client{};
    GetClientRect(GetParent(_window), &client);
    const LONG height = client.bottom - client.top;
    // A parent 500 high gives a top of 300, leaving 200 for the table.
    const LONG top = client.bottom - height * 2 / 5;
    MoveWindow(_window, client.left, top, client.right - client.left, client.bottom - top, TRUE);
}

void OvGridPlaceholder::close()
{
    if (_window != nullptr && IsWindow(_window)) {
        // Cleared first because a window closed by a posted message can outlive this object;
        // without the pointer its paints draw nothing.
        SetWindowLongPtrW(_window, GWLP_USERDATA, 0);
        // Only its own thread destroys a window; another one asks it to.
        if (GetWindowThreadProcessId(_window, nullptr) == GetCurrentThreadId())
            DestroyWindow(_window);
        else
            PostMessageW(_window, WM_CLOSE, 0, 0);
    }
    _window = nullptr;
    _id.clear();
    _title.clear();
    _rows.clear();
}

void OvGridPlaceholder::paint(HDC dc, const RECT& client) const { PaintTable(dc, client, _id, _title, _rows, 1); }

void OvGridPlaceholder::PaintTable(HDC dc, const RECT& client, const std::wstring& id, const std::wstring& title,
                                   const std::vector<Row>& rows, LONG scale)
{
    // A scale below 1 would make the lines and rows vanish.
    scale = std::max<LONG>(1, scale);
    const LONG bandHeight = BandHeight * scale, rowHeight = RowHeight * scale;
    const RECT band{client.left, client.top, client.right, std::min(client.bottom, client.top + bandHeight)};
    OvPlaceholderBand(dc, band, id, title.empty() ? id : title);
    // Lines under the rows there are, white below them.
    const LONG end = std::min<LONG>(client.bottom, band.bottom + static_cast<LONG>(rows.size() + 1) * rowHeight + scale);
    // The grid colour goes down first and the cells are painted over it, so the gaps between them
    // become the lines. With scale 1, a top of 0 and three rows, end is 24 + 4 * 20 + 1 = 105, the
    // extra pixel being the line under the last row.
    OvPlaceholderFill(dc, RECT{client.left, band.bottom, client.right, end}, GridLines);
    OvPlaceholderFill(dc, RECT{client.left, end, client.right, client.bottom}, CellColor);
    const std::array<LONG, 3> edges = ColumnEdges(client);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, TextColor);
    // The header row in the face colour, then the rows, each cell inside
    // one-pixel lines.
    for (std::size_t row = 0; row <= rows.size(); ++row) {
        // Row 0 is the header, so rows[0] starts at 24 + 20 = 44 at scale 1; its cells run from 45
        // to 64 and leave the line at 44 showing.
        const LONG top = band.bottom + static_cast<LONG>(row) * rowHeight;
        if (top >= client.bottom)
            break;
        const Row& texts = row == 0 ? Columns() : rows[row - 1];
        LONG left = client.left;
        for (std::size_t column = 0; column < texts.size(); ++column) {
            RECT cell{left + scale, top + scale, edges[column] - scale, std::min(client.bottom, top + rowHeight)};
            // In a very narrow or low window the insets can use up the whole cell.
            if (cell.right > cell.left && cell.bottom > cell.top) {
                OvPlaceholderFill(dc, cell, row == 0 ? GetSysColor(COLOR_BTNFACE) : CellColor);
                RECT label{cell.left + 4 * scale, cell.top, cell.right - 2 * scale, cell.bottom};
                DrawTextW(dc, texts[column].c_str(), static_cast<int>(texts[column].size()), &label,
                          DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
            }
            left = edges[column];
        }
    }
}

LRESULT OvGridPlaceholder::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ERASEBKGND)
        return 1; // the paint covers the whole window
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint run even without an object, since an update region that is never
        // validated would keep WM_PAINT coming.
        HDC dc = BeginPaint(window, &ps);
        auto* self = reinterpret_cast<OvGridPlaceholder*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (dc != nullptr && self != nullptr) {
            RECT client{};
            GetClientRect(window, &client);
            self->paint(dc, client);
        }
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

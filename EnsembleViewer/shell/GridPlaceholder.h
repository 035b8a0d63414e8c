#pragma once

// What the grid presenter stand-in shows of a data section: a child window
// over the lower part of the control window holding a table, under a band
// with the section's title: a header row and one row per resource of the
// section but its descriptor (its href, role and MIME type, in href order). The window lives
// on the thread that made it; the table is changed only there.

#include "platform/gdi/Gdi.h"
#include "platform/ui/Window.h"

#include <array>
#include <string>
#include <vector>

namespace KVTToolkit {
class KVTSection;
} // namespace KVTToolkit

class OvGridPlaceholder {
public:
    using Row = std::array<std::wstring, 3>;
    static constexpr const wchar_t* ClassName = L"OvGridPlaceholder";
    // The header row's texts.
    static const Row& Columns();
    // Heights of the title band and of each row.
    static constexpr LONG BandHeight = 24;
    static constexpr LONG RowHeight = 20;

    OvGridPlaceholder() = default;
    OvGridPlaceholder(const OvGridPlaceholder&) = delete;
    OvGridPlaceholder& operator=(const OvGridPlaceholder&) = delete;
    ~OvGridPlaceholder();

    // Shows the table of a section in a child of parent, made on first use
    // (moved to a new parent). Nothing happens off the parent's thread.
    void show(HWND parent, const std::wstring& id, const std::wstring& title, std::vector<Row> rows);
    // The rows of a toolkit section's resources; none without a section.
    static std::vector<Row> RowsOf(KVTToolkit::KVTSection* section);
    // Lays the window over the lower two fifths of its parent.
    void fit();
    // Destroys the window; the table is forgotten.
    void close();

    HWND window() const noexcept { return _window; }
    const std::wstring& title() const noexcept { return _title; }
    const std::vector<Row>& rows() const noexcept { return _rows; }

    // Paints the table into the client rectangle.
    void paint(HDC dc, const RECT& client) const;
    // Paints a table of rows under a band with the title (the id's colour)
    // into the rectangle, its heights `scale` times the window's.
    static void PaintTable(HDC dc, const RECT& client, const std::wstring& id, const std::wstring& title,
                           const std::vector<Row>& rows, LONG scale);

private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND _window = nullptr;
    std::wstring _id, _title;
    std::vector<Row> _rows;
};

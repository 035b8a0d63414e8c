#pragma once

// The property grid the three property panes share: a host property
// collection shown as the rows of an owner-drawn report list with three
// columns (category, name, value and units). In the category view rows are
// grouped under header rows that collapse and expand; in the table view the
// category is a plain first column. A click on a column header sorts on
// three levels; selected rows copy to the clipboard. The pane owns the
// dialog and hands the grid every message it leaves unhandled.
// User-interface thread only; no lock.

#include "EnsembleViewer/panes/ListCells.h"
#include "EnsembleViewer/shell/HostPropertyList.h"
#include "EnsembleViewer/shell/ModuleResources.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Window.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace OvPanes {

// The name of a category header row; its category is the row's category.
inline constexpr const wchar_t* CategoryMarker = L"<<<category entry>>>";

// The texts of one property row ("further" is read and never shown).
struct OvPropertyTexts {
    std::wstring name, value, further, units, category;
};

// The row's texts; false when one read fails. `all` false reads only the
// name, value and category.
bool ReadPropertyTexts(IDispatch* row, OvPropertyTexts& texts, bool all = true);

// The collection's 1-based at-th row and, when asked, its key.
HRESULT ReadPropertyItem(IOvPropertyCollection* list, LONG at, KVTComPtr<IDispatch>& row, std::wstring* key);

// The value column: "value units", the value alone without units.
std::wstring ValueCellText(const std::wstring& value, const std::wstring& units);

// One copied field: a backslash before each double quote, the whole in
// double quotes when it holds a comma.
std::wstring CopyField(std::wstring_view text);
// One copied row: three fields separated by "," and ended by "\r\n".
std::wstring CopyRow(const std::wstring& category, const std::wstring& name, const std::wstring& value);

// Category text to expanded flag, ordered by unit.
using OvCategoryMap = std::map<std::wstring, bool>;

// Sorts the source's rows into a new collection (initialised with -1) on
// three levels: column order[k] at level k, ascending[column] its
// direction; a column's text is the category, the name or the value
// without units, lower-cased, an empty one counting as a space. Equal rows
// go by key (by unit), then by position. Each row is read back by its
// position and added under its own key, so rows sharing a key all stay;
// rows whose texts cannot be read are left out. E_FAIL for a null source
// (the result cleared) or result; the source's error when it cannot be
// counted (the result unset); S_OK with the result unset for no rows.
HRESULT SortPropertyCollection(IOvPropertyCollection* source, IOvPropertyCollection** out, const int order[3],
                               const bool ascending[3]) noexcept;

// The category view of the source: a header row under category + marker
// before each run of rows of one category, the rows themselves only while
// their category is expanded. New categories enter the map expanded. Null
// source: the result cleared; the rows built so far when a header row
// cannot be made.
void BuildCategoryCollection(IOvPropertyCollection* source, IOvPropertyCollection** out,
                             OvCategoryMap& expanded) noexcept;

// The text as CF_UNICODETEXT on the clipboard, opened for `owner`, in a
// GHND block (freed again when the set is refused); false when refused.
bool PutClipboardText(HWND owner, const std::wstring& text);


// A window subclass: the window's procedure replaced by one that offers
// each message to `message` first and passes on what it leaves; the old
// procedure comes back at destruction.
class OvSubclass {
public:
    explicit OvSubclass(HWND window);
    virtual ~OvSubclass();
    OvSubclass(const OvSubclass&) = delete;
    OvSubclass& operator=(const OvSubclass&) = delete;
    HWND m_hWnd;

protected:
    // True when handled, `result` the answer.
    virtual bool message(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;

private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    WNDPROC _previous = nullptr;
};

class CPropertyCtrl2 {
public:
    // The dialog's list view, the two key tables and the empty-pane text.
    static constexpr int ListId = OvRes::CtlPropertyGrid;
    static constexpr UINT PaneKeys = OvRes::AccPanes;
    static constexpr UINT ControlKeys = OvRes::AccControl;
    static constexpr UINT EmptyText = OvRes::StrEmptyPane;
    static constexpr int CategoryWidth = 15;

    // `resources`: the locale module with the strings and key tables.
    explicit CPropertyCtrl2(HINSTANCE resources);
    CPropertyCtrl2(const CPropertyCtrl2&) = delete;
    CPropertyCtrl2& operator=(const CPropertyCtrl2&) = delete;

    // The pane's dialog window (null before it is made).
    virtual HWND Window() const = 0;
    virtual ~CPropertyCtrl2();
    // Sorts the collection by the current order and holds the result (the
    // collection itself when the sort makes none); no redraw.
    virtual void SetProperties(IUnknown* collection);
    // Fills the client area with the window colour and centres the
    // empty-pane text in silver.
    virtual void PaintEmpty(HDC dc);
    // Fills the list view from the held collection: exactly one row per
    // readable property; columns only grow.
    virtual void Refresh();
    virtual void BuildCategoryView(IOvPropertyCollection* source, IOvPropertyCollection** out);
    // The text's width in the normal font plus 15; remembers the longest.
    virtual int TextWidth(const std::wstring& text);
    virtual void SizeColumns();
    virtual void CopySelection();
    // CF_UNICODETEXT for the dialog window; false when the clipboard
    // refused.
    virtual bool CopyToClipboard(const std::wstring& text);
    virtual void SelectAll();
    virtual void SetTableView(bool on);
    // Moves the column to the front of the sort order (nothing for < 0).
    virtual void SetPrimarySortColumn(int column);
    virtual HRESULT SortProperties(IOvPropertyCollection* source, IOvPropertyCollection** out, const int order[3],
                                   const bool ascending[3]);

    // The grid's handling of a message of the pane's dialog; true when
    // handled, `result` its answer.
    bool GridMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // What the grid holds.
    IOvPropertyCollection* heldProperties() const noexcept { return _held.get(); }
    bool tableView() const noexcept { return _tableView; }
    int hotRow() const noexcept { return _hot; }
    int longestText() const noexcept { return _longest; }
    const int* sortOrder() const noexcept { return _order; }
    const bool* ascendingFlags() const noexcept { return _ascending; }
    const OvCategoryMap& categories() const noexcept { return _expanded; }
    HWND gridList() const noexcept;
    // The fonts: underlined (hot row), normal, semibold.
    HFONT font(int which) const noexcept { return _fonts[which]; }

protected:
    // The list view's window text (the grid's name).
    void setGridName(const wchar_t* name) { _name = name; }
    std::wstring gridString(UINT id) const;
    // The number of the held collection's rows (0 for none).
    LONG heldCount() const;

private:
    class CListViewWnd;
    class CCustomHeaderCtrl;

    LRESULT initialise();
    bool drawRow(const DRAWITEMSTRUCT& draw);
    void mouseMove(LPARAM lParam);
    void mouseLeave();
    void redrawRow(int row);
    void columnClick(int column);
    void sortHeld();
    bool command(UINT id);
    bool translateKey(const NMLVKEYDOWN& key);
    void categoryToggle(HWND list, WPARAM keys, LPARAM point);
    bool headerClick(HWND header, WPARAM keys, LPARAM point);
    LRESULT childCustomDraw(HWND list, NMHDR* header);
    void destroyResources() noexcept;
    KVTComPtr<IOvPropertyCollection> shownCollection();

    HINSTANCE _resources;
    HACCEL _tables[2] = {};
    bool _translating = false;
    std::wstring _name = L"CPropertyCtrl2";
    int _hot = -1;
    HFONT _fonts[3] = {};
    KVTComPtr<IOvPropertyCollection> _held;
    int _longest = 0;
    bool _tableView = false;
    int _savedCategoryWidth = 0;
    OvCategoryMap _expanded;
    bool _ascending[3] = {true, true, true};
    int _order[3] = {0, 1, 2};
    std::unique_ptr<CListViewWnd> _listWindow;
    std::unique_ptr<CCustomHeaderCtrl> _headerWindow;
};

} // namespace OvPanes

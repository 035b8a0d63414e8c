#pragma once

// The sheet list: the package's sections as the rows of a report list with
// six columns (number, label icon, title, paper size, description, label),
// drawn by the pane: the active section bold and boxed, the row under the
// mouse underlined; a click on a header sorts by that column. Fed by
// ContentListMediator. User-interface thread.

#include "EnsembleViewer/panes/ContentBrowserPane.h"
#include "EnsembleViewer/panes/PaneInterfaces.h"
#include "EnsembleViewer/panes/SheetSort.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "platform/com/Ole.h"
#include "platform/ui/ImageList.h"

#include <string>

namespace OvPanes {

// Header texts of columns 0, 2, 3, 4 and 5 (column 1 shows an image).
constexpr UINT SheetColumnTexts[6] = {OvRes::StrColumnNumber,    0, OvRes::StrColumnTitle, OvRes::StrColumnPaperSize,
                                      OvRes::StrColumnDescription, OvRes::StrColumnLabel};

// One row drawn: the row's item, the marks, whether the list has the
// keyboard focus, and the fonts (F1 underlined, F2 bold underlined, F3
// bold, F4 normal).
struct OvSheetRowPaint {
    HFONT fonts[4] = {};
    int focus = -1;
    int hot = -1;
    bool listFocused = false;
};

// Draws one owner-drawn row of the list into the item's DC; always reports
// the item drawn.
BOOL DrawSheetRow(HWND list, const DRAWITEMSTRUCT& draw, const OvSheetRowPaint& paint);

// A text's width in the pane window's DC as it comes, plus 15.
int MeasureColumnText(HWND window, const std::wstring& text);

class CSheetListCtrl : public KVTComObject<ISheetListCtrl2, ISupportErrorInfo, IOleInPlaceActiveObject, IKVTInPlaceControl>,
                       public ContentBrowserPane {
public:
    // `resources`: the locale module holding the template (the module's
    // current one when null).
    explicit CSheetListCtrl(HINSTANCE resources = nullptr);
    ~CSheetListCtrl() override;

    const KVTCore::KVTString& className() const override;

    // No type information; members by dispatch identifier.
    OV_NO_TYPE_INFO_ONLY
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;
    HRESULT SetViewer(IDispatch* viewer) override { return OvPaneControl::SetViewer(viewer); }
    HRESULT RenameSheet() override { return E_NOTIMPL; }
    HRESULT DeleteSheets() override { return E_NOTIMPL; }
    HRESULT SetSelectedSheet() override { return SetSelected(); }
    HRESULT SetControlActive() override { return ContentBrowserPane::SetControlActive(); }
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override;
    HRESULT GetWindow(HWND* window) override;
    HRESULT TranslateAccelerator(MSG* msg) override { return ContentBrowserPane::TranslateAccelerator(msg); }
    // A control host makes the pane's window in place.
    using ContentBrowserPane::InPlaceActivate;
    HRESULT InPlaceActivate(HWND parent, const RECT& position, HWND* window) override
    {
        return PlaceInHost(ContentBrowserPane::InPlaceActivate(parent), position, window);
    }

    // LVN_COLUMNCLICK: sorts by column (nothing before the content loaded).
    void SortByColumn(int column);
    bool loadedFlag() const noexcept { return _loaded; }
    const OvSheetSortStates& sortStates() const noexcept { return _sort; }

protected:
    void insertRow(ContentBrowserItem* item) override;
    int rowOfItem(ContentBrowserItem* item) override;
    ContentBrowserItem* itemOfRow(int row) override;
    void clearRows() override;
    void loaded() override { _loaded = true; }
    bool moveFocus(UINT id, int& focus) override;
    LRESULT initialise() override;
    bool paneMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool paneNotify(NMHDR* header, LRESULT& result) override;

private:
    void resetColumnWidths();
    void widenColumn(int column, const std::wstring& text);
    void detachSubclasses() noexcept;

    OvSheetRowPaint _paint;
    std::wstring _inchText;
    OvSheetSortStates _sort;
    bool _loaded = false;
    HIMAGELIST _images = nullptr;
    HWND _subclassedList = nullptr;
    HWND _subclassedHeader = nullptr;
    WNDPROC _listProcedure = nullptr;
    WNDPROC _headerProcedure = nullptr;

    static LRESULT ListProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT HeaderProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

} // namespace OvPanes

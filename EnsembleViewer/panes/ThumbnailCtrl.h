#pragma once

// The thumbnail pane: the package's sections as pictures with a caption in
// an icon-view list, large or small (the "Large Thumbnails" choice kept per
// user). The pane draws every cell: a frame, the picture fitted into its
// box with a shadow and an outline, the caption over as many lines as the
// label holds. Fed by ContentThumbnailMediator. User-interface thread.

#include "EnsembleViewer/panes/ContentBrowserPane.h"
#include "EnsembleViewer/panes/PaneInterfaces.h"
#include "EnsembleViewer/panes/ThumbnailLayout.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "platform/com/Ole.h"
#include "platform/ui/ImageList.h"

#include <string>

namespace OvPanes {

class CThumbnailCtrl : public KVTComObject<IThumbnailCtrl2, ISupportErrorInfo, IOleInPlaceActiveObject, IKVTInPlaceControl>,
                       public ContentBrowserPane {
public:
    // `resources`: the locale module holding the template (the module's
    // current one when null).
    explicit CThumbnailCtrl(HINSTANCE resources = nullptr);
    ~CThumbnailCtrl() override;

    const KVTCore::KVTString& className() const override;

    OV_NO_TYPE_INFO_ONLY
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;
    HRESULT get_LargeThumbnails(VARIANT_BOOL* large) override;
    // E_FAIL without a window; writes the value in every other case.
    HRESULT put_LargeThumbnails(VARIANT_BOOL large) override;
    HRESULT SetViewer(IDispatch* viewer) override { return OvPaneControl::SetViewer(viewer); }
    HRESULT RenameSection() override { return E_NOTIMPL; }
    HRESULT DeleteSections() override { return E_NOTIMPL; }
    HRESULT SetSelectedSection() override { return SetSelected(); }
    HRESULT SetControlActive() override { return ContentBrowserPane::SetControlActive(); }
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IThumbnailCtrl2) ? S_OK : S_FALSE;
    }
    HRESULT GetWindow(HWND* window) override;
    HRESULT TranslateAccelerator(MSG* msg) override { return ContentBrowserPane::TranslateAccelerator(msg); }
    // A control host makes the pane's window in place.
    using ContentBrowserPane::InPlaceActivate;
    HRESULT InPlaceActivate(HWND parent, const RECT& position, HWND* window) override
    {
        return PlaceInHost(ContentBrowserPane::InPlaceActivate(parent), position, window);
    }
    bool largeFlag() const noexcept { return _large; }

    // The product name the per-user key is opened for, from the host's
    // window object of this pane (cached; empty when it cannot be had).
    const std::wstring& UserInterfaceKeyName();

    // One cell drawn into the custom-draw DC.
    void DrawThumbnailItem(HDC dc, int row);

protected:
    void insertRow(ContentBrowserItem* item) override;
    int rowOfItem(ContentBrowserItem* item) override;
    ContentBrowserItem* itemOfRow(int row) override { return _rows.at(row); }
    void clearRows() override;
    void colorChanged() override;
    void rowsChanged() override;
    bool moveFocus(UINT id, int& focus) override;
    void clearFocusState(int row) override;
    LRESULT initialise() override;
    void sized() override;
    bool paneNotify(NMHDR* header, LRESULT& result) override;

private:
    void destroyImages() noexcept;

    bool _large = true;
    int _depth = 32;
    HIMAGELIST _largeImages = nullptr;
    HIMAGELIST _smallImages = nullptr;
    HFONT _bold = nullptr;
    HFONT _normal = nullptr;
    std::wstring _productName;
    HWND _subclassed = nullptr;
    WNDPROC _listProcedure = nullptr;

    static LRESULT ListProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

} // namespace OvPanes

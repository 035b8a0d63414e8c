#pragma once

// The text pane: a read-only text with a title, shown in the multi-line
// edit of its dialog on a flat scroll bar of the pane's own. The pane
// scrolls the edit by whole lines, pages it by keys and wheel and selects
// by dragging; the container reads the title and asks for Copy and Select
// All. Fed by TextPaneRTMediator, which it does not ask for a refresh: it
// shows nothing until the next text. User-interface thread; the handlers
// take no lock.

#include "EnsembleViewer/panes/PaneBase.h"
#include "EnsembleViewer/panes/PaneInterfaces.h"
#include "EnsembleViewer/panes/TextScrollState.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "platform/com/Ole.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/Dialog.h"

#include <cstdint>
#include <string>

namespace OvPanes {

// The pane's private message from its edit when the edit loses the focus.
constexpr UINT WM_TEXTPANE_EDITKILLFOCUS = WM_USER + 38;

// The subclass of the pane's edit: the pointer, scroll, wheel and key input
// and the loss of the focus go to the pane; the rest reaches the edit.
class CTextFrameRTEdit {
public:
    CTextFrameRTEdit() = default;
    ~CTextFrameRTEdit() { UnsubclassWindow(); }
    CTextFrameRTEdit(const CTextFrameRTEdit&) = delete;
    CTextFrameRTEdit& operator=(const CTextFrameRTEdit&) = delete;

    // Takes over the edit's procedure; the pane is the edit's parent.
    bool SubclassWindow(HWND edit);
    // Gives the edit its procedure back (nothing when none is held).
    void UnsubclassWindow() noexcept;
    HWND window() const noexcept { return _window; }

private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND _window = nullptr;
    WNDPROC _next = nullptr;
};

class CTextFrameRTCtrl : public KVTComObject<ITextFrameRTCtrl, ISupportErrorInfo, IOleInPlaceActiveObject>,
                         public OvPaneControl,
                         public KVTPlatform::DialogImpl,
                         public AppShutdownMessage::Handler,
                         public UiTextReplaceMessage::Handler {
public:
    // `resources`: the locale module holding the template (the module's
    // current one when null).
    explicit CTextFrameRTCtrl(HINSTANCE resources = nullptr);
    ~CTextFrameRTCtrl() override;

    const KVTCore::KVTString& className() const override;

    OV_NO_TYPE_INFO_ONLY
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;

    HRESULT SetViewer(IDispatch* viewer) override { return OvPaneControl::SetViewer(viewer); }
    HRESULT get_Text(BSTR* text) override;
    HRESULT put_Text(BSTR text) override;
    HRESULT get_Title(BSTR* title) override;
    HRESULT Resize(int width, int height) override;
    HRESULT CopySelection() override;
    HRESULT SelectAll() override;
    HRESULT get_ShowCopy(ULONG* show) override;
    HRESULT get_ShowSelectAll(ULONG* show) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return IsEqualIID(iid, IID_ITextFrameRTCtrl) ? S_OK : S_FALSE;
    }
    HRESULT GetWindow(HWND* window) override;
    // Every message goes to the container's window; re-entered: S_FALSE.
    HRESULT TranslateAccelerator(MSG* msg) override;

    KVTApplicationFramework::KVTAppMessage::Response* handle(AppShutdownMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(UiTextReplaceMessage& message) override;

    // The container's in-place activation: the pane's window as a child of
    // `parent` (made once; the dialog's initialisation hides it).
    HWND InPlaceActivate(HWND parent);
    HWND paneWindow() const noexcept { return m_hWnd; }
    // The subclassed edit while it lives (null before the dialog and after it).
    HWND editWindow() const noexcept;
    const OvTextScrollState& scrollState() const noexcept { return _scroll; }
    DWORD fullRangeStart() const noexcept { return _fullStart; }
    DWORD fullRangeEnd() const noexcept { return _fullEnd; }
    DWORD selectionAnchor() const noexcept { return _selectionAnchor; }
    bool dragging() const noexcept { return _dragging; }

protected:
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> paneHandlers() override;
    bool refreshesOnPairing() const override { return false; }
    bool hasWindow() const override { return m_hWnd != nullptr; }
    void createHiddenWindow() override;

private:
    LRESULT initialise();
    void measure();
    void setUpScrollBar();
    void applyView();
    void scrollCaret();
    void clearOwnScrollStyle();
    void verticalScroll(WPARAM wParam);
    void press(LPARAM point);
    void drag(WPARAM keys, LPARAM point);
    void collapseSelection();
    int lineCount() const;

    CTextFrameRTEdit _edit;
    std::wstring _text;
    std::wstring _title;
    OvTextScrollState _scroll;
    DWORD _fullStart = 0;
    DWORD _fullEnd = 0;
    DWORD _selectionAnchor = 0;
    bool _dragging = false;
    bool _translating = false;
    HBRUSH _whiteBrush = nullptr;
};

} // namespace OvPanes

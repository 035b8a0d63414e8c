#pragma once

// The markups pane and the views pane: the tree list in a dialog of the
// locale module, fed by its mediator with the tree messages. The handlers
// run on the dispatching (user-interface) thread and hold the mediator's
// lock while they read the nodes, which the processors build and change.
// A click selects one node (several picks are off); after every focus
// change and redraw the viewer refreshes its user interface.

#include "EnsembleViewer/panes/PaneBase.h"
#include "EnsembleViewer/panes/PaneInterfaces.h"
#include "EnsembleViewer/panes/TreeCtrl.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "platform/com/ErrorInfo.h"

#include <cstdint>
#include <vector>

namespace OvPanes {

class TreePane : public CTreeCtrl2,
                 public OvPaneControl,
                 public UiTreeReplaceMessage::Handler,
                 public UiTreeRedrawMessage::Handler,
                 public UiTreeEnsureNodeVisibleMessage::Handler,
                 public AppShutdownMessage::Handler {
public:
    // `band`: the name reported to the band-focus service.
    TreePane(HINSTANCE resources, WORD templateId, const wchar_t* windowText, const wchar_t* band);
    ~TreePane() override;

    KVTApplicationFramework::KVTAppMessage::Response* handle(UiTreeReplaceMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(UiTreeRedrawMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(UiTreeEnsureNodeVisibleMessage& message) override;
    KVTApplicationFramework::KVTAppMessage::Response* handle(AppShutdownMessage& message) override;

    // The template's, then the viewer's Update.
    void OnFocusChanged() override;

    // The container's in-place activation: the pane's window as a child of
    // `parent` (made once; hidden until the container shows it).
    HWND InPlaceActivate(HWND parent);
    // VARIANT_TRUE unless the list has a row; S_FALSE without a window.
    HRESULT EmptyAnswer(VARIANT_BOOL* empty);

protected:
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> paneHandlers() override;
    bool hasWindow() const override { return m_hWnd != nullptr; }
    void createHiddenWindow() override;
    IUnknown* commandViewer() override { return viewerReference(); }
    void initialiseOwner() override;
    bool ownerMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    WORD _templateId;
    const wchar_t* _band;
};

class CMarkupsCtrl : public KVTComObject<IMarkupsCtrl2, ISupportErrorInfo, IKVTInPlaceControl>, public TreePane {
public:
    // `resources`: the locale module holding the template (the module's
    // current one when null).
    explicit CMarkupsCtrl(HINSTANCE resources = nullptr);

    const KVTCore::KVTString& className() const override;

    OV_NO_TYPE_INFO_ONLY
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;
    HRESULT SetViewer(IDispatch* viewer) override { return OvPaneControl::SetViewer(viewer); }
    HRESULT UpdatePageItem() override { return E_NOTIMPL; }
    HRESULT DeleteSelectedItem() override { return E_NOTIMPL; }
    HRESULT SetSelectedItem() override { return E_NOTIMPL; }
    HRESULT get_Empty(VARIANT_BOOL* empty) override { return EmptyAnswer(empty); }
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IMarkupsCtrl2) ? S_OK : S_FALSE;
    }
    // A control host makes the pane's window in place.
    using TreePane::InPlaceActivate;
    HRESULT InPlaceActivate(HWND parent, const RECT& position, HWND* window) override
    {
        return PlaceInHost(TreePane::InPlaceActivate(parent), position, window);
    }
};

class CViewsCtrl : public KVTComObject<IViewsCtrl, ISupportErrorInfo, IKVTInPlaceControl>,
                   public TreePane,
                   public ViewsMenuMessage::Handler {
public:
    explicit CViewsCtrl(HINSTANCE resources = nullptr);
    // Takes its own five handlers off while they are all still there.
    ~CViewsCtrl() override;

    const KVTCore::KVTString& className() const override;

    using TreePane::handle;
    // The menu values: result and rename always; the animation state only
    // with a zero result.
    KVTApplicationFramework::KVTAppMessage::Response* handle(ViewsMenuMessage& message) override;

    OV_NO_TYPE_INFO_ONLY
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;
    HRESULT SetViewer(IDispatch* viewer) override { return OvPaneControl::SetViewer(viewer); }
    HRESULT get_Empty(VARIANT_BOOL* empty) override { return EmptyAnswer(empty); }
    // Picks the view under the screen point alone and asks its processor
    // for the context picks; the menu message that answers arrives during
    // that call. 0 over no view.
    HRESULT get_ContextMenu(int x, int y, ULONG* result) override;
    HRESULT get_EnableRename(ULONG* enabled) override;
    HRESULT get_AnimationState(ULONG* state) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IViewsCtrl) ? S_OK : S_FALSE;
    }
    // A control host makes the pane's window in place.
    using TreePane::InPlaceActivate;
    HRESULT InPlaceActivate(HWND parent, const RECT& position, HWND* window) override
    {
        return PlaceInHost(TreePane::InPlaceActivate(parent), position, window);
    }

protected:
    std::vector<KVTApplicationFramework::KVTAppMessage::Handler*> paneHandlers() override;

private:
    std::uint32_t _menuResult = 0;
    std::uint32_t _renameEnabled = 0;
    std::uint32_t _animationState = 0;
};

} // namespace OvPanes

#pragma once

// The page navigator: a small control through which its container runs the
// viewer's commands by name. It holds the viewer handed to it and lets go
// of it when the viewer unloads ("VIEWER"); it has no mediator and shows
// only what its dialog holds. User-interface thread; the viewer raises its
// events there.

#include "EnsembleViewer/panes/PaneInterfaces.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/ViewerEventReceiver.h"
#include "platform/com/Ole.h"
#include "platform/ui/Dialog.h"

namespace OvPanes {

class CPageNavigatorCtrl : public KVTComObject<IOvPageNavigatorCtrl, ISupportErrorInfo, IOleWindow>,
                           public KVTPlatform::DialogImpl,
                           public ViewerEventReceiver {
public:
    // `resources`: the locale module holding the template (the module's
    // current one when null).
    explicit CPageNavigatorCtrl(HINSTANCE resources = nullptr);
    ~CPageNavigatorCtrl() override;

    OV_NO_TYPE_INFO_ONLY
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;

    // The viewer of the object handed in, its unloads hooked; a viewer held
    // before is unhooked and let go first. S_OK in every case.
    HRESULT SetViewer(IDispatch* viewer) override;
    // The viewer's own ExecuteCommandEx; its answer is not passed on, and
    // without a viewer nothing is run. S_OK in every case.
    HRESULT ExecuteCommandEx(BSTR command, LONG index) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IOvPageNavigatorCtrl) ? S_OK : S_FALSE;
    }
    HRESULT GetWindow(HWND* window) override;

    HRESULT onUnloadItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled) override;

    // The container's in-place activation (made once).
    HWND InPlaceActivate(HWND parent);
    HWND paneWindow() const noexcept { return m_hWnd; }
    IOvEnsembleViewer* viewerReference() const noexcept { return _viewer.get(); }

protected:
    bool ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void letGo() noexcept;

    KVTComPtr<IOvEnsembleViewer> _viewer;
};

} // namespace OvPanes

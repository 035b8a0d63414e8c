#pragma once

// Windows that host a control object ("AtlAxWin"): a dialog template item
// of that class names the control in its text, as "{CLSID}" or a ProgID
// (an empty text hosts nothing). At WM_CREATE the host makes the object
// through the class registry (CoCreateInstance, in-process), becomes its
// client site (IOleObject::SetClientSite) and lets it make its window
// inside the host's client area (IKVTInPlaceControl), resizing it with
// the host. A class that cannot be made fails the creation: the thread's
// last error is the low 16 bits of the failure, and a dialog whose item
// it is is destroyed before WM_INITDIALOG. User-interface thread.

#include "platform/com/Ole.h"
#include "platform/ui/Window.h"

// Answer the hosted control's and the host site's IUnknown, each with a
// reference the caller releases; 0 when there is none.
constexpr UINT WM_ATLGETHOST = WM_USER + 552;
constexpr UINT WM_ATLGETCONTROL = WM_USER + 553;
extern LPCWSTR const CAxWindowClass; // "AtlAxWin"

inline constexpr IID IID_IAxWinHostWindow{0x7A3E4501, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x01}};
inline constexpr IID IID_IKVTInPlaceControl{0x7A3E4502, 0x6D20, 0x4C3B, {0x8E, 0x51, 0, 0, 0, 0, 0x45, 0x02}};

// The host's site, as the control (IOleObject::GetClientSite) or its
// container (WM_ATLGETHOST) reach it.
struct IAxWinHostWindow : IUnknown {
    static constexpr const IID& InterfaceId = IID_IAxWinHostWindow;
    // The hosted control queried for `iid`; E_FAIL when none is hosted.
    virtual HRESULT QueryControl(REFIID iid, void** out) = 0;
    // The object a hosted page's script reaches as its external object;
    // the site keeps one reference (null lets go).
    virtual HRESULT SetExternalDispatch(IDispatch* external) = 0;

protected:
    ~IAxWinHostWindow() = default;
};

// A control that makes its own window as a child of its host.
struct IKVTInPlaceControl : IUnknown {
    static constexpr const IID& InterfaceId = IID_IKVTInPlaceControl;
    // The control's window at `position` in `parent`'s client area.
    virtual HRESULT InPlaceActivate(HWND parent, const RECT& position, HWND* window) = 0;

protected:
    ~IKVTInPlaceControl() = default;
};

// The control (or site) of a host window with one reference; E_FAIL for a
// window that hosts nothing, E_POINTER without `out`.
HRESULT AtlAxGetControl(HWND host, IUnknown** out);
HRESULT AtlAxGetHost(HWND host, IUnknown** out);

namespace KVTPlatform {

// What SetExternalDispatch last gave the site of `host` (null: nothing).
KVTComPtr<IDispatch> HostExternalDispatch(HWND host);
// The window the hosted control made in-place (null: none).
HWND HostedControlWindow(HWND host);

namespace Ui {
LRESULT controlHostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
} // namespace Ui

} // namespace KVTPlatform

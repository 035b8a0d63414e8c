#include "EnsembleViewer/control/MissingFontsCtrl.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/ClassCreator.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "platform/com/ClassRegistry.h"
#include "platform/ui/Window.h"

namespace {
constexpr DISPID SetViewerId = 100;
} // namespace

CMissingFontsCtrl::~CMissingFontsCtrl()
{
    if (_viewer != nullptr)
        _viewer->Release();
}

HRESULT CMissingFontsCtrl::SetViewer(IDispatch* viewer)
{
    if (viewer != nullptr)
        viewer->AddRef();
    if (_viewer != nullptr)
        _viewer->Release();
    _viewer = viewer;
    return S_OK;
}

HRESULT CMissingFontsCtrl::InterfaceSupportsErrorInfo(REFIID iid)
{
    return IsEqualIID(iid, IID_IMissingFontsCtrl) ? S_OK : S_FALSE;
}

HRESULT CMissingFontsCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (count == 0)
        return S_OK;
    if (names == nullptr || ids == nullptr)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT at = 0; at < count; ++at) {
        const bool known = at == 0 && names[0] != nullptr && OvSameMemberName(names[0], L"SetViewer");
        ids[at] = known ? SetViewerId : DISPID_UNKNOWN;
        if (!known)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT CMissingFontsCtrl::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                  UINT* argumentError)
{
    if (id != SetViewerId)
        return DISP_E_MEMBERNOTFOUND;
    if (params == nullptr || params->cArgs != 1 || params->rgvarg == nullptr)
        return DISP_E_BADPARAMCOUNT;
    const VARIANT& argument = params->rgvarg[0];
    if (argument.vt != VT_DISPATCH && argument.vt != VT_EMPTY && argument.vt != VT_NULL) {
        if (argumentError != nullptr)
            *argumentError = 0;
        return DISP_E_TYPEMISMATCH;
    }
    return SetViewer(argument.vt == VT_DISPATCH ? argument.pdispVal : nullptr);
}

LRESULT CMissingFontsCtrl::OnInitDialog(bool&) { return TRUE; }
LRESULT CMissingFontsCtrl::OnKeyDown(WPARAM, LPARAM) { return 0; }

bool CMissingFontsCtrl::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_INITDIALOG: {
        bool handled = true;
        result = OnInitDialog(handled);
        if (handled)
            return true;
        break;
    }
    case WM_SIZE:
        SetWindowPos(GetDlgItem(FontListItem), nullptr, 0, 0, LOWORD(static_cast<std::uintptr_t>(lParam)),
                     HIWORD(static_cast<std::uintptr_t>(lParam)), ListResizeFlags);
        result = 1;
        return true;
    case WM_CLOSE:
        if (m_hWnd != nullptr && IsWindow(m_hWnd))
            DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
        result = 0;
        return true;
    case WM_SETFOCUS:
        SetFocus(GetDlgItem(FontListItem));
        result = 1;
        return true;
    case WM_CONTEXTMENU:
        result = 1; // no context menu
        return true;
    case WM_KEYDOWN:
        result = OnKeyDown(wParam, lParam);
        return true;
    default:
        break;
    }
    return false;
}

HRESULT OvRegisterMissingFontsClass() noexcept
{
    return KVTRegisterClass(CLSID_CMissingFontsCtrl, L"Revisor.MissingFontsCtrl.1", L"Revisor.MissingFontsCtrl",
                            &OvCreateObject<CMissingFontsCtrl, IMissingFontsCtrl>);
}

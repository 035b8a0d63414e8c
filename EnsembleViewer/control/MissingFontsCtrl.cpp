/*
 * Lists a viewer's missing fonts in a list box and follows that viewer's events. SetViewer takes a
 * reference, hooks the events and feeds the current section's collection through onUpdateUiItem,
 * so a first showing and a later report take the same path. _missingFonts holds the last
 * collection reported, which lets a report arrive before the window exists and be shown by
 * OnInitDialog. The IDispatch methods do no work of their own beyond checking the call and passing
 * it to SetViewer.
 */
#include "EnsembleViewer/control/MissingFontsCtrl.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/ClassCreator.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/control/dialogs/DialogSupport.h"
#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "platform/com/ClassRegistry.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/Window.h"

namespace {
constexpr DISPID SetViewerId = 100;
// These are the three events whose handlers the class overrides; a new handler needs its flag here
// as well.
constexpr std::uint32_t ListEvents =
    ViewerEventReceiver::UpdateUiItem | ViewerEventReceiver::BeginLoadItem | ViewerEventReceiver::UnloadItem;

// While the viewer closes its document, reports and section starts are
// ignored.
bool ViewerAborting(IUnknown* viewer, bool& known)
{
    std::uint32_t word = 0;
    // When the state word can't be read, known is false and so is the answer. The callers differ
    // there: onUpdateUiItem goes on, onBeginLoadItem does nothing.
    known = OvViewerStateWord(viewer, word);
    return known && (word & OvViewerAborting) != 0;
}
} // namespace

CMissingFontsCtrl::~CMissingFontsCtrl() { _detach(); }

void CMissingFontsCtrl::_detach() noexcept
{
    // The events are unhooked while _viewer still holds its reference to their source.
    unhookEvents();
    _viewer = KVTComPtr<IOvEnsembleViewer>();
    _missingFonts = KVTComPtr<IOvCollection>();
}

std::wstring CMissingFontsCtrl::RowText(const wchar_t* name, const wchar_t* value)
{
    // The name "A" with the value "B" gives "A    [B]"; null counts as empty, so two nulls give
    // four blanks and "[]".
    std::wstring row(name != nullptr ? name : L"");
    row += L"    [";
    row += value != nullptr ? value : L"";
    row += L"]";
    return row;
}

HRESULT CMissingFontsCtrl::SetViewer(IDispatch* viewer)
{
    return OvGuardedCall([&]() -> HRESULT {
        // Null is accepted but does not detach: a viewer already attached stays.
        if (viewer == nullptr)
            return S_OK;
        KVTComPtr<IOvEnsembleViewer> found = KVTComPtr<IOvEnsembleViewer>::adopt(OvUtil::GetEnsembleViewer(viewer));
        if (!found || found.get() == _viewer.get())
            return S_OK;
        // Another viewer: the first one's events and references go first.
        if (_viewer)
            _detach();
        // Set before the report below, because onUpdateUiItem reads the viewer's state through
        // _viewer.
        _viewer = found;
        hookEvents(_viewer.get(), ListEvents);
        // The current section may have been loaded before the events were hooked, so its fonts are
        // fetched here instead of waiting for a report.
        KVTComPtr<IUnknown> section = OvViewerCurrentSection(_viewer.get());
        KVTComPtr<IOvSection> script = KVTQuery<IOvSection>(section.get());
        IDispatch* fonts = nullptr;
        // With no section or no collection the viewer stays attached, and the rows wait for its
        // events.
        if (!script || FAILED(script->get_MissingFonts(&fonts)) || fonts == nullptr)
            return S_OK;
        KVTVariant state, data;
        state.vt = VT_I4;
        state.lVal = 0;
        data.vt = VT_DISPATCH;
        data.pdispVal = fonts; // handed over
        KVTBstr item(L"MISSINGFONTS");
        // The handler's result is dropped, so an S_FALSE from a closing viewer does not reach the
        // caller.
        onUpdateUiItem(item, state, data);
        return S_OK;
    });
}

HRESULT CMissingFontsCtrl::onUpdateUiItem(BSTR item, const VARIANT&, const VARIANT& data)
{
    if (!OvNameEquals(item, OvName_MISSINGFONTS))
        return S_OK;
    bool known = false;
    if (ViewerAborting(_viewer.get(), known))
        return S_FALSE;
    // Dropped before the new data is looked at, so a report without a usable object leaves null
    // here and _fill then empties the list.
    _missingFonts = KVTComPtr<IOvCollection>();
    // Both variant types can be read through punkVal, since they share the union's storage and
    // IDispatch derives from IUnknown.
    if ((data.vt == VT_DISPATCH || data.vt == VT_UNKNOWN) && data.punkVal != nullptr)
        _missingFonts = KVTQuery<IOvCollection>(data.punkVal);
    if (m_hWnd == nullptr || !IsWindow(m_hWnd))
        return S_OK; // shown when the window is made
    _fill();
    return S_OK;
}

void CMissingFontsCtrl::_fill()
{
    HWND list = GetDlgItem(FontListItem);
    // The reset comes before the null test, so a missing collection still clears the old rows.
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    if (!_missingFonts)
        return;
    // The collection may change under a reentrant report: keep it alive.
    KVTComPtr<IOvCollection> fonts = _missingFonts;
    LONG count = 0;
    if (FAILED(fonts->get_Count(&count)))
        return;
    // Positions count from 1: a count of 3 asks for 1, 2 and 3. Both variants are made anew on
    // each pass, so no entry is carried into the next call.
    for (LONG index = 1; index <= count; ++index) {
        KVTVariant position, entry;
        position.vt = VT_I4;
        position.lVal = index;
        // The first entry that can't be read ends the filling and keeps the rows already added; if
        // the second of three fails, one row is shown.
        if (FAILED(fonts->Item(position, &entry)) || (entry.vt != VT_DISPATCH && entry.vt != VT_UNKNOWN))
            return;
        KVTComPtr<IOvNameValueItem> font = KVTQuery<IOvNameValueItem>(entry.punkVal);
        KVTBstr name, value;
        if (!font || FAILED(font->get_Name(name.out())) || FAILED(font->get_Value(value.out())))
            return;
        const std::wstring row = RowText(name.get(), value.get());
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
    }
}

HRESULT CMissingFontsCtrl::onBeginLoadItem(BSTR item, const VARIANT&)
{
    bool known = false;
    if (ViewerAborting(_viewer.get(), known))
        return S_FALSE;
    // Rows and collection are cleared together or not at all: an unreadable state, another item or
    // a missing window leaves both as they are.
    if (!known || !OvNameEquals(item, OvName_SECTION) || m_hWnd == nullptr || !IsWindow(m_hWnd))
        return S_OK;
    SendMessageW(GetDlgItem(FontListItem), LB_RESETCONTENT, 0, 0);
    _missingFonts = KVTComPtr<IOvCollection>();
    return S_OK;
}

HRESULT CMissingFontsCtrl::onUnloadItem(BSTR item, const VARIANT&, const VARIANT&, IUnknown*)
{
    // Dropping the collection does not touch the list box. Once detached, a second "VIEWER" report
    // finds _viewer null and does nothing.
    if (OvItemIs(item, L"VIEWER") && _viewer)
        _detach(); // the rows stay
    return S_OK;
}

HRESULT CMissingFontsCtrl::InterfaceSupportsErrorInfo(REFIID iid)
{
    return IsEqualIID(iid, IID_IMissingFontsCtrl) ? S_OK : S_FALSE;
}

HRESULT CMissingFontsCtrl::InPlaceActivate(HWND parent, const RECT& position, HWND* window)
{
    if (window == nullptr)
        return E_POINTER;
    *window = nullptr;
    // The window is made on the first call only; later calls move and size the same one. The
    // rectangle holds edges, so left 10 and right 110 give a width of 100.
    if (m_hWnd == nullptr && Create(parent) == nullptr)
        return E_FAIL;
    SetWindowPos(m_hWnd, nullptr, position.left, position.top, position.right - position.left,
                 position.bottom - position.top, SWP_NOZORDER);
    *window = m_hWnd;
    return S_OK;
}

HRESULT CMissingFontsCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (count == 0)
        return S_OK;
    if (names == nullptr || ids == nullptr)
        return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT at = 0; at < count; ++at) {
        // Only the first name can be a member, the rest being argument names, and none of those is
        // known. "SetViewer" followed by "x" gives 100 and DISPID_UNKNOWN, with DISP_E_UNKNOWNNAME
        // returned.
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
    // Empty and null arguments pass as a null viewer, which SetViewer ignores. The types are
    // compared exactly, so a by-reference argument is refused, with 0 reported as the index of the
    // sole argument.
    if (argument.vt != VT_DISPATCH && argument.vt != VT_EMPTY && argument.vt != VT_NULL) {
        if (argumentError != nullptr)
            *argumentError = 0;
        return DISP_E_TYPEMISMATCH;
    }
    return SetViewer(argument.vt == VT_DISPATCH ? argument.pdispVal : nullptr);
}

LRESULT CMissingFontsCtrl::OnInitDialog(bool& handled)
{
    // A report that came before the window is shown now.
    if (_missingFonts)
        OvGuardedCall([&] {
            _fill();
            return S_OK;
        });
    HWND list = GetDlgItem(FontListItem);
    SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    SendMessageW(list, CCM_SETUNICODEFORMAT, TRUE, 0);
    handled = false; // the composite control's own initialisation runs too
    return TRUE;
}

LRESULT CMissingFontsCtrl::OnKeyDown(WPARAM key, LPARAM flags)
{
    HWND client = nullptr;
    // Keys are passed on to the viewer's client window, whose answer is returned; with no viewer
    // attached the key is dropped with 0.
    if (!_viewer || FAILED(OvViewerClientWindow(_viewer.get(), client)) || client == nullptr)
        return 0;
    return SendMessageW(client, WM_KEYDOWN, key, flags);
}

bool CMissingFontsCtrl::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_INITDIALOG: {
        bool handled = true;
        result = OnInitDialog(handled);
        // When OnInitDialog clears handled, the function returns false although result is already
        // set.
        if (handled)
            return true;
        break;
    }
    case WM_SIZE:
        // The list fills the whole client area: an lParam of 0x00C80064 means 100 wide and 200
        // high.
        SetWindowPos(GetDlgItem(FontListItem), nullptr, 0, 0, LOWORD(static_cast<std::uintptr_t>(lParam)),
                     HIWORD(static_cast<std::uintptr_t>(lParam)), ListResizeFlags);
        result = 1;
        return true;
    case WM_CLOSE:
        if (m_hWnd != nullptr && IsWindow(m_hWnd))
            DestroyWindow(m_hWnd);
        // Cleared so that a later InPlaceActivate makes a new window instead of using the
        // destroyed one.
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
    // Registers the class under its versioned and unversioned names; the creator is passed as a
    // function pointer, so no control is made here.
    return KVTRegisterClass(CLSID_CMissingFontsCtrl, L"Revisor.MissingFontsCtrl.1", L"Revisor.MissingFontsCtrl",
                            &OvCreateObject<CMissingFontsCtrl, IMissingFontsCtrl>);
}

/*
 * Hosts a web page as the navigation pane and keeps it in step with the viewer. On initialisation
 * it hooks the viewer's events, sends the browser to the page and starts a polling timer; once the
 * page or the viewer has loaded, _attachPanes binds the controls embedded in the page and keeps
 * its PageNavCell element. From then on viewer events become numbered commands that
 * SendPageCommand passes through that element, and without the element they are dropped. The
 * window's placement is saved as it moves, and closing it only asks the viewer to hide the pane.
 */
#include "EnsembleViewer/control/dialogs/NavigationDialog.h"

#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/control/ControlGuards.h"
#include "EnsembleViewer/control/dialogs/DialogSupport.h"
#include "EnsembleViewer/control/dialogs/NavigationPage.h"
#include "EnsembleViewer/control/dialogs/PaneRows.h"
#include "EnsembleViewer/shell/AcceleratorCommands.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "platform/com/ClassRegistry.h"
#include "platform/gdi/Gdi.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/Desktop.h"

#include <algorithm>

using namespace OvNavigation;

namespace {

constexpr std::uint32_t NavigationEvents = ViewerEventReceiver::ShowUiItem | ViewerEventReceiver::UpdateUiItem |
                                       ViewerEventReceiver::BeginLoadItem | ViewerEventReceiver::EndLoadItem |
                                       ViewerEventReceiver::UnloadItem;
constexpr const wchar_t* PageFile = L"navpane_exe.htm";

// One process-wide guard: a nested activation change inside the focus
// call does not set the focus again.
bool focusingClient = false;

KVTComPtr<IHTMLElement> ElementById(IHTMLDocument3* document, const wchar_t* id)
{
    KVTComPtr<IHTMLElement> element;
    KVTBstr name(id);
    if (document == nullptr || FAILED(document->getElementById(name, element.out())))
        return {};
    return element;
}

// An element the page does not have is skipped, so a page without some of the bars still works.
void SetClass(IHTMLDocument3* document, const wchar_t* id, const wchar_t* name)
{
    if (KVTComPtr<IHTMLElement> element = ElementById(document, id)) {
        KVTBstr text(name);
        element->put_className(text);
    }
}

} // namespace

CNavigationDialog::~CNavigationDialog()
{
    if (_accelerators != nullptr) {
        DestroyAcceleratorTable(_accelerators);
        _accelerators = nullptr;
    }
    // The events are unhooked and the window is destroyed, by Detach at the latest, before the
    // references to the panes, the cell and the browser are let go.
    Close();
    Detach();
    for (auto& pane : _panes)
        pane = KVTComPtr<IUnknown>();
    _pageNavCell = KVTComPtr<IHTMLElement>();
    _browser = KVTComPtr<IWebBrowser2>();
}

HWND CNavigationDialog::Create(HWND parent, IOvViewer* viewer)
{
    // WM_INITDIALOG arrives while the window is being created, and _onInitDialog takes the viewer
    // from this member. It is a plain pointer, valid only during the call, and is therefore
    // cleared afterwards.
    _creating = viewer;
    HWND window = DialogImpl::Create(parent);
    _creating = nullptr;
    return window;
}

void CNavigationDialog::Detach() noexcept
{
    if (_viewer) {
        // Unhooking comes before the viewer is released, as the hook belongs to it. With _viewer
        // null a second Detach skips this part, so the destructor can call it after an unload
        // event already has.
        unhookEvents();
        _viewer = KVTComPtr<IOvViewer>();
    }
    if (m_hWnd != nullptr && IsWindow(m_hWnd))
        DestroyWindow(m_hWnd);
}

void CNavigationDialog::_onInitDialog()
{
    _viewer = KVTComPtr<IOvViewer>(_creating);
    HWND client = nullptr;
    if (SUCCEEDED(OvViewerClientWindow(_viewer.get(), client)))
        _clientWindow = client;
    _baseCaption = windowText(m_hWnd);
    _pageUrl = _moduleFolder + PageFile;

    HWND host = GetDlgItem(BrowserItem);
    if (host != nullptr) {
        // WM_ATLGETCONTROL and WM_ATLGETHOST answer with a reference the caller owns, so it is
        // adopted; taking another one would leak the control.
        KVTComPtr<IUnknown> hosted =
            KVTComPtr<IUnknown>::adopt(reinterpret_cast<IUnknown*>(SendMessageW(host, WM_ATLGETCONTROL, 0, 0)));
        _browser = KVTQuery<IWebBrowser2>(hosted.get());
    }
    if (_browser) {
        // The page script reaches the host's window object as its external
        // object.
        if (KVTComPtr<HostWindow> window = OvHostWindowOf(_viewer.get(), false))
            if (KVTComPtr<IDispatch> external = KVTQuery<IDispatch>(window.get()))
                if (KVTComPtr<IAxWinHostWindow> container = KVTQuery<IAxWinHostWindow>(
                        KVTComPtr<IUnknown>::adopt(
                            reinterpret_cast<IUnknown*>(SendMessageW(host, WM_ATLGETHOST, 0, 0)))
                            .get()))
                    container->SetExternalDispatch(external.get());
        // Hooked before the navigation starts, so a load event of the viewer that arrives while
        // the page is still loading is not missed.
        if (_viewer)
            hookEvents(_viewer.get(), NavigationEvents);
        KVTVariant flags, empty1, empty2, empty3;
        flags.vt = VT_I4;
        flags.lVal = 6; // no history entry, no read from the cache
        for (KVTVariant* empty : {&empty1, &empty2, &empty3}) {
            empty->vt = VT_BSTR;
            empty->bstrVal = SysAllocString(L"");
        }
        KVTBstr url(_pageUrl.c_str());
        _browser->Navigate(url, &flags, &empty1, &empty2, &empty3);
        // The page's progress is polled through _onTimer; no browser events are hooked here.
        SetTimer(m_hWnd, PollTimer, PollPeriod, nullptr);
    }
    _accelerators = LoadAcceleratorsW(module(), MAKEINTRESOURCEW(AcceleratorTable));
}

LRESULT CNavigationDialog::_onTimer(UINT_PTR id)
{
    if (_closing)
        return -1;
    if (!_browser)
        return 0;
    // Each tick is made a single shot: the timer stops here and is set again only while there is
    // something to wait for, so no tick arrives during the attaching.
    KillTimer(m_hWnd, id);
    if (!_pageLoaded) {
        READYSTATE state = READYSTATE_UNINITIALIZED;
        if (SUCCEEDED(_browser->get_ReadyState(&state)) && state == READYSTATE_COMPLETE)
            _pageLoaded = true;
    }
    // Either side is enough: a completed page, or the VIEWER end-load event seen by onEndLoadItem.
    // Polling goes on only while both are outstanding.
    if (!_pageLoaded && !_viewerLoaded) {
        SetTimer(m_hWnd, PollTimer, PollPeriod, nullptr);
        return 0;
    }
    try {
        // An exception must not leave the window procedure, so a failure here ends the attaching
        // quietly.
        _attachPanes();
    } catch (...) {
    }
    return 0;
}

KVTComPtr<IHTMLDocument3> CNavigationDialog::_document()
{
    KVTComPtr<IDispatch> document;
    if (!_browser || FAILED(_browser->get_Document(document.out())) || !document)
        return {};
    return KVTQuery<IHTMLDocument3>(document.get());
}

void CNavigationDialog::_attachPanes()
{
    if (_closing || _panesAttached)
        return;
    // Set before the work, because calls into the page's controls can re-enter; a nested or later
    // call then returns at once and no pane is attached twice.
    _panesAttached = true;
    if (KVTComPtr<IHTMLDocument3> document = _document()) {
        KVTComPtr<IDispatch> viewer = KVTQuery<IDispatch>(_viewer.get());
        for (int row = 0; row < PaneCount; ++row) {
            KVTComPtr<IHTMLElement> element = ElementById(document.get(), NavigationPaneRows[row].elementId);
            KVTComPtr<IHTMLObjectElement> holder = KVTQuery<IHTMLObjectElement>(element.get());
            KVTComPtr<IDispatch> control;
            // A row whose element or control is absent is passed over, and the other rows are
            // still attached.
            if (!holder || FAILED(holder->get_object(control.out())) || !control)
                continue;
            const HRESULT attached = NavigationPaneRows[row].attach(control.get(), viewer.get(), _panes[row]);
            // The cell is kept only when the page navigator took the viewer. Since SendPageCommand
            // tests the cell, this decides whether the page receives any commands at all.
            if (row == PageNavigatorRow && SUCCEEDED(attached))
                _pageNavCell = ElementById(document.get(), L"PageNavCell");
        }
        _sendPageRefresh();
    }
    // Until this is set onShowUiItem does not show the window. It is set even when the page gave
    // no document.
    _navigationAvailable = true;
}

// Passes three numbers to the page by way of the cell's style: width holds the code, left the
// band, top the argument. Showing band 2, for example, gives width BandVisible, left 2 and top 1.
// The click comes last, so the page's handler finds the values in place, and a failed write sends
// no click. With `widthOnly` left and top keep what the previous command wrote.
void CNavigationDialog::SendPageCommand(std::int32_t code, std::int32_t band, std::int32_t argument, bool widthOnly)
{
    if (!_pageNavCell)
        return;
    KVTComPtr<IHTMLStyle> style;
    if (FAILED(_pageNavCell->get_style(style.out())) || !style || FAILED(style->put_pixelWidth(code)))
        return;
    if (!widthOnly && (FAILED(style->put_pixelLeft(band)) || FAILED(style->put_pixelTop(argument))))
        return;
    _pageNavCell->click();
}

// Follows Section, SectionType and Name through the viewer's objects and maps the text to a
// number. A failed step gives UnknownKind, which _sendSectionKind takes as the cue to try its own
// text.
std::int32_t CNavigationDialog::_currentSectionKind()
{
    KVTComPtr<IUnknown> section = OvViewerCurrentSection(_viewer.get());
    if (!section)
        return UnknownKind;
    KVTVariant type;
    if (FAILED(OvCallObjectMember(section.get(), L"SectionType", OvGet, {}, &type)) ||
        (type.vt != VT_DISPATCH && type.vt != VT_UNKNOWN) || type.punkVal == nullptr)
        return UnknownKind;
    KVTComPtr<IOvSectionType> kind = KVTQuery<IOvSectionType>(type.punkVal);
    KVTVariant name;
    if (!kind || FAILED(OvCallObjectMember(kind.get(), L"Name", OvGet, {}, &name)) || name.vt != VT_BSTR)
        return UnknownKind;
    return KindOfText(name.bstrVal);
}

std::int32_t CNavigationDialog::_sendSectionKind(const wchar_t* text)
{
    std::int32_t kind = _currentSectionKind();
    if (kind == UnknownKind)
        kind = KindOfText(text);
    // The two commands go out as a pair with the same kind. onBeginLoadItem sends the first one
    // alone when a section starts loading, and the end-load event then sends both.
    SendPageCommand(SectionKindBegin, 0, kind);
    SendPageCommand(SectionKindEnd, 0, kind);
    return kind;
}

void CNavigationDialog::_sendPageRefresh()
{
    if (!_pageNavCell)
        return;
    // The page must hear a section kind once before its first refresh. The flag is set here even
    // for an unknown kind, whereas onEndLoadItem sets it only for a known one.
    if (!_sectionKindSent) {
        _sendSectionKind(L"");
        _sectionKindSent = true;
    }
    SendPageCommand(Refresh, 0, 0, true);
}

void CNavigationDialog::_focusBand(BSTR band, std::int32_t state)
{
    KVTComPtr<IHTMLDocument3> document = _document();
    if (!document)
        return;
    const auto each = [&](const Band& one, bool focused) {
        for (const wchar_t* id : {one.titleBar, one.buttonBar, one.others[0], one.others[1], one.others[2]}) {
            // A band may have fewer than three further elements; its unused places are null.
            if (id == nullptr)
                continue;
            const FocusClasses classes = FocusClassesOf(one, id);
            SetClass(document.get(), id, focused ? classes.focused : classes.unfocused);
        }
    };
    // Every band is first put back to unfocused, so at most one is marked afterwards. A state of 0
    // stops there, and an unknown band name, whose number is negative, leaves none marked.
    for (const Band& one : Bands)
        each(one, false);
    if (state == 0)
        return;
    if (const int number = BandNumber(band); number >= 0)
        each(Bands[number], true);
}

HRESULT CNavigationDialog::onShowUiItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled)
{
    KVTComPtr<IOvEventArgs> args = KVTQuery<IOvEventArgs>(handled);
    if (OvNameEquals(item, OvName_NAVIGATION)) {
        if (EventArgsIsHandled(args.get()))
            return S_OK;
        // Claimed before the state is looked at, so a show request that comes too early, with
        // _navigationAvailable still false, is also answered as handled.
        EventArgsSetHandled(1, handled);
        if (OvVariantBool(state) == VARIANT_FALSE) {
            if (m_hWnd != nullptr && IsWindowVisible(m_hWnd)) {
                ShowWindow(m_hWnd, SW_HIDE);
                // Only a window that was visible gives up the focus; hiding one already hidden
                // must not take it from elsewhere.
                SetFocus(_clientWindow);
            }
        } else if (OvVariantBool(state) == VARIANT_TRUE && _navigationAvailable && m_hWnd != nullptr) {
            _show();
        }
        return S_OK;
    }
    if (OvNameEquals(item, OvName_COMMAND) && data.vt == VT_BSTR && state.vt == VT_BOOL &&
        !EventArgsIsHandled(args.get())) {
        EventArgsSetHandled(1, handled);
        // Any text in a COMMAND event with a boolean state is claimed, but only the name of a band
        // reaches the page.
        if (const int band = BandNumber(data.bstrVal); band >= 0)
            SendPageCommand(BandVisible, band, state.boolVal == VARIANT_TRUE ? 1 : 0);
    }
    return S_OK;
}

void CNavigationDialog::_show()
{
    RECT placed{};
    if (_loadPlacement(placed)) {
        SetWindowPos(m_hWnd, nullptr, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top,
                     SWP_NOZORDER);
    } else {
        // With nothing stored the default size is set first and the position left alone, because
        // centring needs the final size.
        SetWindowPos(m_hWnd, nullptr, 0, 0, DefaultWidth, DefaultHeight, SWP_NOMOVE | SWP_NOZORDER);
        _centre();
    }
    ShowWindow(m_hWnd, SW_SHOW);
    RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void CNavigationDialog::_centre() { KVTPlatform::CenterWindow(m_hWnd, GetParent(m_hWnd)); }

bool CNavigationDialog::_loadPlacement(RECT& placed)
{
    // Placement is kept under the host's product name. Without a name nothing is loaded here, and
    // _savePlacement stores nothing.
    KVTBstr product = OvHostProductName(_viewer.get());
    if (product.get() == nullptr)
        return false;
    RECT desktop{}, area{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const auto stored = LoadPlacement(product.get(), desktop, area);
    if (!stored)
        return false;
    placed = *stored;
    return true;
}

void CNavigationDialog::_savePlacement()
{
    // _show also moves and sizes the window, so it comes through here too; while closing, the last
    // stored rectangle stays.
    if (m_hWnd == nullptr || _closing)
        return;
    RECT rect{};
    if (!GetWindowRect(m_hWnd, &rect))
        return;
    KVTBstr product = OvHostProductName(_viewer.get());
    if (product.get() != nullptr)
        SavePlacement(product.get(), rect);
}

HRESULT CNavigationDialog::onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data)
{
    if (_closing || item == nullptr)
        return S_OK;
    const std::int32_t value = OvVariantInt32(state);
    if (OvNameEquals(item, OvName_COMMAND)) {
        if (data.vt != VT_BSTR)
            return S_OK;
        // The meaning of the state depends on the name. For NAVIGATION, 1 and 2 allow and forbid
        // showing the window; for a band, 3 and 4 switch its state on and off; for a view mode, 3
        // alone selects it. Other values are ignored.
        if (OvNameEquals(data.bstrVal, OvName_NAVIGATION)) {
            if (value == 1)
                _navigationAvailable = true;
            else if (value == 2)
                _navigationAvailable = false;
        } else if (const int band = BandNumber(data.bstrVal); band >= 0) {
            if (value == 3 || value == 4)
                SendPageCommand(BandState, band, value == 3 ? 1 : 0);
        } else if (value == 3) {
            if (const auto mode = ViewModeNumber(data.bstrVal))
                SendPageCommand(ViewMode, 0, *mode);
        }
        return S_OK;
    }
    if (data.vt != VT_BSTR)
        return S_OK;
    if (OvNameEquals(item, OvName_FOCUSBAND))
        _focusBand(data.bstrVal, value);
    else if (OvNameEquals(item, OvName_SHOWBAND))
        SendPageCommand(ShowBand, BandNumber(data.bstrVal), value);
    else if (OvNameEquals(item, OvName_OPENBAND))
        SendPageCommand(OpenBand, BandNumber(data.bstrVal), value);
    return S_OK;
}

HRESULT CNavigationDialog::onBeginLoadItem(BSTR item, const VARIANT& data)
{
    if (OvNameEquals(item, OvName_DOCUMENT)) {
        KVTVariant path;
        // After a failed conversion the path is a null string, and the caption falls back to the
        // base one if no name comes of it.
        if (FAILED(VariantChangeType(&path, &data, 0, VT_BSTR)))
            path.bstrVal = nullptr;
        KVTBstr name;
        KVTComPtr<IOvPathNaming> naming;
        // The naming object is optional: if it cannot be made or gives no name, the path itself is
        // used.
        if (FAILED(CoCreateInstance(CLSID_OvPathNaming, nullptr, CLSCTX_INPROC_SERVER, IID_IOvPathNaming,
                                    naming.outVoid())) ||
            !naming || FAILED(naming->DisplayName(path.bstrVal, name.out())))
            name = KVTBstr(path.bstrVal);
        const std::wstring text = OvUtil::DocumentFileName(name.get(), true);
        if (m_hWnd != nullptr)
            SetWindowTextW(m_hWnd, text.empty() ? _baseCaption.c_str() : (_baseCaption + L" - " + text).c_str());
    } else if (OvNameEquals(item, OvName_SECTION) && _pageNavCell) {
        SendPageCommand(SectionKindBegin, 0, _currentSectionKind());
    }
    return S_OK;
}

HRESULT CNavigationDialog::onEndLoadItem(BSTR item, const VARIANT& data, const VARIANT&)
{
    // A failure code, unlike in the other handlers, because the load is not taken in while
    // closing.
    if (_closing)
        return E_FAIL;
    if (OvItemIs(item, L"VIEWER"))
        _viewerLoaded = true;
    else if (OvNameEquals(item, OvName_SECTION) && data.vt == VT_BSTR && _pageNavCell)
        if (_sendSectionKind(data.bstrVal) != UnknownKind)
            _sectionKindSent = true;
    return S_OK;
}

HRESULT CNavigationDialog::onUnloadItem(BSTR item, const VARIANT&, const VARIANT&, IUnknown*)
{
    if (OvNameEquals(item, OvName_DOCUMENT))
        _sendPageRefresh();
    else if (OvItemIs(item, L"VIEWER"))
        Detach();
    return S_OK;
}

LRESULT CNavigationDialog::_onActivate(WPARAM state)
{
    // Zero means the window is losing activation; only then does the focus go to the client window
    // and the page hear of it.
    if (state != 0)
        return 0;
    if (!focusingClient) {
        focusingClient = true;
        SetFocus(_clientWindow);
        focusingClient = false;
    }
    if (_pageNavCell)
        SendPageCommand(Deactivated, 0, 0, true);
    return 0;
}

LRESULT CNavigationDialog::TranslateAccelerator(MSG* message)
{
    // Forwarding to the parent can lead back here. The nested call answers 1 at once, which keeps
    // a key from going round between the two windows.
    if (_inTranslate)
        return 1;
    _inTranslate = true;
    LRESULT answer = 0;
    // A key found in the table is sent to this window as WM_COMMAND and the answer stays 0. Any
    // other message goes to the parent, whose answer is returned.
    if (_accelerators == nullptr || TranslateAcceleratorW(m_hWnd, _accelerators, message) == 0)
        answer = SendMessageW(GetParent(m_hWnd), message->message, message->wParam, message->lParam);
    _inTranslate = false;
    return answer;
}

LRESULT CNavigationDialog::_onKeyDown(WPARAM key, LPARAM flags)
{
    if (key == VK_ESCAPE)
        return SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
    // The window procedure receives only the parts of the message, so it is put together again for
    // TranslateAcceleratorW; time and cursor position stay zero.
    MSG message{};
    message.hwnd = m_hWnd;
    message.message = WM_KEYDOWN;
    message.wParam = key;
    message.lParam = flags;
    return TranslateAccelerator(&message);
}

bool CNavigationDialog::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_INITDIALOG:
        OvGuardedCall([&] {
            _onInitDialog();
            return S_OK;
        });
        return false;
    case WM_SIZE:
        // The browser fills the client area. The low word of lParam is the width and the high word
        // the height: 0x00C80190 gives 400 by 200.
        if (HWND host = GetDlgItem(BrowserItem))
            MoveWindow(host, 0, 0, LOWORD(static_cast<std::uintptr_t>(lParam)),
                       HIWORD(static_cast<std::uintptr_t>(lParam)), TRUE);
        _savePlacement();
        result = 0;
        return true;
    case WM_MOVE:
        _savePlacement();
        result = 0;
        return true;
    case WM_CLOSE: {
        // The command switches the pane off and answers with the hide event.
        KVTVariant name, value;
        name.vt = VT_BSTR;
        name.bstrVal = SysAllocString(OvName_NAVIGATION.get());
        value.vt = VT_I4;
        // 65536 is 0x10000: the high half is 1, so the low half, 0, is the wanted value and means
        // hide. A plain 0 would toggle, and could show the pane again.
        value.lVal = 65536;
        if (_viewer)
            OvCallObjectMember(_viewer.get(), L"ExecuteCommandEx", OvMethod, {name, value}, nullptr);
        result = 1;
        return true;
    }
    case ActivateMessage:
        result = _onActivate(wParam);
        return true;
    case WM_SETFOCUS:
        result = 0;
        return true;
    case WM_KEYDOWN:
        result = _onKeyDown(wParam, lParam);
        return true;
    case WM_TIMER:
        result = _onTimer(wParam);
        return true;
    case WM_COMMAND: {
        // Starts at 1, so a command that does not run to its end counts as unhandled. Only an
        // answer of 0 claims the message; otherwise the default handling gets it.
        std::int32_t answer = 1;
        OvGuardedCall([&] {
            answer = ExecuteAcceleratorCommand(_viewer.get(), LOWORD(wParam));
            return S_OK;
        });
        result = answer == 0 ? 1 : 0;
        return answer == 0;
    }
    default:
        return false;
    }
}

// Opening, importing, saving, printing and reloading; quitting and the
// requests handed to the host application (about box, help, options, full
// view, the markup service page, a new window); and the small notices
// HTMLREADY, INITIAL, SUPPRESSSTARTUPPAGE and NULLSTATE.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/control/automation/ViewCommands.h"
#include "EnsembleViewer/control/commands/FileCommands.h"
#include "EnsembleViewer/control/mail/SendCommand.h"
#include "EnsembleViewer/control/commands/HostServices.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "platform/com/ClassRegistry.h"

namespace {

// Ids of strings in the control's locale resource module, read with LoadLocaleString.
constexpr UINT MarkupServiceString = 260;
constexpr UINT SaveAsTitleString = 268;
constexpr UINT SaveAsFilterString = 269;
// In the WM_COMMAND convention the high word of wParam is 1 for an accelerator key and 0 for a
// menu choice.
constexpr WORD FromAccelerator = 1;

// A viewer that is not this control, or has no state object yet, counts as not busy.
bool ViewerBusy(const COvEnsembleViewer* control)
{
    return control != nullptr && control->m_state != nullptr && control->m_state->test(OvViewerBusy);
}

// The request of OPEN and IMPORT: S_FALSE while busy or when the host
// cannot be reached.
HRESULT RequestBody(IUnknown* viewer, LONG service)
{
    // Tested before the host is looked for, so a busy viewer creates no host application object.
    if (ViewerBusy(COvEnsembleViewer::FromUnknown(viewer)))
        return S_FALSE;
    KVTComPtr<IOvServiceHandler> services = OvHostServiceHandler(viewer);
    if (!services)
        return S_FALSE;
    return services->RequestService(service, nullptr);
}

// Handled is set before any test, so it also holds when the request is refused. Without a host,
// the accelerator is swallowed with S_OK and no request, while the menu item still asks for
// service 11.
HRESULT OnOpen(IUnknown* viewer, WPARAM wParam, LPARAM, VARIANT_BOOL* handled)
{
    OvSetHandled(handled);
    if (!OvIsHosted(viewer) && HIWORD(wParam) == FromAccelerator)
        return S_OK;
    return RequestBody(viewer, 11);
}

// Unlike OPEN, an unhosted viewer makes no request at all, whichever way the command came; it is
// still marked handled.
HRESULT OnImport(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    OvSetHandled(handled);
    if (!OvIsHosted(viewer))
        return S_OK;
    return RequestBody(viewer, 37);
}

// A host that holds the frame saves by itself: unhandled, E_FAIL.
HRESULT OnSaveAs(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return S_OK;
    if (OvIsHosted(viewer)) {
        OvSetHandled(handled, VARIANT_FALSE);
        return E_FAIL;
    }
    // A busy viewer ends here with S_OK, and the caller's handled value is left as it was.
    if (ViewerBusy(control))
        return S_OK;
    KVTBstr document;
    control->get_DocumentName(document.out());
    KVTBstr suggested;
    // attach takes over the string that OvSuggestedFileName allocated; it may be null, when the
    // document name leaves nothing to suggest.
    suggested.attach(OvSuggestedFileName(document.get()));
    HMODULE resources = control->localeResourceModule();
    KVTBstr title(LoadLocaleString(resources, SaveAsTitleString).c_str());
    KVTBstr filter(LoadLocaleString(resources, SaveAsFilterString).c_str());
    KVTBstr local;
    control->get__LocalFilePath(local.out());
    KVTComPtr<IOvSaveAsService> saving;
    // S_OK and handled follow whether or not the service could be created, and what Save answers
    // is not passed on.
    if (SUCCEEDED(CoCreateInstance(CLSID_OvSaveAsService, nullptr, CLSCTX_INPROC_SERVER, IID_IOvSaveAsService,
                                   saving.outVoid())) &&
        saving)
        saving->Save(title.get(), filter.get(), viewer, suggested.get(), local.get());
    OvSetHandled(handled);
    return S_OK;
}

HRESULT OnPrint(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL*)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    return control != nullptr ? control->ShowPrintDialog() : E_FAIL;
}

HRESULT OnReload(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    KVTCore::KVTString name;
    // The name is read into a local before the loading is aborted, and the same section is then
    // asked for again by that name. Without a current section, or with an unreadable name, nothing
    // is reloaded but the command still counts as handled.
    if (control->m_currentSection != nullptr && SUCCEEDED(control->m_currentSection->getId(name))) {
        control->AbortSectionLoading();
        OvTextVariant reference(name);
        control->put_SectionAsynchronous(reference);
    }
    OvSetHandled(handled);
    return S_OK;
}

// The client window's handle, when the viewer answers one as VT_UI8.
bool ClientWindow(IUnknown* viewer, ULONGLONG& handle)
{
    // On false the caller's handle is not written, so the caller has to initialise it.
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    KVTVariant window;
    if (control == nullptr || FAILED(control->get_ClientWindow(&window)) || window.vt != VT_UI8)
        return false;
    handle = window.ullVal;
    return true;
}

HRESULT OnQuit(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    ULONGLONG window = 0;
    // ClientWindow comes first because it answers false for a null control, which keeps the member
    // accesses after it valid. EXITAPP goes to the host viewer just when there is a window, the
    // control runs inside the executable and a host viewer is set.
    if (ClientWindow(viewer, window) && window != 0 && control->m_insideExecutable &&
        control->m_hostViewer != nullptr) {
        control->m_hostViewer->ExecuteCommandEx(KVTBstr(L"EXITAPP").get(), 0);
        OvSetHandled(handled);
    }
    return E_FAIL;
}

// ABOUT, OPTIONS, FULLVIEW: the answer of the last call made.
template <LONG Service, bool Handles>
HRESULT OnHostRequest(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    // An empty variant for the service to fill, released on return. OPTIONS uses service 34 and
    // leaves handled alone; FULLVIEW uses service 14 and sets it even when the request fails.
    KVTVariant argument;
    const HRESULT hr = OvRequestHostService(viewer, Service, &argument);
    if (Handles)
        OvSetHandled(handled);
    return hr;
}

// ABOUT answers S_FALSE when the host cannot be reached.
HRESULT OnAbout(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL*)
{
    // Does not go through OvRequestHostService, because that would return the failure code where
    // this command answers S_FALSE.
    KVTComPtr<IOvServiceHandler> services = OvHostServiceHandler(viewer);
    if (!services)
        return S_FALSE;
    KVTVariant argument;
    return services->RequestService(10, &argument);
}

// The host's viewer shows the help; E_FAIL when it cannot be reached.
HRESULT OnHelp(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    KVTComPtr<IOvServiceHandler> services = OvHostServiceHandler(viewer);
    // The viewer that shows the help is found by querying the host's service handler object for
    // IOvViewer. Handled is set once it is found, whatever _ShowHelp answers.
    auto shows = KVTQuery<IOvViewer>(services.get());
    if (!shows)
        return E_FAIL;
    const HRESULT hr = shows->_ShowHelp(KVTBstr(L"").get());
    OvSetHandled(handled);
    return hr;
}

HRESULT OnMarkupSell(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    KVTVariant window;
    // Starts as a failure, so a viewer that is neither this control nor an IDispatch skips the
    // block below. One that offers just IDispatch is asked for the property by name; it gets the
    // focus but no page is opened.
    HRESULT read = E_FAIL;
    if (control != nullptr)
        read = control->get_ClientWindow(&window);
    else if (auto dispatch = KVTQuery<IDispatch>(viewer))
        read = OvCallMember(dispatch.get(), L"_ClientWindow", DISPATCH_PROPERTYGET, nullptr, 0, &window);
    if (SUCCEEDED(read) && window.vt == VT_UI8) {
        if (control != nullptr) {
            KVTBstr address(LoadLocaleString(control->localeResourceModule(), MarkupServiceString).c_str());
            control->ExecuteURL(address.get());
        }
        // Window handles have 32 significant bits on Windows, so the upper half of the 64-bit
        // value can be masked off before the cast.
        SetFocus(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window.ullVal & 0xFFFFFFFFu)));
    }
    OvSetHandled(handled);
    return S_OK;
}

HRESULT OnViewNewWindow(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    OvSetHandled(handled);
    if (viewer == nullptr)
        return E_FAIL;
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    KVTComPtr<IDataChangeCommand> command;
    if (SUCCEEDED(CoCreateInstance(CLSID_CViewNewWindowCmd, nullptr, CLSCTX_INPROC_SERVER, IID_IDataChangeCommand,
                                   command.outVoid())) &&
        command) {
        // A plain VARIANT that carries the viewer as a raw pointer, with no reference added and
        // nothing to clear. The viewer has to stay alive until Transmit has returned.
        VARIANT address{};
        address.vt = VT_BYREF;
        address.byref = viewer;
        command->put_Param(ViewNewCmd_Param_Control, &address);
        if (control != nullptr && control->m_dataChangeTransmitter != nullptr)
            static_cast<IDataChangeCommandTransmitter2*>(control->m_dataChangeTransmitter)->Transmit(command.get());
    }
    return E_FAIL;
}

// Stores the value 1 under the user interface key of the viewer's product. Exits before the write
// leave handled untouched.
HRESULT OnSuppressStartupPage(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    KVTBstr product;
    product.attach(COvEnsembleViewer::GetProductName(viewer));
    OvRegistryKey key;
    const LONG opened = OpenUserInterfaceKey(key, product.get());
    if (opened != ERROR_SUCCESS)
        return opened;
    if (key.handle() == nullptr)
        return 1010;
    key.SetDWORDValue(L"Suppress Startup Page", 1);
    OvSetHandled(handled);
    return S_OK;
}

// A string literal cannot be a template argument, so the name comes in as a pointer to one of the
// named arrays below.
template <const wchar_t* Name>
HRESULT OnHostNotice(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL*)
{
    if (COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer)) {
        // Kept in a named variable so that the text lives until PostUiItemEvent has returned.
        KVTBstr item(Name);
        control->PostUiItemEvent(L"COMMAND", OvPlainVariant(VT_I4, 0), OvBorrowedText(item.get()));
    }
    return S_OK;
}

HRESULT OnNullState(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL*)
{
    if (COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer)) {
        // The presenter's commands are disabled before the merge, so that whatever the merge
        // contributes is not switched off again. The null argument at the end publishes the
        // navigation states without a section.
        control->m_commandMap.disableSource(OvCommandSourcePresenter);
        control->MergePresenterCommands();
        control->SetCommandToggle(L"NULLSTATE", VARIANT_TRUE);
        control->PublishNavigationStates(nullptr);
    }
    return S_OK;
}

// Arrays at namespace scope have static storage, which their use as template arguments of
// OnHostNotice requires.
constexpr wchar_t HtmlReady[] = L"HTMLREADY";
constexpr wchar_t Initial[] = L"INITIAL";

} // namespace

// "parts/My%20Pump.kvt?rev=2" becomes "My%20Pump.kvt?rev=2", then "My%20Pump.kvt", then "My
// Pump.kvt". "parts/" leaves nothing and gives null. The caller owns the returned string.
BSTR OvSuggestedFileName(BSTR documentName)
{
    // SysStringLen answers 0 for a null BSTR, so a null name becomes an empty string and ends in
    // the null answer below.
    std::wstring name(documentName != nullptr ? documentName : L"", SysStringLen(documentName));
    std::size_t cut = name.rfind(L'\\');
    // A slash is looked for just when there is no backslash: "docs\a/b" gives "a/b".
    if (cut == std::wstring::npos)
        cut = name.rfind(L'/');
    if (cut != std::wstring::npos)
        name.erase(0, cut + 1);
    if (const std::size_t query = name.find(L'?'); query != std::wstring::npos)
        name.erase(query);
    // The search resumes one past the space just written. Other escapes, such as "%2B", stay as
    // they are.
    for (std::size_t at = name.find(L"%20"); at != std::wstring::npos; at = name.find(L"%20", at + 1))
        name.replace(at, 3, L" ");
    if (name.empty())
        return nullptr;
    return SysAllocStringLen(name.c_str(), static_cast<UINT>(name.size()));
}

void OvAddFileHandlers(OvCommandHandlers& handlers)
{
    // The functions share one signature, which lets template instances and plain functions stand
    // in the same table. OPTIONS and FULLVIEW differ in their service number and in whether they
    // set handled.
    handlers.insert({
        {L"OPEN", &OnOpen},
        {L"IMPORT", &OnImport},
        {L"SAVEAS", &OnSaveAs},
        {L"PRINT", &OnPrint},
        {L"RELOAD", &OnReload},
        {L"QUIT", &OnQuit},
        {L"ABOUT", &OnAbout},
        {L"HELP", &OnHelp},
        {L"OPTIONS", &OnHostRequest<34, false>},
        {L"FULLVIEW", &OnHostRequest<14, true>},
        {L"MARKUPSELL", &OnMarkupSell},
        {L"VIEWNEWWINDOW", &OnViewNewWindow},
        {L"SUPPRESSSTARTUPPAGE", &OnSuppressStartupPage},
        {L"HTMLREADY", &OnHostNotice<HtmlReady>},
        {L"INITIAL", &OnHostNotice<Initial>},
        {L"NULLSTATE", &OnNullState},
        {L"SEND", &OnSendCommand},
    });
}

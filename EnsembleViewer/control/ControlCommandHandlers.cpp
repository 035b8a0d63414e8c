// The handlers of the control's own commands that tell the container,
// the host or the current presenter; and the two helpers every handler
// uses to reach the control and its product name.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/batch/BatchPrint.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/control/ControlGuards.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "platform/com/ClassRegistry.h"

namespace {

constexpr const wchar_t* DefaultProductName = L"Orvane KVT Viewer";
constexpr UINT LogoAddressString = 258;
constexpr LONG HostUpdateCommand = 27;

// Callers may pass no flag at all, so handlers set it through here rather than write to the
// pointer themselves.
void Handled(VARIANT_BOOL* handled)
{
    if (handled != nullptr)
        *handled = VARIANT_TRUE;
}

// The control's own operation, handled, its answer the command's; E_FAIL
// without the control.
template <class Operation>
HRESULT Handle(IUnknown* viewer, VARIANT_BOOL* handled, Operation operation)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    // The flag is set whatever the operation returns, so a failing operation still counts as
    // handled and its code goes back to the caller. Only a missing control leaves the flag alone.
    const HRESULT hr = operation(*control);
    Handled(handled);
    return hr;
}

HRESULT OnAbort(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    return Handle(viewer, handled, [](COvEnsembleViewer& control) { return control.AbortLoading(0); });
}

HRESULT OnAbortSection(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    return Handle(viewer, handled, [](COvEnsembleViewer& control) { return control.AbortSectionLoading(); });
}

// The container hears OnUpdateUiItem("UISTATEGROUP", 0, "FILECLOSE").
HRESULT OnCloseFile(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    KVTVariant window;
    // Without a client window in the expected 64-bit form no event is sent. The answer is then
    // S_OK with the flag untouched, so success alone doesn't mean the command was handled.
    if (FAILED(control->get_ClientWindow(&window)) || window.vt != VT_UI8 || window.ullVal == 0)
        return S_OK;
    // The event's variant is built from this string's raw pointer, so the string is a named local
    // that outlives the call.
    KVTBstr closing(L"FILECLOSE");
    control->PostUiItemEvent(L"UISTATEGROUP", OvPlainVariant(VT_I4, 0), OvBorrowedText(closing.get()));
    Handled(handled);
    return S_OK;
}

HRESULT OnCloseUiDialogs(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    return Handle(viewer, handled, [](COvEnsembleViewer& control) {
        for (const wchar_t* panel : {L"PROPERTIES", L"NAVIGATION", L"LAYERS", L"VIEWS"})
            control.PostUiEvent(panel, OvPlainVariant(VT_BOOL, 0), OvPlainVariant(VT_I4, 0));
        return S_OK;
    });
}

HRESULT OnCopyToClipboard(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    // A control that has no current presenter has nothing to copy from, and fails just as a
    // missing control does.
    if (control == nullptr || control->m_currentPresenter == nullptr)
        return E_FAIL;
    control->Invalidate();
    control->m_currentPresenter->copyToClipboard();
    Handled(handled);
    return S_OK;
}

HRESULT OnClosePopups(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    return Handle(viewer, handled, [](COvEnsembleViewer& control) {
        control.ShowCommand(OvName_CLOSEPOPUPS, VARIANT_TRUE);
        control.PostCommandEnabled(L"INVALIDATE_COMMAND", VARIANT_TRUE);
        return S_OK;
    });
}

// The control's menu at the point the second argument packs; a missing
// control or menu is taken as handled.
HRESULT OnContextMenu(IUnknown* viewer, WPARAM, LPARAM point, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    // A missing control gives S_FALSE, and the flag is set below even when showing the menu fails.
    const HRESULT hr = control != nullptr ? control->ShowContextMenu(static_cast<std::int32_t>(point)) : S_FALSE;
    Handled(handled);
    return hr;
}

HRESULT OnContextMenuRollover(IUnknown* viewer, WPARAM, LPARAM point, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr) {
        Handled(handled);
        return S_OK;
    }
    // With its own menu switched off the control declines the command and leaves the flag alone,
    // whereas a missing control above is reported as handled.
    if (!control->m_ownContextMenu)
        return E_FAIL;
    control->ContextMenuRollover(static_cast<std::int32_t>(point));
    Handled(handled);
    return S_OK;
}

HRESULT OnDockNavigator(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    KVTComPtr<IOvHostApplication> host;
    KVTComPtr<IUnknown> docked;
    // The checks short-circuit, so the host is called only once it exists. A failure at any step
    // selects the fallback below, and the command counts as handled either way.
    const bool dockedByHost =
        SUCCEEDED(CoCreateInstance(CLSID_OvHostApplication, nullptr, CLSCTX_INPROC_SERVER, IID_IOvHostApplication,
                                   host.outVoid())) &&
        host && SUCCEEDED(host->DockNavigator(viewer, docked.out()));
    if (!dockedByHost) {
        control->SetCommandToggle(OvName_DOCKNAVIGATOR, VARIANT_TRUE);
        OvSetNavigatorDocking(false);
    }
    Handled(handled);
    return S_OK;
}

// The menu's number is a template argument, so each instance is a plain function that fits the
// handler table: TOOLSMENU maps to OnMenuBar<3>, which posts the value 3.
template <std::int32_t Menu>
HRESULT OnMenuBar(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    return Handle(viewer, handled, [](COvEnsembleViewer& control) {
        KVTBstr empty(L"");
        control.PostUiEvent(L"MENUBAR", OvPlainVariant(VT_I4, Menu), OvBorrowedText(empty.get()));
        return S_OK;
    });
}

// E_FAIL whatever happens: the flag alone says the host took the file.
HRESULT OnRecentFile(IUnknown* viewer, WPARAM, LPARAM position, VARIANT_BOOL* handled)
{
    const auto index = static_cast<std::int32_t>(position);
    // Positions count from one. Values such as 0 or 9 are turned away before any object is
    // created.
    if (index < 1 || index > 8)
        return E_FAIL;
    KVTComPtr<IOvRecentFiles> recent;
    if (FAILED(CoCreateInstance(CLSID_OvRecentFiles, nullptr, CLSCTX_INPROC_SERVER, IID_IOvRecentFiles,
                                recent.outVoid())) ||
        !recent)
        return E_FAIL;
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    KVTComPtr<IOleObject> files;
    KVTComPtr<IOleClientSite> site;
    // Passing on the client site is optional: if the list is no OLE object or the control has no
    // site, the lookup goes on without it.
    if (SUCCEEDED(recent->QueryInterface(IID_IOleObject, files.outVoid())) && files &&
        SUCCEEDED(control->GetClientSite(site.out())))
        files->SetClientSite(site.get());
    // Starting from null lets the single SysFreeString below serve every outcome, since freeing a
    // null string does nothing.
    BSTR path = nullptr;
    if (SUCCEEDED(recent->get_Item(index, &path)) && control->m_hostViewer != nullptr &&
        SUCCEEDED(control->m_hostViewer->put_SourcePath(path)))
        Handled(handled);
    SysFreeString(path);
    return E_FAIL;
}

// The container hears of the request, then the print manager prints.
// Never handled, so later handlers of the command run as well.
HRESULT OnInstantPrinting(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL*)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control != nullptr && control->m_currentPresenter != nullptr) {
        control->PostUiEvent(L"HPIP", OvPlainVariant(VT_I4, 0), OvPlainVariant(VT_I4, 0));
        // A KVTException from printing ends here and isn't reported to the caller; other exception
        // types pass through. The event above has been posted by then, whether or not printing
        // succeeds.
        try {
            control->_PrintManager()->PrintHPIP();
        } catch (const KVTCore::KVTException&) {
        }
    }
    return E_FAIL;
}

HRESULT OnShowDropDown(IUnknown* viewer, WPARAM, LPARAM value, VARIANT_BOOL* handled)
{
    return Handle(viewer, handled, [value](COvEnsembleViewer& control) {
        control.PostUiEvent(L"SHOWDROPDOWN", OvPlainVariant(VT_I4, 0),
                            OvPlainVariant(VT_I4, static_cast<std::int32_t>(value)));
        return S_OK;
    });
}

HRESULT OnLogo(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return E_FAIL;
    KVTBstr address(LoadLocaleString(control->localeResourceModule(), LogoAddressString).c_str());
    // The navigation's result is dropped, so the command counts as handled even if the address
    // can't be opened.
    control->NavigateToUrl(address.get());
    if (control->m_hWnd != nullptr)
        SetFocus(control->m_hWnd);
    Handled(handled);
    return S_OK;
}

HRESULT OnUpdate(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr || control->m_hostViewer == nullptr)
        return E_FAIL;
    // The flag is set only once the host has accepted the command; a refusal leaves it untouched.
    if (FAILED(control->m_hostViewer->ExecuteCommand(HostUpdateCommand)))
        return E_FAIL;
    Handled(handled);
    return S_OK;
}

// A link's view or page as a quoted parameter value: the units that would
// end the quote, the value or the parameter, or start an escape, are
// escaped, so package text cannot add or override parameters.
std::wstring EscapedParameterValue(const std::wstring& value)
{
    std::wstring out;
    out.reserve(value.size());
    // Each unit of the original is looked at once, so the percent signs added here aren't escaped
    // again: a&b becomes a%26b. A percent sign already in the text is escaped too, so %27 becomes
    // %2527 and decodes back to the text %27, not to a quote.
    for (const wchar_t unit : value) {
        switch (unit) {
        case L'%':
            out += L"%25";
            break;
        case L'&':
            out += L"%26";
            break;
        case L'=':
            out += L"%3D";
            break;
        case L'#':
            out += L"%23";
            break;
        case L'\'':
            out += L"%27";
            break;
        default:
            out += unit;
        }
    }
    return out;
}

} // namespace

// Asks the object for its private interface and reads the C++ address that get_CObject stores, so
// any interface of the control will do as input. The result carries no reference: it is valid only
// while the caller keeps the viewer alive. Null means no object, a foreign object or an unusable
// address.
COvEnsembleViewer* COvEnsembleViewer::FromUnknown(IUnknown* viewer)
{
    if (viewer == nullptr)
        return nullptr;
    KVTComPtr<IOvEnsembleViewerPrivate> inner;
    if (FAILED(viewer->QueryInterface(IID_IOvEnsembleViewerPrivate, inner.outVoid())) || !inner)
        return nullptr;
    KVTVariant address;
    if (FAILED(inner->get_CObject(&address)) || address.vt != VT_BYREF || address.byref == nullptr)
        return nullptr;
    // The address must first be cast to IEnsembleViewer, the exact type get_CObject stored, and
    // only then down to the class. A direct cast from the untyped pointer would skip the
    // base-class adjustment.
    return static_cast<COvEnsembleViewer*>(static_cast<IEnsembleViewer*>(address.byref));
}

HRESULT COvEnsembleViewer::get_CObject(VARIANT* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    // Clearing releases what the variant held, so the caller must pass an initialized one.
    VariantClear(out);
    out->vt = VT_BYREF;
    out->byref = static_cast<IEnsembleViewer*>(this);
    return S_OK;
}

// The caller owns the returned string and must free it. The default name is used only without a
// control or host; a host that fails or gives a null name yields an empty string instead.
BSTR COvEnsembleViewer::GetProductName(IUnknown* viewer)
{
    COvEnsembleViewer* control = FromUnknown(viewer);
    if (control != nullptr && control->m_hostViewer != nullptr) {
        BSTR name = nullptr;
        if (SUCCEEDED(control->m_hostViewer->get_ProductName(&name)))
            return name != nullptr ? name : SysAllocString(L"");
        return SysAllocString(L"");
    }
    return SysAllocString(DefaultProductName);
}

// The table is built on the first call and shared by reference afterwards. A new command needs a
// function with the common handler signature and an entry here.
const OvCommandHandlers& OvControlCommandHandlers()
{
    static const OvCommandHandlers handlers{
        {L"ABORT", &OnAbort},
        {L"ABORTSECTION", &OnAbortSection},
        {L"BATCHPRINT", &OvBatchPrintCommand},
        {L"CLOSEFILE", &OnCloseFile},
        {L"CLOSEUIDIALOGS", &OnCloseUiDialogs},
        {L"COPYTOCLIPBOARD", &OnCopyToClipboard},
        {L"CLOSEPOPUPS", &OnClosePopups},
        {L"CONTEXTMENU", &OnContextMenu},
        {L"CM_ROLLOVER", &OnContextMenuRollover},
        {L"DOCKNAVIGATOR", &OnDockNavigator},
        {L"FILEMENU", &OnMenuBar<0>},
        {L"EDITMENU", &OnMenuBar<1>},
        {L"VIEWMENU", &OnMenuBar<2>},
        {L"TOOLSMENU", &OnMenuBar<3>},
        {L"HELPMENU", &OnMenuBar<4>},
        {L"FORMATMENU", &OnMenuBar<5>},
        {L"FILEMRUINDEX", &OnRecentFile},
        {L"HPIP", &OnInstantPrinting},
        {L"SHOWDROPDOWN", &OnShowDropDown},
        {L"LOGO", &OnLogo},
        {L"UPDATE", &OnUpdate},
    };
    return handlers;
}

// ---- URL navigation ----

HRESULT COvEnsembleViewer::NavigateToUrl(BSTR url)
{
    // Set before any check, so the flag stays on even when the navigation fails.
    m_openFlags[1] = true;
    KVTBstr target;
    // The copy goes by length and so keeps embedded nulls. A null address stays null and is passed
    // on, which is why only a null copy of a real address means lack of memory.
    target.attach(url != nullptr ? SysAllocStringLen(url, SysStringLen(url)) : nullptr);
    if (url != nullptr && target.get() == nullptr)
        return E_OUTOFMEMORY;
    // A null string has length zero, so the first unit is read only when there is one. A fragment
    // that yields no parameters is navigated to unchanged.
    if (SysStringLen(url) != 0 && url[0] == L'#') {
        KVTBstr resolved;
        resolved.attach(TranslateViewFragment(url));
        if (resolved.get() != nullptr && SysStringLen(resolved.get()) != 0)
            target = std::move(resolved);
    }
    if (m_urlService == nullptr)
        return E_FAIL;
    return m_urlService->Navigate(m_clientSite, identity(), target.get());
}

// Turns a fragment into query parameters: with several sections, #Plan,3 becomes
// ?View='Plan'&Page='3', and #,3 becomes ?Page='3'. The first unit is dropped unchecked, so the
// caller must have seen the # already. The caller owns the result; null means there was nothing to
// translate.
BSTR COvEnsembleViewer::TranslateViewFragment(BSTR url)
{
    if (SysStringLen(url) == 0)
        return nullptr;
    const std::wstring rest(url + 1, SysStringLen(url) - 1);
    // Splitting at the last comma lets a view name contain commas when a page follows: A,B,2 gives
    // view A,B and page 2. Without a page, A,B is read as view A and page B.
    const std::size_t comma = rest.rfind(L',');
    const std::wstring view = comma == std::wstring::npos ? rest : rest.substr(0, comma);
    const std::wstring page = comma == std::wstring::npos ? std::wstring() : rest.substr(comma + 1);
    std::wstring result;
    if (!view.empty())
        result = L"?View='" + EscapedParameterValue(view) + L"'";
    // With at most one section the page is left out, so #Plan,3 gives just ?View='Plan' and #,3
    // gives null. The separator depends on whether a view was written before it.
    if (!page.empty() && m_sectionSupplier.count() > 1)
        result += (result.empty() ? L"?" : L"&") + (L"Page='" + EscapedParameterValue(page) + L"'");
    return result.empty() ? nullptr : SysAllocStringLen(result.c_str(), static_cast<UINT>(result.size()));
}

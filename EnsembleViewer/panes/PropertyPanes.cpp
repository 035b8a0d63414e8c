/*
 * Joins the property grid to the dialog, the application messages and the dispatch calls that
 * drive a property pane. New properties arrive through a message handler, pass into the grid's
 * held collection and then into its list view. Window messages take a fixed path: list setup on
 * WM_INITDIALOG, the derived pane's hook, focus and command handling, then the grid. Dispatch
 * calls end in the same grid methods that direct calls use. The markup split at the end uses no
 * pane state; it divides a property set into history, notes and the remaining rows.
 */
#include "EnsembleViewer/panes/PropertyPanes.h"

#include "EnsembleViewer/shell/AcceleratorCommands.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/ui/properties/PropertyRoutines.h"
#include "platform/ui/ListView.h"
#include "platform/ui/ScrollBar.h"

namespace OvPanes {

using KVTApplicationFramework::KVTAppMessage;

PropertiesPane::PropertiesPane(HINSTANCE resources, WORD templateId, const wchar_t* gridName, const wchar_t* headerText)
    : KVTPlatform::DialogImpl(resources != nullptr ? resources : OvModuleResourceHandle(), templateId),
      CPropertyCtrl2(resources != nullptr ? resources : OvModuleResourceHandle()), _headerText(headerText)
{
    setGridName(gridName);
}

// Runs while the handler bases still exist. It also follows a shutdown message that has already
// unregistered the pane, so Unregister has to bear a second call.
PropertiesPane::~PropertiesPane() { Unregister(); }

std::vector<KVTAppMessage::Handler*> PropertiesPane::paneHandlers()
{
    return {static_cast<AppShutdownMessage::Handler*>(this), static_cast<PropertiesUpdatedMessage::Handler*>(this)};
}

HWND PropertiesPane::InPlaceActivate(HWND parent)
{
    // The window is made once; a later call ignores its parent argument and returns the existing
    // window.
    if (m_hWnd == nullptr)
        Create(parent);
    return m_hWnd;
}

void PropertiesPane::createHiddenWindow()
{
    if (InPlaceActivate(nullptr) != nullptr)
        ShowWindow(m_hWnd, SW_HIDE);
}

KVTAppMessage::Response* PropertiesPane::handle(PropertiesUpdatedMessage& message)
{
    // SetProperties only replaces the held collection, so Refresh has to follow it or the list
    // view keeps the old rows.
    SetProperties(message.properties());
    Refresh();
    return nullptr;
}

KVTAppMessage::Response* PropertiesPane::handle(AppShutdownMessage&)
{
    Unregister();
    return nullptr;
}

HRESULT PropertiesPane::TableViewPut(VARIANT_BOOL on)
{
    SetTableView(on != VARIANT_FALSE);
    return S_OK;
}

HRESULT PropertiesPane::CopySelectionMember()
{
    CopySelection();
    return S_OK;
}

HRESULT PropertiesPane::SelectAllMember()
{
    SelectAll();
    return S_OK;
}

HRESULT PropertiesPane::InvokeShared(DISPID id, WORD flags, const DISPPARAMS* params, VARIANT* result)
{
    switch (id) {
    case PaneDispatch::SetViewer:
        return OvPaneControl::SetViewer(PaneDispatchArgument(params));
    case PaneDispatch::TableView: {
        // Reading the property through Invoke ends here, in line with TableViewGet; only a put
        // goes on.
        if ((flags & DISPATCH_PROPERTYPUT) == 0)
            return E_NOTIMPL;
        if (params == nullptr || params->cArgs != 1 || params->rgvarg == nullptr)
            return DISP_E_BADPARAMCOUNT;
        const VARIANT& value = params->rgvarg[0];
        // No conversion is tried: a VT_I4 holding 1 is refused, and so is a by-reference boolean.
        if (value.vt != VT_BOOL)
            return DISP_E_TYPEMISMATCH;
        return TableViewPut(value.boolVal);
    }
    case PaneDispatch::CopySelection:
        return CopySelectionMember();
    case PaneDispatch::SelectAll:
        return SelectAllMember();
    default:
        (void)result;
        return DISP_E_MEMBERNOTFOUND;
    }
}

bool PropertiesPane::paneMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

bool PropertiesPane::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // This block does not answer the message, so WM_INITDIALOG still travels on to the pane hook
    // and the grid.
    if (message == WM_INITDIALOG) {
        if (HWND list = gridList(); list != nullptr) {
            if (HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)); header != nullptr)
                SetWindowTextW(header, _headerText.c_str());
            INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES};
            InitCommonControlsEx(&classes);
            const auto extended = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
            // A zero mask replaces all extended styles at once, which is why the current ones are
            // read first and combined with the new flag.
            SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(extended | LVS_EX_FLATSB));
            // Flat scroll bars have to be initialised for the window before their properties are
            // set. The final FALSE in each call below leaves out an immediate redraw.
            InitializeFlatSB(list);
            FlatSB_SetScrollProp(list, WSB_PROP_VSTYLE, FSB_FLAT_MODE, FALSE);
            FlatSB_SetScrollProp(list, WSB_PROP_HSTYLE, FSB_FLAT_MODE, FALSE);
            FlatSB_SetScrollProp(list, WSB_PROP_CXVSCROLL, 10, FALSE);
            FlatSB_SetScrollProp(list, WSB_PROP_CYHSCROLL, 10, FALSE);
        }
    }
    // A message taken by the hook skips everything below, focus reports included.
    if (paneMessage(message, wParam, lParam, result))
        return true;
    switch (message) {
    case WM_SETFOCUS:
        ReportFocus(PropertiesBand, true);
        break;
    case WM_KILLFOCUS:
        if (gridList() != nullptr)
            ReportFocus(PropertiesBand, false);
        break;
    case WM_COMMAND:
        // Zero means the viewer took the command. Any other return lets the same WM_COMMAND reach
        // the grid; focus messages go on to it as well.
        if (ExecuteAcceleratorCommand(viewerReference(), LOWORD(wParam)) == 0) {
            result = 0;
            return true;
        }
        break;
    default:
        break;
    }
    return GridMessage(message, wParam, lParam, result);
}

// ---- The object and section panes ----

namespace {

bool NeverErase(UINT message, LRESULT& result)
{
    if (message != WM_ERASEBKGND)
        return false;
    // A nonzero answer tells Windows the background is already erased, so the default fill does
    // not run.
    result = 1;
    return true;
}

} // namespace

CObjectPropertiesCtrl::CObjectPropertiesCtrl(HINSTANCE resources)
    : PropertiesPaneClass(resources, OvRes::DlgObjectProperties, L"ObjectPropertiesCtrl", L"ObjectPropertiesCtrl Header")
{
}

CObjectPropertiesCtrl::~CObjectPropertiesCtrl() = default;

const KVTCore::KVTString& CObjectPropertiesCtrl::className() const { return OvPaneClass_CObjectPropertiesCtrl; }

bool CObjectPropertiesCtrl::paneMessage(UINT message, WPARAM, LPARAM, LRESULT& result)
{
    return NeverErase(message, result);
}

CSectionPropertiesCtrl::CSectionPropertiesCtrl(HINSTANCE resources)
    : PropertiesPaneClass(resources, OvRes::DlgSectionProperties, L"SectionPropertiesCtrl", L"SectionPropertiesCtrl Header")
{
}

CSectionPropertiesCtrl::~CSectionPropertiesCtrl() = default;

const KVTCore::KVTString& CSectionPropertiesCtrl::className() const { return OvPaneClass_CSectionPropertiesCtrl; }

KVTAppMessage::Response* CSectionPropertiesCtrl::handle(AppShutdownMessage& message)
{
    // Lets go of the section's rows before the base handler unregisters the pane.
    SetProperties(nullptr);
    return PropertiesPane::handle(message);
}

bool CSectionPropertiesCtrl::paneMessage(UINT message, WPARAM, LPARAM, LRESULT& result)
{
    return NeverErase(message, result);
}

} // namespace OvPanes

namespace OvPanes {

// A failure part way keeps the history and notes found so far but leaves `rest` null, so `rest` is
// what tells a complete split from a broken one.
OvMarkupSplit SplitMarkupProperties(IOvPropertyCollection* source)
{
    OvMarkupSplit split;
    if (source == nullptr)
        return split;
    KVTComPtr<IOvPropertyCollection> rest = OvUiFramework::OvNewPropertyCollection();
    LONG count = 0;
    if (!rest || FAILED(source->get_Count(&count)))
        return split;
    for (LONG at = 1; at <= count; ++at) {
        KVTComPtr<IDispatch> item;
        std::wstring key, name, value;
        BSTR text = nullptr;
        if (FAILED(source->ItemObject(at, item.out())) || FAILED(source->Key(at, &text)))
            return split;
        key = OvUiFramework::OvBstrText(text);
        SysFreeString(text);
        KVTComPtr<IOvPropertyRow> row = KVTQuery<IOvPropertyRow>(item.get());
        // One item that is not a property row, or whose name or value cannot be read, ends the
        // whole split.
        if (!row || FAILED(OvUiFramework::OvReadText([&](BSTR* out) { return row->get_Name(out); }, name)) ||
            FAILED(OvUiFramework::OvReadText([&](BSTR* out) { return row->get_Value(out); }, value)))
            return split;
        // With a repeated name the last value wins.
        if (name == L"History") {
            split.history = value;
            split.hasHistory = true;
        } else if (name == L"Notes") {
            // The text after the bracketed header line, or all of it.
            const std::size_t header = value.find(L"]\r\n");
            // The 3 is the length of the searched mark: in "[a]\r\nhello" it is found at 2, so the
            // notes start at 5 with "hello". A value that ends with the mark gives empty notes,
            // with hasNotes still true.
            split.notes = header == std::wstring::npos ? value : value.substr(header + 3);
            split.hasNotes = true;
        } else {
            BSTR keyText = SysAllocStringLen(key.data(), static_cast<UINT>(key.size()));
            const HRESULT hr = rest->Add(item.get(), keyText);
            // The key copy is freed before the result is tested, so a failed Add does not leak it.
            SysFreeString(keyText);
            if (FAILED(hr))
                return split;
        }
    }
    // Assigned only after every row was handled; a source without rows therefore gives an empty
    // collection, not null.
    split.rest = rest;
    return split;
}

} // namespace OvPanes

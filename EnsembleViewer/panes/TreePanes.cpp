/*
 * Gives the markups and views panes what they add to the shared tree list. Tree messages set a new
 * root or expand nodes, then rebuild the rows under the mediator's lock. Script calls come in
 * through Invoke, which unpacks the arguments and answers through a VARIANT. In the views pane a
 * context-menu request picks the node under the pointer, and a menu message arriving during that
 * request stores the values the getters hand out later. Focus changes and redraws end in the
 * viewer's Update.
 */
#include "EnsembleViewer/panes/TreePanes.h"

#include "EnsembleViewer/panes/ContentBrowserPane.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "platform/ui/ListView.h"

namespace OvPanes {

using KVTApplicationFramework::KVTAppMessage;
using OvUiFramework::OvMediatorLock;

namespace {

HINSTANCE ResourcesOr(HINSTANCE resources) { return resources != nullptr ? resources : OvModuleResourceHandle(); }

// A 32-bit unsigned property answer.
template <class Read>
HRESULT UnsignedResult(VARIANT* result, Read read)
{
    if (result == nullptr)
        return E_POINTER;
    VariantInit(result);
    // The type is set first because `read` writes straight into the VARIANT's ulVal; its HRESULT
    // becomes that of the whole call.
    result->vt = VT_UI4;
    return read(&result->ulVal);
}

HRESULT BoolResult(VARIANT* result, TreePane& pane)
{
    if (result == nullptr)
        return E_POINTER;
    VariantInit(result);
    result->vt = VT_BOOL;
    // EmptyAnswer's S_FALSE for a pane without a window passes through to the caller of Invoke,
    // with the value still set.
    return pane.EmptyAnswer(&result->boolVal);
}

// An integer argument of a call (arguments arrive reversed).
bool IntArgument(const DISPPARAMS* params, UINT index, int& value)
{
    if (params == nullptr || params->rgvarg == nullptr || index >= params->cArgs)
        return false;
    // With two arguments, index 0 reads rgvarg[1] and index 1 reads rgvarg[0].
    const VARIANT& argument = params->rgvarg[params->cArgs - 1 - index];
    switch (argument.vt) {
    case VT_I4:
        value = static_cast<int>(argument.lVal);
        return true;
    case VT_INT:
        value = argument.intVal;
        return true;
    case VT_I2:
        value = argument.iVal;
        return true;
    // Nothing is converted: a double, a string or a by-reference integer is refused, just as a
    // missing argument is.
    default:
        return false;
    }
}

} // namespace

// ---- What both panes share ----

TreePane::TreePane(HINSTANCE resources, WORD templateId, const wchar_t* windowText, const wchar_t* band)
    : CTreeCtrl2(resources, templateId), _templateId(templateId), _band(band)
{
    _windowText = windowText;
    _multiSelect = 0;
}

// Also runs after a shutdown message or ~CViewsCtrl has unregistered, so Unregister has to
// tolerate repeated calls.
TreePane::~TreePane() { Unregister(); }

std::vector<KVTAppMessage::Handler*> TreePane::paneHandlers()
{
    // Each cast names the handler base whose pointer goes into the list.
    return {static_cast<UiTreeReplaceMessage::Handler*>(this), static_cast<UiTreeRedrawMessage::Handler*>(this),
            static_cast<UiTreeEnsureNodeVisibleMessage::Handler*>(this), static_cast<AppShutdownMessage::Handler*>(this)};
}

HWND TreePane::InPlaceActivate(HWND parent)
{
    // Only the first call uses `parent`; later calls return the same window whatever parent they
    // pass.
    if (m_hWnd == nullptr)
        Create(parent);
    return m_hWnd;
}

void TreePane::createHiddenWindow()
{
    if (InPlaceActivate(nullptr) != nullptr)
        ShowWindow(m_hWnd, SW_HIDE);
}

HRESULT TreePane::EmptyAnswer(VARIANT_BOOL* empty)
{
    if (empty == nullptr)
        return E_POINTER;
    *empty = rowCount() > 0 ? VARIANT_FALSE : VARIANT_TRUE;
    return m_hWnd != nullptr ? S_OK : S_FALSE;
}

KVTAppMessage::Response* TreePane::handle(UiTreeReplaceMessage& message)
{
    OvMediatorLock hold(mediator());
    // Root and rows change under one hold of the lock, so the rows are built from the tree just
    // set.
    Root() = message.root();
    Rebuild();
    return nullptr;
}

KVTAppMessage::Response* TreePane::handle(UiTreeRedrawMessage&)
{
    OvMediatorLock hold(mediator());
    // The viewer's Update runs inside this lock too, since the override of OnFocusChanged ends
    // with it.
    OnFocusChanged();
    return nullptr;
}

KVTAppMessage::Response* TreePane::handle(UiTreeEnsureNodeVisibleMessage& message)
{
    OvMediatorLock hold(mediator());
    // The order matters: a node under a collapsed ancestor has no row until the ancestors are
    // expanded and the rows rebuilt. A node still without a row is left unscrolled.
    ExpandAncestors(message.node());
    Rebuild();
    if (const int row = FindRow(message.node()); row >= 0)
        ensureVisible(row);
    return nullptr;
}

KVTAppMessage::Response* TreePane::handle(AppShutdownMessage&)
{
    Unregister();
    return nullptr;
}

void TreePane::OnFocusChanged()
{
    CTreeCtrl2::OnFocusChanged();
    // A viewer without the private interface gets no Update.
    KVTComPtr<IOvEnsembleViewerPrivate> secret = KVTQuery<IOvEnsembleViewerPrivate>(viewerReference());
    if (secret)
        OvCallObjectMember(secret.get(), L"Update", OvMethod, {}, nullptr);
}

void TreePane::initialiseOwner()
{
    KVTPlatform::ApplyDialogInitData(m_hWnd, module(), _templateId);
    INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&classes);
    if (HWND view = list(); view != nullptr) {
        // The first value is the mask, so the list's other extended styles stay as they are.
        SendMessageW(view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FLATSB, LVS_EX_FLATSB);
        UseFlatBars(view);
    }
    ShowWindow(m_hWnd, SW_HIDE);
}

bool TreePane::ownerMessage(UINT message, WPARAM, LPARAM, LRESULT&)
{
    // The report goes first; the template's focus handling follows.
    if (message == WM_SETFOCUS || message == WM_KILLFOCUS)
        ReportFocus(_band, message == WM_SETFOCUS);
    return false;
}

// ---- The markups pane ----

CMarkupsCtrl::CMarkupsCtrl(HINSTANCE resources)
    : TreePane(ResourcesOr(resources), OvRes::DlgMarkups, L"MarkupsCtrl", L"MARKUPSBAND")
{
}

const KVTCore::KVTString& CMarkupsCtrl::className() const { return OvPaneClass_CMarkupsCtrl; }

HRESULT CMarkupsCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return PaneIdsOfNames(MarkupsMembers, names, count, ids);
}

HRESULT CMarkupsCtrl::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*)
{
    switch (id) {
    case PaneDispatch::SetViewer:
        return SetViewer(PaneDispatchArgument(params));
    // Names this pane knows but does not carry out; unknown identifiers get DISP_E_MEMBERNOTFOUND
    // instead.
    case TreeDispatch::UpdatePageItem:
    case TreeDispatch::DeleteSelectedItem:
    case TreeDispatch::SetSelectedItem:
        return E_NOTIMPL;
    case TreeDispatch::Empty:
        return BoolResult(result, *this);
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

// ---- The views pane ----

CViewsCtrl::CViewsCtrl(HINSTANCE resources)
    : TreePane(ResourcesOr(resources), OvRes::DlgViews, L"ViewsCtrl", L"VIEWSBAND")
{
}

// Must run here: once ~TreePane is reached, a virtual call finds TreePane's paneHandlers, whose
// list lacks the menu handler.
CViewsCtrl::~CViewsCtrl() { Unregister(); }

const KVTCore::KVTString& CViewsCtrl::className() const { return OvPaneClass_CViewsCtrl; }

std::vector<KVTAppMessage::Handler*> CViewsCtrl::paneHandlers()
{
    std::vector<KVTAppMessage::Handler*> handlers = TreePane::paneHandlers();
    handlers.push_back(static_cast<ViewsMenuMessage::Handler*>(this));
    return handlers;
}

KVTAppMessage::Response* CViewsCtrl::handle(ViewsMenuMessage& message)
{
    // Values 0, 1, 2 set the animation state to 2; a following 5, 0, 7 changes result and rename
    // but leaves that state at 2.
    _menuResult = message.value(0);
    _renameEnabled = message.value(1);
    if (_menuResult == 0)
        _animationState = message.value(2);
    return nullptr;
}

HRESULT CViewsCtrl::get_ContextMenu(int x, int y, ULONG* result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = 0;
    HWND view = list();
    if (view == nullptr)
        return S_OK;
    LVHITTESTINFO hit{};
    hit.pt = {x, y};
    ScreenToClient(view, &hit.pt);
    // The hit test answers -1 over no row; that, like a node without a processor, ends in S_OK
    // with a result of 0.
    const int row = static_cast<int>(SendMessageW(view, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    Node* node = row >= 0 ? nodeOfRow(row) : nullptr;
    OvUiFramework::OvUiPickProcessor* processor = node != nullptr ? node->pickProcessor() : nullptr;
    if (processor == nullptr)
        return S_OK;
    processor->pickSet().clear();
    processor->pickSet().push_back(node);
    // Cleared so that a request no message answers yields 0 and not the previous menu's result.
    _menuResult = 0;
    // The answer arrives as a menu message while this call runs.
    processor->processContextPicks();
    *result = _menuResult;
    return S_OK;
}

// Answers from the last menu message, so it is meaningful after get_ContextMenu; a request that
// ends early, over no row, leaves the older value.
HRESULT CViewsCtrl::get_EnableRename(ULONG* enabled)
{
    if (enabled == nullptr)
        return E_POINTER;
    *enabled = _renameEnabled;
    return S_OK;
}

HRESULT CViewsCtrl::get_AnimationState(ULONG* state)
{
    if (state == nullptr)
        return E_POINTER;
    *state = _animationState;
    return S_OK;
}

HRESULT CViewsCtrl::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    return PaneIdsOfNames(ViewsMembers, names, count, ids);
}

HRESULT CViewsCtrl::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*)
{
    switch (id) {
    case PaneDispatch::SetViewer:
        return SetViewer(PaneDispatchArgument(params));
    case TreeDispatch::Empty:
        return BoolResult(result, *this);
    case TreeDispatch::ContextMenu: {
        int x = 0, y = 0;
        // Both coordinates are checked before anything is picked.
        if (!IntArgument(params, 0, x) || !IntArgument(params, 1, y))
            return DISP_E_TYPEMISMATCH;
        return UnsignedResult(result, [&](ULONG* out) { return get_ContextMenu(x, y, out); });
    }
    case TreeDispatch::EnableRename:
        return UnsignedResult(result, [&](ULONG* out) { return get_EnableRename(out); });
    case TreeDispatch::AnimationState:
        return UnsignedResult(result, [&](ULONG* out) { return get_AnimationState(out); });
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

} // namespace OvPanes

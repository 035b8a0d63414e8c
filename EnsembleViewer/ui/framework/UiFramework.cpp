/*
 * Carries the shared machinery of panes, tree nodes, mediators and processors. A processor given a
 * viewer takes its automation interface, connects, and only then does its first work. Connecting
 * fills in the mediators and puts handlers on the dispatchers, so that what the processor sends
 * reaches mediators and observer. Teardown goes through _disconnect, reached either from _detach,
 * which clears the content first, or from _shutdown, which runs once. The subclass hooks decide
 * which of these steps do anything.
 */
#include "EnsembleViewer/ui/framework/UiFramework.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"

#include "EnsembleViewer/ui/observer/ObjectObserver.h"
#include "platform/gdi/Gdi.h"

namespace OvUiFramework {

bool OvUiControl::attach(IEnsembleViewer* viewer)
{
    _viewer = viewer;
    // The null viewer is already stored here; only the pairing from an earlier attach stays.
    if (viewer == nullptr)
        return _mediator != nullptr;
    std::vector<OvUiMediator*>* list = viewer->mediators();
    // The size is read afresh each step: a mediator may join meanwhile.
    for (std::size_t i = 0; list != nullptr && i < list->size(); ++i) {
        OvUiMediator* candidate = (*list)[i];
        if (candidate != nullptr && candidate->accepts(this)) {
            _mediator = candidate;
            break;
        }
    }
    return _mediator != nullptr;
}

OvUiTreeNode::~OvUiTreeNode()
{
    // Deep trees go without recursion: grandchildren are moved up to a
    // work list before their parent is deleted.
    std::vector<OvUiTreeNode*> pending;
    // The swap leaves this node childless, and the loop then owns the whole subtree. For a child A
    // with children A1 and A2, pending goes from {A} to {A1, A2} before A is deleted.
    pending.swap(_children);
    while (!pending.empty()) {
        OvUiTreeNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr)
            continue;
        pending.insert(pending.end(), node->_children.begin(), node->_children.end());
        // Without this the nested destructor would delete the grandchildren that pending still
        // holds. With it each nested destructor finds an empty list, so the stack stays one level
        // deep at any tree depth.
        node->_children.clear();
        delete node;
    }
}

void OvUiTreeNode::destroy(OvUiTreeNode* node) noexcept { delete node; }

OvUiBitmap* LoadUiBitmap(HMODULE module, UINT id)
{
    // The cast keeps the low 16 bits of the id, the range of an integer resource name.
    HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(static_cast<WORD>(id)));
    if (bitmap == nullptr)
        return nullptr;
    OvUiBitmap* image = OvUiBitmap::FromBitmap(bitmap);
    // The handle is released whether or not an image came out of it; a null image goes to the
    // caller as it is.
    DeleteObject(bitmap);
    return image;
}

bool OvUiMediatorBase::_named(OvUiControl* pane, std::initializer_list<const char*> names)
{
    if (pane == nullptr)
        return false;
    const KVTCore::KVTString& name = pane->className();
    for (const char* candidate : names)
        if (name == KVTCore::KVTString(candidate))
            return true;
    return false;
}

void OvUiMediatorBase::registerHandlers(KVTApplicationFramework::KVTAppMessageDispatcher& source)
{
    for (KVTApplicationFramework::KVTAppMessage::Handler* handler : _handlers())
        source.registerMessageHandler(handler);
}

void OvUiMediatorBase::unregisterHandlers(KVTApplicationFramework::KVTAppMessageDispatcher& source)
{
    // The handler list is asked for afresh, so _handlers must answer the same pointers as at
    // registration, or some stay on the source.
    for (KVTApplicationFramework::KVTAppMessage::Handler* handler : _handlers())
        source.unregisterMessageHandler(handler);
}

// The most derived destructor has run _shutdown while its parts lived.
OvProcessorBase::~OvProcessorBase() = default;

bool OvProcessorBase::setViewer(IEnsembleViewer* viewer)
{
    _viewer = viewer;
    if (viewer == nullptr)
        return _mediatorKnown();
    _ovViewer = KVTComPtr<IOvEnsembleViewer>();
    // The result is not looked at: a viewer without this interface leaves _ovViewer empty, and
    // _connect then hooks no events.
    viewer->QueryInterface(IID_IOvEnsembleViewer, _ovViewer.outVoid());
    _connect();
    _firstWork();
    return _mediatorKnown();
}

HRESULT OvProcessorBase::_callViewer(const wchar_t* name, WORD access, std::initializer_list<VARIANT> arguments,
                                     VARIANT* result)
{
    return OvCallObjectMember(_ovViewer.get(), name, access, arguments, result);
}

HRESULT OvProcessorBase::_setCommandState(const wchar_t* command, LONG state)
{
    KVTVariant name;
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(command);
    // SysAllocString answers null for a null command too, so that case also ends as E_OUTOFMEMORY.
    if (name.bstrVal == nullptr)
        return E_OUTOFMEMORY;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = state;
    return _callViewer(L"CommandState", OvPut, {name, value}, nullptr);
}

HRESULT OvProcessorBase::_viewerStateWord(std::uint32_t& word)
{
    word = 0;
    KVTComPtr<IOvEnsembleViewerPrivate> priv;
    if (!_ovViewer || FAILED(_ovViewer->QueryInterface(IID_IOvEnsembleViewerPrivate, priv.outVoid())) || !priv)
        return E_NOINTERFACE;
    KVTVariant state;
    const HRESULT hr = priv->ViewerState_CObject(&state);
    if (FAILED(hr))
        return hr;
    // Any other variant type, or a null record, still answers S_OK with the word left at 0.
    if (state.vt == (VT_BYREF | VT_UI4) && state.byref != nullptr)
        word = static_cast<const ViewerState*>(state.byref)->word();
    return S_OK;
}

// The title is written only once both questions are answered; on false it keeps the caller's text.
bool OvProcessorBase::_classicDocumentTitle(std::wstring& title)
{
    KVTVariant classic, document;
    // Asked for every section shown: the member by name only where the
    // viewer does not answer itself.
    if (bool known = false; _viewer != nullptr && SUCCEEDED(_viewer->classicPackage(known))) {
        if (!known)
            return false;
    } else if (FAILED(_callViewer(L"IsClassicKVT", OvGet, {}, &classic)) || classic.vt != VT_BOOL ||
               classic.boolVal == VARIANT_FALSE) {
        return false;
    }
    if (FAILED(_callViewer(L"DocumentName", OvGet, {}, &document)) || document.vt != VT_BSTR)
        return false;
    // A null BSTR stands for an empty string, so it gives an empty title and still answers true.
    title.assign(document.bstrVal != nullptr ? document.bstrVal : L"");
    if (std::size_t at = title.rfind(L'\\'); at != std::wstring::npos)
        title.erase(0, at + 1);
    if (std::size_t at = title.rfind(L'/'); at != std::wstring::npos)
        title.erase(0, at + 1);
    // The folders must be gone before this cut: "C:\a.b\plan" would otherwise end as "C:\a". Only
    // the last extension goes, so "plan.v2.kvt" becomes "plan.v2".
    if (std::size_t at = title.rfind(L'.'); at != std::wstring::npos)
        title.erase(at);
    return true;
}

void OvProcessorBase::_connect()
{
    if (_viewer == nullptr)
        return;
    // A failure stops the connection where it happened.
    try {
        // This comes first because _mediatorKnown, asked further down, depends on what is found
        // here.
        if (std::vector<OvUiMediator*>* list = _viewer->mediators())
            _findMediators(*list);
        if (_followsObserver()) {
            if (ObjectFramework::ObjectObserverImpl* observer = _viewer->objectObserver()) {
                // The link runs both ways: the observer's handlers listen on this dispatcher, and
                // the selection handler listens on the observer's.
                observer->registerHandlers(_dispatcher);
                if (KVTApplicationFramework::KVTAppMessage::Handler* handler = _selectionHandler())
                    observer->dispatcher().registerMessageHandler(handler);
            }
        }
        _registerFurther();
        if (_mediatorKnown())
            _registerMediators();
        if (_ovViewer)
            hookEvents(_ovViewer.get(), _hookedEvents());
    } catch (...) {
    }
}

void OvProcessorBase::_disconnect()
{
    if (_viewer == nullptr)
        return;
    // Sent while the handlers are still registered; after the steps below they would not hear it.
    if (_shutdownOnDisconnect()) {
        AppShutdownMessage shutdown;
        DispatchToHandlers(shutdown, _dispatcher);
    }
    if (_followsObserver()) {
        if (ObjectFramework::ObjectObserverImpl* observer = _viewer->objectObserver()) {
            observer->unregisterHandlers(_dispatcher);
            if (KVTApplicationFramework::KVTAppMessage::Handler* handler = _selectionHandler())
                observer->dispatcher().unregisterMessageHandler(handler);
        }
    }
    _unregisterFurther();
    if (_mediatorKnown())
        _unregisterMediators();
    unhookEvents();
}

void OvProcessorBase::_detach()
{
    // Clearing precedes _disconnect so that the mediators are still listening when the content
    // empties.
    _clearContent();
    if (!_ovViewer)
        return;
    _disconnect();
    // The mediators are forgotten only after _disconnect, which needs them to take their handlers
    // off; the viewer pointer goes last for the same reason.
    _forgetMediators();
    _ovViewer = KVTComPtr<IOvEnsembleViewer>();
    _viewer = nullptr;
}

void OvProcessorBase::_shutdown()
{
    if (_shutDown)
        return;
    // Set before any message goes out, so a call made from a handler returns at once.
    _shutDown = true;
    // _disconnect sends nothing once the viewer is null, so this send also covers a detached
    // processor. While a viewer is still held, the handlers hear the message here and again from
    // _disconnect, and must bear both.
    if (_shutdownOnDisconnect()) {
        AppShutdownMessage shutdown;
        DispatchToHandlers(shutdown, _dispatcher);
    }
    _disconnect();
    // A processor that still holds the viewer's interface lets it go here.
    _ovViewer = KVTComPtr<IOvEnsembleViewer>();
    _viewer = nullptr;
}

} // namespace OvUiFramework

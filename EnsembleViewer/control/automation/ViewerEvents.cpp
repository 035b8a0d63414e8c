/*
 * Holds the data of three script-visible event objects: two that describe a user-interface item
 * and one that describes a menu item. Each is given its event type text at construction and
 * afterwards acts as a store, with texts and VARIANTs going in and out as copies through the
 * ValueFields functions. The handled object of the show event is the exception, being shared by
 * reference count. The class factory reaches the constructors through CreateEvent, which turns a
 * failed allocation into a result code.
 */
#include "EnsembleViewer/control/automation/ViewerEvents.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/ClassCreator.h"
#include "EnsembleViewer/control/automation/ValueFields.h"
#include "platform/com/ClassRegistry.h"

#include <new>

template <class Interface>
OvViewerEventObject<Interface>::OvViewerEventObject(const wchar_t* eventType) : _eventType(SysAllocString(eventType))
{
    // A constructor has no result to return, so the failure travels as an exception up to
    // CreateEvent.
    if (_eventType == nullptr)
        throw std::bad_alloc();
}

template <class Interface>
HRESULT OvViewerEventObject<Interface>::get_EventType(BSTR* type)
{
    // There is no setter, so the type stays as constructed; each call gives the caller a string of
    // its own to free.
    return OvGetTextField(_eventType, type);
}

template <class Interface>
OvUiItemEvent<Interface>::OvUiItemEvent(const wchar_t* eventType) : OvViewerEventObject<Interface>(eventType)
{
    // Both must be valid empty VARIANTs from the start, because the setters and the destructor
    // clear them without asking whether they were ever set.
    VariantInit(&_state);
    VariantInit(&_data);
}

template <class Interface>
OvUiItemEvent<Interface>::~OvUiItemEvent()
{
    SysFreeString(_itemName);
    VariantClear(&_state);
    VariantClear(&_data);
}

template <class Interface>
HRESULT OvUiItemEvent<Interface>::get_ItemName(BSTR* name)
{
    return OvGetTextField(_itemName, name);
}

template <class Interface>
HRESULT OvUiItemEvent<Interface>::put_ItemName(BSTR name)
{
    return OvPutTextField(_itemName, name);
}

template <class Interface>
HRESULT OvUiItemEvent<Interface>::get_State(VARIANT* state)
{
    return OvGetValueField(_state, state);
}

template <class Interface>
HRESULT OvUiItemEvent<Interface>::put_State(VARIANT state)
{
    // The parameter still belongs to the caller, who clears it after the call, so the field needs
    // its own copy.
    return OvPutValueField(_state, &state);
}

template <class Interface>
HRESULT OvUiItemEvent<Interface>::get_Data(VARIANT* data)
{
    return OvGetValueField(_data, data);
}

template <class Interface>
HRESULT OvUiItemEvent<Interface>::put_Data(VARIANT data)
{
    return OvPutValueField(_data, &data);
}

COvViewerEvent_UpdateUiItem::COvViewerEvent_UpdateUiItem() : OvUiItemEvent(L"UPDATEUIITEM") {}

COvViewerEvent_ShowUiItem::COvViewerEvent_ShowUiItem() : OvUiItemEvent(L"SHOWUIITEM") {}

COvViewerEvent_ShowUiItem::~COvViewerEvent_ShowUiItem()
{
    if (_handled != nullptr)
        _handled->Release();
}

void* COvViewerEvent_ShowUiItem::_extraInterface(REFIID iid)
{
    // The show event also answers for the update event's interface, so code that knows only the
    // latter can read the item's name, state and data. Other identifiers go on to the base.
    if (IsEqualIID(iid, IID_IOvViewerEvent_UpdateUiItem))
        return static_cast<IOvViewerEvent_UpdateUiItem*>(this);
    return OvUiItemEvent::_extraInterface(iid);
}

HRESULT COvViewerEvent_ShowUiItem::get_Handled(IUnknown** handled)
{
    if (handled == nullptr)
        return E_POINTER;
    *handled = _handled;
    // The caller receives a reference of its own and must release it. With nothing stored the
    // answer is null and still S_OK.
    if (_handled != nullptr)
        _handled->AddRef();
    return S_OK;
}

HRESULT COvViewerEvent_ShowUiItem::put_Handled(IUnknown* handled)
{
    // The new object gains its reference before the old one loses its own. When both are the same
    // object holding its last reference, the reverse order would destroy it before it is stored
    // again.
    if (handled != nullptr)
        handled->AddRef();
    if (_handled != nullptr)
        _handled->Release();
    _handled = handled;
    return S_OK;
}

CreateUIMenuItem::CreateUIMenuItem() : OvViewerEventObject(L"CREATEUIMENUITEM") {}

CreateUIMenuItem::~CreateUIMenuItem()
{
    // Texts that were never set are null, which SysFreeString accepts.
    for (BSTR text : _texts)
        SysFreeString(text);
}

HRESULT CreateUIMenuItem::get_Id(BSTR* out) { return OvGetTextField(_texts[Id], out); }
HRESULT CreateUIMenuItem::get_Command(BSTR* out) { return OvGetTextField(_texts[Command], out); }
HRESULT CreateUIMenuItem::get_Image(BSTR* out) { return OvGetTextField(_texts[Image], out); }
HRESULT CreateUIMenuItem::get_Text(BSTR* out) { return OvGetTextField(_texts[Text], out); }
HRESULT CreateUIMenuItem::get_Mnemonic(BSTR* out) { return OvGetTextField(_texts[Mnemonic], out); }
HRESULT CreateUIMenuItem::get_Shortcut(BSTR* out) { return OvGetTextField(_texts[Shortcut], out); }

HRESULT CreateUIMenuItem::get_Rollover(LONG* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = _rollover;
    return S_OK;
}

HRESULT CreateUIMenuItem::get_Enabled(LONG* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = _enabled;
    return S_OK;
}

HRESULT CreateUIMenuItem::CreateMenuItem(BSTR id, BSTR command, BSTR image, BSTR text, BSTR mnemonic, BSTR shortcut,
                                         LONG rollover, LONG enabled)
{
    // The loop pairs arguments and fields by position, so this order has to match the index names
    // the getters use.
    const BSTR given[TextCount] = {id, command, image, text, mnemonic, shortcut};
    for (int at = 0; at < TextCount; ++at) {
        // A null argument clears its field. A failure stops the loop at once: if the fourth text
        // cannot be copied, the first three are already new, while the later texts and both
        // numbers keep their former values.
        const HRESULT hr = OvPutTextField(_texts[at], given[at]);
        if (FAILED(hr))
            return hr;
    }
    _rollover = rollover;
    _enabled = enabled;
    return S_OK;
}

namespace {

// The event type's copy may fail in the constructor.
template <class T, class First>
HRESULT CreateEvent(IUnknown* outer, REFIID iid, void** out)
{
    // The factory's callers expect an HRESULT, and a C++ exception must not cross a COM boundary.
    try {
        return OvCreateObject<T, First>(outer, iid, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace

HRESULT OvRegisterViewerEventClasses() noexcept
{
    // The list is built before OvFirstFailure sees it, so all three registrations are attempted
    // even when an earlier one fails.
    return OvFirstFailure({
        KVTRegisterClass(CLSID_CreateUIMenuItem, L"Revisor.CreateUIMenuItem.1", L"Revisor.CreateUIMenuItem",
                         CreateEvent<CreateUIMenuItem, ICreateUIMenuItem>),
        KVTRegisterClass(CLSID_COvViewerEvent_ShowUiItem, L"Revisor.ShowUiItem.1", L"Revisor.ShowUiItem",
                         CreateEvent<COvViewerEvent_ShowUiItem, IOvViewerEvent_ShowUiItem>),
        KVTRegisterClass(CLSID_COvViewerEvent_UpdateUiItem, L"Revisor.UpdateUiItem.1", L"Revisor.UpdateUiItem",
                         CreateEvent<COvViewerEvent_UpdateUiItem, IOvViewerEvent_UpdateUiItem>),
    });
}

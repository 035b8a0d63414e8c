// The control's outgoing events: one firing routine per event copies the
// arguments and walks the connected sinks on the calling thread.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "platform/com/ErrorInfo.h"

#include <new>

namespace {

// A copy of an event's text; a copy that fails for lack of memory travels
// as a null text.
class EventText {
public:
    explicit EventText(BSTR source) noexcept
        : _text(source != nullptr ? SysAllocStringLen(source, SysStringLen(source)) : nullptr)
    {
    }
    EventText(const EventText&) = delete;
    EventText& operator=(const EventText&) = delete;
    ~EventText() { SysFreeString(_text); }
    operator BSTR() const noexcept { return _text; }

private:
    BSTR _text;
};

// A deep copy of an event's value; a failed copy travels as VT_ERROR with
// the failing code.
class EventValue {
public:
    explicit EventValue(const VARIANT& source) noexcept
    {
        VariantInit(&_value);
        OvViewerEventRecord::copyInto(_value, source);
    }
    EventValue(const EventValue&) = delete;
    EventValue& operator=(const EventValue&) = delete;
    ~EventValue() { VariantClear(&_value); }
    operator VARIANT() const noexcept { return _value; }

private:
    VARIANT _value;
};

// A reference held on an event's object for the walk.
template <class I>
class EventObject {
public:
    explicit EventObject(I* object) noexcept : _object(object)
    {
        if (_object != nullptr)
            _object->AddRef();
    }
    EventObject(const EventObject&) = delete;
    EventObject& operator=(const EventObject&) = delete;
    ~EventObject()
    {
        if (_object != nullptr)
            _object->Release();
    }
    operator I*() const noexcept { return _object; }

private:
    I* _object;
};

using HandledEvent = EventObject<IUnknown>;
using Object = EventObject<IDispatch>;

} // namespace

HRESULT COvEnsembleViewer::FireEventToSinks(const std::function<HRESULT(IOvViewerEvents*)>& call,
                                            bool stopAtFailure)
{
    // The walk's state is one reference: a closure that small is held in
    // the function object itself, not in a block made for every event.
    struct Walk {
        const std::function<HRESULT(IOvViewerEvents*)>& call;
        const bool stopAtFailure;
        HRESULT result = S_OK;
        bool stopped = false;
    } walk{call, stopAtFailure};
    m_events.fanOut([&walk](IUnknown* sink) {
        if (walk.stopped)
            return;
        HRESULT hr = E_FAIL;
        try {
            hr = walk.call(static_cast<IOvViewerEvents*>(sink));
        } catch (...) {
            hr = E_FAIL;
        }
        walk.result = hr;
        if (FAILED(hr)) {
            // A failing sink's error information is read and dropped; the
            // others still get the event.
            IErrorInfo* info = nullptr;
            if (GetErrorInfo(0, &info) == S_OK && info != nullptr)
                info->Release();
            walk.stopped = walk.stopAtFailure;
        }
    });
    return walk.result;
}

HRESULT COvEnsembleViewer::Fire_OnBeginDraw(LONG reason, IUnknown* rect)
{
    HandledEvent r(rect);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnBeginDraw(reason, r); });
}

HRESULT COvEnsembleViewer::Fire_OnEndDraw(LONG reason, const VARIANT& result)
{
    EventValue v(result);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnEndDraw(reason, v); });
}

HRESULT COvEnsembleViewer::Fire_OnMouseMove(LONG buttons, INT x, INT y, IUnknown* handled)
{
    HandledEvent h(handled);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnMouseMove(buttons, x, y, h); });
}

HRESULT COvEnsembleViewer::_firePoint(HRESULT (IOvViewerEvents::*event)(INT, INT, IUnknown*), INT x, INT y,
                                      IUnknown* handled)
{
    HandledEvent h(handled);
    return FireEventToSinks([&](IOvViewerEvents* s) { return (s->*event)(x, y, h); });
}

HRESULT COvEnsembleViewer::Fire_OnLButtonDown(INT x, INT y, IUnknown* handled)
{
    return _firePoint(&IOvViewerEvents::OnLButtonDown, x, y, handled);
}
HRESULT COvEnsembleViewer::Fire_OnLButtonUp(INT x, INT y, IUnknown* handled)
{
    return _firePoint(&IOvViewerEvents::OnLButtonUp, x, y, handled);
}
HRESULT COvEnsembleViewer::Fire_OnLButtonDblClick(INT x, INT y, IUnknown* handled)
{
    return _firePoint(&IOvViewerEvents::OnLButtonDblClick, x, y, handled);
}
HRESULT COvEnsembleViewer::Fire_OnMButtonDown(INT x, INT y, IUnknown* handled)
{
    return _firePoint(&IOvViewerEvents::OnMButtonDown, x, y, handled);
}
HRESULT COvEnsembleViewer::Fire_OnMButtonUp(INT x, INT y, IUnknown* handled)
{
    return _firePoint(&IOvViewerEvents::OnMButtonUp, x, y, handled);
}
HRESULT COvEnsembleViewer::Fire_OnMButtonDblClick(INT x, INT y, IUnknown* handled)
{
    return _firePoint(&IOvViewerEvents::OnMButtonDblClick, x, y, handled);
}
HRESULT COvEnsembleViewer::Fire_OnRButtonDown(INT x, INT y, IUnknown* handled)
{
    return _firePoint(&IOvViewerEvents::OnRButtonDown, x, y, handled);
}
HRESULT COvEnsembleViewer::Fire_OnRButtonUp(INT x, INT y, IUnknown* handled)
{
    return _firePoint(&IOvViewerEvents::OnRButtonUp, x, y, handled);
}
HRESULT COvEnsembleViewer::Fire_OnRButtonDblClick(INT x, INT y, IUnknown* handled)
{
    return _firePoint(&IOvViewerEvents::OnRButtonDblClick, x, y, handled);
}

HRESULT COvEnsembleViewer::Fire_OnMouseWheel(INT x, INT y, INT wheelDelta, IUnknown* handled)
{
    HandledEvent h(handled);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnMouseWheel(x, y, wheelDelta, h); });
}

HRESULT COvEnsembleViewer::Fire_OnExecuteURL(IDispatch* link, INT index, IUnknown* handled)
{
    Object l(link);
    HandledEvent h(handled);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnExecuteURL(l, index, h); });
}

HRESULT COvEnsembleViewer::Fire_OnOverURL(INT x, INT y, IDispatch* link, IUnknown* handled)
{
    Object l(link);
    HandledEvent h(handled);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnOverURL(x, y, l, h); });
}

HRESULT COvEnsembleViewer::Fire_OnLeaveURL(INT x, INT y, IDispatch* link)
{
    Object l(link);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnLeaveURL(x, y, l); });
}

HRESULT COvEnsembleViewer::Fire_OnKeyDown(LONG character, IUnknown* handled)
{
    HandledEvent h(handled);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnKeyDown(character, h); });
}

HRESULT COvEnsembleViewer::Fire_OnKeyUp(LONG character, IUnknown* handled)
{
    HandledEvent h(handled);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnKeyUp(character, h); });
}

HRESULT COvEnsembleViewer::Fire_OnOverObject(IDispatch* node, IUnknown* handled)
{
    Object n(node);
    HandledEvent h(handled);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnOverObject(n, h); });
}

HRESULT COvEnsembleViewer::Fire_OnLeaveObject(IDispatch* node)
{
    Object n(node);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnLeaveObject(n); });
}

HRESULT COvEnsembleViewer::Fire_OnSelectObject(IDispatch* node, IUnknown* handled)
{
    Object n(node);
    HandledEvent h(handled);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnSelectObject(n, h); });
}

HRESULT COvEnsembleViewer::Fire_OnBeginLoadItem(BSTR itemType, const VARIANT& data)
{
    EventText t(itemType);
    EventValue d(data);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnBeginLoadItem(t, d); });
}

HRESULT COvEnsembleViewer::Fire_OnEndLoadItem(BSTR itemName, const VARIANT& data, const VARIANT& result)
{
    EventText t(itemName);
    EventValue d(data), r(result);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnEndLoadItem(t, d, r); });
}

HRESULT COvEnsembleViewer::_fireItem(HRESULT (IOvViewerEvents::*event)(BSTR, VARIANT, VARIANT, IUnknown*),
                                     BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled)
{
    EventText t(item);
    EventValue st(state), d(data);
    HandledEvent h(handled);
    return FireEventToSinks([&](IOvViewerEvents* s) { return (s->*event)(t, st, d, h); });
}

HRESULT COvEnsembleViewer::Fire_OnShowUiItem(BSTR item, const VARIANT& state, const VARIANT& data,
                                             IUnknown* handled)
{
    return _fireItem(&IOvViewerEvents::OnShowUiItem, item, state, data, handled);
}

HRESULT COvEnsembleViewer::Fire_OnUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data)
{
    EventText t(item);
    EventValue st(state), d(data);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnUpdateUiItem(t, st, d); });
}

HRESULT COvEnsembleViewer::Fire_OnCommand(INT message, LONG wParam, LONG lParam, IUnknown* handled)
{
    HandledEvent h(handled);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnCommand(message, wParam, lParam, h); });
}

HRESULT COvEnsembleViewer::Fire_OnInitLoadItem(BSTR itemType, const VARIANT& state, const VARIANT& data,
                                               IUnknown* handled)
{
    return _fireItem(&IOvViewerEvents::OnInitLoadItem, itemType, state, data, handled);
}

HRESULT COvEnsembleViewer::Fire_OnInitLoadItemQueued(BSTR itemType, const VARIANT& state, const VARIANT& data,
                                                     IUnknown* handled)
{
    // The record's values as they stand, no copies; the first failing
    // sink ends the walk.
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnInitLoadItem(itemType, state, data, handled); },
                            true);
}

HRESULT COvEnsembleViewer::Fire_OnUnloadItem(BSTR itemType, const VARIANT& state, const VARIANT& data,
                                             IUnknown* handled)
{
    return _fireItem(&IOvViewerEvents::OnUnloadItem, itemType, state, data, handled);
}

HRESULT COvEnsembleViewer::Fire_OnEventGroup(const VARIANT& data)
{
    EventValue d(data);
    return FireEventToSinks([&](IOvViewerEvents* s) { return s->OnEventGroup(d); });
}

HRESULT COvEnsembleViewer::Fire_OnExecuteCommandEx(BSTR itemType, const VARIANT& state, const VARIANT& data,
                                                   IUnknown* handled)
{
    return _fireItem(&IOvViewerEvents::OnExecuteCommandEx, itemType, state, data, handled);
}

// ---- EventLauncher ----

void COvEnsembleViewer::FireBeginDraw(LONG reason, IUnknown* rect)
{
    OvSwallowing([&] { Fire_OnBeginDraw(reason, rect); });
}

void COvEnsembleViewer::FireEndDraw(LONG reason, VARIANT result)
{
    OvSwallowing([&] {
        if (GetCurrentThreadId() == uiThreadId()) {
            Fire_OnEndDraw(reason, result);
            _saveHistoryIfAsked();
        } else if (CanPostPrivateMessage()) {
            // The queue fires it on the user-interface thread, saves the
            // history there when asked, and frees the copy.
            if (auto* copy = new (std::nothrow) VARIANT) {
                VariantInit(copy);
                OvViewerEventRecord::copyInto(*copy, result);
                if (!PostPrivateMessage(WM_VIEWER_ENDDRAW, static_cast<WPARAM>(reason),
                                        reinterpret_cast<LPARAM>(copy))) {
                    VariantClear(copy);
                    delete copy;
                }
            }
        }
    });
}

void COvEnsembleViewer::_saveHistoryIfAsked()
{
    // The view history asked to be saved at the next end of drawing; a
    // failed save tries again at the next one.
    if (m_openFlags[2] && m_hostViewer != nullptr && SUCCEEDED(m_hostViewer->_SaveHistory()))
        m_openFlags[2] = false;
}

void COvEnsembleViewer::FireMouseMove(LONG buttons, INT x, INT y, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnMouseMove(buttons, x, y, handled); });
}
void COvEnsembleViewer::FireLButtonDown(INT x, INT y, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnLButtonDown(x, y, handled); });
}
void COvEnsembleViewer::FireLButtonUp(INT x, INT y, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnLButtonUp(x, y, handled); });
}
void COvEnsembleViewer::FireLButtonDblClick(INT x, INT y, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnLButtonDblClick(x, y, handled); });
}
void COvEnsembleViewer::FireMButtonDown(INT x, INT y, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnMButtonDown(x, y, handled); });
}
void COvEnsembleViewer::FireMButtonUp(INT x, INT y, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnMButtonUp(x, y, handled); });
}
void COvEnsembleViewer::FireMButtonDblClick(INT x, INT y, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnMButtonDblClick(x, y, handled); });
}
void COvEnsembleViewer::FireRButtonDown(INT x, INT y, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnRButtonDown(x, y, handled); });
}
void COvEnsembleViewer::FireRButtonUp(INT x, INT y, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnRButtonUp(x, y, handled); });
}
void COvEnsembleViewer::FireRButtonDblClick(INT x, INT y, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnRButtonDblClick(x, y, handled); });
}
void COvEnsembleViewer::FireExecuteURL(IDispatch* link, INT index, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnExecuteURL(link, index, handled); });
}
void COvEnsembleViewer::FireOverURL(INT x, INT y, IDispatch* link, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnOverURL(x, y, link, handled); });
}
void COvEnsembleViewer::FireLeaveURL(INT x, INT y, IDispatch* link)
{
    OvSwallowing([&] { Fire_OnLeaveURL(x, y, link); });
}
void COvEnsembleViewer::FireOverObject(IDispatch* node, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnOverObject(node, handled); });
}
void COvEnsembleViewer::FireLeaveObject(IDispatch* node)
{
    OvSwallowing([&] { Fire_OnLeaveObject(node); });
}
void COvEnsembleViewer::FireSelectObject(IDispatch* node, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnSelectObject(node, handled); });
}
void COvEnsembleViewer::FireKeyDown(LONG character, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnKeyDown(character, handled); });
}
void COvEnsembleViewer::FireKeyUp(LONG character, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnKeyUp(character, handled); });
}
void COvEnsembleViewer::FireMouseWheel(INT x, INT y, INT wheelDelta, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnMouseWheel(x, y, wheelDelta, handled); });
}
void COvEnsembleViewer::FireCommand(INT message, LONG wParam, LONG lParam, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnCommand(message, wParam, lParam, handled); });
}
void COvEnsembleViewer::FireInitLoadItem(BSTR itemType, VARIANT state, VARIANT data, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnInitLoadItem(itemType, state, data, handled); });
}
void COvEnsembleViewer::FireUnloadItem(BSTR itemType, VARIANT state, VARIANT data, IUnknown* handled)
{
    OvSwallowing([&] { Fire_OnUnloadItem(itemType, state, data, handled); });
}

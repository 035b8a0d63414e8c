#pragma once

// What other parts of the module see of the viewer control: its interface,
// its private interface (the viewer-state record) and its events. The
// control raises the events on its user-interface thread through its
// connection point for IOvViewerEvents.

#include "platform/com/ConnectionPoint.h"
#include "platform/com/Variant.h"

inline constexpr IID IID_IOvEnsembleViewer{0x7A3E1101, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x01, 0x01}};
inline constexpr IID IID_IOvEnsembleViewerPrivate{0x7A3E1102, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x01, 0x02}};
inline constexpr IID IID_IOvViewerEvents{0x7A3E1103, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x01, 0x03}};
inline constexpr IID IID_IOvViewer{0x7A3E1104, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x01, 0x04}};

// The control itself; its members come with the control.
struct IOvEnsembleViewer : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvEnsembleViewer;

protected:
    ~IOvEnsembleViewer() = default;
};

// The viewer as panes and dialogs are handed it; ReservedProperty20 is the
// control behind it (VT_DISPATCH). Its other members come with the
// control's automation.
struct IOvViewer : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvViewer;
    virtual HRESULT get_ReservedProperty20(VARIANT* out) = 0;
    // The help at a topic: the host's shows it, the control's own does
    // nothing.
    virtual HRESULT _ShowHelp(BSTR topic)
    {
        (void)topic;
        return S_OK;
    }

protected:
    ~IOvViewer() = default;
};

struct IOvEnsembleViewerPrivate : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvEnsembleViewerPrivate;
    // The control's ViewerState record, by reference (VT_BYREF | VT_UI4,
    // `byref` its address); the record lives as long as the control.
    virtual HRESULT ViewerState_CObject(VARIANT* out) = 0;
    // The control object itself (VT_BYREF, its internal interface's
    // address), for in-process callers of the module.
    virtual HRESULT get_CObject(VARIANT* out) = 0;

protected:
    ~IOvEnsembleViewerPrivate() = default;
};

// The control's 30 outgoing events, in the order of their dispatch
// identifiers (1 to 30). `handled` answers IOvEventArgs: listeners read it
// and set it to claim the event; it may be null.
struct IOvViewerEvents : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvViewerEvents;
    virtual HRESULT OnBeginDraw(LONG reason, IUnknown* rect) = 0;
    virtual HRESULT OnEndDraw(LONG reason, VARIANT result) = 0;
    virtual HRESULT OnMouseMove(LONG buttons, INT x, INT y, IUnknown* handled) = 0;
    virtual HRESULT OnLButtonDown(INT x, INT y, IUnknown* handled) = 0;
    virtual HRESULT OnLButtonUp(INT x, INT y, IUnknown* handled) = 0;
    virtual HRESULT OnLButtonDblClick(INT x, INT y, IUnknown* handled) = 0;
    virtual HRESULT OnMButtonDown(INT x, INT y, IUnknown* handled) = 0;
    virtual HRESULT OnMButtonUp(INT x, INT y, IUnknown* handled) = 0;
    virtual HRESULT OnMButtonDblClick(INT x, INT y, IUnknown* handled) = 0;
    virtual HRESULT OnRButtonDown(INT x, INT y, IUnknown* handled) = 0;
    virtual HRESULT OnRButtonUp(INT x, INT y, IUnknown* handled) = 0;
    virtual HRESULT OnRButtonDblClick(INT x, INT y, IUnknown* handled) = 0;
    virtual HRESULT OnMouseWheel(INT x, INT y, INT wheelDelta, IUnknown* handled) = 0;
    virtual HRESULT OnExecuteURL(IDispatch* link, INT index, IUnknown* handled) = 0;
    virtual HRESULT OnOverURL(INT x, INT y, IDispatch* link, IUnknown* handled) = 0;
    virtual HRESULT OnLeaveURL(INT x, INT y, IDispatch* link) = 0;
    virtual HRESULT OnKeyDown(LONG character, IUnknown* handled) = 0;
    virtual HRESULT OnKeyUp(LONG character, IUnknown* handled) = 0;
    virtual HRESULT OnOverObject(IDispatch* node, IUnknown* handled) = 0;
    virtual HRESULT OnLeaveObject(IDispatch* node) = 0;
    virtual HRESULT OnSelectObject(IDispatch* node, IUnknown* handled) = 0;
    virtual HRESULT OnBeginLoadItem(BSTR itemType, VARIANT data) = 0;
    virtual HRESULT OnEndLoadItem(BSTR itemName, VARIANT data, VARIANT result) = 0;
    // Item "PROGRESS": state VARIANT_TRUE while a load is shown, another
    // state when it ends.
    virtual HRESULT OnShowUiItem(BSTR item, VARIANT state, VARIANT data, IUnknown* handled) = 0;
    // Item "PROGRESS": the data's low byte and second byte are two
    // percentages.
    virtual HRESULT OnUpdateUiItem(BSTR item, VARIANT state, VARIANT data) = 0;
    virtual HRESULT OnCommand(INT message, LONG wParam, LONG lParam, IUnknown* handled) = 0;
    virtual HRESULT OnInitLoadItem(BSTR itemType, VARIANT state, VARIANT data, IUnknown* handled) = 0;
    virtual HRESULT OnUnloadItem(BSTR item, VARIANT state, VARIANT data, IUnknown* handled) = 0;
    virtual HRESULT OnEventGroup(VARIANT data) = 0;
    virtual HRESULT OnExecuteCommandEx(BSTR itemType, VARIANT state, VARIANT data, IUnknown* handled) = 0;

protected:
    ~IOvViewerEvents() = default;
};

// A sink that answers every event with S_OK: listeners override the events
// they follow.
class OvViewerEventSink : public KVTComObject<IOvViewerEvents> {
public:
    HRESULT OnBeginDraw(LONG, IUnknown*) override { return S_OK; }
    HRESULT OnEndDraw(LONG, VARIANT) override { return S_OK; }
    HRESULT OnMouseMove(LONG, INT, INT, IUnknown*) override { return S_OK; }
    HRESULT OnLButtonDown(INT, INT, IUnknown*) override { return S_OK; }
    HRESULT OnLButtonUp(INT, INT, IUnknown*) override { return S_OK; }
    HRESULT OnLButtonDblClick(INT, INT, IUnknown*) override { return S_OK; }
    HRESULT OnMButtonDown(INT, INT, IUnknown*) override { return S_OK; }
    HRESULT OnMButtonUp(INT, INT, IUnknown*) override { return S_OK; }
    HRESULT OnMButtonDblClick(INT, INT, IUnknown*) override { return S_OK; }
    HRESULT OnRButtonDown(INT, INT, IUnknown*) override { return S_OK; }
    HRESULT OnRButtonUp(INT, INT, IUnknown*) override { return S_OK; }
    HRESULT OnRButtonDblClick(INT, INT, IUnknown*) override { return S_OK; }
    HRESULT OnMouseWheel(INT, INT, INT, IUnknown*) override { return S_OK; }
    HRESULT OnExecuteURL(IDispatch*, INT, IUnknown*) override { return S_OK; }
    HRESULT OnOverURL(INT, INT, IDispatch*, IUnknown*) override { return S_OK; }
    HRESULT OnLeaveURL(INT, INT, IDispatch*) override { return S_OK; }
    HRESULT OnKeyDown(LONG, IUnknown*) override { return S_OK; }
    HRESULT OnKeyUp(LONG, IUnknown*) override { return S_OK; }
    HRESULT OnOverObject(IDispatch*, IUnknown*) override { return S_OK; }
    HRESULT OnLeaveObject(IDispatch*) override { return S_OK; }
    HRESULT OnSelectObject(IDispatch*, IUnknown*) override { return S_OK; }
    HRESULT OnBeginLoadItem(BSTR, VARIANT) override { return S_OK; }
    HRESULT OnEndLoadItem(BSTR, VARIANT, VARIANT) override { return S_OK; }
    HRESULT OnShowUiItem(BSTR, VARIANT, VARIANT, IUnknown*) override { return S_OK; }
    HRESULT OnUpdateUiItem(BSTR, VARIANT, VARIANT) override { return S_OK; }
    HRESULT OnCommand(INT, LONG, LONG, IUnknown*) override { return S_OK; }
    HRESULT OnInitLoadItem(BSTR, VARIANT, VARIANT, IUnknown*) override { return S_OK; }
    HRESULT OnUnloadItem(BSTR, VARIANT, VARIANT, IUnknown*) override { return S_OK; }
    HRESULT OnEventGroup(VARIANT) override { return S_OK; }
    HRESULT OnExecuteCommandEx(BSTR, VARIANT, VARIANT, IUnknown*) override { return S_OK; }
};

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

// The control itself; its members come with the control.
struct IOvEnsembleViewer : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvEnsembleViewer;

protected:
    ~IOvEnsembleViewer() = default;
};

struct IOvEnsembleViewerPrivate : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvEnsembleViewerPrivate;
    // The control's ViewerState record, by reference (VT_BYREF | VT_UI4,
    // `byref` its address); the record lives as long as the control.
    virtual HRESULT ViewerState_CObject(VARIANT* out) = 0;

protected:
    ~IOvEnsembleViewerPrivate() = default;
};

// `handled` answers IOvEventArgs: listeners read it and set it to claim
// the event.
struct IOvViewerEvents : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvViewerEvents;
    virtual HRESULT OnUnloadItem(BSTR item, VARIANT state, VARIANT data, IUnknown* handled) = 0;
    // Item "PROGRESS": state VARIANT_TRUE while a load is shown, another
    // state when it ends.
    virtual HRESULT OnShowUiItem(BSTR item, VARIANT state, VARIANT data, IUnknown* handled) = 0;
    // Item "PROGRESS": the data's low byte and second byte are two
    // percentages.
    virtual HRESULT OnUpdateUiItem(BSTR item, VARIANT state, VARIANT data) = 0;

protected:
    ~IOvViewerEvents() = default;
};

#pragma once

// The control's events as plain operations, handed to the presenter
// factories so that presenters raise mouse, key, link and object events.
// The order of the operations is the order sibling modules are built
// against. Each swallows every failure of the firing. All but FireEndDraw
// run on the control's user-interface thread; FireEndDraw may be called
// from any thread and hands itself over to that thread.

#include "platform/com/Variant.h"

class EventLauncher {
public:
    virtual ~EventLauncher() = default;
    virtual void FireBeginDraw(LONG reason, IUnknown* rect) = 0;
    virtual void FireEndDraw(LONG reason, VARIANT result) = 0;
    virtual void FireMouseMove(LONG buttons, INT x, INT y, IUnknown* handled) = 0;
    virtual void FireLButtonDown(INT x, INT y, IUnknown* handled) = 0;
    virtual void FireLButtonUp(INT x, INT y, IUnknown* handled) = 0;
    virtual void FireLButtonDblClick(INT x, INT y, IUnknown* handled) = 0;
    virtual void FireMButtonDown(INT x, INT y, IUnknown* handled) = 0;
    virtual void FireMButtonUp(INT x, INT y, IUnknown* handled) = 0;
    virtual void FireMButtonDblClick(INT x, INT y, IUnknown* handled) = 0;
    virtual void FireRButtonDown(INT x, INT y, IUnknown* handled) = 0;
    virtual void FireRButtonUp(INT x, INT y, IUnknown* handled) = 0;
    virtual void FireRButtonDblClick(INT x, INT y, IUnknown* handled) = 0;
    virtual void FireExecuteURL(IDispatch* link, INT index, IUnknown* handled) = 0;
    virtual void FireOverURL(INT x, INT y, IDispatch* link, IUnknown* handled) = 0;
    virtual void FireLeaveURL(INT x, INT y, IDispatch* link) = 0;
    virtual void FireOverObject(IDispatch* node, IUnknown* handled) = 0;
    virtual void FireLeaveObject(IDispatch* node) = 0;
    virtual void FireSelectObject(IDispatch* node, IUnknown* handled) = 0;
    virtual void FireKeyDown(LONG character, IUnknown* handled) = 0;
    virtual void FireKeyUp(LONG character, IUnknown* handled) = 0;
    virtual void FireMouseWheel(INT x, INT y, INT wheelDelta, IUnknown* handled) = 0;
    virtual void FireCommand(INT message, LONG wParam, LONG lParam, IUnknown* handled) = 0;
    virtual void FireInitLoadItem(BSTR itemType, VARIANT state, VARIANT data, IUnknown* handled) = 0;
    virtual void FireUnloadItem(BSTR itemType, VARIANT state, VARIANT data, IUnknown* handled) = 0;
};

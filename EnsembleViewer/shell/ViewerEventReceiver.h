#pragma once

// A receiver of the viewer's events for processors and dialogs: it hooks
// the chosen IOvViewerEvents events of one viewer once (one sink advised on
// the viewer's connection point), hands them to its virtual handlers, and
// unhooks. Item names compare exactly (OvNameEquals). User-interface
// thread; a receiver may unhook from inside one of its handlers.

#include "EnsembleViewer/shell/ViewerInterfaces.h"

#include <cstdint>

class ViewerEventReceiver {
public:
    enum Event : std::uint32_t {
        BeginLoadItem = 0x1,
        EndLoadItem = 0x2,
        UpdateUiItem = 0x4,
        UnloadItem = 0x8,
        ShowUiItem = 0x10,
    };

    ViewerEventReceiver() = default;
    ViewerEventReceiver(const ViewerEventReceiver&) = delete;
    ViewerEventReceiver& operator=(const ViewerEventReceiver&) = delete;
    // Unhooks.
    virtual ~ViewerEventReceiver();

    // Hooks `events` (Event bits) of the viewer, which must answer
    // IConnectionPointContainer with an IOvViewerEvents point. Hooked
    // already: only the bits change. E_POINTER without a viewer, E_FAIL
    // when it has no such point or refuses the sink.
    HRESULT hookEvents(IUnknown* viewer, std::uint32_t events);
    void unhookEvents() noexcept;
    bool eventsHooked() const noexcept { return _sink != nullptr; }

    // The handlers of the hooked events; each answers S_OK unless a
    // receiver says otherwise.
    virtual HRESULT onBeginLoadItem(BSTR item, const VARIANT& data);
    virtual HRESULT onEndLoadItem(BSTR item, const VARIANT& data, const VARIANT& result);
    virtual HRESULT onUpdateUiItem(BSTR item, const VARIANT& state, const VARIANT& data);
    virtual HRESULT onUnloadItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled);
    virtual HRESULT onShowUiItem(BSTR item, const VARIANT& state, const VARIANT& data, IUnknown* handled);

private:
    class Sink;
    Sink* _sink = nullptr;
    KVTComPtr<IConnectionPoint> _point;
    DWORD _cookie = 0;
};

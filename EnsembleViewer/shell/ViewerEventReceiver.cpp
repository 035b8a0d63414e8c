/*
 * Connects a receiver to a viewer's events through a reference-counted sink that is separate from
 * the receiver. The viewer calls the sink, which checks the chosen bits and passes the event to
 * the receiver's virtual handler. As others may hold the sink longer than the receiver lives, its
 * pointer back is cleared on unhooking.
 */
#include "EnsembleViewer/shell/ViewerEventReceiver.h"

// The sink advised on the viewer: it forwards the chosen events while its
// owner is attached and answers every other with S_OK.
class ViewerEventReceiver::Sink final : public OvViewerEventSink {
public:
    Sink(ViewerEventReceiver* owner, std::uint32_t events) : _owner(owner), _events(events) {}
    void detach() noexcept { _owner = nullptr; }
    void choose(std::uint32_t events) noexcept { _events = events; }

    HRESULT OnBeginLoadItem(BSTR item, VARIANT data) override
    {
        // The sink touches none of its members once the handler returns, so the handler may unhook
        // and thereby release the sink.
        return wants(BeginLoadItem) ? _owner->onBeginLoadItem(item, data) : S_OK;
    }
    HRESULT OnEndLoadItem(BSTR item, VARIANT data, VARIANT result) override
    {
        return wants(EndLoadItem) ? _owner->onEndLoadItem(item, data, result) : S_OK;
    }
    HRESULT OnUpdateUiItem(BSTR item, VARIANT state, VARIANT data) override
    {
        return wants(UpdateUiItem) ? _owner->onUpdateUiItem(item, state, data) : S_OK;
    }
    HRESULT OnUnloadItem(BSTR item, VARIANT state, VARIANT data, IUnknown* handled) override
    {
        return wants(UnloadItem) ? _owner->onUnloadItem(item, state, data, handled) : S_OK;
    }
    HRESULT OnShowUiItem(BSTR item, VARIANT state, VARIANT data, IUnknown* handled) override
    {
        return wants(ShowUiItem) ? _owner->onShowUiItem(item, state, data, handled) : S_OK;
    }

private:
    // With events 0x5, BeginLoadItem (0x1) and UpdateUiItem (0x4) pass, while EndLoadItem (0x2)
    // gives zero and is answered here.
    bool wants(std::uint32_t event) const noexcept { return _owner != nullptr && (_events & event) != 0; }

    ViewerEventReceiver* _owner;
    std::uint32_t _events;
};

ViewerEventReceiver::~ViewerEventReceiver() { unhookEvents(); }

HRESULT ViewerEventReceiver::hookEvents(IUnknown* viewer, std::uint32_t events)
{
    if (viewer == nullptr)
        return E_POINTER;
    // The viewer argument is ignored in this case: to move to another viewer, call unhookEvents
    // first.
    if (_sink != nullptr) {
        _sink->choose(events);
        return S_OK;
    }
    KVTComPtr<IConnectionPointContainer> container;
    KVTComPtr<IConnectionPoint> point;
    if (FAILED(viewer->QueryInterface(IID_IConnectionPointContainer, container.outVoid())) || !container ||
        FAILED(container->FindConnectionPoint(IID_IOvViewerEvents, point.out())) || !point)
        return E_FAIL;
    Sink* sink = KVTComObject<IOvViewerEvents>::Create<Sink>(this, events);
    if (sink == nullptr)
        return E_OUTOFMEMORY;
    DWORD cookie = 0;
    if (FAILED(point->Advise(static_cast<IOvViewerEvents*>(sink), &cookie))) {
        // Gives up the reference held since Create. The members are set only after Advise
        // succeeds, so a failed hook leaves the receiver unhooked and free to try again.
        sink->Release();
        return E_FAIL;
    }
    _sink = sink;
    _point = point;
    _cookie = cookie;
    return S_OK;
}

void ViewerEventReceiver::unhookEvents() noexcept
{
    if (_sink == nullptr)
        return;
    // Detached first: an unhook from inside a handler leaves a fan-out that
    // is still walking with a sink that forwards nothing more.
    _sink->detach();
    // The cookie from Advise names this connection; the point drops its own reference to the sink,
    // and the Release below drops the receiver's.
    if (_point)
        _point->Unadvise(_cookie);
    _sink->Release();
    _sink = nullptr;
    _cookie = 0;
    _point = KVTComPtr<IConnectionPoint>();
}

// The VARIANT references lead to the sink method's parameters, so an override that needs the data
// after returning must copy it.
HRESULT ViewerEventReceiver::onBeginLoadItem(BSTR, const VARIANT&) { return S_OK; }
HRESULT ViewerEventReceiver::onEndLoadItem(BSTR, const VARIANT&, const VARIANT&) { return S_OK; }
HRESULT ViewerEventReceiver::onUpdateUiItem(BSTR, const VARIANT&, const VARIANT&) { return S_OK; }
HRESULT ViewerEventReceiver::onUnloadItem(BSTR, const VARIANT&, const VARIANT&, IUnknown*) { return S_OK; }
HRESULT ViewerEventReceiver::onShowUiItem(BSTR, const VARIANT&, const VARIANT&, IUnknown*) { return S_OK; }

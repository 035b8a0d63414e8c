/*
 * Reaches the host application through a short chain: a new host application object gives a
 * service handler for the viewer, and the handler takes numbered requests. OvHostServiceHandler
 * runs the first two steps and OvRequestHostService adds the third. OvAskNavigationShown skips the
 * chain and queries its source directly. The command table is kept here too, filled by the four
 * OvAdd functions.
 */
#include "EnsembleViewer/control/commands/HostServices.h"

#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "platform/com/ClassRegistry.h"

namespace {

// A null result comes with a failing hr: success without an object is turned into E_NOINTERFACE.
KVTComPtr<IOvHostApplication> MakeHostApplication(HRESULT& hr)
{
    KVTComPtr<IOvHostApplication> host;
    hr = CoCreateInstance(CLSID_OvHostApplication, nullptr, CLSCTX_INPROC_SERVER, IID_IOvHostApplication,
                          host.outVoid());
    if (SUCCEEDED(hr) && !host)
        hr = E_NOINTERFACE;
    return host;
}

} // namespace

bool OvIsHosted(IUnknown* viewer)
{
    HRESULT hr = S_OK;
    KVTComPtr<IOvHostApplication> host = MakeHostApplication(hr);
    if (!host)
        return false;
    KVTComPtr<IUnknown> taken;
    return SUCCEEDED(host->ObjectForViewer(viewer, taken.out()));
}

KVTComPtr<IOvServiceHandler> OvHostServiceHandler(IUnknown* viewer, HRESULT* last)
{
    HRESULT hr = S_OK;
    KVTComPtr<IOvServiceHandler> services;
    KVTComPtr<IOvHostApplication> host = MakeHostApplication(hr);
    if (host) {
        // The host tells its viewers apart by the control's interface.
        auto control = KVTQuery<IOvEnsembleViewer>(viewer);
        hr = host->ServiceHandler(control ? static_cast<IUnknown*>(control.get()) : viewer, services.out());
        // The same rule for the handler, so OvRequestHostService can return hr as its error
        // whenever the handler is null.
        if (SUCCEEDED(hr) && !services)
            hr = E_FAIL;
    }
    if (last != nullptr)
        *last = hr;
    return services;
}

HRESULT OvRequestHostService(IUnknown* viewer, LONG service, VARIANT* argument)
{
    HRESULT hr = S_OK;
    KVTComPtr<IOvServiceHandler> services = OvHostServiceHandler(viewer, &hr);
    if (!services)
        return hr;
    return services->RequestService(service, argument);
}

bool OvAskNavigationShown(IUnknown* source, KVTVariant& answer)
{
    auto services = KVTQuery<IOvServiceHandler>(source);
    if (!services)
        return false;
    VariantClear(&answer);
    answer.vt = VT_BOOL;
    answer.boolVal = VARIANT_FALSE;
    services->RequestService(33, &answer);
    return true;
}

const OvCommandHandlers& OvFrameCommandHandlers()
{
    // Built on the first call and shared afterwards; C++ runs this initialisation once even with
    // several threads.
    static const OvCommandHandlers handlers = [] {
        OvCommandHandlers made;
        OvAddNavigationHandlers(made);
        OvAddPaneHandlers(made);
        OvAddDisplayHandlers(made);
        OvAddFileHandlers(made);
        return made;
    }();
    return handlers;
}

/*
 * Registers a COM class whose creation callback makes a new finder for each request. The callback
 * captures the handler given at registration, and the finders it makes all answer that same
 * handler, or none.
 */
#include "EnsembleViewer/shell/ServiceFinder.h"

#include "platform/com/ClassRegistry.h"

namespace {

class Finder final : public KVTComObject<IOvServiceHandlerFinder> {
public:
    explicit Finder(IOvServiceHandler* handler) : _handler(handler) {}
    HRESULT GetHandler(IOvServiceHandler** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = _handler.get();
        // The out pointer is already null here, and S_FALSE passes SUCCEEDED, so a caller must
        // test the pointer too.
        if (*out == nullptr)
            return S_FALSE;
        (*out)->AddRef();
        return S_OK;
    }

private:
    KVTComPtr<IOvServiceHandler> _handler;
};

} // namespace

HRESULT OvRegisterServiceHandlerFinderStandIn(IOvServiceHandler* handler) noexcept
{
    KVTComPtr<IOvServiceHandler> held(handler);
    return KVTRegisterClass(CLSID_OvServiceHandlerFinder, L"OvCommon.OvServiceHandlerFinder.1",
                            OvServiceHandlerFinderProgId, [held](IUnknown* outer, REFIID iid, void** out) -> HRESULT {
                                if (outer != nullptr)
                                    return CLASS_E_NOAGGREGATION;
                                Finder* finder = KVTComObject<IOvServiceHandlerFinder>::Create<Finder>(held.get());
                                if (finder == nullptr)
                                    return E_OUTOFMEMORY;
                                const HRESULT hr = finder->QueryInterface(iid, out);
                                // Gives up the callback's own reference: after a successful query
                                // the caller's reference keeps the finder alive, after a failed
                                // one nothing does.
                                finder->Release();
                                return hr;
                            });
}

void OvUnregisterServiceHandlerFinderStandIn() noexcept { KVTUnregisterClass(CLSID_OvServiceHandlerFinder); }

#pragma once

// The host platform's service-handler finder: an in-process class that
// answers the host's service handler, and its stand-in, which answers the
// handler a test gives it.

#include "EnsembleViewer/shell/HostObjects.h"

inline constexpr IID IID_IOvServiceHandlerFinder{0x7A3E1011, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x11}};
inline constexpr CLSID CLSID_OvServiceHandlerFinder{0x7A3E2017, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x97}};

// The ProgID whose class-root key tells that the host platform is installed.
inline constexpr const wchar_t* OvServiceHandlerFinderProgId = L"OvCommon.OvServiceHandlerFinder";

// The host's language resource module, as a pointer-width handle (VT_UI8).
constexpr LONG ServiceHostResourceModule = 7;

struct IOvServiceHandlerFinder : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvServiceHandlerFinder;
    // S_FALSE and null when the host has no handler.
    virtual HRESULT GetHandler(IOvServiceHandler** out) = 0;

protected:
    ~IOvServiceHandlerFinder() = default;
};

// Registers the finder class (and its ProgID key); every finder made
// answers `handler` (none when null). Unregistering removes both.
HRESULT OvRegisterServiceHandlerFinderStandIn(IOvServiceHandler* handler) noexcept;
void OvUnregisterServiceHandlerFinderStandIn() noexcept;

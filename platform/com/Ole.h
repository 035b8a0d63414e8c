#pragma once

// The embedding interfaces of a control, with the operations this module's
// control uses; the rest of each interface is not carried.

#include "platform/com/ErrorInfo.h"
#include "platform/com/Unknown.h"
#include "platform/Types.h"

struct MSG;

inline constexpr IID IID_IOleClientSite{0x00000118, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleObject{0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleWindow{0x00000114, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleInPlaceActiveObject{0x00000117, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IProvideClassInfo{0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IProvideClassInfo2{0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

// The container's side of an embedded object; only its identity is carried.
struct IOleClientSite : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOleClientSite;

protected:
    ~IOleClientSite() = default;
};

struct IOleObject : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOleObject;
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    // The site with a reference, or null.
    virtual HRESULT GetClientSite(IOleClientSite** site) = 0;

protected:
    ~IOleObject() = default;
};

// An object that has a window; E_FAIL while it has none.
struct IOleWindow : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOleWindow;
    virtual HRESULT GetWindow(HWND* window) = 0;

protected:
    ~IOleWindow() = default;
};

struct IOleInPlaceActiveObject : IOleWindow {
    static constexpr const IID& InterfaceId = IID_IOleInPlaceActiveObject;
    // S_OK when the object translated the key, S_FALSE otherwise.
    virtual HRESULT TranslateAccelerator(MSG* msg) = 0;

protected:
    ~IOleInPlaceActiveObject() = default;
};

constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

// Type information is not carried (no type libraries): GetClassInfo may
// answer E_NOTIMPL; the default source's identity is always available.
struct IProvideClassInfo : IUnknown {
    static constexpr const IID& InterfaceId = IID_IProvideClassInfo;
    virtual HRESULT GetClassInfo(ITypeInfo** out) = 0;

protected:
    ~IProvideClassInfo() = default;
};

struct IProvideClassInfo2 : IProvideClassInfo {
    static constexpr const IID& InterfaceId = IID_IProvideClassInfo2;
    virtual HRESULT GetGUID(DWORD kind, GUID* out) = 0;

protected:
    ~IProvideClassInfo2() = default;
};


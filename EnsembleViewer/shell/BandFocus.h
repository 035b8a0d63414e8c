#pragma once

// The control's band-focus service: the panes tell it which band of the
// container holds the keyboard focus ("CONTENTBROWSERBAND", ...), and it
// passes that on to the container as the "FOCUSBAND" item event.

#include "platform/com/Variant.h"

inline constexpr IID IID_IOvUiMediator{0x7A3E1303, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x03, 0x03}};
inline constexpr IID IID_IOvUiBandFocusMediator{0x7A3E1304, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x03, 0x04}};

struct IOvUiMediator : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvUiMediator;

protected:
    ~IOvUiMediator() = default;
};

struct IOvUiBandFocusMediator : IOvUiMediator {
    static constexpr const IID& InterfaceId = IID_IOvUiBandFocusMediator;
    virtual HRESULT FocusBand(BSTR band, VARIANT_BOOL focused) = 0;

protected:
    ~IOvUiBandFocusMediator() = default;
};

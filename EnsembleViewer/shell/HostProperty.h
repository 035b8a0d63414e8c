#pragma once

// The common components' property object: one package property for
// scripts, plugged onto the toolkit's property by address. The control
// makes one per property of its package properties list.

#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

inline constexpr IID IID_IOvPropertyObject{0x7A3E1044, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x44}};
inline constexpr CLSID CLSID_OvPropertyObject{0x7A3E2044, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0xC4}};

struct IOvPropertyObject : IUnknown {
    static constexpr const IID& InterfaceId = IID_IOvPropertyObject;
    // VT_BYREF with the address of a KVTToolkit::KVTProperty plugs it on
    // (the property must outlive the object); anything else unplugs it.
    virtual HRESULT put_Parent(VARIANT parent) = 0;
    // E_FAIL while unplugged.
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT get_Category(BSTR* category) = 0;
    virtual HRESULT get_Value(BSTR* value) = 0;

protected:
    ~IOvPropertyObject() = default;
};

// The stand-in of that class ("OvCommon.OvProperty.1"); registered with the
// other host stand-ins.
class OvPropertyObjectStandIn : public KVTComObject<IOvPropertyObject> {
public:
    HRESULT put_Parent(VARIANT parent) override;
    HRESULT get_Name(BSTR* name) override;
    HRESULT get_Category(BSTR* category) override;
    HRESULT get_Value(BSTR* value) override;

private:
    const void* _property = nullptr;
};

HRESULT OvRegisterPropertyObjectStandIn() noexcept;

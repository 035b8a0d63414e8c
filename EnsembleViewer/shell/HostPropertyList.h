#pragma once

// The host's property collection and property row: the rows the property
// panes show. A collection keeps its rows in order, addressable by a
// 1-based index and by key; several rows may share a key (rows are added
// under their category), and a key lookup finds the first.

#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline constexpr IID IID_IOvPropertyRow{0x7A3E100F, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x0F}};
inline constexpr IID IID_IOvPropertyCollection{0x7A3E1010, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x10}};
inline constexpr CLSID CLSID_OvPropertyRow{0x7A3E2018, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x98}};
inline constexpr CLSID CLSID_OvPropertyCollection{0x7A3E2019, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0, 0x99}};

struct IOvPropertyRow : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvPropertyRow;
    // Each get answers a new BSTR (null for a text never set).
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT put_Name(BSTR text) = 0;
    virtual HRESULT get_Value(BSTR* out) = 0;
    virtual HRESULT put_Value(BSTR text) = 0;
    virtual HRESULT get_Type(BSTR* out) = 0;
    virtual HRESULT put_Type(BSTR text) = 0;
    virtual HRESULT get_Units(BSTR* out) = 0;
    virtual HRESULT put_Units(BSTR text) = 0;
    virtual HRESULT get_Category(BSTR* out) = 0;
    virtual HRESULT put_Category(BSTR text) = 0;
    // VT_BYREF pointing at a KVTToolkit::KVTProperty: its five texts are
    // copied; anything else is E_INVALIDARG.
    virtual HRESULT Initialize(VARIANT property) = 0;

protected:
    ~IOvPropertyRow() = default;
};

struct IOvPropertyCollection : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvPropertyCollection;
    virtual HRESULT Initialize(LONG flag) = 0;
    virtual HRESULT get_Count(LONG* count) = 0;
    // VT_I4 (or VT_I2) 1-based index, or a VT_BSTR key (the first row
    // added under it); answers the row's IDispatch.
    virtual HRESULT Item(VARIANT index, VARIANT* row) = 0;
    // The key of the 1-based index-th row.
    virtual HRESULT Key(LONG index, BSTR* key) = 0;
    // The first row added under the key, or E_INVALIDARG.
    virtual HRESULT ItemByKey(BSTR key, IDispatch** row) = 0;
    virtual HRESULT Add(IDispatch* row, BSTR key) = 0;
    // Every row of the other collection after this one's, with its key.
    virtual HRESULT Append(IOvPropertyCollection* other) = 0;
    // The row at the 1-based index itself, with a reference.
    virtual HRESULT ItemObject(LONG index, IDispatch** row) = 0;

protected:
    ~IOvPropertyCollection() = default;
};

class OvPropertyRowStandIn : public KVTComObject<IOvPropertyRow> {
public:
    OV_NO_TYPE_INFO
    HRESULT get_Name(BSTR* out) override;
    HRESULT put_Name(BSTR text) override;
    HRESULT get_Value(BSTR* out) override;
    HRESULT put_Value(BSTR text) override;
    HRESULT get_Type(BSTR* out) override;
    HRESULT put_Type(BSTR text) override;
    HRESULT get_Units(BSTR* out) override;
    HRESULT put_Units(BSTR text) override;
    HRESULT get_Category(BSTR* out) override;
    HRESULT put_Category(BSTR text) override;
    HRESULT Initialize(VARIANT property) override;

private:
    enum Text { NameText, ValueText, TypeText, UnitsText, CategoryText, TextCount };
    HRESULT _get(Text which, BSTR* out);
    HRESULT _put(Text which, BSTR text);

    // A text never set reads as null.
    std::wstring _texts[TextCount];
    bool _set[TextCount] = {};
};

class OvPropertyCollectionStandIn : public KVTComObject<IOvPropertyCollection> {
public:
    OV_NO_TYPE_INFO
    ~OvPropertyCollectionStandIn() override;
    HRESULT Initialize(LONG flag) override;
    HRESULT get_Count(LONG* count) override;
    HRESULT Item(VARIANT index, VARIANT* row) override;
    HRESULT Key(LONG index, BSTR* key) override;
    HRESULT ItemByKey(BSTR key, IDispatch** row) override;
    HRESULT Add(IDispatch* row, BSTR key) override;
    HRESULT Append(IOvPropertyCollection* other) override;
    HRESULT ItemObject(LONG index, IDispatch** row) override;

    LONG flag() const noexcept { return _flag; }

private:
    LONG _flag = 0;
    std::vector<std::pair<std::wstring, IDispatch*>> _rows;
};

// Registers both classes ("OvCommon.OvPropertyRow.1",
// "OvCommon.OvPropertyCollection.1") for CoCreateInstance.
HRESULT OvRegisterPropertyListStandIns() noexcept;

// Tests: the n-th operation from now on (1 = the next) of any row or
// collection, creation included, fails with E_FAIL; 0 turns it off.
void OvFailPropertyListCall(std::uint64_t nth) noexcept;

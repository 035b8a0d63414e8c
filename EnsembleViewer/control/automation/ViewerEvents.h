#pragma once

// The small objects an event group carries to the container: an item to
// take a new state, an item to show (with an object the container marks
// handled), and a menu item to create. They only carry values; the
// container calls their members directly (no calls by dispatch number).

#include "EnsembleViewer/control/ModuleLock.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "platform/com/Variant.h"

inline constexpr IID IID_IOvViewerEvent_Base{0x7A3E1601, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x06, 0x01}};
inline constexpr IID IID_IOvViewerEvent_UpdateUiItem{0x7A3E1602, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x06, 0x02}};
inline constexpr IID IID_IOvViewerEvent_ShowUiItem{0x7A3E1603, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x06, 0x03}};
inline constexpr IID IID_ICreateUIMenuItem{0x7A3E1604, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x06, 0x04}};

struct IOvViewerEvent_Base : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvViewerEvent_Base;
    virtual HRESULT get_EventType(BSTR* type) = 0;

protected:
    ~IOvViewerEvent_Base() = default;
};

struct IOvViewerEvent_UpdateUiItem : IOvViewerEvent_Base {
    static constexpr const IID& InterfaceId = IID_IOvViewerEvent_UpdateUiItem;
    virtual HRESULT get_ItemName(BSTR* name) = 0;
    virtual HRESULT put_ItemName(BSTR name) = 0;
    virtual HRESULT get_State(VARIANT* state) = 0;
    virtual HRESULT put_State(VARIANT state) = 0;
    virtual HRESULT get_Data(VARIANT* data) = 0;
    virtual HRESULT put_Data(VARIANT data) = 0;

protected:
    ~IOvViewerEvent_UpdateUiItem() = default;
};

// The host's event-arguments object is no IDispatch: Handled is IUnknown.
struct IOvViewerEvent_ShowUiItem : IOvViewerEvent_UpdateUiItem {
    static constexpr const IID& InterfaceId = IID_IOvViewerEvent_ShowUiItem;
    virtual HRESULT get_Handled(IUnknown** handled) = 0;
    virtual HRESULT put_Handled(IUnknown* handled) = 0;

protected:
    ~IOvViewerEvent_ShowUiItem() = default;
};

struct ICreateUIMenuItem : IOvViewerEvent_Base {
    static constexpr const IID& InterfaceId = IID_ICreateUIMenuItem;
    virtual HRESULT get_Id(BSTR* out) = 0;
    virtual HRESULT get_Command(BSTR* out) = 0;
    virtual HRESULT get_Image(BSTR* out) = 0;
    virtual HRESULT get_Text(BSTR* out) = 0;
    virtual HRESULT get_Mnemonic(BSTR* out) = 0;
    virtual HRESULT get_Shortcut(BSTR* out) = 0;
    virtual HRESULT get_Rollover(LONG* out) = 0;
    virtual HRESULT get_Enabled(LONG* out) = 0;
    virtual HRESULT CreateMenuItem(BSTR id, BSTR command, BSTR image, BSTR text, BSTR mnemonic, BSTR shortcut,
                                   LONG rollover, LONG enabled) = 0;

protected:
    ~ICreateUIMenuItem() = default;
};

// The shared part: the event type, the module lock and IDispatch without
// type information or calls (E_NOTIMPL).
template <class Interface>
class OvViewerEventObject : public KVTComObject<Interface> {
public:
    OV_NO_TYPE_INFO_ONLY
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT get_EventType(BSTR* type) override;
    ~OvViewerEventObject() override { SysFreeString(_eventType); }

protected:
    // Throws std::bad_alloc when the type cannot be copied.
    explicit OvViewerEventObject(const wchar_t* eventType);
    void* _extraInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IOvViewerEvent_Base) ? static_cast<IOvViewerEvent_Base*>(this) : nullptr;
    }

private:
    BSTR _eventType;
    OvModuleLock _lock;
};

// Name, state and data of an item; the shared body of the two item events.
template <class Interface>
class OvUiItemEvent : public OvViewerEventObject<Interface> {
public:
    HRESULT get_ItemName(BSTR* name) override;
    HRESULT put_ItemName(BSTR name) override;
    HRESULT get_State(VARIANT* state) override;
    HRESULT put_State(VARIANT state) override;
    HRESULT get_Data(VARIANT* data) override;
    HRESULT put_Data(VARIANT data) override;
    ~OvUiItemEvent() override;

protected:
    explicit OvUiItemEvent(const wchar_t* eventType);

private:
    BSTR _itemName = nullptr;
    VARIANT _state;
    VARIANT _data;
};

class COvViewerEvent_UpdateUiItem : public OvUiItemEvent<IOvViewerEvent_UpdateUiItem> {
public:
    COvViewerEvent_UpdateUiItem();
};

class COvViewerEvent_ShowUiItem : public OvUiItemEvent<IOvViewerEvent_ShowUiItem> {
public:
    COvViewerEvent_ShowUiItem();
    ~COvViewerEvent_ShowUiItem() override;
    HRESULT get_Handled(IUnknown** handled) override;
    HRESULT put_Handled(IUnknown* handled) override;

protected:
    void* _extraInterface(REFIID iid) override;

private:
    IUnknown* _handled = nullptr;
};

class CreateUIMenuItem : public OvViewerEventObject<ICreateUIMenuItem> {
public:
    CreateUIMenuItem();
    ~CreateUIMenuItem() override;
    HRESULT get_Id(BSTR* out) override;
    HRESULT get_Command(BSTR* out) override;
    HRESULT get_Image(BSTR* out) override;
    HRESULT get_Text(BSTR* out) override;
    HRESULT get_Mnemonic(BSTR* out) override;
    HRESULT get_Shortcut(BSTR* out) override;
    HRESULT get_Rollover(LONG* out) override;
    HRESULT get_Enabled(LONG* out) override;
    // The six texts by the put rule, in order, then the two numbers.
    HRESULT CreateMenuItem(BSTR id, BSTR command, BSTR image, BSTR text, BSTR mnemonic, BSTR shortcut,
                           LONG rollover, LONG enabled) override;

private:
    enum { Id, Command, Image, Text, Mnemonic, Shortcut, TextCount };
    BSTR _texts[TextCount] = {};
    LONG _rollover = 0;
    LONG _enabled = 0;
};

HRESULT OvRegisterViewerEventClasses() noexcept;

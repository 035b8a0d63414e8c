#pragma once

// The control's scriptable context menu: an ordered list of items that the
// container, a script or the control fills, and that Show hands to the
// container as one context-menu event group, keeping the items whose
// commands are visible and marking each enabled, checked or radio-checked
// from the viewer's command states. Entries give scripts one item each.
// The user-interface thread only.

#include "EnsembleViewer/control/ModuleLock.h"
#include "platform/com/Variant.h"

#include <list>
#include <memory>

struct IEnsembleViewer;
struct IOvEnsembleViewerPrivate;

inline constexpr IID IID_IOvContextMenu{0x7A3E1801, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x08, 0x01}};
inline constexpr IID IID_IOvContextMenuListEntry{0x7A3E1802, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x08, 0x02}};

struct IOvContextMenu : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvContextMenu;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Item(VARIANT index, VARIANT* entry) = 0;
    virtual HRESULT get_ItemName(LONG index, BSTR* id) = 0;
    virtual HRESULT get__Index(BSTR id, LONG* index) = 0;
    virtual HRESULT get__RolloverText(LONG index, BSTR* text) = 0;
    virtual HRESULT ClearAllItems() = 0;
    virtual HRESULT InsertItem(LONG index, IDispatch* entry) = 0;
    virtual HRESULT InsertNewItem(LONG index, BSTR id, BSTR command, BSTR image, BSTR text, BSTR mnemonic,
                                  BSTR shortcut, BSTR rollover) = 0;
    virtual HRESULT RemoveItem(BSTR id, LONG index) = 0;
    virtual HRESULT Show(LONG point) = 0;
    virtual HRESULT SetViewer(IDispatch* viewer) = 0;

protected:
    ~IOvContextMenu() = default;
};

struct IOvContextMenuListEntry : IDispatch {
    static constexpr const IID& InterfaceId = IID_IOvContextMenuListEntry;
    virtual HRESULT get_Id(BSTR* out) = 0;
    virtual HRESULT put_Id(BSTR value) = 0;
    virtual HRESULT get_Command(BSTR* out) = 0;
    virtual HRESULT put_Command(BSTR value) = 0;
    virtual HRESULT get_Image(BSTR* out) = 0;
    virtual HRESULT put_Image(BSTR value) = 0;
    virtual HRESULT get_Text(BSTR* out) = 0;
    virtual HRESULT put_Text(BSTR value) = 0;
    virtual HRESULT get_Mnemonic(BSTR* out) = 0;
    virtual HRESULT put_Mnemonic(BSTR value) = 0;
    virtual HRESULT get_Shortcut(BSTR* out) = 0;
    virtual HRESULT put_Shortcut(BSTR value) = 0;
    virtual HRESULT get_Rollover(BSTR* out) = 0;
    virtual HRESULT put_Rollover(BSTR value) = 0;
    virtual HRESULT get_isCascade(VARIANT_BOOL* out) = 0;

protected:
    ~IOvContextMenuListEntry() = default;
};

// One menu item: seven texts, each of which may be null. Shared by the
// menu's list and the entries handed out, so a removed or replaced item
// stays readable while an entry holds it.
struct ContextMenuItem {
    enum Field { Id, Command, Image, Text, Mnemonic, Shortcut, Rollover, FieldCount };

    // Copies of the seven texts (lengths kept); throws std::bad_alloc.
    explicit ContextMenuItem(const BSTR (&texts)[FieldCount]);
    ~ContextMenuItem();
    ContextMenuItem(const ContextMenuItem&) = delete;
    ContextMenuItem& operator=(const ContextMenuItem&) = delete;

    BSTR field(Field which) const noexcept { return _texts[which]; }
    // Frees the old text and keeps a copy (null stays null; the very text
    // already held changes nothing); E_OUTOFMEMORY leaves the old one.
    HRESULT put(Field which, BSTR value) noexcept;

private:
    BSTR _texts[FieldCount] = {};
};

// Whether an item's Id marks a check item: its last ten units, ASCII case
// folded, are "_CHECKMENU" or "_RADIOMENU".
bool OvIsCheckMenuId(BSTR id) noexcept;

// The flags Show gives a kept item: 1 enabled; for a check item, plus 6
// when the state has 4 (checked and radio mark), else plus its 2 bit; a
// "CASCADE" command always 1.
std::int32_t OvContextMenuFlags(bool enabled, bool checkItem, std::int32_t state, bool cascade) noexcept;

class CEnContextMenu : public KVTComObject<IOvContextMenu> {
public:
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;
    // The members by name, arguments in declaration order.
    HRESULT InvokeMember(const wchar_t* name, WORD access, const VARIANT* arguments, UINT count, VARIANT* result);

    HRESULT get_Count(LONG* count) override;
    // By Id (VT_BSTR, or VT_BYREF|VT_VARIANT to VT_BSTR), by position
    // (VT_I2, VT_I4; a negative one finds the first empty Id); E_FAIL
    // otherwise or when nothing matches.
    HRESULT get_Item(VARIANT index, VARIANT* entry) override;
    // "" past the end.
    HRESULT get_ItemName(LONG index, BSTR* id) override;
    // -1 when no item has the Id.
    HRESULT get__Index(BSTR id, LONG* index) override;
    HRESULT get__RolloverText(LONG index, BSTR* text) override;
    HRESULT ClearAllItems() override;
    HRESULT InsertItem(LONG index, IDispatch* entry) override;
    // An existing item of the Id goes first; the new one lands before the
    // item at `index` counted after that, at the end when out of range.
    HRESULT InsertNewItem(LONG index, BSTR id, BSTR command, BSTR image, BSTR text, BSTR mnemonic, BSTR shortcut,
                          BSTR rollover) override;
    // The first item at position `index` (unless -1) or with the Id,
    // whichever the walk meets first.
    HRESULT RemoveItem(BSTR id, LONG index) override;
    // Nothing without a viewer or items; else one event group, sent.
    HRESULT Show(LONG point) override;
    // Binds to the viewer behind IOvViewer and IOvEnsembleViewerPrivate
    // (its CObject); held without references. A failure leaves the menu
    // as it was, except that a null viewer unbinds it.
    HRESULT SetViewer(IDispatch* viewer) override;

    // The control's own unbinding when it goes before a script's last
    // reference to the menu.
    void detach() noexcept;
    bool bound() const noexcept { return _viewer != nullptr && _private != nullptr && _calls != nullptr; }

private:
    using Item = std::shared_ptr<ContextMenuItem>;
    // A copy of one text of the item at the position; "" past the end.
    HRESULT _textAt(LONG index, int field, BSTR* out);
    std::list<Item> _items;
    IOvEnsembleViewerPrivate* _private = nullptr; // not held
    IDispatch* _calls = nullptr;                  // the same object's IDispatch, not held
    IEnsembleViewer* _viewer = nullptr;           // not held
    OvModuleLock _lock;
};

class CEnContextMenuListEntry : public KVTComObject<IOvContextMenuListEntry> {
public:
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;
    HRESULT InvokeMember(const wchar_t* name, WORD access, const VARIANT* arguments, UINT count, VARIANT* result);

    // Every accessor answers E_FAIL while the entry shows no item.
    HRESULT get_Id(BSTR* out) override { return _get(ContextMenuItem::Id, out); }
    HRESULT put_Id(BSTR value) override { return _put(ContextMenuItem::Id, value); }
    HRESULT get_Command(BSTR* out) override { return _get(ContextMenuItem::Command, out); }
    HRESULT put_Command(BSTR value) override { return _put(ContextMenuItem::Command, value); }
    HRESULT get_Image(BSTR* out) override { return _get(ContextMenuItem::Image, out); }
    HRESULT put_Image(BSTR value) override { return _put(ContextMenuItem::Image, value); }
    HRESULT get_Text(BSTR* out) override { return _get(ContextMenuItem::Text, out); }
    HRESULT put_Text(BSTR value) override { return _put(ContextMenuItem::Text, value); }
    HRESULT get_Mnemonic(BSTR* out) override { return _get(ContextMenuItem::Mnemonic, out); }
    HRESULT put_Mnemonic(BSTR value) override { return _put(ContextMenuItem::Mnemonic, value); }
    HRESULT get_Shortcut(BSTR* out) override { return _get(ContextMenuItem::Shortcut, out); }
    HRESULT put_Shortcut(BSTR value) override { return _put(ContextMenuItem::Shortcut, value); }
    HRESULT get_Rollover(BSTR* out) override { return _get(ContextMenuItem::Rollover, out); }
    HRESULT put_Rollover(BSTR value) override { return _put(ContextMenuItem::Rollover, value); }
    HRESULT get_isCascade(VARIANT_BOOL* out) override;

    void show(std::shared_ptr<ContextMenuItem> item) noexcept { _item = std::move(item); }

private:
    HRESULT _get(ContextMenuItem::Field field, BSTR* out);
    HRESULT _put(ContextMenuItem::Field field, BSTR value);

    std::shared_ptr<ContextMenuItem> _item;
    OvModuleLock _lock;
};

// Registers both classes ("Revisor.EnContextMenu.1",
// "Revisor.EnContextMenuEntry.1").
HRESULT OvRegisterContextMenuClasses() noexcept;

#include "EnsembleViewer/control/menu/ContextMenu.h"

#include "EnsembleViewer/control/ControlInterfaces.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/ClassCreator.h"
#include "EnsembleViewer/control/automation/MemberCalls.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "platform/Text.h"
#include "platform/com/ClassRegistry.h"

#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr const wchar_t* CascadeCommand = L"CASCADE";
constexpr UINT SuffixUnits = 10;

// The one comparison of this menu: ordinal by unit, case-sensitive, null
// equal to "".
bool SameText(BSTR left, BSTR right) noexcept
{
    return VarBstrCmp(left, right, 0, 0) == VARCMP_EQ;
}

bool SameText(BSTR left, const wchar_t* right) noexcept
{
    KVTBstr text(right);
    return SameText(left, text.get());
}

BSTR CopyBstr(BSTR text) noexcept
{
    return text != nullptr ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
}

// A copy of an item's text (null stays null).
HRESULT AnswerCopy(BSTR text, BSTR* out) noexcept
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = CopyBstr(text);
    return text != nullptr && *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// What a position past the end answers.
HRESULT AnswerEmpty(BSTR* out) noexcept
{
    if (out == nullptr)
        return E_INVALIDARG;
    *out = SysAllocString(L"");
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace

// ---- the item ----

ContextMenuItem::ContextMenuItem(const BSTR (&texts)[FieldCount])
{
    for (int i = 0; i < FieldCount; ++i) {
        if (texts[i] == nullptr)
            continue;
        _texts[i] = CopyBstr(texts[i]);
        if (_texts[i] == nullptr) {
            for (BSTR& made : _texts)
                SysFreeString(made);
            throw std::bad_alloc();
        }
    }
}

ContextMenuItem::~ContextMenuItem()
{
    for (BSTR& text : _texts)
        SysFreeString(text);
}

HRESULT ContextMenuItem::put(Field which, BSTR value) noexcept
{
    if (value == _texts[which])
        return S_OK;
    BSTR copy = CopyBstr(value);
    if (value != nullptr && copy == nullptr)
        return E_OUTOFMEMORY;
    SysFreeString(_texts[which]);
    _texts[which] = copy;
    return S_OK;
}

bool OvIsCheckMenuId(BSTR id) noexcept
{
    const UINT length = SysStringLen(id);
    if (length < SuffixUnits)
        return false;
    const std::wstring tail = KVTPlatform::AsciiUpper(std::wstring_view(id + length - SuffixUnits, SuffixUnits));
    return tail == L"_CHECKMENU" || tail == L"_RADIOMENU";
}

std::int32_t OvContextMenuFlags(bool enabled, bool checkItem, std::int32_t state, bool cascade) noexcept
{
    if (cascade)
        return 1;
    std::int32_t flags = enabled ? 1 : 0;
    if (checkItem)
        flags += (state & 4) != 0 ? 6 : (state & 2);
    return flags;
}

// ---- the menu ----

HRESULT CEnContextMenu::get_Count(LONG* count)
{
    if (count == nullptr)
        return E_INVALIDARG;
    *count = static_cast<LONG>(_items.size());
    return S_OK;
}

HRESULT CEnContextMenu::get_Item(VARIANT index, VARIANT* entry)
{
    if (entry == nullptr)
        return E_INVALIDARG;
    VariantInit(entry);
    Item found;
    const VARIANT* value = &index;
    if (index.vt == (VT_BYREF | VT_VARIANT)) {
        // Only a reference to a text is followed.
        if (index.pvarVal == nullptr || index.pvarVal->vt != VT_BSTR)
            return E_FAIL;
        value = index.pvarVal;
    }
    if (value->vt == VT_BSTR) {
        for (const Item& item : _items)
            if (item && SameText(item->field(ContextMenuItem::Id), value->bstrVal)) {
                found = item;
                break;
            }
    } else if (value->vt == VT_I2 || value->vt == VT_I4) {
        const std::int64_t position = value->vt == VT_I2 ? value->iVal : value->lVal;
        if (position >= 0) {
            if (static_cast<std::uint64_t>(position) < _items.size())
                found = *std::next(_items.begin(), static_cast<std::ptrdiff_t>(position));
        } else {
            for (const Item& item : _items)
                if (item && SameText(item->field(ContextMenuItem::Id), static_cast<BSTR>(nullptr))) {
                    found = item;
                    break;
                }
        }
    }
    if (!found)
        return E_FAIL;
    auto* made = KVTComObject<IOvContextMenuListEntry>::Create<CEnContextMenuListEntry>();
    if (made == nullptr)
        return E_OUTOFMEMORY;
    made->show(std::move(found));
    entry->vt = VT_DISPATCH;
    entry->pdispVal = static_cast<IDispatch*>(made);
    return S_OK;
}

HRESULT CEnContextMenu::_textAt(LONG index, int field, BSTR* out)
{
    if (index >= 0 && static_cast<std::size_t>(index) < _items.size()) {
        const Item& item = *std::next(_items.begin(), index);
        return AnswerCopy(item ? item->field(static_cast<ContextMenuItem::Field>(field)) : nullptr, out);
    }
    return AnswerEmpty(out);
}

HRESULT CEnContextMenu::get_ItemName(LONG index, BSTR* id) { return _textAt(index, ContextMenuItem::Id, id); }

HRESULT CEnContextMenu::get__Index(BSTR id, LONG* index)
{
    if (index == nullptr)
        return E_INVALIDARG;
    *index = -1;
    LONG at = 0;
    for (const Item& item : _items) {
        if (item && SameText(item->field(ContextMenuItem::Id), id)) {
            *index = at;
            break;
        }
        ++at;
    }
    return S_OK;
}

HRESULT CEnContextMenu::get__RolloverText(LONG index, BSTR* text)
{
    return _textAt(index, ContextMenuItem::Rollover, text);
}

HRESULT CEnContextMenu::ClearAllItems()
{
    // Last to first; entries still holding an item keep it.
    while (!_items.empty())
        _items.pop_back();
    return S_OK;
}

HRESULT CEnContextMenu::InsertItem(LONG index, IDispatch* entry)
{
    KVTComPtr<IOvContextMenuListEntry> source;
    if (entry == nullptr || FAILED(entry->QueryInterface(IID_IOvContextMenuListEntry, source.outVoid())) || !source)
        return E_NOINTERFACE;
    // In this order; the first read that fails ends it.
    KVTBstr texts[ContextMenuItem::FieldCount];
    const bool read = SUCCEEDED(source->get_Id(texts[0].out())) && SUCCEEDED(source->get_Command(texts[1].out())) &&
                      SUCCEEDED(source->get_Image(texts[2].out())) && SUCCEEDED(source->get_Text(texts[3].out())) &&
                      SUCCEEDED(source->get_Mnemonic(texts[4].out())) &&
                      SUCCEEDED(source->get_Shortcut(texts[5].out())) &&
                      SUCCEEDED(source->get_Rollover(texts[6].out()));
    if (!read)
        return E_FAIL;
    return InsertNewItem(index, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]);
}

HRESULT CEnContextMenu::InsertNewItem(LONG index, BSTR id, BSTR command, BSTR image, BSTR text, BSTR mnemonic,
                                      BSTR shortcut, BSTR rollover)
{
    return OvGuardedCall([&] {
        const BSTR texts[ContextMenuItem::FieldCount] = {id, command, image, text, mnemonic, shortcut, rollover};
        Item item = std::make_shared<ContextMenuItem>(texts);
        RemoveItem(id, -1);
        auto at = _items.end();
        if (index >= 0 && static_cast<std::size_t>(index) < _items.size())
            at = std::next(_items.begin(), index);
        _items.insert(at, std::move(item));
        return S_OK;
    });
}

HRESULT CEnContextMenu::RemoveItem(BSTR id, LONG index)
{
    LONG position = 0;
    for (auto at = _items.begin(); at != _items.end(); ++at, ++position) {
        if ((index != -1 && position == index) || (*at && SameText((*at)->field(ContextMenuItem::Id), id))) {
            _items.erase(at);
            break;
        }
    }
    return S_OK;
}

HRESULT CEnContextMenu::Show(LONG point)
{
    if (!bound() || _items.empty())
        return S_OK;
    IEnsembleViewer* viewer = _viewer;
    IDispatch* calls = _calls;
    // The walk reads a copy of the list: an answer of the viewer may
    // change the menu meanwhile.
    const std::vector<Item> items(_items.begin(), _items.end());
    return OvGuardedCall([&] {
        viewer->AddGroupContextMenuData(point);
        std::int32_t position = -1;
        for (const Item& item : items) {
            ++position;
            if (!item)
                continue;
            KVTBstr command;
            command.attach(CopyBstr(item->field(ContextMenuItem::Command)));
            VARIANT argument = OvBorrowedText(command.get());
            KVTVariant visible;
            HRESULT hr = OvCallMember(calls, L"CommandVisible", OvGet, &argument, 1, &visible);
            const bool known = hr != S_FALSE;
            if (known && !(SUCCEEDED(hr) && visible.vt == VT_BOOL && visible.boolVal == VARIANT_TRUE))
                continue;
            KVTVariant enabled;
            hr = OvCallMember(calls, L"CommandEnabled", OvGet, &argument, 1, &enabled);
            const bool isEnabled =
                hr == S_FALSE || (SUCCEEDED(hr) && enabled.vt == VT_BOOL && enabled.boolVal == VARIANT_TRUE);
            const bool check = OvIsCheckMenuId(item->field(ContextMenuItem::Id));
            std::int32_t state = 0;
            if (check) {
                KVTVariant answer;
                if (SUCCEEDED(OvCallMember(calls, L"CommandState", OvGet, &argument, 1, &answer)) &&
                    answer.vt == VT_I4)
                    state = answer.lVal;
            }
            const std::int32_t flags =
                OvContextMenuFlags(isEnabled, check, state, SameText(command.get(), CascadeCommand));
            viewer->AddGroupMenuItem(item->field(ContextMenuItem::Id), command.get(),
                                     item->field(ContextMenuItem::Image), item->field(ContextMenuItem::Text),
                                     item->field(ContextMenuItem::Mnemonic), item->field(ContextMenuItem::Shortcut),
                                     position, flags);
        }
        viewer->AddGroupContextMenu();
        viewer->FirePendingEventGroup(VARIANT_TRUE);
        return S_OK;
    }) == E_OUTOFMEMORY
               ? E_OUTOFMEMORY
               : S_OK;
}

HRESULT CEnContextMenu::SetViewer(IDispatch* viewer)
{
    if (viewer == nullptr) {
        detach();
        return E_NOINTERFACE;
    }
    KVTComPtr<IOvViewer> outer;
    if (FAILED(viewer->QueryInterface(IID_IOvViewer, outer.outVoid())) || !outer)
        return E_NOINTERFACE;
    KVTComPtr<IOvEnsembleViewerPrivate> inner;
    if (FAILED(viewer->QueryInterface(IID_IOvEnsembleViewerPrivate, inner.outVoid())) || !inner)
        return E_NOINTERFACE;
    // The command states are read by name.
    KVTComPtr<IDispatch> calls = KVTQuery<IDispatch>(inner.get());
    if (!calls)
        return E_NOINTERFACE;
    KVTVariant object;
    const HRESULT hr = inner->get_CObject(&object);
    if (FAILED(hr))
        return hr;
    if ((object.vt & VT_BYREF) == 0 || object.byref == nullptr)
        return E_NOINTERFACE;
    // Held without references: the viewer outlives its menu (and detaches
    // it when it goes).
    _private = inner.get();
    _calls = calls.get();
    _viewer = static_cast<IEnsembleViewer*>(object.byref);
    object.vt = VT_EMPTY;
    return S_OK;
}

void CEnContextMenu::detach() noexcept
{
    _private = nullptr;
    _calls = nullptr;
    _viewer = nullptr;
}

// ---- the entry ----

HRESULT CEnContextMenuListEntry::_get(ContextMenuItem::Field field, BSTR* out)
{
    if (!_item)
        return E_FAIL;
    if (out == nullptr)
        return E_INVALIDARG;
    const BSTR text = _item->field(field);
    *out = CopyBstr(text);
    return text != nullptr && *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT CEnContextMenuListEntry::_put(ContextMenuItem::Field field, BSTR value)
{
    if (!_item)
        return E_FAIL;
    return _item->put(field, value);
}

HRESULT CEnContextMenuListEntry::get_isCascade(VARIANT_BOOL* out)
{
    if (!_item)
        return E_FAIL;
    if (out == nullptr)
        return E_INVALIDARG;
    const BSTR command = _item->field(ContextMenuItem::Command);
    const std::wstring upper = KVTPlatform::AsciiUpper(std::wstring_view(command, SysStringLen(command)));
    *out = upper == CascadeCommand ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// ---- calls by name ----

namespace {

using Menu = CEnContextMenu;
using Entry = CEnContextMenuListEntry;

template <class Object>
struct Member {
    const wchar_t* name;
    WORD access;
    HRESULT (*call)(Object& object, const OvArgs& args, VARIANT* result);
};

HRESULT AnswerText(VARIANT* result, BSTR text)
{
    if (result == nullptr) {
        SysFreeString(text);
        return S_OK;
    }
    VariantInit(result);
    result->vt = VT_BSTR;
    result->bstrVal = text;
    return S_OK;
}

template <class Object, class Read>
HRESULT GetMemberText(Object& object, Read read, VARIANT* result)
{
    BSTR text = nullptr;
    const HRESULT hr = read(object, &text);
    if (FAILED(hr))
        return hr;
    AnswerText(result, text);
    return hr;
}

HRESULT MenuCount(Menu& menu, const OvArgs&, VARIANT* result)
{
    LONG count = 0;
    menu.get_Count(&count);
    return OvAnswerInt32(result, count);
}

HRESULT MenuItem(Menu& menu, const OvArgs& args, VARIANT* result)
{
    if (args.at(0) == nullptr)
        return DISP_E_BADPARAMCOUNT;
    KVTVariant entry;
    const HRESULT hr = menu.get_Item(*args.at(0), &entry);
    if (SUCCEEDED(hr) && result != nullptr) {
        *result = entry;
        entry.vt = VT_EMPTY;
    }
    return hr;
}

template <HRESULT (Menu::*Read)(LONG, BSTR*)>
HRESULT MenuTextAt(Menu& menu, const OvArgs& args, VARIANT* result)
{
    std::int32_t index = 0;
    if (const HRESULT hr = args.int32(0, index); FAILED(hr))
        return hr;
    return GetMemberText(menu, [index](Menu& m, BSTR* out) { return (m.*Read)(index, out); }, result);
}

HRESULT MenuIndex(Menu& menu, const OvArgs& args, VARIANT* result)
{
    BSTR id = nullptr;
    if (const HRESULT hr = args.text(0, id); FAILED(hr))
        return hr;
    LONG index = -1;
    menu.get__Index(id, &index);
    return OvAnswerInt32(result, index);
}

HRESULT MenuClear(Menu& menu, const OvArgs&, VARIANT*) { return menu.ClearAllItems(); }

HRESULT MenuInsertItem(Menu& menu, const OvArgs& args, VARIANT*)
{
    std::int32_t index = 0;
    IUnknown* entry = nullptr;
    HRESULT hr = args.int32(0, index);
    if (SUCCEEDED(hr))
        hr = args.object(1, entry);
    if (FAILED(hr))
        return hr;
    KVTComPtr<IDispatch> dispatch = KVTQuery<IDispatch>(entry);
    return menu.InsertItem(index, dispatch.get());
}

HRESULT MenuInsertNewItem(Menu& menu, const OvArgs& args, VARIANT*)
{
    std::int32_t index = 0;
    HRESULT hr = args.int32(0, index);
    BSTR texts[ContextMenuItem::FieldCount] = {};
    for (UINT i = 0; SUCCEEDED(hr) && i < ContextMenuItem::FieldCount; ++i)
        hr = args.text(i + 1, texts[i]);
    if (FAILED(hr))
        return hr;
    return menu.InsertNewItem(index, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]);
}

HRESULT MenuRemoveItem(Menu& menu, const OvArgs& args, VARIANT*)
{
    BSTR id = nullptr;
    std::int32_t index = -1;
    HRESULT hr = args.text(0, id);
    if (SUCCEEDED(hr))
        hr = args.int32(1, index);
    return FAILED(hr) ? hr : menu.RemoveItem(id, index);
}

HRESULT MenuShow(Menu& menu, const OvArgs& args, VARIANT*)
{
    std::int32_t point = 0;
    const HRESULT hr = args.int32(0, point);
    return FAILED(hr) ? hr : menu.Show(point);
}

HRESULT MenuSetViewer(Menu& menu, const OvArgs& args, VARIANT*)
{
    IUnknown* viewer = nullptr;
    if (const HRESULT hr = args.object(0, viewer); FAILED(hr))
        return hr;
    KVTComPtr<IDispatch> dispatch = KVTQuery<IDispatch>(viewer);
    return menu.SetViewer(dispatch.get());
}

const Member<Menu> MenuMembers[] = {
    {L"Count", OvGet, &MenuCount},
    {L"Item", OvGet | OvMethod, &MenuItem},
    {L"ItemName", OvGet, &MenuTextAt<&Menu::get_ItemName>},
    {L"_Index", OvGet, &MenuIndex},
    {L"_RolloverText", OvGet, &MenuTextAt<&Menu::get__RolloverText>},
    {L"ClearAllItems", OvMethod, &MenuClear},
    {L"InsertItem", OvMethod, &MenuInsertItem},
    {L"InsertNewItem", OvMethod, &MenuInsertNewItem},
    {L"RemoveItem", OvMethod, &MenuRemoveItem},
    {L"Show", OvMethod, &MenuShow},
    {L"SetViewer", OvMethod, &MenuSetViewer},
};
constexpr std::size_t MenuMemberCount = sizeof(MenuMembers) / sizeof(MenuMembers[0]);

template <HRESULT (Entry::*Read)(BSTR*)>
HRESULT EntryGet(Entry& entry, const OvArgs&, VARIANT* result)
{
    return GetMemberText(entry, [](Entry& e, BSTR* out) { return (e.*Read)(out); }, result);
}

template <HRESULT (Entry::*Write)(BSTR)>
HRESULT EntryPut(Entry& entry, const OvArgs& args, VARIANT*)
{
    BSTR value = nullptr;
    if (const HRESULT hr = args.text(args.count() > 0 ? args.count() - 1 : 0, value); FAILED(hr))
        return hr;
    return (entry.*Write)(value);
}

HRESULT EntryIsCascade(Entry& entry, const OvArgs&, VARIANT* result)
{
    VARIANT_BOOL cascade = VARIANT_FALSE;
    const HRESULT hr = entry.get_isCascade(&cascade);
    if (FAILED(hr))
        return hr;
    return OvAnswerBool(result, cascade);
}

#define OV_ENTRY_TEXT(name)                                                                                     \
    {L"" #name, OvGet, &EntryGet<&Entry::get_##name>}, {L"" #name, OvPut, &EntryPut<&Entry::put_##name>}

const Member<Entry> EntryMembers[] = {
    OV_ENTRY_TEXT(Id),       OV_ENTRY_TEXT(Command),  OV_ENTRY_TEXT(Image),    OV_ENTRY_TEXT(Text),
    OV_ENTRY_TEXT(Mnemonic), OV_ENTRY_TEXT(Shortcut), OV_ENTRY_TEXT(Rollover), {L"isCascade", OvGet, &EntryIsCascade},
};

#undef OV_ENTRY_TEXT

constexpr std::size_t EntryMemberCount = sizeof(EntryMembers) / sizeof(EntryMembers[0]);

template <class Object, std::size_t Count>
HRESULT CallMemberByName(const Member<Object> (&members)[Count], Object& object, const wchar_t* name, WORD access,
                   const VARIANT* arguments, UINT count, VARIANT* result)
{
    for (const Member<Object>& member : members)
        if ((member.access & access) != 0 && OvSameMemberName(member.name, name))
            return OvGuardedCall([&] { return member.call(object, OvArgs(arguments, count), result); });
    return DISP_E_MEMBERNOTFOUND;
}

} // namespace

HRESULT CEnContextMenu::InvokeMember(const wchar_t* name, WORD access, const VARIANT* arguments, UINT count,
                                     VARIANT* result)
{
    return CallMemberByName(MenuMembers, *this, name, access, arguments, count, result);
}

HRESULT CEnContextMenuListEntry::InvokeMember(const wchar_t* name, WORD access, const VARIANT* arguments,
                                              UINT count, VARIANT* result)
{
    return CallMemberByName(EntryMembers, *this, name, access, arguments, count, result);
}

OV_DISPATCH_BY_TABLE(CEnContextMenu, MenuMembers, MenuMemberCount, InvokeMember)
OV_DISPATCH_BY_TABLE(CEnContextMenuListEntry, EntryMembers, EntryMemberCount, InvokeMember)

HRESULT OvRegisterContextMenuClasses() noexcept
{
    return OvFirstFailure(
        {KVTRegisterClass(CLSID_CEnContextMenu, L"Revisor.EnContextMenu.1", L"Revisor.EnContextMenu",
                          &OvCreateObject<CEnContextMenu, IOvContextMenu>),
         KVTRegisterClass(CLSID_CEnContextMenuListEntry, L"Revisor.EnContextMenuEntry.1",
                          L"Revisor.EnContextMenuEntry", &OvCreateObject<CEnContextMenuListEntry, IOvContextMenuListEntry>)});
}

// Bytes drive a context menu bound to a control whose command answers come
// from the bytes: insertions with colliding Ids and suffixes in any case,
// removals by Id and position (-1, 0 to 9, huge), Item with every VARIANT
// type, the readers past the end, entry puts on removed and replaced
// items, ClearAllItems and Show. Ids stay unique, no freed item is read
// (ASan), every flag Show fires follows the command states, nothing leaks.
#include "EnsembleViewer/control/automation/ViewerEvents.h"
#include "EnsembleViewer/control/menu/ContextMenu.h"
#include "fuzz/ControlHarness.h"
#include "fuzz/FuzzBytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The suffixes appear in several cases and with different separators before them, and there are an
// empty and a null Id. With so few to choose from, insertions collide often.
const wchar_t* const Ids[] = {L"a",          L"b",          L"Root.X_CHECKMENU", L"Root.Y_checkMenu", L"Root.R_RADIOMENU",
                              L"r_radiomenu", L"Root.A.CHECKMENU", L"",         nullptr,             L"CHECKMENU"};
// Holds commands the map knows, the cascade marker in its exact case and in lower case, a name
// that is no command, and null.
const wchar_t* const Commands[] = {L"PRINT", L"TOOLBAR", L"NEXT", L"CASCADE", L"NOSUCH", nullptr, L"cascade", L"PAPER"};
// Each of these must be in the control's map after RegisterCommands, because the step that changes
// command states uses the entry it finds without testing it.
const wchar_t* const Known[] = {L"PRINT", L"TOOLBAR", L"NEXT", L"PAPER"};

// What one menu item looks like when fired. The defaulted comparison covers all three members, so
// a whole menu can be compared with a single == on the vectors.
struct MenuLine {
    std::wstring id;
    std::int32_t position;
    std::int32_t flags;
    bool operator==(const MenuLine&) const = default;
};

// Keeps the menu items of the last group fired.
class GroupSink : public OvViewerEventSink {
public:
    HRESULT OnEventGroup(VARIANT data) override
    {
        // Counted before the data is looked at, so a group whose data can't be read still counts
        // and leaves `last` empty.
        ++groups;
        last.clear();
        KVTComPtr<IOvCollection> list;
        if (data.vt == VT_UNKNOWN && data.punkVal != nullptr)
            data.punkVal->QueryInterface(IID_IOvCollection, list.outVoid());
        LONG count = 0;
        if (list)
            list->get_Count(&count);
        // This collection is read from 1 to the count, unlike the context menu, whose positions
        // start at 0.
        for (LONG at = 1; at <= count; ++at) {
            KVTVariant position, item;
            position.vt = VT_I4;
            position.lVal = at;
            list->Item(position, &item);
            KVTComPtr<ICreateUIMenuItem> menu;
            if (item.vt == VT_DISPATCH &&
                SUCCEEDED(item.pdispVal->QueryInterface(IID_ICreateUIMenuItem, menu.outVoid()))) {
                KVTBstr id;
                menu->get_Id(id.out());
                LONG index = 0, flags = 0;
                // The fired item carries the menu position in Rollover and the flags in Enabled;
                // both getters return numbers here.
                menu->get_Rollover(&index);
                menu->get_Enabled(&flags);
                // A null Id becomes an empty text, as in TextOf, so both sides of the comparison
                // treat it alike.
                last.push_back({std::wstring(id.get() != nullptr ? id.get() : L"", id.length()), index, flags});
            }
        }
        return S_OK;
    }
    int groups = 0;
    std::vector<MenuLine> last;
};

// Holds the control and its event sink for the whole process. The commands are registered before
// any input looks one up, and the sink is connected before any menu is shown.
struct World {
    World()
    {
        control = MakeFuzzControl();
        AttachFuzzControlWindow(control);
        control->RegisterCommands();
        sink = KVTComObject<IOvViewerEvents>::Create<GroupSink>();
        IConnectionPoint* point = nullptr;
        // The connection point comes back with a reference, released below once the sink is
        // advised. The cookie isn't kept because the sink stays connected as long as the process
        // runs.
        control->FindConnectionPoint(IID_IOvViewerEvents, &point);
        DWORD cookie = 0;
        point->Advise(static_cast<IOvViewerEvents*>(sink), &cookie);
        point->Release();
    }
    COvEnsembleViewer* control = nullptr;
    GroupSink* sink = nullptr;
};

World& TheWorld()
{
    static World world;
    return world;
}

KVTBstr Text(const wchar_t* text) { return KVTBstr(text); }

// Two draws in five give 0 to 9, around the size of a real menu. The others give -1, the largest
// LONG, or a value near the smallest: a byte of 5 gives 0x80000005, which is -2147483643.
LONG Position(FuzzBytes& bytes)
{
    switch (bytes.next() % 5) {
    case 0:
        return -1;
    case 1:
        return 0x7FFFFFFF;
    case 2:
        return static_cast<LONG>(0x80000000u | bytes.next());
    default:
        return static_cast<LONG>(bytes.next() % 10);
    }
}

// Takes the length from the BSTR and not from a terminator, so embedded zeros count. Null reads as
// empty.
std::wstring TextOf(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// What Show must fire for the menu as it stands and the command states.
std::vector<MenuLine> Expected(CEnContextMenu& menu, COvEnsembleViewer& control)
{
    // Works the lines out a second time through the menu's public readers and the control's
    // command map, independently of Show.
    std::vector<MenuLine> out;
    LONG count = 0;
    menu.get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        VARIANT at{};
        at.vt = VT_I4;
        at.lVal = i;
        KVTVariant found;
        FuzzCheck(SUCCEEDED(menu.get_Item(at, &found)) && found.vt == VT_DISPATCH);
        KVTComPtr<IOvContextMenuListEntry> entry = KVTQuery<IOvContextMenuListEntry>(found.pdispVal);
        KVTBstr id, command;
        entry->get_Id(id.out());
        entry->get_Command(command.out());
        const MasterCommandMapEntry* known = control.m_commandMap.find(command.get());
        // A command the map doesn't know is still shown; only a known, invisible one is left out.
        // Positions aren't closed up: with three items and the middle one hidden, the lines carry
        // 0 and 2.
        if (known != nullptr && known->visible == 0)
            continue;
        const bool enabled = known == nullptr || known->enabled != 0;
        const bool check = OvIsCheckMenuId(id.get());
        const std::int32_t state = known != nullptr ? static_cast<std::int32_t>(known->state) : 0;
        // The comparison is exact, so "cascade" in lower case is treated as an ordinary command
        // that the map may not know.
        const bool cascade = TextOf(command.get()) == L"CASCADE";
        // Bit 0 is enabled, and check items add their state. An enabled check item gives 7 when
        // state bit 4 is set, 3 when only bit 2 is, and 1 when neither is; a disabled one with bit
        // 2 gives 2. Items without a check Id ignore the state, and a cascade is 1 even if its
        // command is disabled.
        std::int32_t flags = cascade ? 1 : (enabled ? 1 : 0) + (check ? ((state & 4) != 0 ? 6 : (state & 2)) : 0);
        out.push_back({TextOf(id.get()), i, flags});
    }
    return out;
}

// Compares each Id with those before it. Empty text counts like any other, so at most one item may
// have it.
void CheckIdsUnique(CEnContextMenu& menu)
{
    LONG count = 0;
    menu.get_Count(&count);
    std::vector<std::wstring> seen;
    for (LONG i = 0; i < count; ++i) {
        KVTBstr id;
        menu.get_ItemName(i, id.out());
        const std::wstring text = TextOf(id.get());
        for (const std::wstring& other : seen)
            FuzzCheck(other != text);
        seen.push_back(text);
    }
}

} // namespace

// Each input gets its own menu on the shared control. Up to 256 steps change the menu, the entries
// held outside it and the command states, and the uniqueness of Ids is checked after each step.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& world = TheWorld();
    FuzzBytes bytes(data, size);
    auto menu = KVTComPtr<CEnContextMenu>::adopt(KVTComObject<IOvContextMenu>::Create<CEnContextMenu>());
    // One value in eight leaves the menu without a viewer, the case in which Show must fire
    // nothing.
    if (bytes.next() % 8 != 0)
        menu->SetViewer(static_cast<IDispatch*>(world.control));
    // These references keep items alive after the menu has dropped them, so later steps can write
    // to, read and reinsert removed entries.
    std::vector<KVTComPtr<IOvContextMenuListEntry>> entries;
    int fresh = 0;
    for (int step = 0; step < 256 && !bytes.empty(); ++step) {
        switch (bytes.next() % 12) {
        case 0: {
            const LONG at = Position(bytes);
            KVTBstr id = Text(Ids[bytes.next() % std::size(Ids)]);
            KVTBstr command = Text(Commands[bytes.next() % std::size(Commands)]);
            KVTBstr rollover = Text(bytes.next() % 2 ? L"tip" : nullptr);
            // S_OK is required for each position and for an Id already present; CheckIdsUnique
            // then verifies how the collision was settled.
            FuzzCheck(menu->InsertNewItem(at, id, command, nullptr, id, nullptr, command, rollover) == S_OK);
            break;
        }
        case 1: {
            KVTBstr id = Text(Ids[bytes.next() % std::size(Ids)]);
            // Succeeds even when neither the Id nor the position matches anything.
            FuzzCheck(menu->RemoveItem(id, Position(bytes)) == S_OK);
            break;
        }
        case 2: {
            KVTVariant index, inner;
            KVTBstr id = Text(Ids[bytes.next() % std::size(Ids)]);
            switch (bytes.next() % 7) {
            case 0:
                index.vt = VT_I2;
                index.iVal = static_cast<SHORT>(bytes.next() | (bytes.next() << 8));
                break;
            case 1:
                index.vt = VT_I4;
                index.lVal = static_cast<LONG>(bytes.next() | (bytes.next() << 8) | (bytes.next() << 24));
                break;
            case 2:
                index.vt = VT_BSTR;
                // detach() hands the string to the variant, which now frees it; without it both
                // would.
                index.bstrVal = id.detach();
                break;
            case 3:
                inner.vt = VT_BSTR;
                inner.bstrVal = id.detach();
                index.vt = VT_BYREF | VT_VARIANT;
                index.pvarVal = &inner;
                break;
            case 4:
                inner.vt = VT_I4;
                inner.lVal = static_cast<LONG>(bytes.next() % 4);
                index.vt = VT_BYREF | VT_VARIANT;
                index.pvarVal = &inner;
                break;
            case 5:
                index.vt = VT_R8;
                index.dblVal = bytes.next();
                break;
            default:
                // Only the type is set, with no value behind it. The string and interface kinds
                // would have that value read as a pointer, so they go in as VT_EMPTY.
                index.vt = static_cast<VARTYPE>(bytes.next() % 24);
                if (index.vt == VT_BSTR || index.vt == VT_DISPATCH || index.vt == VT_UNKNOWN)
                    index.vt = VT_EMPTY;
                break;
            }
            KVTVariant found;
            const HRESULT hr = menu->get_Item(index, &found);
            if (index.vt == (VT_BYREF | VT_VARIANT))
                index.vt = VT_EMPTY; // the referenced value is the test's
            FuzzCheck(hr == S_OK || hr == E_FAIL);
            // An object comes back exactly when the call succeeds, so a failure may not leave one
            // behind.
            FuzzCheck((hr == S_OK) == (found.vt == VT_DISPATCH));
            if (hr == S_OK && entries.size() < 8)
                entries.push_back(KVTQuery<IOvContextMenuListEntry>(found.pdispVal));
            break;
        }
        case 3: {
            KVTBstr text;
            const LONG at = Position(bytes);
            FuzzCheck(menu->get_ItemName(at, text.out()) == S_OK);
            LONG count = 0;
            menu->get_Count(&count);
            // Outside the menu the reader still succeeds, and gives an allocated empty string and
            // not null.
            if (at < 0 || at >= count)
                FuzzCheck(text.get() != nullptr && text.length() == 0);
            FuzzCheck(menu->get__RolloverText(Position(bytes), text.out()) == S_OK);
            break;
        }
        case 4: {
            KVTBstr id = Text(Ids[bytes.next() % std::size(Ids)]);
            // -7 lies outside the range accepted below, so a call that returns S_OK without
            // writing is caught. -1 is the answer for an Id that isn't there.
            LONG index = -7;
            FuzzCheck(menu->get__Index(id, &index) == S_OK);
            LONG count = 0;
            menu->get_Count(&count);
            FuzzCheck(index >= -1 && index < count);
            break;
        }
        case 5: {
            if (entries.empty())
                break;
            auto& entry = entries[bytes.next() % entries.size()];
            const unsigned field = bytes.next() % 7;
            KVTBstr value;
            if (field == 0) {
                // A fresh Id keeps the menu's Ids unique.
                value = KVTBstr((L"p" + std::to_wstring(++fresh)).c_str());
                FuzzCheck(entry->put_Id(value) == S_OK);
            } else {
                value = Text(Commands[bytes.next() % std::size(Commands)]);
                // Field 0 is the Id, handled above, so fields 1 to 6 index this table less one:
                // field 3 calls put_Text.
                HRESULT (IOvContextMenuListEntry::*const puts[])(BSTR) = {
                    &IOvContextMenuListEntry::put_Command,  &IOvContextMenuListEntry::put_Image,
                    &IOvContextMenuListEntry::put_Text,     &IOvContextMenuListEntry::put_Mnemonic,
                    &IOvContextMenuListEntry::put_Shortcut, &IOvContextMenuListEntry::put_Rollover};
                FuzzCheck((entry.get()->*puts[field - 1])(value) == S_OK);
            }
            break;
        }
        case 6: {
            if (entries.empty())
                break;
            auto& entry = entries[bytes.next() % entries.size()];
            KVTBstr text;
            VARIANT_BOOL cascade = 0;
            FuzzCheck(entry->get_Id(text.out()) == S_OK);
            FuzzCheck(entry->get_Rollover(text.out()) == S_OK);
            FuzzCheck(entry->get_isCascade(&cascade) == S_OK);
            break;
        }
        case 7:
            menu->ClearAllItems();
            break;
        case 8: {
            // Writes the entry directly, past its setters. The map belongs to the shared control,
            // so these states carry over to later inputs; Expected reads them afresh, so the
            // comparison still holds.
            MasterCommandMapEntry* entry = world.control->m_commandMap.find(Known[bytes.next() % std::size(Known)]);
            entry->enabled = static_cast<BYTE>(bytes.next() % 2);
            entry->visible = static_cast<BYTE>(bytes.next() % 4 != 0);
            entry->state = bytes.next() % 8;
            break;
        }
        case 9: {
            if (entries.empty())
                break;
            // The entry may still be in this menu or may have been removed from it; both must be
            // accepted, and the Ids must stay unique afterwards.
            const HRESULT hr =
                menu->InsertItem(Position(bytes), static_cast<IDispatch*>(entries[bytes.next() % entries.size()].get()));
            FuzzCheck(hr == S_OK);
            break;
        }
        case 10:
            // Drops the outside references, so that items the menu has already removed can be
            // freed.
            if (bytes.next() % 4 == 0)
                entries.clear();
            break;
        default: {
            // Taken before Show, so the comparison is with the menu and states as they were when
            // it was called.
            const std::vector<MenuLine> expected = Expected(*menu.get(), *world.control);
            LONG count = 0;
            menu->get_Count(&count);
            const int before = world.sink->groups;
            // The byte is repeated in both halves of the argument: 5 gives 0x00050005.
            FuzzCheck(menu->Show(static_cast<LONG>(bytes.next() * 0x10001u)) == S_OK);
            // `count` includes hidden items, so a bound menu whose items are all invisible must
            // still fire one group, with no lines in it.
            if (!menu->bound() || count == 0) {
                FuzzCheck(world.sink->groups == before);
            } else {
                FuzzCheck(world.sink->groups == before + 1);
                FuzzCheck(world.sink->last == expected);
            }
            FuzzCheck(world.control->m_pendingGroup == nullptr);
            break;
        }
        }
        CheckIdsUnique(*menu.get());
    }
    // The outside references go first, then the menu is detached while `menu` still holds it.
    entries.clear();
    menu->detach();
    return 0;
}

// Bytes drive the command maps' operations over a few names and ids: a
// locked entry never becomes enabled through the setters, the id map keeps
// the first name of an id, entries keep their address until clear, and
// nothing leaks (the sanitizer's leak check).

#include "EnsembleViewer/shell/commands/MasterCommandMap.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// The count must match the `% 8` that indexes it. "OPEN" and "open" differ only in case, and the
// empty name is there as an edge case.
const wchar_t* const Names[] = {L"OPEN", L"PRINT", L"ZOOM", L"PAN", L"ACTIVEPANE", L"", L"open", L"SEND"};

// Serves as a non-null handler, so that records with one can be told from records without.
HRESULT stop(IUnknown*, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    *handled = VARIANT_TRUE;
    return S_OK;
}

// Aborts in every build, where an assert would vanish under NDEBUG.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

// Reads three bytes per operation (operation, name with flag, id) and runs it on the real maps and
// on a small model, `firstNames` and `addresses`. After each operation the two are compared.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MasterCommandMap master;
    CommandMap sources[2];
    std::map<std::int32_t, std::wstring> firstNames;
    std::map<std::wstring, MasterCommandMapEntry*> addresses;
    // One or two bytes left at the end are ignored: seven bytes make two operations.
    for (std::size_t at = 0; at + 2 < size; at += 3) {
        const std::uint8_t op = data[at] % 12;
        const wchar_t* name = Names[data[at + 1] % 8];
        const std::int32_t id = data[at + 2] % 6;
        // The top bit is the flag and the low three bits choose the name, so they vary
        // independently: 0x87 is "SEND" with the flag set.
        const bool flag = (data[at + 1] & 0x80) != 0;
        std::map<std::wstring, std::pair<BYTE, BYTE>> before; // locked, enabled
        for (const auto& [key, entry] : addresses)
            before[key] = {entry->locked, entry->enabled};
        // Adding, replacing and clearing may change a locked entry's enabled state, so those
        // operations switch the lock check off; the rest must leave it alone.
        bool setterOnly = true;
        switch (op) {
        case 0: {
            auto record = CommandMapEntry::make(name, id, flag ? stop : nullptr);
            record->enabled = flag;
            // The flag chooses both the handler and the map, so sources[1] holds the records with
            // a handler and sources[0] those without.
            sources[flag].add(name, std::move(record));
            setterOnly = false;
            break;
        }
        case 1: {
            auto record = CommandMapEntry::make(name, id, nullptr);
            master.add(name, *record);
            firstNames.try_emplace(id, name);
            setterOnly = false;
            break;
        }
        case 2:
            master.addAll(&sources[flag]);
            // Mirrors what addAll takes in: an empty key or a null record contributes no name, and
            // try_emplace keeps the earlier name of an id already seen.
            for (const auto& [key, record] : sources[flag].records())
                if (!key.empty() && record)
                    firstNames.try_emplace(record->id, record->name);
            setterOnly = false;
            break;
        case 3:
            master.addSource(&sources[flag], flag ? 102 : 101, (id & 1) != 0, (id & 2) != 0);
            setterOnly = false;
            break;
        case 4: master.setLocked(name, flag); break;
        case 5: master.setDisabled(name, flag); break;
        case 6: master.disableSource(flag ? 102 : 101); break;
        case 7:
            if (MasterCommandMapEntry* entry = master.find(name)) {
                // These go straight to the entry and not through the map, and the lock has to hold
                // on this path too.
                entry->SetEnabled(true, flag);
                entry->SetVisible(flag, true);
                entry->SetState(static_cast<std::uint32_t>(id), flag);
            }
            break;
        case 8:
            if (MasterCommandMapEntry* entry = master.find(name))
                master.writeBack(name, entry);
            break;
        case 9: {
            MasterCommandMapEntry values;
            values.enabled = flag;
            values.id = id;
            master.replace(name, values, (id & 1) != 0, flag);
            setterOnly = false;
            break;
        }
        case 10: {
            BSTR out = nullptr;
            if (master.itemName(id, &out) == S_OK)
                SysFreeString(out);
            VARIANT index{};
            index.vt = flag ? VT_I4 : VT_I2;
            // The id less one runs from -1 to 4. With VT_I2 only the low half of lVal is read,
            // which still gives the same number.
            index.lVal = id - 1;
            sources[flag].findByVariant(index);
            break;
        }
        default:
            // The model is emptied together with the map, because `addresses` points at entries
            // that clear() ends.
            if (flag) {
                master.clear();
                addresses.clear();
                firstNames.clear();
                setterOnly = false;
            }
            break;
        }
        for (const auto& [key, value] : before) {
            MasterCommandMapEntry* entry = master.find(key.c_str());
            auto known = addresses.find(key);
            // A key from `before` is missing in `addresses` only when this operation was a clear,
            // and then the map must not find it either. Otherwise the entry must be at the address
            // first recorded.
            check(known == addresses.end() ? entry == nullptr : entry == known->second);
            if (setterOnly && value.first && entry != nullptr)
                check(entry->enabled == value.second);
        }
        // Learns new entries after the comparison; try_emplace keeps the first address, so a later
        // move would show.
        for (const wchar_t* n : Names)
            if (MasterCommandMapEntry* entry = master.find(n))
                addresses.try_emplace(n, entry);
        for (const auto& [key, expected] : firstNames) {
            const std::wstring* got = master.nameOfId(key);
            check(got != nullptr && *got == expected);
        }
    }
    return 0;
}

/*
 * Keeps the state that the user interface shows for commands and carries it between source
 * records, entries and item lists. Commands enter through add, disabled, or through addSource,
 * which copies a whole source map and remembers it so that its handlers can be found. Changes made
 * through an entry's setters are stored and then announced through the map, which is itself the
 * dispatcher; writeBack and UpdateUiItems pass an entry's values on without a message. Source maps
 * are borrowed, never deleted here.
 */
#include "EnsembleViewer/shell/commands/MasterCommandMap.h"

#include "EnsembleViewer/shell/commands/CommandMessages.h"

#include <iterator>

namespace {

template <typename Message, typename Value>
void announce(MasterCommandMap* dispatcher, const std::wstring& name, Value value)
{
    Message message(KVTCore::KVTString(name.c_str()), value);
    dispatcher->dispatch(message, nullptr);
}

std::wstring keyOf(const wchar_t* name) { return name ? name : L""; }

} // namespace

HRESULT MasterCommandMapEntry::SetState(std::uint32_t value, bool notify)
{
    // Stored before the message goes out, so a receiver that looks up the entry already sees the
    // new value; the other setters keep the same order.
    state = value;
    if (dispatcher != nullptr && notify)
        announce<CommandStateUpdatedMessage>(dispatcher, name, value);
    return S_OK;
}

HRESULT MasterCommandMapEntry::SetVisible(bool value, bool notify)
{
    // Kept as exactly 0 or 1, since writeBack counts only 1 as set.
    visible = value ? 1 : 0;
    if (dispatcher != nullptr && notify)
        announce<CommandShowUpdatedMessage>(dispatcher, name, value);
    return S_OK;
}

HRESULT MasterCommandMapEntry::SetEnabled(bool value, bool notify)
{
    if (locked)
        return S_OK;
    enabled = value ? 1 : 0;
    if (dispatcher != nullptr && notify)
        announce<CommandEnableUpdatedMessage>(dispatcher, name, value);
    return S_OK;
}

MasterCommandMap::~MasterCommandMap()
{
    clear();
    _primary = nullptr;
    _secondary = nullptr;
}

MasterCommandMapEntry* MasterCommandMap::find(const wchar_t* name) const
{
    auto at = _names.find(keyOf(name));
    return at == _names.end() ? nullptr : at->second.get();
}

MasterCommandMapEntry& MasterCommandMap::entryFor(const std::wstring& name)
{
    auto& slot = _names[name];
    if (!slot)
        slot = std::make_unique<MasterCommandMapEntry>();
    return *slot;
}

HRESULT MasterCommandMap::add(const wchar_t* name, const CommandMapEntry& record)
{
    const std::wstring key = keyOf(name);
    MasterCommandMapEntry& entry = entryFor(key);
    entry.name = record.name;
    entry.text = record.text;
    entry.id = record.id;
    // State and enabled start at 0 whatever the record says, so OvRunCommand refuses the command
    // until something enables it. Registering a name again resets its entry the same way.
    entry.state = 0;
    entry.visible = record.visible;
    entry.enabled = 0;
    entry.locked = 0;
    entry.dispatcher = this;
    entry.source = static_cast<std::int16_t>(record.source & 0xFFFF);
    // If 111 already stands for ABORT, a second name with id 111 gets its own entry, but
    // nameOfId(111) still answers ABORT.
    _ids.try_emplace(record.id, record.name);
    return S_OK;
}

HRESULT MasterCommandMap::addAll(const CommandMap* source)
{
    if (source == nullptr || source->empty())
        return E_INVALIDARG;
    for (const auto& [name, record] : source->records())
        if (!name.empty() && record)
            add(name.c_str(), *record);
    return S_OK;
}

HRESULT MasterCommandMap::addSource(CommandMap* source, std::int32_t kind, bool reset, bool notify)
{
    if (source == nullptr || source->empty())
        return E_INVALIDARG;
    for (const auto& [name, record] : source->records()) {
        if (name.empty() || !record)
            continue;
        MasterCommandMapEntry values;
        values.name = record->name;
        values.text = record->text;
        values.id = record->id;
        values.state = record->state;
        values.visible = record->visible;
        values.enabled = record->enabled;
        // Copied into the entry with the rest, so a lock set earlier ends here and can't stop the
        // reset in replace.
        values.locked = 0;
        values.dispatcher = this;
        values.source = static_cast<std::int16_t>(record->source & 0xFFFF);
        // With reset and notify, receivers run inside this loop, while the source pointer still
        // names the previous map.
        replace(name.c_str(), values, reset, notify);
    }
    (kind == OvCommandSourceControl ? _primary : _secondary) = source;
    return S_OK;
}

HRESULT MasterCommandMap::replace(const wchar_t* name, const MasterCommandMapEntry& values, bool reset, bool notify)
{
    if (name == nullptr)
        return E_FAIL;
    MasterCommandMapEntry& entry = entryFor(name);
    entry = values; // same object: script proxies keep pointing at it
    // The assignment above sends nothing, so without reset the notify flag has no effect.
    if (reset) {
        entry.SetEnabled(true, notify);
        entry.SetVisible(true, notify);
        entry.SetState(2, notify);
    }
    return S_OK;
}

HRESULT MasterCommandMap::writeBack(const wchar_t* name, const MasterCommandMapEntry* entry)
{
    if (entry == nullptr || name == nullptr || name[0] == 0)
        return E_INVALIDARG;
    // The primary source wins: for a name in both maps the secondary record stays as it was.
    for (CommandMap* source : {_primary, _secondary}) {
        if (source == nullptr)
            continue;
        if (CommandMapEntry* record = source->find(name)) {
            record->visible = entry->visible == 1 ? 1 : 0;
            record->enabled = entry->enabled == 1 ? 1 : 0;
            record->state = entry->state;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT MasterCommandMap::disableSource(std::int32_t source)
{
    // Locked entries stay as they are, because SetEnabled skips them. Receivers run during the
    // loop and must not call clear, which would delete the entries being walked.
    for (auto& [name, entry] : _names)
        if (entry->source == source)
            entry->SetEnabled(false, true);
    return S_OK;
}

void MasterCommandMap::setDisabled(const wchar_t* name, bool disable)
{
    if (MasterCommandMapEntry* entry = find(name))
        entry->SetEnabled(!disable, true);
}

void MasterCommandMap::setLocked(const wchar_t* name, bool locked)
{
    // Leaves the enabled flag as it stands; visible and state can still change while locked.
    if (MasterCommandMapEntry* entry = find(name))
        entry->locked = locked ? 1 : 0;
}

bool MasterCommandMap::isLocked(const wchar_t* name) const
{
    const MasterCommandMapEntry* entry = find(name);
    return entry != nullptr && entry->locked != 0;
}

void MasterCommandMap::clear()
{
    // Ends the life of pointers handed out by find and nameOfId; the two source pointers stay.
    _names.clear();
    _ids.clear();
}

HRESULT MasterCommandMap::itemName(std::int32_t index, BSTR* out) const
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (index < 0 || static_cast<std::size_t>(index) >= _names.size())
        return S_OK;
    const std::wstring& name = std::next(_names.begin(), index)->first;
    // The caller owns the copy and frees it with SysFreeString.
    BSTR copy = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    *out = copy;
    return S_OK;
}

const std::wstring* MasterCommandMap::nameOfId(std::int32_t id) const
{
    auto at = _ids.find(id);
    return at == _ids.end() ? nullptr : &at->second;
}

HRESULT MasterCommandMap::UpdateUiItems(const wchar_t* name, const MasterCommandMapEntry* entry)
{
    if (entry == nullptr || name == nullptr || name[0] == 0)
        return E_INVALIDARG;
    bool found = false;
    for (auto& list : _uiItems) {
        for (MasterCommandUiItem& item : list) {
            // No early exit: the same command can appear in both lists or several times in one.
            if (item.name != name)
                continue;
            item.state = entry->state;
            item.visible = entry->visible;
            item.enabled = entry->enabled;
            found = true;
        }
    }
    return found ? S_OK : E_FAIL;
}

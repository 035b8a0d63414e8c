#pragma once

// The control's registry of every known command: one entry per name with
// the state the user interface shows, an id map, and the two source maps
// (the control's own and the active presenter's) whose records hold the
// handlers. User-interface thread only; no lock.

#include "EnsembleViewer/shell/commands/CommandMap.h"

#include "kvtapp/MessageDispatcher.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class MasterCommandMap;

class MasterCommandMapEntry {
public:
    std::wstring name;
    std::int32_t id = 0;
    std::uint32_t state = 0;
    BYTE visible = 0;
    BYTE enabled = 0;
    BYTE locked = 0;
    std::wstring text;
    MasterCommandMap* dispatcher = nullptr; // null: no messages
    std::int16_t source = 0;

    // Each stores the value and, with a dispatcher and notify, sends its
    // update message before returning. A locked entry ignores SetEnabled.
    HRESULT SetState(std::uint32_t state, bool notify);
    HRESULT SetVisible(bool visible, bool notify);
    HRESULT SetEnabled(bool enabled, bool notify);
};

// A user-interface item (a menu entry, a toolbar button) that shows a
// command's state.
struct MasterCommandUiItem {
    std::wstring name;
    std::uint32_t state = 0;
    BYTE visible = 0;
    BYTE enabled = 0;
};

class MasterCommandMap : public KVTApplicationFramework::KVTAppMessageDispatcher {
public:
    MasterCommandMap() = default;
    ~MasterCommandMap() override;

    MasterCommandMapEntry* find(const wchar_t* name) const;
    // Registration: a disabled entry (state 0) copied from the record; the
    // id map keeps the first name of an id.
    HRESULT add(const wchar_t* name, const CommandMapEntry& record);
    // add for every named record, in name order; E_INVALIDARG for a null or
    // empty map.
    HRESULT addAll(const CommandMap* source);
    // Copies every record into the entries (with reset: enabled, visible,
    // state 2 through the setters) and keeps the map as the primary source
    // (kind 101) or the secondary one. The id map is not changed.
    HRESULT addSource(CommandMap* source, std::int32_t kind, bool reset, bool notify);
    // Copies the values into the entry of that name (made when missing);
    // E_FAIL for a null name.
    HRESULT replace(const wchar_t* name, const MasterCommandMapEntry& values, bool reset, bool notify);
    // State, visible and enabled back into the primary source's record, or
    // else the secondary's; E_FAIL when neither holds the name.
    HRESULT writeBack(const wchar_t* name, const MasterCommandMapEntry* entry);
    HRESULT disableSource(std::int32_t source);
    void setDisabled(const wchar_t* name, bool disable);
    void setLocked(const wchar_t* name, bool locked);
    bool isLocked(const wchar_t* name) const;
    // Deletes every entry and id-map name.
    void clear();
    // Copies the entry's state, visible and enabled flags to every item of
    // that name in both item lists; E_INVALIDARG for a null entry or an
    // empty name, E_FAIL when no item bears the name.
    HRESULT UpdateUiItems(const wchar_t* name, const MasterCommandMapEntry* entry);
    // The two item lists (0 and 1); empty until the menus fill them.
    std::vector<MasterCommandUiItem>& uiItems(std::size_t list) { return _uiItems[list & 1]; }

    std::size_t count() const noexcept { return _names.size(); }
    // Every entry in name order.
    template <class F>
    void forEachInNameOrder(F&& visit) const
    {
        for (const auto& [name, entry] : _names)
            visit(*entry);
    }
    // The name at that position in name order; E_INVALIDARG for a null out,
    // 0 with the out untouched past the end.
    HRESULT itemName(std::int32_t index, BSTR* out) const;
    // The name registered first for an id, or null.
    const std::wstring* nameOfId(std::int32_t id) const;

    // A source made again in place of `old` takes its place, states kept.
    void replaceSource(const CommandMap* old, CommandMap* fresh) noexcept
    {
        if (old == nullptr)
            return;
        if (_primary == old)
            _primary = fresh;
        if (_secondary == old)
            _secondary = fresh;
    }
    CommandMap* primarySource() const noexcept { return _primary; }
    CommandMap* secondarySource() const noexcept { return _secondary; }

private:
    MasterCommandMapEntry& entryFor(const std::wstring& name);

    CommandMap* _primary = nullptr;
    CommandMap* _secondary = nullptr;
    // Entries keep their address for the map's life: scripts hold them.
    std::map<std::wstring, std::unique_ptr<MasterCommandMapEntry>> _names;
    std::map<std::int32_t, std::wstring> _ids;
    std::vector<MasterCommandUiItem> _uiItems[2];
};

/*
 * Keeps command records by name and looks them up by name or by a VARIANT holding a name or a
 * position. The map owns the records, and lookups lend out plain pointers to them.
 */
#include "EnsembleViewer/shell/commands/CommandMap.h"

#include <iterator>

std::unique_ptr<CommandMapEntry> CommandMapEntry::make(const wchar_t* name, std::int32_t id, CommandHandler handler)
{
    auto record = std::make_unique<CommandMapEntry>();
    record->name = name ? name : L"";
    record->id = id;
    if (handler != nullptr)
        record->handlers.push_back(handler);
    return record;
}

HRESULT CommandMapEntry::invokeHandler(CommandHandler cell, IUnknown* viewer, const VARIANT& wParam,
                                       const VARIANT& lParam, VARIANT_BOOL* handled)
{
    if (cell == nullptr)
        return E_NOTIMPL;
    // The 32-bit value words, whatever the types say.
    const auto low = [](const VARIANT& v) { return static_cast<std::uint32_t>(v.lVal); };
    // wParam is widened without sign and lParam with it: in a 64-bit build an lVal of -1 arrives
    // as 4294967295 and as -1.
    return cell(viewer, static_cast<WPARAM>(low(wParam)), static_cast<LPARAM>(static_cast<std::int32_t>(low(lParam))),
                handled);
}

HRESULT CommandMap::add(const wchar_t* name, std::unique_ptr<CommandMapEntry> record)
{
    // The first record under a name stays. A duplicate is destroyed on return, still with S_OK, so
    // don't keep a pointer to a record passed in.
    _records.try_emplace(name ? name : L"", std::move(record));
    return S_OK;
}

CommandMapEntry* CommandMap::find(const std::wstring& name) const
{
    auto at = _records.find(name);
    return at == _records.end() ? nullptr : at->second.get();
}

CommandMapEntry* CommandMap::findByVariant(const VARIANT& index) const
{
    // A null BSTR counts as the empty name, and SysStringLen keeps embedded null characters.
    auto byName = [&](BSTR name) { return find(name ? std::wstring(name, SysStringLen(name)) : std::wstring()); };
    auto byPosition = [&](std::int64_t position) -> CommandMapEntry* {
        if (position < 0 || position >= static_cast<std::int64_t>(_records.size()))
            return nullptr;
        // Positions follow the map's iteration order, not the order of add calls; with three
        // records, 0 to 2 are valid.
        return std::next(_records.begin(), static_cast<std::ptrdiff_t>(position))->second.get();
    };
    switch (index.vt) {
    case VT_BSTR: return byName(index.bstrVal);
    case VT_BYREF | VT_VARIANT:
        // Only one level of reference is followed, and only to a string; a referenced number finds
        // nothing.
        return index.pvarVal != nullptr && index.pvarVal->vt == VT_BSTR ? byName(index.pvarVal->bstrVal) : nullptr;
    case VT_I2: return byPosition(index.iVal);
    case VT_I4: return byPosition(index.lVal);
    default: return nullptr;
    }
}

#pragma once

// Command records of one source (the control's own commands, or an active
// presenter's) and the map that owns them, ordered by name.

#include "platform/com/HResult.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/ui/Window.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// A plain function: it sets *handled to VARIANT_TRUE to stop the walk.
using CommandHandler = HRESULT (*)(IUnknown* viewer, WPARAM wParam, LPARAM lParam, VARIANT_BOOL* handled);

constexpr std::int32_t OvCommandSourceControl = 101;
constexpr std::int32_t OvCommandSourcePresenter = 102;
constexpr std::uint32_t OvCommandStateToggled = 0x2;
constexpr std::uint32_t OvCommandStateIndeterminate = 0x4;

struct CommandMapEntry {
    std::wstring name; // upper case
    std::int32_t id = 0;
    std::uint32_t state = 2;
    BYTE visible = 1;
    BYTE enabled = 1;
    BYTE locked = 0;
    std::wstring text;
    std::int32_t source = OvCommandSourceControl;
    std::vector<CommandHandler> handlers;

    // A control record: state 2, visible, enabled, text "", source 101, the
    // handler as the only element when there is one.
    static std::unique_ptr<CommandMapEntry> make(const wchar_t* name, std::int32_t id, CommandHandler handler);

    // The handler with the 32-bit value words of the two arguments;
    // E_NOTIMPL for an empty cell.
    static HRESULT invokeHandler(CommandHandler cell, IUnknown* viewer, const VARIANT& wParam, const VARIANT& lParam,
                                 VARIANT_BOOL* handled);
};

// Names compare by UTF-16 unit, case-sensitive (callers upper-case them).
class CommandMap {
public:
    using Records = std::map<std::wstring, std::unique_ptr<CommandMapEntry>>;

    // Inserts unless the name is present (the record is then dropped). 0.
    HRESULT add(const wchar_t* name, std::unique_ptr<CommandMapEntry> record);
    // VT_BSTR, or a reference to a VARIANT holding a VT_BSTR: by name.
    // VT_I2, VT_I4: the position in name order. Anything else: null.
    CommandMapEntry* findByVariant(const VARIANT& index) const;
    CommandMapEntry* find(const std::wstring& name) const;
    const Records& records() const noexcept { return _records; }
    std::size_t size() const noexcept { return _records.size(); }
    bool empty() const noexcept { return _records.empty(); }

private:
    Records _records;
};

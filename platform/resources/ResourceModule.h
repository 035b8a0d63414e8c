#pragma once

// Resource modules: the strings, bitmaps, icons, accelerator tables, dialog
// templates with their initial data, and menus a locale resource file
// carries. The file format is described in
// docs/RESOURCES.md.

#include "platform/Types.h"

#include <map>
#include <string>
#include <vector>

namespace KVTPlatform {

constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

struct Accelerator {
    BYTE flags;
    WORD key;
    WORD command;
    bool operator==(const Accelerator&) const = default;
};

struct DialogControl {
    WORD id;
    std::wstring className;
    std::wstring text;
    SHORT x, y, cx, cy;
    DWORD style;
    bool operator==(const DialogControl&) const = default;
};

struct DialogTemplate {
    std::wstring caption;
    SHORT x, y, cx, cy;
    DWORD style;
    std::vector<DialogControl> controls;
    bool operator==(const DialogTemplate&) const = default;
};

// A bitmap record: a PNG file, by plain name, in the module's folder; or,
// without a file, one drawn from the record: `face` filling cx x cy, a
// one-pixel frame and the falling diagonal in `ink` (colours 0x00BBGGRR).
struct BitmapResource {
    std::wstring file;
    SHORT cx = 0, cy = 0;
    DWORD face = 0, ink = 0;
    bool operator==(const BitmapResource&) const = default;
};
constexpr SHORT ResourceMaxBitmapSide = 1024;

// A menu entry: a command, a separator, or a popup with entries of its own.
struct MenuEntry {
    enum class Kind { Item, Separator, Popup };
    Kind kind = Kind::Item;
    WORD id = 0;
    std::wstring text;
    std::vector<MenuEntry> entries;
    bool operator==(const MenuEntry&) const = default;
};
constexpr std::size_t ResourceMaxMenuDepth = 8;

// A dialog's initial data: a message with a text sent to a control as the
// dialog initialises (lParam the text, wParam 0).
struct DialogInitEntry {
    WORD control = 0;
    WORD message = 0;
    std::wstring text;
    bool operator==(const DialogInitEntry&) const = default;
};

struct ResourceModule {
    std::map<WORD, std::wstring> strings;
    std::map<WORD, BitmapResource> bitmaps;
    std::map<WORD, BitmapResource> icons; // the same forms as bitmaps
    std::map<WORD, std::vector<Accelerator>> accelerators;
    std::map<WORD, DialogTemplate> dialogs;
    std::map<WORD, std::vector<MenuEntry>> menus;
    std::map<WORD, std::vector<DialogInitEntry>> initData;

    // Raises KVTIOException naming the line for any text that is not a
    // resource module; nothing partial is kept.
    static ResourceModule Parse(const std::string& text);
    // The same module as text again (Parse(Write(m)) == m).
    static std::string Write(const ResourceModule& module);
    bool operator==(const ResourceModule&) const = default;
};

constexpr std::size_t ResourceMaxFileBytes = 16u << 20;
constexpr std::size_t ResourceMaxStringUnits = 65535;

} // namespace KVTPlatform

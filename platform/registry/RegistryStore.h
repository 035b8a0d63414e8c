#pragma once

// The tree of one registry hive and its store file form.
//
// File form (text, one record a line, "\n" ends every line):
//   KVTRegistry 1
//   [Software\Orvane\KVT Viewer]         a key, by its path from the hive root
//   Tool%20Bar%20Hidden=4:01000000       a value of the key above: name, type, data in hex
//   =1:4100000000                        the key's default value (empty name)
// Names escape every UTF-16 unit outside printable ASCII, and % = [ ] \,
// as %XX (below 0x80) or %uXXXX, so any name survives. Every key has its
// line, empty ones too; "[]" is the hive root.

#include "platform/Types.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KVTPlatform {

// Names compare with ASCII letters folded to upper case.
std::wstring RegistryFoldName(const std::wstring& name);

struct RegistryValue {
    std::wstring name;
    DWORD type = 0;
    std::vector<BYTE> data;
    bool operator==(const RegistryValue&) const = default;
};

struct RegistryKey {
    std::wstring name;
    std::map<std::wstring, std::unique_ptr<RegistryKey>> subkeys; // by folded name
    std::map<std::wstring, RegistryValue> values;                 // by folded name

    RegistryKey* find(const std::wstring& name) const;
    RegistryKey& add(const std::wstring& name);
    bool operator==(const RegistryKey& other) const;
};

// Limits of names, data and nesting; the parser enforces them too.
constexpr std::size_t RegistryMaxKeyName = 255;
constexpr std::size_t RegistryMaxValueName = 16383;
constexpr std::size_t RegistryMaxData = 1u << 20;
constexpr std::size_t RegistryMaxDepth = 512;
constexpr std::size_t RegistryMaxFileBytes = 64u << 20;

std::string SerializeRegistry(const RegistryKey& root);
// Replaces root's content. A damaged text raises KVTIOException naming the
// line; root is then left empty.
void ParseRegistry(const std::string& text, RegistryKey& root);

} // namespace KVTPlatform

#pragma once

// The module's registrar: registry trees of fixed shape below
// HKEY_CLASSES_ROOT, held as data and filled in from replacement values
// written "%NAME%". Keys marked NoRemove are made when missing and never
// deleted; ForceRemove keys lose their whole subtree before they are
// written and on unregistration; other keys and values are written and,
// on unregistration, deleted when empty.

#include "platform/com/HResult.h"

#include <string>
#include <utility>
#include <vector>

enum class OvKeyRule { Normal, NoRemove, ForceRemove };

// One key of a tree, in write order; values are strings. A null default
// leaves the key's default value unset.
struct OvRegistryRow {
    const wchar_t* key;
    OvKeyRule rule;
    const wchar_t* defaultValue;
    const wchar_t* valueName;
    const wchar_t* value;
};

using OvReplacements = std::vector<std::pair<std::wstring, std::wstring>>;

class OvRegistrar {
public:
    // E_INVALIDARG without rows; E_FAIL when the tree does not begin at the
    // root (its first row is no NoRemove-free root key).
    HRESULT update(const std::vector<OvRegistryRow>& rows, const OvReplacements& replacements, bool registering);

    // What the last runs did, in order: "key <path>", "value <path> <name>=<text>",
    // "delete <path>".
    std::vector<std::wstring> calls;
    bool recording = false;

    // Text with every %NAME% replaced ("%%" is one percent sign).
    static std::wstring Expand(const wchar_t* text, const OvReplacements& replacements);

private:
    HRESULT _write(const std::wstring& key, const wchar_t* name, const std::wstring& value);
    // Subkeys first: the store deletes only keys without subkeys.
    void _deleteTree(const std::wstring& key);
    void _record(std::wstring line);
};

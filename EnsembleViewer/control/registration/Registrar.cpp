/*
 * Turns rows of data into registry keys, or takes those keys out again. update() walks the rows
 * forwards to register and backwards to unregister, passing key, default and value texts through
 * Expand() first. Whole subtrees go through _deleteTree() and strings through _write(); the steps
 * leave their lines with _record(), which keeps them only while recording is on. Registration
 * stops at the first failing row, with the rows before it already written.
 */
#include "EnsembleViewer/control/registration/Registrar.h"

#include "platform/registry/Registry.h"

// One pass from left to right, so a percent sign inside an inserted value is not looked at again.
// With X standing for 7, "a%X%b" gives "a7b", while an unknown "%Y%" stays as it is. A null text
// gives an empty string.
std::wstring OvRegistrar::Expand(const wchar_t* text, const OvReplacements& replacements)
{
    std::wstring out;
    for (const wchar_t* at = text; at != nullptr && *at != 0; ++at) {
        if (*at != L'%') {
            out += *at;
            continue;
        }
        const wchar_t* end = at + 1;
        while (*end != 0 && *end != L'%')
            ++end;
        if (*end == 0) { // no closing sign: kept as written
            out += at;
            break;
        }
        const std::wstring name(at + 1, end);
        // An empty name is the pair "%%"; counting it as replaced keeps it out of the lookup and
        // of the fallback below.
        bool replaced = name.empty();
        if (name.empty())
            out += L'%';
        for (const auto& [key, value] : replacements) {
            if (!replaced && key == name) {
                out += value;
                replaced = true;
            }
        }
        if (!replaced)
            out.append(at, end + 1);
        // Now on the closing sign, which the loop's own step passes; left earlier, that sign would
        // open a new name.
        at = end;
    }
    return out;
}

void OvRegistrar::_record(std::wstring line)
{
    if (recording)
        calls.push_back(std::move(line));
}

HRESULT OvRegistrar::_write(const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    HKEY opened = nullptr;
    LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &opened, nullptr);
    if (error == 0) {
        // A null name addresses the key's default value. The size counts the terminating zero,
        // which belongs to REG_SZ data: "ab" is three units.
        error = RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * KVTRegistryUnitBytes));
        RegCloseKey(opened);
    }
    _record(L"value " + key + L" " + (name != nullptr ? name : L"@") + L"=" + value);
    return HRESULT_FROM_WIN32(error);
}

void OvRegistrar::_deleteTree(const std::wstring& key)
{
    // Depth first on a list of our own, leaves before their parents.
    std::vector<std::wstring> pending{key};
    while (!pending.empty()) {
        // The entry stays on the list while it has a subkey. For A with one child B the list runs:
        // A; A and A\B; A; empty.
        const std::wstring current = pending.back();
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, current.c_str(), 0, KEY_ALL_ACCESS, &opened) != 0) {
            pending.pop_back();
            continue;
        }
        // Key names have at most 255 characters, so 256 units also hold the zero. Index 0 serves
        // for each child, since the one before it has been deleted when the parent comes up again.
        wchar_t name[256];
        DWORD units = 256;
        const bool hasChild = RegEnumKeyExW(opened, 0, name, &units, nullptr, nullptr, nullptr, nullptr) == 0;
        RegCloseKey(opened);
        if (hasChild) {
            pending.push_back(current + L"\\" + std::wstring(name, units));
            continue;
        }
        RegDeleteKeyW(HKEY_CLASSES_ROOT, current.c_str());
        _record(L"delete " + current);
        pending.pop_back();
    }
}

HRESULT OvRegistrar::update(const std::vector<OvRegistryRow>& rows, const OvReplacements& replacements,
                            bool registering)
{
    if (rows.empty() || replacements.empty())
        return E_INVALIDARG;
    if (rows.front().key == nullptr || rows.front().key[0] == 0)
        return E_FAIL;
    if (registering) {
        for (const OvRegistryRow& row : rows) {
            const std::wstring key = Expand(row.key, replacements);
            // Cleared before it is made, so nothing old survives below it. Such a row must stand
            // ahead of the rows beneath it, or it would delete what they had just written.
            if (row.rule == OvKeyRule::ForceRemove)
                _deleteTree(key);
            HKEY opened = nullptr;
            const LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                               KEY_ALL_ACCESS, nullptr, &opened, nullptr);
            if (error != 0)
                return HRESULT_FROM_WIN32(error);
            RegCloseKey(opened);
            _record(L"key " + key);
            if (row.defaultValue != nullptr)
                if (const HRESULT hr = _write(key, nullptr, Expand(row.defaultValue, replacements)); FAILED(hr))
                    return hr;
            if (row.valueName != nullptr)
                if (const HRESULT hr = _write(key, row.valueName, Expand(row.value, replacements)); FAILED(hr))
                    return hr;
        }
        return S_OK;
    }
    // Backwards, so that keys listed after their parent are gone before the parent's turn.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        const std::wstring key = Expand(row->key, replacements);
        // The values of such a key stay as well, not just the key.
        if (row->rule == OvKeyRule::NoRemove)
            continue;
        if (row->rule == OvKeyRule::ForceRemove) {
            _deleteTree(key);
            continue;
        }
        HKEY opened = nullptr;
        // A key that does not open is passed over, so a second unregistration still ends in S_OK.
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_ALL_ACCESS, &opened) != 0)
            continue;
        if (row->defaultValue != nullptr)
            RegDeleteValueW(opened, nullptr);
        if (row->valueName != nullptr)
            RegDeleteValueW(opened, row->valueName);
        RegCloseKey(opened);
        // Refused while other keys stand below it.
        if (RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str()) == 0)
            _record(L"delete " + key);
    }
    return S_OK;
}

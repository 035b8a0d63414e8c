#pragma once

// The module's registry settings: one key wrapper and the accessors that
// open each settings key below "Software\Orvane", creating missing levels.
// Every operation answers a Win32 error code (0 for success); a caller
// that gets another code uses the value's default.

#include "platform/registry/Registry.h"

// Access of the accessors: read and write, or read only.
constexpr REGSAM OvKeyReadWrite = 0x2001F;
constexpr REGSAM OvKeyReadOnly = 0x20019;
constexpr REGSAM OvKeyProbeWrite = 0x20006;

class OvRegistryKey {
public:
    OvRegistryKey() noexcept = default;
    OvRegistryKey(const OvRegistryKey&) = delete;
    OvRegistryKey& operator=(const OvRegistryKey&) = delete;
    ~OvRegistryKey() { Close(); }

    LONG Open(HKEY parent, LPCWSTR name, REGSAM access);
    LONG Create(HKEY parent, LPCWSTR name, LPWSTR keyClass = nullptr, DWORD options = 0, REGSAM access = OvKeyReadWrite,
                void* security = nullptr, DWORD* disposition = nullptr);
    LONG SetDWORDValue(LPCWSTR name, DWORD value);
    LONG SetStringValue(LPCWSTR name, LPCWSTR text, DWORD type = REG_SZ);
    // 13 when the stored type is not REG_DWORD or the data is shorter than
    // four bytes; 234 when it is longer.
    LONG QueryDWORDValue(LPCWSTR name, DWORD& value);
    // `length` in characters, in and out (the stored size with its
    // terminator); 234 when the buffer is too small or absent for a
    // non-empty value, 13 when the type is not REG_SZ; -1 without a length.
    LONG QueryStringValue(LPCWSTR name, LPWSTR buffer, ULONG* length);
    LONG Close();

    HKEY handle() const noexcept { return _key; }

private:
    // Holds `fresh`, closing the key held before.
    LONG _replace(HKEY fresh);

    HKEY _key = nullptr;
};

// "Orvane KVT Viewer" gives "KVT Viewer", any other name itself, none
// "KVT Common".
std::wstring OvProductKeyName(LPCWSTR productName);

LONG OpenMakerKey(OvRegistryKey& key, HKEY root);
LONG OpenProductKey(OvRegistryKey& key, LPCWSTR productName, HKEY root);
// HKEY_LOCAL_MACHINE when its maker key can be written, else HKEY_CURRENT_USER.
LONG OpenSettingsKey(OvRegistryKey& key, LPCWSTR productName);
LONG OpenProductPreferencesKey(OvRegistryKey& key, LPCWSTR productName);
LONG OpenPrintingKey(OvRegistryKey& key, LPCWSTR productName);
// Creates the key only with `create`; a read of a missing key fails.
LONG OpenNavigatorSizeKey(OvRegistryKey& key, LPCWSTR productName, bool create);
LONG OpenUserInterfaceKey(OvRegistryKey& key, LPCWSTR productName);
LONG OpenSuppressWarningsKey(OvRegistryKey& key, LPCWSTR productName);

#include "EnsembleViewer/shell/RegistrySettings.h"

#include <cwchar>
#include <string>

LONG OvRegistryKey::_replace(HKEY fresh)
{
    const LONG closed = Close();
    _key = fresh;
    return closed;
}

LONG OvRegistryKey::Open(HKEY parent, LPCWSTR name, REGSAM access)
{
    HKEY fresh = nullptr;
    const LONG r = RegOpenKeyExW(parent, name, 0, access, &fresh);
    return r != ERROR_SUCCESS ? r : _replace(fresh);
}

LONG OvRegistryKey::Create(HKEY parent, LPCWSTR name, LPWSTR keyClass, DWORD options, REGSAM access, void* security,
                           DWORD* disposition)
{
    HKEY fresh = nullptr;
    const LONG r = RegCreateKeyExW(parent, name, 0, keyClass, options, access, security, &fresh, disposition);
    return r != ERROR_SUCCESS ? r : _replace(fresh);
}

LONG OvRegistryKey::SetDWORDValue(LPCWSTR name, DWORD value)
{
    BYTE bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<BYTE>(value >> (8 * i));
    return RegSetValueExW(_key, name, 0, REG_DWORD, bytes, 4);
}

LONG OvRegistryKey::SetStringValue(LPCWSTR name, LPCWSTR text, DWORD type)
{
    if (text == nullptr)
        return ERROR_INVALID_PARAMETER;
    const std::size_t units = std::wcslen(text) + 1; // with the terminator
    return RegSetValueExW(_key, name, 0, type, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(units * KVTRegistryUnitBytes));
}

LONG OvRegistryKey::QueryDWORDValue(LPCWSTR name, DWORD& value)
{
    DWORD type = 0, size = 4;
    BYTE bytes[4] = {};
    const LONG r = RegQueryValueExW(_key, name, nullptr, &type, bytes, &size);
    if (r != ERROR_SUCCESS)
        return r;
    // A value of another type, or a DWORD stored shorter than four bytes.
    if (type != REG_DWORD || size != 4)
        return ERROR_INVALID_DATA;
    value = static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
            static_cast<DWORD>(bytes[3]) << 24;
    return ERROR_SUCCESS;
}

LONG OvRegistryKey::QueryStringValue(LPCWSTR name, LPWSTR buffer, ULONG* length)
{
    if (length == nullptr)
        return -1;
    DWORD type = 0;
    DWORD size = buffer == nullptr ? 0 : static_cast<DWORD>(*length) * KVTRegistryUnitBytes;
    LONG r = RegQueryValueExW(_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (r == ERROR_SUCCESS && buffer == nullptr && size != 0)
        r = ERROR_MORE_DATA; // no buffer for a non-empty value
    *length = size / KVTRegistryUnitBytes;
    if (r != ERROR_SUCCESS)
        return r;
    return type == REG_SZ ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LONG OvRegistryKey::Close()
{
    if (_key == nullptr)
        return ERROR_SUCCESS;
    const LONG r = RegCloseKey(_key);
    _key = nullptr;
    return r;
}

std::wstring OvProductKeyName(LPCWSTR productName)
{
    if (productName == nullptr)
        return L"KVT Common";
    static const wchar_t Maker[] = L"Orvane ";
    const std::size_t prefix = std::wcslen(Maker);
    if (std::wcsncmp(productName, Maker, prefix) == 0)
        return productName + prefix;
    return productName;
}

namespace {

// Creates `name` below `parent` read-write, else opens it read-only.
LONG createOrOpen(OvRegistryKey& key, HKEY parent, LPCWSTR name, bool readOnlyFallback)
{
    LONG r = key.Create(parent, name, nullptr, 0, OvKeyReadWrite);
    if (r != ERROR_SUCCESS && readOnlyFallback)
        r = key.Open(parent, name, OvKeyReadOnly);
    if (r == ERROR_SUCCESS && key.handle() == nullptr)
        return ERROR_BADKEY;
    return r;
}

// Opens `name` below an accessor's key, into `key`.
template <class Outer>
LONG below(OvRegistryKey& key, Outer&& openOuter, LPCWSTR name, bool create = true)
{
    OvRegistryKey outer;
    LONG r = openOuter(outer);
    if (r != ERROR_SUCCESS)
        return r;
    r = create ? key.Create(outer.handle(), name, nullptr, 0, OvKeyReadWrite) : key.Open(outer.handle(), name, OvKeyReadWrite);
    return r;
}

} // namespace

LONG OpenMakerKey(OvRegistryKey& key, HKEY root)
{
    OvRegistryKey software;
    LONG r = createOrOpen(software, root, L"Software", true);
    if (r != ERROR_SUCCESS)
        return r;
    return createOrOpen(key, software.handle(), L"Orvane", true);
}

LONG OpenProductKey(OvRegistryKey& key, LPCWSTR productName, HKEY root)
{
    OvRegistryKey maker;
    LONG r = OpenMakerKey(maker, root);
    if (r != ERROR_SUCCESS)
        return r;
    return createOrOpen(key, maker.handle(), OvProductKeyName(productName).c_str(), true);
}

LONG OpenSettingsKey(OvRegistryKey& key, LPCWSTR productName)
{
    HKEY root = HKEY_CURRENT_USER;
    {
        OvRegistryKey probe;
        if (probe.Create(HKEY_LOCAL_MACHINE, L"software\\Orvane", nullptr, 0, OvKeyProbeWrite) == ERROR_SUCCESS)
            root = HKEY_LOCAL_MACHINE;
    }
    OvRegistryKey product;
    LONG r = OpenProductKey(product, productName, root);
    if (r != ERROR_SUCCESS)
        return r;
    return createOrOpen(key, product.handle(), L"Settings", true);
}

LONG OpenProductPreferencesKey(OvRegistryKey& key, LPCWSTR productName)
{
    return below(key, [&](OvRegistryKey& outer) { return OpenProductKey(outer, productName, HKEY_CURRENT_USER); },
                 L"Preferences");
}

LONG OpenPrintingKey(OvRegistryKey& key, LPCWSTR productName)
{
    return below(key, [&](OvRegistryKey& outer) { return OpenProductPreferencesKey(outer, productName); }, L"Printing");
}

LONG OpenNavigatorSizeKey(OvRegistryKey& key, LPCWSTR productName, bool create)
{
    return below(key, [&](OvRegistryKey& outer) { return OpenProductPreferencesKey(outer, productName); },
                 L"NavigatorSize", create);
}

LONG OpenUserInterfaceKey(OvRegistryKey& key, LPCWSTR productName)
{
    return below(key, [&](OvRegistryKey& outer) { return OpenProductPreferencesKey(outer, productName); },
                 L"User Interface");
}

LONG OpenSuppressWarningsKey(OvRegistryKey& key, LPCWSTR productName)
{
    const std::wstring product = OvProductKeyName(productName);
    return below(key, [&](OvRegistryKey& outer) { return OpenUserInterfaceKey(outer, product.c_str()); },
                 L"Suppress Warnings");
}

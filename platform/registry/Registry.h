#pragma once

// The registry: three hives (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
// HKEY_CLASSES_ROOT) in one tree behind one lock. Values are typed bytes. For
// the string types the wide calls take and give wchar_t buffers whose byte
// counts are real memory sizes, KVTRegistryUnitBytes per unit, so that no
// count can make a read pass the buffer it describes; stores keep the text
// as UTF-16. A DWORD is four bytes, little-endian.
//
// The classes hive lives in memory. The user and machine hives live in
// memory (tests) or in store files: each change is written at once (the
// file re-read under a file lock, changed, written to a temporary file and
// renamed over it), and a read sees what another process wrote.

#include "platform/Types.h"

#include <string>

using REGSAM = DWORD;

// Bytes of one text unit in the data of the wide calls.
constexpr DWORD KVTRegistryUnitBytes = sizeof(wchar_t);

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Results are Win32 error codes: 2 missing key or value, 5 access refused
// (a read-only hive or a handle without the right), 6 unknown handle,
// 234 buffer too small, 1009 damaged store file, 1018 key deleted since
// it was opened.
LONG RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* out);
LONG RegCreateKeyExW(HKEY parent, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                     void* security, HKEY* out, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// Null data asks for the size. Text stored without its terminator is
// answered terminated (the size counts it); nothing beyond *bytes is written.
LONG RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* bytes);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD bytes);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);
// Refused (5) while the key has subkeys.
LONG RegDeleteKeyW(HKEY parent, LPCWSTR subKey);
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameUnits, DWORD* reserved, LPWSTR keyClass,
                   DWORD* classUnits, void* lastWrite);

namespace KVTPlatform {

// Empty user and machine hives in memory, both writable.
void RegistryUseMemory();
// Store files `<folder>/registry` for the user and the machine hive. A hive
// is writable when its file is (or, while it is missing, its folder); the
// user's folder is made when missing.
void RegistryUseFiles(const std::string& userFolder, const std::string& machineFolder);
// The product's places: $XDG_CONFIG_HOME/EnsembleViewer (else
// ~/.config/EnsembleViewer) and /etc/EnsembleViewer.
void RegistryUseDefaultFiles();
// Memory hives only: allows or refuses changes (HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE), to stand for a user without write access.
void RegistrySetWritable(HKEY root, bool writable);
// The store file of a hive, "" in memory.
std::string RegistryFileOf(HKEY root);

} // namespace KVTPlatform

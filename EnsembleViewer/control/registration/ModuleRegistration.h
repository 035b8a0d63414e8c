#pragma once

// The module's class table and its entry points: every creatable class
// with its ProgID stem, tree kind, friendly name and categories, written
// into HKEY_CLASSES_ROOT by DllRegisterServer and taken out again by
// DllUnregisterServer. Unregistering removes keys only; the classes stay
// creatable in process.

#include "EnsembleViewer/control/registration/Registrar.h"
#include "platform/com/Guid.h"

#include <cstddef>

inline constexpr CLSID CATID_SafeForScripting{0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
inline constexpr CLSID CATID_SafeForInitializing{0x7DD95802, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};

// The module's application and type-library identifiers, chosen once.
inline constexpr const wchar_t* OvModuleAppId = L"{7A3E3F01-5C2B-4E11-9A41-000000000F01}";
inline constexpr const wchar_t* OvModuleTypeLibGuid = L"{7A3E3F02-5C2B-4E11-9A41-000000000F02}";

enum class OvTreeKind { Object, Control };

struct OvModuleClass {
    const CLSID* clsid;
    const wchar_t* className;
    // The version-independent ProgID; the other adds ".1".
    const wchar_t* progId;
    OvTreeKind tree;
    const wchar_t* friendlyName;
    bool safeCategories;
};

// The 28 classes in the order of the module's class table.
const OvModuleClass* OvModuleClasses(std::size_t& count) noexcept;

// The class's tree registered or taken out (the class's UpdateRegistry).
HRESULT OvUpdateRegistry(const OvModuleClass& entry, bool registering, OvRegistrar& registrar);
// Its category map: the two safe categories for the marked classes.
HRESULT OvUpdateCategories(const OvModuleClass& entry, bool registering, OvRegistrar& registrar);

// The registrar that the entry points use; tests turn its recording on.
OvRegistrar& OvModuleRegistrar() noexcept;

HRESULT DllRegisterServer() noexcept;
HRESULT DllUnregisterServer() noexcept;

#pragma once

// The locale resource module: one copy per language in a folder named by
// the language's three-letter code below the module's own folder
// (<module folder>/DEU/EnsembleViewerRes.dll), with English as fallback.

#include "platform/Types.h"

#include <string>

// The module's folder with its trailing "/", or "" when its file name has none.
std::wstring GetModuleFolder(HMODULE module);
// The name of the folder that holds the module; with no module, the user's
// language code ("ENU" when the user's locale has none).
std::wstring GetLocaleLanguageCode(HMODULE module);
// <folder of module><code>/<file>; the user's code when none is given.
std::wstring BuildLocaleResourcePath(HMODULE module, LPCWSTR code, LPCWSTR fileName);
// Loads the module for the code, else the English one; when neither loads,
// shows "Locale Resource Error" and answers null.
HMODULE LoadLocaleResourceDll(LPCWSTR fileName, HMODULE base, LPCWSTR code);
// String `id` of a locale resource module, whole; "" when absent.
std::wstring LoadLocaleString(HMODULE module, UINT id);
// Exact, case-sensitive; 1033 for a code not in the table.
LANGID LanguageCodeToLangId(LPCWSTR code);

// The module's resource handle: the locale resource module its dialogs,
// menus and strings come from (null until one is set). The exchange
// answers the handle it replaces, which the caller frees.
HMODULE OvModuleResourceHandle() noexcept;
HMODULE OvExchangeModuleResourceHandle(HMODULE module) noexcept;
// The module's own file (set when it is loaded; null: the program), whose
// folder holds the language folders and the navigation page.
HMODULE OvModuleFileHandle() noexcept;
void OvSetModuleFileHandle(HMODULE module) noexcept;

#pragma once

// The module's English resources, loaded once for the whole program.
// OV_MODULE_FOLDER names the built module folder.

#include "platform/kernel/Library.h"

namespace KVTTest {

inline HMODULE LocaleModule()
{
    static HMODULE module = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    return module;
}

} // namespace KVTTest

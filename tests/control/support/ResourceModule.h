#pragma once

// The module's English resources, loaded for a test and freed after it.
// OV_MODULE_FOLDER names the built module folder.

#include "platform/kernel/Library.h"

namespace KVTTest {

struct ResourceModule {
    HMODULE handle = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    ~ResourceModule() { FreeLibrary(handle); }
};

} // namespace KVTTest

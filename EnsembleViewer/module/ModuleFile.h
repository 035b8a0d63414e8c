#pragma once

// The module as a code module of the platform's module loader: loading
// "EnsembleViewer.dll" attaches it (DllMain), freeing its last use detaches.

#include "platform/Types.h"

inline constexpr const wchar_t* OvModuleFileName = L"EnsembleViewer.dll";

void OvRegisterModuleFile();
// What the last attach or detach answered.
BOOL OvLastModuleAttach() noexcept;

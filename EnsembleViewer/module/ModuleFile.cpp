/*
 * Describes the module to the platform's loader as a table of four exported COM entry points plus
 * an attach callback, then registers it under the module's file name. The callback runs DllMain
 * for attach and detach alike and keeps the answer for later query.
 */
#include "EnsembleViewer/module/ModuleFile.h"

#include "EnsembleViewer/control/ModuleLock.h"
#include "EnsembleViewer/control/registration/ModuleRegistration.h"
#include "EnsembleViewer/module/EnsembleViewerModule.h"
#include "platform/kernel/Library.h"

namespace {

BOOL lastAttach = FALSE;

HRESULT canUnloadNow() noexcept { return DllCanUnloadNow(); }
HRESULT registerServer() noexcept { return DllRegisterServer(); }
HRESULT unregisterServer() noexcept { return DllUnregisterServer(); }

} // namespace

void OvRegisterModuleFile()
{
    KVTPlatform::CodeModule module;
    // A FARPROC carries no signature, so a caller must cast it back to the exact function type
    // before the call.
    module.exports["DllGetClassObject"] = reinterpret_cast<FARPROC>(&DllGetClassObject);
    module.exports["DllCanUnloadNow"] = reinterpret_cast<FARPROC>(&canUnloadNow);
    module.exports["DllRegisterServer"] = reinterpret_cast<FARPROC>(&registerServer);
    module.exports["DllUnregisterServer"] = reinterpret_cast<FARPROC>(&unregisterServer);
    module.onAttach = [](bool attach) {
        lastAttach = DllMain(GetModuleHandleW(OvModuleFileName), attach ? DLL_PROCESS_ATTACH : DLL_PROCESS_DETACH,
                             nullptr);
    };
    KVTPlatform::RegisterModule(OvModuleFileName, std::move(module));
}

BOOL OvLastModuleAttach() noexcept { return lastAttach; }

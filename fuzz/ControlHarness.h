#pragma once

// A viewer control over the host stand-ins, as the class factory makes it,
// for targets that keep one for the whole run.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"

#include <cstdlib>

inline COvEnsembleViewer* MakeFuzzControl()
{
    CoInitialize(nullptr);
    OvRegisterHostStandIns();
    OvRegisterViewerClasses();
    auto* control = KVTComObject<IOvEnsembleViewer>::Create<COvEnsembleViewer>();
    control->FinalConstruct();
    return control;
}

// The same with the registry in memory and the locale resources of the
// module folder given (targets that read settings or strings).
inline COvEnsembleViewer* MakeFuzzControlWithResources(const wchar_t* moduleFolder)
{
    KVTPlatform::RegistryUseMemory();
    KVTPlatform::SetModuleFolder(moduleFolder);
    COvEnsembleViewer* control = MakeFuzzControl();
    if (control == nullptr || control->m_state == nullptr)
        std::abort();
    return control;
}

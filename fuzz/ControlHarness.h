#pragma once

// A viewer control over the host stand-ins, as the class factory makes it,
// for targets that keep one for the whole run.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "platform/com/ClassRegistry.h"

inline COvEnsembleViewer* MakeFuzzControl()
{
    CoInitialize(nullptr);
    OvRegisterHostStandIns();
    OvRegisterViewerClasses();
    auto* control = KVTComObject<IOvEnsembleViewer>::Create<COvEnsembleViewer>();
    control->FinalConstruct();
    return control;
}

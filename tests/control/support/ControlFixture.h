#pragma once

// A headless control over the host and sibling stand-ins: the apartment,
// the module folder of the locale resources and the classes registered.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/SiblingStandIns.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

struct ControlEnvironment {
    ControlEnvironment()
    {
        CoInitialize(nullptr);
        // The preferences and settings the control reads and writes stay in memory.
        KVTPlatform::RegistryUseMemory();
        KVTPlatform::SetModuleFolder(L"" OV_MODULE_FOLDER);
        EXPECT_EQ(OvRegisterHostStandIns(), S_OK);
        EXPECT_EQ(OvRegisterViewerClasses(), S_OK);
    }
    ~ControlEnvironment()
    {
        OvUnregisterHostStandIns();
        KVTPlatform::SetModuleFolder(L"");
        CoUninitialize();
    }
};

// A control made as the class factory makes it, FinalConstruct run; one
// reference, dropped by release().
inline COvEnsembleViewer* MakeControl(HRESULT* finalConstruct = nullptr)
{
    auto* control = KVTComObject<IOvEnsembleViewer>::Create<COvEnsembleViewer>();
    const HRESULT hr = control->FinalConstruct();
    if (finalConstruct != nullptr)
        *finalConstruct = hr;
    return control;
}

inline std::wstring TextOf(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : L""; }

#include "EnsembleViewer/control/automation/AutomationClasses.h"

#include "EnsembleViewer/control/automation/DataChange.h"
#include "EnsembleViewer/control/automation/ViewCommands.h"

HRESULT OvRegisterAutomationClasses() noexcept
{
    HRESULT (*const steps[])() noexcept = {OvRegisterDataChangeClasses, OvRegisterViewCommandClasses};
    for (auto step : steps) {
        const HRESULT hr = step();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

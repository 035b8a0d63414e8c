/*
 * Runs the registration steps of the script-side classes one after another and reports the first
 * failure.
 */
#include "EnsembleViewer/control/automation/AutomationClasses.h"

#include "EnsembleViewer/control/MissingFontsCtrl.h"
#include "EnsembleViewer/control/PaneClasses.h"
#include "EnsembleViewer/control/automation/Bookmark.h"
#include "EnsembleViewer/control/automation/DataChange.h"
#include "EnsembleViewer/control/automation/ViewCommands.h"
#include "EnsembleViewer/control/automation/ViewerEvents.h"

HRESULT OvRegisterAutomationClasses() noexcept
{
    // A new group of classes joins by adding its noexcept function here.
    HRESULT (*const steps[])() noexcept = {OvRegisterDataChangeClasses, OvRegisterViewCommandClasses,
                                                OvRegisterViewerEventClasses, OvRegisterBookmarkClass,
                                                OvRegisterMissingFontsClass, OvRegisterPaneClasses};
    for (auto step : steps) {
        // A failure skips the later steps; the classes registered before it are not taken back
        // here.
        const HRESULT hr = step();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

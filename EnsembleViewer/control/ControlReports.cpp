// Error and warning reports: the dialogs on the user-interface thread, or
// lines of the log when the host asks for one.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

LRESULT COvEnsembleViewer::_onReport(UINT, WPARAM wParam, OvViewerEventRecord* record)
{
    if (wParam != OvRecordSent)
        delete record;
    return 1;
}

#pragma once

// The control's print manager: every print request of the control goes
// through it (the print dialog, printing on a named printer without a
// dialog, HP Instant Printing, the end of a job). The control makes it on
// first use and deletes it with its window's last message.
//
// Until the print jobs, their threads and the dialogs exist, this manager
// prints nothing: it keeps the viewer-state bits as a job would (0x80 and
// 0x1000 around the dialog, 0x100 while a job runs, refusing a second job),
// writes each request to one process-wide list and answers what a test set
// for it (S_OK otherwise). The user-interface thread only; the list has its
// own lock.

#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"

#include <cstdint>
#include <string>
#include <vector>

class CEnsemblePrintManager {
public:
    // The viewer is the control's own interface (not counted); the state is
    // the control's record, which outlives the manager. Either may be null.
    CEnsemblePrintManager(IOvEnsembleViewer* viewer, ViewerState* state);
    ~CEnsemblePrintManager();
    CEnsemblePrintManager(const CEnsemblePrintManager&) = delete;
    CEnsemblePrintManager& operator=(const CEnsemblePrintManager&) = delete;

    // The print dialog and its job: bits 0x80 and 0x1000 while it runs.
    HRESULT ShowPrintDialog();
    // A job of a mode (0 the dialog, 2 the dialog for HP Instant Printing, 3
    // direct instant printing, 4 a batch): E_FAIL while another job runs.
    HRESULT Print(std::int32_t mode);
    HRESULT PrintHPIP();
    // Every section on the named printer (null: the default one), no dialog.
    HRESULT ShellPrint(BSTR printer);
    // The end of a job posted to the control's window.
    void ReleasePrintJob();

private:
    HRESULT _job(const std::wstring& request);

    // What the jobs will read the document and its title through.
    [[maybe_unused]] IOvEnsembleViewer* _viewer;
    ViewerState* _state;
};

// What the manager was asked, one line per request ("ShowPrintDialog",
// "Print 0", "ShellPrint HP 5" or "ShellPrint (default)", "PrintHPIP",
// "ReleasePrintJob"), in order, for every manager of the process.
std::vector<std::wstring> OvPrintRequests();
void OvClearPrintRequests();
// The answer of every later request of that line (a job's answer is the
// answer of its "Print <mode>" or "ShellPrint ..." line); cleared with the
// list.
void OvSetPrintAnswer(const std::wstring& request, HRESULT answer);

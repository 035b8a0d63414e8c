#pragma once

// The control's print manager: every print request of the control goes
// through it (the print dialog, printing on a named printer without a
// dialog, HP Instant Printing, batch runs, the end of a job). A job never
// prints the document on screen: the open document is written into a
// snapshot package, opened as a document of its own, and its sections are
// printed through the sibling modules' print presenters on a print thread
// (on the calling thread in batch mode).
//
// Threads: requests, the dialog step and ReleasePrintJob run on the
// user-interface thread. The print thread reads the job list, the settings
// and the thread parameters; nothing else touches them while the busy bit
// (0x100) marks a running job. State bits change only under the viewer
// state's lock. The printer-support thread runs beside the user-interface
// thread and is joined before another run and before the manager goes.

#include "EnsembleViewer/printing/CommonPrintProperties.h"
#include "EnsembleViewer/printing/HPIPPrinter.h"
#include "EnsembleViewer/printing/PrintBatch.h"
#include "EnsembleViewer/shell/PrintSiblingModules.h"
#include "EnsembleViewer/shell/ViewerInterfaces.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "kvtcore/KeptThread.h"
#include "kvtcore/String.h"
#include "kvtcore/WorkFile.h"
#include "platform/com/Bstr.h"
#include "platform/kernel/Library.h"
#include "platform/spooler/Spooler.h"
#include "platform/ui/PrintDialog.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CPrintProgressDlg;
class OvBaseDocumentImp;
struct IEnsembleViewer;

namespace KVTToolkit {
class KVTSection;
}


// What the dialog step runs: the composite print dialog, made by the one
// creation function below. Tests set a fixture dialog.
class OvPrintDialog {
public:
    virtual ~OvPrintDialog() = default;
    virtual void SetInstantPrinting(bool on) = 0;
    // Modal; true when accepted.
    virtual bool DoModal() = 0;
    virtual const CommonPrintProperties& Settings() = 0;
    // The chosen section indices (in the viewer's order).
    virtual const std::vector<std::int32_t>& ChosenSections() = 0;
    // Copied whole into the job's record when accepted.
    virtual const PRINTDLGW& Record() = 0;
};
struct OvPrintDialogArguments {
    IEnsembleViewer* viewer = nullptr;
    IOvEnsembleViewer* automation = nullptr;
    HINSTANCE resources = nullptr;
    HWND window = nullptr;
    CommonPrintProperties* settings = nullptr;
    bool batchMode = false;
    // The print title, shown after the dialog's caption.
    std::wstring documentName;
    // HP's printers as the last printer-support run read them, or null.
    std::shared_ptr<HPIPPrinterList> instantPrinters;
    // The current section's paper in tenths of a millimetre (0 x 0: none),
    // whose orientation the dialog starts with, as a print without it does.
    SIZE documentPaper{0, 0};
};
// The composite print dialog by default (OvMakeEnsemblePrintDialog); null:
// no dialog, and the step is not accepted.
using OvPrintDialogMaker = std::function<std::unique_ptr<OvPrintDialog>(const OvPrintDialogArguments&)>;
// Makes the composite print dialog (EnsemblePrintDlg.h).
std::unique_ptr<OvPrintDialog> OvMakeEnsemblePrintDialog(const OvPrintDialogArguments& arguments);
OvPrintDialogMaker SetPrintDialogMaker(OvPrintDialogMaker maker);
// A copy of the function set now.
OvPrintDialogMaker CurrentPrintDialogMaker();

// The save dialog of printing to a file: the proposed file in, the chosen
// path out; false when cancelled. Default: cancelled.
struct OvSaveDialogRequest {
    std::wstring defaultExtension, file, filter, title;
    DWORD flags = 0;
    HWND owner = nullptr;
};
using OvSaveDialogRunner = std::function<bool(const OvSaveDialogRequest& request, std::wstring& chosen)>;
OvSaveDialogRunner SetPrintSaveDialog(OvSaveDialogRunner runner);
// A copy of the function set now.
OvSaveDialogRunner CurrentPrintSaveDialog();

// The print-to-file proposal from a title: the last three characters
// become "prn"; a title shorter than three (or none) gets ".prn" added.
std::wstring OvProposePrintFile(const std::wstring* title);

// The clock of the log entries (tests fix it) and the pause after each
// progress message (500 ms; tests and benchmarks use 0).
using OvPrintClock = std::time_t (*)();
OvPrintClock SetPrintClock(OvPrintClock clock) noexcept;
// The clock's local time as the run time's _wctime writes it, line feed
// included: "Thu Jan  1 00:00:00 2026\n".
std::wstring OvPrintTimeText();
DWORD SetPrintPause(DWORD milliseconds) noexcept;
DWORD OvPrintPause() noexcept;
// Runs on the snapshot just before the print document opens it (tests
// damage it there); null: nothing.
using OvPrintOpenHook = void (*)(const KVTCore::KVTString& snapshot);
OvPrintOpenHook SetPrintBeforeOpen(OvPrintOpenHook hook) noexcept;

// One section to print.
using OvPrintLoadStep = std::function<bool(const KVTCore::KVTString& next)>;

struct OvPrintJobRecord {
    CommonPrintProperties* settings = nullptr; // the manager's
    KVTBstr reference;
    // Where this section's state is in the job's state file: a job keeps
    // every section's state in one file (the manager holds it), as a
    // descriptor a section would not scale.
    std::int64_t stateOffset = 0, stateSize = 0;
    // The section's name in the snapshot: writing a package names its
    // sections anew, so the print document knows them by these.
    KVTCore::KVTString printReference;
};

class CEnsemblePrintManager : public OvPrintDocumentLoader {
public:
    // The viewer is the control's own interface (not counted); the state is
    // the control's record, which outlives the manager. Either may be null.
    CEnsemblePrintManager(IOvEnsembleViewer* viewer, ViewerState* state);
    // Waits for a running job (cancelled after its section) to end.
    virtual ~CEnsemblePrintManager();
    CEnsemblePrintManager(const CEnsemblePrintManager&) = delete;
    CEnsemblePrintManager& operator=(const CEnsemblePrintManager&) = delete;

    // The print dialog and its job: bits 0x80 and 0x1000 while it runs.
    HRESULT ShowPrintDialog();
    // A job of a mode (0 the dialog, 2 the dialog for HP Instant Printing, 3
    // direct instant printing, 4 a batch entry): E_FAIL while another job
    // runs, S_FALSE when the dialog was cancelled.
    HRESULT Print(std::int32_t mode);
    HRESULT PrintHPIP();
    // Every section on the named printer (null: the default one), no
    // dialog; returns once the job has ended and been released.
    HRESULT ShellPrint(BSTR printer);
    // The end of a job posted to the control's window: the progress dialog,
    // the contexts and the instant-printing job go, then the busy bit.
    // A second call does nothing.
    void ReleasePrintJob();
    // How the last job on the print thread ended: S_OK (also before any),
    // E_ABORT when it was cancelled, a failure when a section or the
    // document failed. Set, and the count of jobs ended raised, before the
    // job's end is posted.
    HRESULT LastJobResult() const noexcept { return _lastJobResult.load(); }
    std::uint64_t JobsEnded() const noexcept { return _jobsEnded.load(); }

    // Batch printing: one entry printed with mode 4 on the calling thread;
    // the batch module's user interface ("BATCHPRINT" disabled while it
    // runs; false when the module or its interface failed); loading that
    // module.
    HRESULT BatchRun(const CBatchPrintProp& entry);
    bool ShowBatchPrintInterface();
    bool LoadBatchModule();
    // The hand-over record taken at construction, or null.
    const unsigned char* handOverRecord() const noexcept { return _handOverView; }
    // The record's cancel request, and its count of packages done (nothing
    // without a whole record).
    bool handOverCancelled() const noexcept { return _handOverStop(); }
    void setHandOverFilesDone(std::int32_t done) noexcept;

    // The printer-support run (at document ready): joins an earlier run,
    // then decides on a thread of its own whether "HPIP" is shown. The
    // decision reaches the command on the user-interface thread: the run
    // posts PrinterSupportMessage to the control's window, whose handler
    // calls ShowInstantPrintingCommand.
    static constexpr UINT PrinterSupportMessage = WM_USER + 111;
    void StartPrinterSupport();
    // The run's body; without a language it asks the host on the calling
    // thread (the host's objects are the user-interface thread's).
    void PrinterSupportBody(HWND window);
    void PrinterSupportBody(HWND window, LANGID language);
    // The host product's language (its service 28), else English (0x409).
    LANGID HostLanguage();
    void ShowInstantPrintingCommand();
    // HP's printers as the last run read them (null before a run, or when
    // instant printing is not there); a holder keeps its list alive. A
    // published list is read on the user-interface thread only.
    std::shared_ptr<HPIPPrinterList> InstantPrinters() const;
    // The settings' saved instant printer is installed (exact name); the
    // default printer is an instant printer.
    bool SavedDeviceInstalled();
    bool DefaultIsInstantPrinter();
    // The direct instant-printing job (mode 3): true when the job has a
    // printer context.
    bool PrepareDirectJob(CommonPrintProperties& settings);
    // Until the printer-support run has ended (a message loop meanwhile).
    void WaitForPrinterSupport();
    // Joins a printer-support run that has ended (at once); false while
    // one still runs.
    bool JoinEndedPrinterSupport();

    OvSection* findSection(const wchar_t* reference) override;
    bool prepareView(OvPrintView* view, OvPrintContinuation* continuation) override;
    // The viewer's section of the record being printed, for its print section.
    OvSection* viewerSectionOf(OvSection* printSection) override;

    // What tests and the container read.
    CommonPrintProperties* settings() noexcept { return _settings.get(); }
    const std::vector<OvPrintJobRecord>& jobs() const noexcept { return _jobs; }
    HWND progressWindow() const noexcept { return _progressWindow; }
    bool batchMode() const noexcept { return _batchMode; }
    const KVTCore::KVTString& snapshotPath() const noexcept { return _snapshotPath; }
    HDC jobContext() const noexcept { return _record.hDC; }
    // The last job's document was ended and written whole (EndDoc).
    bool documentWritten() const noexcept { return _documentWritten.load(); }
    PRINTDLGW& printDialogRecord() noexcept { return _record; }

    // Steps of a job, each its own unit (PrintJobs.cpp, PrintContexts.cpp,
    // PrintLog.cpp); public for the tests that drive one step.
    HRESULT BuildJobList(CommonPrintProperties* settings, const std::vector<std::int32_t>* indices);
    bool NeedsProgressDialog();
    // A printer context for a name (null: the default printer); with
    // `useSettings` the settings' orientation, paper, collation and copies,
    // else the orientation of the current section's paper. Null on failure.
    HDC MakePrinterDC(const wchar_t* printer, bool useSettings);
    // The current section's paper (0 x 0 when it has none); false when its
    // size is negative.
    bool CurrentSectionPaper(double& width, double& height, LONG& units);
    // The settings into the job's DEVMODE and the context reset with it.
    void WriteDevMode(bool leave);
    bool LoadSettings();
    void SaveSettings();
    // The print title: the result is the title service's.
    HRESULT DocumentTitle(KVTBstr& title);
    // The log entries of a synchronous run.
    void LogHeader(const wchar_t* title);
    void LogSection(const wchar_t* format, int step);
    void LogEnd(bool aborted, const wchar_t* title);
    void LogFailure(const wchar_t* reason);
    // The file the printer wrote the job into, where it names one: a
    // folder output's numbered name is known only once it is taken.
    void LogOutput(const std::wstring& file);

private:
    friend struct OvPrintThreadBody;
    IEnsembleViewer* _internal() const;
    bool _takeHandOver();
    void _dropHandOver();
    bool _handOverStop() const;
    void _setHandOverStop();
    void _fillFromHandOver();
    void _handBack();
    // Until the handle is signalled, taking sends and messages but leaving a
    // WM_CLOSE or WM_QUIT at the head of the queue where it is.
    static void _waitPumping(HANDLE handle);
    HRESULT _member(const wchar_t* name, WORD access, std::initializer_list<VARIANT> arguments, VARIANT* result);
    void _commandFlag(const wchar_t* member, const wchar_t* command, bool on);
    void _enable(const wchar_t* command, bool on);
    void _visible(const wchar_t* command, bool on);
    void _enableAll();
    void _undoJob();
    bool _cancelRequested() const;
    // `threw`, when given, is set when the save threw, which is then the
    // caller's to report: off the user-interface thread a report waits for
    // that thread.
    HRESULT _snapshot(bool* threw = nullptr);
    HRESULT _addJob(CommonPrintProperties* settings, const KVTCore::KVTString& id);
    // The viewer's section a record names, or null.
    OvSection* _viewerSection(const OvPrintJobRecord& record);
    bool _notPrintable(const OvPrintJobRecord& record);
    // A new owner-only temporary file without a name, open until the state
    // file goes and reached through the process's descriptor folder, so
    // nothing is left however the process ends; empty on failure.
    KVTCore::KVTString _unnamedFile();
    // The job's state file open for writing and reading, made on first use;
    // null on failure.
    KVTCore::KVTStreamFileDescriptor* _stateStream();
    // What the records wrote reaches the state file; E_FAIL when it cannot.
    HRESULT _flushStates();
    // The snapshot file goes, and with it its path.
    void _dropSnapshot() noexcept;
    // `step`, when given, is called with the name of each section the load
    // comes to, when every section found before it is whole; once it
    // answers false the load stops. `returnFreed`: what is freed until the
    // load comes to its first section goes back to the system (the
    // snapshot was written on another thread, whose freed memory this one
    // cannot reuse).
    // `lastFirst`, when given, is asked as the load comes to the sections
    // whether to walk them last to first. Fails when the document cannot be
    // made or its load fails, not when `step` stopped it.
    HRESULT _openPrintDocument(const OvPrintLoadStep& step = {}, bool returnFreed = true,
                               std::function<bool()> lastFirst = {});
    // `viewerSection`: the viewer's section the record names, looked up by
    // the caller just before.
    HRESULT _printRecord(const OvPrintJobRecord& record, OvSection* viewerSection);
    // While the print document loads: its section of that name goes, with
    // what it holds, once the load has come to the next.
    void _releasePrintSection(const KVTCore::KVTString& name);
    // What a run does around the loop that prints its records as the print
    // document loads (`_printAsLoaded`), on the print thread or the caller's.
    struct PrintRun {
        // Once, at the first section the load comes to or after the load:
        // false ends the run with nothing printed.
        std::function<bool()> start;
        // Before each record: false stops the run there.
        std::function<bool()> goOn;
        // One record, its step counted from 0 and `loading` while the load
        // goes on; a record whose section is marked not to print comes with
        // `printable` false, without waiting for its load.
        std::function<HRESULT(int step, const OvPrintJobRecord& record, OvSection* viewerSection, bool printable,
                              bool loading)>
            record;
        // The records still come after the print document failed to open.
        bool afterFailedOpen = false;
    };
    struct PrintRunEnd {
        bool started = false, opened = false;
        HRESULT last = S_OK;
    };
    // Each record printed once the load has its section whole, each section
    // let go of once no record still to come names it; `returnFreed` as
    // `_openPrintDocument` takes it.
    PrintRunEnd _printAsLoaded(const PrintRun& run, bool returnFreed);
    // `writesSnapshot`: the thread writes the snapshot first (`_startEarly`).
    void _runThread(bool writesSnapshot);
    HRESULT _runSynchronous();
    // `post`: an asynchronous job's end, posted to the control's window.
    void _endJob(bool cancelled, bool reportOpenFailure, bool post);
    // "Printing failed", with the reason after its code when there is one.
    void _reportError(const std::wstring& reason = std::wstring());
    void _deleteStateFiles();
    // The print thread writes the snapshot while this thread waits (the
    // writer's freed tables are then the memory the print document is read
    // into), answering its result, and opens the print document while this
    // thread makes the job list and starts the printer's document;
    // `_startThread` lets it print, `_abandonStart` (a job that did not
    // start) ends it before it touches the job.
    HRESULT _startEarly();
    void _startThread();
    void _abandonStart();
    // On the print thread: waits for its start; false when abandoned.
    bool _awaitStart();
    void _joinThread();
    bool _dialogStep(CommonPrintProperties& settings, const std::vector<std::int32_t>*& sections, bool show,
                     bool instant);
    bool _outputFile(const KVTBstr& title);
    HRESULT _startDocument(const KVTBstr& title, bool shell);
    void _startProgress(const KVTBstr& title);
    // A request's start: the title, the busy bit, the commands, the
    // settings and the section list; E_FAIL refused.
    HRESULT _beginJob(KVTBstr& title, bool shell);
    // The snapshot, the job list and (with `progress`) the progress dialog;
    // `synchronous`: the calling thread writes the snapshot, else the
    // print thread does (`_startEarly`).
    HRESULT _prepareJob(const KVTBstr& title, const std::vector<std::int32_t>* sections, bool progress,
                        bool synchronous);
    // A job's steps; what they throw undoes the job.
    template <class Body>
    HRESULT _guarded(Body body);
    void _freeRecord();
    // PrintHPIP's choice of mode.
    HRESULT _printInstant();
    bool _defaultIsInstantPrinter(HPIPPrinterList& list);
    // The settings' instant-printing job: its library job, its context and
    // the record go (the job's context is not the dialog record's to free).
    void _dropInstantJob();
    // What ReleasePrintJob does, for the manager's own callers.
    void _release();

    IOvEnsembleViewer* _viewer;
    ViewerState* _state;
    std::unique_ptr<OvPrintDialog> _dialog;
    KVTComPtr<IUnknown> _hostWindowObject;
    std::vector<OvPrintJobRecord> _jobs;
    std::map<KVTCore::KVTString, std::unique_ptr<PrintPresenter>> _presenterMap;
    PrintPresenter* _currentPresenter = nullptr;
    // The record being printed: its print section and the viewer's.
    OvSection* _printingSection = nullptr;
    OvSection* _printingViewerSection = nullptr;
    PRINTDLGW _record{};
    KVTCore::KVTString _snapshotPath, _sourcePath;
    // The snapshot, a work file without a name that is never put in place,
    // reached through its descriptor: it goes with the job, or the process.
    std::unique_ptr<KVTCore::KVTWorkFile> _snapshotFile;
    // Each open section's name in the snapshot: writing names them anew,
    // and the open sections keep their own names.
    std::map<const KVTToolkit::KVTSection*, KVTCore::KVTString> _snapshotNames;
    // The job's state file: its descriptor, its stream and where it ends.
    int _stateFd = -1;
    std::unique_ptr<KVTCore::KVTStreamFileDescriptor> _stateFile;
    std::int64_t _stateEnd = 0;
    // Where the state file's stream stands, -1 when unknown: a state that
    // follows the last one needs no seek, whose read-back costs more than it.
    std::int64_t _stateAt = -1;
    std::unique_ptr<OvBaseDocumentImp> _printDocument;
    std::unique_ptr<CommonPrintProperties> _settings;
    HINSTANCE _resources = nullptr;
    HWND _progressWindow = nullptr;
    bool _reverse = false;
    KVTCore::KVTKeptThread _printThread;
    enum class PrintStart { Waiting, Go, Abandon };
    std::mutex _startLock;
    std::condition_variable _startChanged;
    PrintStart _printStart = PrintStart::Go;
    // The print thread's snapshot, under the start lock.
    bool _snapshotPending = false;
    HRESULT _snapshotResult = E_FAIL;
    bool _snapshotThrew = false;
    // Why the last snapshot was not written, for its report: the package's
    // entry that does not read, or the system's reason its file was not.
    std::wstring _snapshotFailure;
    std::vector<std::int32_t> _sectionIndices;
    std::wstring _productKeyName;
    std::unique_ptr<CPrintProgressDlg> _progress;
    KVTBstr _lastPrintToFileDocument;
    KVTBstr _title;
    bool _batchMode = false;
    // Whether a job holds what ReleasePrintJob lets go of.
    bool _held = false;
    // The job runs on the print thread and posts its end to the window.
    bool _async = false;
    // The print document did not open: reported at the release.
    bool _openFailed = false;
    std::atomic<HRESULT> _lastJobResult{S_OK};
    std::atomic<std::uint64_t> _jobsEnded{0};
    // The document's end failed (EndDoc).
    bool _endFailed = false;
    // The print document could not be made or its load failed; a load the
    // job stopped did not.
    bool _printDocumentFailed = false;
    // The viewer's markup choices, read on the user-interface thread at the
    // job's start for the presenters' callbacks on the print thread.
    bool _markupsVisible = false, _statusHighlights = false;
    HANDLE _jobDoneEvent = nullptr;
    HANDLE _shutdownEvent = nullptr;
    HANDLE _printerSupportEvent = nullptr;
    std::thread _printerSupport;
    mutable std::mutex _instantLock;
    std::shared_ptr<HPIPPrinterList> _instantPrinters;
    std::atomic<bool> _instantAvailable{false};
    // What the manager last made of "HPIP"'s visibility (the window starts
    // with it hidden).
    std::atomic<bool> _instantShown{false};
    std::map<KVTCore::KVTString, void*> _modelViewMap;
    std::atomic<bool> _documentWritten{false};
    CBatchPrintProp _batchProperties;
    HANDLE _handOverMapping = nullptr;
    unsigned char* _handOverView = nullptr;
    SIZE_T _handOverSize = 0;
    HMODULE _batchModule = nullptr;
    FARPROC _showBatchPrintUI = nullptr, _setBatchPrintProp = nullptr;
};

// The manager's ShellPrint, ShowPrintDialog, Print, PrintHPIP and
// ReleasePrintJob write one line each to a process-wide list
// ("ShowPrintDialog", "Print 0", "ShellPrint HP 5" or "ShellPrint
// (default)", "PrintHPIP", "ReleasePrintJob"), so tests see what the
// control asked. An answer set for a line is answered in place of running
// the request; cleared with the list.
std::vector<std::wstring> OvPrintRequests();
void OvClearPrintRequests();
void OvSetPrintAnswer(const std::wstring& request, HRESULT answer);

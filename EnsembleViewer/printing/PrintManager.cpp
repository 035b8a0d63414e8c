#include "EnsembleViewer/printing/PrintManager.h"

#include "EnsembleViewer/documents/DocumentFactory.h"
#include "EnsembleViewer/printing/PrintHost.h"
#include "EnsembleViewer/printing/PrintProgressDlg.h"
#include "EnsembleViewer/shell/EnsembleViewerInterface.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/ModuleResources.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/FreedMemory.h"
#include "kvtcore/WorkFile.h"
#include "platform/com/ClassRegistry.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"
#include "platform/resources/Resources.h"
#include "platform/ui/MessageLoop.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct PrintLog {
    std::mutex lock;
    std::vector<std::wstring> requests;
    std::map<std::wstring, HRESULT> answers;
};

PrintLog& Log()
{
    static PrintLog log;
    return log;
}

// Writes the request; true with `answer` when a test set one for it.
bool Scripted(const std::wstring& request, HRESULT& answer)
{
    PrintLog& log = Log();
    std::lock_guard<std::mutex> hold(log.lock);
    log.requests.push_back(request);
    auto at = log.answers.find(request);
    if (at == log.answers.end())
        return false;
    answer = at->second;
    return true;
}

std::mutex& HookLock()
{
    static std::mutex lock;
    return lock;
}
OvPrintDialogMaker& DialogMaker()
{
    static OvPrintDialogMaker maker = &OvMakeEnsemblePrintDialog;
    return maker;
}
OvSaveDialogRunner& SaveDialog()
{
    static OvSaveDialogRunner runner;
    return runner;
}

std::atomic<DWORD> Pause{500};

std::wstring TextOf(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

} // namespace

std::vector<std::wstring> OvPrintRequests()
{
    std::lock_guard<std::mutex> hold(Log().lock);
    return Log().requests;
}

void OvClearPrintRequests()
{
    std::lock_guard<std::mutex> hold(Log().lock);
    Log().requests.clear();
    Log().answers.clear();
}

void OvSetPrintAnswer(const std::wstring& request, HRESULT answer)
{
    std::lock_guard<std::mutex> hold(Log().lock);
    Log().answers[request] = answer;
}

OvPrintDialogMaker SetPrintDialogMaker(OvPrintDialogMaker maker)
{
    std::lock_guard<std::mutex> hold(HookLock());
    std::swap(DialogMaker(), maker);
    return maker;
}

OvSaveDialogRunner SetPrintSaveDialog(OvSaveDialogRunner runner)
{
    std::lock_guard<std::mutex> hold(HookLock());
    std::swap(SaveDialog(), runner);
    return runner;
}

OvPrintDialogMaker CurrentPrintDialogMaker()
{
    std::lock_guard<std::mutex> hold(HookLock());
    return DialogMaker();
}

OvSaveDialogRunner CurrentPrintSaveDialog()
{
    std::lock_guard<std::mutex> hold(HookLock());
    return SaveDialog();
}

DWORD SetPrintPause(DWORD milliseconds) noexcept { return Pause.exchange(milliseconds); }
DWORD OvPrintPause() noexcept { return Pause.load(); }

std::wstring OvProposePrintFile(const std::wstring* title)
{
    if (title == nullptr || title->size() < 3)
        return (title != nullptr ? *title : std::wstring()) + L".prn";
    return title->substr(0, title->size() - 3) + L"prn";
}

// ---- construction ----

CEnsemblePrintManager::CEnsemblePrintManager(IOvEnsembleViewer* viewer, ViewerState* state)
    : _viewer(viewer), _state(state)
{
    _jobDoneEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    _printerSupportEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    _shutdownEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // One presenter per section type: sheets, models, then grid data.
    for (OvPresenterModule module : {OvPresenterModule::Lamina, OvPresenterModule::Corpus, OvPresenterModule::Grid}) {
        std::unique_ptr<PrintPresenterFactory> factory(CreatePrintPresenterFactory(module));
        if (!factory)
            continue;
        std::unique_ptr<PrintPresenter> made(factory->build(_viewer, nullptr));
        const wchar_t* type = factory->type();
        if (made && type != nullptr)
            _presenterMap[KVTCore::KVTString(type)] = std::move(made);
    }
    if (IEnsembleViewer* inner = _internal())
        _resources = inner->localeResourceModule();
    // The host's object for this viewer, and the product whose key holds
    // the settings; either stays empty when the host does not answer.
    KVTComPtr<IOvHostApplication> host;
    if (_viewer != nullptr && SUCCEEDED(CoCreateInstance(CLSID_OvHostApplication, nullptr, CLSCTX_INPROC_SERVER,
                                                         IID_IOvHostApplication, host.outVoid())) &&
        host) {
        if (SUCCEEDED(host->ObjectForViewer(_viewer, _hostWindowObject.out())) && _hostWindowObject) {
            KVTComPtr<IOvKvtViewer> window;
            KVTBstr product;
            if (SUCCEEDED(_hostWindowObject->QueryInterface(IID_IOvKvtViewer, window.outVoid())) && window &&
                SUCCEEDED(window->get_ProductName(product.out())))
                _productKeyName = TextOf(product.get());
        }
    }
    _batchMode = _takeHandOver();
}

void CEnsemblePrintManager::_waitPumping(HANDLE handle)
{
    while (WaitForSingleObject(handle, 0) != WAIT_OBJECT_0) {
        KVTPlatform::WaitWithMessageLoop(handle, 10);
        // A queued WM_CLOSE ends that wait at once: the peek still takes the
        // sends, and the short wait keeps this from spinning.
        MSG ignored;
        PeekMessageW(&ignored, nullptr, 0, 0, PM_NOREMOVE);
        WaitForSingleObject(handle, 2);
    }
}

CEnsemblePrintManager::~CEnsemblePrintManager()
{
    // A running job is cancelled after its section; the wait keeps the
    // print thread's sends to the progress dialog moving and ends only
    // once the thread has ended (a queued WM_CLOSE does not end it).
    _abandonStart();
    if (_printThread.joinable()) {
        if (_state != nullptr)
            _state->set(OvViewerPrintCancel);
        _waitPumping(_shutdownEvent);
        _printThread.join();
    }
    _release();
    if (_printerSupport.joinable())
        _printerSupport.join();
    _dropInstantJob();
    _freeRecord();
    if (_settings)
        _settings->printerDC.reset();
    _settings.reset();
    _dialog.reset();
    _printDocument.reset();
    _presenterMap.clear();
    _dropHandOver();
    if (_batchModule != nullptr)
        FreeLibrary(_batchModule);
    _freeRecord();
    CloseHandle(_jobDoneEvent);
    CloseHandle(_printerSupportEvent);
    CloseHandle(_shutdownEvent);
}

IEnsembleViewer* CEnsemblePrintManager::_internal() const
{
    if (_viewer == nullptr)
        return nullptr;
    KVTComPtr<IOvEnsembleViewerPrivate> inner;
    if (FAILED(_viewer->QueryInterface(IID_IOvEnsembleViewerPrivate, inner.outVoid())) || !inner)
        return nullptr;
    KVTVariant address;
    if (FAILED(inner->get_CObject(&address)) || address.vt != VT_BYREF || address.byref == nullptr)
        return nullptr;
    return static_cast<IEnsembleViewer*>(address.byref);
}

HRESULT CEnsemblePrintManager::_member(const wchar_t* name, WORD access, std::initializer_list<VARIANT> arguments,
                                       VARIANT* result)
{
    return OvCallObjectMember(_viewer, name, access, arguments, result);
}

void CEnsemblePrintManager::_commandFlag(const wchar_t* member, const wchar_t* command, bool on)
{
    KVTBstr name(command);
    VARIANT first{};
    first.vt = VT_BSTR;
    first.bstrVal = name.get();
    VARIANT value{};
    value.vt = VT_BOOL;
    value.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    _member(member, OvPut, {first, value}, nullptr);
}

void CEnsemblePrintManager::_enable(const wchar_t* command, bool on) { _commandFlag(L"CommandEnabled", command, on); }

void CEnsemblePrintManager::_visible(const wchar_t* command, bool on) { _commandFlag(L"CommandVisible", command, on); }

void CEnsemblePrintManager::_enableAll()
{
    for (const wchar_t* command : {L"PRINT", L"OPEN", L"HPIP"})
        _enable(command, true);
}

bool CEnsemblePrintManager::_cancelRequested() const
{
    return _state != nullptr && _state->test(OvViewerPrintCancel);
}

// A job that did not start: its bit goes and the commands come back.
void CEnsemblePrintManager::_undoJob()
{
    // A print document opened for no print job goes with it.
    _abandonStart();
    _printDocument.reset();
    _dropInstantJob();
    _deleteStateFiles();
    _jobs.clear();
    _modelViewMap.clear();
    _dropSnapshot();
    if (_state != nullptr)
        _state->clear(OvViewerBusy);
    _enableAll();
}

HRESULT CEnsemblePrintManager::DocumentTitle(KVTBstr& title)
{
    title = KVTBstr();
    if (_viewer == nullptr)
        return E_FAIL;
    KVTVariant name;
    _member(L"DocumentName", OvGet, {}, &name);
    KVTComPtr<IOvDocumentTitleService> service;
    HRESULT hr = CoCreateInstance(CLSID_OvDocumentTitleService, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IOvDocumentTitleService, service.outVoid());
    if (FAILED(hr) || !service)
        return FAILED(hr) ? hr : E_FAIL;
    return service->TitleOf(name.vt == VT_BSTR ? name.bstrVal : nullptr, title.out());
}

// ---- requests ----

HRESULT CEnsemblePrintManager::ShowPrintDialog()
{
    HRESULT answer = S_OK;
    if (Scripted(L"ShowPrintDialog", answer) && FAILED(answer))
        return answer;
    if (_state != nullptr)
        _state->set(OvViewerPrintDialog | OvViewerPrintDialogRunning);
    const HRESULT hr = Print(0);
    if (_state != nullptr)
        _state->clear(OvViewerPrintDialog | OvViewerPrintDialogRunning);
    return hr;
}

HRESULT CEnsemblePrintManager::_beginJob(KVTBstr& title, bool shell)
{
    // A shell print stops at any failure of the title; a request at one
    // that still gave a title.
    if (FAILED(DocumentTitle(title)) && (shell || title.get() != nullptr)) {
        _enable(L"PRINT", false);
        _enable(L"HPIP", false);
        return E_FAIL;
    }
    if (_state != nullptr) {
        std::lock_guard<std::recursive_mutex> hold(_state->lock());
        if (_state->test(OvViewerBusy))
            return E_FAIL;
        _state->set(OvViewerBusy);
    }
    for (const wchar_t* command : {L"PRINT", L"HPIP", L"OPEN"})
        _enable(command, false);
    if (!_settings)
        _settings = std::make_unique<CommonPrintProperties>();
    _sectionIndices.clear();
    if (IEnsembleViewer* inner = _internal())
        for (int i = 0, n = inner->GetSectionCount(); i < n; ++i)
            _sectionIndices.push_back(i);
    return S_OK;
}

HRESULT CEnsemblePrintManager::_prepareJob(const KVTBstr& title, const std::vector<std::int32_t>* sections,
                                           bool progress, bool synchronous)
{
    HRESULT hr = E_FAIL;
    if (synchronous) {
        // The writer's tables go as the snapshot is done.
        KVTCore::KVTFreedMemoryReturn returned;
        hr = _snapshot();
    } else {
        hr = _startEarly();
    }
    if (SUCCEEDED(hr)) {
        hr = BuildJobList(_settings.get(), sections);
        // The records have the names they need.
        _snapshotNames.clear();
    }
    if (FAILED(hr)) {
        _undoJob();
        return hr;
    }
    _title = title;
    _held = true;
    if (progress && NeedsProgressDialog())
        _startProgress(title);
    return S_OK;
}

template <class Body>
HRESULT CEnsemblePrintManager::_guarded(Body body)
{
    try {
        return body();
    } catch (HRESULT failure) {
        _undoJob();
        return failure;
    } catch (...) {
        _undoJob();
        return E_FAIL;
    }
}

HRESULT CEnsemblePrintManager::Print(std::int32_t mode)
{
    // A running job refuses the next before anything else.
    if (_state != nullptr && _state->test(OvViewerBusy))
        return E_FAIL;
    HRESULT answer = S_OK;
    if (Scripted(L"Print " + std::to_wstring(mode), answer))
        return answer;
    KVTBstr title;
    if (FAILED(_beginJob(title, false)))
        return E_FAIL;
    return _guarded([&]() -> HRESULT {
        if (mode != 4)
            LoadSettings();
        WaitForPrinterSupport();

        bool print = false, writeDevMode = true;
        const std::vector<std::int32_t>* sections = nullptr;
        switch (mode) {
        case 0:
            if (_batchMode)
                _fillFromHandOver();
            print = _dialogStep(*_settings, sections, true, false);
            // In batch mode the accepted settings go back to the batch
            // module, and nothing prints here.
            if (print && _batchMode) {
                _handBack();
                print = false;
            }
            writeDevMode = _settings->useHPIP == 0;
            break;
        case 2:
            print = _dialogStep(*_settings, sections, true, true);
            writeDevMode = false;
            break;
        case 3:
            print = PrepareDirectJob(*_settings);
            sections = &_sectionIndices;
            writeDevMode = false;
            break;
        case 4:
            OvCopyBatchFields(_batchProperties, *_settings);
            _batchMode = true;
            sections = &_sectionIndices;
            print = true;
            break;
        default:
            break;
        }
        if (writeDevMode)
            WriteDevMode(false);
        if (!print) {
            _undoJob();
            return S_FALSE;
        }
        const HRESULT prepared = _prepareJob(title, sections, !_batchMode, _batchMode);
        if (FAILED(prepared))
            return prepared;
        // An instant-printing job prints landscape through its own context,
        // which the dialog record borrows.
        if (_settings->useHPIP != 0 && _settings->hpipJob != nullptr && _record.hDC == nullptr)
            _record.hDC = OvHPIPJobContext(*static_cast<HPIPJobRecord*>(_settings->hpipJob), 2);
        if (_batchMode) {
            if (_record.hDC != nullptr)
                DeleteDC(_record.hDC);
            _record.hDC = MakePrinterDC(_settings->printerName ? _settings->printerName->c_str() : nullptr, true);
        }
        if (FAILED(_startDocument(title, false)))
            return E_FAIL;
        _reverse = _settings->reverseOrder != 0;
        if (_batchMode)
            return _runSynchronous();
        _startThread();
        return S_OK;
    });
}

void CEnsemblePrintManager::_startProgress(const KVTBstr& title)
{
    IEnsembleViewer* inner = _internal();
    _progress = std::make_unique<CPrintProgressDlg>(_resources, _state, static_cast<int>(_jobs.size()), title.get());
    _progressWindow = _progress->Create(inner != nullptr ? inner->window() : nullptr);
    if (_progressWindow != nullptr)
        ShowWindow(_progressWindow, SW_SHOW);
}

HRESULT CEnsemblePrintManager::_startDocument(const KVTBstr& title, bool shell)
{
    DOCINFOW info{};
    info.cbSize = 20;
    info.lpszDocName = title.get();
    info.lpszOutput = _settings->printToFile != 0 && _settings->outputFile ? _settings->outputFile->c_str() : nullptr;
    const bool hadDc = _record.hDC != nullptr;
    if (hadDc && StartDocW(_record.hDC, &info) > 0)
        return S_OK;
    // What kept the output from being written, when the printer tried:
    // without a device context it made none. Read from this DC before it
    // goes: another job's document may have started since.
    const std::wstring cause = hadDc ? KVTPlatform::OutputOf(_record.hDC).failure : std::wstring();
    // Ended and released here, so the next request works again.
    _abandonStart();
    _deleteStateFiles();
    _endJob(shell, false, false);
    const std::wstring caption = LoadLocaleString(_resources, OvRes::StrProductCaption);
    const std::wstring printer = LoadLocaleString(_resources, OvRes::StrPrintFailure);
    if (_batchMode && !shell) {
        // What the job failed due to: the output's own reason first, where
        // there is one, then what it made of the printer.
        LogFailure((cause.empty() ? printer : cause + L". " + printer).c_str());
    } else {
        const std::wstring text = printer + (cause.empty() ? std::wstring() : L" (" + cause + L")");
        IEnsembleViewer* inner = _internal();
        MessageBoxW(inner != nullptr ? inner->window() : nullptr, text.c_str(), caption.c_str(), MB_OK);
    }
    _release();
    return E_FAIL;
}

HRESULT CEnsemblePrintManager::PrintHPIP()
{
    HRESULT answer = S_OK;
    if (Scripted(L"PrintHPIP", answer))
        return answer;
    return _printInstant();
}

HRESULT CEnsemblePrintManager::ShellPrint(BSTR printer)
{
    const bool named = printer != nullptr && SysStringLen(printer) > 0;
    HRESULT answer = S_OK;
    if (Scripted(L"ShellPrint " + (named ? TextOf(printer) : std::wstring(L"(default)")), answer))
        return answer;
    KVTBstr title;
    if (FAILED(_beginJob(title, true)))
        return E_FAIL;
    return _guarded([&]() -> HRESULT {
        LoadSettings();
        if (_record.hDC != nullptr)
            DeleteDC(_record.hDC);
        _record.hDC = MakePrinterDC(named ? printer : nullptr, false);
        if (_record.hDevMode != nullptr)
            WriteDevMode(false);
        const HRESULT hr = _prepareJob(title, &_sectionIndices, true, false);
        if (FAILED(hr))
            return hr;
        if (FAILED(_startDocument(title, true)))
            return E_FAIL;
        _reverse = _settings->reverseOrder != 0;
        ResetEvent(_jobDoneEvent);
        _startThread();
        // The print thread sends nothing to this thread while the event is
        // reset, so the wait need not pump.
        WaitForSingleObject(_jobDoneEvent, INFINITE);
        if (_progressWindow != nullptr)
            SendMessageW(_progressWindow, CPrintProgressDlg::CloseMessage, 0, 0);
        _release();
        return hr;
    });
}

void CEnsemblePrintManager::_freeRecord()
{
    // An instant-printing job's context is the job's.
    if (_settings && _settings->hpipJob != nullptr &&
        static_cast<HPIPJobRecord*>(_settings->hpipJob)->dc == _record.hDC)
        _record.hDC = nullptr;
    if (_record.hDC != nullptr)
        DeleteDC(_record.hDC);
    _record.hDC = nullptr;
    if (_record.hDevMode != nullptr)
        GlobalFree(_record.hDevMode);
    if (_record.hDevNames != nullptr)
        GlobalFree(_record.hDevNames);
    _record.hDevMode = _record.hDevNames = nullptr;
}

void CEnsemblePrintManager::ReleasePrintJob()
{
    HRESULT answer = S_OK;
    if (Scripted(L"ReleasePrintJob", answer))
        return;
    // Only the end a finished print thread posted releases its job.
    if (_printThread.joinable() && WaitForSingleObject(_shutdownEvent, 0) != WAIT_OBJECT_0)
        return;
    _release();
}

void CEnsemblePrintManager::_release()
{
    if (!_held)
        return;
    _joinThread();
    if (_progress) {
        if (_progressWindow != nullptr && IsWindow(_progressWindow))
            DestroyWindow(_progressWindow);
        _progress.reset();
    }
    _progressWindow = nullptr;
    if (_settings)
        _settings->printerDC.reset();
    _dropInstantJob();
    if (_record.hDC != nullptr)
        DeleteDC(_record.hDC);
    _record.hDC = nullptr;
    _held = false;
    if (std::exchange(_openFailed, false))
        _reportError();
    _enableAll();
    _instantShown = _settings && _settings->useHPIP != 0;
    _visible(L"HPIP", _instantShown.load());
    // Only now that nothing of the job is held may another one start.
    if (_state != nullptr) {
        _state->clear(OvViewerPrintCancel);
        _state->clear(OvViewerBusy);
    }
}

// ---- the snapshot ----

namespace {

// A file with no name, as this process reaches it.
KVTCore::KVTString UnnamedFilePath(int fd)
{
    return KVTCore::KVTString(KVTPlatform::WidePath("/proc/self/fd/" + std::to_string(fd)).c_str());
}

} // namespace

KVTCore::KVTString CEnsemblePrintManager::_unnamedFile()
{
    // At any length: a buffer of MAX_PATH would leave a longer one empty.
    const std::wstring folder = KVTPlatform::TemporaryFolderPath();
    try {
        // Its own descriptor keeps the file once the work file closes its.
        const KVTCore::KVTWorkFile file(KVTCore::KVTWorkFile::InFolder::Unnamed, KVTCore::KVTFile(folder.c_str()));
        _stateFd = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
    } catch (...) {
        return KVTCore::KVTString();
    }
    return _stateFd < 0 ? KVTCore::KVTString() : UnnamedFilePath(_stateFd);
}

void CEnsemblePrintManager::_dropSnapshot() noexcept
{
    _snapshotFile.reset();
    _snapshotPath = KVTCore::KVTString();
    _snapshotNames.clear();
}

HRESULT CEnsemblePrintManager::_snapshot(bool* threw)
{
    const std::wstring folder = KVTPlatform::TemporaryFolderPath();
    _snapshotFailure.clear();
    try {
        // A file with no name, reached as the state file is: nothing is left
        // of it whatever ends the process.
        _snapshotFile = std::make_unique<KVTCore::KVTWorkFile>(KVTCore::KVTWorkFile::InFolder::Unnamed,
                                                               KVTCore::KVTFile(folder.c_str()));
        _snapshotPath = UnnamedFilePath(_snapshotFile->descriptor());
    } catch (const KVTCore::KVTException& e) {
        _dropSnapshot();
        // No file for it in the temporary folder: the folder, where the
        // user can mend it, and the system's reason.
        std::wstring named(folder);
        if (named.size() > 1 && named.back() == L'/')
            named.pop_back();
        _snapshotFailure =
            KVTCore::KVTWorkFile::Raised(e)
                ? named + L": " + KVTPlatform::WidePath(std::strerror(KVTCore::KVTWorkFile::LastError()))
                : std::wstring(e.message());
        if (threw != nullptr)
            *threw = true;
        else
            _reportError(_snapshotFailure);
        return E_FAIL;
    } catch (...) {
        _dropSnapshot();
        return E_FAIL;
    }
    IEnsembleViewer* inner = _internal();
    KVTApplicationFramework::KVTAppDocument* document = inner != nullptr ? inner->openAppDocument() : nullptr;
    if (document == nullptr) {
        _dropSnapshot();
        return E_FAIL;
    }
    // Saving numbers the sections' plot orders in document order; the
    // viewer's sections keep theirs, which order what it shows and prints.
    // Each is written under a name of its own, which the job finds it by.
    std::vector<std::pair<KVTToolkit::KVTSection*, double>> plotOrders;
    bool saved = true;
    try {
        std::unique_ptr<KVTCore::KVTIterator<KVTApplicationFramework::KVTAppSection*>> walk(document->getSections(false));
        for (; walk && walk->valid(); walk->next())
            if (KVTToolkit::KVTSection* toolkit = walk->get() != nullptr ? walk->get()->toolkitSection() : nullptr)
                plotOrders.emplace_back(toolkit, toolkit->plotOrder());
        // Written into the owner-only work file itself, never put in place.
        const KVTCore::KVTString none;
        document->save(*_snapshotFile, none, none, none, none, none, none, 1, 0, &_snapshotNames);
    } catch (const KVTCore::KVTException& e) {
        saved = false;
        // The snapshot's file is hidden, so of its own failure only the
        // system's reason (a full disk); the user's package, and any other
        // failure, says its own.
        if (KVTCore::KVTWorkFile::Raised(e) && !KVTToolkit::KVTPackageWriter::SourceFailed(e))
            _snapshotFailure = KVTPlatform::WidePath(std::strerror(KVTCore::KVTWorkFile::LastError()));
        else
            _snapshotFailure = e.message();
    } catch (...) {
        saved = false;
    }
    for (const auto& [toolkit, order] : plotOrders)
        toolkit->setPlotOrder(order);
    if (!saved) {
        _dropSnapshot();
        if (threw != nullptr)
            *threw = true;
        else
            _reportError(_snapshotFailure);
        return E_FAIL;
    }
    inner->openDocumentPath(_sourcePath);
    return S_OK;
}

void CEnsemblePrintManager::_reportError(const std::wstring& reason)
{
    if (IEnsembleViewer* inner = _internal())
        inner->reportViewerError(4, 1, 4, reason.empty() ? L"1 : 4" : (L"1 : 4 : " + reason).c_str());
}

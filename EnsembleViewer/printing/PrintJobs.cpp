// The working half of the print manager: the job records with their view
// state files, the print document opened from the snapshot, the print
// thread, the synchronous run of batch mode and the end of a job.

#include "EnsembleViewer/documents/DocumentFactory.h"
#include "EnsembleViewer/documents/DocumentLoader.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/printing/PrintProgressDlg.h"
#include "EnsembleViewer/shell/EnsembleViewerInterface.h"
#include "EnsembleViewer/shell/MemberCall.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Section.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/File.h"
#include "kvtcore/FreedMemory.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <system_error>
#include <thread>
#include "platform/com/ClassRegistry.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"

namespace {

constexpr UINT ReleaseMessage = WM_USER + 0x6E;
std::atomic<OvPrintOpenHook> BeforeOpen{nullptr};

// A section's state written into the job's file, counted.
struct StateOutput : KVTCore::KVTOutputStream {
    explicit StateOutput(KVTCore::KVTFileDescriptor& into) : file(into) {}
    void flush() override { file.flush(); }
    std::size_t write(const void* buffer, std::size_t bytes) override
    {
        const std::size_t done = file.write(buffer, bytes);
        written += static_cast<std::int64_t>(done);
        return done;
    }
    KVTCore::KVTFileDescriptor& file;
    std::int64_t written = 0;
};

// Hears the print document's load come to each section (`step` has its
// name): the sections found before it are whole by then, and nothing of the
// load stands on them. Once `step` answers false the load ends there.
class LoadSteps : public KVTApplicationFramework::KVTAppSectionFoundMessage::Handler {
public:
    using Step = std::function<bool(const KVTCore::KVTString& next)>;
    LoadSteps(KVTApplicationFramework::KVTAppMessageDispatcher& document, Step step)
        : _document(document), _step(std::move(step))
    {
        _document.registerMessageHandler(this);
    }
    ~LoadSteps() override
    {
        try {
            _document.unregisterMessageHandler(this);
        } catch (...) {
        }
    }
    LoadSteps(const LoadSteps&) = delete;
    LoadSteps& operator=(const LoadSteps&) = delete;

    KVTApplicationFramework::KVTAppMessage::Response*
    handle(KVTApplicationFramework::KVTAppSectionFoundMessage& found) override
    {
        if (_step(found.sectionName()))
            return nullptr;
        auto* ends = new Ends;
        ends->setStatus(KVTApplicationFramework::KVTAppMessage::Response::EndsWalk);
        return ends;
    }

private:
    struct Ends : KVTApplicationFramework::KVTAppMessage::Response {
        KVTApplicationFramework::MessageTypeKey type() const noexcept override
        {
            return KVTApplicationFramework::KVTAppSectionFoundMessage::classType();
        }
    };

    KVTApplicationFramework::KVTAppMessageDispatcher& _document;
    Step _step;
};

} // namespace

// ---- the job list ----

HRESULT CEnsemblePrintManager::BuildJobList(CommonPrintProperties* settings, const std::vector<std::int32_t>* indices)
{
    IEnsembleViewer* inner = _internal();
    OvSection* current = inner != nullptr ? inner->currentSection() : nullptr;
    // Data sections are shown without becoming the current section: in a
    // package of nothing else the first section stands for it.
    if (current == nullptr && inner != nullptr && inner->GetSectionCount() > 0)
        current = inner->GetSectionAt(0);
    KVTCore::KVTString currentId;
    if (current == nullptr || FAILED(current->getId(currentId)))
        return E_FAIL;
    // A state file made for this list while the snapshot was written, and
    // not written yet, stays.
    if (_stateEnd != 0 || !_jobs.empty())
        _deleteStateFiles();
    _jobs.clear();
    if (indices == nullptr || indices->empty()) {
        const HRESULT hr = _addJob(settings, currentId);
        return FAILED(hr) ? hr : _flushStates();
    }
    const int count = inner->GetSectionCount();
    // A record a section: the list of a large job is not grown by doubling.
    _jobs.reserve(std::min(indices->size(), static_cast<std::size_t>(std::max(count, 0))));
    // A section is printed at most once per job: a list naming it again
    // ("1,1,1") keeps its first place.
    std::vector<bool> taken(static_cast<std::size_t>(std::max(count, 0)), false);
    for (std::int32_t index : *indices) {
        if (index < 0 || index >= count || taken[static_cast<std::size_t>(index)])
            continue;
        taken[static_cast<std::size_t>(index)] = true;
        OvSection* section = inner->GetSectionAt(index);
        KVTCore::KVTString id;
        if (section == nullptr || FAILED(section->getId(id)))
            continue;
        const HRESULT hr = _addJob(settings, id);
        if (FAILED(hr))
            return hr;
    }
    return _flushStates();
}

HRESULT CEnsemblePrintManager::_flushStates()
{
    // No record, no state file.
    if (_jobs.empty())
        _deleteStateFiles();
    // The states go to the file once, not a system call a record.
    try {
        if (_stateFile)
            _stateFile->flush();
    } catch (...) {
        return E_FAIL; // the file goes with the job
    }
    return S_OK;
}

HRESULT CEnsemblePrintManager::_addJob(CommonPrintProperties* settings, const KVTCore::KVTString& id)
{
    IEnsembleViewer* inner = _internal();
    OvSection* section = inner != nullptr ? inner->FindSection(id) : nullptr;
    if (section == nullptr)
        return S_OK;
    if (settings != nullptr && settings->useHPIP != 0 && settings->HPIPExcludeCorpus != 0) {
        KVTCore::KVTString type;
        section->getType(type);
        const wchar_t* text = type;
        // Models are left out of instant-printing jobs.
        if (text != nullptr && KVTCore::KVTString::Find(text, L"corpus", 0, false) > 0)
            return S_OK;
    }
    // Made here unless the start made it already.
    KVTCore::KVTStreamFileDescriptor* const file = _stateStream();
    if (file == nullptr)
        return E_FAIL;
    try {
        section->prepareState();
        if (auto* model = dynamic_cast<OvCorpusSection*>(section)) {
            void* view = nullptr;
            if (SUCCEEDED(model->modelView(&view)) && view != nullptr)
                _modelViewMap.emplace(id, view);
        }
        // Each state follows the one before; a state cut short by a failed
        // write is written over by the next.
        if (_stateAt != _stateEnd)
            file->seek(KVTCore::KVTSeekSet, static_cast<long>(_stateEnd));
        _stateAt = -1;
        StateOutput out(*file);
        section->saveViewState(out, true);
        OvPrintJobRecord record;
        record.settings = settings;
        record.reference = KVTBstr(static_cast<const wchar_t*>(id));
        record.stateOffset = _stateEnd;
        record.stateSize = out.written;
        KVTToolkit::KVTSection* toolkit = section->getToolkitSection();
        const auto written = _snapshotNames.find(toolkit);
        record.printReference = written != _snapshotNames.end() ? written->second
                                : toolkit != nullptr          ? toolkit->name()
                                                              : id;
        _jobs.push_back(std::move(record));
        _stateEnd += out.written;
        _stateAt = _stateEnd;
    } catch (...) {
        return E_FAIL; // the file goes with the job
    }
    return S_OK;
}

KVTCore::KVTStreamFileDescriptor* CEnsemblePrintManager::_stateStream()
{
    if (_stateFile)
        return _stateFile.get();
    const KVTCore::KVTString path = _unnamedFile();
    if (path.unitCount() == 0)
        return nullptr;
    try {
        // The new file is empty: opened without truncating it, which on
        // some file systems makes its later deletion wait for the disk.
        auto file = std::make_unique<KVTCore::KVTStreamFileDescriptor>(KVTCore::KVTFile(path), KVTCore::KVTString(L"r+b"));
        file->open();
        _stateFile = std::move(file);
        _stateEnd = 0;
        _stateAt = 0;
    } catch (...) {
        _deleteStateFiles();
        return nullptr;
    }
    return _stateFile.get();
}

OvSection* CEnsemblePrintManager::_viewerSection(const OvPrintJobRecord& record)
{
    IEnsembleViewer* inner = _internal();
    return inner != nullptr ? inner->FindSection(record.reference.get()) : nullptr;
}

bool CEnsemblePrintManager::_notPrintable(const OvPrintJobRecord& record)
{
    OvSection* section = _viewerSection(record);
    return section != nullptr && section->isNotPrintable();
}

bool CEnsemblePrintManager::NeedsProgressDialog()
{
    return _jobs.size() != 1 || !_notPrintable(_jobs.front());
}

void CEnsemblePrintManager::_deleteStateFiles()
{
    if (_stateFile) {
        try {
            _stateFile->close();
        } catch (...) {
        }
        _stateFile.reset();
    }
    if (_stateFd >= 0)
        ::close(_stateFd);
    _stateFd = -1;
    _stateEnd = 0;
    _stateAt = -1;
}

// ---- the presenters' callbacks ----

OvSection* CEnsemblePrintManager::findSection(const wchar_t* reference)
{
    if (!_printDocument || reference == nullptr)
        return nullptr;
    return dynamic_cast<OvSection*>(_printDocument->findSection(KVTCore::KVTString(reference)));
}

bool CEnsemblePrintManager::prepareView(OvPrintView* view, OvPrintContinuation* continuation)
{
    if (_cancelRequested())
        return false;
    if (view != nullptr) {
        if (_markupsVisible)
            view->showMarkups(true);
        if (_statusHighlights)
            view->showStatusHighlights(true);
    }
    if (continuation != nullptr)
        continuation->proceed();
    return true;
}

OvSection* CEnsemblePrintManager::viewerSectionOf(OvSection* printSection)
{
    return printSection != nullptr && printSection == _printingSection ? _printingViewerSection : nullptr;
}

// ---- printing ----

OvPrintOpenHook SetPrintBeforeOpen(OvPrintOpenHook hook) noexcept { return BeforeOpen.exchange(hook); }

HRESULT CEnsemblePrintManager::_openPrintDocument(const OvPrintLoadStep& step, bool returnFreed,
                                                  std::function<bool()> lastFirst)
{
    _printDocumentFailed = true;
    if (OvPrintOpenHook hook = BeforeOpen.load())
        hook(_snapshotPath);
    try {
        _printDocument.reset(DocumentFactory::build(nullptr, true));
        if (!_printDocument)
            return E_FAIL;
        _printDocument->openFile(static_cast<const wchar_t*>(_snapshotPath));
        _printDocument->setPath(static_cast<const wchar_t*>(_sourcePath));
        DocumentLoader loader(_printDocument.get());
        if (lastFirst)
            loader.setSectionsLastFirst(std::move(lastFirst));
        // The snapshot's manifest is read beside the job list's making: what
        // either frees meanwhile goes back to the system, or it would stay
        // with threads that do not reuse it, beside the whole manifest.
        // That lasts until the load comes to the first section. Not where
        // this thread wrote the snapshot: the manifest comes into what the
        // writer freed.
        std::optional<KVTCore::KVTFreedMemoryReturn> manifest;
        if (returnFreed)
            manifest.emplace();
        LoadSteps steps(*_printDocument, [&loader, &step, &manifest](const KVTCore::KVTString& next) {
            manifest.reset();
            if (!step || loader.cancelled() || step(next))
                return true;
            // Nothing more of the job needs the rest: no failure.
            loader.setCancel(true);
            return false;
        });
        const HRESULT loaded = loader.load();
        // Only the step cancels: the job needed no more, a record failed or
        // the job stopped. None of these is the document's failure.
        _printDocumentFailed = loaded != S_OK && !loader.cancelled();
        return _printDocumentFailed ? E_FAIL : S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

void CEnsemblePrintManager::_releasePrintSection(const KVTCore::KVTString& name)
{
    if (!_printDocument)
        return;
    try {
        if (KVTApplicationFramework::KVTAppSection* section = _printDocument->findSection(name))
            _printDocument->releaseSection(section);
    } catch (...) {
        // Kept: it goes with the document.
    }
}

HRESULT CEnsemblePrintManager::_printRecord(const OvPrintJobRecord& record, OvSection* viewerSection)
{
    if (record.settings == nullptr)
        return E_FAIL;
    if (viewerSection != nullptr && viewerSection->isNotPrintable())
        return S_OK;
    OvSection* printSection = findSection(static_cast<const wchar_t*>(record.printReference));
    if (printSection == nullptr)
        return S_OK;
    printSection->setDocumentPaths(_snapshotPath, _sourcePath);
    if (viewerSection == nullptr)
        return S_OK;
    KVTCore::KVTString type;
    printSection->getType(type);
    auto presenter = _presenterMap.find(type);
    if (presenter == _presenterMap.end())
        return S_OK;
    _currentPresenter = presenter->second.get();
    // Until the record is done, whatever way it ends.
    struct Printing {
        CEnsemblePrintManager& manager;
        ~Printing() { manager._printingSection = manager._printingViewerSection = nullptr; }
    } printing{*this};
    _printingSection = printSection;
    _printingViewerSection = viewerSection;
    if (_state != nullptr)
        _state->set(OvViewerPrintDialog);
    _currentPresenter->setLoader(this);
    _currentPresenter->setProperties(record.settings);
    _currentPresenter->setPrinterDC(_record.hDC);
    HRESULT hr = E_FAIL;
    if (!_cancelRequested())
        hr = _currentPresenter->loadSection(printSection, 0);
    if (FAILED(hr)) {
        if (_state != nullptr)
            _state->clear(OvViewerPrintDialog);
        return hr;
    }
    if (!_cancelRequested()) {
        try {
            // The section reads to the end of its stream: it is given its
            // own part of the job's file.
            std::string state(static_cast<std::size_t>(record.stateSize), '\0');
            if (!_stateFile)
                throw std::runtime_error("no state file");
            // A record that follows the one read last reads on, unsought.
            if (_stateAt != record.stateOffset) {
                _stateAt = -1;
                _stateFile->seek(KVTCore::KVTSeekSet, static_cast<long>(record.stateOffset));
            }
            _stateAt = -1;
            if (_stateFile->read(state.data(), state.size()) != state.size())
                throw std::runtime_error("state cut short");
            _stateAt = record.stateOffset + record.stateSize;
            KVTCore::KVTBufferInputStream in(state.data(), state.size());
            if (!_cancelRequested()) {
                auto view = _modelViewMap.find(KVTCore::KVTString(record.reference.get()));
                if (view != _modelViewMap.end())
                    _currentPresenter->applyModelView(printSection, view->second, viewerSection);
                printSection->restoreViewState(in);
            }
        } catch (...) {
            // A state that cannot be read back prints the section as loaded.
        }
    }
    if (_state != nullptr)
        _state->clear(OvViewerPrintDialog);
    if (!_cancelRequested())
        _currentPresenter->printSection();
    _currentPresenter->endSection();
    return S_OK;
}

HRESULT CEnsemblePrintManager::_startEarly()
{
    _joinThread();
    {
        std::lock_guard<std::mutex> hold(_startLock);
        _printStart = PrintStart::Waiting;
        _snapshotPending = true;
        _snapshotThrew = false;
    }
    ResetEvent(_shutdownEvent);
    try {
        _printThread = KVTCore::KVTKeptThread([this] { _runThread(true); });
    } catch (const std::system_error&) {
        // No thread now: the snapshot is written here, and the start makes
        // the thread.
        {
            std::lock_guard<std::mutex> hold(_startLock);
            _printStart = PrintStart::Go;
            _snapshotPending = false;
        }
        KVTCore::KVTFreedMemoryReturn returned;
        return _snapshot();
    }
    // The job's state file is made meanwhile: making a file can cost the
    // file system more than all the records' states (ext4 without a
    // journal looks for a new inode past every one freed in the last
    // minute). Where it cannot be made now, the first record tries again.
    _stateStream();
    // Nothing is pumped meanwhile, as when this thread wrote it: the print
    // thread sends nothing to it while writing, and leaves a failed save's
    // report to this thread.
    HRESULT written = E_FAIL;
    bool threw = false;
    {
        std::unique_lock<std::mutex> hold(_startLock);
        _startChanged.wait(hold, [this] { return !_snapshotPending; });
        written = _snapshotResult;
        threw = _snapshotThrew;
    }
    if (threw)
        _reportError(_snapshotFailure);
    return written;
}

void CEnsemblePrintManager::_startThread()
{
    KVTVariant markups;
    _markupsVisible = SUCCEEDED(_member(L"MarkupsVisible", OvGet, {}, &markups)) && markups.vt == VT_BOOL &&
                      markups.boolVal != VARIANT_FALSE;
    IEnsembleViewer* inner = _internal();
    _statusHighlights = inner != nullptr && inner->markupStatusHighlightsShown();
    _async = WaitForSingleObject(_jobDoneEvent, 0) == WAIT_OBJECT_0;
    {
        // What was set above reaches the print thread with its start.
        std::lock_guard<std::mutex> hold(_startLock);
        if (_printStart == PrintStart::Waiting) {
            _printStart = PrintStart::Go;
            _startChanged.notify_all();
            return;
        }
        _printStart = PrintStart::Go;
    }
    _joinThread();
    ResetEvent(_shutdownEvent);
    _printThread = KVTCore::KVTKeptThread([this] { _runThread(false); });
}

void CEnsemblePrintManager::_abandonStart()
{
    {
        std::lock_guard<std::mutex> hold(_startLock);
        if (_printStart != PrintStart::Waiting)
            return;
        _printStart = PrintStart::Abandon;
        _startChanged.notify_all();
    }
    _joinThread();
}

bool CEnsemblePrintManager::_awaitStart()
{
    std::unique_lock<std::mutex> hold(_startLock);
    _startChanged.wait(hold, [this] { return _printStart != PrintStart::Waiting; });
    return _printStart == PrintStart::Go;
}

void CEnsemblePrintManager::_joinThread()
{
    if (_printThread.joinable() && _printThread.get_id() != std::this_thread::get_id())
        _printThread.join();
}

CEnsemblePrintManager::PrintRunEnd CEnsemblePrintManager::_printAsLoaded(const PrintRun& run, bool returnFreed)
{
    PrintRunEnd end;
    std::size_t n = 0;
    // The records in order, each printed once its section is whole: a job
    // in the document's order prints while the print document loads.
    std::size_t i = 0;
    int k = 0;
    // The sections the records still to come name, counted: while the
    // print document loads, a whole section that none of them names goes
    // at once, so the document holds what is yet to print, not what was.
    // Views of the records' own names, which stay put while the job runs.
    auto nameOf = [](const KVTCore::KVTString& name) {
        return std::wstring_view(static_cast<const wchar_t*>(name), name.unitCount());
    };
    std::unordered_map<std::wstring_view, std::size_t> wanted;
    // The job is the run's once it has started: before that the print
    // document opens while the records are made.
    bool asked = false;
    auto start = [&] {
        if (std::exchange(asked, true))
            return end.started;
        if (!(end.started = run.start()))
            return false;
        n = _jobs.size();
        wanted.reserve(n);
        for (const OvPrintJobRecord& record : _jobs)
            ++wanted[nameOf(record.printReference)];
        return true;
    };
    // The sections found by the load and still wanted, but the one it loads
    // now.
    std::set<KVTCore::KVTString> whole;
    KVTCore::KVTString loadingNow;
    auto done = [&](const OvPrintJobRecord& record, bool loading) {
        auto named = wanted.find(nameOf(record.printReference));
        if (named == wanted.end() || --named->second != 0)
            return;
        wanted.erase(named);
        if (loading && whole.erase(record.printReference) != 0)
            _releasePrintSection(record.printReference);
    };
    // Whether the viewer's section of record `i` prints, asked when the
    // loop first comes to it: a record waits there for its section's load.
    std::size_t askedAt = SIZE_MAX;
    bool printable = true;
    auto print = [&](bool loading) {
        for (; i < n && SUCCEEDED(end.last); ++i, ++k) {
            if (!run.goOn())
                return false;
            const OvPrintJobRecord& record = _jobs[_reverse ? n - 1 - i : i];
            OvSection* viewerSection = nullptr;
            if (askedAt != i) {
                askedAt = i;
                viewerSection = _viewerSection(record);
                printable = viewerSection == nullptr || !viewerSection->isNotPrintable();
            }
            if (!printable) {
                end.last = run.record(k, record, viewerSection, false, loading);
                done(record, loading);
                continue;
            }
            if (loading && whole.count(record.printReference) == 0)
                return true; // not loaded yet
            if (viewerSection == nullptr) {
                // It waited for its load: the viewer may have marked it since.
                viewerSection = _viewerSection(record);
                if (viewerSection != nullptr && viewerSection->isNotPrintable()) {
                    end.last = run.record(k, record, viewerSection, false, loading);
                    done(record, loading);
                    continue;
                }
            }
            end.last = run.record(k, record, viewerSection, true, loading);
            done(record, loading);
        }
        return i < n && SUCCEEDED(end.last);
    };
    // A job that prints against the document's order (a range given high
    // to low, reverse order) has the load walk the sections last to first:
    // each comes as it is due, where every one before it would be held.
    auto lastFirst = [&] {
        if (!start() || n < 2 || !_printDocument || _printDocument->manifest() == nullptr)
            return false;
        const KVTCore::KVTString& first = _jobs[_reverse ? n - 1 : 0].printReference;
        const KVTCore::KVTString& last = _jobs[_reverse ? 0 : n - 1].printReference;
        std::size_t at = 0, firstAt = SIZE_MAX, lastAt = SIZE_MAX;
        std::unique_ptr<KVTToolkit::KVTManifest::SectionIterator> walk(_printDocument->manifest()->getSections());
        for (; walk && walk->valid() && (firstAt == SIZE_MAX || lastAt == SIZE_MAX); walk->next(), ++at) {
            const KVTCore::KVTString& name = walk->get()->name();
            if (firstAt == SIZE_MAX && name == first)
                firstAt = at;
            if (lastAt == SIZE_MAX && name == last)
                lastAt = at;
        }
        return firstAt != SIZE_MAX && lastAt != SIZE_MAX && firstAt > lastAt;
    };
    end.opened = SUCCEEDED(_openPrintDocument([&](const KVTCore::KVTString& next) {
        if (!start())
            return false;
        KVTCore::KVTString found = std::exchange(loadingNow, next);
        if (found.unitCount() != 0) {
            if (wanted.count(nameOf(found)) != 0)
                whole.insert(std::move(found));
            else
                _releasePrintSection(found);
        }
        return print(true);
    }, returnFreed, lastFirst));
    if (start() && (end.opened || run.afterFailedOpen))
        print(false);
    return end;
}

void CEnsemblePrintManager::_runThread(bool writesSnapshot)
{
    CoInitialize(nullptr);
    if (writesSnapshot) {
        HRESULT written = E_FAIL;
        bool threw = false;
        try {
            written = _snapshot(&threw);
        } catch (...) {
        }
        {
            std::lock_guard<std::mutex> hold(_startLock);
            _snapshotResult = written;
            _snapshotThrew = threw;
            _snapshotPending = false;
            _startChanged.notify_all();
        }
        if (FAILED(written)) {
            // The caller ends the job, which does not start.
            CoUninitialize();
            SetEvent(_shutdownEvent);
            return;
        }
    }
    PrintRun run;
    run.start = [this] {
        if (!_awaitStart())
            return false;
        _endFailed = false;
        if (_viewer != nullptr)
            _viewer->AddRef();
        return true;
    };
    run.goOn = [this] { return !_cancelRequested(); };
    run.record = [this](int k, const OvPrintJobRecord& record, OvSection* viewerSection, bool printable,
                        bool) -> HRESULT {
        // A section marked not to print is passed over without a step.
        if (!printable)
            return S_OK;
        if (_progressWindow != nullptr)
            PostMessageW(_progressWindow, CPrintProgressDlg::AdvanceMessage, static_cast<WPARAM>(k), 0);
        if (const DWORD pause = OvPrintPause())
            Sleep(pause);
        return _printRecord(record, viewerSection);
    };
    const PrintRunEnd ran = _printAsLoaded(run, !writesSnapshot);
    if (!ran.started) {
        // A job that did not start: the print document goes with its end,
        // which is the caller's.
        CoUninitialize();
        SetEvent(_shutdownEvent);
        return;
    }
    const bool opened = ran.opened;
    if (_viewer != nullptr)
        _viewer->Release();
    _deleteStateFiles();
    const bool cancelled = _cancelRequested();
    // A document that failed to open or load leaves no output, an empty
    // file no more than half a job: the failure is reported instead.
    _endJob(cancelled || !opened, !opened, _async);
    _lastJobResult = !opened             ? E_FAIL
                     : FAILED(ran.last)  ? ran.last
                     : cancelled         ? E_ABORT
                     : _endFailed        ? E_FAIL
                                         : S_OK;
    ++_jobsEnded;
    CoUninitialize();
    SetEvent(_jobDoneEvent);
    IEnsembleViewer* inner = _async ? _internal() : nullptr;
    HWND window = inner != nullptr ? inner->window() : nullptr;
    SetEvent(_shutdownEvent);
    // Last: the release on the user-interface thread may start the next job.
    if (window != nullptr)
        PostMessageW(window, ReleaseMessage, 0, 0);
}

HRESULT CEnsemblePrintManager::_runSynchronous()
{
    // Printed as the print document loads, as on the print thread, so that
    // it holds what is yet to print rather than the whole package.
    bool stopped = false;
    PrintRun run;
    run.start = [this] {
        if (_viewer != nullptr)
            _viewer->AddRef();
        LogHeader(_title.get());
        return true;
    };
    run.goOn = [this, &stopped] { return !(stopped = _handOverStop()); };
    run.record = [this](int k, const OvPrintJobRecord& record, OvSection* viewerSection, bool printable,
                        bool loading) -> HRESULT {
        LogSection(L"\t \t Started Printing Section Number : %d. Start Time: %s\r\n\r\n", k);
        // Once the load has ended, a record of a print document that failed
        // to load fails.
        const HRESULT hr = !loading && _printDocumentFailed ? E_FAIL
                           : printable                        ? _printRecord(record, viewerSection)
                                                              : S_OK;
        if (FAILED(hr))
            LogSection(L"\t \t Error Occured Printing Section Number: %d. \r\n\r\n", k);
        else
            LogSection(L"\t \t Finished Printing Section Number: %d. End Time  : %s\r\n\r\n", k);
        return hr;
    };
    run.afterFailedOpen = true;
    const PrintRunEnd ran = _printAsLoaded(run, true);
    _deleteStateFiles();
    // The file's end is logged once the printer has put it in place (or
    // failed to): a process ended before then has logged no package as
    // finished whose output is not there. A print document that failed to
    // open or load leaves no output, whether or not pages were printed
    // before; a record that failed ends the document normally.
    const bool failed = !ran.opened;
    _endJob(stopped || failed, false, false);
    const bool unwritten = !stopped && !failed && _endFailed;
    // This job's own output, read from its DC before the DC goes: another
    // job's document may have started since.
    const KVTPlatform::DocumentOutput output = KVTPlatform::OutputOf(_record.hDC);
    if (unwritten)
        LogFailure(output.failure.c_str());
    else if (!stopped && !failed)
        LogOutput(output.written);
    LogEnd(stopped, _title.get());
    if (_viewer != nullptr)
        _viewer->Release();
    _release();
    return FAILED(ran.last) || failed || unwritten ? E_FAIL : S_OK;
}

void CEnsemblePrintManager::_endJob(bool cancelled, bool reportOpenFailure, bool post)
{
    // Nothing of the job reads the print document or its snapshot any more:
    // both go while the printer finishes its document, and are gone before
    // the job ends.
    std::unique_ptr<OvBaseDocumentImp> printed = std::move(_printDocument);
    KVTCore::KVTKeptThread freeing;
    if (printed) {
        try {
            freeing = KVTCore::KVTKeptThread([document = printed.get(), snapshot = _snapshotFile.get()] {
                const HRESULT apartment = CoInitialize(nullptr);
                delete document;
                delete snapshot;
                if (SUCCEEDED(apartment))
                    CoUninitialize();
            });
            printed.release();
            _snapshotFile.release();
        } catch (const std::system_error&) {
            // No thread: freed here below.
        }
    }
    _documentWritten = false;
    if (_record.hDC != nullptr) {
        if (cancelled) {
            AbortDoc(_record.hDC);
        } else {
            if (_progressWindow != nullptr)
                PostMessageW(_progressWindow, CPrintProgressDlg::AdvanceMessage, _jobs.size(), 0);
            _endFailed = EndDoc(_record.hDC) <= 0;
            _documentWritten = !_endFailed;
        }
    }
    for (auto& [type, presenter] : _presenterMap)
        presenter->resetJob();
    _jobs.clear();
    _modelViewMap.clear();
    _currentPresenter = nullptr;
    if (reportOpenFailure)
        _openFailed = true;
    printed.reset();
    if (freeing.joinable())
        freeing.join();
    _dropSnapshot();
    if (post && _progressWindow != nullptr)
        SendMessageW(_progressWindow, CPrintProgressDlg::CloseMessage, 0, 0);
}

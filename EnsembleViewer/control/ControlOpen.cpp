// The road from a source to a loading document: the download of an
// internet URL into a temporary package, the page-cache setting each open
// reads again.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/control/ControlSources.h"
#include "EnsembleViewer/documents/DocumentFactory.h"
#include "EnsembleViewer/documents/DocumentLoader.h"
#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/OvUtil/StringUtil.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "EnsembleViewer/shell/errors/Minidump.h"
#include "kvtcore/ThreadPool.h"
#include "platform/com/ClassRegistry.h"
#include "platform/ui/MessageLoop.h"

#include <memory>
#include <utility>

using namespace KVTApplicationFramework;

namespace {

// Size in bytes of the stack buffer and of each read request in CopyStreamToTempFile.
constexpr ULONG CopyBlock = 1024;

// A null object and an object without the interface both give an empty pointer, so callers test
// the pointer and get no error code.
template <class I>
KVTComPtr<I> QueryFrom(IUnknown* object) noexcept
{
    KVTComPtr<I> out;
    if (object != nullptr)
        object->QueryInterface(I::InterfaceId, out.outVoid());
    return out;
}

// Clearing the caller's variable makes a second call harmless, since SysFreeString accepts null.
void FreeString(BSTR& text) noexcept
{
    SysFreeString(text);
    text = nullptr;
}

// The field is cleared before Release runs, so code reached from the object's destruction finds
// null and not a dying pointer.
template <class I>
void ReleaseField(I*& field) noexcept
{
    if (I* held = std::exchange(field, nullptr))
        held->Release();
}



} // namespace

// Success does not imply a path: a source lacking either interface gives S_OK with a null path, so
// callers check both. A path handed out belongs to the caller, who frees the string and has the
// temp file manager release the file.
HRESULT COvEnsembleViewer::CopyStreamToTempFile(IUnknown* source, BSTR* path)
{
    if (path == nullptr)
        return E_POINTER;
    *path = nullptr;
    const KVTComPtr<IStream> stream = QueryFrom<IStream>(source);
    const KVTComPtr<IOvDownload> download = QueryFrom<IOvDownload>(source);
    if (!stream || !download)
        return S_OK;
    if (m_tempFileManager == nullptr)
        return E_FAIL;
    BSTR file = nullptr;
    KVTBstr prefix(TempFilePrefix);
    KVTBstr extension(L"kvt");
    HRESULT hr = m_tempFileManager->CreateTempFile(prefix, extension, &file);
    if (FAILED(hr)) {
        SysFreeString(file);
        return hr;
    }
    LONG count = 0;
    hr = download->AttachFile(file, &count);
    if (SUCCEEDED(hr)) {
        char buffer[CopyBlock];
        ULONG left = count > 0 ? static_cast<ULONG>(count) : 0;
        // The count only decides whether the loop is entered; after that it runs until a read
        // reports zero bytes. With 2500 bytes delivered in full blocks the reads give 1024, 1024,
        // 452 and 0. The buffer is overwritten each time, as the file was attached to the download
        // object itself.
        while (left > 0) {
            ULONG read = 0;
            hr = stream->Read(buffer, CopyBlock, &read);
            if (FAILED(hr))
                break;
            left = read;
        }
        // Finish is called even after a failed read, so the attached file is always closed off.
        // The read's error takes precedence over the one from Finish.
        const HRESULT finished = download->Finish();
        if (SUCCEEDED(hr))
            hr = finished;
    }
    if (FAILED(hr) || SysStringLen(file) == 0) {
        // A copy that is not handed out is deleted at once.
        m_tempFileManager->ReleaseTempFile(file);
        SysFreeString(file);
        return hr;
    }
    *path = file;
    return hr;
}

// Drops both the temporary file and the string naming it. The file goes first because the manager
// needs the name. Null is accepted, so callers need not check whether a copy exists.
void COvEnsembleViewer::ReleaseDownloadedCopy(BSTR& copy) noexcept
{
    if (copy == nullptr)
        return;
    if (m_tempFileManager != nullptr)
        m_tempFileManager->ReleaseTempFile(copy);
    SysFreeString(copy);
    copy = nullptr;
}

void COvEnsembleViewer::ReadPageCacheSetting()
{
    // The cache is on unless the registry says otherwise: a missing key or value, or one that
    // cannot be read as a DWORD, leaves it on. The stored value has the opposite sense, so 0
    // enables and anything else disables.
    m_pageCacheEnabled = true;
    OvRegistryKey settings;
    if (OpenSettingsKey(settings, nullptr) != ERROR_SUCCESS)
        return;
    DWORD disabled = 0;
    if (settings.QueryDWORDValue(L"Page Cache Disabled", disabled) == ERROR_SUCCESS)
        m_pageCacheEnabled = disabled == 0;
}

// Without a document the answer is S_FALSE and the output is left untouched, so callers should
// start with a null string. An empty path counts as a failure. On S_OK the caller owns the string.
HRESULT COvEnsembleViewer::get_DocumentName(BSTR* name)
{
    if (name == nullptr)
        return E_INVALIDARG;
    if (m_document == nullptr)
        return S_FALSE;
    BSTR path = nullptr;
    const HRESULT hr = m_document->getPath(&path);
    if (FAILED(hr) || SysStringLen(path) == 0) {
        SysFreeString(path);
        return FAILED(hr) ? hr : E_FAIL;
    }
    *name = path;
    return S_OK;
}

HRESULT COvEnsembleViewer::put_DocumentName(BSTR name)
{
    // The cast also yields null when there is no document, so one test covers both cases.
    auto* document = dynamic_cast<OvBaseDocumentImp*>(m_document);
    if (document == nullptr)
        return E_FAIL;
    return document->setPath(name != nullptr ? name : L"");
}

// ---- SourcePath put and its road ----

namespace {

// A host viewer's numbered property as text; false when it cannot be had.
bool HostText(IUnknown* host, LONG number, KVTBstr& text)
{
    KVTComPtr<IOvKvtViewer> viewer = QueryFrom<IOvKvtViewer>(host);
    if (!viewer)
        return false;
    KVTVariant value;
    // Only a string value is accepted, without conversion. On false the caller's text keeps what
    // it had.
    if (FAILED(viewer->GetProperty(number, &value)) || value.vt != VT_BSTR)
        return false;
    text = KVTBstr(value.bstrVal);
    return true;
}

bool IsEmptyText(BSTR text) noexcept { return SysStringLen(text) == 0; }

} // namespace

void COvEnsembleViewer::ReadHostSettings()
{
    // Word 0 marks the settings as read. It is set at the end, once the host viewer was reached,
    // so an open that found no host tries again next time, while later opens skip the work.
    if (m_openRequestWords[0] != 0)
        return;
    KVTComPtr<IOvHostApplication> application;
    if (FAILED(CoCreateInstance(CLSID_OvHostApplication, nullptr, CLSCTX_INPROC_SERVER, IID_IOvHostApplication,
                                application.outVoid())) ||
        !application)
        return;
    KVTComPtr<IOvKvtViewer> host;
    if (FAILED(application->AttachViewer(static_cast<IOvEnsembleViewer*>(this), host.out())) || !host)
        return;
    KVTVariant logSwitch;
    if (SUCCEEDED(host->GetProperty(40, &logSwitch))) {
        m_openRequestWords[1] = static_cast<std::uint16_t>(logSwitch.uiVal);
        m_logSwitch = m_openRequestWords[1];
    }
    KVTVariant logPath;
    // An absent or empty path leaves m_logPath as it was.
    if (SUCCEEDED(host->GetProperty(42, &logPath)) && logPath.vt == VT_BSTR && !IsEmptyText(logPath.bstrVal))
        m_logPath.assign(logPath.bstrVal, SysStringLen(logPath.bstrVal));
    m_openRequestWords[0] = 0xFFFF;
}

// Entry point for each open from a path. The lock keeps other threads out, but being recursive it
// admits a nested call on the same thread, for instance from an event handler. The opening bit
// then turns that call away with S_FALSE.
HRESULT COvEnsembleViewer::put_SourcePath(BSTR text)
{
    std::lock_guard<std::recursive_mutex> open(m_openLock);
    if (!ClaimStateBit(OvViewerOpening))
        return S_FALSE;
    // Created only after the claim succeeded, so a call that was turned away cannot clear the bit
    // of the open still running.
    ControlStateBitsGuard opening(m_state, OvViewerOpening, ControlStateBitsGuard::Clear);
    if (m_destroying.load())
        return E_FAIL;
    // Sets the event on every exit unless disarmed, so nobody is left waiting for a load that
    // never started.
    EventStateGuard loaded(m_documentLoaded, EventStateGuard::Set);
    OvInstallExceptionTranslator();
    try {
        return _openSource(text, loaded);
    } catch (...) {
        ReleaseDownloadedCopy(m_copyInFlight);
        return E_FAIL;
    }
}

// Offers the old document for unloading, resolves and classifies the text, downloads it if needed,
// builds the document and queues the load. The caller's guard is disarmed where the event must not
// be signalled: when closing, when the open is deferred, and when a load is under way.
HRESULT COvEnsembleViewer::_openSource(BSTR text, EventStateGuard& loaded)
{
    ReadHostSettings();
    if (IsClosing()) {
        loaded.disarm();
        return S_FALSE;
    }
    if (m_document != nullptr) {
        // The password string and its two flags belong to the document being left and must not
        // carry over to the next.
        FreeString(m_parameterStrings[4]);
        m_passwordTried = false;
        m_passwordTyped = false;
        KVTComPtr<IOvEventArgs> args = KVTComPtr<IOvEventArgs>::adopt(CreateHostEventArgs());
        KVTVariant data;
        IDispatch* proxy = nullptr;
        if (SUCCEEDED(DocumentProxy(&proxy)) && proxy != nullptr) {
            data.vt = VT_DISPATCH;
            data.pdispVal = proxy;
        } else {
            data.vt = VT_I4;
            data.lVal = 0;
        }
        KVTVariant state;
        KVTBstr item(L"DOCUMENT");
        FireUnloadItem(item, state, data, args.get());
        // A host that marks the event as handled vetoes the change: the old document, its sources
        // and the observer's content stay as they are.
        if (EventArgsIsHandled(args.get()))
            return S_FALSE;
        // What was selected, hidden or recoloured belonged to that document.
        m_objectObserver.clear();
    }
    // An empty text asks for no source at all. Any pending source is dropped too, so it cannot
    // open later.
    if (IsEmptyText(text)) {
        FreeString(m_sourceStrings[1]);
        FreeString(m_sourceStrings[2]);
        FreeString(m_parameterStrings[2]);
        if (m_editor != nullptr) {
            KVTBstr command(L"NEW");
            ExecuteCommand(command);
        }
        return S_FALSE;
    }
    // The working path: what the URL service makes of the text.
    KVTBstr working(text);
    {
        // The service is optional. If it is absent or cannot resolve the text, the working path
        // remains the text as given.
        KVTComPtr<IOvUrlService> service;
        if (SUCCEEDED(CoCreateInstance(CLSID_OvUrlService, nullptr, CLSCTX_INPROC_SERVER, IID_IOvUrlService,
                                       service.outVoid())) &&
            service) {
            KVTBstr resolved;
            KVTBstr base(L"");
            if (SUCCEEDED(service->Resolve(base, text, resolved.out())) && resolved.get() != nullptr)
                working = std::move(resolved);
        }
    }
    if (!m_openFlags[4])
        m_openFlags[1] = true;
    FreeString(m_sourceStrings[1]);
    FreeString(m_sourceStrings[2]);
    FreeString(m_parameterStrings[2]);
    // The pending slot keeps the caller's text and not the resolved one; a deferred open passes
    // through here again and resolves it then.
    m_parameterStrings[2] = SysAllocStringLen(text, SysStringLen(text));
    // Before the window is ready the source only stays pending, and _openPendingSource feeds it
    // back into put_SourcePath later. S_FALSE tells the caller that nothing has been opened yet.
    if (m_hWnd == nullptr || !m_state->test(OvViewerWindowReady)) {
        loaded.disarm();
        return S_FALSE;
    }

    const OvSourceClass source = OvClassifySource(std::wstring(working.get(), working.length()));
    std::wstring path = source.path;
    if (source.kind == OvSourceKind::Refused) {
        ReportError(2, 1, 3, new (std::nothrow) ErrorDetail(L"1 : 3"));
        return E_FAIL;
    }
    if (source.kind == OvSourceKind::Internet) {
        // On success path is replaced by the local copy's path, so the steps below treat a
        // download like a file on disk.
        HRESULT hr = DownloadSource(source.path, path);
        if (FAILED(hr))
            return hr;
    }
    KVTVariant request;
    request.vt = VT_BSTR;
    request.bstrVal = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    // On success the downloaded copy has passed to m_downloadedCopy. On failure no document took
    // it, so it is deleted here.
    if (!NewDocument(request)) {
        ReleaseDownloadedCopy(m_copyInFlight);
        return E_FAIL;
    }
    FreeString(m_sourceStrings[1]);
    // The pending text becomes the current source by a move. For a download this slot holds the
    // URL, while slot 2 below gets the path of the temporary copy.
    m_sourceStrings[1] = std::exchange(m_parameterStrings[2], nullptr);

    delete std::exchange(m_openWorker, nullptr);
    auto* document = dynamic_cast<OvBaseDocumentImp*>(m_document);
    auto* loader = new (std::nothrow) DocumentLoader(document);
    if (loader == nullptr) {
        m_state->clear(OvViewerDocumentLoading);
        return E_OUTOFMEMORY;
    }
    // The callback must be in place before the loader goes to the pool, where it may finish at
    // once.
    loader->setCompletionCallback(&m_documentLoadFinished);
    m_openWorker = loader;

    const HRESULT opened = m_document->openFile(path.c_str());
    if (FAILED(opened)) {
        // No load will end to clear the loading bit the new document set.
        m_state->clear(OvViewerDocumentLoading);
        // BeginDocumentLoad, called from NewDocument, has already started this timer, and no load
        // will follow to need it.
        if (m_hWnd != nullptr)
            KillTimer(m_hWnd, ProgressTimer);
        if (opened == OvDamagedPackage) {
            // Damaged, not of an unknown kind: said with the archive's reason.
            const std::wstring reason = document != nullptr ? OvUtil::TextOf(document->openFailure()) : std::wstring();
            ReportError(2, 1, 14, new (std::nothrow) ErrorDetail((L"1 : 14 : " + reason).c_str()));
        } else {
            ReportError(2, 1, 3, new (std::nothrow) ErrorDetail(L"1 : 3"));
        }
        return E_FAIL;
    }
    FreeString(m_sourceStrings[2]);
    m_sourceStrings[2] = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    m_state->set(OvViewerDocumentLoading);
    delete std::exchange(m_openJob, nullptr);
    m_openJob = m_threadPool->run(loader);
    // The load now runs on the pool. Signalling the event on return would tell AbortLoading that
    // it had ended while the loader is still in use.
    loaded.disarm();
    return opened;
}

// Fetches the URL into a temporary file and returns that file's path. The file itself stays owned
// by m_copyInFlight until a document takes it over.
HRESULT COvEnsembleViewer::DownloadSource(const std::wstring& url, std::wstring& path)
{
    m_streamLength = 0;
    KVTComPtr<IOvDownload> download;
    HRESULT hr = CoCreateInstance(CLSID_OvDownload, nullptr, CLSCTX_INPROC_SERVER, IID_IOvDownload,
                                  download.outVoid());
    if (FAILED(hr))
        return hr;
    KVTBstr address(url.c_str());
    hr = download->Start(address);
    if (FAILED(hr))
        return hr;
    // Without a document there is no name to give yet: the new document
    // takes the downloaded copy's path.
    if (m_document != nullptr && FAILED(hr = put_DocumentName(address)))
        return hr;
    BSTR copy = nullptr;
    hr = CopyStreamToTempFile(download.get(), &copy);
    if (FAILED(hr))
        return hr;
    // CopyStreamToTempFile reports success without a path when the object cannot be read as a
    // stream; for a download that counts as a failure.
    if (copy == nullptr)
        return E_FAIL;
    // A copy that no document took over is deleted before the field is reused, or its file would
    // lose its last owner.
    ReleaseDownloadedCopy(m_copyInFlight);
    m_copyInFlight = copy;
    path.assign(copy, SysStringLen(copy));
    return S_OK;
}

// A stream is first copied to a temporary file and then opened by path like any other source.
HRESULT COvEnsembleViewer::put__SourceStream(IUnknown* stream)
{
    if (m_destroying.load())
        return E_FAIL;
    BSTR path = nullptr;
    const HRESULT hr = CopyStreamToTempFile(stream, &path);
    // A source that yields no path without an error returns that success code and opens nothing.
    if (FAILED(hr) || SysStringLen(path) == 0) {
        SysFreeString(path);
        return hr;
    }
    ReleaseDownloadedCopy(m_copyInFlight);
    // The field gets a string of its own, because path is freed below while the field may live on
    // in m_downloadedCopy.
    m_copyInFlight = SysAllocStringLen(path, SysStringLen(path));
    const HRESULT opened = put_SourcePath(path);
    SysFreeString(path);
    // A copy the road did not hand to a document, and that no deferred open
    // waits for, goes at once.
    if (m_copyInFlight != nullptr && m_parameterStrings[2] == nullptr)
        ReleaseDownloadedCopy(m_copyInFlight);
    return opened;
}

// Swaps in an empty document for the source; opening the file is left to the caller. It returns
// false before the old document is replaced, though a running load may already have been aborted
// by then. Without a window it returns true early, with the source kept pending and neither
// handlers nor load started.
bool COvEnsembleViewer::NewDocument(const VARIANT& source)
{
    if (m_destroying.load() || m_state->test(OvViewerAborting))
        return false;
    // The event is unset for the length of the switch, and the guard sets it again on each way
    // out.
    ResetEvent(m_openIdle);
    EventStateGuard idle(m_openIdle, EventStateGuard::Set);
    OvInstallExceptionTranslator();
    ShowCommand(L"ABORT", VARIANT_TRUE);
    EnableCommand(L"ABORT", VARIANT_TRUE);
    SetDocumentUiState(VARIANT_FALSE);

    KVTBstr path;
    KVTComPtr<IStream> stream;
    if (source.vt == VT_BSTR) {
        path = KVTBstr(source.bstrVal);
    } else if (source.vt == VT_DISPATCH || source.vt == VT_UNKNOWN) {
        IUnknown* object = source.vt == VT_DISPATCH ? source.pdispVal : source.punkVal;
        stream = QueryFrom<IStream>(object);
        if (KVTComPtr<IOvDownload> download = QueryFrom<IOvDownload>(object))
            download->StreamLength(this);
    } else {
        return false;
    }

    KVTBstr name;
    // With a host viewer, property 13 must be readable even if a path was given. The path still
    // wins as the name; only without one does property 13 supply the name and property 15 the
    // path.
    if (m_hostViewer != nullptr) {
        KVTBstr display;
        if (!HostText(m_hostViewer, 13, display))
            return false;
        if (path.length() != 0) {
            name = path;
        } else {
            name = display;
            KVTBstr hostPath;
            if (HostText(m_hostViewer, 15, hostPath))
                path = hostPath;
        }
    } else {
        name = path;
    }
    if (m_state->test(OvViewerBusy))
        return false;
    // S_FALSE, meaning nothing was loading, passes this test. Only an abort that failed stops the
    // switch.
    if (FAILED(AbortLoading(false)))
        return false;
    {
        std::lock_guard<std::recursive_mutex> hold(m_progressLock);
        m_sectionsToLoad = 0;
        m_sectionsMadeReady = 0;
    }
    // Built before the old document is touched, so a failed build leaves it in place. Until it is
    // released into ReplaceDocument, the unique_ptr deletes it on any early return.
    std::unique_ptr<OvDocumentImp> fresh(DocumentFactory::build(this, false));
    if (!fresh)
        return false;
    {
        KVTComPtr<IOvEventArgs> args = KVTComPtr<IOvEventArgs>::adopt(CreateHostEventArgs());
        KVTVariant data;
        KVTVariant state;
        state.vt = VT_BSTR;
        state.bstrVal = m_sourceStrings[1] != nullptr ? SysAllocStringLen(m_sourceStrings[1], SysStringLen(m_sourceStrings[1]))
                                                      : SysAllocString(L"");
        SendUnloadItemEvent(L"DOCUMENT", data, state, args.get());
        if (EventArgsIsHandled(args.get()))
            return false;
    }
    // Must come before ReplaceDocument, since presenters and maps still refer to sections of the
    // old document.
    ForgetDocumentSections();
    if (m_editor != nullptr && m_document != nullptr)
        m_editor->documentReplaced(m_document);
    ReadPageCacheSetting();
    if (m_editor != nullptr)
        m_editor->documentOpened(fresh.get());

    if (m_hWnd == nullptr) {
        if (source.vt == VT_BSTR) {
            FreeString(m_parameterStrings[2]);
            m_parameterStrings[2] = SysAllocStringLen(path, path.length());
        } else if (stream) {
            ReleaseField(m_sourceStream);
            m_sourceStream = stream.get();
            // The field is a raw pointer that outlives the local one, so it needs its own
            // reference.
            m_sourceStream->AddRef();
        }
        ReplaceDocument(fresh.release());
        return true;
    }
    // Bits describing the old document's progress are cleared before the loading bit is set, so
    // the new load starts from a known state.
    m_state->clear(OvViewerClosing | OvViewerAborting | OvViewerSectionLoaded | OvViewerDocumentReady);
    {
        std::lock_guard<std::mutex> hold(m_bookmarksLock);
        ReleaseField(m_bookmarks);
    }
    m_state->set(OvViewerDocumentLoading);
    PostPrivateMessage(WM_VIEWER_PROGRESS, 0, 0);
    ReleaseField(m_sourceStream);
    stream = KVTComPtr<IStream>();
    // Cleared before the old document is deleted, as the pointer refers to one of its sections.
    m_currentSection = nullptr;
    ReplaceDocument(fresh.release());
    m_classicPackage = false;
    if (name.length() != 0)
        put_DocumentName(name);
    {
        KVTComPtr<IOvEventArgs> args = KVTComPtr<IOvEventArgs>::adopt(CreateHostEventArgs());
        KVTVariant data;
        KVTVariant state;
        state.vt = VT_BSTR;
        state.bstrVal = SysAllocStringLen(path, path.length());
        SendInitLoadItemEvent(L"DOCUMENT", data, state, args.get());
    }
    // Registered after the swap so that the handlers attach to the new document, and before the
    // caller's openFile and load.
    RegisterDocumentHandlers(*this, dynamic_cast<KVTAppDocument*>(m_document));
    BeginDocumentLoad();
    return true;
}

void COvEnsembleViewer::ForgetDocumentSections()
{
    // Every presenter was given the old document's sections, shown or not:
    // each lets go of them before that document is freed.
    if (m_currentPresenter != nullptr)
        m_currentPresenter->documentClosing();
    for (auto& [type, presenter] : m_presenters) {
        if (presenter == nullptr)
            continue;
        presenter->forgetSections();
        presenter->setActive(false);
    }
    if (m_currentPresenter != nullptr)
        m_objectObserver.clear();
    // Both maps are locked together before either is cleared, so code holding the locks does not
    // find a section listed in one and gone from the other.
    OvSectionMapLock<SectionMap> names(m_sectionsByName);
    OvSectionMapLock<OrderedSectionMap> order(m_sectionsInOrder);
    m_sectionsByName.clear();
    m_sectionsInOrder.clear();
}

void COvEnsembleViewer::ReplaceDocument(OvDocument* fresh)
{
    ForgetPackageProperties();
    // The member points to the new document before the old one is deleted, so code reached from
    // the destructor does not meet a half-destroyed document.
    OvDocument* old = std::exchange(m_document, fresh);
    try {
        delete old;
    } catch (...) {
    }
    // The old document was loaded on a pool thread, whose allocator keeps
    // what was freed here until that thread looks: idle, it would hold a
    // whole package's memory while the next loads on another thread.
    if (old != nullptr && m_threadPool != nullptr)
        m_threadPool->returnFreedMemory();
    // The downloaded package of the old document goes with it.
    ReleaseDownloadedCopy(m_downloadedCopy);
    // The copy in flight becomes the new document's own. After a download is followed by a local
    // file, m_copyInFlight is null, so the old copy is deleted above and nothing takes its place.
    m_downloadedCopy = std::exchange(m_copyInFlight, nullptr);
}

HRESULT COvEnsembleViewer::BeginDocumentLoad()
{
    // From here AbortLoading can wait on this event, so it must be unset before a load can start.
    ResetEvent(m_documentLoaded);
    if (m_hWnd != nullptr) {
        SetTimer(m_hWnd, ProgressTimer, 2000, nullptr);
        // The flag is raised only if the timer was really created, so it does not promise a tick
        // that cannot come.
        if (SetTimer(m_hWnd, AnnounceTimer, AnnounceDelay, nullptr) != 0)
            m_announceTimed.store(true);
    }
    if (m_destroying.load())
        return E_FAIL;
    SetEvent(m_openIdle);
    KVTBstr name;
    get_DocumentName(name.out());
    if (!IsClosing()) {
        KVTVariant data;
        data.vt = VT_BSTR;
        // detach passes the string to the variant, which then frees it; a missing name is sent as
        // an empty string.
        data.bstrVal = name.length() != 0 ? name.detach() : SysAllocString(L"");
        PostBeginLoadItemEvent(L"DOCUMENT", data);
    }
    return S_OK;
}

// Stops document and section loading and returns once both have ended. S_FALSE means nothing was
// running; E_FAIL means the control is going away or another abort holds the bit. A non-zero quiet
// leaves the ABORT command and the progress display alone.
HRESULT COvEnsembleViewer::AbortLoading(std::uint16_t quiet)
{
    if (m_destroying.load() || m_state == nullptr)
        return E_FAIL;
    const bool documentLoading = m_state->test(OvViewerDocumentLoading);
    if (!documentLoading && m_openWorker == nullptr && !m_state->test(OvViewerSectionLoading) &&
        m_sectionLoader == nullptr) {
        m_state->clear(OvViewerAborting | OvViewerClosing);
        return S_FALSE;
    }
    if (!ClaimStateBit(OvViewerAborting))
        return E_FAIL;
    ControlStateBitsGuard aborting(m_state, OvViewerAborting, ControlStateBitsGuard::Clear);
    const bool window = m_state->test(OvViewerWindowReady);
    if (!quiet && window)
        EnableCommand(L"ABORT", VARIANT_FALSE);
    // This only asks the loader to stop; it may still be running, hence the wait below.
    if (auto* loader = dynamic_cast<DocumentLoader*>(m_openWorker))
        loader->setCancel(true);
    const HRESULT section = AbortSectionLoading();
    if (FAILED(section))
        return section;
    // Messages are dispatched during the wait, because the loading thread may send some to this
    // one and would otherwise block forever along with it.
    if (documentLoading)
        KVTPlatform::WaitWithMessageLoop(m_documentLoaded, INFINITE);
    // Deleted only after the wait, when the load no longer uses it.
    delete std::exchange(m_openWorker, nullptr);
    m_state->clear(OvViewerDocumentLoading);
    if (m_destroying.load())
        return E_FAIL;
    // Messages the aborted load had already posted would otherwise arrive later and be taken for
    // the next document's.
    PurgePrivateMessages();
    m_state->clear(OvViewerDocumentReady | OvViewerClosing);
    if (!quiet && window)
        PostUiEvent(L"PROGRESS", OvPlainVariant(VT_I2, 0), OvPlainVariant(VT_I4, 0));
    return S_OK;
}

// The section's half of the abort, also usable alone. Nothing to stop counts as S_OK here, not
// S_FALSE. The closing bit admits one caller at a time.
HRESULT COvEnsembleViewer::AbortSectionLoading()
{
    if (m_destroying.load() || m_state == nullptr)
        return E_FAIL;
    const bool sectionLoading = m_state->test(OvViewerSectionLoading);
    if (!sectionLoading && m_sectionLoader == nullptr)
        return S_OK;
    if (!ClaimStateBit(OvViewerClosing))
        return E_FAIL;
    ControlStateBitsGuard closing(m_state, OvViewerClosing, ControlStateBitsGuard::Clear);
    // Cancel, wait, delete: the loader must not be freed while a section load is still using it.
    _cancelSectionLoader();
    HRESULT hr = S_OK;
    if (sectionLoading)
        hr = WaitForSectionLoaded();
    _deleteSectionLoader();
    m_state->clear(OvViewerSectionLoading);
    if (m_destroying.load())
        return E_FAIL;
    // Within AbortLoading the aborting bit is set and that method resets the progress itself, so
    // it is posted here only for a separate section abort.
    if (!m_state->test(OvViewerAborting) && m_state->test(OvViewerWindowReady))
        PostUiEvent(L"PROGRESS", OvPlainVariant(VT_I2, 0), OvPlainVariant(VT_I4, 0));
    m_state->clear(OvViewerSectionLoaded);
    return hr;
}

void COvEnsembleViewer::_openPendingSource()
{
    if (SysStringLen(m_parameterStrings[2]) != 0) {
        // Sent and not posted, so it is processed before the open begins.
        SendMessageW(m_hWnd, WM_PAINT, 0, 0);
        // A copy is needed because _openSource frees the pending slot before it copies the text it
        // was given.
        KVTBstr path(m_parameterStrings[2]);
        put_SourcePath(path);
    } else if (m_sourceStream != nullptr) {
        // Holds a reference of its own, because NewDocument releases m_sourceStream on the way.
        KVTComPtr<IStream> stream(m_sourceStream);
        put__SourceStream(stream.get());
    }
}

// Test and set happen under one lock, so of two threads asking for the same bit only one gets
// true. The winner must clear the bit again, which the callers leave to a ControlStateBitsGuard.
bool COvEnsembleViewer::ClaimStateBit(std::uint32_t bit)
{
    std::lock_guard<std::recursive_mutex> hold(m_state->lock());
    if (m_state->test(bit))
        return false;
    m_state->set(bit);
    return true;
}

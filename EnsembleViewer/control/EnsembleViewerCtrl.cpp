#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/dialogs/MissingFontDialog.h"
#include "EnsembleViewer/control/dialogs/NavigationDialog.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/AutomationClasses.h"
#include "EnsembleViewer/control/automation/DataChange.h"
#include "EnsembleViewer/control/automation/Proxies.h"
#include "EnsembleViewer/control/automation/ViewerProxies.h"
#include "EnsembleViewer/control/commands/HostServices.h"
#include "EnsembleViewer/control/menu/ContextMenu.h"
#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/printing/ProgressWindow.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/commands/Commands.h"
#include "EnsembleViewer/shell/errors/Minidump.h"
#include "kvtcore/Exception.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Library.h"
#include "platform/ui/MessageLoop.h"

#include <cfenv>
#include <cstdio>
#include <new>
#include <string>


namespace {

constexpr const wchar_t* CtrlLocaleResourceFile = L"EnsembleViewerRes.dll";
constexpr std::size_t EventSinkSlots = 129;

// The construction and FinalConstruct failure: category 1, code 15.
constexpr std::uint32_t ReportKindError = 4;
constexpr std::uint32_t ConstructionCategory = 1;
constexpr std::uint32_t ConstructionCode = 15;

void FreeField(BSTR& text) noexcept
{
    SysFreeString(text);
    text = nullptr;
}

template <class I>
void ReleaseInterface(I*& field) noexcept
{
    I* held = field;
    field = nullptr;
    if (held != nullptr)
        held->Release();
}

// The module's folder's parent: where the imaging and print modules lie.
std::wstring ParentOfModuleFolder()
{
    std::wstring folder = GetModuleFolder(nullptr);
    if (folder.empty())
        return folder;
    return folder + L"../";
}

} // namespace

COvEnsembleViewer::COvEnsembleViewer()
    : m_commandSupplier(m_commandFactory, m_commandMap), m_pageSupplier(this, m_pageFactory),
      m_sectionFactory(m_presenters, this), m_sectionSupplier(m_sectionFactory, m_sectionsByName, m_sectionsInOrder),
      m_sectionTypeFactory(this), m_sectionTypeSupplier(m_sectionTypeFactory, m_presenters),
      m_sectionLoadFinished(this, &COvEnsembleViewer::_onSectionLoadFinished),
      m_documentLoadFinished(this, &COvEnsembleViewer::_onDocumentLoadFinished)
{
    m_commandNames = new (std::nothrow) std::map<std::wstring, MasterCommandMapEntry*>();
    m_spaceMouseMessage = RegisterWindowMessageW(L"SpaceWareMessage00");
    m_uiThread = GetCurrentThreadId();
    OvInstallExceptionTranslator();
    try {
        _construct();
    } catch (...) {
        ReportError(ReportKindError, ConstructionCategory, ConstructionCode,
                    new (std::nothrow) ErrorDetail(L"1 : 15"));
    }
}

void COvEnsembleViewer::_construct()
{
    DefWindowProcW(nullptr, 0, 0, 0);
#ifdef __GLIBC__
    // Every floating-point exception masked.
    fedisableexcept(FE_ALL_EXCEPT);
#endif
    // The module's resource handle takes the new module; the one it held
    // goes, so each control leaves no reference behind.
    if (HMODULE previous = OvExchangeModuleResourceHandle(LoadLocaleResourceDll(CtrlLocaleResourceFile, nullptr, nullptr)))
        FreeLibrary(previous);
    m_openIdle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_documentLoaded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_sectionLoaded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_state = new ViewerState();
    m_threadPool = new KVTCore::KVTThreadPool(KVTCore::KVTThreadPool::KeptThreads);
    m_threadPool->init(7);
    m_sectionsByName.init();
    m_sectionsInOrder.init();
}

HRESULT COvEnsembleViewer::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    auto* control = KVTComObject<IOvEnsembleViewer>::Create<COvEnsembleViewer>();
    if (control == nullptr)
        return E_OUTOFMEMORY;
    HRESULT hr = control->FinalConstruct();
    if (SUCCEEDED(hr))
        hr = control->QueryInterface(iid, out);
    control->Release();
    return hr;
}

HRESULT COvEnsembleViewer::FinalConstruct()
{
    OvInstallExceptionTranslator();
    try {
        const std::wstring folder = ParentOfModuleFolder();
        if (!folder.empty()) {
            m_imagingServices = LoadLibraryW((folder + L"OvImagingServices3.dll").c_str());
            OSVERSIONINFOW version{};
            version.dwOSVersionInfoSize = sizeof version;
            if (GetVersionExW(&version) && version.dwMajorVersion >= 5)
                m_printSupport = LoadLibraryW((folder + L"HPIP.dll").c_str());
        }
        m_editor = EnsembleEditor::create(static_cast<IOvEnsembleViewer*>(this));
        if (m_editor != nullptr) {
            m_editor->registerMessageHandler(handlerOf<ViewerErrorMessage>());
            m_editor->registerMessageHandler(handlerOf<ViewerWarningMessage>());
        }
        CoCreateInstance(CLSID_OvTempFileMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IOvTempFileMgr,
                         reinterpret_cast<void**>(&m_tempFileManager));
        CoCreateInstance(CLSID_OvUrlService, nullptr, CLSCTX_INPROC_SERVER, IID_IOvUrlService,
                         reinterpret_cast<void**>(&m_urlService));
        OvCreateDataChangePair(m_dataChangeReceiver, m_dataChangeTransmitter);
        m_events.reserve(EventSinkSlots);
        return m_tempFileManager != nullptr && m_urlService != nullptr ? S_OK : E_FAIL;
    } catch (...) {
        ReportError(ReportKindError, ConstructionCategory, ConstructionCode,
                    new (std::nothrow) ErrorDetail(L"1 : 15"));
        return E_FAIL;
    }
}

void COvEnsembleViewer::OnFinalMessage(HWND)
{
    if (m_destroying.load() || m_finalCleanUpDone)
        return;
    m_finalCleanUpDone = true;
    OvInstallExceptionTranslator();
    try {
        _finalCleanUp();
    } catch (...) {
    }
}

void COvEnsembleViewer::_finalCleanUp()
{
    AbortLoading(false);
    for (auto& [type, presenter] : m_presenters)
        if (presenter != nullptr)
            presenter->shutDown();
    if (m_editor != nullptr)
        m_editor->release();
    if (m_document != nullptr)
        m_document->close();
    OvResetDataChangePair(m_dataChangeReceiver, m_dataChangeTransmitter);
    delete m_progressWindow;
    m_progressWindow = nullptr;
    delete m_printManager;
    m_printManager = nullptr;
    // "VIEWER" has detached both dialogs. The context menu is unbound
    // first: a script may hold it longer.
    _deleteDialogs();
    _releaseContextMenu();
    if (m_accelerators != nullptr) {
        DestroyAcceleratorTable(m_accelerators);
        m_accelerators = nullptr;
    }
    ReleaseDownloadedCopy(m_copyInFlight);
    ReleaseDownloadedCopy(m_downloadedCopy);
    ReleaseInterface(m_tempFileManager);
    ReleaseInterface(m_urlService);
    ReleaseInterface(m_bookmarks);
    if (m_editor != nullptr) {
        m_editor->unregisterMessageHandler(handlerOf<ViewerErrorMessage>());
        m_editor->unregisterMessageHandler(handlerOf<ViewerWarningMessage>());
        delete m_editor;
        m_editor = nullptr;
    }
    m_commandFactory.clear();
    m_commandSupplier.detach();
    m_pageFactory.clear();
    m_pageSupplier.detach();
    m_sectionFactory.clear();
    m_sectionSupplier.detach();
    m_sectionTypeFactory.clear();
    m_sectionTypeSupplier.detach();
    _releaseDocumentHandler();
    ReleaseInterface(m_viewer);
    ReleaseInterface(m_hostViewer);
    if (m_loadHandle != InvalidLoadHandle) {
        CloseHandle(m_loadHandle);
        m_loadHandle = InvalidLoadHandle;
    }
}

// References held elsewhere find the sheet viewer proxy detached, and it
// no longer calls the control back.
void COvEnsembleViewer::_releaseDocumentHandler()
{
    if (m_documentHandler == nullptr)
        return;
    IOvComProxy* plug = nullptr;
    if (SUCCEEDED(m_documentHandler->QueryInterface(IID_IOvComProxy, reinterpret_cast<void**>(&plug)))) {
        KVTVariant empty;
        plug->put_Parent(empty);
        plug->Release();
    }
    ReleaseInterface(m_documentHandler);
}

void COvEnsembleViewer::FinalRelease()
{
    OvInstallExceptionTranslator();
    if (m_document != nullptr && m_openIdle != nullptr)
        KVTPlatform::WaitWithMessageLoop(m_openIdle, INFINITE);
    AbortLoading(true);
    if (!m_destroying.load()) {
        if (m_imagingServices != nullptr)
            FreeLibrary(m_imagingServices);
        if (m_printSupport != nullptr)
            FreeLibrary(m_printSupport);
        m_imagingServices = nullptr;
        m_printSupport = nullptr;
    }
}

COvEnsembleViewer::~COvEnsembleViewer()
{
    _releaseWindowParts();
    _deleteDialogs();
    FinalRelease();
    OvInstallExceptionTranslator();
    FreeField(m_parameterStrings[4]);
    m_passwordTried = false;
    m_destroying.store(true);

    // Wake whoever waits, then end every pool thread before anything they
    // touch (the state object, the events, the document) goes.
    for (HANDLE event : {m_openIdle, m_documentLoaded, m_sectionLoaded})
        if (event != nullptr)
            SetEvent(event);
    delete m_threadPool;
    m_threadPool = nullptr;
    delete m_openWorker;
    m_openWorker = nullptr;
    // Every pool thread has left its run: the loader goes now.
    _deleteSectionLoader();
    delete m_openJob;
    m_openJob = nullptr;
    delete m_sectionLoadJob;
    m_sectionLoadJob = nullptr;
    for (HANDLE* event : {&m_openIdle, &m_documentLoaded, &m_sectionLoaded}) {
        if (*event != nullptr)
            CloseHandle(*event);
        *event = nullptr;
    }
    delete m_state;
    m_state = nullptr;

    m_commandMap.clear();
    delete m_document;
    m_document = nullptr;
    try {
        OvSectionMapLock<SectionMap> names(m_sectionsByName);
        OvSectionMapLock<OrderedSectionMap> order(m_sectionsInOrder);
        m_sectionsByName.clear();
        m_sectionsInOrder.clear();
    } catch (...) {
    }
    // The processors leave the presenters they registered on, then each
    // presenter leaves the control's handlers and goes.
    _destroyUiFramework();
    for (auto& [type, presenter] : m_presenters) {
        if (presenter == nullptr)
            continue;
        UnregisterPresenterHandlers(presenter, *this);
        delete presenter;
    }
    m_presenters.clear();
    m_gridDataPresenter = nullptr;
    for (auto& [key, record] : m_errorTexts) {
        if (record != nullptr)
            SysFreeString(record->second);
        delete record;
    }
    m_errorTexts.clear();
    if (m_commandNames != nullptr) {
        // The entries are the command map's; only the map goes.
        delete m_commandNames;
        m_commandNames = nullptr;
    }
    for (BSTR& text : m_parameterStrings)
        FreeField(text);
    for (BSTR& text : m_sourceStrings)
        FreeField(text);
    FreeField(m_batchPrintString);
    for (auto& [name, argument] : m_pendingCommands)
        SysFreeString(name);
    m_pendingCommands.clear();
    ReleaseInterface(m_sourceStream);
    ForgetPackageProperties();
    ReleaseInterface(m_pendingGroup);
    ReleaseInterface(m_dataAdviseHolder);
    ReleaseInterface(m_clientSite);
    // What the final clean-up does when the window existed.
    ReleaseDownloadedCopy(m_copyInFlight);
    ReleaseDownloadedCopy(m_downloadedCopy);
    ReleaseInterface(m_tempFileManager);
    ReleaseInterface(m_urlService);
    ReleaseInterface(m_bookmarks);
    ReleaseInterface(m_dataChangeTransmitter);
    ReleaseInterface(m_dataChangeReceiver);
    _releaseDocumentHandler();
    ReleaseInterface(m_viewer);
    ReleaseInterface(m_hostViewer);
    _releaseContextMenu();
    delete m_progressWindow;
    m_progressWindow = nullptr;
    delete m_printManager;
    m_printManager = nullptr;
    if (m_editor != nullptr) {
        m_editor->unregisterMessageHandler(handlerOf<ViewerErrorMessage>());
        m_editor->unregisterMessageHandler(handlerOf<ViewerWarningMessage>());
        delete m_editor;
        m_editor = nullptr;
    }
    if (HMODULE module = m_localeModule.exchange(nullptr); module != nullptr)
        FreeLibrary(module);
    if (m_loadHandle != InvalidLoadHandle)
        CloseHandle(m_loadHandle);
    m_loadHandle = InvalidLoadHandle;
    try {
        m_sectionsByName.destroy();
        m_sectionsInOrder.destroy();
    } catch (...) {
    }
}

CEnsemblePrintManager* COvEnsembleViewer::_PrintManager()
{
    if (m_printManager == nullptr) {
        m_printManager = new (std::nothrow) CEnsemblePrintManager(this, m_state);
        if (m_printManager == nullptr)
            throw KVTCore::KVTMemoryException(L"Not able to create CEnsemblePrintManager\n",
                                              "COvEnsembleViewer::_PrintManager", L"EnsembleViewerCtrl", __LINE__);
    }
    return m_printManager;
}

HRESULT COvEnsembleViewer::RegisterCommands()
{
    CommandMap* own = new (std::nothrow) CommandMap();
    if (own == nullptr)
        return E_OUTOFMEMORY;
    // The control's own records: the command map's source, kept as long
    // as the control.
    OvCommandHandlers handlers = OvControlCommandHandlers();
    handlers.insert(OvFrameCommandHandlers().begin(), OvFrameCommandHandlers().end());
    const HRESULT hr = ::RegisterCommands(*own, m_commandMap, handlers);
    if (FAILED(hr)) {
        delete own;
        return hr;
    }
    // The master map walks the old records as its source until told.
    m_commandMap.replaceSource(m_ownCommands.get(), own);
    if (m_commandDepth > 0 && m_ownCommands)
        m_retiredCommands.push_back(std::move(m_ownCommands));
    m_ownCommands.reset(own);
    if (m_commandNames != nullptr) {
        m_commandNames->clear();
        for (const OvCommandRow& row : OvControlCommands())
            if (MasterCommandMapEntry* entry = m_commandMap.find(row.name))
                (*m_commandNames)[row.name] = entry;
    }
    return hr;
}

// ---- script collections and own operations ----

HRESULT COvEnsembleViewer::get_Commands(IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    return m_commandSupplier.getApiObject(out);
}

HRESULT COvEnsembleViewer::get_Sections(IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    return m_sectionSupplier.getApiObject(out);
}

HRESULT COvEnsembleViewer::get_SectionTypes(IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    return m_sectionTypeSupplier.getApiObject(out);
}

HRESULT COvEnsembleViewer::PagesCollection(IDispatch** out)
{
    if (out == nullptr)
        return E_FAIL;
    return m_pageSupplier.getApiObject(out);
}

HRESULT COvEnsembleViewer::DocumentProxy(IDispatch** out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    return COvDocumentProxy::CreateDocumentProxy(m_document, this, out);
}

HRESULT COvEnsembleViewer::SetPackagePassword(BSTR password)
{
    if (password == m_parameterStrings[4])
        return S_OK;
    BSTR copy = nullptr;
    if (password != nullptr) {
        copy = SysAllocStringLen(password, SysStringLen(password));
        if (copy == nullptr)
            return E_OUTOFMEMORY;
    }
    SysFreeString(m_parameterStrings[4]);
    m_parameterStrings[4] = copy;
    // A given password is answered once before the user is asked.
    m_passwordTyped = false;
    return S_OK;
}

HRESULT COvEnsembleViewer::get__LocalFilePath(BSTR* path)
{
    if (path == nullptr)
        return E_INVALIDARG;
    const BSTR local = m_sourceStrings[2];
    *path = local != nullptr ? SysAllocStringLen(local, SysStringLen(local)) : SysAllocString(L"");
    return *path != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT COvEnsembleViewer::WaitForDocumentLoaded()
{
    if (m_destroying.load() || m_state == nullptr)
        return E_FAIL;
    if (m_state->test(OvViewerDocumentReady))
        return S_OK;
    return KVTPlatform::WaitWithMessageLoop(m_documentLoaded, INFINITE) != 0 ? S_FALSE : S_OK;
}

HRESULT COvEnsembleViewer::WaitForSectionLoaded()
{
    if (m_destroying.load() || m_state == nullptr)
        return E_FAIL;
    // A loaded current section answers at once, unless its loader is still
    // running: the completion marks the section loaded before the loader's
    // last step, and an abort must not free the loader before that.
    if (!m_state->test(OvViewerSectionLoading) && m_state->test(OvViewerSectionLoaded) && m_currentSection != nullptr)
        return S_OK;
    return KVTPlatform::WaitWithMessageLoop(m_sectionLoaded, INFINITE) != 0 ? S_FALSE : S_OK;
}

// ---- COM interfaces ----

void* COvEnsembleViewer::_extraInterface(REFIID iid)
{
    if (IsEqualIID(iid, IID_IProvideClassInfo))
        return static_cast<IProvideClassInfo*>(static_cast<IProvideClassInfo2*>(this));
    if (IsEqualIID(iid, IID_IOvUiMediator))
        return static_cast<IOvUiMediator*>(static_cast<IOvUiBandFocusMediator*>(this));
    return nullptr;
}

HRESULT COvEnsembleViewer::ViewerState_CObject(VARIANT* out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (m_state == nullptr)
        return E_FAIL;
    VariantInit(out);
    out->vt = VT_BYREF | VT_UI4;
    out->byref = m_state;
    return S_OK;
}

HRESULT COvEnsembleViewer::EnumConnectionPoints(IEnumConnectionPoints** out)
{
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT COvEnsembleViewer::FindConnectionPoint(REFIID iid, IConnectionPoint** out)
{
    KVTConnectionPoint* points[] = {&m_propertyNotify, &m_events};
    return KVTFindConnectionPoint(points, 2, iid, out);
}

HRESULT COvEnsembleViewer::get__StreamLength(VARIANT* length)
{
    if (length == nullptr)
        return E_INVALIDARG;
    VariantInit(length);
    length->vt = VT_UI4;
    length->ulVal = m_streamLength;
    return S_OK;
}

HRESULT COvEnsembleViewer::put__StreamLength(VARIANT length)
{
    m_streamLength = length.ulVal;
    return S_OK;
}

HRESULT COvEnsembleViewer::FocusBand(BSTR band, VARIANT_BOOL focused)
{
    KVTVariant item, value;
    item.vt = VT_BSTR;
    item.bstrVal = SysAllocStringLen(band, SysStringLen(band));
    value.vt = VT_I4;
    value.lVal = focused != 0 ? 1 : 0; // any non-zero value counts
    PostUiItemEvent(L"FOCUSBAND", value, item);
    return S_OK;
}


HRESULT COvEnsembleViewer::SetClientSite(IOleClientSite* site)
{
    if (site != nullptr)
        site->AddRef();
    ReleaseInterface(m_clientSite);
    m_clientSite = site;
    return S_OK;
}

HRESULT COvEnsembleViewer::GetClientSite(IOleClientSite** site)
{
    if (site == nullptr)
        return E_POINTER;
    *site = m_clientSite;
    if (m_clientSite != nullptr)
        m_clientSite->AddRef();
    return S_OK;
}

HRESULT COvEnsembleViewer::GetWindow(HWND* window)
{
    if (window == nullptr)
        return E_POINTER;
    *window = m_hWnd;
    return m_hWnd != nullptr ? S_OK : E_FAIL;
}

HRESULT COvEnsembleViewer::GetClassInfo(ITypeInfo** out)
{
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL; // no type library
}

HRESULT COvEnsembleViewer::GetGUID(DWORD kind, GUID* out)
{
    if (out == nullptr)
        return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *out = GUID_NULL;
        return E_INVALIDARG;
    }
    *out = IID_IOvViewerEvents;
    return S_OK;
}

HRESULT COvEnsembleViewer::InterfaceSupportsErrorInfo(REFIID iid)
{
    return IsEqualIID(iid, IID_IOvEnsembleViewer) ? S_OK : S_FALSE;
}

// ---- IEnsembleViewer ----

HRESULT COvEnsembleViewer::NotImplemented(void*) { return E_NOTIMPL; }

OvSection* COvEnsembleViewer::GetSectionAt(int position)
{
    OvSectionMapLock<OrderedSectionMap> hold(m_sectionsInOrder);
    return position < 0 ? nullptr : m_sectionsInOrder.at(static_cast<std::size_t>(position));
}

OvSection* COvEnsembleViewer::currentSection() { return m_currentSection; }

int COvEnsembleViewer::GetSectionIndex(OvSection* section)
{
    OvSectionMapLock<OrderedSectionMap> hold(m_sectionsInOrder);
    return m_sectionsInOrder.positionOf(section);
}

int COvEnsembleViewer::GetSectionCount()
{
    OvSectionMapLock<OrderedSectionMap> hold(m_sectionsInOrder);
    return static_cast<int>(m_sectionsInOrder.size());
}

void COvEnsembleViewer::focusSection(OvSection* section)
{
    if (section == nullptr)
        return;
    KVTCore::KVTString id;
    if (FAILED(section->getId(id)) || id.unitCount() == 0)
        return;
    KVTVariant item, value;
    item.vt = VT_BSTR;
    item.bstrVal = SysAllocStringLen(static_cast<const wchar_t*>(id), static_cast<UINT>(id.unitCount()));
    value.vt = VT_I4;
    value.lVal = 0;
    PostUiItemEvent(L"FOCUSEDSECTION", value, item);
}

HMODULE COvEnsembleViewer::localeResourceModule()
{
    if (m_state == nullptr)
        return nullptr;
    if (HMODULE module = m_localeModule.load(std::memory_order_acquire); module != nullptr)
        return module;
    std::lock_guard<std::recursive_mutex> hold(m_state->lock());
    HMODULE module = m_localeModule.load(std::memory_order_relaxed);
    if (module == nullptr) {
        module = LoadLocaleResourceDll(CtrlLocaleResourceFile, nullptr, nullptr);
        m_localeModule.store(module, std::memory_order_release);
    }
    return module;
}

HRESULT COvEnsembleViewer::GetPackagePassword(KVTCore::KVTString& password)
{
    password = KVTCore::KVTString(m_parameterStrings[4]);
    return S_OK;
}

DWORD COvEnsembleViewer::uiThreadId() { return m_uiThread; }
HWND COvEnsembleViewer::window() { return m_hWnd; }
ViewerState* COvEnsembleViewer::viewerState() { return m_state; }
std::vector<OvUiFramework::OvUiMediator*>* COvEnsembleViewer::mediators() { return &m_mediators; }
ObjectFramework::ObjectObserverImpl* COvEnsembleViewer::objectObserver() { return &m_objectObserver; }

Presenter* COvEnsembleViewer::presenterByName(const KVTCore::KVTString& name)
{
    return OvPresenterOf(m_presenters, name);
}

bool COvEnsembleViewer::gridDataRelay(std::int32_t first, std::int32_t second, std::int32_t third)
{
    return m_gridDataPresenter != nullptr && m_gridDataPresenter->dataRelay(first, second, third);
}

void COvEnsembleViewer::gridDataNotify()
{
    if (m_gridDataPresenter != nullptr)
        m_gridDataPresenter->dataNotify();
}

HRESULT COvEnsembleViewer::dataChangeTransmitter(IUnknown** out)
{
    if (m_editor != nullptr)
        return m_editor->dataChangeTransmitter(out);
    return _handOut(m_dataChangeTransmitter, out);
}

// The pointer with a reference, what *out held released; E_POINTER and a
// null *out when there is none.
HRESULT COvEnsembleViewer::_handOut(IUnknown* held, IUnknown** out)
{
    if (out == nullptr)
        return E_POINTER;
    if (*out != nullptr)
        (*out)->Release();
    *out = held;
    if (held == nullptr)
        return E_POINTER;
    held->AddRef();
    return S_OK;
}

HRESULT COvEnsembleViewer::dataChangeReceiver(IUnknown** out) { return _handOut(m_dataChangeReceiver, out); }

bool COvEnsembleViewer::sectionRequestsSuppressed() { return m_selectionSuppressed; }
CCallback* COvEnsembleViewer::sectionLoadFinishedCallback() { return &m_sectionLoadFinished; }

void COvEnsembleViewer::GetPendingTool(OvPendingTool& tool) { tool = m_pendingTool; }

KVTApplicationFramework::KVTAppDocument* COvEnsembleViewer::openAppDocument()
{
    return dynamic_cast<KVTApplicationFramework::KVTAppDocument*>(m_document);
}

void COvEnsembleViewer::reportViewerError(std::int32_t severity, std::int32_t category, std::int32_t code,
                                          const wchar_t* detail)
{
    ErrorDetail* text = new (std::nothrow) ErrorDetail(detail);
    ReportError(severity, category, code, text);
}

HRESULT COvEnsembleViewer::openDocumentPath(KVTCore::KVTString& path)
{
    path = KVTCore::KVTString();
    if (m_document == nullptr)
        return E_FAIL;
    BSTR text = nullptr;
    const HRESULT hr = m_document->getPath(&text);
    if (SUCCEEDED(hr))
        path = KVTCore::KVTString(text != nullptr ? text : L"");
    SysFreeString(text);
    return SUCCEEDED(hr) ? S_OK : hr;
}

// ---- loading ----

HRESULT OvRegisterViewerClasses() noexcept
{
    const HRESULT hr = KVTRegisterClass(CLSID_COvEnsembleViewer, L"Revisor.OvEnsembleViewer.1",
                                        L"Revisor.OvEnsembleViewer", &COvEnsembleViewer::CreateInstance);
    if (FAILED(hr))
        return hr;
    for (auto step : {OvRegisterProxyClasses, OvRegisterViewerProxyClasses, OvRegisterAutomationClasses,
                      OvRegisterContextMenuClasses}) {
        const HRESULT result = step();
        if (FAILED(result))
            return result;
    }
    return S_OK;
}

// The control window: made when the container activates the control,
// with everything that needs a window (progress window, 3D mouse,
// presenters, command map, host link, initial command states), and its
// painting. User-interface thread only.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/dialogs/MissingFontDialog.h"
#include "EnsembleViewer/control/dialogs/NavigationDialog.h"

#include "EnsembleViewer/printing/ProgressWindow.h"
#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "EnsembleViewer/shell/NameConstants.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/errors/Minidump.h"
#include "EnsembleViewer/ui/framework/ContentBrowserProcessor.h"
#include "EnsembleViewer/ui/framework/MarkupTree.h"
#include "EnsembleViewer/ui/framework/MarkupsProcessor.h"
#include "EnsembleViewer/ui/framework/ViewsMediator.h"
#include "EnsembleViewer/ui/properties/MarkupPropertiesProcessor.h"
#include "EnsembleViewer/ui/properties/SectionPropertiesProcessor.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Library.h"
#include "platform/locale/Locale.h"
#include "platform/spacemouse/SpaceMouse.h"

#include <atomic>
#include <memory>

namespace {

constexpr const wchar_t* ControlWindowClass = L"OvEnsembleViewerCanvasOwner";
constexpr const wchar_t* ControlWindowText = L"CanvasOwner";
constexpr const wchar_t* LocaleResourceFile = L"EnsembleViewerRes.dll";
constexpr const char* SpaceMouseApplication = "Orvane Ensem Viewer";
constexpr DWORD ControlWindowStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
constexpr WORD ControlAccelerators = 216;
constexpr int SpaceMouseEventMode = 1;
constexpr const wchar_t* WindowInvalidateCommand = L"INVALIDATE_COMMAND";

// Host services.
constexpr LONG ServiceViewer = 2;
constexpr LONG ServiceInsideExecutable = 5;
constexpr LONG ServiceMainWindow = 16;
constexpr LONG ServiceMarkupEditor = 19;
constexpr LONG ServiceLanguage = 28;
constexpr LONG ServiceNavigatorDocked = 33;

std::atomic<bool> navigatorDocking{true};

bool RegisterControlWindowClass(WNDPROC procedure)
{
    static const bool registered = [procedure] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = procedure;
        windowClass.lpszClassName = ControlWindowClass;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        return RegisterClassW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// A question to the host: the answer, or VT_EMPTY when it has none.
void AskService(IOvServiceHandler* services, LONG service, KVTVariant& answer)
{
    VariantClear(&answer);
    if (FAILED(services->RequestService(service, &answer)))
        VariantClear(&answer);
}

bool HasText(BSTR text) { return text != nullptr && SysStringLen(text) != 0; }

bool NonZero(const VARIANT& value)
{
    KVTVariant number;
    return SUCCEEDED(VariantChangeType(&number, &value, 0, VT_I4)) && number.lVal != 0;
}

} // namespace

bool OvNavigatorDocking() noexcept { return navigatorDocking.load(); }
void OvSetNavigatorDocking(bool on) noexcept { navigatorDocking.store(on); }

void COvEnsembleViewer::_createUiFramework()
{
    // The mediators in their fixed order, then the processors, each handed
    // the viewer at once.
    if (m_mediators.empty()) {
        m_mediators.push_back(new OvUiFramework::ObjectPropertiesMediator());
        m_mediators.push_back(new OvUiFramework::MarkupPropertiesMediator());
        m_mediators.push_back(new OvUiFramework::SectionPropertiesMediator());
        m_mediators.push_back(new OvUiFramework::MarkupsMediator());
        m_mediators.push_back(new OvUiFramework::ContentThumbnailMediator());
        m_mediators.push_back(new OvUiFramework::ContentListMediator());
        m_mediators.push_back(new OvUiFramework::TextPaneRTMediator());
        m_mediators.push_back(new OvUiFramework::ViewsMediatorImpl());
    }
    const auto make = [this]<class P, class Held>(Held*& held, auto... arguments) {
        if (held != nullptr)
            return;
        auto* made = new P(arguments...);
        held = made;
        made->setViewer(static_cast<IEnsembleViewer*>(this));
    };
    const bool fresh = m_markups == nullptr || m_contentBrowser == nullptr;
    make.template operator()<OvUiFramework::ObjectPropertiesProcessor>(m_objectProperties);
    make.template operator()<OvUiFramework::MarkupPropertiesProcessor>(m_markupProperties);
    make.template operator()<OvUiFramework::SectionPropertiesProcessor>(m_sectionProperties);
    make.template operator()<OvUiFramework::MarkupsProcessorImpl>(m_markups, localeResourceModule());
    make.template operator()<OvUiFramework::ContentBrowserProcessor>(m_contentBrowser);
    // The presenters that follow animations hear the two processors that
    // announce them.
    for (auto& [type, presenter] : m_presenters)
        if (KVTApplicationFramework::KVTAppMessage::Handler* animation =
                fresh && presenter != nullptr ? presenter->notifyAnimationHandler() : nullptr) {
            m_contentBrowser->dispatcher().registerMessageHandler(animation);
            m_markups->dispatcher().registerMessageHandler(animation);
        }
}

void COvEnsembleViewer::_destroyUiFramework() noexcept
{
    // The processors first (each tells its panes and leaves its mediators),
    // then the mediators in list order.
    for (OvUiFramework::OvProcessorBase** processor :
         {&m_objectProperties, &m_markupProperties, &m_sectionProperties, &m_markups}) {
        delete *processor;
        *processor = nullptr;
    }
    delete m_contentBrowser;
    m_contentBrowser = nullptr;
    for (OvUiFramework::OvUiMediator* mediator : m_mediators)
        delete mediator;
    m_mediators.clear();
}

LRESULT COvEnsembleViewer::_windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        auto* made = reinterpret_cast<COvEnsembleViewer*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made));
        if (made != nullptr)
            made->m_hWnd = window;
        return 0;
    }
    auto* control = reinterpret_cast<COvEnsembleViewer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (control == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        control->m_hWnd = nullptr;
        // The device was opened for this window.
        control->_closeSpaceMouse();
        control->OnFinalMessage(window);
        return 0;
    }
    LRESULT result = 0;
    if (control->ProcessWindowMessage(window, message, wParam, lParam, result))
        return result;
    if (message == WM_PAINT) {
        PAINTSTRUCT paint{};
        HDC dc = BeginPaint(window, &paint);
        RECT client{};
        GetClientRect(window, &client);
        ATL_DRAWINFO info;
        info.hdcDraw = dc;
        info.prcBounds = &client;
        control->OnDraw(info);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HRESULT COvEnsembleViewer::OnDraw(ATL_DRAWINFO& info)
{
    if (m_destroying.load())
        return static_cast<HRESULT>(0xFFFFFFFFu);
    if (m_currentPresenter != nullptr)
        return m_currentPresenter->draw(info);
    RECT client{};
    if (m_hWnd != nullptr)
        GetClientRect(m_hWnd, &client);
    if (HBRUSH brush = GetSysColorBrush(COLOR_WINDOW); brush != nullptr && info.hdcDraw != nullptr)
        FillRect(info.hdcDraw, &client, brush);
    return S_OK;
}

HWND COvEnsembleViewer::CreateControlWindow(HWND parent, const RECT&)
{
    OvInstallExceptionTranslator();
    try {
        HWND window = _createControlWindow(parent);
        if (window == nullptr) {
            _abandonControlWindow();
            return nullptr;
        }

        m_progressWindow = new CProgressWindow();
        m_progressWindow->Create(static_cast<IOvEnsembleViewer*>(this), window);

        _connectSpaceMouse();
        // The presenters first: the markup processors register on them.
        KVTComPtr<IOvEnsembleViewer> self(static_cast<IOvEnsembleViewer*>(this));
        _createPresenters();
        _createUiFramework();

        m_commandMap.registerMessageHandler(handlerOf<CommandShowUpdatedMessage>());
        m_commandMap.registerMessageHandler(handlerOf<CommandEnableUpdatedMessage>());
        m_commandMap.registerMessageHandler(handlerOf<CommandStateUpdatedMessage>());

        MergePresenterCommands();
        if (m_editor != nullptr)
            for (auto& [type, presenter] : m_presenters)
                m_editor->setPresenter(presenter);

        if (!_attachHost()) {
            _abandonControlWindow();
            return nullptr;
        }

        _PrintManager();
        LoadPreferences();
        m_missingFontDialog = new CMissingFontDialog(_dialogResources());
        m_missingFontDialog->SetViewer(static_cast<IDispatch*>(this));
        _createContextMenu();

        m_commandMap.addSource(m_ownCommands.get(), OvCommandSourceControl, false, false);
        _setInitialCommandStates();

        if (!(HasText(m_parameterStrings[2]) && HasText(m_sourceStrings[1])))
            AddRecentFile(nullptr);
        m_state->set(OvViewerWindowReady);

        while (!m_pendingCommands.empty()) {
            auto [name, value] = m_pendingCommands.front();
            m_pendingCommands.pop_front();
            ExecuteCommandEx(name, value);
            SysFreeString(name);
        }
        _openPendingSource();

        m_accelerators = LoadAcceleratorsW(_dialogResources(), MAKEINTRESOURCEW(ControlAccelerators));
        // The pending open comes with the open road.
        if (m_insideExecutable)
            _postViewerLoaded();

        return window;
    } catch (...) {
        _abandonControlWindow();
        return nullptr;
    }
}

// A creation that failed: the container never learns of the window, so the
// window and the progress window (which holds a reference to the control)
// go now, quietly; the other parts stay in their fields and go with the
// control.
void COvEnsembleViewer::_abandonControlWindow()
{
    delete m_progressWindow;
    m_progressWindow = nullptr;
    // Both dialogs hold the control.
    _deleteDialogs();
    // The processor holds the control: it goes with the window.
    _destroyUiFramework();
    _closeSpaceMouse();
    if (HWND window = m_hWnd; window != nullptr) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        m_hWnd = nullptr;
        if (IsWindow(window))
            DestroyWindow(window);
    }
}

HMODULE COvEnsembleViewer::_dialogResources()
{
    HMODULE resources = OvModuleResourceHandle();
    return resources != nullptr ? resources : localeResourceModule();
}

// After "VIEWER" detached them (or when the window never came).
void COvEnsembleViewer::_deleteDialogs() noexcept
{
    CMissingFontDialog::Dispose(m_missingFontDialog);
    m_missingFontDialog = nullptr;
    delete m_navigationDialog;
    m_navigationDialog = nullptr;
}

HWND COvEnsembleViewer::_createControlWindow(HWND parent)
{
    if (!RegisterControlWindowClass(&COvEnsembleViewer::_windowProcedure))
        return nullptr;
    RECT client{};
    GetClientRect(parent, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    HWND window = CreateWindowExW(0, ControlWindowClass, nullptr, ControlWindowStyle, 0, 0, width, height, parent,
                                  nullptr, nullptr, this);
    if (window == nullptr)
        return nullptr;
    SetWindowTextW(window, ControlWindowText);
    return window;
}

void COvEnsembleViewer::_connectSpaceMouse()
{
    if (FindWindowW(SpaceWareDriverClass, nullptr) == nullptr)
        return;
    SiInitialize();
    SiOpenData open;
    SiOpenWinInit(&open, m_hWnd);
    SiHdl device = SiOpen(SpaceMouseApplication, SI_ANY_DEVICE, nullptr, SpaceMouseEventMode, &open);
    m_spaceMouse = device;
    if (device == nullptr)
        SiTerminate();
}

// The end-load item "VIEWER": the control is ready for its host.
void COvEnsembleViewer::_postViewerLoaded()
{
    KVTVariant empty;
    PostEndLoadItemEvent(L"VIEWER", empty, empty);
}

void COvEnsembleViewer::_closeSpaceMouse()
{
    if (m_spaceMouse == nullptr)
        return;
    SiClose(static_cast<SiHdl>(m_spaceMouse));
    SiTerminate();
    m_spaceMouse = nullptr;
}

void COvEnsembleViewer::_createPresenters()
{
    m_presenters.clear();
    for (OvPresenterModule module : {OvPresenterModule::Lamina, OvPresenterModule::Corpus, OvPresenterModule::Grid}) {
        std::unique_ptr<PresenterFactory> factory(CreatePresenterFactory(module));
        if (!factory)
            continue;
        std::unique_ptr<Presenter> presenter(
            factory->create(static_cast<IOvEnsembleViewer*>(this), m_hWnd, static_cast<EventLauncher*>(this)));
        if (!presenter)
            continue;
        const wchar_t* type = factory->sectionType();
        const KVTCore::KVTString key(type != nullptr ? type : L"");
        auto [at, added] = m_presenters.emplace(key, presenter.get());
        if (!added)
            continue; // a second presenter of a type: the first one stays
        Presenter* kept = presenter.release();
        factory.reset();
        if (module == OvPresenterModule::Grid)
            if (auto* grid = dynamic_cast<GridDataPresenter*>(kept))
                m_gridDataPresenter = grid;
        RegisterPresenterHandlers(kept, *this);
    }
}

bool COvEnsembleViewer::_attachHost()
{
    KVTComPtr<IOvHostApplication> host;
    if (FAILED(CoCreateInstance(CLSID_OvHostApplication, nullptr, CLSCTX_INPROC_SERVER, IID_IOvHostApplication,
                                host.outVoid())) ||
        !host)
        return true;
    KVTComPtr<IOvServiceHandler> services;
    if (FAILED(host->ServiceHandler(static_cast<IOvEnsembleViewer*>(this), services.out())) || !services)
        return true;

    KVTVariant answer;
    AskService(services.get(), ServiceInsideExecutable, answer);
    m_insideExecutable = NonZero(answer);

    const std::wstring current = GetLocaleLanguageCode(OvModuleResourceHandle());
    AskService(services.get(), ServiceLanguage, answer);
    if (answer.vt == VT_BSTR && answer.bstrVal != nullptr) {
        KVTBstr ours(current.c_str());
        if (VarBstrCmp(ours.get(), answer.bstrVal, LOCALE_USER_DEFAULT, 0) != VARCMP_EQ) {
            if (HMODULE loaded = LoadLocaleResourceDll(LocaleResourceFile, nullptr, answer.bstrVal)) {
                if (HMODULE previous = OvExchangeModuleResourceHandle(loaded); previous != nullptr && previous != loaded)
                    FreeLibrary(previous);
            }
        }
    }

    // The host's side of this viewer: without it the control cannot work
    // inside the host.
    IOvKvtViewer* hostViewer = nullptr;
    if (FAILED(host->AttachViewer(static_cast<IOvEnsembleViewer*>(this), &hostViewer)) || hostViewer == nullptr)
        return false;
    if (m_hostViewer != nullptr)
        m_hostViewer->Release();
    m_hostViewer = hostViewer;
    if (m_serviceHandler != nullptr)
        m_serviceHandler->Release();
    m_serviceHandler = services.get();
    m_serviceHandler->AddRef();

    KVTVariant statement;
    statement.vt = VT_DISPATCH;
    statement.pdispVal = static_cast<IDispatch*>(this);
    AddRef();
    services->RequestService(ServiceViewer, &statement);

    SysFreeString(m_parameterStrings[3]);
    m_parameterStrings[3] = SysAllocString(L"");

    // The document editor's script object comes with the editor module;
    // without it there is no markup editor to hand the host (service 19).
    (void)ServiceMarkupEditor;

    AskService(services.get(), ServiceMainWindow, answer);
    if (answer.vt == VT_I4 || answer.vt == VT_I8 || answer.vt == VT_UI4 || answer.vt == VT_UI8) {
        KVTVariant handle;
        if (SUCCEEDED(VariantChangeType(&handle, &answer, 0, VT_UI8))) {
            HWND main = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle.ullVal));
            if (IsWindow(main))
                m_hostMainWindow = main;
        }
    }
    return true;
}

void COvEnsembleViewer::_setInitialCommandStates()
{
    const auto toggle = [this](BSTR name, bool on) {
        SetCommandToggle(name, on ? VARIANT_TRUE : VARIANT_FALSE);
        PostCommandEnabled(WindowInvalidateCommand, VARIANT_TRUE);
    };
    if (!m_insideExecutable) {
        EnableCommand(OvName_FULLVIEW, VARIANT_TRUE);
        if (OvNavigatorDocking()) {
            KVTVariant docked;
            docked.vt = VT_BOOL;
            docked.boolVal = VARIANT_FALSE;
            if (m_serviceHandler != nullptr)
                if (FAILED(m_serviceHandler->RequestService(ServiceNavigatorDocked, &docked)) || docked.vt != VT_BOOL) {
                    VariantClear(&docked);
                    docked.vt = VT_BOOL;
                    docked.boolVal = VARIANT_FALSE;
                }
            toggle(OvName_DOCKNAVIGATOR, docked.boolVal != VARIANT_FALSE);
            EnableCommand(OvName_DOCKNAVIGATOR, VARIANT_FALSE);
            m_commandMap.setLocked(OvName_DOCKNAVIGATOR, false);
            _postViewerLoaded();
            // A docked navigator hides its command; a floating one is this
            // dialog, never while batch printing.
            if (docked.boolVal == VARIANT_TRUE)
                ShowCommand(OvName_NAVIGATION, VARIANT_FALSE);
            else if (!m_openFlags[3])
                m_navigationDialog = new CNavigationDialog(_dialogResources(), GetModuleFolder(OvModuleFileHandle()));
            if (m_navigationDialog != nullptr)
                m_navigationDialog->Create(m_hWnd, static_cast<IOvViewer*>(this));
        }
    }

    KVTComPtr<IOvRecentFiles> settings;
    if (SUCCEEDED(CoCreateInstance(CLSID_OvRecentFiles, nullptr, CLSCTX_INPROC_SERVER, IID_IOvRecentFiles,
                                   settings.outVoid())) &&
        settings) {
        KVTComPtr<IOleObject> object;
        if (SUCCEEDED(settings->QueryInterface(IID_IOleObject, object.outVoid())) && object) {
            KVTComPtr<IOleClientSite> site;
            if (m_hostViewer != nullptr)
                m_hostViewer->QueryInterface(IID_IOleClientSite, site.outVoid());
            object->SetClientSite(site.get());
        }
        VARIANT_BOOL hidden = VARIANT_TRUE;
        EnableCommand(OvName_TOOLBAR, VARIANT_TRUE);
        settings->get_ToolbarHidden(&hidden);
        put_ToolbarVisible(hidden == VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE);
        PostCommandEnabled(WindowInvalidateCommand, VARIANT_TRUE);
        hidden = VARIANT_TRUE;
        EnableCommand(OvName_ANIMATIONBAR, VARIANT_TRUE);
        settings->get_NavigationBarHidden(&hidden);
        put_NavigationBarVisible(hidden == VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE);
        PostCommandEnabled(WindowInvalidateCommand, VARIANT_TRUE);
    }

    VARIANT_BOOL tiles = VARIANT_FALSE;
    get_PaperTilesVisible(&tiles);
    toggle(OvName_TILES, tiles != VARIANT_FALSE);
    toggle(OvName_NULLSTATE, false);
    ShowCommand(OvName_HPIP, VARIANT_FALSE);
    toggle(OvName_NAVIGATION, false);

    EnableCommand(OvName_SEND, VARIANT_TRUE);
    for (BSTR name : {OvName_NEXT.get(), OvName_PREVIOUS.get(), OvName_LAST.get(), OvName_FIRST.get(),
                      OvName_DATANEXT.get(), OvName_DATAPREVIOUS.get(), OvName_DATALAST.get(), OvName_DATAFIRST.get(),
                      OvName_ABORT.get(), OvName_PREVIOUSVIEW.get(), OvName_NEXTVIEW.get(), OvName_UNDO.get(),
                      OvName_REDO.get()})
        EnableCommand(name, VARIANT_FALSE);
}

void COvEnsembleViewer::_releaseWindowParts()
{
    _closeSpaceMouse();
    if (m_hWnd != nullptr && IsWindow(m_hWnd))
        DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
    if (m_accelerators != nullptr) {
        DestroyAcceleratorTable(m_accelerators);
        m_accelerators = nullptr;
    }
    if (m_serviceHandler != nullptr) {
        m_serviceHandler->Release();
        m_serviceHandler = nullptr;
    }
}

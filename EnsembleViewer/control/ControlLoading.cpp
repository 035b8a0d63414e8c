// The control's handling of a document's load on the loading thread: the
// load bracket, the manifest, the ready sections, the cursor of a classic
// conversion, the error collectors presenters hand over.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/control/ControlSections.h"
#include "EnsembleViewer/control/PasswordDialog.h"
#include "EnsembleViewer/documents/DocumentFactory.h"
#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "kvtcore/Exception.h"
#include "EnsembleViewer/shell/LocaleResources.h"
#include "kvt/package/SectionKinds.h"
#include "platform/resources/Resources.h"
#include "EnsembleViewer/shell/errors/ErrorProcess.h"
#include "kvt/package/Manifest.h"
#include "platform/ui/Window.h"

#include <cwchar>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

using namespace KVTApplicationFramework;

namespace {

template <class R>
R* StatusOne()
{
    auto* response = new R();
    response->setStatus(1);
    return response;
}

// WM_COMMAND's abort: notification 2, command 111.
constexpr WPARAM AbortCommand = (2u << 16) | 111u;

const wchar_t* const DocumentCommands[] = {L"SAVEAS", L"PRINT",     L"BATCHPRINT", L"COPYTOCLIPBOARD",
                                           L"HYPERLINKS", L"MARKUPS", L"PAPER",      L"SEND"};
const wchar_t* const ClosedNavigationCommands[] = {L"PREVIOUS", L"NEXT",         L"FIRST",    L"LAST",
                                                   L"DATANEXT", L"DATAPREVIOUS", L"DATAFIRST", L"DATALAST"};

// The kind of a section type; exact, case-sensitive.
const wchar_t* KindOf(OvSection* section)
{
    KVTCore::KVTString type;
    if (section == nullptr || FAILED(section->getType(type)))
        return L"UNKNOWN";
    struct Row {
        const wchar_t* type;
        const wchar_t* kind;
    } static const rows[] = {{KVTToolkit::KVTLaminaSectionType, L"LAMINA"},
                             {KVTToolkit::KVTCorpusSectionType, L"CORPUS"},
                             {KVTToolkit::KVTDataSectionType, L"DATA"},
                             {L"com.orvane.kvt.DataGlobal", L"DATAGLOBAL"}};
    for (const Row& row : rows)
        if (type == row.type)
            return row.kind;
    return L"UNKNOWN";
}

constexpr const wchar_t* Invalidate = L"INVALIDATE_COMMAND";

} // namespace

// ---- load bracket ----

COvEnsembleViewer::Response* COvEnsembleViewer::handle(DocumentLoadBeginMessage& message)
{
    auto* current = dynamic_cast<KVTAppDocument*>(m_document);
    if (message.document() == current) {
        std::lock_guard<std::recursive_mutex> hold(m_errorQueueLock);
        m_liveErrors = message.errors();
    }
    if (m_editor != nullptr) {
        m_editor->loadBegun();
        return nullptr;
    }
    if (m_loadHandle != InvalidLoadHandle) {
        CloseHandle(m_loadHandle);
        m_loadHandle = InvalidLoadHandle;
    }
    KVTBstr name;
    if (SUCCEEDED(get_DocumentName(name.out())) && name.length() != 0)
        m_loadHandle =
            CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(KVTAppManifestReadyMessage& message)
{
    KVTToolkit::KVTManifest* manifest = message.manifest();
    if (m_gridDataPresenter != nullptr)
        m_gridDataPresenter->setManifest(manifest);
    if (manifest == nullptr)
        return nullptr;
    std::unique_ptr<KVTToolkit::KVTManifest::SectionIterator> walk(manifest->getSections());
    std::int32_t count = 0;
    for (; walk && walk->valid(); walk->next())
        ++count;
    std::lock_guard<std::recursive_mutex> hold(m_progressLock);
    m_sectionsToLoad = count;
    return nullptr;
}

// ---- the cursor of a classic conversion ----

COvEnsembleViewer::Response* COvEnsembleViewer::handle(ConvertClassicBeginMessage&)
{
    m_cursors.push_front(LoadCursorW(nullptr, IDC_WAIT));
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(ConvertClassicEndMessage&)
{
    if (!m_cursors.empty())
        m_cursors.pop_front();
    return nullptr;
}

// ---- error collectors ----

COvEnsembleViewer::Response* COvEnsembleViewer::handle(ErrorProcessMessage& message)
{
    std::unique_ptr<ErrorProcess> errors(message.errors());
    if (errors)
        errors->Display(this);
    return nullptr;
}

// ---- the ready roads ----

KVTCore::KVTString COvEnsembleViewer::PackagePathFor(const KVTCore::KVTString& id)
{
    // Asked at every ready section: once per class.
    if (auto* document = KVTCore::KVTClassCast<OvBaseDocumentImp>(m_document)) {
        // The sections read the package the document reads: a raster
        // image's or a classic file's is a converted one, not the file given.
        if (auto* holder = dynamic_cast<OvBaseDocumentImp*>(document->findAggregateDocument(id)))
            return holder->packagePath();
        if (KVTCore::KVTString path = document->packageFileRead(); path.unitCount() != 0)
            return path;
    }
    return KVTCore::KVTString(m_sourceStrings[2]);
}

void COvEnsembleViewer::GivePackageAccess(OvSection* section, const KVTCore::KVTString& id)
{
    // Made for each section as the call's own arguments: neither moved
    // nor copied on the way.
    section->setPackageAccess(KVTCore::KVTString(m_parameterStrings[4]), PackagePathFor(id));
}

void COvEnsembleViewer::RecordSection(OvSection* section, const KVTCore::KVTString& id, double order)
{
    OvSectionMapLock<SectionMap> names(m_sectionsByName);
    OvSectionMapLock<OrderedSectionMap> plot(m_sectionsInOrder);
    // A load mostly makes sections ready in name and plot order: each is
    // first tried at the end (a wrong hint costs one comparison).
    m_sectionsByName.emplace_hint(m_sectionsByName.end(), id, section);
    m_sectionsInOrder.emplace_hint(m_sectionsInOrder.end(), order, section);
}

void COvEnsembleViewer::CountReadySection()
{
    m_sectionsMadeReady.fetch_add(1, std::memory_order_relaxed);
}

void COvEnsembleViewer::SelectReadySection(const KVTCore::KVTString& id)
{
    BSTR text = SysAllocStringLen(static_cast<const wchar_t*>(id), id.unitCount());
    if (text == nullptr)
        return;
    // The handler takes the text over and leaves the variable null.
    _sendToWindow(WM_VIEWER_LOADSECTION, 0, reinterpret_cast<LPARAM>(&text));
    SysFreeString(text);
}

HRESULT COvEnsembleViewer::SectionReadyRoad(KVTAppSection* ready)
{
    if (IsClosingOrDestroyed())
        return 1;
    if (ready == nullptr)
        return E_FAIL;
    auto* section = OvSiblingSection(ready);
    if (section == nullptr)
        return IsClosing() ? 1 : 0;
    KVTCore::KVTString id;
    HRESULT hr = section->getId(id);
    if (FAILED(hr))
        return hr;
    double order = 0;
    hr = section->getOrder(order);
    if (FAILED(hr))
        return hr;
    RecordSection(section, id, order);
    RegisterReadySectionHandlers(ready, *this);
    CountReadySection();
    if (m_editor != nullptr)
        m_editor->sectionReady(section);
    GivePackageAccess(section, id);
    KVTCore::KVTString type;
    if (SUCCEEDED(section->getType(type)))
        if (Presenter* presenter = presenterByName(type))
            presenter->addSection(section);
    section->activate();
    AnnounceSection(id);

    bool requested = false;
    // The section just made ready is asked alone: a walk over every
    // section for each one would grow with the square of their number. An
    // identifier names one section; a title may name several, so the
    // first of those in plot order is chosen once the document is ready.
    if (m_initialSectionRequest.vt == VT_BSTR)
        requested = SectionMatches(section, m_initialSectionRequest.bstrVal, false, &id);
    const bool first = m_currentSection == nullptr && m_initialSectionRequest.vt == VT_EMPTY;
    if ((first || requested) && !IsClosingOrDestroyed() && !m_selectionSuppressed)
        SelectReadySection(id);
    return IsClosing() ? 1 : hr;
}

template <class M>
COvEnsembleViewer::Response* COvEnsembleViewer::AnswerSectionReady(M& message)
{
    if (m_destroying.load())
        return nullptr;
    if (IsClosingOrDestroyed())
        return StatusOne<typename M::Response>();
    HRESULT result = S_OK;
    try {
        result = SectionReadyRoad(message.section());
    } catch (...) {
        return nullptr;
    }
    if (result == 0)
        return nullptr;
    if (result < 0)
        ReportError(2, 1, 8, new (std::nothrow) ErrorDetail(L"1 : 8"));
    return StatusOne<typename M::Response>();
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(KVTAppLaminaSectionReadyMessage& message)
{
    return AnswerSectionReady(message);
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(KVTAppCorpusSectionReadyMessage& message)
{
    return AnswerSectionReady(message);
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(KVTAppDataSectionReadyMessage& message)
{
    auto* section = OvSiblingSection(message.section());
    if (section == nullptr)
        return nullptr;
    KVTCore::KVTString id;
    double order = 0;
    if (FAILED(section->getId(id)) || FAILED(section->getOrder(order)))
        return nullptr;
    CountReadySection();
    if (m_editor != nullptr)
        m_editor->sectionReady(section);
    GivePackageAccess(section, id);
    section->activate();
    RecordSection(section, id, order);
    RegisterReadySectionHandlers(message.section(), *this);
    AnnounceSection(id);
    if (m_currentSection == nullptr && m_gridDataPresenter != nullptr && m_gridDataPresenter->currentSection() == nullptr)
        SelectReadySection(id);
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(KVTAppLaminaGlobalSectionReadyMessage& message)
{
    return AnswerGlobalSectionReady(message);
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(KVTAppCorpusGlobalSectionReadyMessage& message)
{
    return AnswerGlobalSectionReady(message);
}

template <class M>
COvEnsembleViewer::Response* COvEnsembleViewer::AnswerGlobalSectionReady(M& message)
{
    std::unique_ptr<typename M::Response> refused(StatusOne<typename M::Response>());
    if (IsClosingOrDestroyed())
        return refused.release();
    try {
        if (KVTAppSection* global = message.section())
            global->registerMessageHandler(handlerOf<BookmarksFoundMessage>());
        if (m_currentSection != nullptr && !IsClosing()) {
            KVTCore::KVTString id;
            if (SUCCEEDED(m_currentSection->getId(id))) {
                KVTVariant data;
                data.vt = VT_BSTR;
                data.bstrVal = SysAllocStringLen(static_cast<const wchar_t*>(id), id.unitCount());
                PostUiItemEvent(L"SECTIONPROPERTIES", OvPlainVariant(VT_I4, 0), data);
            }
        }
    } catch (...) {
        ReportError(2, 1, 8, new (std::nothrow) ErrorDetail(L"1 : 8"));
        return nullptr;
    }
    return IsClosing() ? refused.release() : nullptr;
}

void COvEnsembleViewer::AnnounceSection(const KVTCore::KVTString& id)
{
    // A post for each section would wake the user-interface thread for
    // each: while the announce timer runs, a loading thread's sections go
    // in groups.
    bool full = false;
    try {
        std::lock_guard<std::mutex> hold(m_announceLock);
        m_announceQueue.push_back(id);
        full = m_announceQueue.size() >= AnnounceGroupSize;
    } catch (const std::bad_alloc&) {
        // Lost as a record that could not be made.
    }
    if (full || !m_announceTimed.load() || GetCurrentThreadId() == m_uiThread)
        FlushSectionAnnouncements();
}

// ---- document ready and the navigation states ----

COvEnsembleViewer::Response* COvEnsembleViewer::handle(KVTAppDocumentReadyMessage&)
{
    m_state->clear(OvViewerPasswordDialog);
    {
        std::lock_guard<std::recursive_mutex> hold(m_state->lock());
        if (m_state->test(OvViewerAborting)) {
            m_state->clear(OvViewerDocumentReady);
            return nullptr;
        }
        m_state->set(OvViewerDocumentReady);
    }
    // The first section: a request by identifier was switched to on its
    // way, as was the first ready section without one; a request that
    // sections answer by title is resolved now, once, to the first of them
    // in plot order.
    OvSection* requested = nullptr;
    if (m_initialSectionRequest.vt == VT_BSTR && m_currentSection == nullptr)
        requested = FirstMatchInPlotOrder(m_initialSectionRequest.bstrVal);
    VariantClear(&m_initialSectionRequest);
    KVTCore::KVTString requestedId;
    if (requested != nullptr && (FAILED(requested->getId(requestedId)) || m_selectionSuppressed || IsClosingOrDestroyed()))
        requested = nullptr;
    if (requested != nullptr)
        SelectReadySection(requestedId);
    // With the progress post inside, the container sees the events in the
    // order they have when the user-interface thread takes the message.
    _onUiThread([this] {
        PostPrivateMessage(WM_VIEWER_PROGRESS, 0, MAKELPARAM(0xFFFF, 100));
        SetCommandToggle(L"GRIDTITLECONTENT", VARIANT_TRUE);
        PublishNavigationStates(m_currentSection != nullptr ? m_currentSection : m_currentDataSection);
        std::int32_t index = -1, graphics = 0, data = 0;
        LocateSection(nullptr, index, graphics, data);
        if (graphics > 0 || data > 0)
            SetDocumentUiState(VARIANT_TRUE);
        if (!m_suppressDefaultPanTool) {
            KVTBstr pan(L"PAN");
            ExecuteCommandEx(pan, 0);
            SetCommandToggle(L"PAN", VARIANT_TRUE);
        }
        // Whether HP Instant Printing serves this viewer, decided beside
        // the user-interface thread; print requests wait for it.
        try {
            _PrintManager()->StartPrinterSupport();
        } catch (const KVTCore::KVTException&) {
        }
    });
    return nullptr;
}

void COvEnsembleViewer::PublishNavigationStates(OvSection* section)
{
    std::int32_t index = -1, graphics = 0, data = 0;
    const bool graphic = LocateSection(section, index, graphics, data);
    const OvNavigationStates states = OvComputeNavigationStates(graphics, data, graphic, index);
    for (std::size_t at = 0; at < 8; ++at)
        EnableCommand(OvNavigationCommands[at], states.enabled[at] ? VARIANT_TRUE : VARIANT_FALSE);
}

void COvEnsembleViewer::SetDocumentUiState(VARIANT_BOOL state)
{
    const std::wstring kind = KindOf(m_currentSection);
    if (state == VARIANT_FALSE) {
        m_currentDataSection = nullptr;
        SetCommandToggle(L"ACTIVEPANE", VARIANT_TRUE);
        for (const wchar_t* name : ClosedNavigationCommands) {
            SetCommandEnabled(name, VARIANT_FALSE);
            PostCommandEnabled(::Invalidate, VARIANT_TRUE);
        }
    } else if (state == VARIANT_TRUE && kind != L"UNKNOWN") {
        SetCommandToggle(L"NULLSTATE", VARIANT_FALSE);
        SetCommandToggle(L"ACTIVEPANE", kind == L"LAMINA" || kind == L"CORPUS" ? VARIANT_TRUE : VARIANT_FALSE);
    }
    for (const wchar_t* name : DocumentCommands) {
        SetCommandEnabled(name, state == VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE);
        PostCommandEnabled(::Invalidate, VARIANT_TRUE);
    }
    if (m_editor != nullptr)
        m_editor->SetDocumentState(state);
}

// ---- load end and the completion callbacks ----

COvEnsembleViewer::Response* COvEnsembleViewer::handle(DocumentLoadEndMessage& message)
{
    {
        std::lock_guard<std::recursive_mutex> hold(m_errorQueueLock);
        if (m_liveErrors == message.errors())
            m_liveErrors = nullptr;
    }
    HRESULT result = message.result();
    const bool abortDone = !m_state->test(OvViewerSectionLoading);
    // A load that succeeded with nothing to show between the two steps
    // hands both to the user-interface thread at once: one wait rather
    // than two, their order kept. The collector is no longer the live one,
    // so nothing joins it meanwhile.
    ErrorProcess* errors = message.errors();
    const bool passesJoin =
        result == S_OK && (errors == nullptr || (errors->errorCount() == 0 && errors->warningCount() == 0));
    std::exception_ptr passesFailed;
    if (abortDone || passesJoin)
        _onUiThread([this, abortDone, passesJoin, &passesFailed] {
            if (abortDone)
                EnableCommand(L"ABORT", VARIANT_FALSE);
            // Its failure is the load's, as a step of its own would be.
            if (passesJoin) {
                try {
                    RunDisablePasses();
                } catch (...) {
                    passesFailed = std::current_exception();
                }
            }
        });
    try {
        if (result != S_OK && result != E_ABORT) {
            if (m_editor != nullptr)
                m_editor->loadFailed();
            auto* package = dynamic_cast<OvDocumentImp*>(message.document());
            if (package != nullptr && package->isClassic()) {
                if (m_hWnd != nullptr)
                    PostPrivateMessage(WM_VIEWER_OPENCONVERTED, 0, 0);
                else
                    _onOpenConverted(1);
                return nullptr;
            }
        }
        bool cancelled = false;
        {
            std::lock_guard<std::recursive_mutex> hold(m_state->lock());
            cancelled = m_state->test(OvViewerPasswordCancelled);
            m_state->clear(OvViewerPasswordCancelled);
        }
        // Shown with no lock held: the dialogs wait for the user-interface
        // thread.
        if (!cancelled && errors != nullptr)
            errors->Display(this);
        // Which sections refuse printing and measuring, the first answer
        // steering PRINT: decided for a cancelled or failed load as well,
        // or PRINT would keep the previous document's state.
        if (passesFailed)
            std::rethrow_exception(passesFailed);
        if (!passesJoin)
            _onUiThread([this] { RunDisablePasses(); });
        if (result == S_OK && m_editor != nullptr)
            m_editor->loadSucceeded();
    } catch (...) {
        result = E_FAIL;
    }
    if (m_hWnd != nullptr)
        KillTimer(m_hWnd, ProgressTimer);
    // Whoever the event wakes finds every section announced.
    FlushSectionAnnouncements();
    SetEvent(m_documentLoaded);
    KVTVariant name;
    name.vt = VT_BSTR;
    if (FAILED(get_DocumentName(&name.bstrVal)) || name.bstrVal == nullptr)
        name.bstrVal = SysAllocString(L"");
    PostEndLoadItemEvent(L"DOCUMENT", name, OvPlainVariant(VT_I4, result));
    return nullptr;
}

void COvEnsembleViewer::_onDocumentLoadFinished()
{
    FlushSectionAnnouncements();
    if (m_state != nullptr)
        m_state->clear(OvViewerDocumentLoading);
    if (m_documentLoaded != nullptr)
        SetEvent(m_documentLoaded);
    if (m_state != nullptr && !m_state->test(OvViewerSectionLoading)) {
        KVTVariant empty;
        PostUiEvent(L"PROGRESS", OvPlainVariant(VT_I2, 0), empty);
    }
}

void COvEnsembleViewer::_onSectionLoadFinished()
{
    FlushSectionAnnouncements();
    if (m_state != nullptr)
        m_state->clear(OvViewerSectionLoading);
    if (m_sectionLoaded != nullptr)
        SetEvent(m_sectionLoaded);
    if (m_state != nullptr && !m_state->test(OvViewerDocumentLoading))
        PostUiEvent(L"PROGRESS", OvPlainVariant(VT_I2, 0), OvPlainVariant(VT_I4, 0));
}

// ---- the password question and the dialogs presenters ask for ----

COvEnsembleViewer::Response* COvEnsembleViewer::handle(KVTAppPackageEncryptedMessage&)
{
    using Answer = KVTAppPackageEncryptedMessage::Response;
    auto refuse = [this] {
        PostPrivateMessage(WM_COMMAND, AbortCommand, 0);
        auto* answer = new Answer(KVTCore::KVTString());
        answer->setStatus(1);
        return answer;
    };
    if (IsClosing() || !m_state->test(OvViewerWindowReady))
        return refuse();
    KVTCore::KVTString candidate;
    if (SysStringLen(m_parameterStrings[4]) != 0) {
        if (m_passwordTried) {
            m_passwordTried = false;
        } else if (!m_passwordTyped) {
            // The multibyte form of a stored password: the package reader's
            // own UTF-8, so the text as it stands.
            candidate = KVTCore::KVTString(m_parameterStrings[4]);
            m_passwordTried = true;
        }
    }
    if (m_passwordTried)
        return new Answer(candidate);

    m_state->set(OvViewerPasswordDialog);
    PostUiEvent(L"PROGRESS", OvPlainVariant(VT_I2, 0), OvPlainVariant(VT_I4, 0));
    if (SysStringLen(m_parameterStrings[4]) != 0) {
        SysFreeString(std::exchange(m_parameterStrings[4], nullptr));
        if (m_hWnd != nullptr) {
            HMODULE resources = localeResourceModule();
            MessageBoxW(m_hWnd, LoadLocaleString(resources, 264).c_str(), LoadLocaleString(resources, 263).c_str(), 0x30);
            SetFocus(m_hWnd);
        }
    }
    CPasswordDialog dialog(localeResourceModule());
    const bool accepted = dialog.DoModal(m_hWnd) == 1;
    if (accepted) {
        SysFreeString(m_parameterStrings[4]);
        m_parameterStrings[4] = SysAllocStringLen(dialog.password().data(), static_cast<UINT>(dialog.password().size()));
        m_passwordTyped = true;
    } else {
        m_state->set(OvViewerPasswordCancelled);
    }
    m_state->clear(OvViewerPasswordDialog);
    if (m_hWnd != nullptr) {
        UpdateWindow(m_hWnd);
        SetFocus(m_hWnd);
    }
    if (!accepted)
        return refuse();
    return new Answer(KVTCore::KVTString(m_parameterStrings[4]));
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(UiShowDlgMessage& message)
{
    const KVTBstr passwordDialog(L"PASSWORDDLG");
    if (VarBstrCmp(message.dialog(), passwordDialog, 0x400, 0) == VARCMP_EQ) {
        CPasswordDialog dialog(localeResourceModule());
        if (dialog.DoModal(m_hWnd) != 1)
            return nullptr;
        return new UiShowDlgMessage::Response(dialog.password().c_str());
    }
    PostUiEvent(message.dialog(), message.state(), message.data());
    return nullptr;
}

// ---- error relays ----

COvEnsembleViewer::Response* COvEnsembleViewer::handle(DocumentErrorMessage& message)
{
    ReportError(message.kind(), message.category(), message.code(), message.takeDetail());
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(ViewerErrorMessage& message)
{
    ReportError(message.kind(), message.category(), message.code(), message.takeDetail());
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(DocumentWarningMessage& message)
{
    ReportWarning(message.kind(), message.category(), message.code(), message.takeDetail());
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(ViewerWarningMessage& message)
{
    ReportWarning(message.kind(), message.category(), message.code(), message.takeDetail());
    return nullptr;
}

// ---- the version question ----

COvEnsembleViewer::Response* COvEnsembleViewer::handle(KVTAppVersionUpdateMessage& message)
{
    wchar_t detail[64];
    std::swprintf(detail, 64, L"%02d.%02d\r\n1 : 0", static_cast<int>(message.major()),
                  static_cast<int>(message.minor()));
    if (message.kind() == 1) {
        ReportWarning(3, 1, 0, new (std::nothrow) ErrorDetail(detail));
    } else if (message.kind() == 0) {
        if (Presenter* presenter = std::exchange(m_currentPresenter, nullptr)) {
            presenter->forgetSections();
            presenter->replaced();
        }
        ReportError(2, 1, 6, new (std::nothrow) ErrorDetail(detail));
    }
    return nullptr;
}

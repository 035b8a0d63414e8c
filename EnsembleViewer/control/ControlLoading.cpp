// The control's handling of a document's load on the loading thread: the
// load bracket, the manifest, the ready sections, the cursor of a classic
// conversion, the error collectors presenters hand over.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/shell/errors/ErrorProcess.h"
#include "kvt/package/Manifest.h"
#include "platform/ui/Window.h"

#include <memory>

using namespace KVTApplicationFramework;

namespace {

// The private message by which a section id is handed to the section
// switch; its handler takes the text over.
constexpr UINT WM_VIEWER_SELECTSECTION = WM_USER + 37;

template <class R>
R* StatusOne()
{
    auto* response = new R();
    response->setStatus(1);
    return response;
}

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

void COvEnsembleViewer::GivePackageAccess(OvSection* section, const KVTCore::KVTString& id)
{
    const KVTCore::KVTString password(m_parameterStrings[4]);
    KVTCore::KVTString path(m_sourceStrings[2]);
    if (auto* document = dynamic_cast<OvBaseDocumentImp*>(m_document))
        if (auto* holder = dynamic_cast<OvBaseDocumentImp*>(document->findAggregateDocument(id)))
            path = holder->packagePath();
    section->setPackageAccess(password, path);
}

void COvEnsembleViewer::RecordSection(OvSection* section, const KVTCore::KVTString& id, double order)
{
    OvSectionMapLock<SectionMap> names(m_sectionsByName);
    OvSectionMapLock<OrderedSectionMap> plot(m_sectionsInOrder);
    m_sectionsByName.emplace(id, section);
    m_sectionsInOrder.emplace(order, section);
}

void COvEnsembleViewer::CountReadySection()
{
    std::lock_guard<std::recursive_mutex> hold(m_progressLock);
    ++m_sectionsMadeReady;
}

void COvEnsembleViewer::SelectReadySection(const KVTCore::KVTString& id)
{
    BSTR text = SysAllocStringLen(static_cast<const wchar_t*>(id), id.unitCount());
    if (text == nullptr)
        return;
    // The handler takes the text over and leaves the variable null.
    SendMessageW(m_hWnd, WM_VIEWER_SELECTSECTION, 0, reinterpret_cast<LPARAM>(&text));
    SysFreeString(text);
}

HRESULT COvEnsembleViewer::SectionReadyRoad(KVTAppSection* ready)
{
    if (IsClosingOrDestroyed())
        return 1;
    if (ready == nullptr)
        return E_FAIL;
    auto* section = dynamic_cast<OvSection*>(ready);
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
    if (m_initialSectionRequest.vt == VT_BSTR) {
        if (OvSection* wanted = FindSection(m_initialSectionRequest.bstrVal)) {
            KVTCore::KVTString wantedId;
            requested = SUCCEEDED(wanted->getId(wantedId)) && wantedId == id;
        }
    }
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
    auto* section = dynamic_cast<OvSection*>(message.section());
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

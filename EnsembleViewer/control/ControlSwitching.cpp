#include "EnsembleViewer/control/ControlQueue.h"
#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/errors/Minidump.h"
#include "kvt/package/SectionKinds.h"

namespace {

constexpr const wchar_t* SwitchInvalidateCommand = L"INVALIDATE_COMMAND";

// A graphic switch is running: a second one answers S_FALSE.
constexpr std::uint32_t SwitchRunning = OvViewerSuppressActivation;


} // namespace

HRESULT COvEnsembleViewer::SwitchSection(const KVTCore::KVTString& id)
{
    std::lock_guard<std::recursive_mutex> open(m_openLock);
    KVTApplicationFramework::KVTAppSection* found = nullptr;
    if (auto* document = dynamic_cast<OvBaseDocumentImp*>(m_document))
        found = document->holdsSection(id);
    // A section the lists know (the document may hold it under an
    // aggregate, or there is none yet).
    if (found == nullptr)
        found = RecordedSection(id);
    if (found != nullptr && found->type() == KVTCore::KVTString(KVTToolkit::KVTDataSectionType)) {
        // The data section: the grid shows it, nothing loads.
        PostBeginLoadItemEvent(L"SECTION", OvTextVariant(id));
        RegisterShownSectionHandlers(found, *this);
        if (m_gridDataPresenter == nullptr || !m_gridDataPresenter->showSection(found, true, true))
            return E_FAIL;
        m_currentDataSection = dynamic_cast<OvSection*>(found);
        SetCommandToggle(L"GRIDTITLECONTENT", VARIANT_TRUE);
        std::int32_t index = -1, graphics = 0, count = 0;
        LocateSection(m_currentDataSection, index, graphics, count);
        const bool forward = (count > 0 && index == -1) || (count > 1 && index + 1 < count);
        const bool backward = index > 0;
        const std::pair<const wchar_t*, bool> states[] = {
            {L"DATANEXT", forward}, {L"DATAPREVIOUS", backward}, {L"DATALAST", forward}, {L"DATAFIRST", backward}};
        for (const auto& [name, on] : states) {
            SetCommandEnabled(name, on ? VARIANT_TRUE : VARIANT_FALSE);
            PostCommandEnabled(SwitchInvalidateCommand, VARIANT_TRUE);
        }
        return S_OK;
    }

    {
        std::lock_guard<std::recursive_mutex> hold(m_state->lock());
        if (m_state->test(SwitchRunning))
            return S_FALSE;
        m_state->set(SwitchRunning);
    }
    ControlStateBitsGuard switching(m_state, SwitchRunning, ControlStateBitsGuard::Clear);

    SetCommandToggle(L"TILES", VARIANT_FALSE);
    if (MasterCommandMapEntry* tiles = m_commandMap.find(L"TILES")) {
        tiles->SetEnabled(false, true);
        m_commandMap.UpdateUiItems(L"TILES", tiles);
    }
    PostCommandEnabled(SwitchInvalidateCommand, VARIANT_TRUE);

    const bool wasLoading = m_state->test(OvViewerSectionLoading);
    if (m_state->test(OvViewerClosing | OvViewerAborting))
        return S_FALSE;
    HRESULT hr = AbortSectionLoading();
    if (FAILED(hr))
        return hr;

    if (m_sectionLoaded != nullptr)
        ResetEvent(m_sectionLoaded);
    EventStateGuard loaded(m_sectionLoaded, EventStateGuard::Set);

    auto* section = dynamic_cast<OvSection*>(found);
    if (section == nullptr)
        return E_FAIL;
    m_state->clear(OvViewerSectionLoaded);

    KVTCore::KVTString type;
    hr = section->getType(type);
    if (FAILED(hr))
        return hr;
    if (type.unitCount() == 0)
        return hr == S_OK ? E_FAIL : hr;
    Presenter* next = presenterByName(type);
    if (next == nullptr)
        return E_FAIL;

    if (Presenter* previous = m_currentPresenter) {
        m_pendingTool.command = KVTCore::KVTString();
        m_pendingTool.index = -1;
        previous->pendingTool(m_pendingTool.command, m_pendingTool.index);
        if (m_pendingTool.index != -1)
            SetCommandToggle(static_cast<const wchar_t*>(m_pendingTool.command), VARIANT_FALSE);
        previous->switchingAway();
        if (previous != next) {
            previous->replaced();
            m_currentPresenter = next;
            if (m_editor != nullptr)
                m_editor->setPresenter(next);
        }
    } else {
        m_currentPresenter = next;
        if (m_editor != nullptr)
            m_editor->setPresenter(next);
        m_pendingTool.command = KVTCore::KVTString();
        m_pendingTool.index = -1;
        next->pendingTool(m_pendingTool.command, m_pendingTool.index);
    }

    m_commandMap.disableSource(OvCommandSourcePresenter);
    PublishPresenterCommandsEnabled(VARIANT_FALSE);

    if (m_currentSection != nullptr && !wasLoading)
        m_currentSection->leaveView();

    m_state->set(OvViewerSectionLoading);
    ControlStateBitsGuard loading(m_state, OvViewerSectionLoading, ControlStateBitsGuard::Clear);

    PostSectionLoadItems(section, false);

    if (m_openFlags[1])
        m_openFlags[2] = true;
    VariantClear(&m_initialSectionRequest);

    if (m_currentSection != nullptr)
        UnregisterShownSectionHandlers(m_currentSection, *this);
    RegisterShownSectionHandlers(section, *this);
    m_currentSection = section;

    sectionProgress(0);
    _deliverPending(WM_VIEWER_PROGRESS, WM_VIEWER_PROGRESS);
    PostUiEvent(L"PROGRESS", OvPlainVariant(VT_I2, -1), OvPlainVariant(VT_I4, 0));
    _deliverPending(WM_VIEWER_SHOWUIITEM, WM_VIEWER_SHOWUIITEM);

    hr = next->prepareSwitch();
    if (FAILED(hr))
        return hr;
    EnableCommand(L"MARKUPS", VARIANT_FALSE);
    EnableCommand(L"HYPERLINKS", VARIANT_FALSE);
    EnableCommand(L"PAPER", VARIANT_FALSE);

    SectionLoader* loader = nullptr;
    hr = next->createSectionLoader(section, &loader);
    if (FAILED(hr))
        return hr;
    if (loader == nullptr)
        return hr == S_OK ? E_OUTOFMEMORY : hr;
    _deleteSectionLoader();
    m_sectionLoader = loader;

    m_parametersPending = false;
    if (SysStringLen(m_parameterStrings[1]) != 0) {
        KVTBstr stored(m_parameterStrings[1]);
        ApplyParameters(0, stored);
    }
    hr = next->prepareLoad();
    if (FAILED(hr))
        return hr;
    next->loadPrepared();
    next->loadStarting();
    SysFreeString(std::exchange(m_parameterStrings[2], nullptr));
    if (IStream* stream = std::exchange(m_sourceStream, nullptr))
        stream->Release();

    if (m_state->test(OvViewerClosing | OvViewerAborting))
        return hr;
    hr = StartSectionLoad(section, loader, true);
    if (hr == S_OK) {
        loading.disarm();
        loaded.disarm();
    }
    return hr;
}

void COvEnsembleViewer::PostSectionLoadItems(OvSection* section, bool ended)
{
    const VARIANT zero = OvPlainVariant(VT_I4, 0);
    auto post = [&](const wchar_t* name, const VARIANT& data) {
        if (ended)
            PostEndLoadItemEvent(name, data, zero);
        else
            PostBeginLoadItemEvent(name, data);
    };
    KVTCore::KVTString id;
    section->getId(id);
    post(L"SECTION", OvTextVariant(id));
    KVTComPtr<IDispatch> script;
    if (FAILED(m_sectionFactory.GetApi(section, script.out())) || !script)
        return;
    KVTComPtr<IOvLaminaSection> sheet;
    KVTComPtr<IOvCorpusSection> model;
    if (SUCCEEDED(script->QueryInterface(IID_IOvLaminaSection, sheet.outVoid())) && sheet) {
        KVTVariant page;
        if (SUCCEEDED(m_pageFactory.GetApi(sheet.get(), &page.pdispVal)) && page.pdispVal != nullptr) {
            page.vt = VT_DISPATCH;
            post(L"SHEET", page);
        }
    } else if (SUCCEEDED(script->QueryInterface(IID_IOvCorpusSection, model.outVoid())) && model) {
        KVTVariant object;
        object.vt = VT_DISPATCH;
        object.pdispVal = script.get();
        script->AddRef();
        post(L"SPACE", object);
    }
}

HRESULT COvEnsembleViewer::StartSectionLoad(OvSection* section, SectionLoader* loader, bool threaded)
{
    OvInstallExceptionTranslator();
    try {
        if (section == nullptr)
            return S_OK;
        if (IsSectionLoadVetoed(section))
            return S_FALSE;
        VARIANT_BOOL markups = VARIANT_FALSE;
        get_MarkupsVisible(&markups);
        section->setMarkupsVisible(markups == VARIANT_TRUE);
        section->setMarkupStatusHighlights(m_markupStatusHighlights);
        if (loader == nullptr)
            return S_OK;
        loader->setFinishedCallback(&m_sectionLoadFinished);
        if (threaded) {
            delete std::exchange(m_sectionLoadJob, nullptr);
            auto* run = new SectionLoadRun(loader);
            try {
                m_sectionLoadJob = m_threadPool->run(run);
            } catch (...) {
                delete run;
                throw;
            }
            // A loader the control does not own (an automation caller's)
            // stays its caller's: the run only frees itself.
            if (loader == m_sectionLoader) {
                if (SectionLoadRun* previous = std::exchange(m_sectionLoadRun, run))
                    previous->retire(nullptr);
            } else {
                run->retire(nullptr);
            }
        } else {
            loader->begin();
        }
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

void COvEnsembleViewer::SectionLoadRun::begin()
{
    try {
        loader->begin();
    } catch (...) {
        // Its failure stays on this thread, as the pool's catch would keep it.
    }
    // Nothing of the run is touched after this.
    release(Left);
}

void COvEnsembleViewer::SectionLoadRun::retire(KVTCore::KVTThreadWorker* given)
{
    owned = given;
    release(Retired);
}

void COvEnsembleViewer::SectionLoadRun::release(State as)
{
    if (state.exchange(as, std::memory_order_acq_rel) != Running) {
        delete owned;
        delete this;
    }
}

void COvEnsembleViewer::_cancelSectionLoader()
{
    if (auto* loader = dynamic_cast<SectionLoader*>(m_sectionLoader))
        loader->cancel();
}

void COvEnsembleViewer::_deleteSectionLoader()
{
    KVTCore::KVTThreadWorker* const loader = std::exchange(m_sectionLoader, nullptr);
    if (SectionLoadRun* run = std::exchange(m_sectionLoadRun, nullptr))
        run->retire(loader);
    else
        delete loader;
}

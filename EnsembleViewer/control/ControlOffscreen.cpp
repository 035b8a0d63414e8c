// A picture of what the control shows through IDataObject, also for a
// control that was never activated: then the pending source is opened and
// a section loaded on the caller's thread, as window creation and the
// loading threads would otherwise do.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/documents/DocumentLoader.h"
#include "EnsembleViewer/documents/OvDocument.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/shell/UrlParameters.h"
#include "EnsembleViewer/shell/errors/Minidump.h"
#include "kvtapp/Document.h"
#include "platform/locale/Locale.h"

#include <memory>
#include <utility>

namespace {

// SysAllocStringLen takes the length from the text, so embedded nulls survive and an empty string
// becomes an allocated empty BSTR, not null. The caller frees it.
BSTR CopyToBstr(const std::wstring& text)
{
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

} // namespace

// Cuts the section reference out of the parameter string in slot 1 and hands back the rest. Both
// results are null when that slot is null; otherwise remaining is filled even if no section was
// named. The caller owns both strings.
void COvEnsembleViewer::SplitSectionParameter(BSTR* section, BSTR* remaining)
{
    *section = nullptr;
    *remaining = nullptr;
    if (m_parameterStrings[1] == nullptr)
        return;
    OvUrlParameters parameters =
        OvUrlParameters::Parse(std::wstring(m_parameterStrings[1], SysStringLen(m_parameterStrings[1])));
    // "page" is looked up before "section" and the first one found ends the search. If both are
    // given, "section" stays in the remaining parameters.
    for (const wchar_t* name : {L"page", L"section"}) {
        const std::wstring* value = parameters.find(name);
        if (value == nullptr)
            continue;
        std::wstring reference = *value;
        // A reference may name the descriptor within the section, and only the part before it is
        // kept: "s1\descriptor.xml" becomes "s1".
        const std::size_t cut = reference.find(L"\\descriptor.xml");
        if (cut != std::wstring::npos)
            reference.resize(cut);
        *section = CopyToBstr(reference);
        // The value was copied and cut above because it points into the parameters, which this
        // removal changes.
        parameters.remove(name);
        break;
    }
    *remaining = CopyToBstr(parameters.serialize());
}

void COvEnsembleViewer::_makeWindowlessPresenters()
{
    // The grid module draws no picture: only the sheet and model presenters.
    for (OvPresenterModule module : {OvPresenterModule::Lamina, OvPresenterModule::Corpus}) {
        std::unique_ptr<PresenterFactory> factory(CreatePresenterFactory(module));
        if (!factory)
            continue;
        // m_hWnd may be null here, since GetData calls this for a control without a live window.
        std::unique_ptr<Presenter> presenter(
            factory->create(static_cast<IOvEnsembleViewer*>(this), m_hWnd, static_cast<EventLauncher*>(this)));
        const wchar_t* type = factory->sectionType();
        // The map holds raw pointers, so ownership is given up only when the insert took place. A
        // second presenter for the same section type is not inserted and is deleted by its
        // unique_ptr. A factory without a type is filed under the empty string.
        if (presenter && m_presenters.emplace(KVTCore::KVTString(type != nullptr ? type : L""), presenter.get()).second)
            presenter.release();
    }
}

void COvEnsembleViewer::_openPendingSourceHere()
{
    KVTBstr current;
    if (m_document != nullptr)
        m_document->getPath(current.out());
    // VarBstrCmp treats a null BSTR as empty, so a missing document compares unequal to a pending
    // path and is opened. An equal path means the document is already there, and a repeated
    // GetData does not open it again.
    if (VarBstrCmp(current.get(), m_parameterStrings[2], LOCALE_USER_DEFAULT, 0) == VARCMP_EQ)
        return;
    SysFreeString(m_sourceStrings[1]);
    // The string moves from the pending slot to the source slot without a copy. From here on the
    // pending slot is null until NewDocument fills it.
    m_sourceStrings[1] = std::exchange(m_parameterStrings[2], nullptr);
    KVTVariant source;
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocStringLen(m_sourceStrings[1], SysStringLen(m_sourceStrings[1]));
    if (!NewDocument(source) || m_document == nullptr)
        return;
    // Without a window the new document keeps its path pending: this call
    // takes it over.
    SysFreeString(std::exchange(m_parameterStrings[2], nullptr));
    auto* dispatcher = dynamic_cast<KVTApplicationFramework::KVTAppDocument*>(m_document);
    // NewDocument returns early without a window, before it registers the handlers, so this road
    // does it and takes them off again once the load is over.
    RegisterDocumentHandlers(*this, dispatcher);
    put_DocumentName(m_sourceStrings[1]);
    delete std::exchange(m_openWorker, nullptr);
    auto* loader = new (std::nothrow) DocumentLoader(dynamic_cast<OvBaseDocumentImp*>(m_document));
    if (loader != nullptr) {
        m_openWorker = loader;
        loader->setCompletionCallback(&m_documentLoadFinished);
        if (SUCCEEDED(m_document->openFile(m_sourceStrings[1]))) {
            // Slot 2 records the path only once openFile has succeeded.
            SysFreeString(m_sourceStrings[2]);
            m_sourceStrings[2] = SysAllocStringLen(m_sourceStrings[1], SysStringLen(m_sourceStrings[1]));
            m_state->set(OvViewerDocumentLoading);
            // begin is called directly, where the road with a window gives the loader to the
            // thread pool. The handlers must stay registered until it returns.
            loader->begin();
        }
    }
    UnregisterDocumentHandlers(*this, dispatcher);
}

// Without a live window this first brings up presenters, document, section and parameters, in that
// order, as each step needs the one before. With a window it goes straight to the current
// presenter.
HRESULT COvEnsembleViewer::GetData(FORMATETC* format, STGMEDIUM* medium)
{
    if (format == nullptr || (format->tymed & TYMED_MFPICT) == 0)
        return DV_E_FORMATETC;
    OvInstallExceptionTranslator();
    // Held for the whole call and reset below the catch, so an exception cannot leave it on.
    m_selectionSuppressed = true;
    HRESULT result = S_FALSE;
    try {
        if (m_hWnd == nullptr || !IsWindow(m_hWnd)) {
            if (m_presenters.empty())
                _makeWindowlessPresenters();
            if (SysStringLen(m_parameterStrings[2]) != 0)
                _openPendingSourceHere();
            if (m_document != nullptr) {
                KVTBstr reference, remaining;
                SplitSectionParameter(reference.out(), remaining.out());
                OvSection* section =
                    reference.get() != nullptr ? RecordedSection(KVTCore::KVTString(reference.get())) : nullptr;
                // The section is chosen in three steps: the one named by the parameters, then the
                // current one, then the first in document order. An unknown reference therefore
                // still gives a picture of some section.
                if (section == nullptr)
                    section = m_currentSection;
                if (section == nullptr) {
                    OvSectionMapLock<OrderedSectionMap> ordered(m_sectionsInOrder);
                    if (!m_sectionsInOrder.empty())
                        section = m_sectionsInOrder.begin()->second;
                }
                if (section != nullptr) {
                    m_currentSection = section;
                    KVTCore::KVTString type;
                    section->getType(type);
                    const auto found = m_presenters.find(type);
                    if (found != m_presenters.end() && found->second != nullptr) {
                        m_currentPresenter = found->second;
                        // A loader left from an earlier section is cancelled before it is deleted,
                        // and both happen before m_sectionLoader takes the new one.
                        _cancelSectionLoader();
                        _deleteSectionLoader();
                        SectionLoader* loader = nullptr;
                        if (SUCCEEDED(m_currentPresenter->createSectionLoader(section, &loader)) && loader != nullptr) {
                            m_sectionLoader = loader;
                            result = StartSectionLoad(section, loader, false);
                        }
                    }
                }
                // The result starts as S_FALSE, which is not negative, so parameters are also
                // applied when no load was started. They no longer contain the section reference.
                if (result >= 0 && m_currentPresenter != nullptr)
                    ApplyParameters(0, remaining.get());
            }
        }
        // The presenter's answer replaces the load's result, so a failed section load alone does
        // not stop the attempt to draw.
        if (m_currentPresenter != nullptr)
            result = m_currentPresenter->getData(format, medium);
    } catch (...) {
        result = S_FALSE;
    }
    m_selectionSuppressed = false;
    // Callers see a failure of the load or the presenter only as S_FALSE; the sole error code
    // returned is DV_E_FORMATETC for an unfit format.
    return result < 0 ? S_FALSE : result;
}

HRESULT COvEnsembleViewer::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }
// The refusal holds even for TYMED_MFPICT, which GetData accepts, so a caller learns what is
// available only by calling GetData.
HRESULT COvEnsembleViewer::QueryGetData(FORMATETC*) { return E_NOTIMPL; }
HRESULT COvEnsembleViewer::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) { return E_NOTIMPL; }
HRESULT COvEnsembleViewer::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

HRESULT COvEnsembleViewer::EnumFormatEtc(DWORD, IEnumFORMATETC** out)
{
    // The out pointer is cleared before refusing, so a caller that releases it regardless finds
    // null.
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

// The holder is created on the first request and kept for later ones; it keeps the list of sinks
// and gives out the connection numbers.
HRESULT COvEnsembleViewer::DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection)
{
    if (m_dataAdviseHolder == nullptr) {
        const HRESULT hr = CreateDataAdviseHolder(&m_dataAdviseHolder);
        if (FAILED(hr))
            return hr;
    }
    return m_dataAdviseHolder->Advise(static_cast<IDataObject*>(this), format, flags, sink, connection);
}

HRESULT COvEnsembleViewer::DUnadvise(DWORD connection)
{
    // No holder means that no connection was ever handed out, so any number is unknown.
    if (m_dataAdviseHolder == nullptr)
        return OLE_E_NOCONNECTION;
    return m_dataAdviseHolder->Unadvise(connection);
}

HRESULT COvEnsembleViewer::EnumDAdvise(IEnumSTATDATA** out)
{
    if (m_dataAdviseHolder == nullptr) {
        if (out != nullptr)
            *out = nullptr;
        return E_NOTIMPL;
    }
    return m_dataAdviseHolder->EnumAdvise(out);
}

/*
 * Finishes the loading of a section and answers the progress and drawing messages that go with it.
 * When the shown section is complete, its progress, errors and waiting parameter text are dealt
 * with at once, while the command states are left to a step on the user-interface thread. That
 * step checks again that the same section is shown, since m_currentSection and m_currentPresenter
 * may have changed in between, and ends by posting the request to restore the selection. Restoring
 * filters the old selection, adds objects named by a waiting parameter, and hands the result to
 * the object observer as a pick.
 */
#include "EnsembleViewer/control/ControlQueue.h"
#include "EnsembleViewer/control/EnsembleViewerCtrl.h"

#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/ScriptInterfaces.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "EnsembleViewer/ui/observable/Observable.h"
#include "kvt/package/SectionKinds.h"

#include <new>
#include <vector>

namespace {

// The four measuring commands a measure-locked section keeps disabled.
constexpr const wchar_t* DimensionCommands[] = {L"DIMENSIONTOOLS2", L"ACC_DIMENSIONTOOLS", L"DIMENSIONTOOLS",
                                                L"DIMENSIONTOOLS3D"};


} // namespace

COvEnsembleViewer::Response* COvEnsembleViewer::handle(SectionLoadCompleteMessage& message)
{
    // During shutdown the members used below may already be on their way out, so a late completion
    // is dropped.
    if (m_destroying.load() || m_state == nullptr || m_state->test(OvViewerShuttingDown))
        return nullptr;
    OvSection* section = m_currentPresenter != nullptr ? m_currentPresenter->findSection(message.section()) : nullptr;
    if (section == nullptr) {
        // A section known only to the grid data presenter gets its end-of-load event and loses its
        // handlers, but does not affect progress or command states.
        if (m_gridDataPresenter != nullptr)
            if (OvSection* data = m_gridDataPresenter->findSection(message.section())) {
                UnregisterShownSectionHandlers(data, *this);
                KVTCore::KVTString id;
                data->getId(id);
                PostEndLoadItemEvent(L"SECTION", OvTextVariant(id), OvPlainVariant(VT_I4, 0));
            }
        return nullptr;
    }
    // A section the presenter holds but does not show changes nothing.
    if (m_currentSection == nullptr || section != m_currentSection)
        return nullptr;

    // Progress is brought to 100 and its pending messages are delivered before the load items are
    // posted below, so a late percentage does not follow the end of the load.
    sectionProgress(100);
    _deliverPending(WM_VIEWER_PROGRESS, WM_VIEWER_PROGRESS);
    m_state->set(OvViewerSectionLoaded);
    if (ErrorProcess* errors = message.errors())
        errors->Display(this);
    // The waiting parameter text is used once: it goes to the first section that completes and is
    // then dropped, even if no record could be made for it.
    if (SysStringLen(m_parameterStrings[1]) != 0) {
        if (OvViewerEventRecord* record = OvViewerEventRecord::make()) {
            KVTVariant text;
            text.vt = VT_BSTR;
            // A copy, because the member is freed below, before the posted message is handled.
            text.bstrVal = SysAllocStringLen(m_parameterStrings[1], SysStringLen(m_parameterStrings[1]));
            record->setData(text);
            // A successful post hands the record to the message; after a failed one it is still
            // owned here.
            if (!PostPrivateMessage(WM_VIEWER_APPLYPARAMETERS, 0, reinterpret_cast<LPARAM>(record)))
                delete record;
        }
        // The member is nulled before the string is freed, so no dangling pointer stays behind.
        SysFreeString(std::exchange(m_parameterStrings[1], nullptr));
        if (m_hWnd != nullptr)
            InvalidateRect(m_hWnd, nullptr, FALSE);
    }

    PostSectionLoadItems(section, true);
    // A section that is merely announced gets its load items, but the command states stay as they
    // are.
    if (message.announcedOnly() != 0)
        return nullptr;

    // The command states belong to the user-interface thread; the loader
    // that sends this may be on the pool. The section shown may have
    // changed before the step runs there.
    _onUiThread([this, section] {
        // The captured section is compared before it is dereferenced, because it may be gone by
        // the time this runs.
        if (m_currentSection != section || m_currentPresenter == nullptr)
            return;
        if (m_colorMode == 2 || m_colorMode == 1)
            put_ColorMode(m_colorMode);
        // Must precede the publishing calls below, which post only entries whose source is the
        // presenter.
        if (CommandMap* commands = m_currentPresenter->commandMap())
            m_commandMap.addSource(commands, OvCommandSourcePresenter, false, true);
        m_currentPresenter->commandsAdded();
        if (!m_state->test(OvViewerClosing | OvViewerAborting))
            PostPrivateMessage(WM_VIEWER_MISSINGFONTS, 0, 0);
        SetCommandToggle(L"GRIDTITLECONTENT", VARIANT_TRUE);
        PublishNavigationStates(m_currentSection != nullptr ? m_currentSection : m_currentDataSection);
        UpdateNextPreviousUI();
        // While the document itself is still loading, ABORT stays available although this section
        // is done.
        if (!m_state->test(OvViewerDocumentLoading)) {
            SetCommandEnabled(L"ABORT", VARIANT_FALSE);
            PostCommandEnabled(L"ABORT", VARIANT_FALSE);
        }
        const bool locked = section->isMeasureLocked();
        for (const wchar_t* name : DimensionCommands) {
            // The lock left by an earlier section is lifted first, then the state is set, and then
            // the lock is made to match this section: a measure-locked one ends disabled and
            // locked, any other enabled and unlocked.
            m_commandMap.setLocked(name, false);
            SetCommandEnabled(name, locked ? VARIANT_FALSE : VARIANT_TRUE);
            m_commandMap.setLocked(name, locked);
        }
        // Published after the loop, so that the container hears the final states and not those of
        // the previous section.
        PublishPresenterCommandsShown(VARIANT_TRUE);
        PublishPresenterCommandsEnabled(VARIANT_TRUE);
        // A measure-locked section replaces whatever tool was waiting with PAN. Index 0 differs
        // from -1, so the next block hands 0 to the presenter and then clears the request.
        if (locked) {
            m_pendingTool.command = KVTCore::KVTString(L"PAN");
            m_pendingTool.index = 0;
        }
        // An index of -1 means that no tool is waiting. The request is reset once handed over, so
        // it does not carry over to the next section.
        if (m_pendingTool.index != -1) {
            m_currentPresenter->setPendingTool(m_pendingTool.index);
            m_pendingTool.index = -1;
            m_pendingTool.command = KVTCore::KVTString();
        }
        m_currentPresenter->sectionShown();
        if (m_editor != nullptr) {
            SetCommandEnabled(L"DIMENSIONTOOLS2", VARIANT_TRUE);
            PostCommandEnabled(L"DIMENSIONTOOLS2", VARIANT_TRUE);
        }
        // Posted, not called, so the selection is restored after this step has returned.
        PostPrivateMessage(WM_VIEWER_RESTORESELECTION, 0, 0);
    });
    return nullptr;
}

LRESULT COvEnsembleViewer::RestoreSelection()
{
    if (m_currentSection != nullptr) {
        KVTCore::KVTString type;
        if (SUCCEEDED(m_currentSection->getType(type)) &&
            type == KVTCore::KVTString(KVTToolkit::KVTCorpusSectionType))
            if (auto* model = dynamic_cast<OvCorpusSection*>(m_currentSection))
                model->restoreView();
    }
    try {
        // The graphics objects of the section left behind are not kept.
        const ObjectFramework::SelectedObjectAttribute selected;
        // This is the observer's own set, so the filtered objects are gathered in a separate one
        // and handed back as a pick. With 5 objects of which 2 are graphics, 3 remain, and the
        // differing sizes mark the selection as changed.
        const ObjectFramework::ObjectHandleSet& current = m_objectObserver.getObjects(&selected, ObjectFramework::AnyView);
        ObjectFramework::ObjectHandleSet selection;
        ObjectFramework::CollectNonGraphicsObservables(current, selection);
        bool changed = selection.size() != current.size();
        // The text naming objects to select is also used once, and is freed whether or not the
        // section finds them.
        if (SysStringLen(m_parameterStrings[0]) != 0) {
            std::vector<std::uintptr_t> objects;
            if (m_currentSection != nullptr && m_currentSection->findObjects(m_parameterStrings[0], objects)) {
                // Set even when the objects found were already selected.
                changed = true;
                selection.insert(objects.begin(), objects.end());
            }
            SysFreeString(std::exchange(m_parameterStrings[0], nullptr));
        }
        PickThroughObserver(selection);
        // An unchanged selection is announced again for the new section.
        if (!changed)
            m_objectObserver.resendSelection();
    } catch (const KVTCore::KVTException&) {
        // A listener's failure leaves the selection as far as it got.
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

void COvEnsembleViewer::PickThroughObserver(const ObjectFramework::ObjectHandleSet& objects)
{
    // A dispatcher of its own, so only the observer hears this pick.
    KVTApplicationFramework::KVTAppMessageDispatcher picking;
    // Unregisters the observer when dispatching throws as well. It is declared after the
    // dispatcher and is therefore destroyed before it, while the dispatcher can still be used.
    struct Registration {
        ObjectFramework::ObjectObserver& observer;
        KVTApplicationFramework::KVTAppMessageDispatcher& dispatcher;
        Registration(ObjectFramework::ObjectObserver& o, KVTApplicationFramework::KVTAppMessageDispatcher& d)
            : observer(o), dispatcher(d)
        {
            observer.registerHandlers(dispatcher);
        }
        ~Registration() { observer.unregisterHandlers(dispatcher); }
    } registration(m_objectObserver, picking);
    ObjectsPickedMessage pick(objects, ObjectFramework::AnyView, true);
    DispatchToHandlers(pick, picking);
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(SectionProgressMessage& message)
{
    if (m_currentPresenter == nullptr || m_currentSection == nullptr)
        return nullptr;
    OvSection* section = m_currentPresenter->findSection(message.section());
    if (section == nullptr)
        return nullptr;
    // The sections are compared by id and not by address, so another object for the same section
    // still moves the progress. If either id cannot be read, the message is ignored.
    KVTCore::KVTString id, current;
    if (SUCCEEDED(section->getId(id)) && SUCCEEDED(m_currentSection->getId(current)) && id == current)
        sectionProgress(message.percent());
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(ContentPresentationDataAvailableMessage& message)
{
    if (m_currentPresenter == nullptr || m_gridDataPresenter == nullptr)
        return nullptr;
    if (OvSection* section = m_currentPresenter->findSection(message.section()))
        if (m_gridDataPresenter->showSection(section, false, true))
            m_currentDataSection = nullptr;
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(BeginDrawMessage& message)
{
    KVTComPtr<IOvRect> rect;
    // Only reason 2 carries a rectangle. For other reasons, or when memory runs out, the event
    // goes out with a null one.
    if (message.reason() == 2) {
        // The four numbers in the order the rectangle object takes them.
        if (auto* made = new (std::nothrow) OvRectStandIn(message.x1(), message.y2(), message.y1(), message.x2()))
            rect = KVTComPtr<IOvRect>(made);
    }
    FireBeginDraw(static_cast<LONG>(message.reason()), rect.get());
    return nullptr;
}

COvEnsembleViewer::Response* COvEnsembleViewer::handle(EndDrawMessage& message)
{
    // The result is reported as 0 whatever the reason. A VT_UI4 owns nothing, so it needs no
    // clearing.
    VARIANT result{};
    result.vt = VT_UI4;
    result.ulVal = 0;
    FireEndDraw(static_cast<LONG>(message.reason()), result);
    return nullptr;
}

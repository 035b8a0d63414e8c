// FIRST, LAST, NEXT, PREVIOUS and their data forms step through the
// sections of one kind in display order; PREVIOUSVIEW and NEXTVIEW step
// through the current presenter's view history.

#include "EnsembleViewer/control/EnsembleViewerCtrl.h"
#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/ViewCommands.h"
#include "EnsembleViewer/control/commands/HostServices.h"
#include "EnsembleViewer/shell/ModuleMessages.h"
#include "EnsembleViewer/shell/SiblingModules.h"
#include "platform/com/ClassRegistry.h"

#include <optional>

namespace {

// First and Next walk the order map forwards, Last and Previous backwards.
enum class Step { First, Last, Next, Previous };

// The section's name when it is of the kind asked for and has one.
std::optional<KVTCore::KVTString> NameIfOfKind(OvSection* section, bool data)
{
    bool isData = false;
    // A section whose kind cannot be told is treated like one of the wrong kind.
    if (section == nullptr || !COvEnsembleViewer::IsDataSection(section, isData) || isData != data)
        return std::nullopt;
    KVTCore::KVTString name;
    // A section without a name is passed over, since SwitchTo asks for its target by name.
    if (FAILED(section->getId(name)) || name.unitCount() == 0)
        return std::nullopt;
    return name;
}

// History saving is switched on before the request, so that it is already in force when the
// section loads.
void SwitchTo(COvEnsembleViewer& control, const KVTCore::KVTString& name)
{
    control.SetSaveHistoryOnLoad(VARIANT_TRUE);
    OvTextVariant reference(name);
    control.put_SectionAsynchronous(reference);
}

// The walk under the order map's lock chooses; the switch, which is only
// asked for, comes after it.
HRESULT StepSections(COvEnsembleViewer& control, Step step, bool data)
{
    // Data and other sections have separate current positions, so DATANEXT steps from the current
    // data section whatever NEXT has done.
    OvSection* current = data ? control.m_currentDataSection : control.m_currentSection;
    KVTCore::KVTString currentName;
    if (step == Step::Next || step == Step::Previous) {
        // Without a current section, Next turns into First, while Previous has nowhere to start
        // and fails. A current section whose name cannot be read ends the step with S_OK and no
        // switch.
        if (current == nullptr) {
            if (step == Step::Previous)
                return E_FAIL;
            step = Step::First;
        } else if (FAILED(current->getId(currentName))) {
            return S_OK;
        }
    }
    std::optional<KVTCore::KVTString> chosen;
    {
        OrderedSectionMap& order = control.m_sectionsInOrder;
        OvSectionMapLock<OrderedSectionMap> hold(order);
        // A generic lambda, so that it takes forward and reverse iterators alike. It stops at the
        // first section that NameIfOfKind accepts.
        auto choose = [&](auto begin, auto end) {
            for (auto at = begin; at != end && !chosen; ++at)
                chosen = NameIfOfKind(at->second, data);
        };
        // After the first section (in the walk's direction) named as the
        // current one; none after it: nothing (no wrap-around).
        auto after = [&](auto begin, auto end) {
            auto at = begin;
            while (at != end) {
                KVTCore::KVTString name;
                const bool same = at->second != nullptr && SUCCEEDED(at->second->getId(name)) && name == currentName;
                // Moved on before choose runs, so the current section cannot be chosen again. With
                // the order A, B (data), C and A as current, Next starts at B, rejects it for its
                // kind and takes C; Previous from C walks back over B to A.
                ++at;
                if (same) {
                    choose(at, end);
                    return;
                }
            }
        };
        switch (step) {
        case Step::First:
            choose(order.begin(), order.end());
            break;
        case Step::Last:
            choose(order.rbegin(), order.rend());
            break;
        case Step::Next:
            after(order.begin(), order.end());
            break;
        case Step::Previous:
            // With a single section there is nothing before it, so the walk is spared.
            if (order.size() > 1)
                after(order.rbegin(), order.rend());
            break;
        }
    }
    // The lock is gone by now. What crosses the end of the block is a copy of the name, not a
    // section pointer that the map might drop meanwhile.
    if (chosen)
        SwitchTo(control, *chosen);
    return S_OK;
}

template <Step S, bool Data>
HRESULT OnSectionStep(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    // Set before the step, so the command counts as handled also at either end of the order, where
    // no switch follows.
    OvSetHandled(handled);
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control == nullptr)
        return S_OK;
    return StepSections(*control, S, Data);
}

// The current presenter's view history, or null.
ViewHistory* CurrentHistory(COvEnsembleViewer& control, Presenter*& presenter)
{
    // Cleared first, so a failed read cannot leave the caller with an old pointer. On success it
    // is the raw pointer from the variant's byref, which the caller does not own.
    presenter = nullptr;
    KVTVariant held;
    if (FAILED(control.get_Presenter_CObject(&held)) || held.vt == VT_EMPTY || held.byref == nullptr)
        return nullptr;
    presenter = static_cast<Presenter*>(held.byref);
    return presenter->viewHistory();
}

template <class Message>
ViewHistory* SendHistoryMessage(COvEnsembleViewer& control)
{
    Presenter* presenter = nullptr;
    ViewHistory* history = CurrentHistory(control, presenter);
    // A non-null history implies that CurrentHistory has set the presenter, so one test covers
    // both pointers. The message carries the position at the moment of sending, before the step
    // for Start and after it for End.
    if (history != nullptr) {
        Message message(history->position());
        presenter->dispatch(message, nullptr);
    }
    return history;
}

// One step through the view history: block further steps, send the Start message, transmit the
// command, send the End message, unblock. A viewer that is not this control still gets the command
// object created, but with no transmitter the result is E_FAIL.
template <class Start, class End>
HRESULT StepHistory(IUnknown* viewer, std::int32_t direction, VARIANT_BOOL* handled)
{
    OvSetHandled(handled);
    if (viewer == nullptr)
        return E_FAIL;
    COvEnsembleViewer* control = COvEnsembleViewer::FromUnknown(viewer);
    if (control != nullptr) {
        VARIANT_BOOL running = VARIANT_FALSE;
        const HRESULT read = control->get_IsProcessingHistoryView(&running);
        if (FAILED(read))
            return read;
        // A step asked for while another is running is dropped with S_OK.
        if (running == VARIANT_TRUE)
            return S_OK;
        // Both directions are disabled for the length of the step, before the flag goes up.
        control->put_CommandEnabled(KVTBstr(L"NEXTVIEW").get(), VARIANT_FALSE);
        control->put_CommandEnabled(KVTBstr(L"PREVIOUSVIEW").get(), VARIANT_FALSE);
        control->put_IsProcessingHistoryView(VARIANT_TRUE);
    }
    ViewHistory* before = control != nullptr ? SendHistoryMessage<Start>(*control) : nullptr;
    KVTComPtr<IDataChangeCommand> command;
    HRESULT hr = CoCreateInstance(CLSID_CViewHistoryCmd, nullptr, CLSCTX_INPROC_SERVER, IID_IDataChangeCommand,
                                  command.outVoid());
    if (SUCCEEDED(hr) && command) {
        // Borrows the viewer without adding a reference, so the viewer must outlive the Transmit
        // call.
        VARIANT address{};
        address.vt = VT_BYREF;
        address.byref = viewer;
        command->put_Param(ViewHistoryCmd_Param_Control, &address);
        VARIANT way = OvPlainVariant(VT_I4, direction);
        command->put_Param(ViewHistoryCmd_Param_Direction, &way);
        // Replaces the success of the creation, so that a missing transmitter is reported as a
        // failure.
        hr = E_FAIL;
        if (control != nullptr && control->m_dataChangeTransmitter != nullptr)
            hr = static_cast<IDataChangeCommandTransmitter2*>(control->m_dataChangeTransmitter)
                     ->Transmit(command.get());
    } else if (SUCCEEDED(hr)) {
        hr = E_NOINTERFACE;
    }
    if (control != nullptr) {
        ViewHistory* after = SendHistoryMessage<End>(*control);
        // Compares addresses, not contents. The same history as before, or none both times, has
        // the next and previous commands refreshed here; a different one means the presenter's
        // history was exchanged during the step.
        if (after == before)
            control->UpdateNextPreviousUI();
        // Reached after a failed transmit too. An early return above this line would leave the
        // flag set, and later steps would be dropped at the guard.
        control->put_IsProcessingHistoryView(VARIANT_FALSE);
    }
    return hr;
}

// Direction 0 goes back and 1 goes forward; the message types must match the direction.
HRESULT OnPreviousView(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    return StepHistory<PrevViewStartMessage, PrevViewEndMessage>(viewer, 0, handled);
}

HRESULT OnNextView(IUnknown* viewer, WPARAM, LPARAM, VARIANT_BOOL* handled)
{
    return StepHistory<NextViewStartMessage, NextViewEndMessage>(viewer, 1, handled);
}

} // namespace

void OvAddNavigationHandlers(OvCommandHandlers& handlers)
{
    // The DATA names use the same steps with Data set to true, which selects both the current
    // section to start from and the kind that is accepted.
    handlers.insert({
        {L"FIRST", &OnSectionStep<Step::First, false>},
        {L"DATAFIRST", &OnSectionStep<Step::First, true>},
        {L"LAST", &OnSectionStep<Step::Last, false>},
        {L"DATALAST", &OnSectionStep<Step::Last, true>},
        {L"NEXT", &OnSectionStep<Step::Next, false>},
        {L"DATANEXT", &OnSectionStep<Step::Next, true>},
        {L"PREVIOUS", &OnSectionStep<Step::Previous, false>},
        {L"DATAPREVIOUS", &OnSectionStep<Step::Previous, true>},
        {L"PREVIOUSVIEW", &OnPreviousView},
        {L"NEXTVIEW", &OnNextView},
    });
}

/*
 * Distributes data-change commands to registered receivers and keeps the undo and redo history of
 * those that are executed. A command enters through Transmit, which calls Receive on the listed
 * receivers; the undoable receiver tells ordinary commands from undo, redo and group requests by
 * asking for IDataChangeRequest. Ordinary commands run and land on the undo stack, while requests
 * move commands between the two stacks in _unwind. Connected sinks hear of it when the answer to
 * CanUndo or CanRedo has changed across one Receive. The functions at the end register both
 * classes and set up and take down the control's pair.
 */
#include "EnsembleViewer/control/automation/DataChange.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/control/automation/ClassCreator.h"
#include "platform/com/ClassRegistry.h"

#include <algorithm>

// The copied list holds references, so a receiver removed during the round stays alive and still
// gets this command; one added during the round first hears the next.
HRESULT DataChangeCommandTransmitter::Transmit(IDataChangeCommand* command)
{
    // A receiver may add or remove receivers while it runs the command.
    const auto receivers = _receivers;
    // Results of Receive are dropped: a failing receiver does not keep the later ones from the
    // command, and the sender does not learn of it.
    for (const auto& receiver : receivers)
        receiver->Receive(command);
    return S_OK;
}

// Duplicates are accepted: a receiver added twice runs every command twice and takes two
// RemoveReceiver calls to leave.
HRESULT DataChangeCommandTransmitter::AddReceiver(IDataChangeCommandReceiver2* receiver)
{
    if (receiver == nullptr)
        return E_INVALIDARG;
    _receivers.emplace_back(receiver);
    return S_OK;
}

HRESULT DataChangeCommandTransmitter::RemoveReceiver(IDataChangeCommandReceiver2* receiver)
{
    // The match is by interface pointer, so the caller must pass the same pointer it added. Null
    // finds nothing, since AddReceiver refuses it.
    const auto at = std::find_if(_receivers.begin(), _receivers.end(),
                                 [receiver](const auto& held) { return held.get() == receiver; });
    if (at == _receivers.end())
        return E_FAIL;
    _receivers.erase(at);
    return S_OK;
}

namespace {

VARIANT_BOOL Flag(bool on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }

// A command whose get_Chatter fails counts as not chatter here, so it ends an undo walk.
// _significant treats the same failure the other way and does not count the command.
bool IsChatter(IDataChangeCommand* command)
{
    VARIANT_BOOL chatter = VARIANT_FALSE;
    return SUCCEEDED(command->get_Chatter(&chatter)) && chatter == VARIANT_TRUE;
}

// A failed query leaves the pointer null, and that is how an ordinary command is recognised.
KVTComPtr<IDataChangeRequest> RequestOf(IDataChangeCommand* command)
{
    KVTComPtr<IDataChangeRequest> request;
    command->QueryInterface(IID_IDataChangeRequest, request.outVoid());
    return request;
}

LONG RequestKind(IDataChangeRequest* request)
{
    LONG kind = -1;
    if (FAILED(request->get_Kind(&kind)))
        return -1;
    return kind;
}

} // namespace

// Chatter alone does not make a stack undoable: two chatter commands give false, and adding one
// command that reports VARIANT_FALSE gives true.
bool UndoableExecutingDataChangeCommandReceiver::_significant(const Stack& stack)
{
    return std::any_of(stack.begin(), stack.end(), [](const auto& command) {
        VARIANT_BOOL chatter = VARIANT_FALSE;
        return SUCCEEDED(command->get_Chatter(&chatter)) && chatter == VARIANT_FALSE;
    });
}

HRESULT UndoableExecutingDataChangeCommandReceiver::get_CanUndo(VARIANT_BOOL* can)
{
    if (can == nullptr)
        return E_FAIL;
    *can = Flag(_significant(_undo));
    return S_OK;
}

HRESULT UndoableExecutingDataChangeCommandReceiver::get_CanRedo(VARIANT_BOOL* can)
{
    if (can == nullptr)
        return E_FAIL;
    *can = Flag(_significant(_redo));
    return S_OK;
}

HRESULT UndoableExecutingDataChangeCommandReceiver::put_CommandContextVendor(ICommandContextVendor2* vendor)
{
    _vendor = vendor;
    return S_OK;
}

HRESULT UndoableExecutingDataChangeCommandReceiver::get_CommandContextVendor(ICommandContextVendor2** vendor)
{
    if (vendor == nullptr)
        return S_OK;
    *vendor = _vendor.get();
    // The caller gets its own reference and must release it; without a vendor it gets null.
    if (*vendor != nullptr)
        (*vendor)->AddRef();
    return S_OK;
}

HRESULT UndoableExecutingDataChangeCommandReceiver::EnumConnectionPoints(IEnumConnectionPoints** out)
{
    if (out != nullptr)
        *out = nullptr;
    return E_NOTIMPL;
}

HRESULT UndoableExecutingDataChangeCommandReceiver::FindConnectionPoint(REFIID iid, IConnectionPoint** out)
{
    KVTConnectionPoint* const points[] = {&_events};
    return KVTFindConnectionPoint(points, 1, iid, out);
}

// Walks down `from`, undoing or redoing, and pushes what it took onto `to`, so the order is
// reversed for the way back. With Begin, A, B, End on the undo stack, End raises depth to 1, B and
// A are undone inside the group, and Begin brings depth to 0. The walk ends there unless Begin
// reports chatter. The redo stack then has Begin on top, ready for the opposite walk.
void UndoableExecutingDataChangeCommandReceiver::_unwind(Stack& from, Stack& to, bool redo,
                                                         IDataChangeRequest* request,
                                                         KVTComPtr<ICommandContext2>& context)
{
    // Undo meets a group's end marker first, redo its begin marker.
    const LONG opens = redo ? DataChangeRequestGroupBegin : DataChangeRequestGroupEnd;
    const LONG closes = redo ? DataChangeRequestGroupEnd : DataChangeRequestGroupBegin;
    int depth = 0;
    while (!from.empty()) {
        KVTComPtr<IDataChangeCommand> command = from.back();
        if (auto marker = RequestOf(command.get())) {
            const LONG kind = RequestKind(marker.get());
            if (kind == opens)
                ++depth;
            else if (kind == closes)
                --depth;
        }
        // Left true inside a group, whatever the command reports, so that the loop goes on to the
        // closing marker.
        bool chatter = true;
        if (depth < 1 && !IsChatter(command.get())) {
            chatter = false;
            command->RestoreViewState(context.get());
            if (_vendor && context) {
                // The view now restored is the context the change is undone in.
                _vendor->Complete(context.get());
                // Replaces the context through the reference parameter, so Receive later completes
                // this new one and not the one already completed.
                _vendor->Vend(context.out());
            }
        }
        if (redo)
            command->Redo(context.get());
        else
            command->Undo(context.get());
        // The request is given the pages of each command passed, chatter and group members
        // included.
        KVTVariant pages;
        if (SUCCEEDED(command->get_AffectedPages(&pages)))
            request->put_AffectedPages(pages);
        from.pop_back();
        to.push_back(std::move(command));
        if (!chatter)
            break;
    }
}

void UndoableExecutingDataChangeCommandReceiver::_notify(bool undo, VARIANT_BOOL value)
{
    bool failed = false;
    _events.fanOut([&](IUnknown* sink) {
        // The fan-out cannot be stopped from within, so after the first failing sink the remaining
        // calls return at once.
        if (failed)
            return;
        auto* events = static_cast<IDataChangeCommandReceiverEvents*>(sink);
        const HRESULT hr = undo ? events->OnUndoStateChange(value) : events->OnRedoStateChange(value);
        failed = FAILED(hr);
    });
}

// Takes the undo and redo state before and after the work and compares them. A first significant
// command on empty stacks turns undo from false to true and gives one undo event and no redo
// event.
HRESULT UndoableExecutingDataChangeCommandReceiver::Receive(IDataChangeCommand* command)
{
    VARIANT_BOOL undoBefore = VARIANT_FALSE;
    VARIANT_BOOL redoBefore = VARIANT_FALSE;
    get_CanUndo(&undoBefore);
    get_CanRedo(&redoBefore);
    if (command == nullptr)
        return E_FAIL;
    // The command stays alive through its own undo killing.
    KVTComPtr<IDataChangeCommand> held(command);
    KVTComPtr<ICommandContext2> context;
    if (_vendor)
        _vendor->Vend(context.out());
    HRESULT result = S_OK;
    if (auto request = RequestOf(command)) {
        switch (RequestKind(request.get())) {
        case DataChangeRequestUndo:
            if (_undo.empty())
                result = E_FAIL;
            else
                _unwind(_undo, _redo, false, request.get(), context);
            break;
        case DataChangeRequestRedo:
            if (_redo.empty())
                result = E_FAIL;
            else
                _unwind(_redo, _undo, true, request.get(), context);
            break;
        case DataChangeRequestGroupBegin:
        case DataChangeRequestGroupEnd:
            // A marker is stacked without being executed and, unlike an ordinary command, leaves
            // the redo stack as it is.
            _undo.push_back(held);
            break;
        default:
            break;
        }
    } else {
        command->Execute(context.get());
        // The view state is captured after execution, for RestoreViewState to bring back before a
        // later undo or redo.
        command->CaptureViewState(context.get());
        VARIANT_BOOL killer = VARIANT_FALSE;
        if (SUCCEEDED(command->get_UndoKiller(&killer)) && killer == VARIANT_TRUE) {
            _undo.clear();
            _redo.clear();
        } else {
            _undo.push_back(held);
            // A new change makes the undone commands obsolete, because they would be redone on a
            // different state.
            _redo.clear();
        }
    }
    if (context && _vendor)
        _vendor->Complete(context.get());
    VARIANT_BOOL undoAfter = VARIANT_FALSE;
    VARIANT_BOOL redoAfter = VARIANT_FALSE;
    get_CanUndo(&undoAfter);
    get_CanRedo(&redoAfter);
    if (undoAfter != undoBefore)
        _notify(true, undoAfter);
    if (redoAfter != redoBefore)
        _notify(false, redoAfter);
    return result;
}

HRESULT OvRegisterDataChangeClasses() noexcept
{
    HRESULT hr = KVTRegisterClass(CLSID_DataChangeCommandTransmitter, L"Scriptor.DataChangeCommandTransmitter.1",
                                  L"Scriptor.DataChangeCommandTransmitter",
                                  &OvCreateObject<DataChangeCommandTransmitter>);
    if (SUCCEEDED(hr))
        hr = KVTRegisterClass(CLSID_UndoableExecutingDataChangeCommandReceiver,
                              L"Scriptor.UndoableExecutingReceiver.1", L"Scriptor.UndoableExecutingReceiver",
                              &OvCreateObject<UndoableExecutingDataChangeCommandReceiver>);
    return hr;
}

void OvCreateDataChangePair(IUnknown*& receiver, IUnknown*& transmitter) noexcept
{
    // Failures show as null pointers, not as a result. The casts below rely on the interface
    // identifiers asked for here.
    CoCreateInstance(CLSID_UndoableExecutingDataChangeCommandReceiver, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IDataChangeCommandReceiver2, reinterpret_cast<void**>(&receiver));
    CoCreateInstance(CLSID_DataChangeCommandTransmitter, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IDataChangeCommandTransmitter2, reinterpret_cast<void**>(&transmitter));
    if (receiver != nullptr && transmitter != nullptr)
        static_cast<IDataChangeCommandTransmitter2*>(transmitter)
            ->AddReceiver(static_cast<IDataChangeCommandReceiver2*>(receiver));
}

// The reset command must go out while the receiver is still listed, or it would reach nobody. The
// transmitter's list holds its own reference to the receiver, hence the removal before the
// releases. A second call finds both fields null and does nothing.
void OvResetDataChangePair(IUnknown*& receiver, IUnknown*& transmitter) noexcept
{
    if (transmitter != nullptr) {
        auto* sender = static_cast<IDataChangeCommandTransmitter2*>(transmitter);
        CLSID reset{};
        KVTComPtr<IDataChangeCommand> command;
        if (SUCCEEDED(CLSIDFromProgID(L"Scriptor.ResetCommand.1", &reset)) &&
            SUCCEEDED(CoCreateInstance(reset, nullptr, CLSCTX_INPROC_SERVER, IID_IDataChangeCommand,
                                       command.outVoid())))
            sender->Transmit(command.get());
        command = KVTComPtr<IDataChangeCommand>();
        sender->RemoveReceiver(static_cast<IDataChangeCommandReceiver2*>(receiver));
        transmitter->Release();
        transmitter = nullptr;
    }
    if (receiver != nullptr) {
        receiver->Release();
        receiver = nullptr;
    }
}

#pragma once

// The data-change transmitter, which passes each command to its receivers,
// and the executing receiver with its undo and redo stacks. Both live in
// the apartment of their creator and take no locks.

#include "EnsembleViewer/control/ModuleLock.h"
#include "EnsembleViewer/shell/DataChangeInterfaces.h"
#include "platform/com/ConnectionPoint.h"

#include <vector>

class DataChangeCommandTransmitter : public KVTComObject<IDataChangeCommandTransmitter2> {
public:
    HRESULT Transmit(IDataChangeCommand* command) override;
    HRESULT AddReceiver(IDataChangeCommandReceiver2* receiver) override;
    // The first entry of that receiver; E_FAIL when it is not listed.
    HRESULT RemoveReceiver(IDataChangeCommandReceiver2* receiver) override;

    std::size_t receivers() const noexcept { return _receivers.size(); }

private:
    std::vector<KVTComPtr<IDataChangeCommandReceiver2>> _receivers;
    OvModuleLock _lock;
};

class UndoableExecutingDataChangeCommandReceiver
    : public KVTComObject<IDataChangeCommandReceiver2, IConnectionPointContainer> {
public:
    // An ordinary command is executed and stacked (an undo killer empties
    // both stacks); an undo or redo request takes chatter on top and one
    // significant command or one marked group; group markers are stacked.
    HRESULT Receive(IDataChangeCommand* command) override;
    HRESULT get_CanUndo(VARIANT_BOOL* can) override;
    HRESULT get_CanRedo(VARIANT_BOOL* can) override;
    HRESULT put_CommandContextVendor(ICommandContextVendor2* vendor) override;
    HRESULT get_CommandContextVendor(ICommandContextVendor2** vendor) override;

    // IDataChangeCommandReceiverEvents sinks, called in connection order.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;

    std::size_t undoDepth() const noexcept { return _undo.size(); }
    std::size_t redoDepth() const noexcept { return _redo.size(); }

private:
    using Stack = std::vector<KVTComPtr<IDataChangeCommand>>;
    static bool _significant(const Stack& stack);
    // One undo (forward false) or redo request's walk from `from` to `to`.
    void _unwind(Stack& from, Stack& to, bool redo, IDataChangeRequest* request,
                 KVTComPtr<ICommandContext2>& context);
    void _notify(bool undo, VARIANT_BOOL value);

    Stack _undo;
    Stack _redo;
    KVTComPtr<ICommandContextVendor2> _vendor;
    KVTConnectionPoint _events{this, IID_IDataChangeCommandReceiverEvents};
    OvModuleLock _lock;
};

// Both classes under their identifiers and Scriptor ProgIDs.
HRESULT OvRegisterDataChangeClasses() noexcept;

// The control's pair: a receiver and a transmitter made through COM, the
// receiver added to the transmitter. A class that cannot be made leaves
// its field null.
void OvCreateDataChangePair(IUnknown*& receiver, IUnknown*& transmitter) noexcept;
// At the control's end: "Scriptor.ResetCommand.1" sent through the
// transmitter, the receiver removed, then both released and cleared.
void OvResetDataChangePair(IUnknown*& receiver, IUnknown*& transmitter) noexcept;

/*
 * Declares the COM contracts by which a data change travels from its issuer to the objects that
 * run it. A command enters at Transmit and reaches a receiver through Receive, which carries no
 * context; the receiver has a context vendor set on it for that. The vendor's Vend gives a
 * context, which as an IUnknown can be handed to the command's Execute, Undo and Redo. Changes of
 * the undo and redo state are reported through the events interface. The order of the methods is
 * the binary layout, so moving or inserting one breaks callers built against the old order.
 */
#pragma once

// Changes to the data shown travel as command objects that execute, undo
// and redo themselves and save and restore the view they happened in. A
// transmitter passes each to its receivers; a receiver runs them and keeps
// the undo and redo stacks. The request interface is the issuing
// application's: its commands ask for an undo, a redo or mark a group.

#include "platform/com/Variant.h"

// The ids differ in two places that run in step, the end of the first field and the last byte:
// 1501 goes with 05, 01 and 1507 with 05, 07. A new interface needs a value of its own in both to
// keep the pattern.
inline constexpr IID IID_IDataChangeCommand{0x7A3E1501, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x05, 0x01}};
inline constexpr IID IID_IDataChangeCommandReceiver2{0x7A3E1502, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x05, 0x02}};
inline constexpr IID IID_ICommandContextVendor2{0x7A3E1503, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x05, 0x03}};
inline constexpr IID IID_ICommandContext2{0x7A3E1504, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x05, 0x04}};
inline constexpr IID IID_IDataChangeCommandReceiverEvents{0x7A3E1505, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x05, 0x05}};
inline constexpr IID IID_IDataChangeCommandTransmitter2{0x7A3E1506, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x05, 0x06}};
inline constexpr IID IID_IDataChangeRequest{0x7A3E1507, 0x5C2B, 0x4E11, {0x9A, 0x41, 0, 0, 0, 0, 0x05, 0x07}};

struct IDataChangeCommand : IUnknown {
    static constexpr const IID& InterfaceId = IID_IDataChangeCommand;
    // The context comes as a plain IUnknown, so a command that needs ICommandContext2 has to query
    // for it and cope with a refusal.
    virtual HRESULT Execute(IUnknown* context) = 0;
    virtual HRESULT Undo(IUnknown* context) = 0;
    virtual HRESULT Redo(IUnknown* context) = 0;
    virtual HRESULT CaptureViewState(IUnknown* context) = 0;
    virtual HRESULT RestoreViewState(IUnknown* context) = 0;
    virtual HRESULT get_Param(ULONG name, VARIANT* value) = 0;
    virtual HRESULT put_Param(ULONG name, VARIANT* value) = 0;
    // VARIANT_BOOL is true as -1, not 1, so these flags are to be tested against VARIANT_FALSE or
    // VARIANT_TRUE, not TRUE.
    virtual HRESULT get_Chatter(VARIANT_BOOL* chatter) = 0;
    virtual HRESULT get_UndoKiller(VARIANT_BOOL* killer) = 0;
    virtual HRESULT get_AffectedPages(VARIANT* pages) = 0;
    virtual HRESULT get_IsDirtying(VARIANT_BOOL* dirtying) = 0;

protected:
    // Protected and not virtual, so nobody can delete a command through this pointer; its life
    // ends through Release.
    ~IDataChangeCommand() = default;
};

// The context a vendor hands out for one command.
struct ICommandContext2 : IUnknown {
    static constexpr const IID& InterfaceId = IID_ICommandContext2;
    virtual HRESULT Complete() = 0;
    // Gives out two strings that RestoreViewState takes back in the same order. By the BSTR
    // convention the caller frees both.
    virtual HRESULT CaptureViewState(BSTR* description, BSTR* view) = 0;
    virtual HRESULT RestoreViewState(BSTR description, BSTR view) = 0;

protected:
    ~ICommandContext2() = default;
};

struct ICommandContextVendor2 : IUnknown {
    static constexpr const IID& InterfaceId = IID_ICommandContextVendor2;
    virtual HRESULT Vend(ICommandContext2** context) = 0;
    // Takes the context that Vend gave out, whereas the context's own Complete needs no argument.
    virtual HRESULT Complete(ICommandContext2* context) = 0;
    virtual HRESULT get_ContextId(BSTR* id) = 0;
    virtual HRESULT put_ContextId(BSTR id) = 0;

protected:
    ~ICommandContextVendor2() = default;
};

struct IDataChangeCommandReceiver2 : IUnknown {
    static constexpr const IID& InterfaceId = IID_IDataChangeCommandReceiver2;
    virtual HRESULT Receive(IDataChangeCommand* command) = 0;
    virtual HRESULT get_CanUndo(VARIANT_BOOL* can) = 0;
    virtual HRESULT get_CanRedo(VARIANT_BOOL* can) = 0;
    virtual HRESULT put_CommandContextVendor(ICommandContextVendor2* vendor) = 0;
    virtual HRESULT get_CommandContextVendor(ICommandContextVendor2** vendor) = 0;

protected:
    ~IDataChangeCommandReceiver2() = default;
};

struct IDataChangeCommandReceiverEvents : IUnknown {
    static constexpr const IID& InterfaceId = IID_IDataChangeCommandReceiverEvents;
    // Undo and redo are told apart, so a listener that shows both must handle two calls.
    virtual HRESULT OnUndoStateChange(VARIANT_BOOL undoable) = 0;
    virtual HRESULT OnRedoStateChange(VARIANT_BOOL redoable) = 0;

protected:
    ~IDataChangeCommandReceiverEvents() = default;
};

struct IDataChangeCommandTransmitter2 : IUnknown {
    static constexpr const IID& InterfaceId = IID_IDataChangeCommandTransmitter2;
    virtual HRESULT Transmit(IDataChangeCommand* command) = 0;
    virtual HRESULT AddReceiver(IDataChangeCommandReceiver2* receiver) = 0;
    virtual HRESULT RemoveReceiver(IDataChangeCommandReceiver2* receiver) = 0;

protected:
    ~IDataChangeCommandTransmitter2() = default;
};

// Kinds of request a command may carry.
enum : LONG {
    // The enumeration is unscoped and based on LONG, so these values can be stored through
    // get_Kind without a cast. The numbers are part of the contract between separately built
    // modules and must stay as they are.
    DataChangeRequestUndo = 0,
    DataChangeRequestRedo = 1,
    DataChangeRequestGroupBegin = 2,
    DataChangeRequestGroupEnd = 3,
};

struct IDataChangeRequest : IUnknown {
    static constexpr const IID& InterfaceId = IID_IDataChangeRequest;
    virtual HRESULT get_Kind(LONG* kind) = 0;
    // The variant is passed by value; by COM convention the caller still owns and clears its
    // contents, so an implementer that keeps the pages must copy them.
    virtual HRESULT put_AffectedPages(VARIANT pages) = 0;

protected:
    ~IDataChangeRequest() = default;
};

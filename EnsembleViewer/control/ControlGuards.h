#pragma once

// Small stack objects and helpers shared by the control's code.

#include "EnsembleViewer/shell/HostObjects.h"
#include "EnsembleViewer/shell/commands/ViewerState.h"
#include "kvtcore/String.h"
#include "platform/com/Variant.h"
#include "platform/kernel/Kernel.h"

#include <cstdint>
#include <mutex>

// At the end of its scope, unless disarmed, sets or clears the bits under
// the state object's lock.
class ControlStateBitsGuard {
public:
    enum Action { Clear, Set };
    ControlStateBitsGuard(ViewerState* state, std::uint32_t bits, Action action) noexcept
        : _state(state), _bits(bits), _action(action)
    {
    }
    ControlStateBitsGuard(const ControlStateBitsGuard&) = delete;
    ControlStateBitsGuard& operator=(const ControlStateBitsGuard&) = delete;
    ~ControlStateBitsGuard()
    {
        if (_disarmed || _state == nullptr)
            return;
        std::lock_guard<std::recursive_mutex> hold(_state->lock());
        if (_action == Set)
            _state->set(_bits);
        else
            _state->clear(_bits);
    }
    void disarm() noexcept { _disarmed = true; }

private:
    ViewerState* _state;
    std::uint32_t _bits;
    Action _action;
    bool _disarmed = false;
};

// At the end of its scope, unless disarmed, sets or resets the event.
class EventStateGuard {
public:
    enum Action { Reset, Set };
    EventStateGuard(HANDLE event, Action action) noexcept : _event(event), _action(action) {}
    EventStateGuard(const EventStateGuard&) = delete;
    EventStateGuard& operator=(const EventStateGuard&) = delete;
    ~EventStateGuard()
    {
        if (_disarmed || _event == nullptr)
            return;
        if (_action == Set)
            SetEvent(_event);
        else
            ResetEvent(_event);
    }
    void disarm() noexcept { _disarmed = true; }

private:
    HANDLE _event;
    Action _action;
    bool _disarmed = false;
};

// Leaves, at the end of its scope, a critical section the caller entered.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(std::recursive_mutex& entered) noexcept : _section(entered) {}
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;
    ~CriticalSectionGuard() { _section.unlock(); }

private:
    std::recursive_mutex& _section;
};

// The host's event-arguments object, or null when it cannot be made.
IOvEventArgs* CreateHostEventArgs() noexcept;
// True when the object's Handled is VARIANT_TRUE.
bool EventArgsIsHandled(IOvEventArgs* args) noexcept;
// Sets the event-arguments object's Handled to VARIANT_TRUE when the flag's
// low byte is not 0, else to VARIANT_FALSE; nothing for a null object or
// one without the interface.
void EventArgsSetHandled(std::uint32_t flag, IUnknown* args) noexcept;
// The text under a name of a parameter collection (the name passed as a
// VT_BSTR), or null when the call does not answer S_OK; the caller frees it.
BSTR GetNamedValue(IOvCollection* parameters, const wchar_t* name) noexcept;
// A copy of the text at an index (or key); throws KVTMemoryException when
// it cannot be copied. Null when the object has no text there.
BSTR GetIndexedString(IOvCollection* list, const VARIANT& index);
// Digits, '.', and '+' or '-' in the first position only; "" counts.
bool IsNumericString(const wchar_t* text) noexcept;

// A VARIANT of a plain value (VT_I2, VT_I4, VT_UI4 or VT_BOOL from a
// non-zero value); nothing to free.
VARIANT OvPlainVariant(VARTYPE type, LONG value) noexcept;

// A copy of a text as a VT_BSTR, freed with the value.
struct OvTextVariant : KVTVariant {
    explicit OvTextVariant(const KVTCore::KVTString& text)
    {
        vt = VT_BSTR;
        bstrVal = SysAllocStringLen(static_cast<const wchar_t*>(text), text.unitCount());
    }
};

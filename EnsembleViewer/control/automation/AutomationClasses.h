#pragma once

// The module's script-side classes for CoCreateInstance: data-change
// transmitter and receiver, view commands, viewer-event objects, bookmarks.

#include "platform/com/HResult.h"

HRESULT OvRegisterAutomationClasses() noexcept;

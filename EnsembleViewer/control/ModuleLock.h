#pragma once

// The module's lock count: every live script-side object of the module
// holds one, so the module is not unloaded under it. Any thread.

#include "platform/com/HResult.h"

#include <cstdint>

std::int32_t OvModuleLockCount() noexcept;

// Held by a member of each such object for its lifetime.
class OvModuleLock {
public:
    OvModuleLock() noexcept;
    ~OvModuleLock();
    OvModuleLock(const OvModuleLock&) = delete;
    OvModuleLock& operator=(const OvModuleLock&) = delete;
};

// S_OK when no object of the module is alive, else S_FALSE.
HRESULT DllCanUnloadNow() noexcept;

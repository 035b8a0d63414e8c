/*
 * Counts the living OvModuleLock objects in one atomic number; DllCanUnloadNow agrees only while
 * it is zero.
 */
#include "EnsembleViewer/control/ModuleLock.h"

#include <atomic>

namespace {
std::atomic<std::int32_t> g_locks{0};
} // namespace

std::int32_t OvModuleLockCount() noexcept { return g_locks.load(); }
OvModuleLock::OvModuleLock() noexcept { g_locks.fetch_add(1); }
OvModuleLock::~OvModuleLock() { g_locks.fetch_sub(1); }
HRESULT DllCanUnloadNow() noexcept { return g_locks.load() == 0 ? S_OK : S_FALSE; }

/*
 * Registers a code module whose single export writes a short text record, and counts the records
 * written. RegisterDbgHelp sets the forced error and zeroes the counter before the module can be
 * found, so a caller that looks up MiniDumpWriteDump reaches writeDump with both in place. Both
 * are atomics, so dumps on several threads need no lock.
 */
#include "platform/debug/DbgHelp.h"

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Library.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

std::atomic<DWORD> failure{0};
std::atomic<unsigned> writes{0};

HANDLE const CurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

BOOL writeDump(HANDLE process, DWORD processId, HANDLE file, int, const MINIDUMP_EXCEPTION_INFORMATION* exception,
               const void*, const void*)
{
    const int fd = FileDescriptorOf(file);
    // The handle check comes before the forced error, so a bad process or file handle gives
    // ERROR_INVALID_HANDLE even when a failure was registered.
    if (process != CurrentProcess || fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (const DWORD error = failure.load(); error != 0) {
        SetLastError(error);
        return FALSE;
    }
    DWORD code = 0;
    if (exception != nullptr && exception->ExceptionPointers != nullptr &&
        exception->ExceptionPointers->ExceptionRecord != nullptr)
        code = exception->ExceptionPointers->ExceptionRecord->ExceptionCode;
    char text[256];
    const int n = std::snprintf(text, sizeof text, "KVT minidump\nprocess %u\nthread %x\ncode %08x\ntime %lld\n",
                                static_cast<unsigned>(processId),
                                static_cast<unsigned>(exception != nullptr ? exception->ThreadId : 0),
                                static_cast<unsigned>(code), static_cast<long long>(std::time(nullptr)));
    // A short write counts as a failure too: the bytes already written stay in the file, but the
    // counter does not move.
    if (n <= 0 || ::write(fd, text, static_cast<std::size_t>(n)) != n) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    ++writes;
    return TRUE;
}

} // namespace

HANDLE GetCurrentProcess() noexcept { return CurrentProcess; }

DWORD GetCurrentProcessId() noexcept { return static_cast<DWORD>(::getpid()); }

namespace KVTPlatform {

void RegisterDbgHelp(DWORD failWith)
{
    failure = failWith;
    writes = 0;
    CodeModule module;
    module.exports["MiniDumpWriteDump"] = reinterpret_cast<FARPROC>(&writeDump);
    RegisterModule(L"DBGHELP.DLL", std::move(module));
}

void UnregisterDbgHelp() { UnregisterModule(L"DBGHELP.DLL"); }

unsigned DbgHelpWrites() { return writes.load(); }

} // namespace KVTPlatform

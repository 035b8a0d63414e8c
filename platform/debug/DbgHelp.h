#pragma once

// The debug-help module "DBGHELP.DLL" as a stand-in code module that a
// caller registers: its MiniDumpWriteDump writes a short record (process,
// thread, exception code, time), never the process's memory. Without a
// registration no such module exists.

#include "platform/Types.h"

#include <cstdint>
#include <string>

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    void* ExceptionAddress;
    DWORD NumberParameters;
    std::uintptr_t ExceptionInformation[15];
};

// The registers of the faulting thread, as far as a record names them.
struct CONTEXT {
    std::uint64_t Rip;
    std::uint64_t Rsp;
};

struct EXCEPTION_POINTERS {
    EXCEPTION_RECORD* ExceptionRecord;
    CONTEXT* ContextRecord;
};

struct MINIDUMP_EXCEPTION_INFORMATION {
    DWORD ThreadId;
    EXCEPTION_POINTERS* ExceptionPointers;
    BOOL ClientPointers;
};

constexpr int MiniDumpNormal = 0;

using MiniDumpWriteDumpFunction = BOOL (*)(HANDLE process, DWORD processId, HANDLE file, int dumpType,
                                           const MINIDUMP_EXCEPTION_INFORMATION* exception, const void* userStreams,
                                           const void* callback);

// The pseudo handle of the calling process and its identifier.
HANDLE GetCurrentProcess() noexcept;
DWORD GetCurrentProcessId() noexcept;

namespace KVTPlatform {

// Registers "DBGHELP.DLL"; with `failWith` non-zero every MiniDumpWriteDump
// answers FALSE with that last error and writes nothing.
void RegisterDbgHelp(DWORD failWith = 0);
void UnregisterDbgHelp();
// How many records the stand-in wrote since its registration.
unsigned DbgHelpWrites();

} // namespace KVTPlatform

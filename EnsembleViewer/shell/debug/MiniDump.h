#pragma once

// Crash dumps for the maker's support. A catch site (or a test) hands a
// fault's code and pointers to SeTranslator, which writes a dump when
// "Enable Minidump" under "KVT Common\Debug" is 1 and turns the fault into
// Minidump_Exception. Dumps of all threads and processes are serialised by
// the named mutex "_OvUtil_Minidump_"; progress goes to the debug output.

#include "platform/debug/DbgHelp.h"
#include "platform/kernel/Library.h"
#include "platform/Types.h"

struct Minidump_Exception {
    DWORD exceptionCode;
    DWORD lastError;
};

// Returns for unusable pointers (the fault goes on untranslated); otherwise
// throws Minidump_Exception, dump or not.
void SeTranslator(unsigned int code, EXCEPTION_POINTERS* pointers);

// A no-op translator for the control's threads: the stand-in platform raises
// no structured exceptions.
void OvNoTranslator(unsigned int code, EXCEPTION_POINTERS* pointers);

constexpr DWORD OvMinidumpPathUnits = 4096;
constexpr DWORD OvDbgHelpPathUnits = 2048;

// The Debug key's readers: whether dumps are on (exactly 1 as a 4-byte
// REG_DWORD); the dump prefix ("Minidump Path", else "Log Path"; empty when
// neither); the debug-help folder ("DbgHelp Path"). Each output is
// terminated within its units.
bool OvMinidumpEnabled();
void OvReadMinidumpPrefix(wchar_t (&out)[OvMinidumpPathUnits]);
void OvReadDbgHelpFolder(wchar_t (&out)[OvDbgHelpPathUnits]);

class MiniDump {
public:
    explicit MiniDump(EXCEPTION_POINTERS* pointers);
    ~MiniDump();
    MiniDump(const MiniDump&) = delete;
    MiniDump& operator=(const MiniDump&) = delete;

    void Write();

private:
    void loadDbgHelp();
    void releaseMutex();

    HMODULE _dbgHelp = nullptr;
    bool _loaded = false;
    MiniDumpWriteDumpFunction _writeDump = nullptr;
    EXCEPTION_POINTERS* _pointers;
    wchar_t _path[OvMinidumpPathUnits] = {};
    bool _disabled = false;
    wchar_t _enableName[16] = L"Enable Minidump";
    // Each writer has its own handle and releases what it acquired.
    HANDLE _mutex = nullptr;
    unsigned _owned = 0;
};

/*
 * Writes a minidump of the current process when a structured exception occurs, then turns that
 * exception into a C++ one. SeTranslator builds a MiniDump, calls Write and throws
 * Minidump_Exception. The constructor takes a named mutex, so that one dump is made at a time, and
 * loads DbgHelp from the folder set in the registry; if either fails, the object is disabled and
 * Write only reports that. Switches and paths are read from the registry at each use, and progress
 * goes to the debugger output.
 */
#include "EnsembleViewer/shell/debug/MiniDump.h"

#include "platform/kernel/Kernel.h"
#include "platform/locale/Locale.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Window.h"

#include <cstdarg>
#include <cwchar>

namespace {

constexpr wchar_t DebugKey[] = L"Software\\Orvane\\KVT Common\\Debug";
constexpr wchar_t MutexName[] = L"_OvUtil_Minidump_";

void progress(const wchar_t* format, ...)
{
    wchar_t line[512];
    va_list args;
    va_start(args, format);
    // Returns a negative count for text that doesn't fit in 512 units, so such a line is dropped
    // whole.
    const int n = std::vswprintf(line, sizeof line / sizeof line[0], format, args);
    va_end(args);
    if (n >= 0)
        OutputDebugStringW(line);
}

struct DebugKeyHandle {
    HKEY key = nullptr;
    DebugKeyHandle() { RegOpenKeyExW(HKEY_CURRENT_USER, DebugKey, 0, KEY_QUERY_VALUE, &key); }
    ~DebugKeyHandle()
    {
        if (key != nullptr)
            RegCloseKey(key);
    }
};

// A REG_SZ value into `out` (units with the terminator), terminated where
// its data ends, whatever the data holds; empty unless read.
bool readText(HKEY key, LPCWSTR name, wchar_t* out, DWORD units)
{
    out[0] = 0;
    if (key == nullptr)
        return false;
    DWORD type = 0;
    // One unit is held back because registry text may lack its terminator: with units 8, at most 7
    // are read and out[7] is free for the zero. A longer value makes the query fail and reads as
    // empty, not cut.
    DWORD bytes = (units - 1) * KVTRegistryUnitBytes;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ || bytes == 0) {
        out[0] = 0;
        return false;
    }
    DWORD n = bytes / KVTRegistryUnitBytes;
    if (n > units - 1)
        n = units - 1;
    out[n] = 0;
    return out[0] != 0;
}

bool readSwitch(HKEY key, LPCWSTR name)
{
    if (key == nullptr)
        return false;
    BYTE data[8] = {};
    DWORD type = 0;
    DWORD bytes = sizeof data;
    if (RegQueryValueExW(key, name, nullptr, &type, data, &bytes) != ERROR_SUCCESS || type != REG_DWORD || bytes != 4)
        return false;
    const DWORD value = DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
    // Any other number, such as 2, counts as off.
    return value == 1;
}

void readPrefix(HKEY key, wchar_t (&out)[OvMinidumpPathUnits])
{
    // Falls back to the log path also when the first value exists but is empty.
    if (!readText(key, L"Minidump Path", out, OvMinidumpPathUnits))
        readText(key, L"Log Path", out, OvMinidumpPathUnits);
}

} // namespace

bool OvMinidumpEnabled()
{
    DebugKeyHandle debug;
    return readSwitch(debug.key, L"Enable Minidump");
}

void OvReadMinidumpPrefix(wchar_t (&out)[OvMinidumpPathUnits])
{
    DebugKeyHandle debug;
    readPrefix(debug.key, out);
}

void OvReadDbgHelpFolder(wchar_t (&out)[OvDbgHelpPathUnits])
{
    DebugKeyHandle debug;
    readText(debug.key, L"DbgHelp Path", out, OvDbgHelpPathUnits);
}

void SeTranslator(unsigned int code, EXCEPTION_POINTERS* pointers)
{
    if (pointers == nullptr || pointers->ExceptionRecord == nullptr) {
        OutputDebugStringW(L"Bad exception pointer passed for exception reason");
        return;
    }
    DWORD lastError = 0;
    {
        // The inner scope destroys the dump before the throw, and the last error is read first
        // because the destructor's calls could change it. It is the error left after Write, not
        // necessarily one from the faulting code.
        MiniDump dump(pointers);
        dump.Write();
        lastError = GetLastError();
    }
    throw Minidump_Exception{code, lastError};
}

void OvNoTranslator(unsigned int, EXCEPTION_POINTERS*) {}

MiniDump::MiniDump(EXCEPTION_POINTERS* pointers) : _pointers(pointers)
{
    _mutex = CreateMutexW(nullptr, TRUE, MutexName);
    if (_mutex == nullptr) {
        progress(L"MINIDUMP: Error in ::CreateMutex(): %lu\n", static_cast<unsigned long>(GetLastError()));
        _disabled = true;
        return;
    }
    // A new mutex is owned from creation and the wait below takes it a second time, so _owned
    // reaches 2; for an existing one only the wait counts and _owned ends at 1.
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        ++_owned;
    const DWORD waited = WaitForSingleObject(_mutex, 1000);
    // A mutex left by a thread that ended is ours now all the same.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED_0) {
        ++_owned;
    } else {
        releaseMutex();
        progress(L"MINIDUMP: Failed to acquire global mutex - abandoning...\n");
        _disabled = true;
        return;
    }
    try {
        loadDbgHelp();
    } catch (...) {
        // Caught here because a constructor that throws gets no destructor call, which would leave
        // the mutex and the library held.
        releaseMutex();
        if (_dbgHelp != nullptr)
            FreeLibrary(_dbgHelp);
        _dbgHelp = nullptr;
        _loaded = false;
    }
    if (!_loaded)
        _disabled = true;
}

MiniDump::~MiniDump()
{
    releaseMutex();
    if (_dbgHelp != nullptr)
        FreeLibrary(_dbgHelp);
}

void MiniDump::releaseMutex()
{
    if (_mutex == nullptr)
        return;
    // Windows counts repeated acquisitions by one thread, so the mutex is free only after as many
    // releases, made on that thread.
    for (; _owned > 0; --_owned)
        ReleaseMutex(_mutex);
    CloseHandle(_mutex);
    _mutex = nullptr;
}

void MiniDump::loadDbgHelp()
{
    wchar_t folder[OvDbgHelpPathUnits];
    OvReadDbgHelpFolder(folder);
    // DBGHELP.DLL and its terminator take 12 units, so a folder of 2035 needs 2047 and one of 2036
    // would reach 2048.
    const std::size_t length = std::wcslen(folder);
    // Only the configured folder: a bare name would take whatever the
    // search finds, and a cut path another folder's library.
    if (length >= 2036) {
        progress(L"MINIDUMP: DbgHelp.dll path exceeds 2048 characters\n");
        return;
    }
    if (length == 0) {
        progress(L"MINIDUMP: Failed to load DbgHelp.dll\n");
        return;
    }
    wchar_t library[OvDbgHelpPathUnits];
    // Joined without a separator: the configured folder has to end in one, as in C:\Tools\.
    std::swprintf(library, OvDbgHelpPathUnits, L"%lsDBGHELP.DLL", folder);
    OutputDebugStringW(L"MINIDUMP: Loading... ");
    OutputDebugStringW(library);
    _dbgHelp = LoadLibraryW(library);
    if (_dbgHelp == nullptr) {
        progress(L"MINIDUMP: Failed to load DbgHelp.dll\n");
        return;
    }
    _writeDump = reinterpret_cast<MiniDumpWriteDumpFunction>(GetProcAddress(_dbgHelp, "MiniDumpWriteDump"));
    if (_writeDump == nullptr) {
        progress(L"MINIDUMP: Could not resolve 'MiniDumpWriteDump' entry-point inside DbgHelp.dll\n");
        FreeLibrary(_dbgHelp);
        _dbgHelp = nullptr;
        return;
    }
    _loaded = true;
}

void MiniDump::Write()
{
    if (_disabled) {
        progress(L"MINIDUMP: Not writing MINIDUMP...\n");
        return;
    }
    progress(L"MINIDUMP: Writing MINIDUMP...\n");
    try {
        {
            DebugKeyHandle debug;
            if (debug.key == nullptr || !readSwitch(debug.key, _enableName)) {
                progress(L"MINIDUMP: Not writing MINIDUMP... (invalid or missing registry value)\n");
                return;
            }
            readPrefix(debug.key, _path);
        }
        // Only a module already loaded counts: loading one would run its
        // start-up code inside a faulting process.
        const bool scriptor = GetModuleHandleW(L"KvtScriptor.dll") != nullptr;
        const wchar_t* tag = scriptor ? L"KVTScriptor" : L"KVTViewer";
        const int major = scriptor ? 3 : 7;
        if (_path[0] == 0) {
            // With no prefix configured, the dump goes beside the program: C:\App\View.exe is cut
            // to C:\App\. A truncated name counts as a failure, and an empty path puts the file in
            // the current directory.
            const DWORD n = GetModuleFileNameW(nullptr, _path, OvMinidumpPathUnits);
            if (n == 0 || n >= OvMinidumpPathUnits)
                _path[0] = 0;
            wchar_t* cut = nullptr;
            for (wchar_t* p = _path; *p != 0; ++p)
                if (*p == L'/' || *p == L'\\')
                    cut = p;
            if (cut != nullptr)
                cut[1] = 0;
            else
                _path[0] = 0;
        }
        SYSTEMTIME now{};
        GetLocalTime(&now);
        wchar_t suffix[128];
        // Milliseconds 42 and thread 6700 end the suffix as _0042__1a2c; with the time before them
        // they help keep the names of different dumps apart.
        std::swprintf(suffix, 128, L".%d.%d.%d.%d_%4.4hu_%2.2hu_%2.2hu_%2.2hu_%2.2hu_%2.2hu_%4.4hu__%x", major, 2, 0, 946,
                      now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                      static_cast<unsigned>(GetCurrentThreadId()));
        // The 4 is for .dmp; the terminator isn't counted, so a total equal to the buffer size is
        // refused too.
        const std::size_t total = std::wcslen(_path) + std::wcslen(tag) + std::wcslen(suffix) + 4;
        if (total >= OvMinidumpPathUnits) {
            progress(L"MINIDUMP: Minidump file and path greater than 4096 characters ... aborting minidump.\n");
            return;
        }
        std::wcscat(_path, tag);
        std::wcscat(_path, suffix);
        std::wcscat(_path, L".dmp");
        // CREATE_NEW fails when the file exists, so an earlier dump isn't overwritten.
        HANDLE file = CreateFileW(_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            progress(L"MINIDUMP: Error in creating MiniDump file: %lu\n", static_cast<unsigned long>(GetLastError()));
        } else {
            // Records the calling thread with the exception pointers, so Write has to run on the
            // thread that faulted.
            MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), _pointers, TRUE};
            if (!_writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr))
                progress(L"MINIDUMP: Error in ::MiniDumpWriteDump(): %lu\n", static_cast<unsigned long>(GetLastError()));
            CloseHandle(file);
        }
    } catch (...) {
        progress(L"MINIDUMP: Secondary SEH during MINIDUMP.\n");
    }
    // Also reached when the file couldn't be created or an exception was caught above.
    progress(L"MINIDUMP: Finished writing MINIDUMP.\n");
}

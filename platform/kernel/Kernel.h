#pragma once

// Kernel services: the thread's last error, one handle table for kernel
// objects (closed handles are refused, handle values are never reused),
// manual- and auto-reset events with waits, the system version, and the
// debug-output sink.

#include "platform/Types.h"

#include <functional>
#include <string>
#include <vector>

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr LONG ERROR_ALREADY_EXISTS = 183;
constexpr LONG ERROR_FILE_EXISTS = 80;
constexpr LONG ERROR_PATH_NOT_FOUND = 3;
constexpr LONG ERROR_NOT_OWNER = 288;

DWORD GetLastError() noexcept;
void SetLastError(DWORD error) noexcept;

// A named event is shared by every handle opened under its name (the later
// creations report ERROR_ALREADY_EXISTS and keep the first one's kind).
HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// FALSE with ERROR_INVALID_HANDLE for a handle that is closed or was never made.
BOOL CloseHandle(HANDLE handle);
// An auto-reset event lets exactly one waiter through per set.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// WAIT_OBJECT_0 + index of the first signalled (any), or WAIT_OBJECT_0 once
// all are signalled together (all).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Mutexes, re-entrant for their owner. A named one is shared by the
// process's handles of that name and across processes through a 0600 lock
// file in $XDG_RUNTIME_DIR (else the product's config folder). Initial
// ownership is granted only to the creation that makes it (the others, and
// a creation while another process holds it, report ERROR_ALREADY_EXISTS).
// A wait answers WAIT_ABANDONED_0, owning it, when the last owner's thread
// ended holding it; only a single-object wait takes a mutex. Closing a
// handle does not release it.
HANDLE CreateMutexW(void* security, BOOL initialOwner, LPCWSTR name);
// FALSE with ERROR_NOT_OWNER unless the calling thread owns it.
BOOL ReleaseMutex(HANDLE mutex);

// Files in the handle table: reading an existing file, or making a new one
// for writing (CREATE_NEW: ERROR_FILE_EXISTS when the name exists, never
// through a symbolic link, mode 0600). The handle holds a plain descriptor
// (this platform has no share locks, so `share` asks nothing of other
// programs); CloseHandle closes it. INVALID_HANDLE_VALUE with the last
// error on failure.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                   HANDLE templateFile);
// The descriptor of a file handle, -1 for any other handle.
int FileDescriptorOf(HANDLE file);

// TRUE while the handle names an open kernel object (flags answer 0).
BOOL GetHandleInformation(HANDLE handle, DWORD* flags);

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
// Always the NT family; the size field must be the record's size.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// Thread priorities are only recorded, per thread: the stand-in schedules
// nothing. GetCurrentThread answers the calling thread's pseudo handle,
// the only handle the priority calls take.
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;
HANDLE GetCurrentThread() noexcept;
BOOL SetThreadPriority(HANDLE thread, int priority) noexcept;
int GetThreadPriority(HANDLE thread) noexcept;

void Sleep(DWORD milliseconds);

// Appends to the debug-output sink (and to stderr when KVT_DEBUG_OUTPUT is set).
void OutputDebugStringW(LPCWSTR text);

namespace KVTPlatform {

// What OutputDebugStringW received, in order.
std::vector<std::wstring> DebugOutput();
void ClearDebugOutput();

// WaitForMultipleObjects that also ends, answering WAIT_OBJECT_0 + count, as
// soon as `woken` answers true; `woken` is asked under the event lock at the
// start and after every change and WakeWaiters call, so it may read state of
// its own that is changed before WakeWaiters runs. A handle closed meanwhile
// ends the wait with WAIT_FAILED (ERROR_INVALID_HANDLE).
DWORD WaitForObjectsOrWake(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                           const std::function<bool()>& woken);
void WakeWaiters();

} // namespace KVTPlatform

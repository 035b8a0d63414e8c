#pragma once

// Named kernel objects beside the events of Kernel.h: opening an existing
// named event, and shared memory in the process's table of named objects
// (the batch-print hand-over's record).

#include "platform/kernel/Kernel.h"

// An existing named event (also one made by another thread of the
// process); null with ERROR_FILE_NOT_FOUND when there is none.
HANDLE OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;

// Shared memory on the paging file (`file` INVALID_HANDLE_VALUE), zeroed,
// named in the process's table of named objects: a second creation of the
// name reports ERROR_ALREADY_EXISTS and maps the first one's memory, of
// its size. At most 64 MiB. Views stay valid until unmapped, also after
// the handles are closed.
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
HANDLE CreateFileMappingW(HANDLE file, void* security, DWORD protect, DWORD sizeHigh, DWORD sizeLow, LPCWSTR name);
// Null with ERROR_FILE_NOT_FOUND when no mapping has that name.
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);
// The whole mapping from `offsetLow` (`bytes` 0: to its end); null with
// ERROR_INVALID_PARAMETER past its end.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(const void* view);

namespace KVTPlatform {
// The bytes from a mapped view to its mapping's end (what VirtualQuery's
// region tells); 0 for an address that is no view.
SIZE_T MappedViewSize(const void* view);
} // namespace KVTPlatform


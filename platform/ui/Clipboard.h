#pragma once

// The clipboard: one per process, opened by one thread at a time for a
// window. Data are global memory blocks (GlobalAlloc, GHND); a block given
// to SetClipboardData belongs to the clipboard from then on and is freed by
// the next EmptyClipboard or by a later set of the same format. A failed
// set leaves the block to the caller.
//
// Threading: any thread, under one lock; WM_DESTROYCLIPBOARD is sent to the
// old owner with no lock held.

#include "platform/spooler/Spooler.h"
#include "platform/ui/Window.h"

#include <optional>
#include <string>

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_UNICODETEXT = 13;
constexpr LONG ERROR_CLIPBOARD_NOT_OPEN = 1418;

// FALSE (ERROR_ACCESS_DENIED) while another thread has it open; `window`
// may be null, and a window must be one.
BOOL OpenClipboard(HWND window);
// FALSE (ERROR_CLIPBOARD_NOT_OPEN) unless the calling thread opened it.
BOOL CloseClipboard();
// Frees every block held and makes the opening window the owner (a null
// one makes later sets fail); the old owner gets WM_DESTROYCLIPBOARD.
BOOL EmptyClipboard();
// The handle on success. Null, keeping nothing, when the clipboard is not
// open on this thread or has no owner, for format 0 or for a handle that
// is not a live block (delayed rendering is not supported).
HANDLE SetClipboardData(UINT format, HANDLE data);
// The block of that format (still the clipboard's) while open on this
// thread; null otherwise.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
int CountClipboardFormats();
HWND GetClipboardOwner();
HWND GetOpenClipboardWindow();

namespace KVTPlatform {

// The wide text in a global block, up to its terminator or the block's end.
std::wstring BlockText(HGLOBAL block);
// Tests: the CF_UNICODETEXT text (BlockText), without opening the
// clipboard; none when there is no such data.
std::optional<std::wstring> ClipboardText();
// The next `count` sets fail as a refused set does (ERROR_ACCESS_DENIED).
void FailClipboardSets(int count);
// Frees what the clipboard holds, closes it and forgets its owner.
void ResetClipboard();

} // namespace KVTPlatform

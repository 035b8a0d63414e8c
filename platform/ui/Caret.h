#pragma once

// The caret: one a thread, owned by a window; it shows only once its hide
// count, 1 when made, is back to 0. Nothing blinks; the edit draws it
// while it is shown.

#include "platform/ui/Window.h"

// `bitmap` is ignored (a solid caret).
BOOL CreateCaret(HWND window, void* bitmap, int width, int height);
BOOL DestroyCaret();
// FALSE unless the thread's caret belongs to `window` (null: whichever it
// is); ShowCaret also when it is not hidden.
BOOL HideCaret(HWND window);
BOOL ShowCaret(HWND window);
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(POINT* point);

namespace KVTPlatform {

// Whether `window` has the thread's caret and it is shown.
bool CaretShownIn(HWND window);

} // namespace KVTPlatform

/*
 * Keeps the process's one clipboard as a map from format to global block, along with the thread
 * that has it open and the window that owns it. Opening records the thread and its window, and
 * emptying turns that window into the owner, without which sets are refused; closing leaves blocks
 * and owner in place. The functions share this state under one mutex, and blocks are freed and the
 * old owner is told after the mutex is let go.
 */
#include "platform/ui/Clipboard.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

struct Clipboard {
    std::mutex mutex;
    DWORD openThread = 0; // 0: closed
    HWND openWindow = nullptr;
    // Set by EmptyClipboard and kept across a close, so a later opener can add formats without
    // emptying first.
    HWND owner = nullptr;
    std::map<UINT, HANDLE> data;
    int failures = 0;
};

Clipboard& clipboard()
{
    static Clipboard* all = new Clipboard; // outlives static destructors
    return *all;
}

// Call with the mutex held. Open on another thread counts as not open here.
bool openHere(const Clipboard& c) { return c.openThread != 0 && c.openThread == GetCurrentThreadId(); }

// Hands the blocks over: the map forgets them, and the caller must free them once the lock is
// dropped.
std::vector<HANDLE> takeAllLocked(Clipboard& c)
{
    std::vector<HANDLE> blocks;
    for (auto& [format, block] : c.data)
        blocks.push_back(block);
    c.data.clear();
    return blocks;
}

void freeAll(const std::vector<HANDLE>& blocks)
{
    for (HANDLE block : blocks)
        GlobalFree(block);
}

} // namespace

BOOL OpenClipboard(HWND window)
{
    if (window != nullptr && !IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> hold(c.mutex);
    // Only another thread is shut out. The same thread may open again, which replaces openWindow;
    // opens are not counted, so one close ends them all.
    if (c.openThread != 0 && c.openThread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    c.openThread = GetCurrentThreadId();
    c.openWindow = window;
    return TRUE;
}

BOOL CloseClipboard()
{
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> hold(c.mutex);
    if (!openHere(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    c.openThread = 0;
    c.openWindow = nullptr;
    return TRUE;
}

BOOL EmptyClipboard()
{
    Clipboard& c = clipboard();
    std::vector<HANDLE> blocks;
    HWND old = nullptr;
    {
        std::lock_guard<std::mutex> hold(c.mutex);
        if (!openHere(c)) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return FALSE;
        }
        blocks = takeAllLocked(c);
        old = c.owner;
        c.owner = c.openWindow;
    }
    freeAll(blocks);
    // Sent after the lock is dropped, because a handler that calls back into the clipboard would
    // otherwise wait on a mutex its own sender holds.
    if (old != nullptr && IsWindow(old))
        SendMessageW(old, WM_DESTROYCLIPBOARD, 0, 0);
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data)
{
    Clipboard& c = clipboard();
    HANDLE replaced = nullptr;
    {
        std::lock_guard<std::mutex> hold(c.mutex);
        if (!openHere(c)) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return nullptr;
        }
        // The forced failure comes before the argument checks, so a set with a bad handle uses one
        // up too, but a set on a clipboard not open here does not.
        if (c.failures > 0 || c.owner == nullptr) {
            if (c.failures > 0)
                --c.failures;
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // Checked before the map is indexed: operator[] would leave an entry behind that counts as
        // an available format.
        if (format == 0 || data == nullptr || GlobalSize(data) == 0) {
            SetLastError(format == 0 ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
            return nullptr;
        }
        HANDLE& slot = c.data[format];
        // Setting the same handle again must not free it, or the map would keep a dead block.
        if (slot != data)
            replaced = slot;
        slot = data;
    }
    if (replaced != nullptr)
        GlobalFree(replaced);
    return data;
}

HANDLE GetClipboardData(UINT format)
{
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> hold(c.mutex);
    if (!openHere(c)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    auto at = c.data.find(format);
    return at == c.data.end() ? nullptr : at->second;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> hold(c.mutex);
    return c.data.count(format) != 0 ? TRUE : FALSE;
}

int CountClipboardFormats()
{
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> hold(c.mutex);
    return static_cast<int>(c.data.size());
}

HWND GetClipboardOwner()
{
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> hold(c.mutex);
    return c.owner != nullptr && IsWindow(c.owner) ? c.owner : nullptr;
}

HWND GetOpenClipboardWindow()
{
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> hold(c.mutex);
    return c.openThread != 0 ? c.openWindow : nullptr;
}

namespace KVTPlatform {

std::optional<std::wstring> ClipboardText()
{
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> hold(c.mutex);
    auto at = c.data.find(CF_UNICODETEXT);
    if (at == c.data.end())
        return std::nullopt;
    return BlockText(at->second);
}

std::wstring BlockText(HGLOBAL block)
{
    const auto* units = static_cast<const WCHAR*>(GlobalLock(block));
    const std::size_t count = GlobalSize(block) / sizeof(WCHAR);
    std::wstring text;
    // The size bounds the scan, so a block without a terminator ends at its last whole unit.
    for (std::size_t i = 0; units != nullptr && i < count && units[i] != 0; ++i)
        text.push_back(units[i]);
    GlobalUnlock(block);
    return text;
}

void FailClipboardSets(int count)
{
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> hold(c.mutex);
    c.failures = count;
}

void ResetClipboard()
{
    Clipboard& c = clipboard();
    std::vector<HANDLE> blocks;
    {
        std::lock_guard<std::mutex> hold(c.mutex);
        blocks = takeAllLocked(c);
        c.openThread = 0;
        c.openWindow = nullptr;
        c.owner = nullptr;
        c.failures = 0;
    }
    freeAll(blocks);
}

} // namespace KVTPlatform

/*
 * Keeps dropped file lists and a log of shell start requests in memory, both behind one lock.
 * MakeDrop registers a heap object and hands out its address as the handle; DragQueryFileW reads
 * through it, and DragFinish unregisters and deletes it. ShellExecuteExW appends to the log, which
 * ShellStarts copies out.
 */
#include "platform/ui/Shell.h"

#include <algorithm>
#include <mutex>
#include <set>

struct KVTDropTag {
    std::vector<std::wstring> paths;
};

namespace {

std::mutex g_lock;
std::set<HDROP> g_drops;
std::vector<KVTPlatform::ShellStart> g_starts;

std::wstring TextOf(LPCWSTR text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

} // namespace

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT units)
{
    std::lock_guard<std::mutex> hold(g_lock);
    // The handle is looked up before it is dereferenced, so null or one not in the set answers 0.
    if (drop == nullptr || g_drops.count(drop) == 0)
        return 0;
    if (index == 0xFFFFFFFFu)
        return static_cast<UINT>(drop->paths.size());
    if (index >= drop->paths.size())
        return 0;
    const std::wstring& path = drop->paths[index];
    if (buffer == nullptr)
        return static_cast<UINT>(path.size());
    if (units == 0)
        return 0;
    // With units 4 and a path of 10, 3 units are copied and buffer[3] ends them; the zero check
    // above keeps units - 1 from wrapping.
    const std::size_t copied = std::min<std::size_t>(path.size(), units - 1);
    std::copy_n(path.data(), copied, buffer);
    buffer[copied] = 0;
    return static_cast<UINT>(copied);
}

void DragFinish(HDROP drop)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_drops.erase(drop) != 0)
        delete drop;
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info)
{
    if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
        SetLastError(87);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    // The strings are copied, so the record does not depend on the caller's pointers.
    g_starts.push_back({TextOf(info->lpVerb), TextOf(info->lpFile), TextOf(info->lpParameters), info->hwnd,
                        info->fMask, info->nShow});
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(42)); // above 32: success
    info->hProcess = nullptr;
    return TRUE;
}

namespace KVTPlatform {

HDROP MakeDrop(const std::vector<std::wstring>& paths)
{
    auto* drop = new KVTDropTag{paths};
    std::lock_guard<std::mutex> hold(g_lock);
    g_drops.insert(drop);
    return drop;
}

std::size_t OpenDrops()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_drops.size();
}

std::vector<ShellStart> ShellStarts()
{
    std::lock_guard<std::mutex> hold(g_lock);
    return g_starts;
}

void ClearShellStarts()
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_starts.clear();
}

} // namespace KVTPlatform

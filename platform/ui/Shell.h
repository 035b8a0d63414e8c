#pragma once

// Files dropped on a window and the shell's program start. A drop is made
// by a test (KVTPlatform::MakeDrop) and read as the system hands it to a
// WM_DROPFILES handler; a shell start is only recorded, never run.

#include "platform/ui/Window.h"

#include <string>
#include <vector>

struct KVTDropTag;
using HDROP = KVTDropTag*;

// 0xFFFFFFFF as the index: the number of files. A null buffer: the path's
// length in units without its terminator. Otherwise the path is copied,
// cut to units - 1 and terminated; the answer is the units copied.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT units);
// Frees the drop; a drop is freed once.
void DragFinish(HDROP drop);

constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x40;
constexpr int SW_SHOWNORMAL = 1;

struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    HANDLE hProcess;
};

// Records the request and starts nothing: TRUE, no process handle.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

namespace KVTPlatform {

// A drop of these paths, freed by DragFinish.
HDROP MakeDrop(const std::vector<std::wstring>& paths);
// Drops made and not yet freed.
std::size_t OpenDrops();

struct ShellStart {
    std::wstring verb, file, parameters;
    HWND owner;
    ULONG mask;
    int show;
};
// The shell starts asked for since the last clear, in order.
std::vector<ShellStart> ShellStarts();
void ClearShellStarts();

} // namespace KVTPlatform

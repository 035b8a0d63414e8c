/*
 * Cuts "/"-separated paths down in place, where the result is never longer than the input and so
 * needs no buffer size, and asks the file system whether a path exists.
 */
#include "platform/kernel/Paths.h"

#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"

#include <cwchar>

#include <sys/stat.h>

void PathStripPathW(LPWSTR path)
{
    if (path == nullptr)
        return;
    std::size_t length = std::wcslen(path);
    // A separator that ends the path belongs to its last part.
    std::size_t end = length;
    if (end > 0 && path[end - 1] == L'/')
        --end;
    std::size_t start = end;
    while (start > 0 && path[start - 1] != L'/')
        --start;
    if (start == 0)
        return;
    // The two ranges can overlap, so this is a move and not a copy; the + 1 brings the terminator
    // along.
    std::wmemmove(path, path + start, length - start + 1);
}

void PathRemoveExtensionW(LPWSTR path)
{
    if (path == nullptr)
        return;
    wchar_t* dot = nullptr;
    for (wchar_t* at = path; *at != 0; ++at) {
        // A separator forgets the dots before it, so "a.b/c" stays whole.
        if (*at == L'/')
            dot = nullptr;
        else if (*at == L'.')
            dot = at;
    }
    if (dot != nullptr)
        *dot = 0;
}

BOOL PathFileExistsW(LPCWSTR path)
{
    if (path == nullptr || *path == 0) {
        SetLastError(2);
        return FALSE;
    }
    struct stat status{};
    if (::stat(KVTPlatform::NativePath(path).c_str(), &status) != 0) {
        SetLastError(2);
        return FALSE;
    }
    return TRUE;
}

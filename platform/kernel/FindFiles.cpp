/*
 * Answers a folder search from a snapshot: FindFirstFileW reads the whole folder, keeps the
 * entries whose names match, sorts them and hands out the first, and FindNextFileW walks that list
 * without going back to the disk. The handle is the address of the Search, and a set of open
 * addresses tells whether a handle is valid before it is used. The snapshot stays in memory until
 * FindClose, also after the last name was given.
 */
#include "platform/kernel/FindFiles.h"

#include "platform/Text.h"
#include "platform/kernel/Kernel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// One match as it was at listing time. The folded name is stored because matching and then many
// comparisons while sorting need it.
struct Found {
    std::wstring name;
    std::wstring folded;
    DWORD attributes = 0;
    std::uint64_t size = 0;
    std::uint64_t written = 0; // 100 ns since 1601
};

// `next` is the index of the entry FindNextFileW gives next; it equals the list's size once all
// were given.
struct Search {
    std::vector<Found> names;
    std::size_t next = 0;
};

// The lock covers the set and also the `next` of the searches in it, which FindNextFileW advances
// while holding it.
struct Searches {
    std::mutex lock;
    std::set<Search*> open;
};

Searches& Table()
{
    static Searches* table = new Searches; // outlives every static user
    return *table;
}

std::wstring Folded(std::wstring_view text)
{
    std::wstring out(text);
    for (wchar_t& c : out)
        c = KVTPlatform::LowerUnit(c);
    return out;
}

// Splits the count into halves: 0x123456789 gives low 0x23456789 and high 1.
FILETIME FileTimeOf(std::uint64_t value)
{
    return {static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

// Clears the whole record first, so nothing of an earlier entry remains in it. The name must be
// shorter than MAX_PATH, which FindFirstFileW ensures; at 259 units the terminator takes the last
// element. The write time stands in for all three times.
void Fill(const Found& from, WIN32_FIND_DATAW& to)
{
    to = WIN32_FIND_DATAW{};
    to.dwFileAttributes = from.attributes;
    to.ftCreationTime = to.ftLastAccessTime = to.ftLastWriteTime = FileTimeOf(from.written);
    to.nFileSizeHigh = static_cast<DWORD>(from.size >> 32);
    to.nFileSizeLow = static_cast<DWORD>(from.size & 0xFFFFFFFFu);
    std::wmemcpy(to.cFileName, from.name.data(), from.name.size());
    to.cFileName[from.name.size()] = L'\0';
}

// On a mismatch the last "*" swallows one more unit and matching resumes behind it. For "*ab" and
// "aab": the first "a" matches, "b" fails on the second "a", so the star takes the first "a" and
// "ab" matches the rest. Earlier stars need no second look, since the last one can absorb whatever
// they could.
bool Match(const wchar_t* p, const wchar_t* pEnd, const wchar_t* n, const wchar_t* nEnd)
{
    // Greedy with one back-track point: linear in practice, never recursive.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (n != nEnd) {
        if (p != pEnd && *p == L'*') {
            star = ++p;
            resume = n;
        } else if (p != pEnd && (*p == L'?' || *p == *n)) {
            ++p;
            ++n;
        } else if (star != nullptr) {
            p = star;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p != pEnd && *p == L'*')
        ++p;
    return p == pEnd;
}

} // namespace

bool KVTPlatform::MatchesFilePattern(std::wstring_view pattern, std::wstring_view name)
{
    const std::wstring p = Folded(pattern), n = Folded(name);
    return Match(p.data(), p.data() + p.size(), n.data(), n.data() + n.size());
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found)
{
    if (pattern == nullptr || found == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::wstring whole(pattern);
    const std::size_t cut = whole.find_last_of(L"/\\");
    // Without a separator the current folder is searched; a separator at the very start means the
    // root, whose substr(0, 0) would be empty.
    const std::wstring folder = cut == std::wstring::npos ? L"." : cut == 0 ? L"/" : whole.substr(0, cut);
    const std::wstring last = cut == std::wstring::npos ? whole : whole.substr(cut + 1);
    // A pattern ending in a separator names no entry, so it is refused before the folder is
    // opened.
    if (last.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string native = KVTPlatform::NativePath(folder);
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            ::close(fd);
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_unique<Search>();
    const std::wstring foldedPattern = Folded(last);
    while (dirent* entry = ::readdir(dir)) {
        const std::string bytes = entry->d_name;
        if (bytes == "." || bytes == "..")
            continue;
        Found one;
        one.name = KVTPlatform::WidePath(bytes);
        if (one.name.size() >= MAX_PATH)
            continue;
        one.folded = Folded(one.name);
        if (!Match(foldedPattern.data(), foldedPattern.data() + foldedPattern.size(), one.folded.data(),
                   one.folded.data() + one.folded.size()))
            continue;
        struct stat info {};
        // Flag 0 follows symbolic links, so a link to a folder is listed as a folder. A dangling
        // link fails here and stays in the list with size and time 0.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0) {
            one.attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
            // Read-only means no write bit for anyone: 0444 is, 0644 is not, whoever is asking.
            if ((info.st_mode & 0222) == 0)
                one.attributes |= FILE_ATTRIBUTE_READONLY;
            one.size = static_cast<std::uint64_t>(info.st_size);
            // Moves the epoch from 1970 to 1601, then counts in 100 ns: 1 s and 200 ns after 1970
            // becomes 11644473601 * 10000000 + 2. A time not after 1601 stays 0, as the unsigned
            // field cannot hold a negative one.
            const auto seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec) + 11644473600LL;
            if (seconds > 0)
                one.written = static_cast<std::uint64_t>(seconds) * 10000000u +
                              static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 100u;
        } else {
            one.attributes = FILE_ATTRIBUTE_ARCHIVE; // gone or unreadable since the listing
        }
        search->names.push_back(std::move(one));
    }
    ::closedir(dir);
    if (search->names.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The second comparison gives a fixed order to names differing only in case, which a POSIX
    // folder can hold side by side.
    std::sort(search->names.begin(), search->names.end(), [](const Found& a, const Found& b) {
        return a.folded != b.folded ? KVTPlatform::wcscoll(a.folded.c_str(), b.folded.c_str()) < 0
                                    : KVTPlatform::wcscoll(a.name.c_str(), b.name.c_str()) < 0;
    });
    Fill(search->names[0], *found);
    search->next = 1;
    Searches& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    // Ownership passes from the unique_ptr to the table; from here FindClose frees the search.
    Search* handle = search.release();
    table.open.insert(handle);
    return handle;
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* found)
{
    Searches& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    auto* search = static_cast<Search*>(handle);
    // The lookup compares the address without reading through it, so a closed or foreign handle is
    // refused before `search` is dereferenced. Holding the lock to the end keeps FindClose from
    // deleting the search meanwhile.
    if (table.open.count(search) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (found == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // `next` stays put here, so further calls give the same answer.
    if (search->next >= search->names.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    Fill(search->names[search->next++], *found);
    return TRUE;
}

BOOL FindClose(HANDLE handle)
{
    Searches& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    auto* search = static_cast<Search*>(handle);
    // Erasing first makes a second close of the handle fail instead of deleting twice.
    if (table.open.erase(search) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete search;
    return TRUE;
}

/*
 * Checks file searches on two levels: the pattern matcher alone against a table of pairs, then
 * whole searches over a scratch folder with known entries. FindAll walks a search from its first
 * name to its end and, on the way, checks how the end is reported and that a closed search is
 * refused. Order, details and errors are then compared with what the folder holds.
 */
#include "platform/kernel/FindFiles.h"

#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"
#include "tests/platform/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// Every name a search finds, in its order, or the last error when none.
std::vector<std::wstring> FindAll(const std::wstring& pattern, DWORD* error = nullptr)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        // Written only when the search could not start; after a success the caller's variable
        // keeps its old value.
        if (error != nullptr)
            *error = GetLastError();
        return names;
    }
    // The first call has already filled in one entry, so it is stored before the next is asked
    // for.
    do
        names.push_back(data.cFileName);
    while (FindNextFileW(search, &data));
    // Read before the search is closed, because a later call may replace the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search)) << "a closed search is no handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindNextFileW(search, &data));
    return names;
}

} // namespace

TEST(FindFiles, PatternsMatchWithoutRegardToCase)
{
    struct Case {
        const wchar_t* pattern;
        const wchar_t* name;
        bool matches;
    };
    // A star takes a run of any length, even none, so `*.kvt` takes `.kvt`; a question mark takes
    // exactly one character, so `a?c` refuses `ac`. `*a*b` refuses `aba` because the last `a` is
    // left over.
    const Case cases[] = {
        {L"*.kvt", L"plan.kvt", true},   {L"*.kvt", L"PLAN.KVT", true},   {L"*.KVT", L"plan.Kvt", true},
        {L"*.kvt", L"plan.kvtx", false}, {L"*.kvt", L"plan.kv", false},   {L"*.kvt", L".kvt", true},
        {L"a?c", L"abc", true},          {L"a?c", L"ac", false},          {L"*a*b*", L"xxaxxbxx", true},
        {L"*a*b", L"ab", true},          {L"*a*b", L"aba", false},        {L"*", L"", true},
        {L"\u00c9*", L"\u00e9t\u00e9", true}, {L"**.kvt", L"x.kvt", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KVTPlatform::MatchesFilePattern(c.pattern, c.name), c.matches)
            << std::string(c.pattern, c.pattern + std::wcslen(c.pattern)) << " / "
            << std::string(c.name, c.name + std::wcslen(c.name));
}

TEST(FindFiles, FindsMatchingNamesInFoldedNameOrder)
{
    KVTTest::ScratchFolder folder;
    for (const char* name : {"b.kvt", "A.KVT", "c.txt", "Plan.Kvt", "plan.kvt.bak", "\xFF.kvt"})
        folder.file(name, "x");
    folder.file("sized.kvt", std::string(70000, 'y'));
    ASSERT_EQ(::mkdir((folder.path + "/d.kvt").c_str(), 0700), 0);
    const std::wstring base = KVTPlatform::WidePath(folder.path);
    // A byte that is not UTF-8 is carried as 0xDC00 plus its value, here 0xDC00 + 0xFF = 0xDCFF.
    // That is a lone surrogate, which valid UTF-8 never yields, so the byte can be restored.
    const std::wstring odd = std::wstring(1, wchar_t(0xDCFF)) + L".kvt";
    EXPECT_EQ(FindAll(base + L"/*.kvt"),
              (std::vector<std::wstring>{L"A.KVT", L"b.kvt", L"d.kvt", L"Plan.Kvt", L"sized.kvt", odd}));
    EXPECT_EQ(FindAll(base + L"\\*.KVT").size(), 6u) << "either separator";

    // The entry's details: a folder, a size, a name that is not UTF-8 as
    // the file-name rule carries it.
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((base + L"/d*").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    FindClose(search);
    search = FindFirstFileW((base + L"/sized.*").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 70000u);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    FindClose(search);
    EXPECT_EQ(KVTPlatform::NativePath(base + L"/" + odd), folder.path + "/\xFF.kvt");

    DWORD error = 0;
    EXPECT_TRUE(FindAll(base + L"/*.pdf", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(FindAll(base + L"/missing/*.kvt", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(FindAll(base + L"/b.kvt/*.kvt", &error).empty()) << "a file is no folder";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // A path that ends in its separator leaves no name to look for, which counts as nothing found,
    // not as a missing folder.
    EXPECT_TRUE(FindAll(base + L"/", &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirstFileW(nullptr, &data), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindClose(nullptr));
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

/*
 * Checks the shell calls: querying dropped files, recording program starts without running them,
 * and testing whether a path exists. Open drops and recorded starts are counted outside the tests,
 * so each test finishes its drop or clears the list to get exact counts.
 */
#include "platform/kernel/Files.h"
#include "platform/kernel/Paths.h"
#include "platform/ui/Shell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

TEST(Drops, CountLengthAndCopiesCutToTheBufferUntilFinished)
{
    // 305 characters, longer than the classic MAX_PATH of 260, so a fixed-size path buffer would
    // show.
    const std::wstring longPath = L"/tmp/" + std::wstring(300, L'a');
    HDROP drop = KVTPlatform::MakeDrop({L"/tmp/one", longPath});
    EXPECT_EQ(KVTPlatform::OpenDrops(), 1u);
    // The index 0xFFFFFFFF asks for the number of files. A real index with a null buffer asks for
    // that path's length without its terminator.
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0), 2u);
    EXPECT_EQ(DragQueryFileW(drop, 1, nullptr, 0), longPath.size());
    wchar_t small[8];
    // Eight units hold seven characters and the terminator, so /tmp/one loses its last letter and
    // the call returns 7.
    EXPECT_EQ(DragQueryFileW(drop, 0, small, 8), 7u);
    EXPECT_STREQ(small, L"/tmp/on");
    std::wstring whole(longPath.size() + 1, L'\0');
    EXPECT_EQ(DragQueryFileW(drop, 1, whole.data(), static_cast<UINT>(whole.size())), longPath.size());
    // Compared through c_str() because whole also holds the terminator as an element of its own.
    EXPECT_EQ(whole.c_str(), longPath);
    EXPECT_EQ(DragQueryFileW(drop, 2, small, 8), 0u);
    DragFinish(drop);
    EXPECT_EQ(KVTPlatform::OpenDrops(), 0u);
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0), 0u); // gone
    DragFinish(drop);                                            // once only
}

TEST(ShellExecuteExW, RecordsAndStartsNothing)
{
    // Starts recorded earlier in the same process would otherwise add to the count.
    KVTPlatform::ClearShellStarts();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"open";
    info.lpFile = L"explorer.exe";
    info.nShow = SW_SHOWNORMAL;
    EXPECT_TRUE(ShellExecuteExW(&info));
    // The mask asks for a process handle, but nothing was started, so it stays null.
    EXPECT_EQ(info.hProcess, nullptr);
    const auto starts = KVTPlatform::ShellStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].verb, L"open");
    EXPECT_EQ(starts[0].file, L"explorer.exe");
    EXPECT_EQ(starts[0].mask, SEE_MASK_NOCLOSEPROCESS);
    EXPECT_EQ(starts[0].show, SW_SHOWNORMAL);
    // A structure with the wrong size is refused before it is recorded, so the count stays at 1.
    info.cbSize = 0;
    EXPECT_FALSE(ShellExecuteExW(&info));
    EXPECT_EQ(KVTPlatform::ShellStarts().size(), 1u);
}

TEST(PathFileExistsW, ExistingFilesAndFoldersOnly)
{
    // mkstemp replaces the X characters in place, so this must be a writable array. It also
    // creates the file, which remains after close.
    char name[] = "/tmp/ovshellXXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    close(file);
    const std::wstring path = KVTPlatform::WidePath(name);
    EXPECT_TRUE(PathFileExistsW(path.c_str()));
    EXPECT_TRUE(PathFileExistsW(L"/tmp"));
    // The same path is asked about before and after removal, so the answer must come from the disk
    // each time.
    std::remove(name);
    EXPECT_FALSE(PathFileExistsW(path.c_str()));
    EXPECT_FALSE(PathFileExistsW(L""));
    EXPECT_FALSE(PathFileExistsW(nullptr));
}

} // namespace

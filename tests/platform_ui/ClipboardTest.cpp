#include "platform/ui/Clipboard.h"

#include "tests/platform_ui/support/MessageLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

using namespace KVTPlatform;

namespace {

HGLOBAL textBlock(const std::wstring& text)
{
    HGLOBAL block = GlobalAlloc(GHND, (text.size() + 1) * sizeof(WCHAR));
    auto* units = static_cast<WCHAR*>(GlobalLock(block));
    std::memcpy(units, text.c_str(), text.size() * sizeof(WCHAR));
    GlobalUnlock(block);
    return block;
}

bool putText(HWND owner, const std::wstring& text)
{
    if (!OpenClipboard(owner))
        return false;
    EmptyClipboard();
    HGLOBAL block = textBlock(text);
    const bool put = SetClipboardData(CF_UNICODETEXT, block) == block;
    if (!put)
        GlobalFree(block);
    CloseClipboard();
    return put;
}

struct Clipboards : ::testing::Test {
    HWND window = nullptr;
    void SetUp() override
    {
        ResetClipboard();
        window = KVTTest::makeLoggingWindow(0, 0, 50, 50);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        ResetClipboard();
        DestroyWindow(window);
        KVTTest::takeLogged();
    }
};

} // namespace

TEST_F(Clipboards, ATextPutIsReadBackAndFreedByTheNextEmpty)
{
    const std::size_t before = LiveGlobalBlocks();
    ASSERT_TRUE(putText(window, L"say \\\"hi\\\",\"a,b\"\r\n"));
    EXPECT_EQ(ClipboardText(), std::wstring(L"say \\\"hi\\\",\"a,b\"\r\n"));
    EXPECT_EQ(GetClipboardOwner(), window);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));

    ASSERT_TRUE(OpenClipboard(window));
    EXPECT_EQ(GetOpenClipboardWindow(), window);
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::wstring(static_cast<const WCHAR*>(GlobalLock(data))), L"say \\\"hi\\\",\"a,b\"\r\n");
    GlobalUnlock(data);
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr); // closed
    EXPECT_EQ(LiveGlobalBlocks(), before + 1);

    ASSERT_TRUE(putText(window, L""));
    EXPECT_EQ(ClipboardText(), std::wstring());
    EXPECT_EQ(LiveGlobalBlocks(), before + 1); // the first block went with the empty
    EXPECT_EQ(CountClipboardFormats(), 1);
    ResetClipboard();
    EXPECT_EQ(LiveGlobalBlocks(), before);
}

TEST_F(Clipboards, AFailedSetLeavesTheBlockToTheCallerAndTheOldTextInPlace)
{
    struct Case {
        const char* name;
        std::function<HANDLE(HGLOBAL)> set;
    };
    const Case cases[] = {
        {"not open", [](HGLOBAL b) { return SetClipboardData(CF_UNICODETEXT, b); }},
        {"open without an owner",
         [](HGLOBAL b) {
             OpenClipboard(nullptr);
             EmptyClipboard();
             HANDLE h = SetClipboardData(CF_UNICODETEXT, b);
             CloseClipboard();
             return h;
         }},
        {"a refused set",
         [this](HGLOBAL b) {
             FailClipboardSets(1);
             OpenClipboard(window);
             HANDLE h = SetClipboardData(CF_UNICODETEXT, b);
             CloseClipboard();
             return h;
         }},
        {"format 0",
         [this](HGLOBAL b) {
             OpenClipboard(window);
             HANDLE h = SetClipboardData(0, b);
             CloseClipboard();
             return h;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(putText(window, L"old"));
        HGLOBAL block = textBlock(L"new");
        EXPECT_EQ(c.set(block), nullptr);
        EXPECT_EQ(GlobalSize(block), 4 * sizeof(WCHAR)); // still the caller's
        EXPECT_EQ(GlobalFree(block), nullptr);
        if (std::string(c.name) != "open without an owner") {
            EXPECT_EQ(ClipboardText(), std::wstring(L"old"));
        }
    }
    // A freed block is refused too.
    ASSERT_TRUE(OpenClipboard(window));
    HGLOBAL dead = textBlock(L"x");
    GlobalFree(dead);
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, dead), nullptr);
    CloseClipboard();
    EXPECT_EQ(ClipboardText(), std::wstring(L"old"));
}

TEST_F(Clipboards, OneThreadHoldsItOpenAndANewOwnerTellsTheOldOne)
{
    ASSERT_TRUE(OpenClipboard(window));
    bool openedElsewhere = true;
    std::thread([&] { openedElsewhere = OpenClipboard(nullptr) != FALSE; }).join();
    EXPECT_FALSE(openedElsewhere);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    std::thread([&] {
        openedElsewhere = OpenClipboard(nullptr) != FALSE;
        CloseClipboard();
    }).join();
    EXPECT_TRUE(openedElsewhere);

    HWND other = KVTTest::makeLoggingWindow(0, 0, 10, 10);
    ASSERT_TRUE(putText(window, L"a"));
    KVTTest::takeLogged();
    ASSERT_TRUE(putText(other, L"b"));
    const auto told = KVTTest::takeLogged(WM_DESTROYCLIPBOARD);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].hwnd, window);
    EXPECT_EQ(GetClipboardOwner(), other);
    DestroyWindow(other);
}

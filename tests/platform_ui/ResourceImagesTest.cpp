/*
 * Writes small text resource modules into a scratch folder, loads them with LoadLibraryW and
 * checks what the resource calls make of them. Icons, dialogs and their initial data come from one
 * shared module text, while the file bitmap tests write a PNG beside a module that names it.
 * Pixels are read back through GetBitmapBits and compared as 0xRRGGBB. Modules are freed only
 * after the loads that use them are done.
 */
#include "platform/kernel/Library.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ImageList.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/PngBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace KVTPlatform;

namespace {

// The icon and the bitmap share number 2043 on purpose, with different sizes, so a lookup that
// ignores the kind would be caught. The initial data also names control 99, which dialog 212 does
// not have.
constexpr const char* ImageModule = "KVTResources 1\n"
                               "icon 2043 12 12 0xE5E6E1 0x000000\n"
                               "bitmap 2043 4 4 0xFFFFFF 0xFFFFFF\n"
                               "dialog 212 0 0 100 50 0x40000000 \"\"\n"
                               "  control 11 \"EDIT\" 0 0 50 14 0x50810000 \"\"\n"
                               "end\n"
                               "init 212\n"
                               "  data 11 0x000C \"from the initial data\"\n"
                               "  data 99 0x000C \"no such control\"\n"
                               "end\n";

// Returns FALSE for every message, which leaves all handling to the dialog manager.
INT_PTR CALLBACK_none(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST(ResourceImages, IconsLoadAsTheirOwnBitmaps)
{
    KVTTest::ScratchFolder folder;
    HMODULE module = LoadLibraryW(folder.file("Res.dll", ImageModule).c_str());
    ASSERT_NE(module, nullptr);
    HICON icon = LoadIconW(module, MAKEINTRESOURCEW(2043));
    ASSERT_NE(icon, nullptr);
    // A number that the module does not list gives null, not some other icon.
    EXPECT_EQ(LoadIconW(module, MAKEINTRESOURCEW(2044)), nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP header{};
    GetObjectW(info.hbmColor, sizeof header, &header);
    EXPECT_EQ(header.bmWidth, 12); // the icon, not the bitmap of the same number
    // Room for 12 * 12 pixels of four bytes; index 12 + 5 below is column 5 of row 1.
    std::uint32_t pixels[144];
    GetBitmapBits(info.hbmColor, sizeof pixels, pixels);
    // The module text holds the colour with red in the lowest byte, so 0xE5E6E1 there reads as
    // 0xE1E6E5 here.
    EXPECT_EQ(pixels[12 + 5] & 0xFFFFFFu, 0xE1E6E5u); // the face, 0xRRGGBB
    DeleteObject(info.hbmColor);

    HIMAGELIST list = ImageList_Create(12, 12, ILC_COLOR32 | ILC_MASK, 1, 1);
    // Returns the index of the new image, so the first one added is 0.
    EXPECT_EQ(ImageList_AddIcon(list, icon), 0);
    EXPECT_EQ(ImageList_GetImageCount(list), 1);
    ImageList_Destroy(list);
    // The icon is still the caller's after being added to a list, even once that list is
    // destroyed. Destroying it succeeds once; after that the handle is refused.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon));
    FreeLibrary(module);
}

TEST(ResourceImages, InitialDataReachesTheDialogsControls)
{
    KVTTest::ScratchFolder folder;
    HMODULE module = LoadLibraryW(folder.file("Res.dll", ImageModule).c_str());
    ASSERT_NE(module, nullptr);
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(212), nullptr, CALLBACK_none, 0);
    ASSERT_NE(dialog, nullptr);
    // Succeeds although one data line names a control that does not exist: that line must not stop
    // the other from being applied.
    EXPECT_TRUE(ApplyDialogInitData(dialog, module, 212));
    wchar_t text[64];
    GetDlgItemTextW(dialog, 11, text, 64);
    EXPECT_EQ(std::wstring(text), L"from the initial data");
    // The module has no initial data numbered 213, and this is reported as failure.
    EXPECT_FALSE(ApplyDialogInitData(dialog, module, 213));
    DestroyWindow(dialog);
    FreeLibrary(module);
}

// Builds the string from a byte range, not from a C string, so zero bytes inside the PNG are kept.
std::string PngText(int width, int height, std::uint32_t colour)
{
    const std::vector<std::uint8_t> png = KVTTest::MakePng(width, height, colour);
    return std::string(png.begin(), png.end());
}

// Asks for just four bytes, so it works for a bitmap of any size. The value starts at 0, so a read
// that copies nothing yields 0, and the mask drops the top byte.
std::uint32_t FirstPixel(HBITMAP bitmap)
{
    std::uint32_t pixel = 0;
    GetBitmapBits(bitmap, sizeof pixel, &pixel);
    return pixel & 0xFFFFFFu;
}

// A bitmap naming a PNG beside its module: each load is a bitmap of its own
// (freeing one leaves the next whole), and a module loaded again reads the
// file as it is then.
TEST(ResourceImages, FileBitmapsAreEachTheirOwnAndFollowTheModule)
{
    KVTTest::ScratchFolder folder;
    const std::string text = "KVTResources 1\nbitmap 2038 \"picture.png\"\n";
    // The picture is written before the module is loaded, so it is in place however early the file
    // is read.
    folder.file("picture.png", PngText(6, 4, 0x102030));
    HMODULE module = LoadLibraryW(folder.file("Res.dll", text).c_str());
    ASSERT_NE(module, nullptr);
    HBITMAP first = LoadBitmapW(module, MAKEINTRESOURCEW(2038));
    HBITMAP second = LoadBitmapW(module, MAKEINTRESOURCEW(2038));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    BITMAP header{};
    ASSERT_EQ(GetObjectW(second, sizeof header, &header), static_cast<INT>(sizeof header));
    EXPECT_EQ(header.bmWidth, 6);
    EXPECT_EQ(header.bmHeight, 4);
    EXPECT_EQ(header.bmBitsPixel, 32);
    EXPECT_EQ(FirstPixel(first), 0x102030u); // BGRA in memory: 0xRRGGBB read as a word
    // The first bitmap is deleted before the second is read again, which would fail if both
    // handles shared their pixels.
    EXPECT_TRUE(DeleteObject(first));
    EXPECT_EQ(FirstPixel(second), 0x102030u);
    EXPECT_TRUE(DeleteObject(second));
    EXPECT_EQ(LoadBitmapW(module, MAKEINTRESOURCEW(2039)), nullptr);
    // The module has to be freed before the picture changes, because the test is about what a
    // fresh load sees.
    FreeLibrary(module);

    // Size and colour both differ from the first picture, so an image left over from the earlier
    // load would show up in either check.
    folder.file("picture.png", PngText(3, 2, 0x405060));
    module = LoadLibraryW(folder.file("Res.dll", text).c_str());
    ASSERT_NE(module, nullptr);
    HBITMAP again = LoadBitmapW(module, MAKEINTRESOURCEW(2038));
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(GetObjectW(again, sizeof header, &header), static_cast<INT>(sizeof header));
    EXPECT_EQ(header.bmWidth, 3);
    EXPECT_EQ(FirstPixel(again), 0x405060u);
    DeleteObject(again);
    FreeLibrary(module);
}

// Threads loading one file bitmap at once each get a whole bitmap of it.
TEST(ResourceImages, ThreadsLoadingOneFileBitmapEachGetItWhole)
{
    KVTTest::ScratchFolder folder;
    folder.file("picture.png", PngText(5, 5, 0x0A0B0C));
    HMODULE module = LoadLibraryW(folder.file("Res.dll", "KVTResources 1\nbitmap 7 \"picture.png\"\n").c_str());
    ASSERT_NE(module, nullptr);
    // One slot per load, sized before the threads start. Thread t writes only slots t * 25 to t *
    // 25 + 24 (thread 2 has 50 to 74), so no lock is needed.
    std::vector<std::uint32_t> seen(4 * 25, 0);
    std::vector<std::thread> threads;
    // The lambda takes t by value, since the loop changes it while earlier threads are running.
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < 25; ++i) {
                HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(7));
                // A failed load is stored as 0, which can't match the picture's colour, so the
                // check after the joins reports it.
                seen[t * 25 + i] = bitmap != nullptr ? FirstPixel(bitmap) : 0;
                DeleteObject(bitmap);
            }
        });
    // All threads must be joined before seen is read and before the module is freed.
    for (std::thread& thread : threads)
        thread.join();
    for (std::uint32_t pixel : seen)
        EXPECT_EQ(pixel, 0x0A0B0Cu);
    FreeLibrary(module);
}

} // namespace

#include "platform/kernel/Library.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ImageList.h"

#include "tests/platform/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>

using namespace KVTPlatform;

namespace {

constexpr const char* Module = "KVTResources 1\n"
                               "icon 2043 12 12 0xE5E6E1 0x000000\n"
                               "bitmap 2043 4 4 0xFFFFFF 0xFFFFFF\n"
                               "dialog 212 0 0 100 50 0x40000000 \"\"\n"
                               "  control 11 \"EDIT\" 0 0 50 14 0x50810000 \"\"\n"
                               "end\n"
                               "init 212\n"
                               "  data 11 0x000C \"from the initial data\"\n"
                               "  data 99 0x000C \"no such control\"\n"
                               "end\n";

INT_PTR CALLBACK_none(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

TEST(ResourceImages, IconsLoadAsTheirOwnBitmaps)
{
    KVTTest::ScratchFolder folder;
    HMODULE module = LoadLibraryW(folder.file("Res.dll", Module).c_str());
    ASSERT_NE(module, nullptr);
    HICON icon = LoadIconW(module, MAKEINTRESOURCEW(2043));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconW(module, MAKEINTRESOURCEW(2044)), nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP header{};
    GetObjectW(info.hbmColor, sizeof header, &header);
    EXPECT_EQ(header.bmWidth, 12); // the icon, not the bitmap of the same number
    std::uint32_t pixels[144];
    GetBitmapBits(info.hbmColor, sizeof pixels, pixels);
    EXPECT_EQ(pixels[12 + 5] & 0xFFFFFFu, 0xE1E6E5u); // the face, 0xRRGGBB
    DeleteObject(info.hbmColor);

    HIMAGELIST list = ImageList_Create(12, 12, ILC_COLOR32 | ILC_MASK, 1, 1);
    EXPECT_EQ(ImageList_AddIcon(list, icon), 0);
    EXPECT_EQ(ImageList_GetImageCount(list), 1);
    ImageList_Destroy(list);
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon));
    FreeLibrary(module);
}

TEST(ResourceImages, InitialDataReachesTheDialogsControls)
{
    KVTTest::ScratchFolder folder;
    HMODULE module = LoadLibraryW(folder.file("Res.dll", Module).c_str());
    ASSERT_NE(module, nullptr);
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(212), nullptr, CALLBACK_none, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(ApplyDialogInitData(dialog, module, 212));
    wchar_t text[64];
    GetDlgItemTextW(dialog, 11, text, 64);
    EXPECT_EQ(std::wstring(text), L"from the initial data");
    EXPECT_FALSE(ApplyDialogInitData(dialog, module, 213));
    DestroyWindow(dialog);
    FreeLibrary(module);
}

} // namespace

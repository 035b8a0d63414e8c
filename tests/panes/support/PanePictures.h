#pragma once
// Both content browser panes shown at a readable size and written as PNGs
// to the tests' picture folder, for a person to look at.

#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/ui/Window.h"
#include "tests/support/PictureFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace KVTTest {

inline void WritePanePictures(HWND sheetList, HWND thumbnails, const std::wstring& prefix)
{
    const struct {
        HWND window;
        int width, height;
        const wchar_t* name;
    } shots[] = {{sheetList, 620, 140, L"-sheet-list.png"}, {thumbnails, 300, 330, L"-thumbnails.png"}};
    for (const auto& shot : shots) {
        SetWindowPos(shot.window, nullptr, 0, 0, shot.width, shot.height, SWP_NOMOVE | SWP_NOZORDER);
        ShowWindow(shot.window, SW_SHOW);
        UpdateWindow(shot.window);
        const std::wstring path = KVTPlatform::WidePath(KVTTest::PictureFolder()) + L"/" + prefix + shot.name;
        EXPECT_TRUE(KVTPlatform::WriteWindowPng(shot.window, path.c_str()));
    }
}

} // namespace KVTTest

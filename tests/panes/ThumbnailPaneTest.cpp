// The thumbnail pane: the size choice and its registry value, the rows
// across a size switch, a cell's picture fitted and centred, a cell
// without pixels drawn as its frame only, and the moves by nearest item.

#include "EnsembleViewer/panes/ThumbnailCtrl.h"
#include "EnsembleViewer/shell/HostStandIns.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "EnsembleViewer/ui/framework/ContentMediators.h"

#include "platform/com/ClassRegistry.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"
#include "platform/ui/ListView.h"
#include "tests/panes/support/ItemTexts.h"
#include "tests/panes/support/Thumbnails.h"
#include "tests/support/TestViewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace OvPanes;
using KVTTest::TestViewer;

namespace {

// Four items are handed to the mediator before a pane exists, so make() ends with a filled list.
// Tests that need a stored choice must call store() before make(), because activating the pane
// reads the value and writes it back.
struct Fixture : ::testing::Test {
    Fixture() : viewer(KVTComObject<IOvEnsembleViewer>::Create<TestViewer>())
    {
        KVTPlatform::RegistryUseMemory();
        CoInitialize(nullptr);
        OvRegisterHostUiObjectStandIn();
        // The script is shared by all tests, so it is reset here; otherwise a call recorded by an
        // earlier test could satisfy a search in its calls.
        OvHostUi() = OvHostUiScript{};
        resources = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
        viewer->mediatorList.push_back(&mediator);
        // The last size is 0 x 0, the cell without pixels.
        const LONG sizes[][2] = {{200, 100}, {100, 100}, {50, 400}, {0, 0}};
        for (int i = 0; i < 4; ++i) {
            auto item = std::make_unique<ContentBrowserItem>(nullptr, nullptr, nullptr);
            item->index = i;
            KVTTest::SetItemText(item->title, (L"Sheet " + std::to_wstring(i + 1)).c_str());
            item->thumbnail = KVTTest::MakeThumbnail(sizes[i][0], sizes[i][1]);
            // The map holds plain pointers and owned keeps the items alive. The pointer must be
            // taken before the move below, which leaves item null.
            items.emplace(static_cast<double>(i), item.get());
            owned.push_back(std::move(item));
        }
        ContentReplaceMessage replace(&items, true, nullptr);
        mediator.handle(replace);
    }
    ~Fixture() override
    {
        // The pane goes first, while the viewer, the mediator and the resource module it was
        // created with still exist. It is null in a test that never called make().
        if (pane != nullptr)
            pane->Release();
        viewer->Release();
        FreeLibrary(resources);
        CoUninitialize();
    }
    void make()
    {
        pane = KVTComObject<IThumbnailCtrl2>::Create<CThumbnailCtrl>(resources);
        pane->InPlaceActivate(nullptr);
        pane->SetViewer(static_cast<IDispatch*>(viewer));
    }
    // The stored choice, or -1 when there is none.
    static long stored()
    {
        OvRegistryKey key;
        DWORD value = 0;
        if (OpenUserInterfaceKey(key, L"Ensemble Viewer") != 0 || key.QueryDWORDValue(L"Large Thumbnails", value) != 0)
            return -1;
        return static_cast<long>(value);
    }
    // Writes a string where the setting is a DWORD, to plant a value of the wrong type. It returns
    // void because a fatal assertion can only be used in such a function.
    static void store(const wchar_t* text)
    {
        OvRegistryKey key;
        ASSERT_EQ(OpenUserInterfaceKey(key, L"Ensemble Viewer"), 0);
        key.SetStringValue(L"Large Thumbnails", text);
    }
    std::wstring caption(int row) const
    {
        wchar_t text[256] = {};
        LVITEMW item{};
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(pane->list(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
        return text;
    }
    // The lines one cell draws.
    std::vector<std::string> cell(int row)
    {
        // Draws into a bitmap of its own, so the pane need not be painted. The lines are copied
        // before the DC goes, and the old bitmap is selected back first because a selected bitmap
        // can't be deleted.
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP target = CreateCompatibleBitmap(dc, 400, 400);
        HGDIOBJ old = SelectObject(dc, target);
        pane->DrawThumbnailItem(dc, row);
        std::vector<std::string> lines = KVTPlatform::RecordOf(dc)->lines();
        SelectObject(dc, old);
        DeleteObject(target);
        DeleteDC(dc);
        return lines;
    }

    HMODULE resources = nullptr;
    TestViewer* viewer;
    OvUiFramework::ContentThumbnailMediator mediator;
    ContentBrowserItems items;
    std::vector<std::unique_ptr<ContentBrowserItem>> owned;
    CThumbnailCtrl* pane = nullptr;
};

TEST_F(Fixture, AUserWithoutTheValueGetsSmallAndEveryPutWritesIt)
{
    ASSERT_NE(resources, nullptr);
    // Without a window: E_FAIL, nothing written.
    auto* bare = KVTComObject<IThumbnailCtrl2>::Create<CThumbnailCtrl>(resources);
    EXPECT_EQ(bare->put_LargeThumbnails(VARIANT_FALSE), E_FAIL);
    // Starts as the opposite of the expected answer, so the check below can't pass on an untouched
    // variable.
    VARIANT_BOOL large = VARIANT_FALSE;
    EXPECT_EQ(bare->get_LargeThumbnails(&large), S_OK);
    EXPECT_EQ(large, VARIANT_TRUE); // set until the dialog reads the choice
    bare->Release();
    EXPECT_EQ(stored(), -1);
    make();
    // Activating without a stored value picks small and also writes that choice, so -1 becomes 0.
    EXPECT_FALSE(pane->largeFlag());
    EXPECT_EQ(stored(), 0);
    EXPECT_EQ(pane->put_LargeThumbnails(VARIANT_TRUE), S_OK);
    EXPECT_EQ(stored(), 1);
    // The same value again still writes it.
    store(L"garbage");
    // The pane is large already, so only an unconditional write can replace the string with the
    // DWORD 1.
    EXPECT_EQ(pane->put_LargeThumbnails(VARIANT_TRUE), S_OK);
    EXPECT_EQ(stored(), 1);
    // The host must also have been asked for the control's window somewhere along the way.
    EXPECT_EQ(std::find(OvHostUi().calls.begin(), OvHostUi().calls.end(), L"windowForControl") != OvHostUi().calls.end(),
              true);
}

TEST_F(Fixture, AMistypedValueGivesSmall)
{
    // The text reads as one, which would mean large, but its type is wrong: the pane falls back to
    // small and replaces it with a DWORD 0.
    store(L"1");
    make();
    EXPECT_FALSE(pane->largeFlag());
    EXPECT_EQ(stored(), 0);
}

TEST_F(Fixture, SwitchingSizesKeepsTheRows)
{
    make();
    ASSERT_EQ(SendMessageW(pane->list(), LVM_GETITEMCOUNT, 0, 0), 4);
    EXPECT_EQ(caption(0), L"[1] Sheet 1");
    // There and back again, so the list ends in the size it began with and any lost, doubled or
    // reordered row shows below.
    pane->put_LargeThumbnails(VARIANT_TRUE);
    pane->put_LargeThumbnails(VARIANT_FALSE);
    ASSERT_EQ(SendMessageW(pane->list(), LVM_GETITEMCOUNT, 0, 0), 4);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(caption(row), L"[" + std::to_wstring(row + 1) + L"] Sheet " + std::to_wstring(row + 1));
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        SendMessageW(pane->list(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // Each row carries its item's thumbnail pointer, so this ties the picture to the caption
        // of the same row.
        EXPECT_EQ(reinterpret_cast<OvUiFramework::OvUiBitmap*>(item.lParam), owned[row]->thumbnail);
    }
}

TEST_F(Fixture, PicturesFitTheirBoxAndACellWithoutPixelsIsAFrame)
{
    make();
    pane->put_LargeThumbnails(VARIANT_TRUE);
    // Returns the first StretchBlt line, or an empty string when the cell copied no picture.
    const auto blit = [](const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            if (line.rfind("StretchBlt", 0) == 0)
                return line;
        return std::string();
    };
    // 200 x 100 large: 110 x 55, the halftone copy of the whole picture.
    const std::string wide = blit(cell(0));
    EXPECT_NE(wide.find("from 200x100 SRCCOPY halftone"), std::string::npos) << wide;
    RECT icon{};
    // On input the left member names the part of the item whose rectangle is wanted.
    icon.left = LVIR_ICON;
    SendMessageW(pane->list(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&icon));
    const POINT at = ThumbnailPicturePosition(icon, {110, 55});
    const std::string where = "StretchBlt " + std::to_string(at.x) + " " + std::to_string(at.y) + " " +
                              std::to_string(at.x + 110) + " " + std::to_string(at.y + 55);
    // The record gives left, top, right and bottom, so the expected text ends with the position
    // plus 110 and plus 55.
    EXPECT_EQ(wide.rfind(where, 0), 0u) << wide << " / " << where;
    EXPECT_NE(blit(cell(1)).find("from 100x100"), std::string::npos);
    // 0 x 0: the frame only.
    const std::vector<std::string> empty = cell(3);
    EXPECT_EQ(blit(empty), "");
    // Without this the loop below would pass on a cell that drew nothing at all. The loop shows
    // that the caption is left out too.
    ASSERT_FALSE(empty.empty());
    for (const std::string& line : empty)
        EXPECT_EQ(line.rfind("DrawText", 0), std::string::npos) << line;
}

TEST_F(Fixture, MovesGoToTheNearestItemInTheirDirection)
{
    make();
    pane->put_LargeThumbnails(VARIANT_TRUE);
    // Two cells a row (130 pixels apart at 96 pixels per inch).
    SetWindowPos(pane->paneWindow(), nullptr, 0, 0, 300, 400, SWP_NOMOVE | SWP_NOZORDER);
    // The rows are 0 1 and 2 3. The moves below run 0 to 2, 2 to 3, 3 to 1 and 1 to 0, then 173
    // jumps to the last item.
    const auto command = [&](UINT id) { return SendMessageW(pane->paneWindow(), WM_COMMAND, id, 0); };
    EXPECT_EQ(command(172), 1); // from no mark: row 0, then below it
    EXPECT_EQ(pane->focusMark(), 2);
    EXPECT_EQ(command(179), 1);
    EXPECT_EQ(pane->focusMark(), 3);
    EXPECT_EQ(command(184), 1);
    EXPECT_EQ(pane->focusMark(), 1);
    EXPECT_EQ(command(175), 1);
    EXPECT_EQ(pane->focusMark(), 0);
    EXPECT_EQ(command(184), 1); // nothing above: the mark stays
    EXPECT_EQ(pane->focusMark(), 0);
    EXPECT_EQ(command(173), 1);
    EXPECT_EQ(pane->focusMark(), 3);

    // A page is one client height: with the list a little less than a row
    // high, a page up from the second row reaches the first, a page down
    // comes back, and nothing lies a page below the last row.
    RECT first{}, third{}, client{};
    first.left = third.left = LVIR_BOUNDS;
    SendMessageW(pane->list(), LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    SendMessageW(pane->list(), LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&third));
    // With two cells a row, item 2 lies straight below item 0, so their distance is the height of
    // one row.
    const int row = third.top - first.top;
    ASSERT_GT(row, 0);
    GetClientRect(pane->list(), &client);
    RECT outer{};
    GetWindowRect(pane->paneWindow(), &outer);
    // The pane's height minus the list's client height is what surrounds the list; adding row - 10
    // to it gives the list exactly that client height. The width stays 300, so there are still two
    // cells a row.
    SetWindowPos(pane->paneWindow(), nullptr, 0, 0, 300, (outer.bottom - outer.top) - (client.bottom - client.top) + row - 10,
                 SWP_NOMOVE | SWP_NOZORDER);
    GetClientRect(pane->list(), &client);
    ASSERT_EQ(client.bottom - client.top, row - 10);
    // A page up goes from item 3 to item 1 and a page down returns to 3. The second page down
    // finds nothing and leaves the mark.
    EXPECT_EQ(command(177), 1);
    EXPECT_EQ(pane->focusMark(), 1);
    EXPECT_EQ(command(176), 1);
    EXPECT_EQ(pane->focusMark(), 3);
    EXPECT_EQ(command(176), 1);
    EXPECT_EQ(pane->focusMark(), 3);
}

} // namespace

// Both content browser panes over three sheets and a model, written as
// PNGs to build/<preset>/pictures/ for a person to look at: the sheet list
// with its columns, the active section bold and boxed; the thumbnails
// large, with captions.

#include "EnsembleViewer/panes/SheetListCtrl.h"
#include "EnsembleViewer/panes/ThumbnailCtrl.h"
#include "EnsembleViewer/ui/framework/ContentBrowserProcessor.h"
#include "EnsembleViewer/ui/framework/ContentMediators.h"

#include "platform/gdi/GdiRecord.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"
#include "platform/ui/ListView.h"
#include "tests/panes/support/ItemTexts.h"
#include "tests/panes/support/PanePictures.h"
#include "tests/panes/support/Thumbnails.h"
#include "tests/support/TestViewer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace OvPanes;
using KVTTest::TestViewer;

namespace {

// Stands in for the viewer's notion of what is active: no data item (index -1, null names) and
// graphic index 1. The loop below gives index 1 to the second item, "First floor plan", so that
// sheet is the one to look for as active in the pictures.
struct Active : ContentActivateProcessor {
    bool activate(ContentBrowserItem*) override { return true; }
    BSTR activeDataName() override { return nullptr; }
    std::int32_t activeDataIndex() override { return -1; }
    BSTR activeGraphicName() override { return nullptr; }
    std::int32_t activeGraphicIndex() override { return 1; }
};

// A sheet's white paper with a coloured band and a dark border.
OvUiFramework::OvUiBitmap* Picture(LONG width, LONG height, COLORREF band)
{
    // The border is tested before the band, so the corners and the top row stay dark. For a sheet
    // 113 high, 113 / 5 is 22, which leaves rows 1 to 21 to the band and the rest to the paper.
    return KVTTest::MakeThumbnail(width, height, [=](LONG x, LONG y) {
        if (x == 0 || y == 0 || x == width - 1 || y == height - 1)
            return RGB(60, 60, 60);
        return y < height / 5 ? band : RGB(250, 250, 250);
    });
}

TEST(PanePictures, BothPanesOverThreeSheetsAndAModel)
{
    KVTPlatform::RegistryUseMemory();
    CoInitialize(nullptr);
    HMODULE resources = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    ASSERT_NE(resources, nullptr);
    TestViewer* viewer = KVTComObject<IOvEnsembleViewer>::Create<TestViewer>();
    OvUiFramework::ContentListMediator list;
    OvUiFramework::ContentThumbnailMediator thumbnails;
    // The viewer gets the addresses of two locals, so both mediators must outlive its use of them;
    // the releases at the end of the test come before they go out of scope.
    viewer->mediatorList = {&thumbnails, &list};
    Active active;
    ContentBrowserItems items;
    // The items collection takes raw pointers from item.get(). The objects belong to this vector,
    // and moving a unique_ptr into it does not move the object it points to.
    std::vector<std::unique_ptr<ContentBrowserItem>> owned;
    const wchar_t* titles[] = {L"Ground floor plan", L"First floor plan", L"Section A-A through the stair core",
                               L"Structural model"};
    const wchar_t* papers[] = {L"841.0 x 594.0 mm", L"841.0 x 594.0 mm", L"17.0 x 11.0 in", L""};
    const COLORREF bands[] = {RGB(200, 0, 0), RGB(0, 120, 200), RGB(200, 140, 0), RGB(0, 160, 0)};
    for (int i = 0; i < 4; ++i) {
        auto item = std::make_unique<ContentBrowserItem>(nullptr, &active, nullptr);
        item->index = i;
        KVTTest::SetItemText(item->title, titles[i]);
        KVTTest::SetItemText(item->paperText, papers[i]);
        KVTTest::SetItemText(item->description, i == 3 ? L"" : L"Issued for tender");
        KVTTest::SetItemText(item->label, i == 3 ? L"M-01" : (L"A-10" + std::to_wstring(i)).c_str());
        // 160 by 113 keeps the proportions of an 841 by 594 sheet, both about 1.416 to 1; the
        // model gets a square picture instead.
        item->thumbnail = i == 3 ? Picture(100, 100, bands[i]) : Picture(160, 113, bands[i]);
        items.emplace(static_cast<double>(i), item.get());
        owned.push_back(std::move(item));
    }
    // Without the casts the braced list would hold two different pointer types and the loop could
    // not deduce one element type.
    for (OvUiFramework::ContentMediatorBase* mediator :
         {static_cast<OvUiFramework::ContentMediatorBase*>(&list), static_cast<OvUiFramework::ContentMediatorBase*>(&thumbnails)}) {
        ContentReplaceMessage replace(&items, true, nullptr);
        mediator->handle(replace);
    }
    ContentLoadedMessage loaded;
    list.handle(loaded);

    auto* sheets = KVTComObject<ISheetListCtrl2>::Create<CSheetListCtrl>(resources);
    auto* cells = KVTComObject<IThumbnailCtrl2>::Create<CThumbnailCtrl>(resources);
    // Top-level here, so the pictures show them alone.
    sheets->InPlaceActivate(nullptr);
    cells->InPlaceActivate(nullptr);
    // The mediators were filled before this point and hear nothing afterwards, so the panes have
    // to fetch the four items themselves once they are paired.
    sheets->SetViewer(static_cast<IDispatch*>(viewer));
    cells->SetViewer(static_cast<IDispatch*>(viewer));
    cells->put_LargeThumbnails(VARIANT_TRUE);
    // Writing comes before the counts are checked, so the pictures exist for inspection even when
    // a count is wrong.
    KVTTest::WritePanePictures(sheets->paneWindow(), cells->paneWindow(), L"panes");
    EXPECT_EQ(SendMessageW(sheets->list(), LVM_GETITEMCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageW(cells->list(), LVM_GETITEMCOUNT, 0, 0), 4);
    // The panes go before the viewer they were paired with and before the resource module they
    // were created with; COM is closed last.
    sheets->Release();
    cells->Release();
    viewer->Release();
    FreeLibrary(resources);
    CoUninitialize();
}

} // namespace

// The content browser panes over the viewer control: with a generated
// package of three sheets and a model opened through the stand-in
// presenters, both panes pair with the control's own mediators, fill from
// its content browser and let go when the viewer unloads.

#include "tests/support/PngPixels.h"
#include "support/OpenedPackage.h"

#include "EnsembleViewer/control/ModuleClasses.h"
#include "EnsembleViewer/ui/framework/ContentBrowserProcessor.h"
#include "platform/kernel/Files.h"
#include "platform/registry/Registry.h"
#include "platform/gdi/GdiRecord.h"
#include "tests/support/PngBytes.h"

#include "EnsembleViewer/panes/SheetListCtrl.h"
#include "EnsembleViewer/panes/ThumbnailCtrl.h"
#include "EnsembleViewer/ui/framework/ContentMediators.h"
#include "platform/ui/ControlHost.h"
#include "platform/ui/ListView.h"
#include "tests/panes/support/PanePictures.h"
#include "tests/kvtapp/support/PackageBuilder.h"

#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

using namespace KVTTest;

namespace {

using KVTPlatform::WidePath;

struct PanesShowing : WindowFixture {
    PackageScratch::ScratchFolder folder;

    // The stand-in sections carry no thumbnails: the content browser shows
    // the placeholders of the viewer's folder, which is where its class is
    // registered.
    void installPlaceholders()
    {
        const std::uint32_t colours[] = {0xD8E4F0, 0xD8F0DC, 0xF0E8D0, 0xE8D8F0};
        for (std::size_t i = 0; i < OvUiFramework::ContentBrowserProcessor::PlaceholderFiles.size(); ++i) {
            const std::wstring wide = OvUiFramework::ContentBrowserProcessor::PlaceholderFiles[i];
            const std::vector<std::uint8_t> png = MakePng(96, 72, colours[i]);
            std::ofstream(folder.file(KVTPlatform::NativePath(wide)), std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        }
        wchar_t text[64];
        StringFromGUID2(CLSID_COvEnsembleViewer, text, 64);
        const std::wstring keyName = std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        const std::wstring server = WidePath(folder.file("EnsembleViewer.so"));
        ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                                 static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(PanesShowing, BothPanesPairWithTheControlsMediatorsOfAnOpenedPackage)
{
    PackageBuilder()
        .section("S1", LaminaType)
        .section("S2", LaminaType)
        .section("S3", LaminaType)
        .section("M1", CorpusType)
        .write(folder.file("four.kvt"));
    KVTVariant name;
    name.vt = VT_BSTR;
    name.bstrVal = SysAllocString(L"four");
    host->viewer->PutProperty(13, &name);
    installPlaceholders();
    ASSERT_NE(create(), nullptr);
    Pump();
    LoadListener(*this);
    KVTBstr path(WidePath(folder.file("four.kvt")).c_str());
    ASSERT_EQ(control->put_SourcePath(path), S_OK);
    SettleOpen(*this);
    ASSERT_EQ(static_cast<IEnsembleViewer*>(control)->GetSectionCount(), 4);
    HMODULE resources = static_cast<IEnsembleViewer*>(control)->localeResourceModule();
    ASSERT_NE(resources, nullptr);
    auto* sheets = KVTComObject<ISheetListCtrl2>::Create<OvPanes::CSheetListCtrl>(resources);
    auto* cells = KVTComObject<IThumbnailCtrl2>::Create<OvPanes::CThumbnailCtrl>(resources);
    // The container hands the control itself: IOvViewer's ReservedProperty20
    // leads to its IOvEnsembleViewer.
    KVTComPtr<IDispatch> viewer = KVTQuery<IDispatch>(static_cast<IOvEnsembleViewer*>(control));
    sheets->InPlaceActivate(nullptr);
    cells->InPlaceActivate(nullptr);
    EXPECT_EQ(sheets->SetViewer(viewer.get()), S_OK);
    EXPECT_EQ(cells->SetViewer(viewer.get()), S_OK);
    std::vector<OvUiFramework::OvUiMediator*>& list = *static_cast<IEnsembleViewer*>(control)->mediators();
    EXPECT_EQ(sheets->mediator(), list[5]);
    EXPECT_EQ(cells->mediator(), list[4]);
    EXPECT_EQ(sheets->viewer(), static_cast<IEnsembleViewer*>(control));
    // Filled from the control's content browser, in the package's order.
    EXPECT_EQ(SendMessageW(sheets->list(), LVM_GETITEMCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageW(cells->list(), LVM_GETITEMCOUNT, 0, 0), 4);
    cells->put_LargeThumbnails(VARIANT_TRUE);
    WritePanePictures(sheets->paneWindow(), cells->paneWindow(), L"control-panes");
    // The window's end unloads the viewer: the shutdown unpairs both.
    DestroyWindow(window);
    EXPECT_EQ(sheets->mediator(), nullptr);
    EXPECT_EQ(cells->mediator(), nullptr);
    sheets->Release();
    cells->Release();
}

// A container's control host makes each pane of the navigation bands by
// its registered class: the pane's window is made in the host, fills it,
// shows, and follows the host's size.
TEST_F(PanesShowing, EveryBandsPaneIsMadeInPlaceByAControlHost)
{
    ASSERT_NE(create(), nullptr);
    Pump();
    for (const wchar_t* progId : {L"Revisor.SheetListCtrl", L"Revisor.ThumbnailCtrl", L"Revisor.SectionPropCtrl",
                                  L"Revisor.ObjectPropertiesCtrl", L"Revisor.MarkupPropertiesCtrl",
                                  L"Revisor.MarkupsCtrl", L"Revisor.ViewsCtrl"}) {
        SCOPED_TRACE(std::string(progId, progId + std::wcslen(progId)));
        HWND host =
            CreateWindowExW(0, CAxWindowClass, progId, WS_CHILD | WS_VISIBLE, 10, 20, 200, 150, frame, nullptr, nullptr,
                            nullptr);
        ASSERT_NE(host, nullptr);
        HWND pane = KVTPlatform::HostedControlWindow(host);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(GetParent(pane), host);
        EXPECT_TRUE(IsWindowVisible(pane));
        RECT placed{};
        GetClientRect(pane, &placed);
        EXPECT_EQ(placed.right, 200);
        EXPECT_EQ(placed.bottom, 150);
        SetWindowPos(host, nullptr, 0, 0, 120, 90, SWP_NOMOVE | SWP_NOZORDER);
        GetClientRect(pane, &placed);
        EXPECT_EQ(placed.right, 120);
        EXPECT_EQ(placed.bottom, 90);
        DestroyWindow(host);
    }
}

} // namespace

// The content browser panes over the viewer control: with a generated
// package of three sheets and a model opened through the stand-in
// presenters, both panes pair with the control's own mediators and let go
// when the viewer unloads.

#include "support/OpenedPackage.h"

#include "EnsembleViewer/panes/SheetListCtrl.h"
#include "EnsembleViewer/panes/ThumbnailCtrl.h"
#include "EnsembleViewer/ui/framework/ContentMediators.h"
#include "platform/ui/ListView.h"
#include "tests/kvtapp/support/PackageBuilder.h"

#include <string>

using namespace KVTTest;

namespace {

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

struct PanesShowing : WindowFixture {
    ScratchFolder folder;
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
    ASSERT_NE(create(), nullptr);
    Pump();
    KVTBstr path(Wide(folder.file("four.kvt")).c_str());
    ASSERT_EQ(control->put_SourcePath(path), S_OK);
    SettleOpen(control);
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
    // The window's end unloads the viewer: the shutdown unpairs both.
    DestroyWindow(window);
    EXPECT_EQ(sheets->mediator(), nullptr);
    EXPECT_EQ(cells->mediator(), nullptr);
    sheets->Release();
    cells->Release();
}

} // namespace

/*
 * Tests the table a control shows for a package's data sections, down to its pixels. The fixture
 * writes a package with one sheet and two data sections to a scratch folder and creates the
 * control; a test then calls open() to load it and show() to ask for a section by identifier, in
 * that order. Results are read from the control's presenter, the table's window and a snapshot of
 * the control window.
 */
#include "support/OpenedPackage.h"

#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "tests/kvtapp/support/PackageBuilder.h"
#include "tests/support/PngPixels.h"

#include <string>
#include <vector>

using namespace KVTTest;
using PlaceholderRows = std::vector<OvGridPlaceholder::Row>;

namespace {

using KVTPlatform::WidePath;

using KVTTest::Rgb;

using KVTTest::WindowText;

// A control in a 640 x 480 frame opening a package of a sheet and two data
// sections, the first titled, with resources.
struct Grid : WindowFixture {
    PackageScratch::ScratchFolder folder;
    std::wstring package;

    Grid()
    {
        package = WidePath(folder.file("grid.kvt"));
        PackageSection prices{"D1", DataType, "Prices", true, 8, {}};
        // rows.xml goes in before columns.xml, the reverse of the order the first test expects in
        // the table.
        prices.resources.push_back(PackageResource{"D1/rows.xml", "data", "", 8, "text/xml"});
        prices.resources.push_back(PackageResource{"D1/columns.xml", "layout", "", 8, "text/xml"});
        PackageSection stock{"D2", DataType, "", true, 8, {}};
        stock.resources.push_back(PackageResource{"D2/table.csv", "data", "", 8, "text/csv"});
        PackageBuilder().section("S1", LaminaType).section(prices).section(stock).write(folder.file("grid.kvt"));
        KVTVariant name;
        name.vt = VT_BSTR;
        name.bstrVal = SysAllocString(L"grid");
        host->viewer->PutProperty(13, &name);
        EXPECT_NE(create(640, 480, RECT{0, 0, 640, 480}), nullptr);
        Pump();
    }
    void open()
    {
        LoadListener(*this);
        KVTBstr path(package.c_str());
        ASSERT_EQ(control->put_SourcePath(path), S_OK);
        SettleOpen(*this);
    }
    // Returns what the put itself answered; messages are pumped afterwards, so a table shown by
    // posted work is there when the caller looks.
    HRESULT show(const wchar_t* id)
    {
        // A plain VARIANT frees nothing, so text keeps the string and has to outlive the put.
        VARIANT reference{};
        reference.vt = VT_BSTR;
        KVTBstr text(id);
        reference.bstrVal = text.get();
        const HRESULT hr = control->put_SectionAsynchronous(reference);
        Pump();
        return hr;
    }
    // The cast is unchecked: the control's presenter must be a RecordingPresenter. It is looked up
    // anew on each call.
    RecordingPresenter& grid() { return *static_cast<RecordingPresenter*>(control->m_gridDataPresenter); }
    PngPixels snapshot(const std::string& name)
    {
        const std::string path = KVTTest::PictureFolder() + "/" + name;
        EXPECT_TRUE(KVTPlatform::WriteWindowPng(window, WidePath(path).c_str()));
        return ReadPng(path);
    }
};

} // namespace

TEST_F(Grid, ADataSectionShowsItsTableUnderItsTitleBelowTheSheet)
{
    open();
    ASSERT_EQ(show(L"D1"), S_OK);
    const HWND table = grid().grid.window();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(GetParent(table), window);
    EXPECT_TRUE(IsWindowVisible(table));
    EXPECT_EQ(WindowText(table), L"Prices");
    EXPECT_EQ(grid().currentSection(), control->FindSection(L"D1"));
    // One row per resource, in href order; the sheet stays current above.
    EXPECT_EQ(grid().grid.rows(), (PlaceholderRows{{L"D1/columns.xml", L"layout", L"text/xml"}, {L"D1/rows.xml", L"data", L"text/xml"}}));
    EXPECT_NE(control->m_currentSection, nullptr);
    RECT place{};
    GetWindowRect(table, &place);
    EXPECT_EQ(place.left, 0);
    EXPECT_EQ(place.right, 640);
    // The table takes the lower two fifths: 480 * 2 / 5 is 192, so it starts at 288.
    EXPECT_EQ(place.top, 480 - 480 * 2 / 5);
    EXPECT_EQ(place.bottom, 480);

    const PngPixels picture = snapshot("grid-data-section.png");
    ASSERT_TRUE(picture.ok());
    // GetWindowRect gives screen coordinates, yet they serve as picture rows here because the
    // control window sits at the screen's origin.
    const int top = place.top;
    // The canvas over it, the band in the section's colour, the header row
    // in the face colour, a white cell, the lines between.
    EXPECT_EQ(picture.at(2, 2), 0x787878u);
    EXPECT_EQ(picture.at(320, top + 2), Rgb(OvPlaceholderBandColor(L"D1")));
    EXPECT_EQ(picture.at(630, top + OvGridPlaceholder::BandHeight + 3), Rgb(GetSysColor(COLOR_BTNFACE)));
    // Skips the band and the header row. The row's first pixel line is a grid line, ten pixels
    // down is cell; x 320 meets the line between columns, x 630 lies clear of it.
    const int firstRow = top + OvGridPlaceholder::BandHeight + OvGridPlaceholder::RowHeight;
    EXPECT_EQ(picture.at(630, firstRow + 10), 0xFFFFFFu);
    EXPECT_EQ(picture.at(630, firstRow), 0xA0A0A0u);
    EXPECT_EQ(picture.at(320, firstRow + 10), 0xA0A0A0u);
}

TEST_F(Grid, AnotherDataSectionTakesTheSameWindowAndANewDocumentClosesIt)
{
    open();
    ASSERT_EQ(show(L"D1"), S_OK);
    const HWND table = grid().grid.window();
    ASSERT_EQ(show(L"D2"), S_OK);
    EXPECT_EQ(grid().grid.window(), table);
    // Without a title the identifier names it.
    EXPECT_EQ(WindowText(table), L"D2");
    EXPECT_EQ(grid().grid.rows(), (PlaceholderRows{{L"D2/table.csv", L"data", L"text/csv"}}));
    // A new size of the control window reaches the table.
    MoveWindow(window, 0, 0, 400, 300, TRUE);
    // SendMessageW returns after the window has handled the size, so the table's place can be read
    // straight away.
    SendMessageW(window, WM_SIZE, 0, MAKELPARAM(400, 300));
    RECT place{};
    GetWindowRect(table, &place);
    EXPECT_EQ(place.right - place.left, 400);
    EXPECT_EQ(place.top, 300 - 300 * 2 / 5);

    open();
    EXPECT_FALSE(IsWindow(table));
    EXPECT_EQ(grid().grid.window(), nullptr);
    EXPECT_EQ(grid().currentSection(), nullptr);
}

TEST_F(Grid, ARefusedSectionShowsNoTable)
{
    open();
    // Set after open() and before show(): the refusal has to come back from the put itself as
    // E_FAIL.
    grid().refusesSections = true;
    EXPECT_EQ(show(L"D1"), E_FAIL);
    EXPECT_EQ(grid().grid.window(), nullptr);
    EXPECT_EQ(grid().currentSection(), nullptr);
}

#include "EnsembleViewer/printing/GridPreviewPresenterFactory.h"
#include "EnsembleViewer/printing/siblings/PrintStandIns.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/spooler/Spooler.h"

#include "tests/support/PdfPages.h"
#include "tests/support/PngPixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

class PrintPresenters : public ::testing::Test {
protected:
    void SetUp() override { OvPrintSiblings::Install(log); }
    void TearDown() override { OvPrintSiblings::Uninstall(); }
    OvCallLog log;
};

bool has(const std::vector<std::uint32_t>& fills, COLORREF c)
{
    // A COLORREF keeps red in its lowest byte, while the fills are compared as 0xRRGGBB, so the
    // channels are reordered: RGB(255, 128, 0) is 0x0080FF as a COLORREF and becomes 0xFF8000
    // here.
    const std::uint32_t rgb = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    return std::find(fills.begin(), fills.end(), rgb) != fills.end();
}

} // namespace

TEST_F(PrintPresenters, ThreeSectionsOnTheDefaultPrinterMakeAThreePagePdf)
{
    RecordingSection sheet(log, "S1", KVTCore::KVTString(L"com.orvane.kvt.lamina"));
    RecordingSection model(log, "M1", KVTCore::KVTString(L"com.orvane.kvt.corpus"));
    RecordingSection data(log, "D1", KVTCore::KVTString(L"com.orvane.kvt.Data"));

    // The default printer as the profile names it: "<name>,<driver>,<port>".
    wchar_t device[256] = {};
    GetProfileStringW(L"windows", L"device", L"", device, 256);
    std::wstring text = device;
    const std::wstring name = text.substr(0, text.find(L','));
    // Without a comma find gives npos, and npos + 1 wraps to 0, so the text stays whole instead of
    // substr throwing; the check of the name then reports the bad entry.
    text = text.substr(text.find(L',') + 1);
    const std::wstring driver = text.substr(0, text.find(L','));
    ASSERT_EQ(name, L"Ensemble PDF");
    HDC dc = CreateDCW(driver.c_str(), name.c_str(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr);

    const std::string pdf = KVTTest::PictureFolder() + "/print-three-sections.pdf";
    // A PDF left by an earlier run must not be what gets read back below.
    std::remove(pdf.c_str());
    const std::wstring pdfWide = KVTPlatform::WidePath(pdf);
    // The structure keeps only a pointer to the path, so pdfWide has to live until StartDocW has
    // used it.
    DOCINFOW info{sizeof(DOCINFOW), L"three sections", pdfWide.c_str(), nullptr, 0};
    ASSERT_GT(StartDocW(dc, &info), 0);
    CommonPrintProperties settings;
    std::vector<std::unique_ptr<PrintPresenter>> presenters;
    // The modules stand in the order of the sections array below, because the print loop pairs
    // presenter and section by index.
    for (OvPresenterModule module : {OvPresenterModule::Lamina, OvPresenterModule::Corpus, OvPresenterModule::Grid}) {
        std::unique_ptr<PrintPresenterFactory> factory(CreatePrintPresenterFactory(module));
        ASSERT_NE(factory, nullptr);
        presenters.emplace_back(factory->build(nullptr, nullptr));
    }
    EXPECT_STREQ(std::unique_ptr<PrintPresenterFactory>(CreatePrintPresenterFactory(OvPresenterModule::Grid))->type(),
                 L"com.orvane.kvt.Data");
    KVTPlatform::GdiRecordPtr firstPage;
    RecordingSection* sections[] = {&sheet, &model, &data};
    for (int i = 0; i < 3; ++i) {
        PrintPresenter& p = *presenters[static_cast<std::size_t>(i)];
        p.setProperties(&settings);
        // The context has to be set before printSection, which answers E_FAIL without one.
        p.setPrinterDC(dc);
        ASSERT_EQ(p.loadSection(sections[i], 0), S_OK);
        ASSERT_EQ(p.printSection(), S_OK);
        p.endSection();
        // Fetched before the second section prints, as the replay below expects the band of S1.
        if (i == 0)
            firstPage = KVTPlatform::RecordOf(dc);
        EXPECT_EQ(static_cast<RecordingPrintPresenter&>(p).pagesPrinted, 1);
    }
    // The document is closed before the file is read, so that the PDF is complete.
    ASSERT_EQ(EndDoc(dc), 1);
    DeleteDC(dc);

    const auto pages = KVTTest::ReadPdfPages(pdf);
    ASSERT_EQ(pages.size(), 3u);
    // Each page has its section's band, as the view draws it.
    const wchar_t* names[] = {L"S1", L"M1", L"D1"};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(has(pages[i].fills, OvPlaceholderBandColor(names[i]))) << i;
    // PDF widths are in points, 72 to the inch: 8.5 x 72 = 612, a Letter page.
    EXPECT_NEAR(pages[0].width, 612, 0.5);

    // The first page replayed: the sheet's paper (A4 without one) fitted
    // inside half-inch margins of the page, the band over its top, its
    // outline six pixels (a fiftieth of an inch) wide, white inside.
    const std::string png = KVTTest::PictureFolder() + "/print-first-page.png";
    ASSERT_TRUE(KVTPlatform::WriteRecordPng(*firstPage, KVTPlatform::WidePath(png).c_str()));
    const KVTTest::PngPixels pixels = KVTTest::ReadPng(png);
    ASSERT_TRUE(pixels.ok());
    // At 300 pixels an inch the Letter page spans 2550 x 3300, and it starts 75 pixels before the
    // printable origin. Half-inch margins of 150 pixels leave the frame 75, 75 to 2325, 3075.
    const RECT paper = OvPlaceholderPaper(RECT{-75 + 150, -75 + 150, 2475 - 150, 3225 - 150}, 0, 0, 1.0);
    // A tenth of the paper's height, but at least 100 pixels: paper 3000 pixels high has a band of
    // 300.
    const LONG band = std::max<LONG>(100, (paper.bottom - paper.top) / 10);
    const COLORREF color = OvPlaceholderBandColor(L"S1");
    EXPECT_EQ(pixels.at(paper.right - 20, paper.top + band / 2),
              (GetRValue(color) << 16u) | (GetGValue(color) << 8u) | GetBValue(color));
    // Two pixels inside the edge still falls on the outline, since a six-pixel pen centred on the
    // edge reaches about three pixels inwards.
    EXPECT_EQ(pixels.at(paper.left + 2, (paper.top + paper.bottom) / 2), 0x000000u);
    EXPECT_EQ(pixels.at((paper.left + paper.right) / 2, (paper.top + paper.bottom) / 2), 0xFFFFFFu);

    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "models.1.printSection M1"), lines.end());
}

TEST_F(PrintPresenters, FailuresByNameAndTheGridWrapper)
{
    RecordingPrintPresenter p(log, "p", OvPrintKind::Sheet, nullptr);
    EXPECT_EQ(p.printSection(), E_FAIL); // no printer context
    p.fail("loadSection");
    EXPECT_EQ(p.loadSection(nullptr, 0), E_FAIL);

    GridPreviewPresenterFactory grid;
    EXPECT_STREQ(grid.type(), L"com.orvane.kvt.Data");
    std::unique_ptr<PreviewPresenter> presenter(grid.build(nullptr, nullptr));
    ASSERT_NE(presenter, nullptr);
    EXPECT_EQ(dynamic_cast<RecordingPreviewPresenter*>(presenter.get())->kind, OvPrintKind::Data);
    OvPrintSiblings::Uninstall();
    EXPECT_EQ(grid.build(nullptr, nullptr), nullptr);
    EXPECT_STREQ(grid.type(), L"");
    EXPECT_EQ(CreatePreviewPresenterFactory(OvPresenterModule::Lamina), nullptr);
}

// Section ids beyond ASCII, in the BMP and beyond it, are logged as UTF-8
// by every call of both presenters that names a section.
TEST_F(PrintPresenters, SectionIdsBeyondAsciiAreLoggedAsUtf8)
{
    RecordingSection sheet(log, "Pl\xc3\xa4n", KVTCore::KVTString(L"com.orvane.kvt.lamina"));
    // A four-byte UTF-8 sequence, so the character lies beyond the BMP and needs a surrogate pair
    // wherever wide characters have 16 bits.
    RecordingSection model(log, "\xf0\x9f\x93\x90", KVTCore::KVTString(L"com.orvane.kvt.corpus"));
    RecordingPrintPresenter print(log, "p", OvPrintKind::Sheet, nullptr);
    RecordingPreviewPresenter preview(log, "v", OvPrintKind::Model, nullptr);
    ASSERT_EQ(print.loadSection(&sheet, 2), S_OK);
    print.applyModelView(&sheet, nullptr, &model);
    ASSERT_EQ(preview.loadSection(&model, 1), S_OK);
    std::vector<std::string> presenterLines;
    // The sections share this log, so only lines that begin with a presenter's name are kept;
    // rfind from position 0 matches a prefix and nothing later in the line.
    for (const std::string& line : log.lines())
        if (line.rfind("p.", 0) == 0 || line.rfind("v.", 0) == 0)
            presenterLines.push_back(line);
    EXPECT_EQ(presenterLines, (std::vector<std::string>{"p.loadSection Pl\xc3\xa4n 2",
                                                        "p.applyModelView Pl\xc3\xa4n \xf0\x9f\x93\x90",
                                                        "v.loadSection \xf0\x9f\x93\x90 1"}));
}

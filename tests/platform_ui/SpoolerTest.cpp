#include "platform/gdi/GdiInternal.h"
#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/spooler/Spooler.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/PdfPages.h"
#include "tests/support/PngPixels.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace KVTPlatform;

namespace {

class Spooler : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A folder a test: CTest runs them side by side.
        dir = KVTTest::PictureFolder() + "/spooler-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        AdjustPrinter(L"Ensemble PDF", [&](PrinterSetup& p) { p.output = KVTPlatform::WidePath(dir); });
        ClearPrintJobLog();
    }
    void TearDown() override { ConfigurePrinters(DefaultPrinterSetup()); }

    // Three pages, each a square of its own colour; the DEVMODE's copies.
    // Replayed: each square drawn elsewhere and its record replayed.
    std::string printThree(SHORT copies, bool collate, const std::wstring& name, bool replayed = false)
    {
        DEVMODEW mode{};
        mode.dmFields = DM_COPIES | DM_COLLATE;
        mode.dmCopies = copies;
        mode.dmCollate = collate ? DMCOLLATE_TRUE : DMCOLLATE_FALSE;
        HDC dc = CreateDCW(L"WINSPOOL", L"Ensemble PDF", nullptr, &mode);
        EXPECT_NE(dc, nullptr);
        DOCINFOW info{sizeof(DOCINFOW), name.c_str(), nullptr, nullptr, 0};
        EXPECT_GT(StartDocW(dc, &info), 0);
        for (COLORREF color : Colors) {
            StartPage(dc);
            HDC target = replayed ? CreateCompatibleDC(nullptr) : dc;
            HBRUSH brush = CreateSolidBrush(color);
            const RECT square{0, 0, 300, 300};
            FillRect(target, &square, brush);
            DeleteObject(brush);
            if (replayed) {
                EXPECT_TRUE(ReplayRecord(*RecordOf(target), dc));
                DeleteDC(target);
            }
            EndPage(dc);
        }
        EXPECT_EQ(EndDoc(dc), 1);
        DeleteDC(dc);
        return dir + "/" + KVTPlatform::NativePath(name) + ".pdf";
    }
    static std::vector<std::uint32_t> firstFills(const std::vector<KVTTest::PdfPage>& pages)
    {
        std::vector<std::uint32_t> out;
        for (const auto& p : pages)
            out.push_back(p.fills.empty() ? 0xFFFFFFFFu : p.fills.front());
        return out;
    }
    static constexpr COLORREF Colors[3] = {RGB(200, 0, 0), RGB(0, 160, 0), RGB(0, 0, 200)};
    std::string dir;
};

constexpr std::uint32_t R = 0xC80000, G = 0x00A000, B = 0x0000C8;

} // namespace

TEST_F(Spooler, CopiesCollatedAndNot)
{
    const auto collated = KVTTest::ReadPdfPages(printThree(2, true, L"collated"));
    EXPECT_EQ(firstFills(collated), (std::vector<std::uint32_t>{R, G, B, R, G, B}));
    const auto apart = KVTTest::ReadPdfPages(printThree(2, false, L"apart"));
    EXPECT_EQ(firstFills(apart), (std::vector<std::uint32_t>{R, R, G, G, B, B}));
    EXPECT_EQ(PrintJobLog().front(), "StartDocW Ensemble PDF collated");
    EXPECT_EQ(PrintJobLog().back(), "EndDoc");
}

TEST_F(Spooler, CopiesOfReplayedPagesKeepTheirContent)
{
    const auto collated = KVTTest::ReadPdfPages(printThree(2, true, L"collated", true));
    EXPECT_EQ(firstFills(collated), (std::vector<std::uint32_t>{R, G, B, R, G, B}));
    const auto apart = KVTTest::ReadPdfPages(printThree(2, false, L"apart", true));
    EXPECT_EQ(firstFills(apart), (std::vector<std::uint32_t>{R, R, G, G, B, B}));
}

TEST_F(Spooler, CopiesAlsoWithoutRecords)
{
    KeepDrawingRecords(false); // copies come from the pages as drawn, not from the records
    const auto collated = KVTTest::ReadPdfPages(printThree(2, true, L"collated"));
    const auto apart = KVTTest::ReadPdfPages(printThree(2, false, L"apart"));
    KeepDrawingRecords(true);
    EXPECT_EQ(firstFills(collated), (std::vector<std::uint32_t>{R, G, B, R, G, B}));
    EXPECT_EQ(firstFills(apart), (std::vector<std::uint32_t>{R, R, G, G, B, B}));
}

TEST_F(Spooler, PagesFollowTheDevModesPaper)
{
    const auto letter = KVTTest::ReadPdfPages(printThree(1, false, L"letter"));
    ASSERT_EQ(letter.size(), 3u);
    EXPECT_NEAR(letter[0].width, 612, 0.5);
    EXPECT_NEAR(letter[0].height, 792, 0.5);

    // The printable area from its corner, and another paper from ResetDCW on.
    HDC dc = CreateDCW(L"Ensemble PDF Driver", L"Ensemble PDF", nullptr, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 2550);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 2550 - 150);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), 75);
    DOCINFOW info{sizeof(DOCINFOW), L"mixed", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &info), 0);
    StartPage(dc);
    EndPage(dc);
    DEVMODEW a4{};
    a4.dmFields = DM_PAPERSIZE | DM_ORIENTATION;
    a4.dmPaperSize = DMPAPER_A4;
    a4.dmOrientation = DMORIENT_LANDSCAPE;
    ASSERT_EQ(ResetDCW(dc, &a4), dc);
    StartPage(dc);
    EXPECT_EQ(ResetDCW(dc, &a4), nullptr); // not inside a page
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    const auto mixed = KVTTest::ReadPdfPages(dir + "/mixed.pdf");
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_NEAR(mixed[1].width, 842, 1);
    EXPECT_NEAR(mixed[1].height, 595, 1);
}

TEST_F(Spooler, OutputNamesAbortsAndFailures)
{
    printThree(1, false, L"plan");
    printThree(1, false, L"plan");
    printThree(1, false, L"../plan");
    EXPECT_TRUE(std::filesystem::exists(dir + "/plan.pdf"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/plan (2).pdf"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/.._plan.pdf")); // no step out of the folder

    HDC dc = CreateDCW(L"WINSPOOL", L"Ensemble PDF", nullptr, nullptr);
    DOCINFOW info{sizeof(DOCINFOW), L"aborted", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &info), 0);
    StartPage(dc);
    EXPECT_EQ(AbortDoc(dc), 1);
    DeleteDC(dc);
    EXPECT_EQ(PrintJobLog().back(), "AbortDoc");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files += entry.path().filename().string().rfind("aborted", 0) == 0;
    EXPECT_EQ(files, 0u);

    HDC ic = CreateICW(L"WINSPOOL", L"Ensemble PDF", nullptr, nullptr);
    EXPECT_EQ(StartDocW(ic, &info), SP_ERROR);
    DeleteDC(ic);
    AdjustPrinter(L"Ensemble PDF", [](PrinterSetup& p) { p.failStartDoc = true; });
    dc = CreateDCW(L"WINSPOOL", L"Ensemble PDF", nullptr, nullptr);
    EXPECT_EQ(StartDocW(dc, &info), SP_ERROR);
    DeleteDC(dc);
    EXPECT_EQ(CreateDCW(L"Other Driver", L"Ensemble PDF", nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateDCW(L"WINSPOOL", L"Nobody", nullptr, nullptr), nullptr);
}

// A file that takes a document's name while it is written (another job in
// the same folder) stays as it is: the document goes to the next free
// name, and fails, replacing nothing, only when none is left.
TEST_F(Spooler, ADocumentWhoseNameIsTakenMeanwhileTakesTheNextFreeName)
{
    const auto started = [](const wchar_t* name) {
        HDC dc = CreateDCW(L"WINSPOOL", L"Ensemble PDF", nullptr, nullptr);
        DOCINFOW info{sizeof(DOCINFOW), name, nullptr, nullptr, 0};
        EXPECT_GT(StartDocW(dc, &info), 0);
        StartPage(dc);
        EndPage(dc);
        return dc;
    };
    const auto text = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    HDC dc = started(L"race");
    std::ofstream(dir + "/race.pdf") << "mine";
    EXPECT_EQ(EndDoc(dc), 1);
    DeleteDC(dc);
    EXPECT_EQ(text(dir + "/race.pdf"), "mine");
    EXPECT_EQ(KVTTest::ReadPdfPages(dir + "/race (2).pdf").size(), 1u);

    // A PDF that may grow no further (as on a full disk) fails by the name
    // it is written for, leaving the file there and no PDF half-written nor
    // its work file. The limit stops the first write, before any retarget.
    const auto bytes = std::filesystem::file_size(dir + "/race (2).pdf");
    dc = started(L"tight");
    std::ofstream(dir + "/tight.pdf") << "mine";
    {
        const KVTTest::FileSizeLimit limit(bytes / 2);
        ASSERT_TRUE(limit.set());
        EXPECT_EQ(EndDoc(dc), 0);
    }
    DeleteDC(dc);
    EXPECT_EQ(LastOutputFailure(), WidePath(dir + "/tight.pdf: File too large"));
    EXPECT_EQ(text(dir + "/tight.pdf"), "mine");
    EXPECT_FALSE(std::filesystem::exists(dir + "/tight (2).pdf"));
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().rfind(".tight", 0), 0u) << entry.path();

    dc = started(L"full");
    std::ofstream(dir + "/full.pdf") << "mine";
    for (int n = 2; n < 10000; ++n)
        std::ofstream(dir + "/full (" + std::to_string(n) + ").pdf") << "mine";
    EXPECT_EQ(EndDoc(dc), 0);
    DeleteDC(dc);
    EXPECT_EQ(LastOutputFailure(), WidePath(dir + "/full.pdf: every name for it is taken"));
    EXPECT_EQ(text(dir + "/full (9999).pdf"), "mine");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files += entry.path().filename().string().rfind("full", 0) == 0;
    EXPECT_EQ(files, 9999u);
}

TEST_F(Spooler, PagesWrittenBehindTheDrawingKeepTheirOrderAndAnAbortDropsThem)
{
    // More light pages than may wait for the writer and more than its batch
    // besides, so that the drawing may wait for room; each its own colour.
    constexpr int Pages = 80;
    auto print = [&](const wchar_t* name, bool abort) {
        HDC dc = CreateDCW(L"WINSPOOL", L"Ensemble PDF", nullptr, nullptr);
        DOCINFOW info{sizeof(DOCINFOW), name, nullptr, nullptr, 0};
        EXPECT_GT(StartDocW(dc, &info), 0);
        for (int i = 0; i < Pages; ++i) {
            StartPage(dc);
            HBRUSH brush = CreateSolidBrush(RGB(3 * i, 0, 0));
            const RECT square{0, 0, 300, 300};
            FillRect(dc, &square, brush);
            DeleteObject(brush);
            EndPage(dc);
        }
        EXPECT_EQ(abort ? AbortDoc(dc) : EndDoc(dc), 1);
        DeleteDC(dc);
    };
    print(L"eighty", false);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 0; i < Pages; ++i)
        expected.push_back((3 * i) << 16);
    EXPECT_EQ(firstFills(KVTTest::ReadPdfPages(dir + "/eighty.pdf")), expected);
    print(L"dropped", true);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().rfind("dropped", 0), 0u) << entry.path();
}

// Pages wait for the PDF writer with their ops and pictures: four whatever
// they hold, up to 32 while those waiting hold less than 1 MB.
TEST(PageQueue, FourPagesWaitWhateverTheyHoldAndMoreWhileTheyHoldLittle)
{
    constexpr std::size_t MB = std::size_t(1) << 20;
    const struct {
        std::size_t waiting, heldBytes;
        bool admitted;
    } cases[] = {
        {0, 0, true},        {3, 100 * MB, true}, {4, MB - 1, true}, {4, MB, false},
        {31, 0, true},       {31, MB - 1, true},  {31, MB, false},   {32, 0, false},
        {1000, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Gdi::PageQueueAdmits(c.waiting, c.heldBytes), c.admitted)
            << c.waiting << " waiting, holding " << c.heldBytes << " bytes";
}

// A page's pictures count for it and again for each copy sharing them, so
// that a heavy page and its copies wait four at most.
TEST(PageQueue, APictureCountsForEveryPageThatShowsIt)
{
    constexpr std::size_t MB = std::size_t(1) << 20;
    auto picture = std::make_shared<Gdi::Pixels>();
    picture->width = picture->height = 512;
    picture->data.assign(std::size_t(512) * 512, 0xFFFFFFu); // 1 MB
    Gdi::Document::Page light{2550, 3300, {}, {}};
    light.ops.emplace_back(Gdi::OpKind::StartPage);
    light.ops.emplace_back(Gdi::OpKind::FillRect);
    Gdi::Document::Page heavy = light;
    heavy.ops.emplace_back(Gdi::OpKind::Blit);
    heavy.ops.back().source = picture;
    const Gdi::Document::Page copy = heavy;
    ASSERT_EQ(copy.ops.back().source, picture) << "the copy shares the picture";

    const std::size_t lightBytes = Gdi::PageHeldBytes(light);
    EXPECT_GT(lightBytes, 0u);
    EXPECT_LT(lightBytes, MB / 32);
    EXPECT_GE(Gdi::PageHeldBytes(heavy), MB + lightBytes);
    EXPECT_GE(Gdi::PageHeldBytes(copy), MB + lightBytes) << "the shared picture counted again";

    // Four light pages waiting let more join; a heavy page and its copies,
    // or a heavy page among light ones, do not.
    EXPECT_TRUE(Gdi::PageQueueAdmits(4, 4 * lightBytes));
    EXPECT_TRUE(Gdi::PageQueueAdmits(31, 31 * lightBytes));
    EXPECT_FALSE(Gdi::PageQueueAdmits(4, Gdi::PageHeldBytes(heavy) + 3 * Gdi::PageHeldBytes(copy)));
    EXPECT_FALSE(Gdi::PageQueueAdmits(4, Gdi::PageHeldBytes(heavy) + 3 * lightBytes));
}

// The document's bytes gather before they go to the file: a file that may
// not grow as large as the document still fails at the end, with its
// reason, and leaves nothing.
TEST_F(Spooler, ADocumentTheFileCannotHoldFailsAtItsEndAndLeavesNothing)
{
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit small = before;
    small.rlim_cur = 16 * 1024;
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    HDC dc = CreateDCW(L"WINSPOOL", L"Ensemble PDF", nullptr, nullptr);
    DOCINFOW info{sizeof(DOCINFOW), L"large", nullptr, nullptr, 0};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int ended = 1;
    if (StartDocW(dc, &info) > 0) {
        for (int i = 0; i < 200; ++i) {
            StartPage(dc);
            const std::wstring text = L"page " + std::to_wstring(i);
            TextOutW(dc, 100, 100, text.c_str(), static_cast<int>(text.size()));
            HBRUSH brush = CreateSolidBrush(RGB(i, 0, 0));
            const RECT square{0, 0, 300, 300};
            FillRect(dc, &square, brush);
            DeleteObject(brush);
            EndPage(dc);
        }
        ended = EndDoc(dc);
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    DeleteDC(dc);
    EXPECT_LE(ended, 0);
    EXPECT_NE(NativePath(LastOutputFailure()).find("large.pdf: File too large"), std::string::npos)
        << NativePath(LastOutputFailure());
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(Spooler, ProfileAndDocumentProperties)
{
    wchar_t text[128];
    GetProfileStringW(L"windows", L"device", L"", text, 128);
    EXPECT_STREQ(text, L"Ensemble PDF,Ensemble PDF Driver,PDF:");
    GetProfileStringW(L"devices", L"Ensemble PDF", L"", text, 128);
    EXPECT_STREQ(text, L"Ensemble PDF Driver,PDF:");
    GetProfileStringW(L"devices", L"Nobody", L"none", text, 128);
    EXPECT_STREQ(text, L"none");

    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(L"Ensemble PDF", &printer, nullptr));
    EXPECT_EQ(DocumentPropertiesW(nullptr, printer, L"Ensemble PDF", nullptr, nullptr, 0),
              static_cast<LONG>(sizeof(DEVMODEW)));
    DEVMODEW in{}, out{};
    in.dmFields = DM_PAPERSIZE;
    in.dmPaperSize = DMPAPER_A3;
    in.dmOrientation = DMORIENT_LANDSCAPE; // not marked: not taken
    EXPECT_EQ(DocumentPropertiesW(nullptr, printer, L"Ensemble PDF", &out, &in, DM_OUT_BUFFER | DM_IN_BUFFER), 1);
    EXPECT_EQ(out.dmPaperSize, DMPAPER_A3);
    EXPECT_EQ(out.dmOrientation, DMORIENT_PORTRAIT);
    EXPECT_STREQ(out.dmDeviceName, L"Ensemble PDF");
    EXPECT_EQ(DeviceCapabilitiesW(L"Ensemble PDF", nullptr, DC_ORIENTATION, nullptr, nullptr), 90);
    ClosePrinter(printer);
}

/*
 * Checks the printing helpers that read device names, choose paper, work out scales and margins,
 * and list printers. Most tests first describe printers or locale items to the platform layer,
 * then call a helper by printer name and compare numbers worked out by hand. Those descriptions
 * are shared by the whole process, so the fixture puts the defaults back after each of its tests.
 * Helpers that return arrays hand them to the caller, who frees them with delete[].
 */
#include "EnsembleViewer/printing/PrintQueries.h"
#include "platform/locale/Locale.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>

namespace {

class PrintQueries : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a test that stops early does not leave its printers or
    // locale to the next one.
    void TearDown() override
    {
        KVTPlatform::ConfigurePrinters(KVTPlatform::DefaultPrinterSetup());
        KVTPlatform::ClearUserLocaleItems();
    }
};

// A DEVNAMES block: driver, device, port.
HGLOBAL devNames(const wchar_t* driver, const wchar_t* device, const wchar_t* port)
{
    // DEVNAMES offsets count characters from the start of the block, not bytes, so the header size
    // is converted first. With a two-byte wchar_t the header is 4 units, and for "winspool" and
    // "Ensemble PDF" the device starts at 4 + 9 = 13 and the port at 13 + 13 = 26.
    const std::size_t head = sizeof(DEVNAMES) / sizeof(wchar_t);
    // Each length includes the terminator, which the copies below carry along.
    const std::size_t a = std::wcslen(driver) + 1, b = std::wcslen(device) + 1, c = std::wcslen(port) + 1;
    // Movable memory: the handle must be locked to get a pointer. The caller frees the block.
    HGLOBAL block = GlobalAlloc(GHND, (head + a + b + c) * sizeof(wchar_t));
    auto* names = static_cast<DEVNAMES*>(GlobalLock(block));
    names->wDriverOffset = static_cast<WORD>(head);
    names->wDeviceOffset = static_cast<WORD>(head + a);
    names->wOutputOffset = static_cast<WORD>(head + a + b);
    auto* text = reinterpret_cast<wchar_t*>(names);
    std::wmemcpy(text + head, driver, a);
    std::wmemcpy(text + head + a, device, b);
    std::wmemcpy(text + head + a + b, port, c);
    GlobalUnlock(block);
    return block;
}

} // namespace

TEST_F(PrintQueries, DevNames)
{
    HGLOBAL block = devNames(L"winspool", L"Ensemble PDF", L"PDF:");
    // A null buffer asks for the size only: 12 characters and the terminator.
    EXPECT_EQ(DevNamesDevice(nullptr, block), 13);
    wchar_t text[32];
    DevNamesDevice(text, block);
    EXPECT_STREQ(text, L"Ensemble PDF");
    DevNamesPort(text, block);
    EXPECT_STREQ(text, L"PDF:");
    DevNamesDriver(text, block);
    EXPECT_STREQ(text, L"winspool");
    // An offset past the block reads as empty, not beyond it.
    static_cast<DEVNAMES*>(GlobalLock(block))->wOutputOffset = 60000;
    GlobalUnlock(block);
    // An empty name still needs its terminator, hence 1; the 0 below means there was no block to
    // read.
    EXPECT_EQ(DevNamesPort(nullptr, block), 1);
    GlobalFree(block);
    EXPECT_EQ(DevNamesPort(nullptr, block), 0);
}

// The result is 1 for inches and 2 for millimetres. Most codes here have fixed units; 0, 48, 49
// and 119 follow the user's locale, where LOCALE_IMEASURE "1" is the U.S. system and "0" is
// metric.
TEST_F(PrintQueries, PaperUnitsByCodeAndLocale)
{
    for (int inch : {1, 5, 7, 14, 26, 41, 56, 90})
        EXPECT_EQ(PaperUnits(inch), 1) << inch;
    for (int mm : {8, 9, 15, 47, 118})
        EXPECT_EQ(PaperUnits(mm), 2) << mm;
    KVTPlatform::SetUserLocaleItem(LOCALE_IMEASURE, L"1");
    for (int local : {0, 48, 49, 119})
        EXPECT_EQ(PaperUnits(local), 1) << local;
    KVTPlatform::SetUserLocaleItem(LOCALE_IMEASURE, L"0");
    for (int local : {0, 48, 49, 119})
        EXPECT_EQ(PaperUnits(local), 2) << local;
    KVTPlatform::SetUserLocaleItem(LOCALE_IMEASURE, nullptr); // a failed query: millimetres
    EXPECT_EQ(PaperUnits(48), 2);
}

// Worked through for 4200 x 2970 onto 2970 x 2100: the ratios are 0.70714 and 0.70707, and the
// smaller less 0.005 gives about 0.70207. Content 4000 wide would then take 2808 of the sheet's
// 2600, so the sheet's own ratio is used: 0.65 - 0.005 = 0.645.
TEST_F(PrintQueries, FitScale)
{
    const SIZE sheet{2600, 2000};
    // The widths differ by 4, within the 10 passed first, and the scale stays exactly 1, without
    // the 0.005 taken off.
    EXPECT_DOUBLE_EQ(FitScale(10, {2794, 2159}, {2790, 2159}, {2790, 2159}, {2000, 1500}), 1.0);
    // The smaller of the two ratios, as the algorithm reads.
    EXPECT_DOUBLE_EQ(FitScale(10, {4200, 2970}, {2970, 2100}, sheet, {1000, 1000}), 2100.0 / 2970.0 - 0.005);
    // Content too big for the sheet after that: the sheet's ratio.
    EXPECT_DOUBLE_EQ(FitScale(10, {4200, 2970}, {2970, 2100}, sheet, {4000, 2000}),
                     std::min(2600.0 / 4000.0, 2000.0 / 2000.0) - 0.005);
    // Zero sizes count as fitting.
    EXPECT_DOUBLE_EQ(FitScale(10, {0, 0}, {2970, 2100}, sheet, {0, 0}), 1.0);
    // One zero side is enough; the other side, 50, fits the sheet anyway.
    EXPECT_DOUBLE_EQ(FitScale(10, {100, 100}, {2970, 2100}, sheet, {0, 50}), 1.0);
}

TEST_F(PrintQueries, PaperListsAndClosestPaper)
{
    OvPaperName* names = nullptr;
    ASSERT_EQ(GetPaperNames(&names, nullptr, L"Ensemble PDF", nullptr), 4);
    EXPECT_STREQ(names[2].text, L"A4");
    delete[] names;
    // 2970 x 2100 (A4 landscape) on Letter and A4.
    KVTPlatform::PrinterSetup two = KVTPlatform::DefaultPrinterSetup().front();
    two.papers = {{L"Letter", 2159, 2794, DMPAPER_LETTER}, {L"A4", 2100, 2970, DMPAPER_A4}};
    KVTPlatform::PrinterSetup none = two;
    none.name = L"Paperless";
    none.papers.clear();
    // Reports a count of -1 for its names while its sizes stay readable, so the two queries must
    // fail independently.
    KVTPlatform::PrinterSetup liar = two;
    liar.name = L"Liar";
    liar.nameCount = -1;
    KVTPlatform::ConfigurePrinters({two, none, liar});
    EXPECT_EQ(ClosestPaperId(L"Ensemble PDF", 2970, 2100), DMPAPER_A4);
    EXPECT_EQ(ClosestPaperId(L"Ensemble PDF", 2794, 2159), DMPAPER_LETTER);
    EXPECT_EQ(ClosestPaperId(L"Paperless", 2970, 2100), 0);
    EXPECT_EQ(ClosestPaperId(L"Ensemble PDF", 2000000000, 2000000000), DMPAPER_A4); // no overflow
    // A junk pointer, so the null expected below can only come from the call itself.
    names = reinterpret_cast<OvPaperName*>(1);
    EXPECT_EQ(GetPaperNames(&names, nullptr, L"Paperless", nullptr), 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(GetPaperNames(&names, nullptr, L"Liar", nullptr), 0);
    EXPECT_EQ(names, nullptr);
    POINT* sizes = nullptr;
    ASSERT_EQ(GetPaperSizes(&sizes, nullptr, L"Liar", nullptr), 2);
    EXPECT_EQ(sizes[1].x, 2100);
    delete[] sizes;
}

// Lengths at the ends of 32 bits are measured exactly (their squares and
// the differences of their sums do not overflow); a negative length, asked
// for or reported by the driver, is no paper.
TEST_F(PrintQueries, ClosestPaperAtTheEndsOfItsLengths)
{
    // The expected ids fit a comparison of the sums of squared sides, which does not depend on
    // orientation. A4 gives 2100² + 2970² = 13230900 and Letter 12467717. Twice INT32_MAX squared
    // is still just below 2^63, so such sums fit a signed 64-bit integer.
    KVTPlatform::PrinterSetup printer = KVTPlatform::DefaultPrinterSetup().front();
    printer.papers = {{L"Letter", 2159, 2794, DMPAPER_LETTER},
                      {L"Odd", -3, -3, DMPAPER_A3},
                      {L"A4", 2100, 2970, DMPAPER_A4},
                      {L"Huge", INT32_MAX, INT32_MAX, DMPAPER_LEGAL}};
    KVTPlatform::ConfigurePrinters({printer});
    const struct {
        LONG width, height;
        WORD id;
    } cases[] = {
        {2970, 2100, DMPAPER_A4},
        {2794, 2159, DMPAPER_LETTER},
        {1, 1, DMPAPER_LETTER}, // the negative one would be nearer in squares
        {INT32_MAX, INT32_MAX, DMPAPER_LEGAL},
        {INT32_MAX, 0, DMPAPER_A4}, // 13230900 nearer than the huge one, exactly
        {2000000000, 2000000000, DMPAPER_LEGAL},
        {INT32_MIN, INT32_MIN, 0},
        {-1, 2970, 0},
        {2100, INT32_MIN, 0},
    };
    for (const auto& one : cases)
        EXPECT_EQ(ClosestPaperId(L"Ensemble PDF", one.width, one.height), one.id) << one.width << " x " << one.height;
}

// Margins are in tenths of a millimetre: 60 * 254 / 300 = 50.8, rounded to 51.
TEST_F(PrintQueries, MarginsAndMeasures)
{
    // 60 pixels of offset at 300 dpi are 51 tenths.
    KVTPlatform::AdjustPrinter(L"Ensemble PDF", [](KVTPlatform::PrinterSetup& p) { p.offsetX = p.offsetY = 60; });
    HDC dc = CreateDCW(L"WINSPOOL", L"Ensemble PDF", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    RECT margins{};
    MarginsFromDC(dc, &margins);
    EXPECT_EQ(margins.left, 51);
    EXPECT_EQ(margins.top, 51);
    EXPECT_EQ(margins.right, 51);
    EXPECT_EQ(margins.bottom, 51);
    DeleteDC(dc);
    // The rectangle still holds 51 from the call before, so the zeros show that it is written even
    // without a context.
    MarginsFromDC(nullptr, &margins); // no resolution: zero margins
    EXPECT_EQ(margins.left, 0);
    EXPECT_EQ(margins.right, 0);

    DEVMODEW mode{};
    // Fills the structure with the printer's own settings, which the calls below start from.
    DocumentPropertiesW(nullptr, nullptr, L"Ensemble PDF", &mode, nullptr, DM_OUT_BUFFER);
    const SIZE a4 = MeasurePaper(&mode, DMORIENT_LANDSCAPE, DMPAPER_A4, L"Ensemble PDF", L"Ensemble PDF Driver");
    EXPECT_NEAR(a4.cx, 2970 - 102, 10); // the printable width, in whole millimetres
    EXPECT_GT(a4.cx, a4.cy);
    // 1 and 9 are DMORIENT_PORTRAIT and DMPAPER_A4. A missing mode or an unknown printer is
    // reported as a zero size.
    EXPECT_EQ(MeasurePaper(nullptr, 1, 9, L"Ensemble PDF", L"Ensemble PDF Driver").cx, 0);
    EXPECT_EQ(MeasurePaper(&mode, 1, 9, L"Nobody", L"Ensemble PDF Driver").cx, 0);

    // GetDevModeMargins takes a global handle, not a pointer. The test still owns it after both
    // calls and frees it.
    HGLOBAL handle = GlobalAlloc(GHND, sizeof(DEVMODEW));
    *static_cast<DEVMODEW*>(GlobalLock(handle)) = mode;
    GlobalUnlock(handle);
    EXPECT_TRUE(GetDevModeMargins(handle, L"Ensemble PDF", L"WINSPOOL", &margins));
    EXPECT_EQ(margins.left, 51);
    EXPECT_FALSE(GetDevModeMargins(handle, L"Nobody", L"WINSPOOL", &margins));
    GlobalFree(handle);
}

// The number passed is the PRINTER_INFO level and decides which structure the buffer must be cast
// to. Levels 4 and 2 are answered; 3 gives no printers and a null buffer.
TEST_F(PrintQueries, PrintersAndDrivers)
{
    KVTPlatform::PrinterSetup local = KVTPlatform::DefaultPrinterSetup().front();
    KVTPlatform::PrinterSetup network = local;
    network.name = L"Office";
    network.server = L"\\\\server";
    network.driver = L"Office Driver";
    network.attributes = PRINTER_ATTRIBUTE_NETWORK;
    KVTPlatform::ConfigurePrinters({local, network});
    BYTE* buffer = nullptr;
    ASSERT_EQ(EnumAllPrinters(4, &buffer), 2);
    const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer);
    EXPECT_STREQ(info[0].pPrinterName, L"Ensemble PDF");
    EXPECT_STREQ(info[1].pServerName, L"\\\\server");
    // Freed only after the strings are compared, since EnumPrinters places them in the same block
    // as the structures.
    delete[] buffer;
    ASSERT_EQ(EnumAllPrinters(2, &buffer), 2);
    EXPECT_STREQ(reinterpret_cast<const PRINTER_INFO_2W*>(buffer)[1].pDriverName, L"Office Driver");
    delete[] buffer;
    EXPECT_EQ(EnumAllPrinters(3, &buffer), 0);
    EXPECT_EQ(buffer, nullptr);

    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(L"Office", &printer, nullptr));
    wchar_t* driver = GetPrinterDriverName(printer);
    ASSERT_NE(driver, nullptr);
    EXPECT_STREQ(driver, L"Office Driver");
    delete[] driver;
    ClosePrinter(printer);
    // A closed handle must give null, not the name read before.
    EXPECT_EQ(GetPrinterDriverName(printer), nullptr);
    EXPECT_FALSE(OpenPrinterW(L"Nobody", &printer, nullptr));
}

// Converting a double outside int's range, or a NaN, is undefined in C++, so the ends and zero are
// fixed results. In range the fraction is dropped towards zero: -2.7 becomes -2, not -3.
TEST(PrintClamp, DoublesToInts)
{
    EXPECT_EQ(OvClampToInt(1e300), INT_MAX);
    EXPECT_EQ(OvClampToInt(-1e300), INT_MIN);
    EXPECT_EQ(OvClampToInt(std::nan("")), 0);
    EXPECT_EQ(OvClampToInt(-2.7), -2);
}

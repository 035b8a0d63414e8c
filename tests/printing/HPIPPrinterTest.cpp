// HP Instant Printing's printers and jobs over the library stand-in and the
// spooler stand-in: the list's start, names and details, the media list,
// the instant-printer question and the job contexts.

#include "EnsembleViewer/printing/HPIPPrinter.h"

#include "EnsembleViewer/shell/LocaleResources.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "tests/platform/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace KVTPlatform;
using HPInstantPrinting::PageSize;
using HPInstantPrinting::PrintableArea;

namespace {

// Copies the first default printer and changes only its name, so driver, paper and resolution are
// those of the default setup.
PrinterSetup Spooled(const std::wstring& name)
{
    PrinterSetup setup = DefaultPrinterSetup().front();
    setup.name = name;
    return setup;
}

// Sets up three spooler printers, two of which the library knows and only HP Instant of which is
// an instant printer. The cache folder, resource handle, printers and library registration are
// state of the whole process, so the destructor puts them back for the tests that follow.
struct InstantPrinters : ::testing::Test {
    KVTTest::ScratchFolder cache;
    HMODULE resources = nullptr;
    InstantPrinters()
    {
        ::setenv("XDG_CACHE_HOME", cache.path.c_str(), 1);
        // The empty wide literal in front makes the joined path a wide string.
        resources = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
        OvExchangeModuleResourceHandle(resources);
        PrinterSetup local = Spooled(L"HP Instant");
        local.location = L"Room 4";
        local.offsetX = 50;
        local.offsetY = 100;
        PrinterSetup network = Spooled(L"HP Net");
        network.attributes = PRINTER_ATTRIBUTE_NETWORK;
        network.server = L"\\\\print";
        network.port = L"NE01:";
        ConfigurePrinters({local, network, Spooled(L"Plain")}, L"HP Instant");
        // The second medium's name is longer than the library's field for it; the media test
        // relies on that to see it cut.
        InstantPrinterSetup instant{L"HP Instant", true, {{7, L"Photo"}, {9, std::wstring(90, L'm')}}};
        InstantPrinterSetup other{L"HP Net", false, {{1, L"Plain"}}};
        RegisterInstantPrinting({instant, other});
    }
    ~InstantPrinters() override
    {
        UnregisterInstantPrinting();
        ConfigurePrinters(DefaultPrinterSetup());
        // The handle is withdrawn before the library is freed, so that it does not refer to an
        // unloaded module.
        OvExchangeModuleResourceHandle(nullptr);
        if (resources != nullptr)
            FreeLibrary(resources);
        ::unsetenv("XDG_CACHE_HOME");
    }
};

TEST_F(InstantPrinters, TheListLogsItsStartThenReadsTheNames)
{
    const std::wstring log = OvHPIPLogPath();
    EXPECT_EQ(NativePath(log), cache.path + "/EnsembleViewer/logs/HPIP.log");
    struct stat folder {};
    {
        // The list has a block of its own because the checks after it, on live objects and on the
        // log's text, need it destroyed.
        HPIPPrinterList list(log, 0x407, true);
        ASSERT_EQ(::stat((cache.path + "/EnsembleViewer/logs").c_str(), &folder), 0);
        // The mask drops the file type bits; what is left gives access to the owner alone.
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        ASSERT_TRUE(list.Available());
        const std::vector<std::wstring> calls = InstantPrintingCalls();
        ASSERT_GE(calls.size(), 2u);
        // The log file is set before the language, so the language call already appears in the
        // log.
        EXPECT_EQ(calls[0], L"SetLogFile " + log);
        EXPECT_EQ(calls[1], L"SetLangID 0x0407");
        // Level 0 means nothing has been read, 1 the names and 2 the full records.
        EXPECT_EQ(list.DetailLevel(), 1);
        ASSERT_EQ(list.Count(), 3u);
        // Names only: a network printer is where its server is.
        EXPECT_EQ(list.Find(L"HP Net")->Where(), L"\\\\print");
        EXPECT_EQ(list.Find(L"HP Instant")->Where(), L"");
        EXPECT_EQ(list.Find(L"hp instant"), nullptr) << "exact comparison";
        struct Case {
            const wchar_t* name;
            bool instant;
        } cases[] = {{L"HP Instant", true}, {L"hp instant", false}, {L"HP Net", false}, {L"Plain", false},
                     {L"Gone", false}};
        // HP Net is known to the library but not marked instant, Plain is known to the spooler
        // only, and Gone to neither.
        for (const Case& c : cases)
            EXPECT_EQ(list.IsInstantPrinter(c.name), c.instant) << NativePath(c.name);
        // The full details come once: the location before the port.
        list.EnsureFullDetails();
        EXPECT_EQ(list.DetailLevel(), 2);
        EXPECT_EQ(list.Find(L"HP Instant")->Where(), L"Room 4");
        // This was the server's name while only the names were known; the full record has a port,
        // which comes before the server.
        EXPECT_EQ(list.Find(L"HP Net")->Where(), L"NE01:");
        EXPECT_EQ(list.Find(L"HP Instant")->StatusText(), L"Ready");
        EXPECT_EQ(list.Find(L"Plain")->Driver(), L"Ensemble PDF Driver");
    }
    EXPECT_EQ(InstantPrintingLiveObjects(), 0) << "every library printer deleted with the list";
    std::ifstream file(NativePath(log));
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "SetLogFile " + NativePath(log) + "\nSetLangID 0x0407\n");
    struct stat made {};
    ASSERT_EQ(::stat(NativePath(log).c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);
}

TEST_F(InstantPrinters, FullRecordsGiveStatusAndWhere)
{
    const auto library = OvHPIPLibrary::Load();
    ASSERT_NE(library, nullptr);
    // Arrays and not literals, because the string fields of PRINTER_INFO_2W point to characters
    // that are not const.
    wchar_t name[] = L"HP Instant", location[] = L"Hall", port[] = L"USB1:", server[] = L"\\\\s";
    wchar_t empty[] = L"";
    // Where() takes the first of location, port and server that is neither null nor empty: an
    // empty location gives USB1:, a null location and port give \\s, and with nothing usable the
    // result is empty. Two status bits at once, 0x3, match no single text and give "Unknown
    // status".
    struct Case {
        DWORD status;
        wchar_t *location, *port, *server;
        const wchar_t *text, *where;
    } cases[] = {
        {0, location, port, server, L"Ready", L"Hall"},
        {0x3, empty, port, server, L"Unknown status", L"USB1:"}, // paused and error at once
        {0x1000, nullptr, nullptr, server, L"The printer is not available.", L"\\\\s"},
        {0x80, nullptr, empty, nullptr, L"Offline", L""},
        {0x1000000, location, nullptr, nullptr, L"Power save", L"Hall"},
    };
    for (const Case& c : cases) {
        PRINTER_INFO_2W full{};
        // Every row uses the name of a registered instant printer; the two media expected below
        // depend on it.
        full.pPrinterName = name;
        full.pLocation = c.location;
        full.pPortName = c.port;
        full.pServerName = c.server;
        full.Status = c.status;
        HPIPPrinter printer(library, full);
        EXPECT_EQ(printer.StatusText(), c.text) << c.status;
        EXPECT_EQ(printer.Where(), c.where) << c.status;
        // A full record also fetches the media list.
        EXPECT_EQ(printer.MediaList().size(), 2u);
    }
    // A list made without names reads the full records at once.
    HPIPPrinterList list(OvHPIPLogPath(), 0x409, false);
    EXPECT_EQ(list.DetailLevel(), 0);
    EXPECT_EQ(list.Count(), 0u);
    // Goes from level 0 straight to 2, without reading the names first.
    list.EnsureFullDetails();
    EXPECT_EQ(list.DetailLevel(), 2);
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Find(L"HP Instant")->Where(), L"Room 4");
    EXPECT_EQ(list.Find(L"HP Instant")->MediaList().size(), 2u);
    EXPECT_EQ(list.Find(L"HP Net")->MediaList().size(), 0u) << "no instant printer";
}

TEST_F(InstantPrinters, MediaListsAsTheLibraryDeliversThem)
{
    const auto library = OvHPIPLibrary::Load();
    ASSERT_NE(library, nullptr);
    // Registers again with a third printer: Broken is instant and has a medium, but its last flag
    // makes loading the media fail.
    RegisterInstantPrinting({{L"HP Instant", true, {{7, L"Photo"}, {9, std::wstring(90, L'm')}}},
                             {L"HP Net", false, {{1, L"Plain"}}},
                             {L"Broken", true, {{1, L"Plain"}}, true}});
    struct Case {
        const wchar_t* name;
        bool loaded;
        std::size_t count;
    } cases[] = {{L"HP Instant", true, 2}, {L"HP Net", false, 0}, {L"Broken", false, 0}, {L"Unknown", false, 0}};
    for (const Case& c : cases) {
        wchar_t name[32] = {};
        // At most 31 characters are copied into a zeroed buffer of 32, so the name stays
        // terminated.
        std::wcsncpy(name, c.name, 31);
        // This record carries little more than the name, so the media are asked for explicitly
        // with LoadMediaList.
        PRINTER_INFO_4W names{name, nullptr, 0};
        HPIPPrinter printer(library, names);
        EXPECT_EQ(printer.LoadMediaList(), c.loaded) << NativePath(c.name);
        EXPECT_EQ(printer.MediaList().size(), c.count) << NativePath(c.name);
    }
    // The cast only fits the literal to a field that is not const; nothing may write through it.
    PRINTER_INFO_4W names{const_cast<wchar_t*>(L"HP Instant"), nullptr, 0};
    HPIPPrinter printer(library, names);
    ASSERT_TRUE(printer.LoadMediaList());
    const std::vector<HPIPMedia>& media = printer.MediaList();
    EXPECT_EQ(media[0].Id(), 7);
    EXPECT_EQ(media[0].Name(), L"Photo");
    EXPECT_EQ(media[1].Id(), 9);
    // Of the 90 characters registered 77 come back: at two bytes each that is 154 of the 160.
    EXPECT_EQ(media[1].Name(), std::wstring(77, L'm')) << "cut inside its 160 bytes";
}

TEST_F(InstantPrinters, JobContextsTakeThePrintersMetrics)
{
    HPIPPrinterList list(OvHPIPLogPath(), 0x409, true);
    HPIPPrinter* printer = list.Find(L"HP Instant");
    ASSERT_NE(printer, nullptr);
    // Sizes are in tenths of a millimetre: Letter is 215.9 by 279.4 mm, so 2159 by 2794. At 300
    // dpi an offset of 50 dots is 4.23 mm, or 42, and one of 100 dots 8.47 mm, or 85. Upright, the
    // area is 2070 - 42 = 2028 wide and 2620 - 42 = 2578 high. In landscape the offsets change
    // places, so 85 is the horizontal one and comes off both sizes: 2535 by 1985.
    struct Case {
        int orientation;
        PageSize page;
        PrintableArea area;
        bool landscape;
    } cases[] = {
        // 300 dpi Letter, offsets 50 and 100 dots, 207 x 262 mm printable:
        // both sizes lose the horizontal offset.
        {1, {2159, 2794}, {42, 85, 2070 - 42, 2620 - 42}, false},
        {2, {2794, 2159}, {85, 42, 2620 - 85, 2070 - 85}, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<HPIPJobRecord> job = printer->CreateJob(9);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->mediaId, 9);
        HDC dc = OvHPIPJobContext(*job, c.orientation);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(dc, job->dc) << "the record keeps its context";
        // A copy of the newest job's entry, taken before the context is reset below, so it shows
        // the metrics of the first orientation.
        const InstantJobSeen seen = InstantPrintingJobs().back();
        EXPECT_EQ(seen.mediaId, 9);
        EXPECT_EQ(seen.page.width, c.page.width);
        EXPECT_EQ(seen.page.height, c.page.height);
        EXPECT_EQ(seen.area.left, c.area.left);
        EXPECT_EQ(seen.area.top, c.area.top);
        EXPECT_EQ(seen.area.width, c.area.width);
        EXPECT_EQ(seen.area.height, c.area.height);
        EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH) > GetDeviceCaps(dc, PHYSICALHEIGHT), c.landscape);
        // Again: the same context, reset for the other orientation.
        EXPECT_EQ(OvHPIPJobContext(*job, 3 - c.orientation), dc);
        EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH) > GetDeviceCaps(dc, PHYSICALHEIGHT), !c.landscape);
    }
    // Equal sides change no orientation; no library job: the context as it is.
    std::unique_ptr<HPIPJobRecord> job = printer->CreateJob(7);
    EXPECT_NE(OvHPIPJobContext(*job, PageSize{}, PrintableArea{}), nullptr);
    // 8.5 inches at 300 dpi are 2550 dots.
    EXPECT_EQ(GetDeviceCaps(job->dc, PHYSICALWIDTH), 2550) << "the printer's default Letter, upright";
    HPIPJobRecord none;
    // A default-made record has neither a library job nor a context, so null comes back.
    EXPECT_EQ(OvHPIPJobContext(none, 2), nullptr);
    // Destroying the record deletes its library job. The two jobs of the loop went at the end of
    // their rounds, so after this one all are expected to be marked deleted.
    job.reset();
    const std::vector<InstantJobSeen> jobs = InstantPrintingJobs();
    // Two jobs from the loop and one after it: asking again for a job's context adds none, nor
    // does the record without a library job.
    ASSERT_EQ(jobs.size(), 3u);
    for (const InstantJobSeen& seen : jobs)
        EXPECT_TRUE(seen.deleted);
}

TEST_F(InstantPrinters, WithoutTheLibraryNothingIsAnInstantPrinter)
{
    // Undoes the fixture's registration before the list is made; the fixture's destructor calls it
    // once more.
    UnregisterInstantPrinting();
    HPIPPrinterList list(OvHPIPLogPath(), 0x409, true);
    EXPECT_FALSE(list.Available());
    struct stat none {};
    EXPECT_NE(::stat((cache.path + "/EnsembleViewer").c_str(), &none), 0) << "no folder without the library";
    // The names come from the spooler, so the list is complete without the library; only the
    // instant printing calls on it fail.
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_FALSE(list.IsInstantPrinter(L"HP Instant"));
    EXPECT_EQ(list.Find(L"HP Instant")->CreateJob(1), nullptr);
    EXPECT_FALSE(list.Find(L"HP Instant")->LoadMediaList());
}

} // namespace

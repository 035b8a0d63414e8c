// The folder batch over a real control: job files of generated packages
// and folders, each package opened, printed with its settings and logged.

#include "tests/support/PngPixels.h"
#include "support/OpenedPackage.h"

#include "EnsembleViewer/control/batch/BatchConfiguration.h"
#include "EnsembleViewer/control/batch/BatchPrint.h"
#include "EnsembleViewer/printing/PrintHost.h"
#include "EnsembleViewer/printing/PrintManager.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "kvtcore/Exception.h"
#include "platform/kernel/FileMapping.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/resources/Resources.h"
#include "platform/spooler/Spooler.h"
#include "platform/xml/DomDocument.h"
#include "tests/kvtapp/support/PackageBuilder.h"
#include "tests/support/BatchJobFile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace KVTTest;

namespace {

// Job files are read into print entries, and batches run through a live viewer control, with
// results compared down to the log file's bytes. One fixture covers reading alone; the other opens
// a first package, starts a batch on a job file and then reads back the log text, the print-job
// log and the control's state. Exact comparison works because this clock, the UTC zone and the
// printer setup are fixed before anything opens. Those settings and the print hooks outlive a
// single test, so the run fixture's destructor puts them back. A package must be open before a
// batch starts, since opening supplies both the control and the log path.
std::time_t FixedClock() { return 1767225600; } // Thu Jan  1 00:00:00 2026 UTC
// FixedClock's moment as the log writes it, with the day padded to two columns and a newline of
// its own. Change the two together, or each expected log text fails.
const std::wstring Time = L"Thu Jan  1 00:00:00 2026\n";

using KVTPlatform::WidePath;

// Attribute values go into the XML as given, so a caller escapes them: "P &amp; Q" below is read
// back as "P & Q". Names in omit are left out of the element, which makes an incomplete item.
std::string Item(const std::string& fileName, const BatchAttributes& changed = {},
                 const std::set<std::string>& omit = {})
{
    return BatchItem(fileName, changed, omit);
}
std::string Job(const std::vector<std::string>& items) { return BatchJob(items); }

// A file that cannot be opened gives an empty string, the same as an empty file. Where the absence
// of a log matters, the tests look for the file itself.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring Decoded(const std::string& bytes) { return DecodedUtf16(bytes); }

// The search moves on one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t Count(const std::wstring& text, const std::wstring& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Logged before a package is opened, so the package already open when a batch starts has no such
// entry. Time brings its own newline, which is why a bare line feed stands before the two line
// ends.
std::wstring Opening(const std::wstring& path)
{
    return L"\r\n\t Opening KVT file : \"" + path + L"\". Start Time: " + Time + L"\r\n\r\n";
}
// The space after Time begins a new line in the log, because Time ends in a newline. It belongs to
// the exact text.
std::wstring Opened(const std::wstring& path)
{
    return L"\t KVT file: \"" + path + L"\" Opened successfully. End Time: " + Time +
           L" \r\n\r\n \t Status:KVT Open Successful \r\n";
}
// Takes the place of the Opened text when the open fails, and follows Opening directly. It carries
// no time.
std::wstring Failed(const std::wstring& path)
{
    return L"\r\n\t Status: Failed to open KVT file: \"" + path + L"\".\r\n\r\n";
}

// Reading job files needs the document class only.
struct BatchConfiguration : ::testing::Test {
    ControlEnvironment environment;
    // Job files name its files.
    PackageScratch::ScratchFolder folder{PackageScratch::ScratchFolder::NamedInText{}};
    std::vector<CBatchPrintProp> entries;
    // Starts at a value that no count can have, so a read that leaves it unset shows up.
    std::int32_t elements = -1;

    std::string write(const std::string& name, const std::string& text)
    {
        const std::string path = folder.file(name);
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the path goes to a reader.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Each call overwrites the same job.xml. The entries and the element count stay in the fixture
    // for the test to look at.
    HRESULT read(const std::string& text)
    {
        return OvReadBatchConfiguration(WidePath(write("job.xml", text)).c_str(), entries, elements);
    }
};

// The six items give six entries by a different sum: one.kvt 1, the folder of two packages 2, the
// item without PaperName 0, the empty folder 1, the nested item 1 and bare.kvt 1.
TEST_F(BatchConfiguration, ItemsBecomeEntriesWithTheirSettings)
{
    const std::string dir = folder.file("two");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // The packages are created as b then A and expected back as A then b, so creation order would
    // not pass. Their content is a single letter: a folder is listed by file name, and notes.txt
    // stays out for its extension.
    write("two/b.kvt", "x");
    write("two/A.KVT", "x");
    write("two/notes.txt", "x");
    ASSERT_EQ(::mkdir(folder.file("empty").c_str(), 0700), 0);
    // Longer than the entry's text field, to show that the range is cut at 255 characters and not
    // refused.
    const std::string range(300, '7');
    ASSERT_EQ(read(Job({
                  Item("/p/one.kvt", {{"Reverse_Order", "1"}, {"Collate", "0"}, {"Print_Range_Str", range}}),
                  Item(dir, {{"Number_of_copies", "3"}, {"Orientation", "2"}}),
                  Item("/p/lacking.kvt", {}, {"PaperName"}),
                  Item(folder.file("empty")),
                  "<Group>" + Item("C:\\jobs\\PLAN.KVT", {{"Paper_Size", "65545"}, {"Paper_Size_Width", " -12x"}}) +
                      "</Group>",
                  Item("bare.kvt", {{"NoOfSections", "99999999999"}, {"Print_to_scale", "-99999999999"},
                                    {"printColor", "abc"}, {"PrinterName", "P &amp; Q"}}),
              })),
              S_OK);
    EXPECT_EQ(elements, 6);
    struct Expected {
        // Null where the path is known only at run time; the folders array below then holds it at
        // the same index.
        const wchar_t* folder;
        const wchar_t* file; // null: none
        std::int16_t copies;
    };
    const Expected expected[] = {
        {L"/p", L"one.kvt", 1},
        {nullptr, L"A.KVT", 3}, // the folder's packages in name order
        {nullptr, L"b.kvt", 3},
        {nullptr, nullptr, 1},   // the empty folder stays one entry
        {L"C:\\jobs", L"PLAN.KVT", 1},
        {L".", L"bare.kvt", 1},
    };
    ASSERT_EQ(entries.size(), std::size(expected));
    // Runs parallel to expected, so a row added to one needs a row in the other.
    const std::wstring folders[] = {L"", WidePath(dir), WidePath(dir), WidePath(folder.file("empty")), L"", L""};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CBatchPrintProp& e = entries[i];
        // An assertion that stops the test, because the next line reads through the optional.
        ASSERT_TRUE(e.folder) << i;
        EXPECT_EQ(*e.folder, expected[i].folder ? std::wstring(expected[i].folder) : folders[i]) << i;
        EXPECT_EQ(e.fileName.has_value(), expected[i].file != nullptr) << i;
        // The presence check above only records a failure, so the value is tested again before it
        // is read.
        if (expected[i].file != nullptr && e.fileName) {
            EXPECT_EQ(*e.fileName, expected[i].file) << i;
        }
        EXPECT_EQ(e.copies, expected[i].copies) << i;
        EXPECT_TRUE(e.valid) << i;
    }
    EXPECT_EQ(entries[0].reverseOrder, 1);
    EXPECT_EQ(entries[0].collate, 0);
    EXPECT_EQ(std::wcslen(entries[0].printRangeText), 255u) << "cut to the field";
    EXPECT_EQ(entries[1].orientation, 2);
    EXPECT_EQ(entries[1].collate, 1);
    ASSERT_TRUE(entries[2].printerName);
    // The folder item changes only copies and orientation, so the printer and paper names are the
    // defaults of BatchItem, carried to each package of the folder.
    EXPECT_EQ(*entries[2].printerName, L"Ensemble PDF");
    EXPECT_EQ(*entries[2].paperName, L"Letter");
    // 65545 is 65536 + 9, and the low 16 bits leave 9.
    EXPECT_EQ(entries[4].paperSizeId, 9) << "65545 kept in 16 bits";
    EXPECT_EQ(entries[4].paperWidth, -12) << "leading blanks, a sign, digits";
    EXPECT_EQ(entries[5].sectionCount, 2147483647) << "saturated";
    // The smallest 32-bit value is written as a difference because 2147483648 does not fit an int
    // before the minus applies.
    EXPECT_EQ(entries[5].printScale, -2147483647 - 1);
    EXPECT_EQ(entries[5].printColor, 0) << "no number";
    EXPECT_EQ(*entries[5].printerName, L"P & Q");
    // Folder and file name are joined with a slash, and a bare name gets "." as its folder. An
    // entry without a file name, as in the next check, gives the folder alone.
    EXPECT_EQ(OvBatchEntryPath(entries[5]), L"./bare.kvt");
    EXPECT_EQ(OvBatchEntryPath(entries[3]), WidePath(folder.file("empty")));
}

TEST_F(BatchConfiguration, WhatIsNoJobFileFailsWithNoEntries)
{
    // Empty text, a root that is never closed, plain text, and a document that is well formed but
    // carries a document type declaration. The last is refused for that declaration although its
    // item is complete.
    const std::string cases[] = {"", "<KVT_Batch_Print>", "not xml",
                                 "<!DOCTYPE a [<!ENTITY e \"x\">]><a>" + Item("/p/a.kvt") + "</a>"};
    for (const std::string& text : cases) {
        // Filled with two entries first, so that an empty list afterwards proves the failed read
        // cleared it.
        entries.assign(2, CBatchPrintProp());
        EXPECT_EQ(read(text), E_FAIL) << text;
        EXPECT_TRUE(entries.empty()) << text;
    }
    EXPECT_EQ(OvReadBatchConfiguration(L"/nonexistent/job.xml", entries, elements), E_FAIL);
    EXPECT_EQ(OvReadBatchConfiguration(nullptr, entries, elements), E_FAIL);
    // Without the document class nothing is read.
    KVTUnregisterClass(CLSID_DOMDocument);
    EXPECT_EQ(read(Job({Item("/p/a.kvt")})), E_FAIL);
    // With the class back, the same job reads, which shows that the failure before it came from
    // the missing class and not from the text.
    EXPECT_EQ(KVTRegisterDOMDocumentClass(), S_OK);
    EXPECT_EQ(read(Job({Item("/p/a.kvt")})), S_OK);
    EXPECT_EQ(entries.size(), 1u);
}

// The batch-print module: its interface shown, nothing else.
struct BatchModule {
    // Static because Show is called through a plain function pointer and has no object to count
    // in. A test sets it to zero before use.
    static inline int shown = 0;
    // Calls done before returning, so the caller's callback runs while the caller is still inside
    // this call.
    static BOOL Show(HWND, void (*done)())
    {
        ++shown;
        done();
        return TRUE;
    }
    static void Set(CBatchPrintProp*) {}
};

struct BatchRun : WindowFixture {
    PackageScratch::ScratchFolder folder{PackageScratch::ScratchFolder::NamedInText{}};
    std::string logFile, pdfFolder;

    BatchRun()
    {
        // The log's times are in local time. Without tzset the C library could go on using the
        // zone it read earlier.
        setenv("TZ", "UTC", 1);
        tzset();
        SetPrintClock(&FixedClock);
        SetPrintPause(0);
        OvDocumentTitleStandIn::Register();
        // Back to the default printers first, so that the adjustment below does not build on what
        // an earlier test left.
        KVTPlatform::ConfigurePrinters(KVTPlatform::DefaultPrinterSetup());
        // Set before the printer is adjusted, because the adjustment reads it for the output path.
        pdfFolder = folder.file("pdf");
        ::mkdir(pdfFolder.c_str(), 0700);
        KVTPlatform::AdjustPrinter(L"Ensemble PDF", [this](KVTPlatform::PrinterSetup& setup) {
            setup.output = WidePath(pdfFolder);
            setup.outputIsFolder = true;
        });
        // documents() counts over the whole job log, so jobs of earlier tests must be gone.
        KVTPlatform::ClearPrintJobLog();
        KVTPlatform::ResetMessageBoxes();
        logFile = folder.file("batch.log");
    }
    // The batch-print module's record of `size` bytes under a name, left
    // for the viewer; takeRecord makes the manager again, which takes it.
    HANDLE mapping = nullptr;
    // The test's own view of the shared bytes, through which it reads progress and sets the cancel
    // flag. Non-null tells the destructor that there is a mapping to release.
    unsigned char* record = nullptr;
    // Puts the mapping's name in the registry value where a new print manager looks for it. The
    // size is free, so that a test can leave a mapping shorter than the record.
    void leaveRecord(const std::wstring& name, DWORD size)
    {
        mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
        // A length of zero maps everything from the offset to the end of the mapping.
        record = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(record, nullptr);
        OvRegistryKey key;
        ASSERT_EQ(OpenPrintingKey(key, L"Orvane KVT Viewer"), 0);
        ASSERT_EQ(key.SetStringValue(L"BatchPrint", name.c_str()), 0);
    }
    // Needs an open control and a record already left. The pointer is set to null after the delete
    // so that _PrintManager() builds a new manager instead of returning the freed one.
    void takeRecord()
    {
        control->put_IsBatchPrinting(VARIANT_TRUE);
        delete control->m_printManager;
        control->m_printManager = nullptr;
        ASSERT_NE(control->_PrintManager()->handOverRecord(), nullptr);
    }

    ~BatchRun() override
    {
        if (record != nullptr) {
            // The manager lets go of its view before the record goes.
            if (control != nullptr) {
                delete control->m_printManager;
                control->m_printManager = nullptr;
            }
            UnmapViewOfFile(record);
            CloseHandle(mapping);
        }
        // The window goes and its messages are pumped while the clock, printers and title class
        // are still in place; only then are they reset.
        if (control != nullptr && IsWindow(window))
            DestroyWindow(window);
        Pump();
        SetPrintBeforeOpen(nullptr);
        SetPrintClock(nullptr);
        SetPrintPause(500);
        OvDocumentTitleStandIn::Unregister();
        KVTPlatform::ConfigurePrinters(KVTPlatform::DefaultPrinterSetup());
        KVTPlatform::ResetMessageBoxes();
        KVTPlatform::UnregisterModule(L"KVTBatchPrint.dll");
        unsetenv("TZ");
        tzset();
    }
    // A package of `sections` sheets.
    std::string package(const std::string& name, int sections = 1)
    {
        // The name may hold a subfolder, as in "more/c.kvt", which must exist by then.
        const std::string path = folder.file(name);
        PackageBuilder builder;
        for (int i = 0; i < sections; ++i)
            builder.section("S" + std::to_string(i), LaminaType);
        builder.write(path);
        return path;
    }
    // Writes the same file each time, so a second call replaces the job of the first. A test that
    // needs two jobs at once writes one of them itself.
    std::string job(const std::vector<std::string>& items)
    {
        const std::string path = folder.file("job.xml");
        std::ofstream(path, std::ios::binary) << Job(items);
        return path;
    }
    // The first package open in the control, the log where the host says.
    void open(const std::string& path)
    {
        KVTVariant log;
        log.vt = VT_BSTR;
        log.bstrVal = SysAllocString(WidePath(logFile).c_str());
        // Set before the package opens, so the log path is already there when the control starts
        // its work.
        host->viewer->PutProperty(42, &log);
        // The title is the part after the last slash. Without a slash, npos + 1 wraps to 0 and the
        // whole path is taken.
        NameAndOpen(*this, path, WidePath(path.substr(path.rfind('/') + 1)).c_str());
        ASSERT_NE(control, nullptr);
        SettleOpen(*this);
    }
    // The result is taken before the pump, which then runs the messages the batch left queued.
    HRESULT start(const std::string& jobFile, std::int32_t index)
    {
        KVTBstr path(WidePath(jobFile).c_str());
        const HRESULT hr = control->StartBatchPrint(path, index);
        Pump();
        return hr;
    }
    std::wstring logText() const { return Decoded(ReadBytes(logFile)); }
    static int documents()
    {
        int count = 0;
        // With a start position of 0, rfind can match only at the beginning of the line, so this
        // is a prefix test; its result adds 0 or 1.
        for (const std::string& line : KVTPlatform::PrintJobLog())
            count += line.rfind("StartDoc", 0) == 0;
        return count;
    }
    std::wstring sourcePath()
    {
        KVTBstr path;
        control->get_SourcePathCopy(path.out());
        return path.get() != nullptr ? std::wstring(path.get(), path.length()) : L"";
    }
};

TEST_F(BatchRun, StartAtZeroPrintsEveryPackageAndOpensAllButTheFirst)
{
    const std::string a = package("a.kvt", 1), b = package("b.kvt", 2), c = package("c.kvt", 3);
    const std::string jobFile = job({Item(a), Item(b), Item(c)});
    open(a);
    ASSERT_EQ(start(jobFile, 0), S_OK);
    const std::wstring log = logText();
    // Three packages but two openings, since a.kvt was opened by the test itself.
    EXPECT_EQ(Count(log, L"Opening KVT file"), 2u);
    EXPECT_EQ(log.find(Opening(WidePath(a))), std::wstring::npos) << "the open package is not opened again";
    EXPECT_NE(log.find(Opened(WidePath(a))), std::wstring::npos);
    for (const std::string& p : {b, c}) {
        EXPECT_NE(log.find(Opening(WidePath(p))), std::wstring::npos);
        EXPECT_LT(log.find(Opening(WidePath(p))), log.find(Opened(WidePath(p))));
    }
    EXPECT_LT(log.find(Opened(WidePath(a))), log.find(Opening(WidePath(b))));
    EXPECT_EQ(documents(), 3);
    // The packages have 1, 2 and 3 sections, which makes 6.
    EXPECT_EQ(Count(log, L"Finished Printing Section Number"), 6u) << "each package's sections";
    // The package printed last stays open in the control.
    EXPECT_EQ(sourcePath(), WidePath(c));
    EXPECT_EQ(control->m_batchPrintWords[0], 0u) << "the entries go at the end";

    // A start at the entry count prints and logs nothing.
    std::remove(logFile.c_str());
    KVTPlatform::ClearPrintJobLog();
    EXPECT_EQ(start(jobFile, 3), S_OK);
    EXPECT_EQ(documents(), 0);
    EXPECT_FALSE(std::ifstream(logFile).good());
}

// Covers each setting's number against its log wording: page range 2 gives the range text and 1
// the current page, alignment 2 is UpperLeft and 5 LowerRight, orientation 2 is Landscape. The
// folder item's settings hold for both c.kvt and d.kvt.
TEST_F(BatchRun, TwoPackagesAndAFolderOfTwoPrintWithTheirSettingsAndTheExactLog)
{
    const std::string a = package("a.kvt", 1), b = package("b.kvt", 2);
    ASSERT_EQ(::mkdir(folder.file("more").c_str(), 0700), 0);
    const std::string c = package("more/c.kvt", 1), d = package("more/d.kvt", 1);
    open(a);
    ASSERT_EQ(start(job({Item(a), Item(b, {{"Number_of_copies", "2"}, {"Orientation", "2"}, {"Page_Range", "2"},
                                            {"Print_Range_Str", "1-2"}, {"printAlignment", "2"}}),
                         Item(folder.file("more"), {{"Number_of_copies", "3"}, {"Page_Range", "1"},
                                                    {"Paper_Size_Width", "2100"}, {"Paper_Size_Height", "2970"},
                                                    {"printAlignment", "5"}})}),
                    0),
              S_OK);
    // The print manager's entries of one package.
    auto printed = [this](const std::wstring& title, const std::wstring& copies, const std::wstring& range,
                      const std::wstring& alignment, const std::wstring& orientation, int sections,
                      const std::wstring& paper = L"2159 X 2794") {
        std::wstring out = L"\r\n\t Started Printing KVT File: \"" + title + L"\". Start Time: " + Time +
                           L"\r\n\r\n"
                           L"\t \t Printing To    : Ensemble PDF\r\n"
                           L"\t \t Paper Size     : " + paper + L"\r\n"
                           L"\t \t Print Range    : " + range + L"\r\n"
                           L"\t \t No Of Copies   : " + copies + L"\r\n"
                           L"\t \t Scale          : 100 %, Tile Pages (Not Applicable For 3D Sections)\r\n"
                           L"\t \t Print Alignment: " + alignment + L" (Not Applicable For 3D Sections)\r\n"
                           L"\t \t Orientation    : " + orientation + L"\r\n"
                           L"\t \t Print Color    : Color\r\n \r\n";
        // Sections are numbered from 0 in the log, although the range text "1-2" counts from 1.
        // Copies do not repeat these lines: b.kvt has two copies and two sections, and logs each
        // section once.
        for (int k = 0; k < sections; ++k) {
            const std::wstring n = std::to_wstring(k);
            out += L"\t \t Started Printing Section Number : " + n + L". Start Time: " + Time + L"\r\n\r\n";
            out += L"\t \t Finished Printing Section Number: " + n + L". End Time  : " + Time + L"\r\n\r\n";
        }
        // The file the printer wrote, before the package's end.
        out += L"\t \t Output File    : \"" + WidePath(pdfFolder) + L"/" + title + L".pdf\"\r\n\r\n";
        return out + L"\t Finished Printing KVT file: \"" + title + L"\" . End Time: " + Time + L"\r\n\r\n";
    };
    const std::wstring expected = Opened(WidePath(a)) +
                                  printed(L"a.kvt", L"1", L"All Pages", L"PhysicalPaperCenter", L"Portrait", 1) +
                                  Opening(WidePath(b)) + Opened(WidePath(b)) +
                                  printed(L"b.kvt", L"2", L"1-2", L"UpperLeft", L"Landscape", 2) +
                                  Opening(WidePath(c)) + Opened(WidePath(c)) +
                                  printed(L"c.kvt", L"3", L"Current Page", L"LowerRight", L"Portrait", 1,
                                          L"2100 X 2970") +
                                  Opening(WidePath(d)) + Opened(WidePath(d)) +
                                  printed(L"d.kvt", L"3", L"Current Page", L"LowerRight", L"Portrait", 1,
                                          L"2100 X 2970");
    std::string bytes;
    // Low byte first, two bytes a character. A character above U+FFFF would need a surrogate pair,
    // which this loop does not make, so the paths must stay below that.
    for (const wchar_t c : expected) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    EXPECT_EQ(ReadBytes(logFile), bytes) << "UTF-16LE without a byte-order mark";
    // One document for each package, whatever its copies: 3 for d.kvt still starts one.
    EXPECT_EQ(documents(), 4);
}

TEST_F(BatchRun, FoldersFailuresAndSkippedItemsAreLoggedAndTheBatchGoesOn)
{
    const std::string first = package("first.kvt");
    ASSERT_EQ(::mkdir(folder.file("two").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(folder.file("none").c_str(), 0700), 0);
    const std::string x = package("two/x.kvt"), y = package("two/PLAN.KVT", 2);
    const std::string jobFile = job({
        Item(first),
        Item(folder.file("missing.kvt")),
        Item(folder.file("two"), {{"Reverse_Order", "1"}, {"Collate", "0"}}),
        Item(folder.file("lacking.kvt"), {}, {"PaperName"}),
        Item(folder.file("none")),
    });
    open(first);
    ASSERT_EQ(start(jobFile, 0), S_OK);
    const std::wstring log = logText();
    // The two texts are searched as one string, which also proves that nothing is logged between
    // the attempt and its failure.
    EXPECT_NE(log.find(Opening(WidePath(folder.file("missing.kvt"))) + Failed(WidePath(folder.file("missing.kvt")))),
              std::wstring::npos)
        << "a package that cannot be opened";
    for (const std::string& p : {y, x})
        EXPECT_NE(log.find(Opened(WidePath(p))), std::wstring::npos);
    EXPECT_LT(log.find(Opened(WidePath(y))), log.find(Opened(WidePath(x)))) << "name order, case folded";
    EXPECT_EQ(log.find(L"lacking"), std::wstring::npos) << "an item lacking an attribute is skipped";
    EXPECT_NE(log.find(L"\r\n\t \"" + WidePath(folder.file("none")) + L"\" contains no KVT files. Time: " + Time +
                       L"\r\n\r\n"),
              std::wstring::npos);
    EXPECT_EQ(documents(), 3) << "first, PLAN.KVT and x.kvt";
    // first.kvt has 1 section, PLAN.KVT 2 and x.kvt 1.
    EXPECT_EQ(Count(log, L"Finished Printing Section Number"), 4u);
    // The folder of two is the last item that prints, as the next one is skipped and the last
    // holds no packages, so its settings are still in the manager.
    const CommonPrintProperties* settings = control->_PrintManager()->settings();
    EXPECT_EQ(settings->reverseOrder, 1) << "the folder item's settings";
    EXPECT_EQ(settings->collate, 0);
}

TEST_F(BatchRun, ACancelWhileTheSecondPrintsAbortsBeforeTheThird)
{
    const std::string a = package("a.kvt"), b = package("b.kvt"), c = package("c.kvt");
    const std::string jobFile = job({Item(a), Item(b), Item(c)});
    // The record is left before the control opens, and takeRecord then makes a manager that finds
    // it.
    leaveRecord(L"00112233445566778899aabbccddeeff0011", 688);
    open(a);
    takeRecord();
    // The hook below captures nothing, so what it needs is reached through statics. They keep
    // their values after the test and are therefore set anew at the start.
    static unsigned char* handOver = nullptr;
    handOver = record;

    static std::vector<std::int32_t> doneWhilePrinting;
    doneWhilePrinting.clear();
    // Runs once for each package as its printing begins. It sees 0 packages done at the first and
    // 1 at the second, and sets the cancel flag during the second.
    SetPrintBeforeOpen([](const KVTCore::KVTString&) {
        std::int32_t done = 0;
        std::memcpy(&done, handOver + OvBatchRecord::FilesDone, 4);
        doneWhilePrinting.push_back(done);
        if (doneWhilePrinting.size() == 2)
            handOver[OvBatchRecord::CancelRequested] = 1;
    });
    ASSERT_EQ(start(jobFile, 0), S_OK) << "a cancel still answers the configuration's result";
    EXPECT_EQ(doneWhilePrinting, (std::vector<std::int32_t>{0, 1})) << "counted after each package";
    std::int32_t done = 0;
    std::memcpy(&done, record + OvBatchRecord::FilesDone, 4);
    // The cancel came while the second package was printing. That package still finishes and is
    // counted; the flag takes effect before the third.
    EXPECT_EQ(done, 2);
    const std::wstring text = logText();
    EXPECT_NE(text.find(L"\t Aborted Opening KVT file: \"" + WidePath(c) + L"\" . End Time: " + Time + L"\r\n\r\n"),
              std::wstring::npos)
        << "the third's own path";
    EXPECT_EQ(text.find(Opening(WidePath(c))), std::wstring::npos) << "and it is not opened";
    EXPECT_EQ(sourcePath(), WidePath(b));

    // Still cancelled: the next batch stops before its first entry, and a
    // folder entry's abort line names the folder alone.
    SetPrintBeforeOpen(nullptr);
    ASSERT_EQ(::mkdir(folder.file("none").c_str(), 0700), 0);
    std::remove(logFile.c_str());
    KVTPlatform::ClearPrintJobLog();
    ASSERT_EQ(start(job({Item(folder.file("none")), Item(a)}), 0), S_OK);
    // Compared as the whole log: the batch stops at its first entry, so a.kvt gets no line of its
    // own.
    EXPECT_EQ(logText(), L"\t Aborted Opening KVT file: \"" + WidePath(folder.file("none")) + L"\" . End Time: " + Time +
                             L"\r\n\r\n");
    EXPECT_EQ(documents(), 0);
}

TEST_F(BatchRun, AShortHandOverRecordIsNeitherReadNorWritten)
{
    const std::string a = package("a.kvt");
    // Another program made the name's mapping shorter than the record.
    leaveRecord(L"ffeeddccbbaa99887766554433221100ffee", 100);
    // Each byte is 1, so a cancel flag read from here would count as set, and a written counter
    // would show as a changed byte.
    std::memset(record, 1, 100);
    open(a);
    takeRecord();
    // False although the mapping is filled with ones: a record too short is not consulted at all.
    EXPECT_FALSE(control->_PrintManager()->handOverCancelled());
    ASSERT_EQ(start(job({Item(a)}), 0), S_OK);
    EXPECT_EQ(documents(), 1) << "no cancel read beyond the mapping";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 100), std::string(100, '\1'));
}

TEST_F(BatchRun, ABatchStartedWhileOnePrintsEndsTheFirstCleanly)
{
    const std::string a = package("a.kvt"), b = package("b.kvt"), c = package("c.kvt");
    const std::string outer = job({Item(a), Item(b), Item(c)});
    static std::string inner;
    // Its own file, because job() has already written the outer batch to job.xml, and that one
    // must stay as it is.
    inner = folder.file("inner.xml");
    std::ofstream(inner) << BatchJob({});
    open(a);
    static COvEnsembleViewer* viewer = nullptr;
    viewer = control;
    // What the messages pumped while the first package prints run.
    SetPrintBeforeOpen([](const KVTCore::KVTString&) {
        // The hook removes itself first, so it starts the second batch only once.
        SetPrintBeforeOpen(nullptr);
        KVTBstr path(WidePath(inner).c_str());
        // A job without items is still a valid job. It replaces the entries of the running batch
        // with none, so the outer loop ends after the package it is printing.
        EXPECT_EQ(viewer->StartBatchPrint(path, 0), S_OK);
    });
    EXPECT_EQ(start(outer, 0), S_OK);
    EXPECT_EQ(documents(), 1) << "the entries went with the second batch";
    EXPECT_EQ(logText().find(L"Opening KVT file"), std::wstring::npos);
}

TEST_F(BatchRun, AMissingOrMalformedJobFilePrintsAndLogsNothing)
{
    const std::string a = package("a.kvt");
    open(a);
    // Removed after the package is open, so a log found later can come only from the start under
    // test.
    std::remove(logFile.c_str());
    const std::string bad = folder.file("bad.xml");
    // The item is complete but the root is never closed. The whole file is refused, and the good
    // item is not printed.
    std::ofstream(bad) << "<KVT_Batch_Print>" << Item(a);
    for (const std::string& jobFile : {folder.file("missing.xml"), bad}) {
        EXPECT_EQ(start(jobFile, 0), E_FAIL) << jobFile;
        EXPECT_EQ(documents(), 0);
        EXPECT_FALSE(std::ifstream(logFile).good());
    }
}

TEST_F(BatchRun, TheBatchPrintCommandShowsTheModulesInterface)
{
    open(package("a.kvt"));
    KVTPlatform::CodeModule module;
    module.exports["ShowBatchPrintUI"] = reinterpret_cast<FARPROC>(&BatchModule::Show);
    module.exports["SetBatchPrintProp"] = reinterpret_cast<FARPROC>(&BatchModule::Set);
    // Registered under the name that the fixture's destructor unregisters, so the module does not
    // reach later tests.
    KVTPlatform::RegisterModule(L"KVTBatchPrint.dll", module);
    BatchModule::shown = 0;
    KVTBstr command(L"BATCHPRINT");
    control->ExecuteCommand(command);
    Pump();
    EXPECT_EQ(BatchModule::shown, 1);
    // Without the control behind the viewer nothing is shown.
    VARIANT_BOOL handled = VARIANT_FALSE;
    // With no control the command fails before it reaches the module, and the handled flag keeps
    // the value it had.
    EXPECT_EQ(OvBatchPrintCommand(nullptr, 0, 0, &handled), E_FAIL);
    EXPECT_EQ(handled, VARIANT_FALSE);
    EXPECT_EQ(BatchModule::shown, 1);
}

} // namespace

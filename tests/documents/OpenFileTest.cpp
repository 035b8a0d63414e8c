/*
 * Opens files of many kinds and checks which route the header sends them down: used in place,
 * copied to a temporary package, treated as a classic stream, or handed to the raster converter. A
 * test writes a file, sets up the surroundings (a recording editor or none, a converter maker, a
 * temporary file manager), builds a document and calls openFile. The outcome is read from the
 * document's package path, the log of editor calls and the temporary files left behind. The
 * editor, the maker and the manager are shared state outside the document, so they must be set
 * before the open that depends on them. Temporary copies belong to the document, so it is
 * destroyed before the tests look for leftovers.
 */
#include "tests/documents/support/DocumentFixture.h"
#include "tests/documents/support/RasterFixture.h"

#include "kvt/package/InterfaceIds.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/tegula/support/CodecLibraries.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace OvTest;
using KVTTest::PackageBuilder;

namespace {

// Stands for the raster converter: a file that begins with the PNG
// signature becomes a one-sheet package; anything else is not an image.
class FakeConverter : public OvRasterConverter {
public:
    int Convert(const wchar_t* image, const wchar_t* package, int mode) override
    {
        // The call is recorded before the file is looked at, so a refused image counts too; the
        // tests rely on that to see that the converter was asked.
        calls.push_back(Native(image) + " " + std::to_string(mode));
        const std::string bytes = KVTTest::ReadFile(Native(image));
        // rfind with position 0 can match only at the very start, which makes it a prefix test. A
        // file shorter than the signature simply fails it.
        if (bytes.rfind("\x89PNG", 0) != 0)
            return -12;
        PackageBuilder().section("image.png", KVTTest::LaminaType, {{"image.png\\r.png"}}).write(
            Native(package));
        return 0;
    }
    static OvRasterConverter* Make(const wchar_t*) { return new FakeConverter(); }
    // Static because Make returns a new converter for each request and the test has no hold on
    // that object.
    static std::vector<std::string> calls;
};
std::vector<std::string> FakeConverter::calls;

// One row of the route table: the file to write, whether an editor is installed, and what the
// document must look like after the open.
struct OpenCase {
    const char* name;
    PackageBuilder package;
    bool editor;
    // What the package path is: "given", "OVR", "OVC" or "" (empty).
    const char* path;
    HRESULT result;
    // The editor calls expected during the open, in order and without the "editor." prefix.
    std::vector<std::string> editorCalls;
    bool classic = false;
    // Compared only when classic is true; the other rows leave the defaults alone.
    unsigned major = 6, minor = 20;
};

} // namespace

class OpenFile : public DocumentTest {
protected:
    // The call list outlives a test because it is static, and two tests below replace the maker,
    // so both are set afresh each time.
    void SetUp() override
    {
        DocumentTest::SetUp();
        FakeConverter::calls.clear();
        OvSetRasterConverterMaker(&FakeConverter::Make);
    }
};

// With an editor installed a package is copied and the document works on the copy; without one it
// uses the given file. The version decides what the editor hears: 6.20 brings no opening calls,
// while 6.21 brings the newer-package notice, the header, the type info and the manifest. Below
// 6.00 the file counts as classic and there is no package path.
TEST_F(OpenFile, EachHeaderTakesItsRoute)
{
    const std::string newer = "newerPackage true";
    std::vector<OpenCase> cases;
    cases.push_back({"6.00 in place", Sections(6, 0), false, "given", S_OK, {}});
    cases.push_back({"6.00 copied", Sections(6, 0), true, "OVR", S_OK, {}});
    cases.push_back({"protected in place", Sections().password("pw"), false, "given", S_OK, {}});
    cases.push_back({"protected copied", Sections().password("pw"), true, "OVR", S_OK, {}});
    cases.push_back({"bare zip in place", Sections().header(""), false, "given", S_OK, {}});
    cases.push_back({"bare zip copied", Sections().header(""), true, "OVR", S_OK, {}});
    cases.push_back({"6.20 with an editor", Sections(6, 20), true, "OVR", S_OK, {}});
    cases.push_back({"6.21 with an editor",
                     Sections(6, 21).typeInfo(KVTToolkit::KVTLaminaInterfaceId),
                     true,
                     "OVR",
                     S_OK,
                     {newer, "setPackageHeader (KVT V06.21)",
                      "setTypeInfo " + KVTTest::Narrow(KVTToolkit::KVTLaminaInterfaceId), "setManifest manifest"}});
    cases.push_back({"6.21 without an editor", Sections(6, 21), false, "given", S_OK, {}});
    // The empty builder is not used: the loop recognises this row by its name and writes raw bytes
    // instead, so the name must stay the same in both places.
    OpenCase classic{"classic stream", PackageBuilder(), true, "", S_OK, {}, true, 6, 0};
    cases.push_back(classic);
    OpenCase older{"package older than 6.00", Sections(5, 50), false, "", S_OK, {}, true, 5, 50};
    cases.push_back(older);

    for (OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise the calls logged for the row before, including those from the end of its
        // document, would count for this one.
        log.clear();
        if (c.editor)
            RecordingDocumentEditor::Install();
        else
            RecordingDocumentEditor::Uninstall();
        const std::string path = std::string(c.name) == "classic stream"
                                     ? writeBytes(std::string("(Q2D V06.00)") + "\x01\x02\x03", "c.q2d")
                                     : write(c.package);
        std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->openFile(Wide(path)), c.result);
        const std::string packagePath = Native(document->packagePath());
        const std::string expected = c.path;
        if (expected == "given") {
            EXPECT_EQ(packagePath, path);
        } else if (expected.empty()) {
            EXPECT_EQ(packagePath, "");
        } else {
            // Only the start of the file name is compared: OVR marks a copy of a package, OVC a
            // converted image.
            EXPECT_EQ(std::filesystem::path(packagePath).filename().string().rfind(expected, 0), 0u) << packagePath;
        }
        if (expected == "OVR") {
            // The copy has to match byte for byte, so a protected package or one with a bare zip
            // start is carried over unchanged.
            EXPECT_EQ(KVTTest::ReadFile(packagePath), KVTTest::ReadFile(path));
        }
        EXPECT_EQ(document->isClassic(), c.classic);
        if (c.classic) {
            EXPECT_EQ(document->versionMajor(), c.major);
            EXPECT_EQ(document->versionMinor(), c.minor);
        }
        std::vector<std::string> editorCalls;
        // Seven is the length of "editor.", which leaves the bare call to compare with the table.
        for (const std::string& line : logged("editor."))
            editorCalls.push_back(line.substr(7));
        // Calls that belong to the end of an editor are left out, so the table lists only what the
        // open itself causes.
        std::vector<std::string> opening;
        for (const std::string& call : editorCalls)
            if (call != "destroyed" && call != "closing")
                opening.push_back(call);
        EXPECT_EQ(opening, c.editorCalls);
        EXPECT_TRUE(FakeConverter::calls.empty());
        // getPath reports the file the user named even when the document works on a copy. The
        // string comes back as a BSTR that the caller has to free.
        BSTR got = nullptr;
        EXPECT_EQ(document->getPath(&got), S_OK);
        EXPECT_EQ(Native(got), path);
        SysFreeString(got);
        document.reset();
        EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "the copy goes with the document";
    }
}

TEST_F(OpenFile, WhatHasNoPackageHeaderIsConvertedAsAnImage)
{
    RecordingDocumentEditor::Install();
    // The signature and forty more bytes make 48, so this file is long enough for a header and is
    // turned to the converter for what it holds, not for its length.
    const std::string png = writeBytes(std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'p'), "scan.png");
    std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
    ASSERT_EQ(document->openFile(Wide(png)), S_OK);
    const std::string packagePath = Native(document->packagePath());
    EXPECT_EQ(std::filesystem::path(packagePath).filename().string().rfind("OVC", 0), 0u) << packagePath;
    EXPECT_EQ(logged("editor.rasterConverted"), std::vector<std::string>{"editor.rasterConverted true"});
    ASSERT_EQ(FakeConverter::calls.size(), 1u);

    // Too short for a header, or no header: the converter decides.
    for (std::size_t size : {0u, 1u, 2u, 11u}) {
        // A header such as "(Q2D V06.00)" takes 12 bytes, so 11 is the longest size that still
        // falls short. The list is cleared for each size so that the count of one belongs to this
        // file.
        FakeConverter::calls.clear();
        const std::string path = writeBytes(std::string(size, 'z'), "short" + std::to_string(size));
        std::unique_ptr<OvDocumentImp> other(DocumentFactory::build(nullptr, false));
        // The converter refuses these files with -12, and the open turns that into E_FAIL with no
        // package path set.
        EXPECT_EQ(other->openFile(Wide(path)), E_FAIL) << size;
        EXPECT_EQ(FakeConverter::calls.size(), 1u) << size;
        EXPECT_EQ(Narrow(other->packagePath()), "");
    }
    // A header that cannot be read at all (no such file).
    FakeConverter::calls.clear();
    std::unique_ptr<OvDocumentImp> missing(DocumentFactory::build(nullptr, false));
    EXPECT_EQ(missing->openFile(Wide(folder.file("absent.kvt"))), E_FAIL);
    // Even a file that cannot be read is offered to the converter once before the open fails.
    EXPECT_EQ(FakeConverter::calls.size(), 1u);
    // Both documents go first, since the converted package of the first one lives as long as its
    // document.
    missing.reset();
    document.reset();
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(OpenFile, TheRasterRouteNeedsAConverterAndATemporaryFileManager)
{
    const std::string png = writeBytes(std::string("\x89PNG\r\n\x1a\n", 8), "scan.png");
    // With the class unregistered no temporary file manager can be created, so the route must end
    // before the converter is called.
    ASSERT_EQ(KVTUnregisterClass(CLSID_OvTempFileMgr), S_OK);
    std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
    EXPECT_EQ(document->openFile(Wide(png)), E_FAIL);
    EXPECT_TRUE(FakeConverter::calls.empty()) << "no conversion without a place to write it";
    // The manager has to be back for the second half, so that the lack of a converter is the only
    // reason left for the failure.
    ASSERT_EQ(OvRegisterTempFileMgrStandIn(), S_OK);

    OvSetRasterConverterMaker([](const wchar_t*) -> OvRasterConverter* { return nullptr; });
    std::unique_ptr<OvDocumentImp> second(DocumentFactory::build(nullptr, false));
    EXPECT_EQ(second->openFile(Wide(png)), E_FAIL);
    EXPECT_EQ(Narrow(second->packagePath()), "");
}

// The load reads what the package file holds when it runs: one written
// over the file between the open and the load is the one loaded, unchanged
// it is the one the open looked at.
TEST_F(OpenFile, TheLoadReadsThePackageAsItIsThen)
{
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "rewritten" : "unchanged");
        // No editor is installed in this test, so the document keeps to the file itself and not to
        // a copy that a later write would miss.
        const std::string path = write(Sections());
        std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
        ASSERT_EQ(document->openFile(Wide(path)), S_OK);
        // The new package shares no section with the old one: X stands in place of A, B and D.
        if (rewritten)
            PackageBuilder().section("X", KVTTest::LaminaType, {{"X\\x.bin"}}).write(path);
        DocumentLoader loader(document.get());
        loader.begin();
        // X must be held exactly when the file was rewritten, and A, B and D exactly when it was
        // not, so a mixture of both packages fails in either round.
        EXPECT_EQ(document->holdsSection(Wide("X")) != nullptr, rewritten);
        for (const char* id : {"A", "B", "D"})
            EXPECT_EQ(document->holdsSection(Wide(id)) != nullptr, !rewritten) << id;
    }
}

TEST_F(OpenFile, AStreamReplacesOnlyACopyTheDocumentMade)
{
    const std::string path = write(Sections());
    {
        std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
        ASSERT_EQ(document->openFile(Wide(path)), S_OK);
        KVTMemoryStream* stream = KVTComObject<IStream>::Create<KVTMemoryStream>(KVTTest::ReadFile(path));
        // The length has to be set before openStream, because the adapter underneath takes it from
        // the caller and refuses zero.
        document->setStreamLength(static_cast<std::uint32_t>(stream->size()));
        EXPECT_EQ(document->openStream(stream), S_OK);
        stream->Release();
        EXPECT_TRUE(std::filesystem::exists(path)) << "the user's package stays";
        // The path is emptied because the document now reads from the stream, although the file is
        // still on disk.
        EXPECT_EQ(Narrow(document->packagePath()), "");
    }
    // With an editor the open works on a temporary copy, which is the document's own to delete.
    RecordingDocumentEditor::Install();
    std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
    ASSERT_EQ(document->openFile(Wide(path)), S_OK);
    const std::string copy = Native(document->packagePath());
    ASSERT_TRUE(std::filesystem::exists(copy));
    // Three bytes that are no package are enough: openStream accepts the stream without asking
    // what it holds.
    KVTMemoryStream* stream = KVTComObject<IStream>::Create<KVTMemoryStream>(std::string("abc"));
    document->setStreamLength(3);
    EXPECT_EQ(document->openStream(stream), S_OK);
    EXPECT_FALSE(std::filesystem::exists(copy)) << "the copy it made goes";
    EXPECT_EQ(logged("editor.streamOpened"), std::vector<std::string>{"editor.streamOpened true"});

    // No length yet: the adapter refuses, and the stream before is gone.
    document->setStreamLength(0);
    // This failure arrives as an exception and not as a result code, so a caller that only checks
    // the HRESULT would not see it.
    EXPECT_TRUE(KVTTest::ThrowsKVT<KVTCore::KVTInvalidArgumentException>([&] { document->openStream(stream); },
                                                                         L"Stream length not provided"));
    EXPECT_EQ(document->open(), nullptr) << "nothing left to open";
    stream->Release();
}

TEST_F(OpenFile, APngOpensThroughTheModulesOwnConverter)
{
    // The route's default: the module's raster converter, not a test's.
    OvSetRasterConverterMaker(nullptr);
    RecordingDocumentEditor::Install();
    TegulaTest::PngLayout layout;
    layout.width = 24;
    layout.height = 16;
    // One sample for each of the 24 x 16 = 384 pixels; the loop below fills them with a repeating
    // ramp, where sample 37 is 259 % 256 = 3.
    layout.samples.assign(24 * 16, 0);
    for (std::size_t i = 0; i < layout.samples.size(); ++i)
        layout.samples[i] = static_cast<unsigned>((i * 7) % 256);
    const TegulaTest::Bytes bytes = TegulaTest::writePng(layout);
    // Built from a pair of iterators, the string keeps the zero bytes of the PNG; a plain
    // character pointer would end at the first one.
    const std::string png = writeBytes(std::string(bytes.begin(), bytes.end()), "scan.png");
    std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
    ASSERT_EQ(document->openFile(Wide(png)), S_OK);
    const std::string packagePath = Native(document->packagePath());
    EXPECT_EQ(std::filesystem::path(packagePath).filename().string().rfind("OVC", 0), 0u) << packagePath;
    const std::string package = KVTTest::ReadFile(packagePath);
    EXPECT_EQ(package.rfind("(KVT V", 0), 0u) << "a package of the converter's making";
    const auto sheets = RasterTest::readSheets(packagePath);
    ASSERT_EQ(sheets.size(), 1u);
    // Only the beginning of the title is fixed: the image's file name and a space.
    EXPECT_EQ(sheets[0].title.rfind("scan.png ", 0), 0u) << "its sheet is named after the image";
    EXPECT_EQ(logged("editor.rasterConverted"), std::vector<std::string>{"editor.rasterConverted true"});
    // The test's converter was not called, so the package above came from the module's default
    // one.
    EXPECT_TRUE(FakeConverter::calls.empty());
    document.reset();
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

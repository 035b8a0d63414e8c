/*
 * Packs classic files both by calling Q2dStreamPackager directly and by running a whole document
 * load, and checks that one sheet holding the original bytes comes out. The load tests write a
 * file with a classic header, open it and call DocumentLoader::begin on the test's own thread, so
 * the recorded messages are complete when it returns. A test that depends on the paper sets the
 * locale item before the packager is made. The packager's failures are judged by a null result
 * together with an empty list of temporary files.
 */
#include "tests/documents/support/DocumentFixture.h"

#include "EnsembleViewer/documents/Q2dStreamPackager.h"
#include "kvt/package/GraphicResource.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/Section.h"
#include "kvtcore/File.h"
#include "kvtcore/Pointer.h"

#include <filesystem>
#include <memory>
#include <string>

using namespace OvTest;

class Classic : public DocumentTest {};

TEST_F(Classic, ThePaperFollowsTheLocalePaperSize)
{
    struct Case {
        const wchar_t* code;
        bool inches;
        double width, height;
    };
    // Sizes are in the unit the flag picks: code 9 expects 210 by 297 millimetres, code 5 expects
    // 8.5 by 14 inches. Code 2 and a failed locale query (null) both expect 8.5 by 11 inches.
    const Case cases[] = {{L"1", true, 8.5, 11}, {L"5", true, 8.5, 14},     {L"8", false, 297, 420},
                          {L"9", false, 210, 297}, {L"2", true, 8.5, 11}, {nullptr, true, 8.5, 11}};
    for (const Case& c : cases) {
        KVTPlatform::SetUserLocaleItem(LOCALE_IPAPERSIZE, c.code);
        // Made anew after the locale item is set, so no case can see a size taken up for an
        // earlier one.
        const Q2dStreamPackager packager;
        EXPECT_EQ(packager.inches(), c.inches) << (c.code ? KVTTest::Narrow(c.code) : "failed");
        EXPECT_EQ(packager.width(), c.width);
        EXPECT_EQ(packager.height(), c.height);
    }
}

TEST_F(Classic, AClassicFileLoadsAsOneSheetCarryingItsBytes)
{
    KVTPlatform::SetUserLocaleItem(LOCALE_IPAPERSIZE, L"9");
    // A 12-character header and 300 filler bytes, 312 in all. The filler is no drawing, so the
    // load has to succeed without understanding the body.
    const std::string bytes = std::string("(Q2D V06.00)") + std::string(300, '\x5a');
    // The name serves the title check below: "%20" is expected to become a space and the extension
    // to go, giving "Site Plan".
    const std::string path = writeBytes(bytes, "Site%20Plan.q2d");
    std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
    ASSERT_EQ(document->openFile(Wide(path)), S_OK);
    ModuleRecorder module;
    module.registerOn(*document);
    DocumentLoader loader(document.get());
    loader.begin();
    EXPECT_EQ(module.lines,
              (std::vector<std::string>{"LoadBegin", "ClassicBegin", "ClassicEnd", "LoadEnd 0x00000000"}));

    std::unique_ptr<KVTCore::KVTIterator<KVTApplicationFramework::KVTAppSection*>> sections(
        document->getSections(false));
    ASSERT_TRUE(sections && sections->valid());
    auto* sheet = dynamic_cast<RecordingSection*>(sections->get());
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sections->next()) << "one sheet";
    EXPECT_EQ(Narrow(sheet->shownTitle()), "Site Plan");
    ASSERT_NE(sheet->paper(), nullptr);
    EXPECT_EQ(sheet->paper()->width(), 210);
    EXPECT_EQ(sheet->paper()->height(), 297);
    EXPECT_EQ(sheet->paper()->units(), KVTToolkit::KVTPaper::Millimetres);
    KVTToolkit::KVTSection* toolkit = sheet->toolkitSection();
    KVTToolkit::KVTProperty* classic = toolkit->findProperty(Wide("_From_Classic"), Wide("hidden"));
    ASSERT_NE(classic, nullptr);
    EXPECT_EQ(Narrow(classic->value()), "true");
    std::unique_ptr<KVTCore::KVTIterator<KVTToolkit::KVTResource*>> graphics(
        toolkit->findResourcesByMIME(Wide("application/x-q2d")));
    ASSERT_TRUE(graphics && graphics->valid());
    auto* graphic = dynamic_cast<KVTToolkit::KVTGraphicResource*>(graphics->get());
    ASSERT_NE(graphic, nullptr);
    EXPECT_EQ(Narrow(graphic->role()), "2d streaming graphics");
    EXPECT_EQ(Narrow(graphic->author()), "Orvane, Inc.");
    KVTCore::KVTPointer<KVTCore::KVTInputStream> stream(graphic->getInputStream(false));
    ASSERT_TRUE(stream);
    // The header is part of the expected bytes, so the packed stream has to be the file unchanged
    // and not just its body.
    EXPECT_EQ(KVTTest::Drain(*stream), bytes);
    EXPECT_FALSE(temporaries().empty()) << "the package lives with the document";
    // The recorder comes off while the document still exists. Deleting the document is then
    // expected to remove its temporary package.
    module.unregister();
    document.reset();
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

TEST_F(Classic, TheEditorPacksWhenItIsThere)
{
    const std::string path = writeBytes(std::string("(KVT V05.50)") + "old", "Old.kvt");
    // Takes the path by copy and opens the file itself, as it is handed a name and no stream.
    RecordingDocumentEditor::Install([path](const KVTCore::KVTString& name) -> KVTCore::KVTTempFile* {
        // The editor's packing, done as the packager does it.
        KVTCore::KVTStreamFileDescriptor descriptor(KVTCore::KVTFile(path.c_str()), KVTCore::KVTString(L"rb"));
        descriptor.open();
        // Declared after the descriptor it is attached to, so it is destroyed first and never
        // outlives it.
        KVTCore::KVTFileInputStream input;
        input.attach(&descriptor, false);
        return Q2dStreamPackager().CreateFile(&input, name);
    });
    std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
    ASSERT_EQ(document->openFile(Wide(path)), S_OK);
    DocumentLoader loader(document.get());
    ModuleRecorder module;
    module.registerOn(*document);
    loader.begin();
    EXPECT_EQ(module.lines.back(), "LoadEnd 0x00000000");
    // The editor is called once and gets the file's name without its extension, which comes back
    // below as the section's title.
    EXPECT_EQ(logged("editor.packageClassic"), std::vector<std::string>{"editor.packageClassic Old"});
    std::unique_ptr<KVTCore::KVTIterator<KVTApplicationFramework::KVTAppSection*>> sections(
        document->getSections(false));
    ASSERT_TRUE(sections && sections->valid());
    EXPECT_EQ(Narrow(sections->get()->toolkitSection()->title()), "Old");
}

TEST_F(Classic, AFailedWriteLeavesNoFileAndTheLoadFails)
{
    Q2dStreamPackager packager;
    EXPECT_EQ(packager.CreateFile(nullptr, Wide("x")), nullptr);
    // A stream that claims more bytes than it gives cannot be packed.
    struct Short : KVTCore::KVTFileInputStream {
        std::size_t available() override { return 1000; }
        // Gives nothing although 1000 bytes were promised, so the packager has to take the short
        // read as a failure and not wait for the rest.
        std::size_t read(void*, std::size_t) override { return 0; }
    } shortStream;
    EXPECT_EQ(packager.CreateFile(&shortStream, Wide("x")), nullptr);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});

    // The document's classic file vanished before the load: nothing to open.
    const std::string path = writeBytes(std::string("(Q2D V06.00)") + "x", "gone.q2d");
    std::unique_ptr<OvDocumentImp> document(DocumentFactory::build(nullptr, false));
    ASSERT_EQ(document->openFile(Wide(path)), S_OK);
    // Removed between openFile, which still succeeds, and begin, so the failure arises inside the
    // load.
    std::filesystem::remove(path);
    ModuleRecorder module;
    module.registerOn(*document);
    DocumentLoader loader(document.get());
    loader.begin();
    // ClassicEnd follows ClassicBegin even on failure, so a listener sees the pair closed before
    // the error and the final E_FAIL (0x80004005).
    EXPECT_EQ(module.lines, (std::vector<std::string>{"LoadBegin", "ClassicBegin", "ClassicEnd",
                                                      "Error 2 1 8 1 : 8", "LoadEnd 0x80004005"}));
}

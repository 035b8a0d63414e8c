/*
 * Drives the package writer from the outside: sections, contents and resources are added, the
 * package is written to a scratch folder, and the archive is read back with the test support or
 * the toolkit's own reader. The tests cover the version header and entry order, the names and
 * descriptors given to sections, who owns sections and contents before and after a write, and the
 * extension's part in it. Others make the write fail, through bad sources, a full disk or a
 * signal, and check that the target stays as it was. The last group checks when compressed data is
 * copied unchanged from a source package.
 */
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Interface.h"
#include "kvt/package/InterfaceIds.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvt/package/utility/KVTPackageFileDescriptor.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvt/package/writer/extensions/6.00/PackageVersionExtension.h"
#include "kvt/package/writer/extensions/6.01/PackageVersionExtension.h"
#include "kvt/package/writer/extensions/6.11/PackageVersionExtension.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/WorkFile.h"
#include "kvtcore/String.h"
#include "kvtcore/zip/UnzippingInputStream.h"
#include "kvtcore/zip/ZipFileDescriptor.h"
#include "kvtcore/zip/ZipFormat.h"
#include "kvtcore/zip/ZippingOutputStream.h"
#include "tests/kvt/support/IteratorSupport.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvt/support/WriterSupport.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/support/DefaultSignals.h"
#include "tests/support/FileSizeLimit.h"

#include <cstdio>
#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <filesystem>
#include <cstring>
#include <set>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Entry;
using KVTTest::Text;
using KVTTest::ThrowsKVT;

namespace {

// Narrow copies of the interface ids, because entry names come back as narrow strings. With
// ".TYPEINFO" appended they are the names of the type-info entries.
const std::string Lamina = Text(KVTLaminaInterfaceId);
const std::string Corpus = Text(KVTCorpusInterfaceId);

// Writes with all five product values empty, so the toolkit's version is the one property the
// package gets. The default mode 9 is the highest deflate level.
void Write(KVTPackageWriter& writer, int zipMode = 9)
{
    writer.write(KVTString(), KVTString(), KVTString(), KVTString(), KVTString(), zipMode);
}

// The header "(KVT V06.00)" is 12 characters long and stands at the very start of the file, ahead
// of the first zip entry.
std::string HeaderOf(const std::string& path) { return KVTTest::ReadFile(path).substr(0, 12); }

// Entry names with each section's name replaced by a label, and each
// resource's written name by its label.
std::string Renamed(const std::vector<Entry>& entries,
                    const std::vector<std::pair<std::string, std::string>>& labels)
{
    std::string out;
    for (const Entry& entry : entries) {
        std::string name = entry.name;
        // The labels are tried in order, each on the result of the one before. A resource's full
        // name therefore has to come ahead of its section's name, which is a prefix of it. An
        // empty name is skipped because it would match at the start of any entry.
        for (const auto& [from, to] : labels)
            if (!from.empty() && name.rfind(from, 0) == 0)
                name = to + name.substr(from.size());
        out += (out.empty() ? "" : ",") + name;
    }
    return out;
}

} // namespace

// A writer gets its manifest with the first thing added. Without one the write is refused before
// the target or a work file is created, so the folder stays empty.
TEST(PackageWriter, WithNothingAddedRefusesAndCreatesNoFile)
{
    KVTTest::ScratchFolder folder;
    KVTPackageWriter writer(KVTFile(folder.file("p.kvt").c_str()), KVTString(), nullptr);
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { Write(writer); },
                                                   L"Cannot write package - no manifest exists"));
    EXPECT_TRUE(folder.list("").empty());
}

TEST(PackageWriter, ChoosesTheVersionFromWhatThePackageHolds)
{
    // Sheets alone need 6.00 and no type information, a model alone 6.01, and the two together
    // 6.11. A raster overlay or a content raises even a single sheet to 6.20.
    enum Build { TwoSheets, OneModel, SheetAndModel, SheetWithRasterOverlay, SheetWithContent };
    const struct {
        Build build;
        // The header names the version, and the first entry shows whether a type-info entry leads
        // the archive and which interface it is for.
        const char* header;
        std::string first; // first entry
    } cases[] = {
        {TwoSheets, "(KVT V06.00)", "manifest.xml"},
        {OneModel, "(KVT V06.01)", Corpus + ".TYPEINFO"},
        {SheetAndModel, "(KVT V06.11)", Lamina + ".TYPEINFO"},
        {SheetWithRasterOverlay, "(KVT V06.20)", Lamina + ".TYPEINFO"},
        {SheetWithContent, "(KVT V06.20)", Lamina + ".TYPEINFO"},
    };
    for (const auto& c : cases) {
        KVTTest::ScratchFolder folder;
        const std::string path = folder.file("p.kvt");
        KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
        switch (c.build) {
        case TwoSheets:
            writer.addSection(KVTTest::NewSheet(), nullptr);
            writer.addSection(KVTTest::NewSheet(), nullptr);
            break;
        case OneModel:
            writer.addSection(KVTTest::NewModel(), nullptr);
            break;
        case SheetAndModel:
            // The model goes in first, yet the expected type-info entry is the sheet's. The order
            // of adding does not decide the type.
            writer.addSection(KVTTest::NewModel(), nullptr);
            writer.addSection(KVTTest::NewSheet(), nullptr);
            break;
        case SheetWithRasterOverlay: {
            KVTSection* sheet = KVTTest::NewSheet();
            sheet->addResource(KVTTest::AttachedResource(KVTResourceRole::RasterOverlay,
                                                         L"image/png", L"o.png", "png"),
                               true, true, true, nullptr);
            writer.addSection(sheet, nullptr);
            break;
        }
        case SheetWithContent: {
            writer.addSection(KVTTest::NewSheet(), nullptr);
            auto* contents = new KVTContentManager(nullptr);
            contents->addContent(L"c", nullptr);
            // The manager is attached after the section and passed on with true, so the test does
            // not delete it.
            writer.attachContentManager(contents, true);
            break;
        }
        }
        Write(writer);
        const std::vector<Entry> entries = KVTTest::ReadArchive(path);
        EXPECT_EQ(HeaderOf(path), c.header) << c.header;
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0].name, c.first) << c.header;
        // Counts the type-info entries and serves as an index below. There are none or one, and
        // they stand first, so entries[typeInfos] has to be the manifest in both cases.
        int typeInfos = 0;
        for (const Entry& entry : entries)
            typeInfos += entry.name.find(".TYPEINFO") != std::string::npos;
        EXPECT_EQ(typeInfos, c.build == TwoSheets ? 0 : 1) << c.header;
        EXPECT_EQ(entries[typeInfos].name, "manifest.xml");
        if (typeInfos) {
            EXPECT_EQ(entries[0].data, "") << "a type-info entry holds nothing";
        }
        EXPECT_TRUE(folder.list(".").empty()) << "no work file stays";
    }
}

TEST(PackageWriter, WritesTheEntriesInTheirFixedOrder)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
    auto* contents = new KVTContentManager(nullptr);
    // Added as b, then a, to show that the entries do not follow the order of adding.
    contents->addContent(L"b", nullptr);
    contents->addContent(L"a", nullptr);
    writer.attachContentManager(contents, true);

    auto* global = new KVTLaminaGlobalSection(L"G", L"", nullptr);
    KVTResource* globalFont = KVTTest::AttachedResource(KVTResourceRole::Font, L"", L"g-font", "f");
    global->addResource(globalFont, true, true, true, nullptr);
    writer.addGlobalSection(global);
    KVTSection* sheet = KVTTest::NewSheet();
    // Deliberately not in the expected order. The note is added first and comes out last, and the
    // thumbnail is added fifth and comes out first of the resources.
    const wchar_t* roles[] = {KVTResourceRole::Note, KVTResourceRole::Texture,
                              KVTResourceRole::Font, KVTResourceRole::Streaming2D,
                              KVTResourceRole::Thumbnail, KVTResourceRole::Animation};
    const char* labels[] = {"note", "texture", "font", "2d", "thumbnail", "animation"};
    // Kept to ask each resource for its published name after the write. The pointers stay valid
    // because the writer, which has the sheet, lives to the end of the test.
    std::vector<KVTResource*> resources;
    for (std::size_t i = 0; i < std::size(roles); ++i) {
        resources.push_back(KVTTest::AttachedResource(roles[i], L"", KVTString(labels[i]),
                                                      labels[i]));
        sheet->addResource(resources.back(), true, true, true, nullptr);
    }
    writer.addSection(sheet, nullptr);
    Write(writer);

    // Resources first, the section's name after them. The other way round, the section's prefix
    // would already have become "S" and no resource name would match any more.
    std::vector<std::pair<std::string, std::string>> names;
    for (std::size_t i = 0; i < resources.size(); ++i)
        names.emplace_back(Text(resources[i]->publishedHref()), labels[i]);
    names.emplace_back(Text(globalFont->publishedHref()), "G\\g-font");
    names.emplace_back(Text(sheet->name()), "S");
    names.emplace_back("G\\", "G\\");
    const std::vector<Entry> entries = KVTTest::ReadArchive(path);
    // Contents are written in id order whichever came first (the primary
    // one only leads in the manifest's list); global sections before the
    // others; a sheet's thumbnail, font, 2D, 3D and texture resources lead.
    EXPECT_EQ(Renamed(entries, names),
              Lamina + ".TYPEINFO,manifest.xml,a.content.xml,b.content.xml,G\\descriptor.xml,"
                       "G\\g-font,S\\descriptor.xml,thumbnail,font,2d,texture,animation,note");
    // A published name is the section's new name, a backslash and a part for the resource, so each
    // resource lies under its section.
    for (std::size_t i = 0; i < resources.size(); ++i)
        EXPECT_EQ(Text(resources[i]->publishedHref()).rfind(Text(sheet->name()) + "\\", 0), 0u);
    for (const Entry& entry : entries) {
        // Method 8 is deflate in the zip format. It applies to the empty type-info entry too.
        EXPECT_EQ(entry.method, 8) << entry.name;
        EXPECT_EQ(entry.password, "") << entry.name;
    }
}

namespace {

// A kind that keeps its name and lists no resources in the manifest, so its
// resources get no published name.
class UnlistedSection : public KVTSection {
public:
    // The behaviour is changed in the constructor's body, when the base class has already been set
    // up. Both flags have to be off before the section is added, since adding is what renames a
    // section.
    UnlistedSection() : KVTSection(L"com.example.unlisted", L"S", L"", nullptr)
    {
        _behavior.renameOnPublish = false;
        _behavior.listResourcesInManifest = false;
    }
};

} // namespace

TEST(PackageWriter, NamesAResourceWithoutPublishedHrefBySectionAndHref)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
    // The sheet gives the manifest a document interface. A write without one is refused, and the
    // test would not get as far as the names.
    writer.addSection(KVTTest::NewSheet(), nullptr);
    auto* section = new UnlistedSection;
    section->addResource(KVTTest::AttachedResource(KVTResourceRole::Preview, L"image/png",
                                                   L"a.png", "A"),
                         true, true, true, nullptr);
    writer.addSection(section, nullptr);
    Write(writer);
    const std::vector<Entry> entries = KVTTest::ReadArchive(path);
    ASSERT_FALSE(entries.empty());
    // The section kept its name S, and the resource's own href follows it. Sections are written in
    // the order of adding, so this resource is the last entry and its section's descriptor the one
    // before.
    EXPECT_EQ(entries.back().name, "S\\a.png");
    EXPECT_EQ(entries.back().data, "A");
    EXPECT_EQ(entries[entries.size() - 2].name, "S\\descriptor.xml");
}

TEST(PackageWriter, AllowsOneGlobalSectionOfEachFamily)
{
    KVTTest::ScratchFolder folder;
    KVTPackageWriter writer(KVTFile(folder.file("p.kvt").c_str()), KVTString(), nullptr);
    auto* first = new KVTCorpusGlobalSection(L"G1", L"", nullptr);
    writer.addGlobalSection(first);
    // Lives on the stack, which works only because the writer refuses it. A writer that took it
    // would delete an object it did not get from new.
    KVTCorpusGlobalSection second(L"G2", L"", nullptr);
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [&] { writer.addGlobalSection(&second); },
        L"Global section already exists [com.orvane.kvt.corpusGlobal]"));
    // An accepted section is given a descriptor as a resource. A count of 0 shows that the refusal
    // came before any change.
    EXPECT_EQ(second.getResourceCount(), 0u) << "the refused section is unchanged";
    // The sheets' global section is of another family than the models' one and is accepted beside
    // it.
    writer.addGlobalSection(new KVTLaminaGlobalSection(L"G3", L"", nullptr));
    // Other global types have no such rule.
    writer.addGlobalSection(new KVTGlobalSection(L"com.orvane.kvt.DataGlobal", L"D1", L"", nullptr));
    writer.addGlobalSection(new KVTGlobalSection(L"com.orvane.kvt.DataGlobal", L"D2", L"", nullptr));
    // G1, G3, D1 and D2; the refused G2 is not counted.
    EXPECT_EQ(writer.manifest()->globalSectionCount(), 4u);
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>([&] { writer.addGlobalSection(nullptr); },
                                                       L"No section provided"));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { writer.addSection(nullptr, nullptr); }, L"No section provided"));
}

TEST(PackageWriter, GivesSectionsNewNamesPlotOrdersAndDescriptors)
{
    KVTTest::ScratchFolder folder;
    KVTPackageWriter writer(KVTFile(folder.file("p.kvt").c_str()), KVTString(), nullptr);
    KVTSection* sheets[] = {KVTTest::NewSheet(), KVTTest::NewSheet()};
    // A descriptor from an earlier package. Adding the section has to replace it, or the sheet
    // would list two.
    sheets[0]->addResource(new KVTResource(L"", KVTResourceRole::Descriptor, L"text/xml", L"old"),
                           true, true, true, nullptr);
    for (KVTSection* sheet : sheets)
        writer.addSection(sheet, nullptr);
    for (int i = 0; i < 2; ++i) {
        const std::string name = Text(sheets[i]->name());
        // The new name is the section's type, an underscore and an identifier of 22 characters.
        EXPECT_EQ(name.rfind("com.orvane.kvt.lamina_", 0), 0u);
        EXPECT_EQ(name.size(), std::string("com.orvane.kvt.lamina_").size() + 22);
        // Plot orders count up from 1 in the order of adding: 1.0 for the first sheet and 2.0 for
        // the second.
        EXPECT_EQ(sheets[i]->plotOrder(), 1.0 + i);
        // All descriptors of the sheet are joined, so a leftover "old" would appear in the text
        // beside the new name.
        EXPECT_EQ(KVTTest::Joined(sheets[i]->findResourcesByRole(KVTResourceRole::Descriptor),
                                  [](KVTResource* r) { return Text(r->href()); }),
                  name + "\\descriptor.xml");
    }
    EXPECT_NE(sheets[0]->name(), sheets[1]->name());
    EXPECT_EQ(writer.manifest()->interfaceCount(), 1u) << "one interface per identifier";
}

TEST(PackageWriter, GivesTheManifestEachKindsInterfaceOnceWhateverTheOrderOfSections)
{
    KVTTest::ScratchFolder folder;
    KVTPackageWriter writer(KVTFile(folder.file("p.kvt").c_str()), KVTString(), nullptr);
    // Three sheets, two models and a data section, mixed so that equal kinds are not neighbours. A
    // check against the last interface alone would not be enough to avoid duplicates.
    KVTSection* sections[] = {KVTTest::NewSheet(), KVTTest::NewModel(), KVTTest::NewSheet(),
                              new KVTDataSection(L"", L"Data", nullptr), KVTTest::NewModel(), KVTTest::NewSheet()};
    for (KVTSection* section : sections)
        writer.addSection(section, nullptr);
    // The set shows which interfaces there are but hides duplicates. The count of 3 below catches
    // those.
    std::set<std::string> ids;
    for (std::size_t i = 0; i < writer.manifest()->interfaceCount(); ++i)
        ids.insert(Text(writer.manifest()->interface(i)->objectId()));
    EXPECT_EQ(writer.manifest()->interfaceCount(), 3u);
    EXPECT_EQ(ids, (std::set<std::string>{Lamina, Corpus, Text(KVTDataInterfaceId)}));
}

TEST(PackageWriter, WritesThePackagePropertiesGiven)
{
    const struct {
        // The five values in the order in which write takes them: vendor, name and version of the
        // source product, then vendor and version of the KVT product.
        const wchar_t* values[5];
        const char* expected;
    } cases[] = {
        {{L"", L"", L"", L"", L""}, "KVTToolkitVersion=7.2.0.297"},
        {{L"V", L"N", L"1.0", L"KV", L"2.0"},
         "SourceProductVendor=V,SourceProductName=N,SourceProductVersion=1.0,KVTProductVendor=KV,"
         "KVTProductVersion=2.0,KVTToolkitVersion=7.2.0.297"},
        {{L"", L"N", L"", L"KV", L""}, "SourceProductName=N,KVTProductVendor=KV,KVTToolkitVersion=7.2.0.297"},
    };
    for (const auto& c : cases) {
        KVTTest::ScratchFolder folder;
        const std::string path = folder.file("p.kvt");
        {
            KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
            writer.addSection(KVTTest::NewSheet(), nullptr);
            writer.write(c.values[0], c.values[1], c.values[2], c.values[3], c.values[4], 9);
        }
        KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
        KVTManifest* manifest = reader.getManifest();
        EXPECT_EQ(KVTTest::Joined(manifest->getPropertiesInOrder(KVTString()),
                                  [](KVTProperty* p) { return Text(p->name()) + "=" + Text(p->value()); }),
                  c.expected);
        // The manifest's version follows the same choice as the header: one sheet without contents
        // needs 6.0.
        EXPECT_EQ(manifest->version(), 6.0);
    }
}

namespace {

// An extension that records what it is asked and may refuse to start.
class RecordingExtension : public KVTPackageVersion60Extension {
public:
    // The log is held by reference and has to outlive the extension. The tests declare it before
    // the writer they give the extension to.
    RecordingExtension(std::string& log, bool start) : _log(log), _start(start) {}
    // Returning true lets the section in, so these two methods only record the question.
    bool acceptSection(KVTSection*, KVTInterface*) override
    {
        _log += "section,";
        return true;
    }
    bool acceptGlobalSection(KVTGlobalSection*) override
    {
        _log += "global,";
        return true;
    }
    // The returned value decides whether the write goes on. False ends it without an exception,
    // before any file is created.
    bool prewrite(const KVTString&, const KVTString&, const KVTString&, const KVTString&,
                  const KVTString&, int mode) override
    {
        _log += "prewrite " + std::to_string(mode) + ",";
        return _start;
    }
    // This and the two methods below replace what the base extension does at these points, so the
    // archive holds only what the writer itself adds. The writer calls them before the manifest,
    // after it and at the end of the package.
    void prewriteManifest(KVTPackageWriter&, KVTPackageFileDescriptor&, KVTXMLSerializer&,
                          const KVTString&) override
    {
        _log += "manifest,";
    }
    void postwriteManifest(KVTPackageWriter&, KVTPackageFileDescriptor&, KVTXMLSerializer&,
                           const KVTString&) override
    {
        _log += "after manifest,";
    }
    void postwrite(KVTPackageWriter&, KVTPackageFileDescriptor&, KVTXMLSerializer&,
                   const KVTString&) override
    {
        _log += "end";
    }

private:
    std::string& _log;
    bool _start;
};

} // namespace

TEST(PackageWriter, AsksItsExtensionAtEachStep)
{
    for (bool start : {true, false}) {
        KVTTest::ScratchFolder folder;
        const std::string path = folder.file("p.kvt");
        std::string log;
        KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(),
                                new RecordingExtension(log, start));
        // A global section given as a section is asked about twice.
        writer.addSection(new KVTCorpusGlobalSection(L"G", L"", nullptr), nullptr);
        // Adds the second "section," to the log and brings the document interface that a write
        // needs.
        writer.addSection(KVTTest::NewModel(), nullptr);
        // Mode 0 instead of the default, so that the log proves the mode is handed on to prewrite.
        Write(writer, 0);
        EXPECT_EQ(writer.manifest()->globalSectionCount(), 1u);
        if (start) {
            // Read from left to right, the log is the order of calls an extension can rely on:
            // acceptance while adding, then prewrite, the manifest's two calls and postwrite.
            EXPECT_EQ(log, "section,global,section,prewrite 0,manifest,after manifest,end");
            EXPECT_EQ(HeaderOf(path), "(KVT V06.00)");
        } else {
            // After the refusal none of the later methods is called, and Write returns normally.
            EXPECT_EQ(log, "section,global,section,prewrite 0,");
            EXPECT_TRUE(folder.list("").empty()) << "a refused write creates nothing";
        }
    }
}

TEST(PackageWriter, ExtensionsWriteTheirVersionAndTypeInfo)
{
    const struct {
        // Each extension is given to one writer and not deleted here.
        KVTPackageVersionExtension* extension;
        const char* header;
        std::string names;
    } cases[] = {
        {new KVTPackageVersion60Extension(), "(KVT V06.00)", "manifest.xml"},
        {new KVTPackageVersionTypeInfoExtension(KVTCorpusInterfaceId), "(KVT V06.01)",
         Corpus + ".TYPEINFO,manifest.xml"},
        {new KVTPackageVersion611Extension(KVTLaminaInterfaceId), "(KVT V06.11)",
         Lamina + ".TYPEINFO,manifest.xml"},
    };
    for (const auto& c : cases) {
        KVTTest::ScratchFolder folder;
        const std::string path = folder.file("p.kvt");
        KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), c.extension);
        // Sheets and a content would ask for the current version: the
        // extension decides.
        writer.addSection(KVTTest::NewSheet(), nullptr);
        // Comes after addSection, because a writer to which nothing was added has no manifest yet.
        writer.manifest()->contentManager()->addContent(L"c", nullptr);
        Write(writer);
        EXPECT_EQ(HeaderOf(path), c.header);
        // Only the beginning of the joined names is compared. What follows the manifest carries a
        // section name drawn for this write.
        EXPECT_EQ(KVTTest::EntryNames(KVTTest::ReadArchive(path)).substr(0, c.names.size()),
                  c.names);
    }
}

TEST(PackageWriter, ATypeInfoExtensionWithoutDocumentTypeFailsAndLeavesNoFile)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    // The target exists beforehand, so the test sees whether a failed write touches it.
    KVTTest::WriteFile(path, "the package before");
    for (KVTPackageVersionExtension* extension :
         {static_cast<KVTPackageVersionExtension*>(new KVTPackageVersionTypeInfoExtension(L"")),
          static_cast<KVTPackageVersionExtension*>(new KVTPackageVersion611Extension(L""))}) {
        KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), extension);
        writer.addSection(KVTTest::NewModel(), nullptr);
        EXPECT_TRUE(ThrowsKVT<KVTInvalidTypeException>([&] { Write(writer); },
                                                       L"A document type must be specified"));
        EXPECT_EQ(KVTTest::ReadFile(path), "the package before");
        // One entry in the folder is the old package itself; a work file left behind would make it
        // two.
        EXPECT_EQ(folder.list("").size(), 1u);
    }
}

TEST(PackageFileDescriptor, OpensOnceAndNotInUnzipMode)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    {
        // Deflate level 9 and version 6.11, which the header shows as "V06.11" with two digits for
        // each part.
        KVTPackageFileDescriptor descriptor(KVTFile(path.c_str()), 9, 6, 11);
        descriptor.open();
        EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { descriptor.open(); },
                                              L"Zip archive already open for zipping"));
        // zip returns a stream that the caller owns. The entry is closed before the descriptor,
        // which can then finish the archive.
        std::unique_ptr<KVTZippingOutputStream>(descriptor.zip(L"e", KVTString(), true))->close();
        descriptor.close();
    }
    EXPECT_EQ(HeaderOf(path), "(KVT V06.11)");
    EXPECT_EQ(KVTTest::EntryNames(KVTTest::ReadArchive(path)), "e");

    // In unzip mode open succeeds even though the file does not exist. The error comes only with
    // zip, and no file is made by either call.
    KVTPackageFileDescriptor unzipping(KVTFile(folder.file("none.kvt").c_str()),
                                       KVTZipFileDescriptor::UnzipMode, 6, 0);
    unzipping.open();
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { unzipping.zip(L"e", KVTString(), true); },
                                          L"No archive open for zipping"));
    EXPECT_EQ(folder.list("none").size(), 0u);
}

namespace {

// Announces more bytes than it ever gives.
class ShortStream : public KVTInputStream {
public:
    // Says 100 bytes at any time, while read returns 0, which means the end of the data. The
    // writer has to notice the difference instead of writing a short entry.
    std::size_t available() override { return 100; }
    std::size_t read(void*, std::size_t) override { return 0; }
    long seek(int, long) override { return 0; }
};

} // namespace

// Also where the disk then refuses the cleanup's flush: the source's
// failure is the cause, not the disk's.
TEST(PackageWriter, ASourceThatEndsEarlyFailsTheWriteAndKeepsTheTarget)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    // First without a limit, then with files held to 64 bytes, where closing the work file fails
    // as well. The message expected is the same both times.
    for (const rlim_t limit : {RLIM_INFINITY, rlim_t(64)}) {
        KVTTest::WriteFile(path, "the package before");
        KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
        KVTSection* sheet = KVTTest::NewSheet();
        auto* resource = new KVTResource(L"", KVTResourceRole::Preview, L"image/png", L"p.png");
        // The size given here is the announced one that the message below speaks of.
        resource->setInputStream(new ShortStream, 100);
        sheet->addResource(resource, true, true, true, nullptr);
        writer.addSection(sheet, nullptr);
        // Set once the old package has been written, so that the limit meets only the writer's own
        // output.
        const KVTTest::FileSizeLimit small(limit);
        EXPECT_TRUE(small.set());
        // Said as the source's, with its section and entry.
        EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { Write(writer); },
                                              L"section Sheet, entry p.png: The entry's data ended before its announced size"))
            << limit;
        EXPECT_EQ(KVTTest::ReadFile(path), "the package before") << limit;
        EXPECT_EQ(folder.list("").size(), 1u) << "the work file is gone: " << limit;
    }
}

// The write fails where the disk fills: within an entry's data, at a
// header's patch, or with the last bytes the end's flush writes out. The
// failure names the file and the system's reason, as the work file's own do.
TEST(PackageWriter, ADiskThatFillsUpFailsTheWriteAndKeepsTheTarget)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    // One MiB of bytes that hardly compress, so that the package is larger than the smaller limits
    // below and its size is mostly this one entry.
    std::string noise(1 << 20, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise)
        c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    // Returns the message of the failure, or "none" when the write succeeds. An I/O error that
    // does not come from the work file gets a prefix and so cannot equal the expected reason.
    auto write = [&](rlim_t limit) {
        KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
        KVTSection* sheet = KVTTest::NewSheet();
        sheet->addResource(KVTTest::AttachedResource(KVTResourceRole::Preview, L"image/png",
                                                     L"p.png", noise),
                           true, true, true, nullptr);
        writer.addSection(sheet, nullptr);
        // Files may grow to limit bytes only: a write beyond fails as on a
        // full disk.
        const KVTTest::FileSizeLimit small(limit);
        EXPECT_TRUE(small.set());
        try {
            // Mode 0 spares the work of compressing noise for each limit.
            Write(writer, 0);
        } catch (const KVTIOException& e) {
            return KVTWorkFile::Raised(e) ? e.message() : std::wstring(L"not the work file's: ") + e.message();
        }
        return std::wstring(L"none");
    };
    // The run without a limit proves that the package can be written and leaves the file whose
    // size the limits are taken from.
    EXPECT_EQ(write(RLIM_INFINITY), L"none");
    const rlim_t whole = std::filesystem::file_size(path);
    // A write beyond the process's file size limit fails with EFBIG. The expected message is the
    // target's path, a colon and the system's text for that error.
    const std::wstring reason = static_cast<const wchar_t*>(KVTStringFromNativeName(path + ": " + std::strerror(EFBIG)));
    // The first three limits fall within the image's data. The last two lie 64 bytes and one byte
    // before the end, where only the closing records of the archive are still to come.
    for (const rlim_t limit : {rlim_t(4096), rlim_t(64 * 1024), whole / 2, whole - 64, whole - 1}) {
        KVTTest::WriteFile(path, "the package before");
        EXPECT_EQ(write(limit), reason) << "a package cut short is never a success: " << limit << " of " << whole;
        EXPECT_EQ(KVTTest::ReadFile(path), "the package before");
        EXPECT_EQ(folder.list("").size(), 1u);
    }
}

TEST(PackageWriter, WritesOnePackageOnly)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
    writer.addSection(KVTTest::NewSheet(), nullptr);
    Write(writer);
    const std::string written = KVTTest::ReadFile(path);
    // The first write closed the archive, and a writer does not open a second one. The attempt
    // fails without touching the finished package.
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { Write(writer); }, L"No archive open for zipping"));
    EXPECT_EQ(KVTTest::ReadFile(path), written);
    EXPECT_EQ(folder.list("").size(), 1u);
}

TEST(PackageWriter, EncryptsEveryEntryWithItsPassword)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    {
        // The block destroys the writer before the package is read back.
        KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(L"secret"), nullptr);
        KVTSection* sheet = KVTTest::NewSheet();
        sheet->addResource(KVTTest::AttachedResource(KVTResourceRole::Preview, L"image/png",
                                                     L"p.png", "PNG bytes"),
                           true, true, true, nullptr);
        writer.addSection(sheet, nullptr);
        Write(writer);
    }
    const std::vector<Entry> entries = KVTTest::ReadArchive(path, "secret");
    // Manifest, descriptor and image. A sheet alone needs no type-info entry.
    ASSERT_EQ(entries.size(), 3u) << KVTTest::EntryNames(entries);
    for (const Entry& entry : entries)
        EXPECT_EQ(entry.password, "secret") << entry.name;
    EXPECT_EQ(entries.back().data, "PNG bytes");
    // Opened without the password: the reader can tell that a package is encrypted before it is
    // able to read it.
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    KVTPackageReader::PackageInfo info;
    reader.getPackageInfo(info);
    EXPECT_EQ(info.type, KVTPackageReader::EncryptedPackage);
}

TEST(PackageWriter, RenamingAReadSectionKeepsTheReadersIndexConsistent)
{
    KVTTest::ScratchFolder folder;
    const std::string source = folder.file("in.kvt");
    {
        KVTPackageWriter writer(KVTFile(source.c_str()), KVTString(), nullptr);
        writer.addSection(KVTTest::NewSheet(), nullptr);
        Write(writer);
    }
    KVTPackageReader reader(KVTFile(source.c_str()), KVTString());
    KVTManifest* read = reader.getManifest();
    std::unique_ptr<KVTManifest::SectionIterator> sections(read->getSections());
    // The sheet belongs to the reader's manifest. It is lent to a writer below and has to be found
    // through both manifests afterwards.
    KVTSection* sheet = sections->get();
    sheet->readDescriptor(nullptr);
    const KVTString before = sheet->name();
    {
        KVTPackageWriter writer(KVTFile(folder.file("out.kvt").c_str()), KVTString(), nullptr);
        writer.addSection(sheet, nullptr);
        // Adding renames the sheet at once. If the name stayed the same, the lookups that follow
        // would prove nothing.
        ASSERT_NE(sheet->name(), before);
        // The reader's manifest finds sections by name, so its index has to follow a change made
        // through another manifest. The new name leads to the sheet and the old one to nothing.
        EXPECT_EQ(read->findSectionByName(sheet->name()), sheet);
        EXPECT_EQ(read->findSectionByName(before), nullptr);
        EXPECT_EQ(writer.manifest()->findSectionByName(sheet->name()), sheet);
        Write(writer);
    }
    // The writer only observed it: the reader's manifest still has it.
    EXPECT_EQ(read->sectionCount(), 1u);
    EXPECT_EQ(read->findSectionByName(sheet->name()), sheet);
}

TEST(PackageWriter, MergeModeOneMergesNamedContentsIntoThePrimaryOne)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    auto* contents = new KVTContentManager(nullptr);
    // Added first and therefore the primary content, although B comes before P in the order of
    // ids.
    KVTContent* primary = contents->addContent(L"P", nullptr);
    KVTContent* other = contents->addContent(L"B", nullptr);
    primary->addClass(nullptr, L"p1");
    other->addClass(nullptr, L"b1");
    KVTSection* sheet = KVTTest::NewSheet();
    KVTResource* definition = KVTTest::AttachedResource(KVTResourceRole::ContentDefinition,
                                                        L"text/xml", L"i.xml", "<Instances/>");
    // The resource refers to the content that is about to disappear, so the merge has to change
    // this id as well.
    definition->addContentID(L"B");
    sheet->addResource(definition, true, true, true, nullptr);
    {
        KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
        writer.attachContentManager(contents, true);
        writer.addSection(sheet, nullptr);
        // Only chooses the mode. The merge itself is part of the write, and the checks after it
        // see its result.
        writer.enableContentMerge(1);
        Write(writer);
        // Checked inside the block because the writer owns the contents and the sheet. Once it is
        // destroyed, these pointers no longer lead anywhere.
        EXPECT_EQ(contents->contents().size(), 1u);
        // The id B was replaced by P, not joined by it, as the count of 1 on the next line shows.
        EXPECT_EQ(Text(definition->contentId(0)), "P");
        EXPECT_EQ(definition->contentIdCount(), 1u);
        EXPECT_NE(primary->findClass(L"b1"), nullptr);
    }
    const std::string names = KVTTest::EntryNames(KVTTest::ReadArchive(path));
    EXPECT_NE(names.find("P.content.xml"), std::string::npos) << names;
    EXPECT_EQ(names.find("B.content.xml"), std::string::npos) << names;
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    KVTContent* read = reader.getManifest()->contentManager()->getContent(L"P");
    ASSERT_NE(read, nullptr);
    // A content found in the manifest has to be loaded before its classes can be looked up.
    read->load(nullptr, KVTContentReader::eAll);
    EXPECT_NE(read->findClass(L"b1"), nullptr);
    EXPECT_NE(read->findClass(L"p1"), nullptr);
}

TEST(PackageWriter, MergeModeZeroLendsContentsForTheWrite)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    // The manager lives on the stack of the test and owns the content throughout. It is declared
    // before the writer, so it is still there when the writer gives the content back.
    KVTContentManager former(nullptr);
    KVTContent* lent = former.addContent(L"X", nullptr);
    lent->addClass(nullptr, L"x1");
    KVTSection* sheet = KVTTest::NewSheet();
    KVTResource* definition = KVTTest::AttachedResource(KVTResourceRole::ContentDefinition,
                                                        L"text/xml", L"i.xml", "<Instances/>");
    definition->addContentID(L"X");
    sheet->addResource(definition, true, true, true, nullptr);
    // Tells the sheet where to find the content X that its definition resource names. The writer
    // is given no manager of its own in this test.
    sheet->setContentManager(&former);
    {
        KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
        writer.enableContentMerge(0);
        writer.addSection(sheet, nullptr);
        Write(writer);
        // Write has returned and the loan is over: manager and owner are the former ones, and the
        // writer's manifest has no contents left.
        EXPECT_EQ(lent->contentManager(), &former);
        // The cast to the owner base gives both sides of the comparison the same pointer type.
        EXPECT_EQ(lent->owner(), static_cast<KVTOwner*>(&former));
        EXPECT_EQ(writer.manifest()->contentManager()->contents().size(), 0u);
    }
    // The writer is gone; the content is still its manager's.
    ASSERT_EQ(former.getContent(L"X"), lent);
    EXPECT_NE(lent->findClass(L"x1"), nullptr);
    // The content counted for the choice of version although it was only lent.
    EXPECT_EQ(HeaderOf(path), "(KVT V06.20)");
    KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    KVTContent* read = reader.getManifest()->contentManager()->getContent(L"X");
    ASSERT_NE(read, nullptr);
    read->load(nullptr, KVTContentReader::eAll);
    EXPECT_NE(read->findClass(L"x1"), nullptr);
}

TEST(PackageWriter, AStoppedWriteGivesLentContentsBackWhenDestroyed)
{
    KVTTest::ScratchFolder folder;
    KVTContentManager former(nullptr);
    KVTContent* lent = former.addContent(L"X", nullptr);
    KVTSection* sheet = KVTTest::NewSheet();
    KVTResource* definition = KVTTest::AttachedResource(KVTResourceRole::ContentDefinition,
                                                        L"text/xml", L"i.xml", "<Instances/>");
    definition->addContentID(L"X");
    sheet->addResource(definition, true, true, true, nullptr);
    sheet->setContentManager(&former);
    {
        std::string log;
        KVTPackageWriter writer(KVTFile(folder.file("p.kvt").c_str()), KVTString(),
                                new RecordingExtension(log, false));
        writer.enableContentMerge(0);
        writer.addSection(sheet, nullptr);
        Write(writer);
        // After the stopped write the content is still with the writer's manifest. The destructor
        // has to give it back, or the content would go with that manifest and leave the former
        // manager a dangling pointer.
        EXPECT_EQ(lent->contentManager(), writer.manifest()->contentManager());
    }
    EXPECT_EQ(former.getContent(L"X"), lent);
    EXPECT_EQ(lent->owner(), static_cast<KVTOwner*>(&former));
}

TEST(PackageWriter, AManifestWithoutInterfaceFailsTheWriteAndLeavesNoFile)
{
    KVTTest::ScratchFolder folder;
    KVTPackageWriter writer(KVTFile(folder.file("p.kvt").c_str()), KVTString(), nullptr);
    // Global sections build no interface.
    writer.addGlobalSection(new KVTLaminaGlobalSection(L"G", L"", nullptr));
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>(
        [&] { Write(writer); }, L"There must be at least one document interface"));
    EXPECT_TRUE(folder.list("").empty());
}

namespace {

// Ends the process with a signal once the writer asks it for bytes.
class SignallingStream : public KVTInputStream {
public:
    explicit SignallingStream(int signal) : _signal(signal) {}
    // Announces one MiB, the size the test sets for the resource, so the writer has reason to ask
    // for data.
    std::size_t available() override { return 1 << 20; }
    std::size_t read(void* buffer, std::size_t bytes) override
    {
        ::raise(_signal);
        // Reached only if the signal did not end the process. The stream then acts as a plain
        // source of zeros and the write can finish.
        std::memset(buffer, 0, bytes);
        return bytes;
    }
    long seek(int, long) override { return 0; }

private:
    int _signal;
};

} // namespace

// A writer ended by a signal in the middle of its package leaves the target
// as it was and no work file beside it.
TEST(PackageWriter, AWriteEndedByASignalLeavesTheTargetAndNothingElse)
{
    // SIGKILL cannot be caught, so for that signal the clean folder cannot depend on a handler or
    // a destructor of the writer.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        KVTTest::ScratchFolder folder;
        const std::string path = folder.file("p.kvt");
        KVTTest::WriteFile(path, "the package before");
        // The writer runs in a child process, because the signal ends the process that raises it.
        // The parent looks at the folder afterwards.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
            KVTSection* sheet = KVTTest::NewSheet();
            auto* resource = new KVTResource(L"", KVTResourceRole::Preview, L"image/png", L"p.png");
            resource->setInputStream(new SignallingStream(signal), 1 << 20);
            sheet->addResource(resource, true, true, true, nullptr);
            writer.addSection(sheet, nullptr);
            // Should not return. If it does, the child leaves with status 3 through _exit, which
            // runs none of the exit handlers inherited from the parent, and the check for a signal
            // fails.
            Write(writer);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child has to have died of the very signal sent; an ordinary exit or another signal
        // fails the test.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << " " << status;
        EXPECT_EQ(KVTTest::ReadFile(path), "the package before");
        EXPECT_EQ(folder.list("").size(), 1u) << "signal " << signal;
    }
}

namespace {

// Of the archive's entries, the one whose bytes are data: its record and its
// bytes as stored.
struct StoredEntry {
    // The general purpose flags of the entry's record: bit 0 says encrypted, bits 1 and 2 tell the
    // deflate level.
    std::uint16_t flags = 0;
    // The compressed bytes just as they lie in the archive. Stays empty for an encrypted entry.
    std::string stored;
};

std::optional<StoredEntry> StoredEntryOf(const std::string& path, const std::string& data,
                                         const wchar_t* password = L"")
{
    // Searches by content because each write draws new entry names. The first entry with equal
    // data wins, and without one the result is empty.
    for (const Entry& entry : KVTTest::ReadArchive(path, KVTTest::Narrow(KVTString(password)))) {
        if (entry.data != data)
            continue;
        KVTZipFileDescriptor archive(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
        archive.open();
        std::unique_ptr<KVTUnzippingInputStream> stream(
            archive.unzip(KVTString(entry.name.c_str()), KVTString(password)));
        StoredEntry out{stream->record().flags, {}};
        // The raw bytes are read only from an entry that is not encrypted. The case with a
        // password is told from a copy by this empty string, which differs from the original's
        // data.
        if ((out.flags & KVTZipFormat::FlagEncrypted) == 0) {
            // Read in pieces of at most 1000 bytes until nothing raw is left. The loop reads once
            // before it asks, so the first piece needs no test of its own.
            char buffer[1000];
            do
                out.stored.append(buffer, stream->readRaw(buffer, sizeof buffer));
            while (stream->rawAvailable() > 0);
        }
        return out;
    }
    return std::nullopt;
}

// Numbered lines of text, at least bytes long.
std::string Lines(std::size_t bytes)
{
    // Ends with the first full line that reaches the size: Lines(30) gives two lines of 27 bytes,
    // 54 in all. The text repeats and so compresses well, and the line numbers keep its parts
    // different.
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "line " + std::to_string(i) + " of the sheet's text\n";
    return text;
}

// A package of one sheet with a text resource, deflated at level 9.
void WriteSheetWithText(const std::string& path, const std::string& data)
{
    // The data is read while Write runs, and the writer is gone when the function returns. The
    // caller's string only has to live through this call.
    KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
    KVTSection* sheet = KVTTest::NewSheet();
    auto* resource = new KVTResource(L"", KVTResourceRole::Preview, L"text/plain", L"t.txt");
    resource->setInputStream(new KVTBufferInputStream(data.data(), data.size()), 0);
    sheet->addResource(resource, true, true, true, nullptr);
    writer.addSection(sheet, nullptr);
    Write(writer, 9);
}

// Writes the sheet of the package at source again, at zipMode.
void WriteAgain(const std::string& source, const std::string& target, int zipMode,
                const wchar_t* password = L"")
{
    // Declared ahead of the writer and so destroyed after it. The sheet and its resource streams
    // belong to this reader, and the writer draws on them during the write.
    KVTPackageReader reader(KVTFile(source.c_str()), KVTString());
    std::unique_ptr<KVTManifest::SectionIterator> sections(reader.getManifest()->getSections());
    KVTSection* sheet = sections->get();
    sheet->readDescriptor(nullptr);
    // The password is for the target alone; the source is opened without one.
    KVTPackageWriter writer(KVTFile(target.c_str()), KVTString(password), nullptr);
    writer.addSection(sheet, nullptr);
    Write(writer, zipMode);
}

} // namespace

TEST(PackageWriter, CopiesAReadResourceAsStoredWhereDeflatingItAgainGainsNothing)
{
    // Level 0 asks for no compression work, and level 9 data compressed at
    // level 9 would come out the same: both take the source's deflate data
    // as it is. Other levels and a password deflate it again.
    static const std::string data = Lines(30000);
    KVTTest::ScratchFolder folder;
    const std::string source = folder.file("in.kvt");
    WriteSheetWithText(source, data);
    const std::optional<StoredEntry> original = StoredEntryOf(source, data);
    ASSERT_TRUE(original);
    // Mask 0x6 takes the two level bits. The source has to say maximum, since the copy at level 9
    // depends on knowing that the data was made at that level.
    EXPECT_EQ(original->flags & 0x6, KVTZipFormat::FlagLevelMaximum);
    struct Case {
        int zipMode;
        const wchar_t* password;
        bool copied;
    };
    for (const Case& c : {Case{0, L"", true}, Case{9, L"", true}, Case{6, L"", false}, Case{1, L"", false},
                          Case{0, L"secret", false}}) {
        SCOPED_TRACE(testing::Message() << "zip mode " << c.zipMode);
        // Mode 0 appears twice, once with a password. Adding the password to the name keeps the
        // two targets apart, as "out0" and "out0secret".
        const std::string target = folder.file("out" + std::to_string(c.zipMode) + KVTTest::Narrow(KVTString(c.password)));
        WriteAgain(source, target, c.zipMode, c.password);
        const std::optional<StoredEntry> written = StoredEntryOf(target, data, c.password);
        ASSERT_TRUE(written) << "the resource reads back whole";
        // Equal stored bytes are the sign of a copy. The reading back of the same text is already
        // ensured by the search, which compares the decoded data.
        EXPECT_EQ(written->stored == original->stored, c.copied);
        if (c.copied) {
            // The flags describe how the data was compressed, not the mode asked for. A copy at
            // mode 0 thus still says maximum. Mask 0x7 also covers the encryption bit, which is
            // clear on both sides.
            EXPECT_EQ(written->flags & 0x7, original->flags & 0x7) << "the source's level bits kept";
        }
        EXPECT_EQ((written->flags & KVTZipFormat::FlagEncrypted) != 0, c.password[0] != L'\0');
    }
}

TEST(PackageWriter, TheManifestAndTheDescriptorsTakeTheLevelsGivenThem)
{
    KVTTest::ScratchFolder folder;
    struct Case {
        int manifestLevel, descriptorLevel;
        std::uint16_t manifestBits, descriptorBits;
    };
    // With -1 no level of its own is set and the write's 9 applies, which gives the maximum bits.
    // Levels 1 and 2 give fastest and fast, 8 counts as maximum and 0 leaves both bits clear.
    for (const Case& c : {Case{-1, -1, KVTZipFormat::FlagLevelMaximum, KVTZipFormat::FlagLevelMaximum},
                          Case{1, 0, KVTZipFormat::FlagLevelFastest, 0}, Case{2, 8, KVTZipFormat::FlagLevelFast,
                                                                              KVTZipFormat::FlagLevelMaximum}}) {
        SCOPED_TRACE(testing::Message() << "manifest " << c.manifestLevel << ", descriptors " << c.descriptorLevel);
        const std::string path = folder.file("levels" + std::to_string(c.manifestLevel) + ".kvt");
        {
            KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), nullptr);
            // Both levels are set before the write, which is where the entries are compressed.
            writer.setManifestLevel(c.manifestLevel);
            writer.setDescriptorLevel(c.descriptorLevel);
            writer.addSection(KVTTest::NewSheet(), nullptr);
            Write(writer, 9);
        }
        std::size_t descriptors = 0;
        bool manifest = false;
        for (const Entry& entry : KVTTest::ReadArchive(path, "")) {
            const bool isManifest = entry.name == "manifest.xml";
            // The ending with its backslash is 15 characters long, so the size test asks for a
            // section name in front of it.
            const bool isDescriptor = entry.name.size() > 15 && entry.name.ends_with("\\descriptor.xml");
            if (!isManifest && !isDescriptor)
                continue;
            KVTZipFileDescriptor archive(KVTFile(path.c_str()), KVTZipFileDescriptor::UnzipMode);
            archive.open();
            std::unique_ptr<KVTUnzippingInputStream> stream(archive.unzip(KVTString(entry.name.c_str()), KVTString()));
            ASSERT_TRUE(stream);
            // The archive is opened again through the toolkit because the flags are taken from the
            // stream's record, which the list of entries is not asked for.
            EXPECT_EQ(stream->record().flags & 0x6, isManifest ? c.manifestBits : c.descriptorBits) << entry.name;
            EXPECT_NE(entry.data.find(isManifest ? "Manifest" : "Page"), std::string::npos) << "reads back";
            manifest = manifest || isManifest;
            descriptors += isDescriptor ? 1 : 0;
        }
        // The loop passes over other entries without a word, so these two checks make sure that it
        // met the manifest and one descriptor.
        EXPECT_TRUE(manifest);
        EXPECT_EQ(descriptors, 1u);
    }
}

TEST(PackageWriter, ADamagedResourceFailsTheWriteRatherThanBeingCopiedAsGood)
{
    static const std::string data = Lines(20000);
    KVTTest::ScratchFolder folder;
    const std::string source = folder.file("in.kvt");
    WriteSheetWithText(source, data);
    const std::optional<StoredEntry> original = StoredEntryOf(source, data);
    ASSERT_TRUE(original);
    std::string bytes = KVTTest::ReadFile(source);
    // The entry was not encrypted, so its raw bytes can be found in the file as they are and
    // changed without touching any zip record.
    const std::size_t at = bytes.find(original->stored);
    ASSERT_NE(at, std::string::npos);
    // Flips two bits in the middle of the compressed data. Headers, sizes and the recorded CRC
    // stay as they were, so only a check of the data itself can notice.
    bytes[at + original->stored.size() / 2] ^= 0x21;
    KVTTest::WriteFile(source, bytes);
    const std::string target = folder.file("out.kvt");
    KVTTest::WriteFile(target, "the package before");
    bool failed = false;
    try {
        // Mode 0 is the one that copies the compressed bytes. The copy has to be verified on the
        // way, or the damage would arrive in a package that looks complete.
        WriteAgain(source, target, 0);
    } catch (const KVTIOException&) {
        failed = true; // damaged data or its CRC, as the damage falls
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(KVTTest::ReadFile(target), "the package before");
    // The source and the old target are the two files that may remain.
    EXPECT_EQ(folder.list("").size(), 2u) << "the work file is gone";
}

// A resource encrypted with a password the write is not given fails it as
// the source's: of the kind and from the place its read raised (a caller
// may ask for the password), the section and entry before the reason, which
// a title longer than a message leaves whole.
TEST(PackageWriter, ASourceEntryThatDoesNotReadFailsAsItsOwnKindNamingTheEntry)
{
    static const std::string data = Lines(2000);
    KVTTest::ScratchFolder folder;
    const std::string plain = folder.file("plain.kvt"), source = folder.file("in.kvt"), target = folder.file("out.kvt");
    WriteSheetWithText(plain, data);
    // The same package with only the text encrypted.
    std::vector<Entry> entries = KVTTest::ReadArchive(plain);
    // The middle part of the expected message, with the entry's name as the source package has it.
    // It stays empty if no entry holds the text, which the check below catches.
    std::wstring entry;
    for (Entry& e : entries)
        if (e.data == data) {
            e.password = "secret";
            entry = L", entry " + std::wstring(static_cast<const wchar_t*>(KVTString(e.name.c_str()))) + L": ";
        }
    ASSERT_FALSE(entry.empty());
    KVTTest::WriteArchive(source, HeaderOf(plain), entries);
    const struct {
        const char* name;
        // The first title fits into the message whole. The second has 600 characters and forces
        // the message to be shortened.
        std::wstring title;
    } cases[] = {{"a title", L"Sheet"}, {"a title longer than a message", std::wstring(600, L'T')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened without a password. Manifest and descriptor are not encrypted and read normally,
        // so the error appears only when the write asks for the text.
        KVTPackageReader reader(KVTFile(source.c_str()), KVTString());
        std::unique_ptr<KVTManifest::SectionIterator> sections(reader.getManifest()->getSections());
        KVTSection* sheet = sections->get();
        sheet->readDescriptor(nullptr);
        sheet->setTitle(KVTString(c.title.c_str()));
        KVTPackageWriter writer(KVTFile(target.c_str()), KVTString(), nullptr);
        writer.addSection(sheet, nullptr);
        try {
            Write(writer);
            ADD_FAILURE() << "written";
        } catch (const KVTInvalidPasswordException& e) {
            // The function named is still the one that raised the error first, though the message
            // was extended on the way through the writer.
            EXPECT_STREQ(e.function(), "KVTCore::KVTUnzippingInputStream::read");
            EXPECT_TRUE(KVTPackageWriter::SourceFailed(e));
            const std::wstring message = e.message(), reason = L"Bad password provided";
            if (c.title.size() < 100) {
                EXPECT_EQ(message, L"section " + c.title + entry + reason);
            } else {
                // The message fills the permitted length exactly. The title is what gets cut: its
                // start stays, an ellipsis marks the cut, and the entry and the reason follow in
                // full.
                EXPECT_EQ(message.size(), KVTException::MaxMessageUnits);
                const std::wstring end = L"T\u2026" + entry + reason;
                EXPECT_EQ(message.substr(0, 9), L"section T");
                // Guards the subtraction below, which is unsigned and would wrap for a message
                // shorter than its expected end.
                ASSERT_GT(message.size(), end.size());
                EXPECT_EQ(message.substr(message.size() - end.size()), end);
            }
        } catch (const KVTException& e) {
            ADD_FAILURE() << "threw " << KVTTest::Narrow(e.type()) << " in " << e.function();
        }
        // No target existed before, and the failed write has not created one.
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

TEST(PackageWriter, AResourceChangedUnderTheOpenPackageAfterItWasReadIsNeverCopiedAsGood)
{
    // A resource read whole and found right through the open package is
    // still checked when it is copied: the bytes copied are read again, and
    // the file may have changed under the open since.
    static const std::string data = Lines(3000);
    KVTTest::ScratchFolder folder;
    const std::string source = folder.file("in.kvt");
    WriteSheetWithText(source, data);
    const std::optional<StoredEntry> original = StoredEntryOf(source, data);
    ASSERT_TRUE(original);
    // The unchanged pass shows that the write normally succeeds and copies. Without it, a writer
    // that failed for some other reason would look like one that noticed the change.
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed after the read" : "unchanged");
        const std::string in = folder.file(changed ? "changed.kvt" : "same.kvt");
        // A new copy for each pass, so the change made in the second one does not reach the source
        // that original was taken from.
        KVTTest::WriteFile(in, KVTTest::ReadFile(source));
        const std::string target = folder.file(changed ? "out-changed.kvt" : "out-same.kvt");
        KVTTest::WriteFile(target, "the package before");
        KVTPackageReader reader(KVTFile(in.c_str()), KVTString());
        // Keeps the package open between the read and the write, so that both go through the same
        // open file. Declared after the reader, it is released before it.
        KVTPackageReader::HeldOpen held(reader);
        std::unique_ptr<KVTManifest::SectionIterator> sections(reader.getManifest()->getSections());
        KVTSection* sheet = sections->get();
        sheet->readDescriptor(nullptr);
        std::unique_ptr<KVTResourceContainer::ResourceIterator> texts(
            sheet->findResourcesByMIME(KVTString(L"text/plain")));
        ASSERT_TRUE(texts && texts->valid());
        KVTResource* resource = texts->get();
        {
            // The stream is closed with this block, before the file is changed and the writer
            // opens the resource again.
            std::unique_ptr<KVTInputStream> stream(resource->getInputStream(false));
            std::string read;
            char buffer[1000];
            // Reads to the end of the data, so the resource has been checked in full once before
            // the change.
            for (std::size_t n; (n = stream->read(buffer, sizeof buffer)) > 0;)
                read.append(buffer, n);
            ASSERT_EQ(read, data);
        }
        if (changed) {
            const std::size_t at = KVTTest::ReadFile(in).find(original->stored);
            ASSERT_NE(at, std::string::npos);
            // Opened for update and changed in place, without truncation. The reader's open file
            // is the same one and therefore sees the new byte.
            std::FILE* file = std::fopen(in.c_str(), "r+b");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(std::fseek(file, static_cast<long>(at + original->stored.size() / 2), SEEK_SET), 0);
            // Replaces the middle byte of the compressed data, at the position sought just before,
            // and leaves the file's length as it was.
            ASSERT_NE(std::fputc(original->stored[original->stored.size() / 2] ^ 0x21, file), EOF);
            ASSERT_EQ(std::fclose(file), 0);
        }
        KVTPackageWriter writer(KVTFile(target.c_str()), KVTString(), nullptr);
        writer.addSection(sheet, nullptr);
        bool failed = false;
        try {
            // Mode 0 again asks for the copy of the compressed bytes. An earlier good read of the
            // same resource must not stand in for the check.
            Write(writer, 0);
        } catch (const KVTIOException&) {
            failed = true;
        }
        EXPECT_EQ(failed, changed);
        if (changed) {
            EXPECT_EQ(KVTTest::ReadFile(target), "the package before");
        } else {
            const std::optional<StoredEntry> written = StoredEntryOf(target, data);
            ASSERT_TRUE(written);
            // Equal raw bytes show that the unchanged resource was indeed copied, so both passes
            // went the way this test is about.
            EXPECT_EQ(written->stored, original->stored);
        }
    }
}

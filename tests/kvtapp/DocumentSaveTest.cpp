#include "kvtapp/Document.h"
#include "kvtapp/SectionKinds.h"
#include "kvt/package/InterfaceIds.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvtcore/Exception.h"
#include "kvtcore/File.h"
#include "kvtcore/Stream.h"
#include "tests/kvtapp/support/DocumentRun.h"
#include "tests/kvtapp/support/HeldSections.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace KVTApplicationFramework;
using namespace KVTCore;
using KVTTest::DocumentRun;
using KVTTest::PackageBuilder;
using KVTTest::ThrowsKVT;

namespace {

using KVTTest::Narrow;

void Save(KVTAppDocument& document, const std::string& path)
{
    document.save(KVTFile(path.c_str()), KVTString(), KVTString(), KVTString(), KVTString(), KVTString(),
                  KVTString(), 1, 9);
}

std::vector<KVTAppSection*> Sections(KVTAppDocument& document)
{
    std::vector<KVTAppSection*> out;
    std::unique_ptr<KVTIterator<KVTAppSection*>> walk(document.getSections(false));
    for (; walk->valid(); walk->next())
        out.push_back(walk->get());
    return out;
}

// Type, title and plot order of each section; the bytes of every resource
// that is not a descriptor, by role.
struct Summary {
    std::vector<std::string> sections;
    std::multimap<std::string, std::string> resources;
    bool operator==(const Summary&) const = default;
};

Summary Summarise(KVTAppDocument& document)
{
    Summary summary;
    for (KVTAppSection* section : Sections(document)) {
        KVTToolkit::KVTSection* toolkit = section->toolkitSection();
        summary.sections.push_back(Narrow(section->type()) + " " + Narrow(toolkit->title()) + " " +
                                   std::to_string(toolkit->plotOrder()));
        std::unique_ptr<KVTToolkit::KVTResourceContainer::ResourceKVIterator> roles(toolkit->getResourcesByRole());
        for (; roles->valid(); roles->next()) {
            KVTToolkit::KVTResource* resource = roles->value();
            if (resource->role() == KVTToolkit::KVTResourceRole::Descriptor)
                continue;
            std::unique_ptr<KVTInputStream> stream(resource->getInputStream(false));
            summary.resources.emplace(Narrow(resource->role()), stream ? KVTTest::Drain(*stream) : "none");
        }
    }
    return summary;
}

std::string DocumentType(const std::string& path)
{
    KVTToolkit::KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
    KVTToolkit::KVTPackageReader::PackageInfo info;
    reader.getPackageInfo(info);
    return Narrow(info.documentType);
}

KVTTest::PackageSection Section(const std::string& name, const std::string& type, const std::string& title,
                                std::vector<KVTTest::PackageResource> resources = {})
{
    KVTTest::PackageSection section;
    section.name = name;
    section.type = type;
    section.title = title;
    section.resources = std::move(resources);
    return section;
}

PackageBuilder Titled()
{
    return PackageBuilder()
        .section(Section("G", KVTTest::LaminaGlobalType, "shared"))
        .section(Section("A", KVTTest::LaminaType, "first", {{"A\\a.bin", "preview", "sheet A's preview"}}))
        .section(Section("B", KVTTest::LaminaType, "second", {{"B\\b.bin", "thumbnail", "sheet B's thumbnail"}}));
}

} // namespace

TEST(DocumentSaveTest, NothingToSave)
{
    KVTAppDocument empty;
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>([&] { Save(empty, "/nonexistent/x.kvt"); },
                                                     L"The document is empty (no sections)"));
    // Global sections alone do not count.
    DocumentRun globals(PackageBuilder().section("G", KVTTest::LaminaGlobalType));
    ASSERT_TRUE(globals.document->load());
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>([&] { Save(*globals.document, globals.folder.file("o.kvt")); },
                                                     L"The document is empty (no sections)"));
    // Sections but no load: no manifest.
    KVTAppDocument unloaded;
    auto* section = new KVTAppSection(KVTString(L"t"));
    section->bind(new KVTToolkit::KVTSection(KVTString(L"t"), KVTString(L"S"), KVTString(), nullptr));
    unloaded.addSection(section, true, nullptr, true);
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { Save(unloaded, globals.folder.file("o.kvt")); },
                                                    L"The document manifest is NULL"));
    EXPECT_TRUE(globals.folder.list("o.kvt").empty());
}

TEST(DocumentSaveTest, OnlyALoneModelNamesItsDocumentType)
{
    // Without the model's extension the writer chooses the version itself.
    struct Case {
        std::vector<std::string> types;
        bool model;
    };
    const std::string corpus = Narrow(KVTString(KVTToolkit::KVTCorpusInterfaceId));
    const Case cases[] = {
        {{KVTTest::CorpusType}, true},
        {{KVTTest::LaminaType}, false},
        {{KVTTest::CorpusType, KVTTest::LaminaType}, false},
    };
    for (const Case& c : cases) {
        PackageBuilder package;
        for (std::size_t i = 0; i < c.types.size(); ++i)
            package.section("S" + std::to_string(i), c.types[i]);
        DocumentRun run(package);
        ASSERT_TRUE(run.document->load());
        const std::string target = run.folder.file("saved.kvt");
        Save(*run.document, target);
        EXPECT_EQ(DocumentType(target) == corpus, c.model) << c.types.size();
    }
}

TEST(DocumentSaveTest, TheRoundTripKeepsSectionsOrderAndBytes)
{
    DocumentRun run(Titled());
    ASSERT_TRUE(run.document->load());
    // B moves to the front: it is written first, plot order 1.
    std::vector<KVTAppSection*> sections = Sections(*run.document);
    run.document->removeSection(sections[1], false);
    run.document->addSection(sections[1], true, nullptr, false);
    const std::string target = run.folder.file("saved.kvt");
    Save(*run.document, target);
    EXPECT_EQ(sections[1]->toolkitSection()->plotOrder(), 1.0);
    EXPECT_EQ(sections[0]->toolkitSection()->plotOrder(), 2.0);
    Summary before = Summarise(*run.document);
    EXPECT_EQ(before.sections, (std::vector<std::string>{"com.orvane.kvt.lamina B 1.000000",
                                                         "com.orvane.kvt.lamina A 2.000000"}));

    KVTFile savedFile(target.c_str());
    KVTAppDocument again;
    again.open(savedFile);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(Summarise(again), before);
    std::unique_ptr<KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>> globals(again.getGlobalSections());
    ASSERT_TRUE(globals->valid());
    EXPECT_EQ(Narrow(globals->value()->toolkitSection()->title()), "G");
    // Saved twice, the same again.
    const std::string twice = run.folder.file("twice.kvt");
    Save(again, twice);
    KVTFile twiceFile(twice.c_str());
    KVTAppDocument third;
    third.open(twiceFile);
    ASSERT_TRUE(third.load());
    EXPECT_EQ(Summarise(third), before);
}

// A save writes a copy: whether it is written or fails, the sections keep
// their names, descriptors, resource names and properties, and only their
// plot orders number them as written.
TEST(DocumentSaveTest, ASaveLeavesTheSectionsAsTheyWereButTheirPlotOrders)
{
    PackageBuilder package = Titled();
    KVTTest::PackageResource described{"C\\c.bin", "preview", "C"};
    described.properties = "<Property name='size' value='1'/>";
    KVTTest::PackageSection labelled = Section("C", KVTTest::LaminaType, "third", {described});
    labelled.properties = "<Property name='note' value='kept'/>"
                          "<Property name='_Label' value='Third' category='hidden'/>"
                          "<Property name='_InitialURI' value='http://example.invalid/c' category='hidden'/>";
    package.section(labelled);
    DocumentRun run(package);
    ASSERT_TRUE(run.document->load());
    const std::vector<std::string> before = KVTTest::HeldByDocument(*run.document);
    const std::vector<std::string> written = KVTTest::HeldByDocument(*run.document, KVTTest::HeldAs::Written);
    const struct Case {
        std::string target;
        bool fails;
    } cases[] = {
        {run.folder.file("saved.kvt"), false},
        {run.folder.file("missing") + "/saved.kvt", true},
        {run.folder.file("again.kvt"), false},
    };
    for (const Case& c : cases) {
        if (c.fails)
            EXPECT_THROW(Save(*run.document, c.target), KVTException) << c.target;
        else
            Save(*run.document, c.target);
        EXPECT_EQ(KVTTest::HeldByDocument(*run.document), before) << c.target;
        std::vector<double> orders;
        for (KVTAppSection* section : Sections(*run.document))
            orders.push_back(section->toolkitSection()->plotOrder());
        EXPECT_EQ(orders, (std::vector<double>{1.0, 2.0, 3.0})) << c.target;
        if (c.fails)
            continue;
        KVTFile savedFile(c.target.c_str());
        KVTAppDocument saved;
        saved.open(savedFile);
        ASSERT_TRUE(saved.load()) << c.target;
        EXPECT_EQ(KVTTest::HeldByDocument(saved, KVTTest::HeldAs::Written), written) << c.target;
    }
}

TEST(DocumentSaveTest, EveryKindRoundTrips)
{
    DocumentRun run(KVTTest::EveryKind());
    ASSERT_TRUE(run.document->load());
    const std::string target = run.folder.file("saved.kvt");
    Save(*run.document, target);
    Summary before = Summarise(*run.document);
    EXPECT_EQ(before.sections.size(), 5u);
    EXPECT_EQ(before.resources.size(), 5u);
    KVTFile savedFile(target.c_str());
    KVTAppDocument again;
    again.open(savedFile);
    ASSERT_TRUE(again.load());
    Summary after = Summarise(again);
    // A plain section's descriptor carries no plot order: read back, it has none.
    ASSERT_EQ(after.sections.size(), 5u);
    EXPECT_EQ(after.sections.back(), "com.example.plain X -1.000000");
    after.sections.back() = before.sections.back();
    EXPECT_EQ(after.sections, before.sections);
    EXPECT_EQ(after.resources, before.resources);
}

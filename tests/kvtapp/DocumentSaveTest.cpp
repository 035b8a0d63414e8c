/*
 * Builds small packages, loads them into documents, saves them and checks both sides of the save:
 * what the written copy holds and what the open document still holds. State is flattened into
 * strings, by Summarise, ContentsOf or the HeldByDocument helper, so that two documents or two
 * moments compare with a plain equality. Snapshots meant to prove that nothing changed are taken
 * before the first save, while those that include plot orders are taken after it, because saving
 * assigns those numbers. The tests of an unchanged document also run a failing save between two
 * good ones.
 */
#include "kvtapp/Document.h"
#include "kvtapp/SectionKinds.h"
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/InterfaceIds.h"
#include "kvt/package/Manifest.h"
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

// Every save in these tests goes through here with the same arguments, so two saves differ only in
// the document and the target path.
void Save(KVTAppDocument& document, const std::string& path)
{
    document.save(KVTFile(path.c_str()), KVTString(), KVTString(), KVTString(), KVTString(), KVTString(),
                  KVTString(), 1, 9);
}

// The saves the keeping tests take in turn: written, one that cannot be
// written (its folder is missing), written again.
struct SaveStep {
    std::string target;
    bool fails;
};

// The order matters: the last step shows that a document can still be written after a save has
// failed, and it uses a new file name so that the first result is not overwritten.
std::vector<SaveStep> SaveSteps(const DocumentRun& run)
{
    return {{run.folder.file("saved.kvt"), false},
            {run.folder.file("missing") + "/saved.kvt", true},
            {run.folder.file("again.kvt"), false}};
}

// A failing step must raise the toolkit's exception.
void Take(KVTAppDocument& document, const SaveStep& step)
{
    // The expectation is not fatal, so the caller goes on to inspect the document after the failed
    // save, which is the state of interest.
    if (step.fails)
        EXPECT_THROW(Save(document, step.target), KVTException) << step.target;
    else
        Save(document, step.target);
}

// Returns a snapshot in document order, so callers can remove and add sections without a live
// iterator. Global sections do not appear in it: the three sections of Titled give two entries.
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
    // Entries with the same role keep their insertion order in the multimap and are compared in
    // that order, so swapping two sections' resources of one role counts as a difference.
    bool operator==(const Summary&) const = default;
};

// Needs a toolkit section bound to every section. The plot order passes through std::to_string, so
// 1.0 is recorded as 1.000000.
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
            // A resource that yields no stream is recorded as "none" rather than skipped, so
            // losing its data still shows up in the comparison.
            summary.resources.emplace(Narrow(resource->role()), stream ? KVTTest::Drain(*stream) : "none");
        }
    }
    return summary;
}

// Reads the type from the package itself through the reader, without loading a document.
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

// One global section and two ordinary ones. The two resources differ in role, path and bytes, so a
// mix-up between the sections changes the summary.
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
    // The target folder plays no part here: the expected exception is the one about missing
    // sections, not one about the path.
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
    // Having a section gets this document past the emptiness check, so the manifest check is the
    // one that answers.
    auto* section = new KVTAppSection(KVTString(L"t"));
    section->bind(new KVTToolkit::KVTSection(KVTString(L"t"), KVTString(L"S"), KVTString(), nullptr));
    unloaded.addSection(section, true, nullptr, true);
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { Save(unloaded, globals.folder.file("o.kvt")); },
                                                    L"The document manifest is NULL"));
    // Both refused saves above aimed at this name, so one look covers them.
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
    // The type must match only when the model is the sole section. The last case has a model too,
    // but the section beside it is enough to rule the type out.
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
        // For the false cases this checks only that the type is a different one, not which one it
        // is.
        EXPECT_EQ(DocumentType(target) == corpus, c.model) << c.types.size();
    }
}

TEST(DocumentSaveTest, TheRoundTripKeepsSectionsOrderAndBytes)
{
    DocumentRun run(Titled());
    ASSERT_TRUE(run.document->load());
    // B moves to the front: it is written first, plot order 1.
    std::vector<KVTAppSection*> sections = Sections(*run.document);
    // Passing false keeps the section alive and hands it back, so the same pointer can be added
    // again. A null reference with "after" false then puts it at the front.
    run.document->removeSection(sections[1], false);
    run.document->addSection(sections[1], true, nullptr, false);
    const std::string target = run.folder.file("saved.kvt");
    Save(*run.document, target);
    // The vector still has the order from before the move, so index 1 is B, now first, and index 0
    // is A, now second.
    EXPECT_EQ(sections[1]->toolkitSection()->plotOrder(), 1.0);
    EXPECT_EQ(sections[0]->toolkitSection()->plotOrder(), 2.0);
    // Taken after the save, because the numbers 1 and 2 are assigned by it and the reloaded
    // document is expected to carry them.
    Summary before = Summarise(*run.document);
    EXPECT_EQ(before.sections, (std::vector<std::string>{"com.orvane.kvt.lamina second 1.000000",
                                                         "com.orvane.kvt.lamina first 2.000000"}));

    KVTFile savedFile(target.c_str());
    KVTAppDocument again;
    again.open(savedFile);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(Summarise(again), before);
    // Global sections have their own iterator and are missing from the summary, so their survival
    // is checked separately.
    std::unique_ptr<KVTKVIterator<const wchar_t*, KVTAppGlobalSection*>> globals(again.getGlobalSections());
    ASSERT_TRUE(globals->valid());
    EXPECT_EQ(Narrow(globals->value()->toolkitSection()->title()), "G");
    // Saved twice, the same again.
    const std::string twice = run.folder.file("twice.kvt");
    // Saving the reloaded document shows that a second pass adds no drift: the third document must
    // still equal the first summary.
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
    // The third section adds what Titled lacks: properties on a resource, and both ordinary and
    // hidden properties on a section.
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
    // Both snapshots come before any save. The first is compared with the open document after each
    // step, the second with each copy read back from disk.
    const std::vector<std::string> written = KVTTest::HeldByDocument(*run.document, KVTTest::HeldAs::Written);
    for (const SaveStep& c : SaveSteps(run)) {
        Take(*run.document, c);
        EXPECT_EQ(KVTTest::HeldByDocument(*run.document), before) << c.target;
        std::vector<double> orders;
        for (KVTAppSection* section : Sections(*run.document))
            orders.push_back(section->toolkitSection()->plotOrder());
        // Numbering starts again from 1 with every save. Three steps in a row still give 1, 2, 3
        // rather than continuing at 4, and the failed step leaves the same numbers.
        EXPECT_EQ(orders, (std::vector<double>{1.0, 2.0, 3.0})) << c.target;
        // Given its name back, each is found under it again.
        for (KVTAppSection* section : Sections(*run.document)) {
            const KVTToolkit::KVTSection& toolkit = *section->toolkitSection();
            // The lookup below takes the hash along with the name, so a hash left over from
            // another name could make the manifest miss the section. The result must be this very
            // object, not one that merely has an equal name.
            EXPECT_EQ(toolkit.nameHash(), toolkit.name().hash()) << c.target;
            EXPECT_EQ(run.document->manifest()->findSectionByName(toolkit.name(), toolkit.nameHash()), &toolkit)
                << c.target;
        }
        // The failed step has no package to read back, so only the checks on the open document
        // apply to it.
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
    // The counts are checked first so that the comparisons below cannot pass on two empty
    // summaries.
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
    // The one expected difference was checked just above. Copying the old entry over it lets a
    // single comparison cover the other four sections.
    after.sections.back() = before.sections.back();
    EXPECT_EQ(after.sections, before.sections);
    EXPECT_EQ(after.resources, before.resources);
}

namespace {

// Each content of the document's manifest with the classes it holds, and
// the contents each section's resources name.
std::vector<std::string> ContentsOf(KVTAppDocument& document)
{
    std::vector<std::string> held;
    KVTToolkit::KVTContentManager* manager = document.manifest()->contentManager();
    // The contents are gathered first and loaded in a second loop, so that loading does not happen
    // in the middle of the manager's own walk.
    std::vector<KVTToolkit::KVTContent*> contents;
    KVTToolkit::KVTForEachValue(manager->contents(),
                                [&](KVTToolkit::KVTContent* content) { contents.push_back(content); });
    for (KVTToolkit::KVTContent* content : contents) {
        // Loaded in full so that the class list below is complete. This acts on the open document
        // itself, so its contents are already loaded when the first save runs.
        content->load(nullptr, KVTToolkit::KVTContentReader::eAll);
        std::string line = "content " + Narrow(content->id()) + " " + Narrow(content->href()) +
                           (content == manager->primaryContent() ? " primary:" : ":");
        KVTToolkit::KVTForEachValue(content->classes(),
                                    [&](KVTToolkit::KVTClass* each) { line += " " + Narrow(each->id()); });
        held.push_back(line);
    }
    // Sections are numbered from 1 by position rather than named. A section whose resources name
    // no content adds no line.
    std::size_t place = 0;
    for (KVTAppSection* section : Sections(document)) {
        ++place;
        for (const auto& [resource, contentId] : section->toolkitSection()->resourceContentMap())
            held.push_back("section " + std::to_string(place) + " " + Narrow(resource->role()) + " -> " +
                           Narrow(contentId));
    }
    return held;
}

} // namespace

// The writer merges the sections' contents into one for the copy; the open
// document keeps each of its own, whole, and its resources still name them.
TEST(DocumentSaveTest, ASaveLeavesTheContentsAsTheyWere)
{
    // For example, section "A" with content "c1" gives the path A\c1.xml, the object id AR and a
    // reference to c1.
    auto definition = [](const std::string& section, const std::string& content) {
        KVTTest::PackageResource resource{section + "\\" + content + ".xml", "content definition",
                                          "<SectionContent><Instances/></SectionContent>"};
        resource.element = "ContentResource";
        resource.objectId = section + "R";
        resource.contentIds = content;
        return resource;
    };
    DocumentRun run(PackageBuilder()
                        .content("c1")
                        .content("c2")
                        .section(Section("A", KVTTest::CorpusType, "first", {definition("A", "c1")}))
                        .section(Section("B", KVTTest::CorpusType, "second", {definition("B", "c2")})));
    ASSERT_TRUE(run.document->load());
    // Two contents with one class each, and each section pointing to its own. Content c1, the
    // first one added, is the primary.
    const std::vector<std::string> open = {"content c1 c1.content.xml primary: c1Class",
                                           "content c2 c2.content.xml: c2Class",
                                           "section 1 content definition -> c1", "section 2 content definition -> c2"};
    // Confirms the starting state before any save, so that a later mismatch can be put down to the
    // save.
    ASSERT_EQ(ContentsOf(*run.document), open);
    const std::vector<std::string> held = KVTTest::HeldByDocument(*run.document);
    for (const SaveStep& c : SaveSteps(run)) {
        Take(*run.document, c);
        EXPECT_EQ(ContentsOf(*run.document), open) << c.target;
        EXPECT_EQ(KVTTest::HeldByDocument(*run.document), held) << c.target;
        if (c.fails)
            continue;
        // The copy has one content, the primary one, holding both, and
        // every resource names it.
        KVTFile savedFile(c.target.c_str());
        KVTAppDocument saved;
        saved.open(savedFile);
        ASSERT_TRUE(saved.load()) << c.target;
        // In the copy c2 is gone: its class c2Class has joined c1Class under c1, and section 2,
        // which named c2 in the open document, now names c1. The third step must give the same
        // result, which it could not if an earlier save had merged the open document's own
        // contents.
        EXPECT_EQ(ContentsOf(saved),
                  (std::vector<std::string>{"content c1 c1.content.xml primary: c1Class c2Class",
                                            "section 1 content definition -> c1",
                                            "section 2 content definition -> c1"}))
            << c.target;
    }
}

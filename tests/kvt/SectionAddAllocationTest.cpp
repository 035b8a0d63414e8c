// Allocation failures while sections and contents are added to a package
// and while one is read, made by arming operator new, either form, to fail
// the Nth allocation: an add either raises a typed error and leaves the
// package as it was, the section or content its caller's, or adds it
// whole; a read either raises a typed error or reads all.

#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Property.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvt/package/writer/PackageWriter.h"
#include "kvt/package/writer/extensions/6.00/PackageVersionExtension.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/MemoryPackage.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvt/support/WriterSupport.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/support/AllocationSweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

// What a package shows of its sections: the names of each list in order,
// the ordinary ones first.
using Shown = std::string;

std::string NamesIn(KVTManifest::SectionIterator* walk)
{
    std::unique_ptr<KVTManifest::SectionIterator> held(walk);
    std::string names;
    for (; held && held->valid(); held->next())
        names += KVTTest::Text(held->get()->name()) + " ";
    return names;
}

Shown ShownBy(const KVTManifest& manifest)
{
    return NamesIn(manifest.getSections()) + "| " + NamesIn(manifest.getGlobalSections());
}

// Every name finds the last section of that name in its lists.
void ExpectLookupsWork(const KVTManifest& manifest, int n)
{
    for (bool global : {false, true}) {
        std::unique_ptr<KVTManifest::SectionIterator> walk(global ? manifest.getGlobalSections()
                                                                  : manifest.getSections());
        for (; walk->valid(); walk->next()) {
            KVTSection* section = walk->get();
            KVTSection* found = manifest.findSectionByName(section->name());
            ASSERT_NE(found, nullptr) << "allocation " << n;
            EXPECT_EQ(found->name(), section->name()) << "allocation " << n;
        }
    }
}

KVTOwner& OwnerOf(KVTManifest& manifest) { return static_cast<KVTPropertyContainer&>(manifest); }

// How the section handed to the manifest stands before: its owner, its
// observers beside it (so that the manifest's link has to grow their list),
// its kind and name.
struct ManifestCase {
    const char* what;
    bool ownedElsewhere;
    int watchers;
    bool global;
    bool nameOfTheFirst;
};

} // namespace

TEST(SectionAddAllocation, AManifestTakesASectionWholeOrNotAtAll)
{
    const ManifestCase cases[] = {
        {"a section of nobody", false, 0, false, false},
        {"a watched section of nobody", false, 2, false, false},
        {"a section owned elsewhere", true, 0, false, false},
        {"a watched section owned elsewhere", true, 1, false, false},
        {"a global section", false, 2, true, false},
        {"a second section of a name", false, 2, false, true},
    };
    for (const ManifestCase& c : cases) {
        SCOPED_TRACE(c.what);
        SweepAllocations([&c](int n) {
            KVTOwner elsewhere, first, second;
            KVTManifest manifest(KVTString(L"M"));
            KVTSection* a = KVTTest::NewSheet();
            a->rename(L"A");
            manifest.provideSection(a);
            manifest.provideSection(new KVTLaminaGlobalSection(L"G", L"", nullptr));
            const Shown before = ShownBy(manifest);
            KVTSection* b = c.global           ? new KVTCorpusGlobalSection(L"H", L"", nullptr)
                            : c.nameOfTheFirst ? static_cast<KVTSection*>(KVTTest::NewSheet())
                                               : KVTTest::NewModel();
            if (!c.global)
                b->rename(c.nameOfTheFirst ? L"A" : L"B");
            if (c.ownedElsewhere)
                b->setOwner(elsewhere);
            for (KVTOwner* watcher : {&first, &second})
                if (watcher == &first ? c.watchers > 0 : c.watchers > 1)
                    b->addObserver(*watcher);
            const Armed run = RunArmed(n, [&] { manifest.provideSection(b); });
            ExpectLookupsWork(manifest, n);
            if (run.raised) {
                EXPECT_EQ(ShownBy(manifest), before) << "allocation " << n;
                EXPECT_EQ(manifest.findSectionByName(a->name()), a) << "allocation " << n;
                EXPECT_EQ(b->owner(), c.ownedElsewhere ? &elsewhere : nullptr) << "allocation " << n;
                EXPECT_FALSE(b->isObservedBy(OwnerOf(manifest))) << "allocation " << n;
                EXPECT_EQ(b->contentManager(), nullptr) << "allocation " << n;
            } else {
                EXPECT_EQ(manifest.findSectionByName(b->name()), b) << "allocation " << n;
                EXPECT_EQ(b->owner(), c.ownedElsewhere ? &elsewhere : &OwnerOf(manifest)) << "allocation " << n;
                EXPECT_TRUE(b->isObservedBy(OwnerOf(manifest))) << "allocation " << n;
                EXPECT_EQ(b->contentManager(), manifest.contentManager()) << "allocation " << n;
            }
            // Not the manifest's: its caller frees it, and the manifest,
            // still observing it when taken, forgets it.
            if (b->owner() != &OwnerOf(manifest))
                delete b;
            return run;
        });
    }
}

namespace {

// What the writer is given before the armed add: nothing (the add makes
// the manifest), or a sheet; and what the armed add adds.
struct WriterCase {
    const char* what;
    bool sheetFirst;
    enum { Sheet, Model, Global, GlobalThroughAddSection } added;
    bool merged;
};

} // namespace

TEST(SectionAddAllocation, AWriterAddsASectionWholeOrNotAtAll)
{
    const WriterCase cases[] = {
        {"the first section, which makes the manifest", false, WriterCase::Sheet, false},
        {"a sheet after a sheet", true, WriterCase::Sheet, false},
        {"a model after a sheet, with its interface", true, WriterCase::Model, false},
        {"a global section", true, WriterCase::Global, false},
        {"a global section given as a section", true, WriterCase::GlobalThroughAddSection, false},
        {"a section with contents to merge", true, WriterCase::Model, true},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.what);
        SweepAllocations([&c](int n) {
            KVTTest::ScratchFolder folder;
            const std::string path = folder.file("p.kvt");
            KVTContentManager contents(nullptr);
            // The sections added are the manifest's: they go with the writer.
            auto writer = std::make_unique<KVTPackageWriter>(KVTFile(path.c_str()), KVTString(), nullptr);
            if (c.merged)
                writer->enableContentMerge(1);
            if (c.sheetFirst)
                writer->addSection(KVTTest::NewSheet(), nullptr);
            const Shown before = writer->manifest() ? ShownBy(*writer->manifest()) : Shown("| ");
            auto make = [&c]() -> KVTSection* {
                switch (c.added) {
                case WriterCase::Sheet: return KVTTest::NewSheet(L"B");
                case WriterCase::Model: return KVTTest::NewModel(L"B");
                default: return new KVTLaminaGlobalSection(L"G", L"", nullptr);
                }
            };
            auto add = [&c, &writer](KVTSection* section) {
                if (c.added == WriterCase::Global)
                    writer->addGlobalSection(static_cast<KVTGlobalSection*>(section));
                else
                    writer->addSection(section, nullptr);
            };
            KVTSection* b = make();
            if (c.merged)
                b->setContentManager(&contents);
            const Armed run = RunArmed(n, [&] { add(b); });
            const KVTManifest* manifest = writer->manifest();
            if (run.raised) {
                EXPECT_EQ(manifest ? ShownBy(*manifest) : Shown("| "), before) << "allocation " << n;
                if (manifest)
                    ExpectLookupsWork(*manifest, n);
                EXPECT_EQ(b->owner(), nullptr) << "allocation " << n;
                // The caller's again: the writer must not reach it.
                delete b;
                // Nothing of the failed add stands in the way of another.
                b = make();
                add(b);
                manifest = writer->manifest();
            }
            if (!manifest) {
                ADD_FAILURE() << "allocation " << n << ": no manifest";
                return run;
            }
            ExpectLookupsWork(*manifest, n);
            EXPECT_EQ(manifest->findSectionByName(b->name()), b) << "allocation " << n;
            // Writing walks what the writer holds; without a sheet the
            // package would have no interface to name.
            if (!c.sheetFirst && c.added != WriterCase::Sheet)
                writer->addSection(KVTTest::NewSheet(L"Last"), nullptr);
            writer->write(KVTString(), KVTString(), KVTString(), KVTString(), KVTString(), 0);
            return run;
        });
    }
}

namespace {

// Takes the sheets only: a global section is refused as one.
class SheetsOnlyExtension : public KVTPackageVersion60Extension {
public:
    bool acceptSection(KVTSection* section, KVTInterface*) override
    {
        return section->isGlobal() || dynamic_cast<KVTLaminaSection*>(section) != nullptr;
    }
    bool acceptGlobalSection(KVTGlobalSection*) override { return false; }
};

} // namespace

// A section the extension refuses is its caller's, free to be deleted
// before the write: the merge must not reach it (the address sanitizer's
// run tells if it does).
TEST(SectionAddAllocation, AWriterKeepsNoRecordOfARefusedSection)
{
    for (bool global : {false, true}) {
        SCOPED_TRACE(global ? "a global section" : "a model");
        KVTTest::ScratchFolder folder;
        const std::string path = folder.file("p.kvt");
        KVTContentManager contents(nullptr);
        KVTPackageWriter writer(KVTFile(path.c_str()), KVTString(), new SheetsOnlyExtension);
        writer.enableContentMerge(1);
        writer.addSection(KVTTest::NewSheet(), nullptr);
        const Shown taken = ShownBy(*writer.manifest());
        KVTSection* refused = global ? static_cast<KVTSection*>(new KVTLaminaGlobalSection(L"G", L"", nullptr))
                                     : KVTTest::NewModel(L"B");
        refused->setContentManager(&contents);
        writer.addSection(refused, nullptr);
        EXPECT_EQ(ShownBy(*writer.manifest()), taken);
        EXPECT_EQ(refused->owner(), nullptr);
        delete refused;
        writer.write(KVTString(), KVTString(), KVTString(), KVTString(), KVTString(), 0);
    }
}

TEST(SectionAddAllocation, AManifestReadEitherRaisesOrHoldsEverySectionAndProperty)
{
    const std::string document =
        "<Manifest version='6.0'><Interfaces><Interface objectId='I' name='i'/></Interfaces>"
        "<Properties><Property name='a' value='1'/><Property name='b' value='2' category='c' type='t'/>"
        "<Property name='c' value='3' units='u'/><Property name='d' value='4' category='c'/></Properties>"
        "<Sections>"
        "<Section type='com.orvane.kvt.laminaGlobal' name='G'><Toc>"
        "<Resource role='descriptor' href='G\\descriptor.xml'/></Toc></Section>"
        "<Section type='com.orvane.kvt.lamina' name='S1'><Toc>"
        "<Resource role='descriptor' href='S1\\descriptor.xml'/></Toc></Section>"
        "<Section type='com.orvane.kvt.corpus' name='S2'><Toc>"
        "<Resource role='descriptor' href='S2\\descriptor.xml'/></Toc></Section>"
        "</Sections></Manifest>";
    const Shown every = "S1 S2 | G ";
    SweepAllocations([&](int n) {
        // From memory: the sweep is the manifest's, not the zip layer's.
        KVTTest::MemoryPackage reader;
        reader.entries["manifest.xml"] = document;
        const Armed run = RunArmed(n, [&] { reader.getManifest(); });
        // A failed read keeps nothing half read: the next one reads all.
        KVTManifest* manifest = reader.getManifest();
        EXPECT_EQ(ShownBy(*manifest), every) << "allocation " << n;
        ExpectLookupsWork(*manifest, n);
        for (auto [name, category, value] : {std::tuple{L"a", L"", "1"}, std::tuple{L"b", L"c", "2"},
                                             std::tuple{L"c", L"", "3"}, std::tuple{L"d", L"c", "4"}}) {
            KVTProperty* property = manifest->findProperty(KVTString(name), KVTString(category));
            if (!property) {
                ADD_FAILURE() << "allocation " << n << ": no property " << KVTTest::Text(KVTString(name));
                continue;
            }
            EXPECT_EQ(KVTTest::Text(property->value()), value) << "allocation " << n;
        }
        return run;
    });
}

// An entry read from the package file, straight or through the reader's
// cache, with the archive opened for the read or held open: raising, the
// reader keeps nothing half made, and the next read gives the whole entry.
TEST(SectionAddAllocation, AnEntryReadEitherRaisesOrGivesTheWholeEntry)
{
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes += "resource line " + std::to_string(i) + "\n";
    KVTTest::WriteArchive(path, "(KVT V06.00)",
                          {{"manifest.xml", "<kvt:Manifest/>"}, {"S\\r.bin", bytes}, {"S\\s.bin", "stored", 0}});
    struct ReadCase {
        const char* what;
        const wchar_t* entry;
        bool cache;
        bool heldOpen;
    };
    const ReadCase cases[] = {
        {"a deflated entry", L"S\\r.bin", false, false},
        {"a deflated entry through the cache", L"S\\r.bin", true, false},
        {"a stored entry, the archive held open", L"S/s.bin", false, true},
        {"a deflated entry through the cache, the archive held open", L"S\\r.bin", true, true},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = c.entry[2] == L'r' ? bytes : "stored";
        SweepAllocations([&](int n) {
            KVTPackageReader reader(KVTFile(path.c_str()), KVTString());
            std::optional<KVTPackageReader::HeldOpen> held;
            if (c.heldOpen)
                held.emplace(reader);
            // Room made first: the read itself allocates nothing here.
            std::string read;
            read.reserve(expected.size());
            std::size_t total = 0;
            const Armed run = RunArmed(n, [&] {
                KVTPointer<KVTInputStream> stream(reader.extract(KVTString(c.entry), c.cache));
                char block[512];
                for (std::size_t got; (got = stream->read(block, sizeof block)) != 0; total += got)
                    read.append(block, std::min(got, read.capacity() - read.size()));
            });
            if (!run.raised) {
                EXPECT_EQ(read, expected) << "allocation " << n;
                EXPECT_EQ(total, expected.size()) << "allocation " << n;
            }
            EXPECT_EQ(KVTTest::Drained(reader.extract(KVTString(c.entry), c.cache)), expected) << "allocation " << n;
            return run;
        });
    }
}

namespace {

// The names of a container's properties in the order added.
std::string NamesOf(KVTPropertyContainer& container)
{
    std::unique_ptr<KVTIterator<KVTProperty*>> walk(container.getPropertiesInOrder(KVTString()));
    std::string names;
    for (; walk && walk->valid(); walk->next())
        names += KVTTest::Text(walk->get()->name()) + " ";
    return names;
}

struct PropertyCase {
    const char* what;
    enum { Made, Given, Copied } how;
    const wchar_t* name; // "b" replaces one held
};

} // namespace

// A property a container takes is held and owned there, or not at all:
// raising, the container is as it was and a given property its caller's.
TEST(SectionAddAllocation, AContainerTakesAPropertyWholeOrNotAtAll)
{
    const PropertyCase cases[] = {
        {"a property made from its texts", PropertyCase::Made, L"d"},
        {"a property made from its texts, in another's place", PropertyCase::Made, L"b"},
        {"a watched property given, in another's place", PropertyCase::Given, L"b"},
        {"a property copied", PropertyCase::Copied, L"d"},
    };
    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(c.what);
        SweepAllocations([&c](int n) {
            KVTOwner elsewhere, watcher;
            KVTPropertyContainer container;
            for (const wchar_t* name : {L"a", L"b", L"c"})
                container.addProperty(KVTString(name), KVTString(L"old"), KVTString(), KVTString(), KVTString());
            const std::string before = NamesOf(container);
            auto given = std::make_unique<KVTProperty>(KVTString(c.name), KVTString(L"new"), KVTString(), KVTString(),
                                                       KVTString());
            if (c.how == PropertyCase::Given) {
                given->setOwner(elsewhere);
                given->addObserver(watcher);
            }
            const Armed run = RunArmed(n, [&] {
                if (c.how == PropertyCase::Made)
                    container.addProperty(KVTString(c.name), KVTString(L"new"), KVTString(), KVTString(), KVTString());
                else
                    container.addProperty(given.get(), c.how == PropertyCase::Given);
            });
            KVTProperty* held = container.findProperty(KVTString(c.name), KVTString());
            if (run.raised) {
                EXPECT_EQ(NamesOf(container), before) << "allocation " << n;
                EXPECT_TRUE(!held || KVTTest::Text(held->value()) == "old") << "allocation " << n;
                if (c.how == PropertyCase::Given) {
                    EXPECT_EQ(given->owner(), &elsewhere) << "allocation " << n;
                }
            } else {
                EXPECT_EQ(NamesOf(container), std::wstring(c.name) == L"b" ? "a c b " : "a b c d ")
                    << "allocation " << n;
                if (!held) {
                    ADD_FAILURE() << "allocation " << n << ": not held";
                    return run;
                }
                EXPECT_EQ(KVTTest::Text(held->value()), "new") << "allocation " << n;
                EXPECT_EQ(held->owner(), &container) << "allocation " << n;
                EXPECT_EQ(held == given.get(), c.how == PropertyCase::Given) << "allocation " << n;
                if (c.how == PropertyCase::Given)
                    given.release();
            }
            return run;
        });
    }
}

namespace {

// What a content manager lists: each id, with * for the primary content.
std::string ListedBy(KVTContentManager& manager)
{
    std::string listed;
    KVTForEachValue(manager.contents(), [&](KVTContent* content) {
        listed += KVTTest::Text(content->id()) + (content == manager.primaryContent() ? "* " : " ");
    });
    return listed;
}

struct ContentCase {
    const char* what;
    enum { Insert, Exchange } how;
    bool heldBefore; // a content of the id is held already
    int watchers; // beside its owner: one more observer, the manager, grows the list
};

} // namespace

// A content a manager takes is listed and owned there, or neither: raising,
// it keeps its owner and manager, and one it would have replaced stays.
TEST(SectionAddAllocation, AContentManagerTakesAContentWholeOrNotAtAll)
{
    const ContentCase cases[] = {
        {"a content inserted", ContentCase::Insert, false, 0},
        {"a watched content inserted", ContentCase::Insert, false, 1},
        {"a watched content exchanged for none", ContentCase::Exchange, false, 1},
        // Only the watchers' list can grow: the content takes the place of
        // the one it replaces.
        {"a watched content exchanged for the primary one", ContentCase::Exchange, true, 1},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.what);
        SweepAllocations([&c](int n) {
            KVTOwner elsewhere, first, second;
            KVTContentManager maker(nullptr);
            KVTContentManager manager(nullptr);
            KVTContent* before = c.heldBefore ? manager.addContent(KVTString(L"C"), nullptr) : nullptr;
            for (const wchar_t* id : {L"A", L"B", L"D"})
                manager.addContent(KVTString(id), nullptr);
            const std::string listed = ListedBy(manager);
            auto* content = new KVTContent(&maker, KVTString(L"C"));
            content->setOwner(elsewhere);
            for (KVTOwner* watcher : {&first, &second})
                if (watcher == &first ? c.watchers > 0 : c.watchers > 1)
                    content->addObserver(*watcher);
            KVTContent* handedBack = nullptr;
            const Armed run = RunArmed(n, [&] {
                if (c.how == ContentCase::Insert)
                    manager.insertContent(content);
                else
                    handedBack = manager.exchangeContent(content);
            });
            if (run.raised) {
                EXPECT_EQ(ListedBy(manager), listed) << "allocation " << n;
                EXPECT_EQ(manager.getContent(KVTString(L"C")), before) << "allocation " << n;
                EXPECT_EQ(content->owner(), &elsewhere) << "allocation " << n;
                EXPECT_EQ(content->contentManager(), &maker) << "allocation " << n;
                if (before) {
                    EXPECT_EQ(before->owner(), &manager) << "allocation " << n;
                }
                delete content;
            } else {
                EXPECT_EQ(manager.getContent(KVTString(L"C")), content) << "allocation " << n;
                EXPECT_EQ(content->owner(), &manager) << "allocation " << n;
                EXPECT_EQ(content->contentManager(), &manager) << "allocation " << n;
                EXPECT_EQ(handedBack, before) << "allocation " << n;
                EXPECT_EQ(ListedBy(manager), c.heldBefore ? listed : "A* B C D ") << "allocation " << n;
                if (before) {
                    EXPECT_EQ(before->owner(), nullptr) << "allocation " << n;
                    delete before;
                }
            }
            return run;
        });
    }
}

// A section's descriptor adds its resources to the section: one that
// cannot be added leaves nothing behind that names it.
TEST(SectionAddAllocation, ADescriptorReadLeavesNoTraceOfAResourceItCouldNotAdd)
{
    const std::string manifestDocument =
        "<Manifest version='6.0'><Interfaces><Interface objectId='I' name='i'/></Interfaces><Sections>"
        "<Section type='com.orvane.kvt.lamina' name='S'><Toc>"
        "<Resource role='descriptor' href='S\\descriptor.xml'/></Toc></Section>"
        "</Sections></Manifest>";
    const std::string descriptor =
        "<lamina:Page version='1.2' name='Title'><Resources>"
        "<Resource role='note' href='S\\a.txt' objectId='RA' contentIds='C1 C2'/>"
        "<Resource role='note' href='S\\b.txt' objectId='RB' contentIds='C3'/>"
        "</Resources></lamina:Page>";
    SweepAllocations([&](int n) {
        KVTTest::MemoryPackage reader;
        reader.entries["manifest.xml"] = manifestDocument;
        reader.entries["S\\descriptor.xml"] = descriptor;
        KVTManifest* manifest = reader.getManifest();
        KVTSection* section = manifest->findSectionByName(L"S");
        const Armed run = RunArmed(n, [&] { section->readDescriptor(nullptr); });
        // Each entry names a resource the section holds.
        std::map<KVTString, KVTString> mapping;
        section->getResourceContentMapping(mapping);
        for (const auto& [resource, content] : section->resourceContentMap())
            EXPECT_TRUE(section->holds(resource)) << "allocation " << n;
        // And each resource held is indexed and mapped whole.
        for (const auto& [href, id] : {std::pair{L"S\\a.txt", L"RA"}, std::pair{L"S\\b.txt", L"RB"}}) {
            KVTResource* held = section->findResourceByHREF(KVTString(href));
            if (!held)
                continue;
            EXPECT_EQ(section->findResourceByObjectID(KVTString(id)), held) << "allocation " << n;
            EXPECT_EQ(section->resourceContentMap().count(held), held->contentIdCount()) << "allocation " << n;
        }
        if (!run.raised) {
            EXPECT_EQ(mapping.size(), 2u) << "allocation " << n;
        }
        EXPECT_EQ(ShownBy(*manifest), "S | ") << "allocation " << n;
        return run;
    });
}

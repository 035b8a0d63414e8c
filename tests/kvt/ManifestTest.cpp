/*
 * Checks how a package's manifest is read, cached, written back and indexed by section name. Most
 * tests write a small archive into a scratch folder, open it with a package reader and let
 * getManifest drive the parse; the others build a manifest in memory and write it or look sections
 * up. The reader keeps the manifest after a successful read and hands out the same one again, so a
 * test that needs a fresh read opens a new reader. Interfaces, sections and properties obtained
 * from a manifest are borrowed pointers, unless a test removes them first or gives them another
 * owner.
 */
#include "kvt/package/Bookmark.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Interface.h"
#include "kvt/package/Manifest.h"
#include "kvt/package/Paper.h"
#include "kvt/package/Property.h"
#include "kvt/package/Resource.h"
#include "kvt/package/Section.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/package/reader/PackageReader.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/Exception.h"
#include "tests/kvt/support/PackageFixture.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Entry;
using KVTTest::Text;
using KVTTest::ThrowsKVT;

namespace {

const std::string Header = "(KVT V06.00)";

// Walks the chosen list once and copies its pointers out, so the tests can index sections in
// iteration order. Global and ordinary sections sit in separate lists, and one call returns just
// one of them. The iterator is freed here, while the sections stay with their owner, so the vector
// must not be used after the manifest is gone.
std::vector<KVTSection*> Sections(KVTManifest& manifest, bool global)
{
    std::unique_ptr<KVTManifest::SectionIterator> it(global ? manifest.getGlobalSections()
                                                            : manifest.getSections());
    std::vector<KVTSection*> out;
    for (; it->valid(); it->next())
        out.push_back(it->get());
    return out;
}

// A package on disk together with the reader opened on it. The order of the members matters: path
// is made from folder, and since members are destroyed in reverse, the reader goes before the
// folder that holds its archive.
struct Package {
    KVTTest::ScratchFolder folder;
    std::string path = folder.file("p.kvt");
    std::unique_ptr<KVTPackageReader> reader;
    explicit Package(const std::vector<Entry>& entries, const wchar_t* password = L"")
    {
        // The archive is written before the reader is created, so the reader has a complete file
        // to open.
        KVTTest::WriteArchive(path, Header, entries);
        reader.reset(new KVTPackageReader(KVTFile(path.c_str()), KVTString(password)));
    }
};

// One document with something to take and something to pass over at each level. It holds three
// interfaces of which two share an id, a property outside the Properties list, a resource outside
// the Toc, an Other element whose children look like section parts, and two ordinary sections
// around a global one. The filter and failed-read tests reuse it, so a change here alters their
// counts too.
const std::string ManifestDocument =
    "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0' version='6.1' kvt:version='7' objectId='M1'>"
    "<Property name='stray' value='depth 1'/>"
    "<kvt:Interfaces><Interface objectId='I1' name='one'/><Interface objectId='I1' name='dup'/>"
    "<Interface objectId='I0' name='zero'/></kvt:Interfaces>"
    "<Properties><Property name='p' value='v'/><Other/></Properties>"
    "<Dependencies><Dependency name='d'/></Dependencies>"
    "<Sections>"
    "<Section type='com.orvane.kvt.lamina' name='S1' title='Sheet'>"
    "<Source href='src.dwg' provider='me'/>"
    "<Resource role='preview' href='ignored at depth 3'/>"
    "<Toc><Resource role='descriptor' href='S1\\descriptor.xml'/>"
    "<Resource role='preview' href='S1\\p.png'/></Toc></Section>"
    "<Other><Source href='lost'/><Toc><Resource href='lost'/></Toc></Other>"
    "<Section type='com.orvane.kvt.laminaGlobal' name='G'><Toc>"
    "<Resource role='descriptor' href='G\\descriptor.xml'/></Toc></Section>"
    "<Section type='x.unknown' name='S2' title='Again'/>"
    "</Sections></kvt:Manifest>";

} // namespace

// What the manifest reader takes at each depth, and what it passes over.
TEST(Manifest, ReadingByDepth)
{
    KVTManifest manifest(nullptr);
    Package package(std::vector<Entry>{{"manifest.xml", ManifestDocument}});
    KVTManifest* read = nullptr;
    // An exception is reported with its message and function instead of just ending the test. FAIL
    // returns from the test, so the checks below run only after getManifest has returned.
    try {
        read = package.reader->getManifest();
    } catch (const KVTException& e) {
        FAIL() << KVTTest::Narrow(e.message()) << " " << e.function();
    }
    ASSERT_NE(read, nullptr);
    // The second call gives the same pointer, which shows that the manifest is kept and not parsed
    // again.
    EXPECT_EQ(read, package.reader->getManifest());
    // The value comes from the plain version attribute, 6.1, and not from kvt:version, which says
    // 7.
    EXPECT_DOUBLE_EQ(read->version(), 6.1);
    EXPECT_EQ(Text(read->objectId()), "M1");
    // Three interfaces are listed but I1 comes twice, and the first of the pair stays: the name is
    // one, not dup. Index 0 is I0, which the document lists last, so the index does not follow
    // document order.
    ASSERT_EQ(read->interfaceCount(), 2u);
    EXPECT_EQ(Text(read->interface(0)->name()), "zero");
    EXPECT_EQ(Text(read->interface(1)->name()), "one");
    EXPECT_NE(read->findProperty(L"p", L""), nullptr);
    // A Property element counts only inside Properties; this one sits directly under the root.
    EXPECT_EQ(read->findProperty(L"stray", L""), nullptr);

    std::vector<KVTSection*> sections = Sections(*read, false);
    std::vector<KVTSection*> globals = Sections(*read, true);
    // Sections holds four elements: two ordinary sections, one global section and Other, which
    // adds nothing to either list.
    ASSERT_EQ(sections.size(), 2u);
    ASSERT_EQ(globals.size(), 1u);
    KVTSection* sheet = sections[0];
    // The type string of the element decides which class of section is created.
    EXPECT_NE(dynamic_cast<KVTLaminaSection*>(sheet), nullptr);
    EXPECT_EQ(Text(sheet->source().href()), "src.dwg");
    EXPECT_EQ(Text(sheet->source().provider()), "me");
    // The two resources inside the Toc count. The one placed directly under the Section does not,
    // and the next check looks for it by its href.
    EXPECT_EQ(sheet->getResourceCount(), 2u);
    EXPECT_EQ(sheet->findResourceByHREF(L"ignored at depth 3"), nullptr);
    EXPECT_NE(dynamic_cast<KVTLaminaGlobalSection*>(globals[0]), nullptr);

    // A rename moves the section in the index.
    EXPECT_EQ(read->findSectionByName(L"S1"), sheet);
    EXPECT_EQ(read->findSectionByName(L"S2"), sections[1]);
    sections[1]->rename(L"R");
    EXPECT_EQ(read->findSectionByName(L"S2"), nullptr);
    // The new name is not the bare argument: renaming to R a section of type x.unknown makes it
    // findable as x.unknown_R.
    EXPECT_EQ(read->findSectionByName(L"x.unknown_R"), sections[1]);

    // Written back as one line, global sections first.
    std::string written = KVTTest::WrittenXML(*read, eManifest);
    EXPECT_EQ(written.find('\n'), std::string::npos);
    // The document lists S1 before G, so this order comes from the writer and not from the input.
    EXPECT_LT(written.find("name=\"G\""), written.find("name=\"S1\""));
}

// A manifest naming one section twice is damaged: every lookup would find
// one of them and every walk both. The read fails naming the section and
// keeps nothing, whatever the sections' kinds.
TEST(Manifest, ASectionNameListedTwiceIsRefused)
{
    // The first section is of the ordinary kind, so the two rounds cover a repeat within one list
    // and a repeat across the ordinary and global lists. Names must be unique over both.
    for (const char* second : {"com.orvane.kvt.lamina", "com.orvane.kvt.laminaGlobal"}) {
        const std::string document =
            std::string("<Manifest version='6.0'><Interfaces><Interface objectId='I'/></Interfaces><Sections>"
                        "<Section type='com.orvane.kvt.lamina' name='S0'><Toc>"
                        "<Resource role='descriptor' href='S0\\descriptor.xml'/></Toc></Section>"
                        "<Section type='") +
            second +
            "' name='S0' title='other'><Toc><Resource role='descriptor' href='S0\\other.xml'/></Toc></Section>"
            "</Sections></Manifest>";
        Package package(std::vector<Entry>{{"manifest.xml", document}});
        try {
            package.reader->getManifest();
            // ADD_FAILURE does not return, so the round with the other kind still runs.
            ADD_FAILURE() << "read " << second;
        } catch (const KVTIOException& e) {
            EXPECT_EQ(KVTTest::Narrow(e.message()), "Section name S0 appears twice in the manifest");
        }
        // A second call throws again, so the half-read manifest was not kept as the result.
        EXPECT_THROW(package.reader->getManifest(), KVTIOException);
    }
}

// Names are told apart among many: hundreds of distinct names all read,
// and a repeat of an early one after them is found.
TEST(Manifest, ASectionNameRepeatedAfterManyOthersIsRefused)
{
    // The value -1 stands for no repeat and is the control round. The others repeat the first
    // name, one in the middle and the one just before the last.
    for (const int repeat : {-1, 0, 137, 298}) {
        std::string document = "<Manifest version='6.0'><Interfaces><Interface objectId='I'/></Interfaces><Sections>";
        constexpr int Count = 300;
        for (int i = 0; i < Count; ++i) {
            // Only the last section changes its name. With repeat 137, section 299 is called S137,
            // so S137 stands at places 137 and 299 and S299 does not occur.
            const int n = i == Count - 1 && repeat >= 0 ? repeat : i;
            document += "<Section type='com.orvane.kvt.lamina' name='S" + std::to_string(n) + "'/>";
        }
        document += "</Sections></Manifest>";
        Package package(std::vector<Entry>{{"manifest.xml", document}});
        // Without a repeat all 300 names must be accepted, which shows that the refusals below
        // come from the repeated name and not from the number of sections.
        if (repeat < 0) {
            KVTManifest* manifest = package.reader->getManifest();
            EXPECT_EQ(manifest->sectionCount(), std::size_t(Count));
            EXPECT_NE(manifest->findSectionByName(L"S0"), nullptr);
            EXPECT_NE(manifest->findSectionByName(L"S299"), nullptr);
            continue;
        }
        try {
            package.reader->getManifest();
            ADD_FAILURE() << "read with S" << repeat << " twice";
        } catch (const KVTIOException& e) {
            EXPECT_EQ(KVTTest::Narrow(e.message()),
                      "Section name S" + std::to_string(repeat) + " appears twice in the manifest");
        }
    }
}

TEST(Manifest, RootInAnotherPrefixGivesAnEmptyManifest)
{
    // The root carries a prefix other than kvt, whereas other tests here have a root with no
    // prefix read normally. The mismatch is no error: the version stays 0.0 instead of 2 and the
    // interface inside is not taken.
    Package package(std::vector<Entry>{{"manifest.xml", "<x:Manifest version='2'><Interfaces>"
                                                        "<Interface objectId='I'/></Interfaces>"
                                                        "</x:Manifest>"}});
    KVTManifest* manifest = package.reader->getManifest();
    EXPECT_DOUBLE_EQ(manifest->version(), 0.0);
    EXPECT_EQ(manifest->interfaceCount(), 0u);
}

TEST(Manifest, WrittenForm)
{
    KVTManifest manifest(KVTString(L"OBJ"));
    // Writing needs at least one interface, so any manifest that a test writes must have been
    // given one first.
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>(
        [&] { KVTTest::WrittenXML(manifest, eManifest); },
        L"There must be at least one document interface"));
    manifest.provideInterface(new KVTInterface(L"lamina", L"h", L"ID"));
    // Properties and Sections are written even when empty, while Contents is left out. The version
    // appears as 6.0 although the test never sets one.
    EXPECT_EQ(KVTTest::WrittenXML(manifest, eManifest),
              "<kvt:Manifest xmlns:kvt=\"KVT-Manifest:6.0\" version=\"6.0\" objectId=\"OBJ\">"
              "<kvt:Interfaces><kvt:Interface objectId=\"ID\" name=\"lamina\" href=\"h\"/>"
              "</kvt:Interfaces><kvt:Properties/><kvt:Sections/></kvt:Manifest>");

    // A global section provided after an ordinary one is still written first;
    // a section someone else owns is only observed.
    KVTSection plain(L"t", L"plain", L"", nullptr);
    KVTSection owner(L"o", L"", L"", nullptr);
    // The owner is set before the section is provided, so the manifest takes plain as observed. It
    // is a local variable, and deleting it through the manifest would be undefined behaviour.
    plain.setOwner(static_cast<KVTResourceContainer&>(owner));
    manifest.provideSection(&plain);
    manifest.provideSection(new KVTCorpusGlobalSection(L"global", L"", nullptr));
    std::string written = KVTTest::WrittenXML(manifest, eManifest);
    EXPECT_LT(written.find("name=\"global\""), written.find("name=\"plain\""));
    // The lookup returns the address of plain itself, so the manifest refers to the given object
    // and not to a copy.
    EXPECT_EQ(manifest.findSectionByName(L"plain"), &plain);
}

TEST(Manifest, ObservedSectionDeletedElsewhereLeaves)
{
    KVTManifest manifest(KVTString(L"OBJ"));
    KVTSection owner(L"o", L"", L"", nullptr);
    auto* section = new KVTSection(L"t", L"s", L"", nullptr);
    section->setOwner(static_cast<KVTResourceContainer&>(owner));
    manifest.provideSection(section);
    // The test deletes the section itself because the manifest only observes it. The manifest has
    // to drop its pointer from both the list and the name index, or the two checks below would
    // meet freed memory.
    delete section;
    EXPECT_EQ(manifest.sectionCount(), 0u);
    EXPECT_EQ(manifest.findSectionByName(L"s"), nullptr);
}

// Forgetting a section takes its index entry under the name it was indexed
// by, also after a rename; an earlier section of that name is found again.
TEST(Manifest, ForgottenSectionsLeaveTheIndex)
{
    KVTManifest manifest(KVTString(L"OBJ"));
    KVTSection owner(L"o", L"", L"", nullptr);
    // Makes a section that the manifest observes but does not own, so the test may delete it at a
    // moment of its choosing.
    auto observed = [&](const wchar_t* name) {
        auto* section = new KVTSection(L"t", name, L"", nullptr);
        section->setOwner(static_cast<KVTResourceContainer&>(owner));
        manifest.provideSection(section);
        return section;
    };
    KVTSection* first = observed(L"same");
    KVTSection* second = observed(L"same");
    KVTSection* renamed = observed(L"old");
    // Providing two sections of one name is allowed here, unlike reading them from a document, and
    // the later one is found.
    EXPECT_EQ(manifest.findSectionByName(L"same"), second);
    delete second;
    // The entry falls back to the earlier section instead of vanishing, so the index has to cope
    // with several sections under one name.
    EXPECT_EQ(manifest.findSectionByName(L"same"), first);
    renamed->rename(L"new");
    delete renamed;
    EXPECT_EQ(manifest.findSectionByName(L"old"), nullptr);
    EXPECT_EQ(manifest.findSectionByName(L"new"), nullptr);
    // Three sections were provided and two deleted, which leaves first.
    EXPECT_EQ(manifest.sectionCount(), 1u);
    delete first;
    EXPECT_EQ(manifest.sectionCount(), 0u);
    EXPECT_EQ(manifest.findSectionByName(L"same"), nullptr);
}

// A failed read keeps nothing: the next call reads again.
TEST(Manifest, FailedReadIsNotKept)
{
    {
        Package package(std::vector<Entry>{{"manifest.xml", ManifestDocument, 8, "right"}},
                        L"wrong");
        // Opening the package with the wrong password does not throw; the error comes when the
        // manifest is read. The same reader then succeeds once the password is corrected, which it
        // could not do if the failure had been remembered.
        EXPECT_THROW(package.reader->getManifest(), KVTInvalidPasswordException);
        package.reader->setPassword(L"right");
        ASSERT_NE(package.reader->getManifest(), nullptr);
        EXPECT_EQ(package.reader->getManifest()->interfaceCount(), 2u);
    }
    {
        // Half of the document ends before the root is closed, so the parse cannot complete. Both
        // calls must throw, and neither may return what was read up to the cut.
        std::string cut = ManifestDocument.substr(0, ManifestDocument.size() / 2);
        Package package(std::vector<Entry>{{"manifest.xml", cut}});
        EXPECT_THROW(package.reader->getManifest(), KVTIOException);
        EXPECT_THROW(package.reader->getManifest(), KVTIOException);
    }
    {
        // The archive is valid but has no manifest.xml, and that too is an exception and not a
        // null or empty manifest.
        Package package(std::vector<Entry>{{"other.xml", "<x/>"}});
        EXPECT_THROW(package.reader->getManifest(), KVTException);
    }
}

// A property taken out of the manifest that read it stays whole after the
// manifest and the properties read beside it are gone, and its own end
// gives its memory back (an address sanitizer build checks both), however
// their memory is laid out.
TEST(Manifest, ReadPropertiesOutliveTheManifest)
{
    constexpr int count = 3000;
    std::string document = "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0'><Properties>";
    for (int i = 0; i < count; ++i)
        document += "<Property name='n" + std::to_string(i) + "' value='value " + std::to_string(i) +
                    "' category='c'/>";
    document += "</Properties></kvt:Manifest>";
    // Declared outside the block so that the removed properties outlive the package, its reader
    // and the manifest.
    std::vector<std::unique_ptr<KVTProperty>> kept;
    {
        Package package(std::vector<Entry>{{"manifest.xml", document}});
        KVTManifest* read = package.reader->getManifest();
        ASSERT_EQ(read->propertyCount(), static_cast<std::size_t>(count));
        // Steps of 97 take n0, n97 and so on up to n2910: 31 properties spread over the whole
        // range, with 2969 left behind in the manifest.
        for (int i = 0; i < count; i += 97) {
            KVTProperty* property = read->findProperty(KVTString(("n" + std::to_string(i)).c_str()), L"c");
            ASSERT_NE(property, nullptr) << i;
            // Passing false removes the property without deleting it. Only then does kept take it
            // over, so it has one owner at a time.
            read->removeProperty(property, false);
            kept.emplace_back(property);
        }
        EXPECT_EQ(read->propertyCount(), count - kept.size());
    }
    for (std::size_t k = 0; k < kept.size(); ++k) {
        // Undoes the step of the loop above: kept[2] is the property read as n194.
        const std::string i = std::to_string(k * 97);
        EXPECT_EQ(Text(kept[k]->name()), "n" + i);
        EXPECT_EQ(Text(kept[k]->value().text()), "value " + i);
        EXPECT_EQ(Text(kept[k]->category()), "c");
        // A removed property no longer points at its former container, which has been destroyed by
        // now.
        EXPECT_EQ(kept[k]->owner(), nullptr);
    }
    // Destroys the properties here, well after the manifest that read them, so that their memory
    // is given back on its own.
    kept.clear();
}

// So do the resources of its sections.
TEST(Manifest, ReadResourcesOutliveTheManifest)
{
    constexpr int count = 3000;
    std::string document = "<kvt:Manifest xmlns:kvt='KVT-Manifest:6.0'><Sections>"
                           "<Section type='com.orvane.kvt.lamina' name='S'><Toc>";
    for (int i = 0; i < count; ++i)
        document += "<Resource role='r' href='S\\r" + std::to_string(i) + ".bin' mime='application/x-r'/>";
    document += "</Toc></Section></Sections></kvt:Manifest>";
    std::vector<std::unique_ptr<KVTResource>> kept;
    {
        Package package(std::vector<Entry>{{"manifest.xml", document}});
        std::vector<KVTSection*> sections = Sections(*package.reader->getManifest(), false);
        ASSERT_EQ(sections.size(), 1u);
        KVTSection* section = sections[0];
        ASSERT_EQ(section->getResourceCount(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; i += 97) {
            const std::string href = "S\\r" + std::to_string(i) + ".bin";
            KVTResource* resource = section->findResourceByHREF(KVTString(href.c_str()));
            ASSERT_NE(resource, nullptr) << i;
            // With false the resource is handed back instead of deleted, and kept becomes its
            // owner on the next line.
            ASSERT_EQ(section->removeResource(resource, false), resource);
            kept.emplace_back(resource);
        }
        EXPECT_EQ(section->getResourceCount(), count - kept.size());
    }
    // The block has ended, so the section pointer is dead too; only the removed resources may
    // still be touched.
    for (std::size_t k = 0; k < kept.size(); ++k) {
        EXPECT_EQ(Text(kept[k]->href()), "S\\r" + std::to_string(k * 97) + ".bin");
        EXPECT_EQ(Text(kept[k]->role()), "r");
        EXPECT_EQ(kept[k]->owner(), nullptr);
    }
    kept.clear();
}

namespace {

// The manifest's stream of a package, each read's size noted.
class ReadSizes : public KVTInputStream {
public:
    // Takes ownership of inner, but holds largest by reference, so the counter must outlive the
    // stream.
    ReadSizes(KVTInputStream* inner, std::size_t& largest) : _inner(inner), _largest(largest) {}
    std::size_t available() override { return _inner->available(); }
    std::size_t read(void* buffer, std::size_t bytes) override
    {
        // Notes the number of bytes asked for, not the number delivered, so a short read at the
        // end of the stream still counts at its full request.
        _largest = std::max(_largest, bytes);
        return _inner->read(buffer, bytes);
    }
    long seek(int origin, long offset) override { return _inner->seek(origin, offset); }

private:
    std::unique_ptr<KVTInputStream> _inner;
    std::size_t& _largest;
};

// A package reader that puts a ReadSizes around the manifest's stream, so a test can see how large
// the parser's reads are without changing the parse.
class WatchedReader : public KVTPackageReader {
public:
    using KVTPackageReader::KVTPackageReader;
    KVTInputStream* extract(const KVTString& name, bool cache) override
    {
        // The qualified call reaches the base version; an unqualified one would call this override
        // again without end.
        KVTInputStream* stream = KVTPackageReader::extract(name, cache);
        // Other entries pass through unwrapped, and so does a null stream, which ReadSizes could
        // not forward to.
        return name == KVTString(L"manifest.xml") && stream ? new ReadSizes(stream, largestRead) : stream;
    }
    std::size_t largestRead = 0;
};

} // namespace

// A manifest is read whole unless the reader is told to read it in blocks,
// as one too large to hold whole is; both read the same.
TEST(Manifest, ReadWholeOrInBlocks)
{
    std::string sections;
    for (int i = 0; i < 2000; ++i)
        sections += "<Section type='x.plain' name='S" + std::to_string(i) + "'><Toc><Resource role='preview' href='S" +
                    std::to_string(i) + "\\p.png'/></Toc></Section>";
    const std::string document = "<Manifest version='6.0'><Sections>" + sections + "</Sections></Manifest>";
    // The document must span more than four blocks. If it fitted into one, the two ways of reading
    // could not be told apart by the size of their reads.
    ASSERT_GT(document.size(), 4 * std::size_t{KVTXMLParseLoop::BlockBytes});
    KVTTest::ScratchFolder folder;
    const std::string path = folder.file("p.kvt");
    KVTTest::WriteArchive(path, Header, std::vector<Entry>{{"manifest.xml", document}});
    // Each round opens its own reader, because a reader keeps its manifest and largestRead only
    // ever grows.
    for (bool whole : {true, false}) {
        WatchedReader reader(KVTFile(path.c_str()), KVTString());
        if (!whole)
            reader.setManifestReadWhole(false);
        KVTManifest* manifest = reader.getManifest();
        ASSERT_NE(manifest, nullptr);
        EXPECT_EQ(manifest->sectionCount(), 2000u) << whole;
        // The last section and its resource show that the tail of the document was read, past all
        // the block boundaries.
        KVTSection* last = manifest->findSectionByName(KVTString(L"S1999"));
        ASSERT_NE(last, nullptr) << whole;
        EXPECT_NE(last->findResourceByHREF(KVTString(L"S1999\\p.png")), nullptr) << whole;
        // Read whole, the largest request is exactly the size of the document; in blocks, no
        // request may exceed one block.
        if (whole)
            EXPECT_EQ(reader.largestRead, document.size());
        else
            EXPECT_LE(reader.largestRead, std::size_t{KVTXMLParseLoop::BlockBytes});
    }
}

// Two ordinary sections, S and D, and a global one, G. The descriptor that D names is left out of
// the archive on purpose by the test below.
const std::string SheetManifest =
    "<Manifest version='6.0'><Interfaces><Interface objectId='I'/></Interfaces><Sections>"
    "<Section type='com.orvane.kvt.lamina' name='S'><Toc>"
    "<Resource role='descriptor' href='S\\descriptor.xml'/>"
    "<Resource role='preview' href='S\\p.png' title='from manifest'/></Toc></Section>"
    "<Section type='com.orvane.kvt.corpusGlobal' name='G'><Toc>"
    "<Resource role='descriptor' href='G\\descriptor.xml'/></Toc></Section>"
    "<Section type='com.orvane.kvt.Data' name='D'><Toc>"
    "<Resource role='descriptor' href='D\\missing.xml'/></Toc></Section>"
    "</Sections></Manifest>";

// Descriptors read into their sections; one that lists its own href leaves
// the resource being read in place.
TEST(Manifest, DescriptorsReadIntoSections)
{
    // Lists its own href, repeats the preview with a new title and adds one resource that the
    // manifest does not have.
    const std::string sheet =
        "<lamina:Page version='1.2' name='Title' objectId='O' color='1 2 3'>"
        "<Paper width='100'/><Properties><Property name='_Label' value='L'/></Properties>"
        "<Resources><Resource role='descriptor' href='S\\descriptor.xml' title='self'/>"
        "<ImageResource role='preview' href='S\\p.png' title='from descriptor'/>"
        "<ContentPresentationResource role='content presentation' href='S\\cp.xml'/>"
        "</Resources></lamina:Page>";
    // One root bookmark holds a chain of 1000 nested ones, so the reader has to get through deep
    // nesting and still find the Properties that follow.
    std::string global = "<Global name='GN'><Bookmark name='root'>";
    for (int i = 0; i < 1000; ++i)
        global += "<Bookmark name='b'>";
    for (int i = 0; i < 1000; ++i)
        global += "</Bookmark>";
    global += "</Bookmark><Properties><Property name='_Label' value='L'/></Properties></Global>";
    Package package(std::vector<Entry>{{"manifest.xml", SheetManifest},
                     {"S\\descriptor.xml", sheet},
                     {"G\\descriptor.xml", global}});
    KVTManifest* manifest = package.reader->getManifest();
    std::vector<KVTSection*> sections = Sections(*manifest, false);
    ASSERT_EQ(sections.size(), 2u);

    auto* page = dynamic_cast<KVTLaminaSection*>(sections[0]);
    ASSERT_NE(page, nullptr);
    KVTResource* descriptor = page->readDescriptor(nullptr);
    ASSERT_NE(descriptor, nullptr);
    // The section still holds the very resource whose descriptor was being read; the entry titled
    // self did not take its place.
    EXPECT_EQ(page->findResourceByHREF(L"S\\descriptor.xml"), descriptor);
    EXPECT_EQ(Text(descriptor->role()), "descriptor");
    // The manifest gave two resources and the descriptor lists three, but two of those share an
    // href with the earlier ones, so the total is 3.
    EXPECT_EQ(page->getResourceCount(), 3u);
    EXPECT_NE(dynamic_cast<KVTContentPresentationResource*>(
                  page->findResourceByHREF(L"S\\cp.xml")),
              nullptr);
    // For any href but its own, the descriptor's entry wins over the one from the manifest.
    EXPECT_EQ(Text(page->findResourceByHREF(L"S\\p.png")->title()), "from descriptor");
    EXPECT_EQ(Text(page->title()), "Title");
    // The descriptor's name attribute becomes the title, while the section keeps the name the
    // manifest gave it.
    EXPECT_EQ(Text(page->name()), "S");
    EXPECT_EQ(Text(page->label()), "L");
    // The three numbers are packed as bytes with the first one highest: 1 2 3 gives 0x010203.
    EXPECT_EQ(page->colour(), 0x010203u);
    ASSERT_NE(page->paper(), nullptr);
    EXPECT_DOUBLE_EQ(page->paper()->width(), 100);

    auto* g = dynamic_cast<KVTCorpusGlobalSection*>(Sections(*manifest, true).at(0));
    ASSERT_NE(g, nullptr);
    g->readDescriptor(nullptr);
    EXPECT_EQ(Text(g->title()), "GN");
    // The same _Label property that labels the page above gives no label on a global section.
    EXPECT_EQ(Text(g->label()), "");
    ASSERT_NE(g->bookmark(), nullptr);
    // The root has one direct child; the other 999 lie below it, each inside the one before.
    EXPECT_EQ(g->bookmark()->childCount(), 1u);

    // A descriptor href the archive lacks: the error names it.
    try {
        // This is D, since G is in the global list. Reading the manifest succeeded although the
        // entry is missing; it is only looked for when the descriptor is read.
        sections[1]->readDescriptor(nullptr);
        ADD_FAILURE() << "no error";
    } catch (const KVTException& e) {
        EXPECT_NE(std::wstring(e.message()).find(L"missing.xml"), std::wstring::npos)
            << KVTTest::Narrow(e.message());
    }
}

// The filter of the first getManifest sees every item and may drop it; a
// later call returns the same manifest and ignores its filter.
TEST(Manifest, FilterOfTheFirstRead)
{
    // A filter that counts the interfaces offered to it and drops them. The override owns what it
    // is given, so it deletes the interface, and returning null leaves nothing to add.
    struct Dropping : KVTManifestReader {
        Dropping() : KVTManifestReader(nullptr, All) {}
        int seen = 0;
        KVTInterface* provideInterface(KVTInterface* v) override
        {
            ++seen;
            delete v;
            return nullptr;
        }
    } dropping, ignored;
    Package package(std::vector<Entry>{{"manifest.xml", ManifestDocument}});
    KVTManifest* manifest = package.reader->getManifest(&dropping);
    // The filter sees all three interfaces, including the second I1, so it runs before repeated
    // ids are sorted out.
    EXPECT_EQ(dropping.seen, 3);
    EXPECT_EQ(manifest->interfaceCount(), 0u);
    EXPECT_EQ(package.reader->getManifest(&ignored), manifest);
    EXPECT_EQ(ignored.seen, 0);
    // Only provideInterface is overridden, so sections pass unhindered. The count covers the two
    // ordinary sections and not the global one.
    EXPECT_EQ(manifest->sectionCount(), 2u);
}

// Contents listed by the manifest go to its content manager, which every
// section provided shares; other elements in the list give nothing.
TEST(Manifest, ContentsReachTheContentManager)
{
    // The interface is needed because the manifest is written back below. The list has a content
    // with an id, one without, a foreign element and a repeat of the first content.
    const std::string document =
        "<Manifest version='6.0'><Interfaces><Interface objectId='I'/></Interfaces>"
        "<Contents><Content href='a.content.xml' contentId='a'/><Other/>"
        "<Content href='b.content.xml'/><Content href='a.content.xml' contentId='a'/>"
        "</Contents><Sections><Section type='com.orvane.kvt.corpus' name='C'/></Sections>"
        "</Manifest>";
    Package package(std::vector<Entry>{{"manifest.xml", document}});
    KVTManifest* manifest = package.reader->getManifest();
    KVTContentManager* manager = manifest->contentManager();
    ASSERT_NE(manager, nullptr);
    // The repeated a and the Other element add nothing, which leaves a and b.
    EXPECT_EQ(manager->contents().size(), 2u);
    // This entry has no contentId, so its id comes from the href: b.content.xml gives b.
    EXPECT_NE(manager->getContent(L"b"), nullptr);
    EXPECT_EQ(Sections(*manifest, false).at(0)->contentManager(), manager);
    std::string written = KVTTest::WrittenXML(*manifest, eManifest);
    EXPECT_NE(written.find("<kvt:Contents><kvt:Content href=\"a.content.xml\" contentId=\"a\""),
              std::string::npos)
        << written;
}

/*
 * Checks how a corpus section gets from the resources its descriptor lists to the documents behind
 * them: content definitions, object definitions and content presentations. Model keeps those
 * documents as strings in an in-memory package, links section and content manager to it, and reads
 * the descriptor in its constructor. The tests then call the section and look at what reached the
 * content, the returned definitions or the presentation resource. Because the documents are read
 * on demand, a test can swap a package entry after the model is built and see the effect in the
 * next call.
 */
#include "kvt/package/Content.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/Resource.h"
#include "kvt/package/SectionKinds.h"
#include "kvt/presentation/ContentPresentationResource.h"
#include "kvtcore/BufferInputStream.h"
#include "tests/kvt/support/MemoryPackage.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::MemoryPackage;
using KVTTest::Text;
using KVTTest::ThrowsKVT;

namespace {

// Object "r" points at entity "e", and the instance in kSectionContent points at "r", so the ids
// in these two strings have to change together.
const std::string kContent =
    "<kvt:Content version=\"2.5\"><Entities><Entity id=\"e\"/></Entities>"
    "<Objects><Object id=\"r\" entityRef=\"e\"/></Objects></kvt:Content>";
const std::string kSectionContent =
    "<SectionContent><Instances><Instance id=\"i1\" renderableRef=\"r\"/></Instances>"
    "</SectionContent>";
const std::string kPresentation = "<ContentPresentation version=\"1.0\"><Presentations>"
                                  "<Presentation id=\"P1\" label=\"Plan\"/></Presentations>"
                                  "</ContentPresentation>";
// Ends after the start tag of "i1", so the reader has already met the instance when the input runs
// out. A leftover from the failed parse would therefore show up in the instance count.
const std::string kCut = "<SectionContent><Instances><Instance id=\"i1\" renderableRef=\"r\">";

// A model section read from its descriptor in a package held in memory, with
// a content definition, two object definitions and a presentation resource.
struct Model {
    // Declared first because the manager and the section are given its address; members are
    // destroyed in reverse order, so the package outlives both.
    MemoryPackage package;
    KVTContentManager manager{&package};
    KVTCorpusSection section{L"m", L"", &package};

    // The extra text goes in just before the closing Resources tag, which lets a test list a fifth
    // resource beside R1 to R4.
    explicit Model(const std::string& extraResource = "")
    {
        package.entries["c.content.xml"] = kContent;
        package.entries["m/sc.xml"] = kSectionContent;
        package.entries["m/od.xml"] =
            "<kvt:ObjectDefinition version=\"1.5\"><Objects><Object id=\"o\"/></Objects>"
            "</kvt:ObjectDefinition>";
        package.entries["m/mod.xml"] =
            "<ObjectDefinition><Objects><Object id=\"mo\"/></Objects></ObjectDefinition>";
        package.entries["m/cp.xml"] = kPresentation;
        package.entries["m/plain.xml"] = kPresentation;
        // The id "c" has to match contentIds in the descriptor below: R1 leads to "c", and the
        // manager turns "c" into the content object.
        manager.addContent(L"c", &package);
        section.setContentManager(&manager);
        const std::string descriptor =
            "<Space version=\"1\" name=\"m\"><Resources>"
            "<ContentResource role=\"content definition\" href=\"m/sc.xml\" objectId=\"R1\" "
            "contentIds=\"c\"/>"
            "<Resource role=\"object definition\" href=\"m/od.xml\" objectId=\"R2\"/>"
            "<Resource role=\"markup object definition\" href=\"m/mod.xml\" objectId=\"R3\"/>"
            "<ContentPresentationResource role=\"content presentation\" href=\"m/cp.xml\" "
            "objectId=\"R4\"/>" +
            extraResource + "</Resources></Space>";
        auto* resource = new KVTResource(L"", L"descriptor", L"text/xml", L"m/desc.xml");
        // The bytes belong to the local descriptor string, so readDescriptor must run before the
        // constructor returns. The package has no "m/desc.xml" entry; this stream supplies the
        // text.
        resource->setInputStream(new KVTBufferInputStream(descriptor.data(), descriptor.size()),
                                 0);
        section.addResource(resource, true, true, true, nullptr);
        section.readDescriptor(nullptr);
    }
    KVTResource* resource(const wchar_t* objectId)
    {
        return section.findResourceByObjectID(objectId);
    }
    KVTContent* content() { return manager.getContent(L"c"); }
    // Gives 0 both when R4 is absent and when it is not a presentation resource. The cast to the
    // container base selects that base's count().
    std::size_t presentations()
    {
        auto* cp = dynamic_cast<KVTContentPresentationResource*>(resource(L"R4"));
        return cp ? static_cast<KVTContentPresentationContainer&>(*cp).count() : 0;
    }
};

// Sits between the parser and the content while a section document is read. Handing back the same
// instance lets it travel on, so the content still ends up holding it.
struct CountingFilter : KVTContentResourceReader {
    int instances = 0;
    CountingFilter() : KVTContentResourceReader(nullptr, 0xFF) {}
    KVTInstance* provideInstance(KVTInstance* instance, const KVTString&,
                                 const KVTString&) override
    {
        ++instances;
        return instance;
    }
};

} // namespace

// Each document the descriptor lists is reached and read; contents load only
// when asked, and a loaded one is never read again.
TEST(SectionDocument, DescriptorDocumentsAreReadOnDemand)
{
    Model model;
    KVTResource* definition = model.resource(L"R1");
    ASSERT_NE(definition, nullptr);
    // With false as the last argument an unloaded content is not loaded, and the result is null.
    // The next check confirms that asking had no side effect.
    EXPECT_EQ(model.section.getContentDefinition(definition, nullptr, false), nullptr);
    EXPECT_FALSE(model.content()->loaded());
    // R2 has the object definition role, so it yields null and no exception, even when loading is
    // allowed.
    EXPECT_EQ(model.section.getContentDefinition(model.resource(L"R2"), nullptr, true), nullptr);

    CountingFilter filter;
    KVTContent* content = model.section.getContentDefinition(definition, &filter, true);
    ASSERT_EQ(content, model.content());
    EXPECT_TRUE(content->loaded());
    // Section content is recorded under the object id of the resource it came from, not under its
    // href.
    EXPECT_TRUE(content->hasSectionContent(L"R1"));
    EXPECT_EQ(filter.instances, 1);
    EXPECT_EQ(content->KVTContentResourceReader::filter(), nullptr); // the caller's filter is not kept
    // Taken after the load, so that an equal count further down proves the iterator form did not
    // go back to the package.
    const int extracts = model.package.extracts;
    std::unique_ptr<KVTIterator<KVTContent*>> all(model.section.getContentDefinition(nullptr, false));
    ASSERT_TRUE(all && all->valid());
    EXPECT_EQ(all->get(), content);
    EXPECT_FALSE(all->next());
    EXPECT_EQ(model.package.extracts, extracts); // held section content: not read again
    EXPECT_EQ(content->instances().size(), 1u);

    std::map<KVTString, KVTString> mapping;
    model.section.getResourceContentMapping(mapping);
    // The key is the resource's object id and the value the content id. R2 to R4 list no content
    // ids and add nothing.
    ASSERT_EQ(mapping.size(), 1u);
    EXPECT_EQ(Text(mapping.begin()->first), "R1");
    EXPECT_EQ(Text(mapping.begin()->second), "c");

    // Without a resource, both definition roles are merged into one result the caller deletes: "o"
    // from od.xml and "mo" from mod.xml make 2. Naming R2 below gives "o" alone.
    std::unique_ptr<KVTObjectDefinition> objects(model.section.getObjectDefinition());
    EXPECT_EQ(objects->objects().size(), 2u);
    EXPECT_NE(objects->findObject(L"mo"), nullptr);
    std::unique_ptr<KVTObjectDefinition> one(
        model.section.getObjectDefinition(nullptr, model.resource(L"R2")));
    EXPECT_EQ(one->objects().size(), 1u);

    model.section.readContentPresentations();
    model.section.readContentPresentations();
    EXPECT_EQ(model.presentations(), 1u);
    model.section.readContentPresentations(nullptr, model.resource(L"R4"));
    EXPECT_EQ(model.presentations(), 1u); // same id: replaced, not doubled
}

TEST(SectionDocument, EmptySectionAndMapFaults)
{
    MemoryPackage package;
    KVTCorpusSection empty(L"e", L"", &package);
    EXPECT_EQ(empty.getContentDefinition(nullptr, true), nullptr);
    // A null resource means no result here, not an error.
    EXPECT_EQ(empty.getContentDefinition(nullptr, nullptr, true), nullptr);

    // The resource lists no content id, so the lookup fails at its first step. Once "gone" is
    // mapped below, it gets one step further and fails because no content answers to that id,
    // hence the different message.
    auto* unmapped = new KVTResource(L"", L"content definition", L"text/xml", L"x");
    empty.addResource(unmapped, true, true, true, nullptr);
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [&] { empty.getContentDefinition(unmapped, nullptr, true); },
        L"Could not determine the content ID associated with resource."));
    empty.updateResourceContentMapping(unmapped, KVTString(), L"gone");
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [&] { empty.getContentDefinition(unmapped, nullptr, true); },
        L"No content found for the content resource."));
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>(
        [&] { empty.updateResourceContentMapping(nullptr, L"a", L"b"); },
        L"The resource should not be null."));
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>(
        [&] { empty.updateResourceContentMapping(KVTString(L"none"), L"a", L"b"); },
        L"A resource with the given object ID was not found."));
}

// A new id the resource already lists leaves the map alone; the old id goes
// from both the resource and the map.
TEST(SectionDocument, UpdateResourceContentMapping)
{
    KVTCorpusSection section(L"s", L"", nullptr);
    auto* resource = new KVTResource(L"", L"content definition", L"text/xml", L"r");
    resource->setObjectID(L"R");
    resource->addContentID(L"a");
    resource->addContentID(L"b");
    section.addResource(resource, true, true, true, nullptr);
    // Adding the resource mapped R to "a" and to "b". Replacing "a" by "b" drops the first pair
    // and adds none, which leaves one entry.
    section.updateResourceContentMapping(KVTString(L"R"), L"a", L"b");
    EXPECT_EQ(resource->contentIdCount(), 1u);
    ASSERT_EQ(section.resourceContentMap().size(), 1u);
    EXPECT_EQ(Text(section.resourceContentMap().begin()->second), "b");
    // An empty old id removes nothing, so "c" joins "b" and both counts become 2.
    section.updateResourceContentMapping(resource, KVTString(), L"c");
    EXPECT_EQ(section.resourceContentMap().size(), 2u);
    EXPECT_EQ(resource->contentIdCount(), 2u);
}

// A "content presentation" resource the descriptor built as a plain resource
// is refused with a typed error, in every form.
TEST(SectionDocument, UndeclaredPresentationResourceIsRefused)
{
    // The element name decides the class of the resource, not its role: a plain Resource element
    // gives an object that cannot hold presentations.
    Model model("<Resource role=\"content presentation\" href=\"m/plain.xml\" objectId=\"R5\"/>");
    const wchar_t* message = L"The resource must be a content presentation resource";
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { model.section.readContentPresentations(nullptr, model.resource(L"R5")); }, message));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { model.section.readContentPresentations(nullptr, nullptr); }, message));
    // The form without arguments visits the listed resources by role, so R5 makes it fail although
    // R4 is well formed.
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { model.section.readContentPresentations(); }, message));
}

// A document cut short fails with a typed error and leaves the reader ready:
// once the entry is whole, the same call reads it.
TEST(SectionDocument, FailedParsesLeaveNothingBehind)
{
    Model model;
    model.package.entries["m/sc.xml"] = kCut;
    model.package.entries["m/od.xml"] = "<ObjectDefinition><Objects><Object id=\"o\">";
    model.package.entries["m/cp.xml"] = "<ContentPresentation><Presentations><Presentation id=\"P\">";
    // A missing entry, unlike the cut ones, is reported as KVTDoesNotExistException by the form
    // that reads both object definitions.
    model.package.entries.erase("m/mod.xml");

    KVTResource* definition = model.resource(L"R1");
    EXPECT_THROW(model.section.getContentDefinition(definition, nullptr, true), KVTException);
    // Were the cut document recorded as held, the retry below would skip reading it.
    EXPECT_FALSE(model.content()->hasSectionContent(L"R1"));
    EXPECT_TRUE(model.content()->objectID().unitCount() == 0);
    EXPECT_THROW(model.section.getObjectDefinition(), KVTDoesNotExistException);
    EXPECT_THROW(model.section.getObjectDefinition(nullptr, model.resource(L"R2")), KVTException);
    EXPECT_THROW(model.section.readContentPresentations(), KVTException);
    // A content is itself a content resource reader, so it can be passed as the reader that
    // receives the section's documents.
    KVTContentResourceReader& shared = *model.content();
    EXPECT_THROW(model.section.readContentDefinition(shared, nullptr), KVTException);

    model.package.entries["m/sc.xml"] = kSectionContent;
    model.package.entries["m/cp.xml"] = kPresentation;
    EXPECT_NE(model.section.getContentDefinition(definition, nullptr, true), nullptr);
    // One instance, not two: the "i1" begun by the cut document did not stay.
    EXPECT_EQ(model.content()->instances().size(), 1u);
    model.section.readContentPresentations();
    // The cut document used the id "P" and the whole one "P1", so a leftover could not be hidden
    // by replacement and would make this 2.
    EXPECT_EQ(model.presentations(), 1u);
}

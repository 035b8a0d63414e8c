/*
 * Loads content documents from an in-memory package into KVTContent and checks the tables, links
 * and relation queries that result, mostly as comma-joined ids or labels. References are found at
 * different moments, some while elements are read and others when their list or the document ends,
 * so many documents deliberately place a name before or after the element it names. Failed loads
 * must leave the content not loaded and with no pending references. Later tests build content in
 * memory through KVTContentManager, which supplies ids and picks a primary content, and check that
 * table keys outlive renames. The last one writes a content out and reads it back.
 */
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Instance.h"
#include "kvt/package/Property.h"
#include "kvt/package/PropertySet.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/IteratorSupport.h"
#include "tests/kvt/support/MemoryPackage.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Attributes;
using KVTTest::MemoryPackage;
using KVTTest::Text;
using KVTTest::ThrowsKVT;

namespace {

// A package holding one content document "c.content.xml".
struct Loaded {
    MemoryPackage package;
    // Declared after package and so destroyed before it, because the content was constructed with
    // a pointer to that package.
    std::unique_ptr<KVTContent> content;

    explicit Loaded(const std::string& document)
    {
        package.entries["c.content.xml"] = document;
        // The id "c" is what leads to the entry: a content given only an id looks for that id
        // followed by ".content.xml".
        content = std::make_unique<KVTContent>(&package, KVTString(L"c"));
    }
    KVTContent& load()
    {
        // A null first argument means no filter. With eAll every kind of element is read.
        content->load(nullptr, KVTContentReader::eAll);
        return *content;
    }
};

std::string Doc(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<kvt:Content version=\"2.5\">" + body + "</kvt:Content>";
}

// Works on anything with size() and operator[] that holds element pointers, such as member vectors
// and reference lists. The overload below takes the iterators that the queries return.
template <class Vector>
std::string Ids(const Vector& elements)
{
    std::string out;
    for (std::size_t i = 0; i < elements.size(); ++i)
        out += (out.empty() ? "" : ",") + Text(elements[i]->id());
    return out;
}

template <class T>
std::string Ids(KVTIterator<T*>* iterator)
{
    // The expected strings tell two answers apart: "null" when a query returned no iterator, and
    // an empty string when the iterator has no elements.
    return KVTTest::Joined(iterator, [](T* element) { return Text(element->id()); });
}

using KVTTest::Values;

// Names point both ways here. c1 names c2 and e names e2, each listed later; g1 names g2, also
// later, and an id that nothing has; o names the shared set s and its own nested set n. The spaces
// in the classRefs of f are uneven on purpose. The rename test uses this document too.
const std::string kModel = Doc(
    "<SharedProperties><Properties id=\"s\"><Property name=\"p\" value=\"shared\"/></Properties>"
    "</SharedProperties>"
    "<Classes><Class id=\"c1\" classRefs=\"c2\"/><Class id=\"c2\"/></Classes>"
    "<Features><Feature id=\"f\" classRefs=\" c1  c2 \"/></Features>"
    "<Entities><Entity id=\"e\" classRefs=\"c1\" featureRefs=\"f\" entityRefs=\"e2\"/>"
    "<Entity id=\"e2\"/></Entities>"
    "<Objects><Object id=\"o\" entityRef=\"e\" featureRefs=\"f\" refs=\"s n\">"
    "<Properties id=\"n\"><Property name=\"p\" value=\"nested\"/></Properties>"
    "<Object id=\"child\" entityRef=\"e2\"/></Object></Objects>"
    "<Groups><Group id=\"g1\" contentElementRefs=\"o g2 missing\"/><Group id=\"g2\"/></Groups>");

} // namespace

TEST(ContentTest, ResolutionLinksWhatTheDocumentNames)
{
    Loaded fixture(kModel);
    KVTContent& content = fixture.load();
    EXPECT_TRUE(content.loaded());
    EXPECT_EQ(Text(content.version()), "2.5");

    // A base class later in the same list is linked, and indexed under it.
    KVTClass* c1 = content.findClass(L"c1");
    KVTClass* c2 = content.findClass(L"c2");
    ASSERT_TRUE(c1 && c2);
    EXPECT_EQ(Ids(c1->baseClasses()), "c2");
    // The map runs from base to subclass, so the key is c2 and the value is c1, which named it.
    ASSERT_EQ(content.subclassesByBase().count(c2), 1u);
    EXPECT_EQ(content.subclassesByBase().find(c2)->second, c1);

    auto* feature = static_cast<KVTFeature*>(content.findElement(L"f"));
    // " c1  c2 " gives two ids: leading, trailing and doubled spaces produce no empty id between
    // them.
    EXPECT_EQ(Ids(feature->classes()), "c1,c2");
    // Searches by c2, the second class that f names, so the index must hold a pair for each class
    // and not just the first.
    EXPECT_EQ(Ids(content.findFeaturesByClass(c2)), "f");

    auto* entity = static_cast<KVTEntity*>(content.findElement(L"e"));
    EXPECT_EQ(Ids(entity->classes()), "c1");
    EXPECT_EQ(Ids(entity->features()), "f");
    EXPECT_EQ(Ids(entity->childEntities()), "e2"); // later in the list, linked at its end
    EXPECT_EQ(Ids(content.findEntitiesByClass(c1)), "e");

    auto* object = static_cast<KVTObject*>(content.findElement(L"o"));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->entity(), entity);
    EXPECT_EQ(Ids(object->childObjects()), "child");
    // The child object is absent because its entity is e2. Objects are indexed under their own
    // entity, whatever their parent's is.
    EXPECT_EQ(Ids(content.findObjectsByEntity(entity)), "o");
    EXPECT_EQ(Ids(content.findObjectsByFeature(feature)), "o");
    auto* child = static_cast<KVTObject*>(content.findElement(L"child"));
    EXPECT_EQ(child->parentObject(), object);

    // A later group member is linked when the list ends; a missing one is dropped.
    auto* g1 = static_cast<KVTGroup*>(content.findElement(L"g1"));
    EXPECT_EQ(Ids(g1->members()), "o,g2");

    // The shared set beats the nested one of the same id... and "n" finds the nested one.
    tPropertyContainerList referenced;
    object->getReferencedPropertyContainers(referenced);
    EXPECT_EQ(Ids(referenced), "s,n");
    EXPECT_EQ(referenced[0], *content.sharedPropertySets().find(L"s"));
    // Zero even though the id "missing" was never found: an id without a match is dropped at the
    // end and does not stay pending.
    EXPECT_EQ(content.pendingReferenceCount(), 0u);
}

TEST(ContentTest, SharedSetBeatsNestedSetOfTheSameId)
{
    Loaded fixture(Doc(
        "<SharedProperties><Properties id=\"x\" label=\"shared\"/></SharedProperties>"
        "<Entities><Entity id=\"e\"/></Entities>"
        "<Objects><Object id=\"o\" entityRef=\"e\" refs=\"x\">"
        "<Properties id=\"x\" label=\"nested\"/></Object></Objects>"));
    KVTContent& content = fixture.load();
    tPropertyContainerList referenced;
    content.findElement(L"o")->getReferencedPropertyContainers(referenced);
    // One id gives one set even though two sets carry it. The labels have to decide which one was
    // taken, as the ids are equal.
    ASSERT_EQ(referenced.size(), 1u);
    EXPECT_EQ(Text(static_cast<KVTPropertySet*>(referenced[0])->label()), "shared");
}

// Whether an element's sets are found as it ends or when the document does,
// each id finds what the tables hold at the document's end, in the order
// the element names them.
TEST(ContentTest, SetReferencesFindWhatTheDocumentsEndFinds)
{
    const std::string entity = "<Entities><Entity id=\"e\"/></Entities>";
    auto set = [](const char* id, const char* label) {
        return std::string("<Properties id=\"") + id + "\" label=\"" + label + "\"/>";
    };
    auto shared = [&](const std::string& sets) { return "<SharedProperties>" + sets + "</SharedProperties>"; };
    // Null refs leaves the attribute out altogether, and inside is placed between the tags, which
    // is how an object gets a nested set.
    auto object = [](const char* id, const char* refs, const std::string& inside = "") {
        return std::string("<Object id=\"") + id + "\" entityRef=\"e\"" +
               (refs ? std::string(" refs=\"") + refs + "\"" : "") + ">" + inside + "</Object>";
    };
    // Expected answers are labels and not ids, because in several rows two sets share one id and
    // only the label shows which was linked.
    struct Case {
        const char* what;
        std::string document;
        const wchar_t* element;
        const char* labels;
    } cases[] = {
        {"a shared set after the set an id found in an element",
         Doc(entity + "<Objects>" + object("o1", nullptr, set("x", "nested")) + object("o2", "x") +
             "</Objects>" + shared(set("x", "shared"))),
         L"o2", "shared"},
        {"a set in a later element of the id found",
         Doc(entity + "<Objects>" + object("o1", nullptr, set("x", "first")) + object("o2", "x") +
             object("o3", nullptr, set("x", "second")) + "</Objects>"),
         L"o2", "second"},
        {"a later shared set of the id found",
         Doc(shared(set("x", "one")) + entity + "<Objects>" + object("o", "x") + "</Objects>" +
             shared(set("x", "two"))),
         L"o", "two"},
        {"an id found only later: the element's ids keep their order",
         Doc(shared(set("s", "shared")) + entity + "<Objects>" + object("o", "later s") +
             object("o2", nullptr, set("later", "nested")) + "</Objects>"),
         L"o", "nested,shared"},
        {"more ids than are found at once, repeats kept",
         Doc(shared(set("s", "S") + set("t", "T")) + entity + "<Objects>" +
             object("o", "s t s t s t s t s") + "</Objects>"),
         L"o", "S,T,S,T,S,T,S,T,S"},
        {"a missing id among found ones is dropped",
         Doc(shared(set("s", "S")) + "<Classes><Class id=\"c\" refs=\"s none s\"/></Classes>"),
         L"c", "S,S"},
        {"a shared set naming one before it and one after",
         Doc(shared(set("a", "A") + "<Properties id=\"b\" label=\"B\" refs=\"a c\"/>" + set("c", "C")) +
             "<Groups><Group id=\"g\" refs=\"b\"/></Groups>"),
         L"g", "B"},
    };
    // In the first row o2 names x when only the set nested in o1 exists. The shared x comes later
    // and still wins, so the link has to reflect the tables at the end of the document and not
    // those at the end of o2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded fixture(c.document);
        KVTContent& content = fixture.load();
        KVTContentElement* element = content.findElement(c.element);
        ASSERT_NE(element, nullptr);
        tPropertyContainerList referenced;
        element->getReferencedPropertyContainers(referenced);
        std::string labels;
        for (std::size_t i = 0; i < referenced.size(); ++i)
            labels += (i ? "," : "") + Text(static_cast<KVTPropertySet*>(referenced[i])->label());
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(content.pendingReferenceCount(), 0u);
    }
    // A filter that references a set itself keeps it, before the document's
    // own references, whatever a later set of the same id replaces.
    struct Adding : KVTContentReader {
        Adding() : KVTContentReader(nullptr, eAll) {}
        KVTPropertySet* first = nullptr;
        KVTObject* o1 = nullptr;
        KVTPropertySet* provideSharedProperty(KVTPropertySet* set, tUnresolvedList&) override
        {
            // Holds on to the first shared set delivered, S1. Without the check the second one,
            // S2, would overwrite it.
            if (!first)
                first = set;
            return set;
        }
        KVTObject* provideObject(KVTObject* o, tUnresolvedList&) override
        {
            // Remembers o1 when it is provided and adds the set to it when the next object
            // arrives, so the reference is made between the end of o1 and the end of the document.
            if (Text(o->id()) == "o1")
                o1 = o;
            else if (o1 && first)
                o1->referencePropertySet(first);
            return o;
        }
    } adding;
    // o1 names s, for which S1 is in the table while the objects are read and S2 at the end. o2
    // has no content of its own and serves to trigger the filter's second step.
    Loaded filtered(Doc(shared(set("s", "S1")) + entity + "<Objects>" + object("o1", "s") + object("o2", nullptr) +
                        "</Objects>" + shared(set("s", "S2"))));
    filtered.content->load(&adding, KVTContentReader::eAll);
    ASSERT_NE(adding.o1, nullptr);
    tPropertyContainerList referenced;
    // S1 was replaced in the table by S2 but can still be read here, because displaced elements
    // are kept until the content is unloaded.
    adding.o1->getReferencedPropertyContainers(referenced);
    std::string labels;
    for (std::size_t i = 0; i < referenced.size(); ++i)
        labels += (i ? "," : "") + Text(static_cast<KVTPropertySet*>(referenced[i])->label());
    EXPECT_EQ(labels, "S1,S2");

    // The shared set's own ids: one before it, one after.
    Loaded chain(cases[6].document);
    // Uses the seventh row by its index, so a row inserted before it would change which document
    // is loaded. There, set b names a, already read, and c, still to come, and both must be linked
    // in that order.
    tPropertyContainerList named;
    (*chain.load().sharedPropertySets().find(L"b"))->getReferencedPropertyContainers(named);
    EXPECT_EQ(Ids(named), "a,c");

    // A read that fails keeps the elements provided, and none of them holds
    // a set its ids found: only the document's end would have made them.
    Loaded failed(Doc(shared(set("s", "S")) + entity + "<Objects>" + object("o", "s") + "<Broken>" +
                      "</Objects>"));
    EXPECT_THROW(failed.load(), KVTIOException);
    KVTContentElement* provided = failed.content->findElement(L"o");
    ASSERT_NE(provided, nullptr);
    tPropertyContainerList none;
    // o named s, which was in the table before o was read, so an empty list shows that finding an
    // id early does not yet attach the set.
    provided->getReferencedPropertyContainers(none);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(failed.content->pendingReferenceCount(), 0u);
}

TEST(ContentTest, ReadingFailuresCarryTheirMessages)
{
    // The message is enough to tell the failures apart. In the last row the second Properties
    // stands under Other and X, and neither of them can own a set.
    struct Case {
        std::string document;
        const wchar_t* message;
    } cases[] = {
        {Doc("<Entities><Entity id=\"e\"/></Entities><Objects><Object id=\"o\" entityRef=\"x\"/>"
             "</Objects>"),
         L"An entity could not be found for the object."},
        // Two ids in entityRef are one id, so not found.
        {Doc("<Entities><Entity id=\"e\"/></Entities><Objects><Object id=\"o\" entityRef=\"e e\"/>"
             "</Objects>"),
         L"An entity could not be found for the object."},
        {Doc("<Classes><Thing/></Classes>"),
         L"The PropertyContainer stack and UnresolvedList stack should not be empty."},
        {Doc("<Objects><Object id=\"o\"><Bad><Properties id=\"p\"/></Bad></Object></Objects>"
             "<Other><X><Properties/></X></Other>"),
         L"The property container stack should have owner container for the current property set."},
    };
    for (const Case& c : cases) {
        Loaded fixture(c.document);
        bool failed = false;
        try {
            fixture.load();
        } catch (const KVTException& e) {
            // Caught as the common base type, since this test compares messages and not exception
            // classes. The flag makes a load that does not throw at all fail as well.
            failed = true;
            EXPECT_STREQ(e.message(), c.message) << c.document;
        }
        EXPECT_TRUE(failed) << c.document;
        // A failed load must not count as loaded, and the references it had collected must be
        // gone, or they would be left waiting for a document that never ended.
        EXPECT_FALSE(fixture.content->loaded());
        EXPECT_EQ(fixture.content->pendingReferenceCount(), 0u);
    }
}

TEST(ContentTest, ParseErrorsNameTheirLineAndTruncationFails)
{
    Loaded broken("<Content>\n<Classes>\n<Class id=\"a\">\n</Klass>\n</Classes>\n</Content>");
    EXPECT_TRUE(ThrowsKVT<KVTIOException>([&] { broken.load(); },
                                          L"mismatched tag [line: 4]"));
    // Delivered before the error: kept, and reading again after unload works.
    Loaded truncated(Doc("<Classes><Class id=\"a\"/></Classes>").substr(0, 60));
    // The cut falls inside the Class tag. The declaration with its line break takes 22 characters,
    // the root tag 27 and the Classes tag 9, which makes 58, so the 60 characters kept end in
    // "<C".
    EXPECT_THROW(truncated.load(), KVTIOException);
    EXPECT_FALSE(truncated.content->loaded());

    // A child provided before the failure is let go of by its unfinished parent.
    Loaded orphan(Doc("<Entities><Entity id=\"e\"/></Entities><Objects><Object id=\"o\" "
                      "entityRef=\"e\"><Object id=\"k\" entityRef=\"e\"/><Broken></Object>"));
    EXPECT_THROW(orphan.load(), KVTIOException);
    // k is found although o was never finished: a child is delivered at its own end tag, before
    // the mismatch at Broken. Its parent pointer must be null, since o no longer exists.
    auto* k = static_cast<KVTObject*>(orphan.content->findElement(L"k"));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->parentObject(), nullptr);

    // A zero byte that ends the document is not part of it.
    std::string withZero = Doc("<Classes><Class id=\"a\"/></Classes>");
    withZero.push_back('\0');
    Loaded zero(withZero);
    EXPECT_NE(zero.load().findClass(L"a"), nullptr);
}

TEST(ContentTest, FindElementPrefersObjectsThenGroupsEntitiesFeaturesClasses)
{
    // The ids form a staircase. x is in all five kinds, y in all but the objects, z in entities,
    // features and classes, w in features and classes, and v in classes alone. Each lookup below
    // therefore tests one step of the order against every kind ranked after it.
    Loaded fixture(Doc("<Classes><Class id=\"x\"/><Class id=\"y\"/><Class id=\"z\"/>"
                       "<Class id=\"w\"/><Class id=\"v\"/></Classes>"
                       "<Features><Feature id=\"x\"/><Feature id=\"y\"/><Feature id=\"z\"/>"
                       "<Feature id=\"w\"/></Features>"
                       "<Entities><Entity id=\"x\"/><Entity id=\"y\"/><Entity id=\"z\"/></Entities>"
                       "<Objects><Object id=\"x\" entityRef=\"x\"/></Objects>"
                       "<Groups><Group id=\"x\"/><Group id=\"y\"/></Groups>"));
    KVTContent& content = fixture.load();
    EXPECT_NE(dynamic_cast<KVTObject*>(content.findElement(L"x")), nullptr);
    EXPECT_NE(dynamic_cast<KVTGroup*>(content.findElement(L"y")), nullptr);
    EXPECT_NE(dynamic_cast<KVTEntity*>(content.findElement(L"z")), nullptr);
    EXPECT_NE(dynamic_cast<KVTFeature*>(content.findElement(L"w")), nullptr);
    EXPECT_NE(dynamic_cast<KVTClass*>(content.findElement(L"v")), nullptr);
    EXPECT_EQ(content.findElement(L"none"), nullptr);
}

TEST(ContentTest, ReferenceWalksEndOnCycles)
{
    // Holds a loop for each kind of reference: set s names itself and t, which names s; class a
    // names itself and b, which names a; entity e names itself; groups g and h name each other,
    // and g itself as well.
    Loaded fixture(Doc(
        "<SharedProperties><Properties id=\"s\" refs=\"s t\"><Property name=\"a\" value=\"1\"/>"
        "</Properties><Properties id=\"t\" refs=\"s\"/></SharedProperties>"
        "<Classes><Class id=\"a\" classRefs=\"b a\" refs=\"s\"/><Class id=\"b\" classRefs=\"a\"/>"
        "</Classes><Entities><Entity id=\"e\" classRefs=\"a\" entityRefs=\"e\"/></Entities>"
        "<Objects><Object id=\"o\" entityRef=\"e\"/></Objects>"
        "<Groups><Group id=\"g\" contentElementRefs=\"g h\"/><Group id=\"h\" "
        "contentElementRefs=\"g\"/><Group id=\"k\" contentElementRefs=\"h g\"/></Groups>"));
    KVTContent& content = fixture.load();
    for (const wchar_t* id : {L"o", L"e", L"a", L"b", L"g", L"h"}) {
        KVTContentElement* element = content.findElement(id);
        ASSERT_NE(element, nullptr);
        // The results are deleted unread, since reaching this line at all shows that the walk
        // ended. The caller owns the iterators returned.
        delete element->getAllProperties(true);
        delete element->getPropertySets(true);
    }
    // A single "1": the property is reached from o by way of e, a and s, and s comes up again
    // through itself, t and the loop of a and b, yet it is listed once.
    EXPECT_EQ(Values(content.findElement(L"o")->getAllProperties(true)), "1");
    EXPECT_EQ(Ids(static_cast<KVTGroup*>(content.findElement(L"g"))->members()), "g,h");
    // The member index: by member, each member's groups in the order they
    // named it, whichever member lies first (g's own h is found last, when
    // the groups end).
    auto* g = static_cast<KVTGroup*>(content.findElement(L"g"));
    auto* h = static_cast<KVTGroup*>(content.findElement(L"h"));
    auto* k = static_cast<KVTGroup*>(content.findElement(L"k"));
    // Both lists hold the same five pairs, with the block for g and the block for h swapped.
    // Within the block for h, k comes before g, because k found h at once while g had to wait for
    // the end of the groups.
    std::vector<std::pair<KVTContentElement*, KVTGroup*>> gFirst = {
        {g, g}, {g, h}, {g, k}, {h, k}, {h, g}};
    std::vector<std::pair<KVTContentElement*, KVTGroup*>> hFirst = {
        {h, k}, {h, g}, {g, g}, {g, h}, {g, k}};
    // The index is ordered by the members' addresses, which can differ from run to run, so the
    // expected list is picked at run time. std::less gives a total order even for pointers to
    // unrelated objects.
    EXPECT_EQ(content.groupsByElement(), std::less<KVTContentElement*>()(g, h) ? gFirst : hFirst);
}

TEST(ContentTest, LoadOnceUnloadAndReload)
{
    Loaded fixture(Doc("<Classes><Class id=\"a\"/><Class id=\"a\" label=\"second\"/></Classes>"
                       "<Entities><Entity id=\"e\"/></Entities>"
                       "<Objects><Object id=\"o\" entityRef=\"e\"/></Objects>"));
    KVTContent& content = fixture.load();
    content.load(nullptr, KVTContentReader::eAll);
    // The second load returned without reading the package again, because the content was already
    // loaded.
    EXPECT_EQ(fixture.package.extracts, 1);
    // The second class of an id wins; the first is kept until unload.
    EXPECT_EQ(content.classes().size(), 1u);
    // Replacing an element does not delete it, since pointers to it may be in use. It is counted
    // as displaced and goes with the unload checked below.
    EXPECT_EQ(content.displacedCount(), 1u);

    content.unload();
    EXPECT_FALSE(content.loaded());
    EXPECT_EQ(content.findElement(L"o"), nullptr);
    EXPECT_EQ(content.displacedCount(), 0u);
    content.load(nullptr, KVTContentReader::eAll);
    // After an unload the content counts as not loaded, so load fetches the entry a second time.
    EXPECT_EQ(fixture.package.extracts, 2);
    EXPECT_NE(content.findElement(L"o"), nullptr);

    // Only the classes: the objects list is passed over.
    Loaded masked(fixture.package.entries["c.content.xml"]);
    masked.content->load(nullptr, KVTContentReader::eClasses);
    EXPECT_EQ(masked.content->classes().size(), 1u);
    EXPECT_EQ(masked.content->objects().size(), 0u);
    // The mask given to load applies to that one call. The reader's own flags are back at eAll,
    // and a later load is not limited by it.
    EXPECT_EQ(masked.content->KVTContentReader::providerFlags(), KVTContentReader::eAll);

    // Into another reader, every time, leaving the content as it was.
    struct Counter : KVTContentReader {
        Counter() : KVTContentReader(nullptr, eAll) {}
        int classes = 0;
        KVTClass* provideClass(KVTClass* element, tUnresolvedList&) override
        {
            ++classes;
            // The hook owns the element, so it deletes it and returns null to say that nothing is
            // passed on.
            delete element;
            return nullptr;
        }
        KVTEntity* provideEntity(KVTEntity* e, tUnresolvedList&) override { delete e; return nullptr; }
        KVTObject* provideObject(KVTObject* o, tUnresolvedList&) override { delete o; return nullptr; }
    } counter;
    // Loading into another reader parses the document each time, even though this content is
    // already loaded and would otherwise skip the read.
    masked.content->load(&counter);
    masked.content->load(&counter);
    // Two classes in the document, read twice. Both classes of the id a are delivered, as one
    // replaces the other only in a content's table and not in the parse.
    EXPECT_EQ(counter.classes, 4);
    // The objects went to the counter and were deleted there. This content still holds what its
    // class-only load left.
    EXPECT_EQ(masked.content->objects().size(), 0u);
}

TEST(ContentTest, SectionInstances)
{
    // The id r belongs to both a feature and an object, so that an instance naming it has two
    // candidates.
    Loaded fixture(Doc("<Features><Feature id=\"r\"/><Feature id=\"f\"/></Features>"
                       "<Entities><Entity id=\"e\"/></Entities>"
                       "<Objects><Object id=\"r\" entityRef=\"e\"/></Objects>"));
    KVTContent& content = fixture.load();
    const std::string section =
        "<SectionContent><Instances><Instance id=\"i1\" renderableRef=\"r\"/>"
        "<Instance id=\"i2\" renderableRef=\"f\"/></Instances></SectionContent>";
    // Reads one resource into the content. The resource name must be set before the parse, as
    // instances are filed under it, and an empty name is refused.
    auto read = [&](const wchar_t* resource, const std::string& bytes) {
        content.setObjectID(resource);
        KVTBufferInputStream stream(bytes.data(), bytes.size());
        try {
            // The content is a reader for whole documents and for section resources. The cast
            // picks the second role, which understands Instances.
            KVTXMLParseLoop::parse(static_cast<KVTContentResourceReader&>(content), stream);
        } catch (...) {
            // Drops the half-read state so that the next call can use the same reader, then throws
            // on so that the test still sees the original exception.
            content.KVTContentResourceReader::abandonDocument();
            throw;
        }
    };
    EXPECT_FALSE(content.hasSectionContent(L"s1"));
    read(L"s1", section);
    // The root element may be ContentResource as well as SectionContent; the instances are taken
    // from either.
    read(L"s2", "<ContentResource><Instances><Instance id=\"i3\" renderableRef=\"r\"/>"
                "</Instances></ContentResource>");
    EXPECT_TRUE(content.hasSectionContent(L"s1"));
    auto* object = static_cast<KVTRenderable*>(content.findElement(L"r"));
    // An empty resource name searches all resources, in the order they were read. i2 is missing
    // because it names f, not r.
    EXPECT_EQ(Ids(content.findInstances(object, KVTString())), "i1,i3"); // object beats feature
    EXPECT_EQ(Ids(content.findInstances(object, L"s2")), "i3");
    // No iterator comes back for a resource that was never read, and none for a null element
    // either.
    EXPECT_EQ(Ids(content.findInstances(object, L"nowhere")), "null");
    EXPECT_EQ(Ids(content.findInstances(nullptr, KVTString())), "null");

    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [&] {
            read(L"s3", "<SectionContent><Instances><Instance id=\"x\" renderableRef=\"none\"/>"
                        "</Instances></SectionContent>");
        },
        L"The renderable element for the instance could not be determined."));
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [&] { read(L"", section); },
        L"The object ID of the resource needs to be set on the reader before using it."));

    content.unloadSectionContent(L"s1");
    // Unloading a name that was never read does nothing and does not throw.
    content.unloadSectionContent(L"never");
    EXPECT_FALSE(content.hasSectionContent(L"s1"));
    // i1 and i2 went with s1, which leaves i3. A count of 1 also shows that the instance x from
    // the refused resource s3 was not kept.
    EXPECT_EQ(content.instances().size(), 1u);
    EXPECT_EQ(Ids(content.findInstances(object, KVTString())), "i3");
}

TEST(ContentTest, HrefAndContentReferences)
{
    MemoryPackage package;
    // The rows cover a prefixed href with the id taken from it, an explicit contentId that beats
    // the one in the href, an href made from contentId alone, and a repeated href of which the
    // first counts. For the first, "abc.content.xml" without its ending ".content.xml" leaves the
    // id "abc".
    struct Case {
        std::vector<const char*> attributes;
        const char* id;
        const char* href;
    } cases[] = {
        {{"kvt:href", "abc.content.xml"}, "abc", "abc.content.xml"},
        {{"href", "abc.content.xml", "contentId", "x"}, "x", "abc.content.xml"},
        {{"contentId", "x"}, "x", "x.content.xml"},
        {{"href", "a.content.xml", "href", "b.content.xml"}, "a", "a.content.xml"},
    };
    for (const Case& c : cases) {
        KVTContent content(&package, KVTString());
        std::vector<const char*> list = c.attributes;
        // parseAttributeList takes names and values in turn and stops at a null pointer, which the
        // rows leave out and which has to be added here.
        list.push_back(nullptr);
        content.parseAttributeList(list.data());
        EXPECT_EQ(Text(content.id()), c.id);
        EXPECT_EQ(Text(content.href()), c.href);
    }
    KVTContent bad(&package, KVTString());
    // "abc.xml" does not end in ".content.xml" and there is no contentId, so neither attribute
    // yields an id.
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [&] { bad.parseAttributeList(Attributes{"href", "abc.xml"}); },
        L"The content ID could not be determined"));

    KVTContent empty(&package, KVTString());
    // An empty id is allowed at construction; the href is then the bare ending.
    EXPECT_EQ(Text(empty.href()), ".content.xml");
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [] { KVTContent none(static_cast<KVTPackageReader*>(nullptr), KVTString()); },
        L"The package reader pointer cannot be NULL in the content constructor."));
    KVTContentManager manager(nullptr);
    // The manager may hold a content without a package reader. It can be filled in memory, and
    // only an attempt to load it is refused, unlike the constructor above, which rejects a null
    // reader straight away.
    KVTContent* made = manager.addContent(KVTString(), nullptr);
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>(
        [&] { made->load(nullptr, KVTContentReader::eAll); },
        L"If a package reader is not set load cannot be called on the content"));
}

TEST(ContentTest, AddsRefuseTakenIds)
{
    KVTContentManager manager(nullptr);
    // Asking an empty manager for the content with an empty id makes one, so the reference is
    // valid without an addContent call.
    KVTContent& content = *manager.getContent(KVTString());
    EXPECT_TRUE(content.loaded()); // made in memory: nothing to read
    KVTClass* base = content.addClass(nullptr, L"base");
    KVTClass* cls = content.addClass(base, KVTString());
    // An empty id asks for a generated one, which is 22 units long.
    EXPECT_EQ(cls->id().unitCount(), 22u);
    KVTEntity* entity = content.addEntity(nullptr, L"e");
    KVTObject* parent = content.addObject(entity, nullptr, L"p");
    KVTObject* child = content.addObject(entity, parent, L"c");
    content.addFeature(cls, L"f");
    content.addGroup(L"g");
    EXPECT_EQ(child->parentObject(), parent);
    // The child is listed under its entity just like a top-level object. Having a parent does not
    // keep it out of the index.
    EXPECT_EQ(Ids(content.findObjectsByEntity(entity)), "p,c");
    EXPECT_EQ(Ids(cls->baseClasses()), "base");

    // Each row tries an id already used within its own kind, except the last, whose id is free and
    // which fails for want of an entity.
    struct Case {
        std::function<void()> add;
        const wchar_t* message;
    } cases[] = {
        {[&] { content.addClass(nullptr, L"base"); }, L"A class with the provided ID already exists"},
        {[&] { content.addFeature(nullptr, L"f"); }, L"A feature with the provided ID already exists"},
        {[&] { content.addEntity(nullptr, L"e"); }, L"An entity with the provided ID already exists"},
        {[&] { content.addObject(entity, parent, L"c"); },
         L"An object with the provided ID already exists"},
        {[&] { content.addGroup(L"g"); }, L"A group with the provided ID already exists"},
        {[&] { content.addObject(nullptr, nullptr, L"x"); },
         L"Cannot create an object without a valid entity"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(c.add, c.message));
    // The refused objects must leave no trace: neither a second c in the entity index nor a second
    // child under p.
    EXPECT_EQ(Ids(content.findObjectsByEntity(entity)), "p,c");
    EXPECT_EQ(parent->childObjects().size(), 1u);

    // A second shared set of an id replaces the first, which stays alive.
    content.addSharedProperty(L"one", L"s");
    KVTPropertySet* two = content.addSharedProperty(L"two", L"s");
    // Unlike the adds above, a taken id is not an error for shared sets. The newer one takes its
    // place in the table.
    EXPECT_EQ(*content.sharedPropertySets().find(L"s"), two);
    EXPECT_EQ(content.displacedCount(), 1u);

    MemoryPackage package;
    // Built directly and so without a manager, although it has a package. Adding an element needs
    // the manager.
    KVTContent unmanaged(&package, L"u");
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { unmanaged.addGroup(KVTString()); },
                                                   L"ContentManager was not set for Content"));
}

// The relation queries answer every pair added before them, those added
// after an earlier query too, in the order added; a key not held gives an
// empty answer while a key after it in address order is held, else none.
TEST(ContentTest, RelationQueriesAnswerEveryPairAddedBeforeThem)
{
    Loaded fixture(Doc("<Classes><Class id=\"c\"/></Classes><Features><Feature id=\"f\" classRefs=\"c\"/>"
                       "</Features><Entities><Entity id=\"a\" classRefs=\"c\"/><Entity id=\"b\"/>"
                       "</Entities><Objects><Object id=\"r\" entityRef=\"a\" featureRefs=\"f\"/>"
                       "</Objects>"));
    KVTContent& content = fixture.load();
    KVTClass* cls = content.findClass(L"c");
    auto* read = static_cast<KVTEntity*>(content.findElement(L"a"));
    auto* feature = static_cast<KVTFeature*>(content.findElement(L"f"));
    // Neither entity is used by an object yet, so neither is a key in the index when the first
    // step runs.
    KVTEntity* lo = content.addEntity(nullptr, L"lo");
    KVTEntity* hi = content.addEntity(nullptr, L"hi");
    // Orders the two by address, since the answers for missing keys depend on address order. After
    // this lo comes before hi, whatever ids they ended up with.
    if (std::less<KVTEntity*>()(hi, lo))
        std::swap(lo, hi);
    auto byEntity = [&](KVTEntity* entity) { return Ids(content.findObjectsByEntity(entity)); };
    struct Step {
        const char* what;
        std::function<void()> add;
        // Each step names the entities to query after its add, and the ids expected for them.
        // Queries run between the adds, so the later steps check that an index already searched
        // still takes in new pairs.
        std::vector<std::pair<KVTEntity*, std::string>> expected;
    } steps[] = {
        {"read pairs only", [] {}, {{read, "r"}, {lo, std::less<KVTEntity*>()(read, lo) ? "null" : ""}}},
        {"an add after a query", [&] { content.addObject(lo, nullptr, L"l1"); }, {{lo, "l1"}, {read, "r"}}},
        {"a key after it", [&] { content.addObject(hi, nullptr, L"h1"); }, {{lo, "l1"}, {hi, "h1"}}},
        {"several keys, interleaved",
         [&] {
             // The three adds jump between keys on purpose. Each entity must still list its own
             // objects in the order they were added, with the one from the document first.
             content.addObject(read, nullptr, L"r2");
             content.addObject(hi, nullptr, L"h2");
             content.addObject(lo, nullptr, L"l2");
         },
         {{lo, "l1,l2"}, {hi, "h1,h2"}, {read, "r,r2"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.add();
        for (const auto& [entity, ids] : step.expected)
            EXPECT_EQ(byEntity(entity), ids);
    }
    KVTEntity* unheld = content.addEntity(nullptr, L"unheld");
    // The larger of hi and read is the last key held, as lo lies below hi. An entity before that
    // key gets an empty answer, and one after it gets none.
    EXPECT_EQ(byEntity(unheld), std::less<KVTEntity*>()(unheld, std::max(hi, read, std::less<KVTEntity*>()))
                                    ? ""
                                    : "null");
    content.addFeature(cls, L"f2");
    // The document's feature and the one added in memory answer together, with the document's
    // first.
    EXPECT_EQ(Ids(content.findFeaturesByClass(cls)), "f,f2");
    EXPECT_EQ(Ids(content.findEntitiesByClass(cls)), "a");
    EXPECT_EQ(Ids(content.findObjectsByFeature(feature)), "r");

    // Nothing indexed before an unload answers after it.
    content.unload();
    EXPECT_EQ(Ids(content.findObjectsByEntity(hi)), "null");
    // The index has to work again after the unload, starting from nothing, so the new entity lists
    // just its own object.
    KVTEntity* again = content.addEntity(nullptr, L"again");
    content.addObject(again, nullptr, L"x");
    EXPECT_EQ(Ids(content.findObjectsByEntity(again)), "x");
}

TEST(ContentTest, ContentManagerPrimaryRules)
{
    MemoryPackage package;
    KVTContentManager manager(&package);
    // The first content added becomes the primary one, even though a, added next, has a lower id.
    KVTContent* b = manager.addContent(L"b", &package);
    manager.addContent(L"a", &package);
    manager.addContent(L"c", &package);
    EXPECT_FALSE(b->loaded());
    EXPECT_EQ(manager.getContent(KVTString()), b);
    // Adding an id that is already held gives back the existing content instead of a second one.
    EXPECT_EQ(manager.addContent(L"a", nullptr), manager.getContent(L"a"));
    EXPECT_EQ(manager.getContent(L"zz"), nullptr);
    EXPECT_EQ(manager.getContentByHREF(L"c.content.xml"), manager.getContent(L"c"));
    EXPECT_EQ(manager.getContentByHREF(L"q.content.xml"), nullptr);

    // An unknown new primary is refused before anything is taken out.
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [&] { manager.removeContent(L"b", L"zz", true); },
        L"Could not set primary content since the requested content was not found"));
    EXPECT_EQ(manager.getContent(L"b"), b);
    EXPECT_EQ(manager.primaryContent(), b);

    // With true the content is deleted and null is returned. With false, as for c below, it is
    // handed back without an owner and the caller has to delete it.
    EXPECT_EQ(manager.removeContent(L"b", L"c", true), nullptr);
    EXPECT_EQ(Text(manager.primaryContent()->id()), "c");
    // c is the primary content here. An empty id for the successor leaves the choice to the
    // manager, which takes a out of the one content remaining.
    KVTContent* c = manager.removeContent(L"c", KVTString(), false);
    EXPECT_EQ(Text(manager.primaryContent()->id()), "a"); // lowest id
    EXPECT_EQ(c->owner(), nullptr);
    delete c;

    // Taken over and deleted elsewhere: the manager drops it and picks anew.
    KVTContent* d = manager.addContent(L"d", &package);
    // A bare owner that is enough to take a content away from the manager. The manager must still
    // notice the deletion, or getContent would return a dangling pointer.
    struct Other : KVTOwner {} other;
    KVTContent* a = manager.getContent(L"a");
    a->setOwner(other);
    delete a;
    EXPECT_EQ(manager.getContent(L"a"), nullptr);
    EXPECT_EQ(manager.primaryContent(), d);

    // A second content object of an id held is not taken in.
    auto* twin = new KVTContent(&package, L"d");
    manager.insertContent(twin);
    EXPECT_EQ(manager.getContent(L"d"), d);
    EXPECT_EQ(twin->owner(), nullptr);
    // The insert did not take ownership, so the twin still belongs to the test.
    delete twin;

    KVTContentManager empty(nullptr);
    KVTContent* first = empty.getContent(KVTString());
    // The content made on the first request becomes the primary one, so the second request finds
    // it and makes no other.
    EXPECT_EQ(empty.getContent(KVTString()), first);
    EXPECT_EQ(empty.contents().size(), 1u);
    // An empty id means something else here than in getContent: it always adds a new content with
    // a generated id of its own.
    EXPECT_NE(empty.addContent(KVTString(), nullptr)->id(), first->id());
}

namespace {

// The keys of a table in its order, and what each key finds.
template <class Table>
std::string Keys(const Table& table)
{
    std::string out;
    std::unique_ptr<typename Table::ConstIterator> walk(table.constIterator());
    // A table may return no iterator at all, which counts as having no keys.
    for (; walk && walk->valid(); walk->next()) {
        const KVTString& key = *walk->key();
        out += (out.empty() ? "" : ",") + Text(key);
        // Marks a key that a lookup does not lead back to the same element. Comparing this string
        // thus checks the order of the keys and the search together.
        if (KVTTableLookup(table, key) != walk->value())
            out += "(lost)";
    }
    return out;
}

} // namespace

TEST(ContentTest, ElementsRenamedInTheirTablesStayUnderTheirFormerIds)
{
    // element fetches the one to rename, keys lists its table, and find looks an id up in that
    // table and returns null if it is not there.
    struct Case {
        const char* name;
        std::function<KVTPropertySet*(KVTContent&)> element;
        std::function<std::string(KVTContent&)> keys;
        std::function<KVTPropertySet*(KVTContent&, const wchar_t*)> find;
    };
    // Builds the keys and find functions for one table from a getter. The getter is captured by
    // value because both functions are used after this call has returned.
    auto table = [](auto get) {
        return std::make_pair(
            [get](KVTContent& c) { return Keys(get(c)); },
            [get](KVTContent& c, const wchar_t* id) -> KVTPropertySet* {
                return KVTTableLookup(get(c), KVTString(id));
            });
    };
    // The auto& return type hands back the table itself and not a copy of it.
    auto classes = table([](KVTContent& c) -> auto& { return c.classes(); });
    auto features = table([](KVTContent& c) -> auto& { return c.features(); });
    auto entities = table([](KVTContent& c) -> auto& { return c.entities(); });
    auto objects = table([](KVTContent& c) -> auto& { return c.objects(); });
    auto groups = table([](KVTContent& c) -> auto& { return c.groups(); });
    auto shared = table([](KVTContent& c) -> auto& { return c.sharedPropertySets(); });
    const Case cases[] = {
        {"class", [](KVTContent& c) { return c.findClass(L"c1"); }, classes.first, classes.second},
        {"feature", [](KVTContent& c) { return *c.features().find(L"f"); }, features.first,
         features.second},
        {"entity", [](KVTContent& c) { return *c.entities().find(L"e"); }, entities.first,
         entities.second},
        {"object", [](KVTContent& c) { return c.findElement(L"o"); }, objects.first,
         objects.second},
        {"child object", [](KVTContent& c) { return c.findElement(L"child"); }, objects.first,
         objects.second},
        {"group", [](KVTContent& c) { return c.findElement(L"g1"); }, groups.first, groups.second},
        {"shared set", [](KVTContent& c) { return *c.sharedPropertySets().find(L"s"); },
         shared.first, shared.second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh content for every row, since each row renames an element and unloads at the end.
        Loaded loaded(kModel);
        KVTContent& content = loaded.load();
        KVTPropertySet* element = c.element(content);
        ASSERT_NE(element, nullptr);
        // Taken as a value before the rename, because the element's own id is about to change and
        // this is the key it must stay under.
        const KVTString former = element->id();
        const std::string keys = c.keys(content);
        element->setId(L"zz");
        EXPECT_EQ(Text(element->id()), "zz");
        EXPECT_EQ(c.find(content, former), element);
        EXPECT_EQ(c.find(content, L"zz"), nullptr);
        // The whole table is compared, so a rename that moved the entry, or left the table out of
        // order, would show up here.
        EXPECT_EQ(c.keys(content), keys);
        // Renamed again, and moved to another content and renamed there.
        element->setId(L"aa");
        EXPECT_EQ(c.find(content, former), element);
        EXPECT_EQ(c.find(content, L"aa"), nullptr);
        KVTContentManager manager(nullptr);
        KVTContent& other = *manager.getContent(KVTString());
        // The element is renamed while it points to a content whose tables do not hold it. The
        // table of the first content must go on finding it under the former id after the pointer
        // is set back.
        element->setContent(&other);
        element->setId(L"bb");
        element->setContent(&content);
        EXPECT_EQ(c.find(content, former), element);
        EXPECT_EQ(c.keys(content), keys);
        EXPECT_EQ(Text(element->id()), "bb");
        content.unload();
        EXPECT_EQ(c.keys(content), "");
        content.load(nullptr, KVTContentReader::eAll);
        // The keys match again because a reload takes the ids from the document, where the renames
        // never went.
        EXPECT_EQ(c.keys(content), keys);
        EXPECT_NE(c.find(content, former), nullptr);
    }
}

TEST(ContentTest, AnElementDisplacedFromItsTableKeepsNoClaimOnItsId)
{
    Loaded loaded(Doc("<Entities><Entity id=\"e\"/></Entities><Objects>"
                      "<Object id=\"o\" entityRef=\"e\"/><Object id=\"o\" entityRef=\"e\"/>"
                      "<Object id=\"p\" entityRef=\"e\"/></Objects>"));
    KVTContent& content = loaded.load();
    EXPECT_EQ(content.displacedCount(), 1u);
    KVTObject* later = *content.objects().find(L"o");
    std::vector<KVTObject*> byEntity;
    std::unique_ptr<KVTIterator<KVTObject*>> all(
        content.findObjectsByEntity(*content.entities().find(L"e")));
    for (; all->valid(); all->next())
        byEntity.push_back(all->get());
    // The entity index holds all three objects, including the o that was replaced in the table,
    // which makes it the way to reach that one.
    ASSERT_EQ(byEntity.size(), 3u);
    // Objects are listed in the order read, so the two with the id o come first. Whichever of them
    // is not in the table is the displaced one.
    KVTObject* earlier = byEntity[0] == later ? byEntity[1] : byEntity[0];
    // The displaced object shares its old id with the table's key. Renaming it must not disturb
    // the entry, which belongs to the later object.
    earlier->setId(L"q");
    EXPECT_EQ(*content.objects().find(L"o"), later);
    EXPECT_EQ(content.objects().find(L"q"), nullptr);
    // Now the object in the table is renamed, and it stays under its key o. The key list at the
    // end shows that neither rename added or removed an entry.
    later->setId(L"r");
    EXPECT_EQ(*content.objects().find(L"o"), later);
    EXPECT_EQ(Keys(content.objects()), "o,p");
}

// Ids of every length and width: short and long ASCII, letters beyond ASCII,
// a surrogate pair. Each is found by its string, read back exactly, kept in
// the string order, and named by other elements as written; written out and
// read again it is the same id.
TEST(ContentTest, IdsOfEveryFormAreKeptExactly)
{
    // The second and third ids are 15 and 16 characters long, one apart, and the others range from
    // a single letter to long ones, with and without letters beyond ASCII.
    const std::vector<std::string> ids = {
        "o",
        "object-00000001",
        "object-000000012",
        "an-object-identifier-much-longer-than-any-inline-one",
        "\xc3\xa9t\xc3\xa9",
        "\xf0\x9f\x98\x80-smile",
        "\xe9\x83\xa8\xe5\x93\x81-0001-long-enough-to-be-a-block-of-units",
    };
    const std::string shared = "common-\xc3\xa9";
    std::string objects, members;
    for (const std::string& id : ids) {
        objects += "<Object id=\"" + id + "\" entityRef=\"e\" refs=\"" + shared + "\"/>";
        // Leaves a space after the last id, which must not count as one more member.
        members += id + " ";
    }
    const std::string document =
        Doc("<SharedProperties><Properties id=\"" + shared +
            "\"><Property name=\"p\" value=\"v\"/></Properties></SharedProperties>"
            "<Entities><Entity id=\"e\"/></Entities><Objects>" +
            objects + "</Objects><Groups><Group id=\"g\" contentElementRefs=\"" + members +
            "\"/></Groups>");
    // Sorted as KVTString and not as std::string, since the expected order is that of the table's
    // keys, and the order of UTF-8 bytes need not agree with it.
    std::vector<KVTString> sorted;
    for (const std::string& id : ids)
        sorted.emplace_back(id.c_str());
    std::sort(sorted.begin(), sorted.end());
    std::string inOrder;
    for (const KVTString& id : sorted)
        inOrder += (inOrder.empty() ? "" : ",") + Text(id);

    Loaded loaded(document);
    KVTContent& content = loaded.load();
    EXPECT_EQ(Keys(content.objects()), inOrder);
    KVTPropertySet* set = *content.sharedPropertySets().find(KVTString(shared.c_str()));
    ASSERT_NE(set, nullptr);
    // Collects the ids in document order, for the group, which keeps its members as named and not
    // sorted like the table.
    std::string named;
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const KVTString wanted(id.c_str());
        KVTContentElement* element = content.findElement(wanted);
        ASSERT_NE(element, nullptr);
        EXPECT_TRUE(element->id() == wanted);
        EXPECT_EQ(element->id().unitCount(), wanted.unitCount());
        EXPECT_EQ(Text(element->id()), id);
        // Looks up with the id the element hands out, not with the one built from the test's
        // bytes, so both forms must work as a key.
        EXPECT_EQ(KVTTableLookup(content.objects(), element->id()), element);
        tPropertyContainerList referenced;
        element->getReferencedPropertyContainers(referenced);
        // Every object names the shared set by an id with a letter beyond ASCII, so this also
        // checks that such an id is matched when it comes from a reference list.
        ASSERT_EQ(referenced.size(), 1u);
        EXPECT_EQ(referenced[0], set);
        named += (named.empty() ? "" : ",") + id;
    }
    auto* group = static_cast<KVTGroup*>(content.findElement(L"g"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(Ids(group->members()), named);

    KVTContentManager manager(nullptr);
    KVTContent* written = manager.addContent(L"w", nullptr);
    // Merges the loaded elements into a content made in memory, which is then written out, so the
    // text read back was produced by the writer and is not the original document.
    written->mergeContent(&content, false);
    MemoryPackage again;
    again.entries["w.content.xml"] = KVTTest::WrittenXML(*written, eContent);
    // The id w has to match the entry name above, as the content derives the name it reads from
    // its id.
    KVTContent reread(&again, KVTString(L"w"));
    reread.load(nullptr, KVTContentReader::eAll);
    EXPECT_EQ(Keys(reread.objects()), inOrder);
    // Checks the ids as written in a reference list, where they are separated by spaces, in
    // addition to those written as the elements' own ids.
    EXPECT_EQ(Ids(static_cast<KVTGroup*>(reread.findElement(L"g"))->members()), named);
}

/*
 * Merges one content document into another and checks what is copied, what is kept and what is
 * refused. Most tests write both documents as XML into a package in memory, merge "there" into
 * "here" and look up the results by id in the receiving content. The flag given to the merge
 * decides conflicts: true keeps what is already here, false lets the other side win. Relations are
 * compared by pointer, because each must lead to the element of the receiving content and not to
 * its namesake in the other. Some tests destroy the other content after the merge, so that
 * anything still borrowed from it would show.
 */
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/Property.h"
#include "kvt/package/PropertySet.h"
#include "kvtcore/Exception.h"
#include "tests/kvt/support/IteratorSupport.h"
#include "tests/kvt/support/MemoryPackage.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Text;
using KVTTest::ThrowsKVT;

namespace {

// Two content documents of one package: "here" takes "there" in.
struct Two {
    // Declared before the contents, which hold its address: members are destroyed in reverse
    // order, so the package outlives both.
    KVTTest::MemoryPackage package;
    std::unique_ptr<KVTContent> here, there;

    Two(const std::string& ours, const std::string& theirs)
    {
        package.entries["here.content.xml"] = Doc(ours);
        package.entries["there.content.xml"] = Doc(theirs);
        // Creating a content does not read its entry yet. A test can still remove an entry
        // afterwards and have the merge fail on it.
        here = std::make_unique<KVTContent>(&package, KVTString(L"here"));
        there = std::make_unique<KVTContent>(&package, KVTString(L"there"));
    }
    static std::string Doc(const std::string& body)
    {
        return "<kvt:Content version='1.0'>" + body + "</kvt:Content>";
    }
    void merge(bool keep) { here->mergeContent(there.get(), keep); }
    std::string written() { return KVTTest::WrittenXML(*here, eContent); }
};

// Gives "value/units", so "3/" is a value with empty units, and "none" when the set or the
// property is missing. The qualified call picks the container's two-argument lookup without
// virtual dispatch, not the property set's search with its third argument.
std::string Value(KVTPropertySet* set, const wchar_t* name, const wchar_t* category)
{
    KVTProperty* property = set ? set->KVTPropertyContainer::findProperty(name, category) : nullptr;
    return property ? Text(property->value()) + "/" + Text(property->units()) : "none";
}

template <class Table>
auto Find(const Table& table, const wchar_t* id)
{
    return KVTTableLookup(table, KVTString(id));
}

} // namespace

TEST(ContentMerge, KeepsOrOverwritesPropertiesThatExist)
{
    // Property n exists on both sides with the same category, so the flag decides, and value and
    // units go together: "1/a" or "2/b", never a mix. Property m is only in the other document and
    // arrives either way.
    for (bool keep : {true, false}) {
        Two two("<Classes><Class id='c1'><Property name='n' category='k' value='1' units='a'/>"
                "</Class></Classes>",
                "<Classes><Class id='c1'><Property name='n' category='k' value='2' units='b'/>"
                "<Property name='m' value='3'/></Class></Classes>");
        two.merge(keep);
        KVTClass* c1 = two.here->findClass(L"c1");
        EXPECT_EQ(Value(c1, L"n", L"k"), keep ? "1/a" : "2/b");
        EXPECT_EQ(Value(c1, L"m", L""), "3/") << "a property only there is copied";
        // With the source gone, reading m again would touch freed memory if the merge had stored
        // the other content's pointer.
        two.there.reset();
        EXPECT_EQ(Value(c1, L"m", L""), "3/") << "a copy, not a borrowed property";
    }
}

TEST(ContentMerge, CreatedElementsTakePropertiesWhileSharedSetsComeWhole)
{
    Two two("", "<SharedProperties><Properties id='S' label='SL' schemaId='sc' setId='x' "
                "closed='true'><Property name='p' value='1'/></Properties></SharedProperties>"
                "<Classes><Class id='c2' label='L' setId='s'><Property name='q' value='2'/>"
                "</Class></Classes>");
    two.merge(false);
    KVTClass* c2 = two.here->findClass(L"c2");
    ASSERT_NE(c2, nullptr);
    // The class did not exist here and is created by the merge, yet its label and set id stay
    // behind; only its property q comes over. The shared set below brings its attributes as well.
    EXPECT_EQ(Text(c2->label()), "");
    EXPECT_EQ(Text(c2->setIdentifier()), "");
    EXPECT_EQ(Value(c2, L"q", L""), "2/");
    KVTPropertySet* shared = Find(two.here->sharedPropertySets(), L"S");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(Text(shared->label()), "SL");
    EXPECT_EQ(Text(shared->schemaId()), "sc");
    EXPECT_EQ(Text(shared->setIdentifier()), "x");
    EXPECT_TRUE(shared->closed());
    EXPECT_EQ(Value(shared, L"p", L""), "1/");
}

TEST(ContentMerge, ANestedSetArrivesUnderANewObjectAsItWas)
{
    Two two("<Entities><Entity id='e'/></Entities>",
            "<Entities><Entity id='e'/></Entities><Objects><Object id='o' entityRef='e'>"
            "<Properties id='n' label='N' setId='x' schemaId='sc' closed='true'>"
            "<Property name='p' value='1'/></Properties></Object></Objects>");
    two.merge(true);
    KVTObject* object = Find(two.here->objects(), L"o");
    ASSERT_NE(object, nullptr);
    // The closed flag, label and ids belong to the nested set and must not end up on the object
    // that holds it.
    EXPECT_FALSE(object->closed());
    EXPECT_EQ(Text(object->setIdentifier()), "");
    // The new object must hang on the entity of this content; the one of equal id next door would
    // dangle once that content is freed.
    EXPECT_EQ(object->entity(), Find(two.here->entities(), L"e"));
    auto* nested = dynamic_cast<KVTPropertySet*>(object->findPropertyContainer(L"n"));
    ASSERT_NE(nested, nullptr);
    EXPECT_TRUE(nested->closed());
    EXPECT_EQ(Text(nested->setIdentifier()), "x");
    EXPECT_EQ(Text(nested->schemaId()), "sc");
    EXPECT_EQ(Text(nested->label()), "N");
    EXPECT_EQ(Value(nested, L"p", L""), "1/");
}

TEST(ContentMerge, RefusesAnObjectWhoseEntityIsNotHere)
{
    // Built in memory: the object's entity belongs to a third content, so
    // no entity of its id reaches this one.
    KVTContentManager manager(nullptr);
    KVTContent* here = manager.addContent(L"here", nullptr);
    KVTContent* there = manager.addContent(L"there", nullptr);
    KVTContent* third = manager.addContent(L"third", nullptr);
    // Gives this content an entity of another id, so the lookup fails by id and not because there
    // are no entities at all.
    here->addEntity(nullptr, L"other");
    there->addObject(third->addEntity(nullptr, L"e"), nullptr, L"o");
    EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
        [&] { here->mergeContent(there, false); },
        L"Entity corresponding to object was not found in local content."));
}

TEST(ContentMerge, AChildObjectHereAtTopLevelIsAdoptedOrRefused)
{
    const std::string ours =
        "<Entities><Entity id='e'/></Entities><Objects><Object id='c' entityRef='e'/></Objects>";
    const std::string theirs =
        "<Entities><Entity id='e'/></Entities><Objects><Object id='p' entityRef='e'>"
        "<Object id='c' entityRef='e'/></Object></Objects>";
    {
        Two two(ours, theirs);
        two.merge(false);
        KVTObject* child = Find(two.here->objects(), L"c");
        ASSERT_NE(child, nullptr);
        // The existing top-level object is kept and moved under the new p. The parent must be the
        // p in this content, which the merge has only just created.
        EXPECT_EQ(child->parentObject(), Find(two.here->objects(), L"p"));
    }
    {
        // A fresh pair, because the merge above has already changed its receiving content. Keeping
        // what is here contradicts the other side's parent, so the merge throws instead of
        // choosing.
        Two two(ours, theirs);
        EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(
            [&] { two.merge(true); },
            L"Inconsistent object parent-child relationship found during merge."));
    }
}

TEST(ContentMerge, RelationsPointAtTheCounterpartsHereOnce)
{
    Two two("<Classes><Class id='c1'/></Classes><Features><Feature id='f' classRefs='c1 '/>"
            "</Features>",
            "<SharedProperties><Properties id='S'/></SharedProperties>"
            "<Classes><Class id='base'/><Class id='c1' classRefs='base '/></Classes>"
            "<Features><Feature id='f' classRefs='c1 '/></Features>"
            "<Entities><Entity id='e' refs='S ' classRefs='c1 ' featureRefs='f ' "
            "entityRefs='e2 '/><Entity id='e2'/></Entities>"
            "<Objects><Object id='o' entityRef='e' featureRefs='f '/></Objects>"
            "<Groups><Group id='g' contentElementRefs='g o c1 '/></Groups>");
    two.merge(false);
    KVTContent& here = *two.here;
    KVTClass* c1 = here.findClass(L"c1");
    KVTFeature* f = Find(here.features(), L"f");
    // Both documents already link f to c1; merging the link again must not list the class twice.
    ASSERT_EQ(f->classes().size(), 1u);
    EXPECT_EQ(f->classes()[0], c1);
    auto id = [](auto* element) { return Text(element->id()); };
    // The reverse query is checked besides the feature's own list, since a merge that filled only
    // one of them would leave the two in disagreement.
    EXPECT_EQ(KVTTest::Joined(here.findFeaturesByClass(c1), id), "f");
    EXPECT_EQ(c1->baseClasses()[0], here.findClass(L"base"));
    KVTEntity* e = Find(here.entities(), L"e");
    // The entity names e2 before e2 appears in the document, so the link can be made only once
    // both elements exist here.
    EXPECT_EQ(e->childEntities()[0], Find(here.entities(), L"e2"));
    EXPECT_EQ(KVTTest::Joined(here.findEntitiesByClass(c1), id), "e");
    EXPECT_EQ(KVTTest::Joined(here.findObjectsByFeature(f), id), "o");
    KVTGroup* g = Find(here.groups(), L"g");
    // The document names three members, g, o and c1. Leaving out g itself gives two, with o moving
    // up to the first place.
    EXPECT_EQ(g->members().size(), 2u) << "a group never comes to hold itself";
    EXPECT_EQ(g->members()[0], Find(here.objects(), L"o"));
    // The shared set is the one here, written once and named by reference.
    two.there.reset();
    const std::string written = two.written();
    EXPECT_NE(written.find("<kvt:Entity id=\"e\" refs=\"S \""), std::string::npos) << written;
}

TEST(ContentMerge, MergingTwiceFindsWhatTheFirstMergeMade)
{
    Two two("", "<Entities><Entity id='e'><Properties id='n'><Property name='p' value='1'/>"
                "</Properties><Properties><Property name='q' value='2'/></Properties></Entity>"
                "</Entities>");
    two.merge(false);
    two.merge(false);
    KVTEntity* e = Find(two.here->entities(), L"e");
    tPropertyContainerList owned;
    // The first merge creates e with two sets. The second finds n by its id and adds only another
    // copy of the set without one: 2 + 1 = 3.
    e->getOwnedPropertyContainers(owned);
    // The set with a container id is merged again; the one without is new.
    EXPECT_EQ(owned.size(), 3u);
    EXPECT_EQ(two.here->entities().size(), 1u);
}

TEST(ContentMerge, ANullContentIsRefusedAndItselfIsNothingToDo)
{
    Two two("<Classes><Class id='c1'/></Classes>", "");
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { two.here->mergeContent(nullptr, true); },
                                                   L"No content to merge"));
    // Loaded explicitly so that the class is present before the content is merged with itself; the
    // count of 1 afterwards shows that nothing was duplicated.
    two.here->load(nullptr, KVTContentReader::eAll);
    two.here->mergeContent(two.here.get(), true);
    EXPECT_EQ(two.here->classes().size(), 1u);
}

TEST(ContentMerge, AnOtherContentThatCannotBeReadMergesNothing)
{
    Two two("<Classes><Class id='c1'/></Classes>", "");
    two.package.entries.erase("there.content.xml");
    EXPECT_THROW(two.merge(true), KVTException);
    // The receiving content has been read by the time the other one fails, and the exception
    // leaves it loaded with just its own class.
    EXPECT_TRUE(two.here->loaded());
    EXPECT_EQ(two.here->classes().size(), 1u);
}

TEST(ContentMerge, RefusesObjectsNestedDeeperThanADocumentCanBeWritten)
{
    // The two depths lie on either side of the limit: 400 levels must merge and 5000 must be
    // refused. The 1000 below only tells the two cases apart.
    for (int depth : {400, 5000}) {
        std::string objects;
        for (int i = 0; i < depth; ++i)
            objects += "<Object id='o" + std::to_string(i) + "' entityRef='e'>";
        // The closing tags come after all the opening ones, so each object contains the next: o0
        // holds o1, which holds o2, and so on.
        for (int i = 0; i < depth; ++i)
            objects += "</Object>";
        Two two("", "<Entities><Entity id='e'/></Entities><Objects>" + objects + "</Objects>");
        if (depth < 1000) {
            two.merge(false);
            // The table counts nested objects as well as top-level ones, so a single chain of 400
            // gives 400 entries.
            EXPECT_EQ(two.here->objects().size(), static_cast<std::size_t>(depth));
        } else {
            EXPECT_TRUE(ThrowsKVT<KVTOverflowException>([&] { two.merge(false); },
                                                        L"Elements are nested too deeply"));
        }
    }
}

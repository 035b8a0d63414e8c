/*
 * Builds property sets, content elements and instances directly in memory, without a package, and
 * checks how they search, parse attributes and write themselves. Elements get a null second
 * argument and are linked by hand through their public lists, so a test controls the exact graph
 * of references and the order in it. Query results are flattened into one string by Values and
 * Labels, which lets an expectation fix order and duplicates together. Writing goes through
 * WrittenXML, whose flags decide the element prefix and whether an element writes anything.
 * Several tests use cycles or very deep chains, where a walk without a guard would not end or
 * would exhaust the stack.
 */
#include "kvt/package/ContentElements.h"
#include "kvt/package/Instance.h"
#include "kvt/package/Property.h"
#include "kvt/package/PropertySet.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/IteratorSupport.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Attributes;
using KVTTest::Text;
using KVTTest::ThrowsKVT;
using KVTTest::WrittenXML;

namespace {

using KVTTest::Values;

// Joins labels in the order the iterator gives them, so a set reached twice shows twice. A query
// that finds no set reads as "null", not as an empty string.
std::string Labels(KVTIterator<KVTPropertySet*>* iterator)
{
    return KVTTest::Joined(iterator, [](KVTPropertySet* s) { return Text(s->label()); });
}

// Renders each entry as code, colon, ids, with ";" between entries: two entries give "0:p q;1:a
// b". The ids stay one blank-separated text, just as the attribute held them.
std::string Unresolved(const tUnresolvedList& list)
{
    // Still empty only before the first entry, which is how the loop knows to leave out the
    // leading separator.
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i)
        out += (out.empty() ? "" : ";") + std::to_string(list[i].code) + ":" + Text(list[i].ids);
    return out;
}

// Takes the category before the name, while addProperty wants name, value, category. All are wide
// strings, so a swapped pair would compile and only show up as a failed lookup.
void Add(KVTPropertySet& set, const wchar_t* category, const wchar_t* name, const wchar_t* value)
{
    set.addProperty(name, value, category, L"", L"");
}

} // namespace

TEST(PropertySet, ClosedSetsHideTheirSubSetsFromSearches)
{
    // The tree is X, then A (closed, set id SA), then B. N lies in B, below the closed set, and M
    // in A itself.
    KVTPropertySet x(L"X");
    KVTPropertySet* a = x.addPropertySet(L"A");
    a->setClosed(L"SA");
    KVTPropertySet* b = a->addPropertySet(L"B");
    Add(*b, L"K", L"N", L"b");
    Add(*a, L"K", L"M", L"a");
    EXPECT_EQ(x.findProperty(L"N", L"K", false), nullptr);
    ASSERT_NE(x.findProperty(L"N", L"K", true), nullptr);
    EXPECT_EQ(x.findProperty(L"N", L"K", true)->value(), L"b");
    EXPECT_NE(x.findProperty(L"M", L"K", false), nullptr); // a closed set's own properties
    // The listing is stricter than the lookup above: without the flag even A's own M is left out,
    // although findProperty returns it.
    EXPECT_EQ(Values(x.getAllProperties(false)), "null");
    EXPECT_EQ(Values(x.getAllProperties(true)), "a,b");
    // A closed set is still listed itself; the flag only decides whether the sets below it follow.
    EXPECT_EQ(Labels(x.getPropertySets(false)), "A");
    EXPECT_EQ(Labels(x.getPropertySets(true)), "A,B");
    EXPECT_EQ(Labels(b->getPropertySets(true)), "null");
    EXPECT_EQ(a->parent(), &x);
    EXPECT_EQ(x.findPropertySet(L"SA", KVTPropertySet::SetId), a);
    EXPECT_EQ(x.findPropertySet(L"SA", 3), nullptr);
    // B was given only as a label, so a search by container id has nothing to match.
    EXPECT_EQ(x.findPropertySet(L"B", KVTPropertySet::ContainerId), nullptr);
}

TEST(PropertySet, OwnPropertiesShadowThoseOfSubSets)
{
    // Both N properties share category K, so the outer value 1 hides the 2 in the sub set. O and P
    // have no namesake above them and come through, which gives "1,3,4"; asking for category K
    // alone drops P, which is in J, and gives "1,3".
    KVTPropertySet x(L"X");
    Add(x, L"K", L"N", L"1");
    KVTPropertySet* sub = x.addPropertySet(L"S");
    Add(*sub, L"K", L"N", L"2");
    Add(*sub, L"K", L"O", L"3");
    Add(*sub, L"J", L"P", L"4");
    EXPECT_EQ(Values(x.getAllProperties(false)), "1,3,4");
    EXPECT_EQ(Values(x.getProperties(L"K", false)), "1,3");
    // With nothing to list the answer reads "null", the same as for a set whose properties are all
    // hidden.
    KVTPropertySet empty(L"E");
    EXPECT_EQ(Values(empty.getAllProperties(false)), "null");
}

TEST(PropertySet, WalksEndOnReferenceCycles)
{
    // The references form a ring, A to B to C and back to A. The property sits in the last set, so
    // the search has to follow two references to reach it.
    KVTPropertySet a(L"A"), b(L"B"), c(L"C");
    a.referencePropertySet(&b);
    b.referencePropertySet(&c);
    c.referencePropertySet(&a);
    Add(c, L"", L"deep", L"c");
    EXPECT_EQ(a.findProperty(L"deep", L"", false)->value(), L"c");
    // A name that is nowhere forces the search through the whole ring; it can return null only if
    // it notices that it is back at a set it came through.
    EXPECT_EQ(a.findProperty(L"none", L"", true), nullptr);
    EXPECT_EQ(Values(a.getAllProperties(true)), "c");
    // The starting set appears once, at the end, because C refers to it. It is listed but not
    // entered again, or B and C would repeat.
    EXPECT_EQ(Labels(a.getPropertySets(true)), "B,C,A");
    EXPECT_EQ(a.findPropertySet(L"nothing", KVTPropertySet::SchemaId), nullptr);
    // A diamond is listed twice, as it is reachable twice.
    KVTPropertySet top(L"T"), left(L"L"), right(L"R"), bottom(L"D");
    top.referencePropertySet(&left);
    top.referencePropertySet(&right);
    left.referencePropertySet(&bottom);
    right.referencePropertySet(&bottom);
    // The order is level by level: both direct references first, then D through L and D through R.
    // The guard against cycles must therefore not drop a set merely because another path has
    // already reached it.
    EXPECT_EQ(Labels(top.getPropertySets(false)), "L,R,D,D");
}

TEST(PropertySet, RefusesWhatItCannotHold)
{
    KVTPropertySet set(L"S");
    KVTPropertyContainer plain;
    // A plain container and null get the same exception and message, so a caller cannot tell the
    // two mistakes apart by them.
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { set.addPropertyContainer(&plain); },
        L"Property sets only accept property set derived classes as containers to add."));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { set.addPropertyContainer(nullptr); },
        L"Property sets only accept property set derived classes as containers to add."));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { set.referencePropertyContainer(&plain); },
        L"Property sets only accept property set derived classes as containers to reference."));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { set.setClosed(L""); },
        L"A property set cannot be made closed without providing a Set ID."));
    // The refused call must leave the flag as it was: closed without a set id is a state this
    // setter never produces.
    EXPECT_FALSE(set.closed());
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { set.addPropertySet(nullptr); },
                                                    L"Property container was null"));
    tUnresolvedList list;
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { set.parseAttributeList(nullptr, list); }, L"No attributes provided"));
}

TEST(PropertySet, WritesAttributesInOrderWithRefsEndingInABlank)
{
    KVTPropertySet set(L"L");
    // Only a is given an id. The outer set and b get none from the test, so what is written for
    // them must be an id the library made.
    KVTPropertySet a(L""), b(L"");
    a.setId(L"a");
    set.referencePropertySet(&a);
    set.referencePropertySet(&b);
    std::string first = WrittenXML(set.propertiesSerializer(), eContent);
    // The made ids are read back after the write and used to build the expected text, so the id in
    // the element and the one in refs must be those the sets really hold.
    ASSERT_EQ(set.id().unitCount(), 22u);
    ASSERT_EQ(b.id().unitCount(), 22u);
    EXPECT_EQ(first, "<kvt:Properties id=\"" + Text(set.id()) + "\" label=\"L\" refs=\"a " +
                         Text(b.id()) + " \"/>");
    // A second write must repeat the same ids; if new ones were made each time, a reference
    // written earlier would no longer match its set.
    EXPECT_EQ(WrittenXML(set.propertiesSerializer(), eContent), first);

    KVTPropertySet closed(L"C");
    closed.setId(L"c");
    closed.setSchemaId(L"schema");
    closed.setClosed(L"S");
    // The property is written before the nested set, and the nested set carries no closed
    // attribute, as that appears only on a set that is closed.
    Add(closed, L"", L"p", L"1");
    closed.addPropertySet(L"inner")->setId(L"i");
    EXPECT_EQ(WrittenXML(closed.propertiesSerializer(), eDescriptor | eLamina),
              "<lamina:Properties id=\"c\" label=\"C\" schemaId=\"schema\" setId=\"S\" "
              "closed=\"true\"><lamina:Property name=\"p\" value=\"1\"/><lamina:Properties "
              "id=\"i\" label=\"inner\"/></lamina:Properties>");
    // The flags change the prefix per element: with eManifest the sets have none while the
    // property keeps kvt, whereas eLamina above gives both the lamina prefix.
    EXPECT_EQ(WrittenXML(closed.propertiesSerializer(), eManifest),
              "<Properties id=\"c\" label=\"C\" schemaId=\"schema\" setId=\"S\" "
              "closed=\"true\"><kvt:Property name=\"p\" value=\"1\"/><Properties id=\"i\" "
              "label=\"inner\"/></Properties>");
}

TEST(PropertySet, DeepNestingIsRefusedOnWriteAndFreedWithoutRecursion)
{
    KVTPropertySet root(L"root");
    KVTPropertySet* at = &root;
    // Each pass hangs a set under the one before, 100000 levels in all, each owned by its parent.
    // When root leaves scope the whole chain is freed; a destructor recursing once per level could
    // run out of stack there, after the expectation has already passed.
    for (int i = 0; i < 100000; ++i)
        at = at->addPropertySet(L"n");
    EXPECT_TRUE(ThrowsKVT<KVTOverflowException>(
        [&] { WrittenXML(root.propertiesSerializer(), eContent); },
        L"Elements are nested too deeply"));
}

TEST(ContentElements, ParseTheFirstOccurrenceAndRecordReferences)
{
    // Each case names an element, its attributes as name and value pairs, the id it should end
    // with and the references it should record. Codes belong to the element's class: classRefs is
    // 1 for a class or feature but 2 for an entity. A repeated attribute counts once, with its
    // first value, and "kvt:id" is not taken as an id.
    struct Case {
        std::function<KVTContentElement*()> make;
        Attributes attributes;
        const char* id;
        const char* unresolved;
    } cases[] = {
        {[] { return new KVTClass; },
         {"id", "c1", "id", "c2", "classRefs", "a b", "classRefs", "x", "refs", "p q"}, "c1",
         "0:p q;1:a b"},
        {[] { return new KVTFeature; }, {"classRefs", "k", "kvt:id", "f"}, "", "1:k"},
        {[] { return new KVTEntity; },
         {"id", "e", "featureRefs", "f1", "classRefs", "c1", "classRefs", "c2", "entityRefs",
          "e2 e3"},
         "e", "3:f1;2:c1;1:e2 e3"},
        {[] { return new KVTObject; }, {"entityRef", "e 1", "featureRefs", "f", "id", "o"}, "o",
         "1:e 1;2:f"},
        {[] { return new KVTGroup; }, {"contentElementRefs", "a", "label", "G"}, "", "1:a"},
    };
    for (Case& c : cases) {
        std::unique_ptr<KVTContentElement> element(c.make());
        tUnresolvedList unresolved;
        element->parseAttributeList(c.attributes, unresolved);
        EXPECT_EQ(Text(element->id()), c.id);
        // For the class, refs comes out first as code 0 although it is the last attribute. The
        // entity's own references follow the order of its attributes instead, giving 3, 2, 1.
        EXPECT_EQ(Unresolved(unresolved), c.unresolved);
        EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
            [&] { element->parseAttributeList(nullptr, unresolved); }, L"No attributes provided"));
    }
    KVTPropertySet set;
    tUnresolvedList unresolved;
    // Only the exact text "true" closes a set: "TRUE" here and "1" below both read as false. Of
    // the two labels the first one stays.
    set.parseAttributeList(Attributes{"closed", "TRUE", "label", "one", "label", "two", "setId",
                                      "S", "schemaId", "X"},
                           unresolved);
    EXPECT_FALSE(set.closed());
    EXPECT_EQ(set.label(), L"one");
    EXPECT_EQ(set.setIdentifier(), L"S");
    set.parseAttributeList(Attributes{"closed", "true"}, unresolved);
    EXPECT_TRUE(set.closed());
    // Parsing again replaces the flag, so a set closed by the previous call is open afterwards.
    set.parseAttributeList(Attributes{"closed", "1"}, unresolved);
    EXPECT_FALSE(set.closed());
}

TEST(ContentElements, InheritPropertiesNearestFirst)
{
    // Lookups run from object to entity to class to base class. The test adds N from the far end
    // towards the object, so each addition must take over from the one found before.
    KVTClass base(L"base", nullptr), klass(L"class", nullptr);
    klass.baseClasses().push_back(&base);
    KVTEntity entity(L"entity", nullptr);
    entity.classes().push_back(&klass);
    KVTObject object(L"object", &entity, nullptr);
    Add(base, L"K", L"N", L"base");
    Add(base, L"K", L"B", L"base only");
    Add(klass, L"K", L"N", L"class");
    EXPECT_EQ(object.findProperty(L"N", L"K", false)->value(), L"class");
    Add(entity, L"K", L"N", L"entity");
    EXPECT_EQ(object.findProperty(L"N", L"K", false)->value(), L"entity");
    Add(object, L"K", L"N", L"object");
    EXPECT_EQ(object.findProperty(L"N", L"K", false)->value(), L"object");
    // All four hold N in category K and only the object's shows; B exists in the base class alone
    // and is still inherited.
    EXPECT_EQ(Values(object.getAllProperties(false)), "object,base only");
    EXPECT_EQ(Values(object.getProperties(L"K", false)), "object,base only");
    EXPECT_EQ(Labels(object.getPropertySets(false)), "null");

    KVTPropertySet* named = entity.addPropertySet(L"named");
    named->setClosed(L"SET");
    Add(*named, L"", L"x", L"in set");
    // The two queries by set id differ in reach: getPropertiesBySetID sees the entity's set from
    // the object, while findPropertyBySetID finds it only when asked on the entity itself.
    EXPECT_EQ(Values(object.getPropertiesBySetID(L"SET")), "in set");
    EXPECT_EQ(object.findPropertyBySetID(L"SET", L"x", L""), nullptr);
    EXPECT_NE(entity.findPropertyBySetID(L"SET", L"x", L""), nullptr);
    EXPECT_EQ(Labels(object.getPropertySets(false)), "named");

    // A class that is its own base, through another, still ends.
    base.baseClasses().push_back(&klass);
    EXPECT_EQ(object.findProperty(L"missing", L"K", true), nullptr);
    // The walk goes from klass to base and meets klass again. The base's N is hidden by the
    // class's, and the second meeting adds nothing.
    EXPECT_EQ(Values(klass.getAllProperties(true)), "class,base only");
    EXPECT_EQ(object.findInheritedPropertySet(L"none", KVTPropertySet::SetId), nullptr);
}

TEST(ContentElements, ObjectsNeedAnIdAndAnEntity)
{
    KVTEntity entity(L"e", nullptr);
    // Both arguments are wrong here and the message is about the id, so the id is checked before
    // the entity.
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { KVTObject(L"", nullptr, nullptr); }, L"An new object ID was not provided"));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { KVTObject(L"o", nullptr, nullptr); },
        L"Objects cannot be created without a valid entity"));
    // The default constructor allows an object without an entity, as a parser needs before
    // references are resolved; the missing entity is then caught on writing.
    KVTObject orphan;
    orphan.setId(L"o");
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>(
        [&] { WrittenXML(orphan, eContent); },
        L"The entity reference in object should not be NULL"));
}

TEST(ContentElements, AddChildObjectMovesTheChild)
{
    KVTEntity entity(L"e", nullptr);
    KVTObject p1(L"p1", &entity, nullptr), p2(L"p2", &entity, nullptr), c(L"c", &entity, nullptr);
    p1.addChildObject(&c);
    // Adding to p2 takes the child out of p1's list, since an object has one parent. The repeated
    // call must not list it twice.
    p2.addChildObject(&c);
    p2.addChildObject(&c);
    EXPECT_EQ(p1.childObjects().size(), 0u);
    EXPECT_EQ(p2.childObjects().size(), 1u);
    EXPECT_EQ(c.parentObject(), &p2);
    // Asking the former parent to remove the child returns false and leaves the link to p2 alone.
    EXPECT_FALSE(p1.removeChildObject(&c));
    EXPECT_TRUE(p2.removeChildObject(&c));
    EXPECT_EQ(c.parentObject(), nullptr);
}

TEST(ContentElements, WriteTheirElements)
{
    KVTClass base(L"b", nullptr), klass(L"c", nullptr);
    klass.baseClasses().push_back(&base);
    KVTFeature feature(L"f", nullptr);
    feature.classes().push_back(&klass);
    // Children are written in the order they were added, whatever their
    // addresses, and an entity added twice is listed once.
    KVTEntity child2(L"e2", nullptr), child1(L"e1", nullptr), entity(L"e", nullptr);
    entity.addChildEntity(&child2);
    entity.addChildEntity(&child1);
    entity.addChildEntity(&child2);
    entity.classes().push_back(&klass);
    entity.features().push_back(&feature);
    KVTObject object(L"o", &entity, nullptr), child(L"oc", &entity, nullptr);
    object.features().push_back(&feature);
    object.addChildObject(&child);
    object.addProperty(L"n", L"v", L"", L"", L"");
    KVTGroup group(L"g", nullptr), empty(L"g0", nullptr);
    // A group's list takes elements of different classes, here an object and a class, and writes
    // their ids in list order. The empty group leaves the attribute out altogether.
    group.members().push_back(&object);
    group.members().push_back(&klass);
    KVTContentElement plain(L"p", nullptr);
    plain.setLabel(L"P");

    struct Case {
        KVTPropertySet* element;
        const char* written;
    } cases[] = {
        {&base, "<kvt:Class id=\"b\"/>"},
        {&klass, "<kvt:Class id=\"c\" classRefs=\"b \"/>"},
        {&feature, "<kvt:Feature id=\"f\" classRefs=\"c \"/>"},
        {&entity, "<kvt:Entity id=\"e\" entityRefs=\"e2 e1 \" classRefs=\"c \" featureRefs=\"f \"/>"},
        {&object, "<kvt:Object id=\"o\" entityRef=\"e\" featureRefs=\"f \"><kvt:Property name=\"n\" "
                  "value=\"v\"/><kvt:Object id=\"oc\" entityRef=\"e\"/></kvt:Object>"},
        {&group, "<kvt:Group id=\"g\" contentElementRefs=\"o c \"/>"},
        {&empty, "<kvt:Group id=\"g0\"/>"},
        {&plain, "<kvt:ContentElement id=\"p\" label=\"P\"/>"},
    };
    // Elements are written through a base pointer, so the element name comes from the actual
    // class. Without eContent among the flags the output is empty rather than an error.
    for (const Case& c : cases) {
        EXPECT_EQ(WrittenXML(*c.element, eContent), c.written);
        EXPECT_EQ(WrittenXML(*c.element, eDescriptor | eManifest), "");
    }
    // The repeated addChildEntity must be ignored on the child's side too, not just in the
    // entity's list.
    EXPECT_EQ(child2.parentEntities().size(), 1u);
    EXPECT_EQ(WrittenXML(base, eContent | eCorpus), "<corpus:Class id=\"b\"/>");
}

TEST(ContentElements, DeeplyNestedObjectsAreRefusedOnWrite)
{
    KVTEntity entity(L"e", nullptr);
    // The vector owns every object; parents only point to their children, so freeing the chain
    // goes one object at a time.
    std::vector<std::unique_ptr<KVTObject>> chain;
    chain.emplace_back(new KVTObject(L"o0", &entity, nullptr));
    for (int i = 1; i < 50000; ++i) {
        chain.emplace_back(new KVTObject(KVTString(("o" + std::to_string(i)).c_str()), &entity,
                                         nullptr));
        chain[chain.size() - 2]->addChildObject(chain.back().get());
    }
    EXPECT_TRUE(ThrowsKVT<KVTOverflowException>([&] { WrittenXML(*chain.front(), eContent); },
                                                 L"Elements are nested too deeply"));
    // A chain of base classes, cyclic at its end, is walked without recursion.
    std::vector<std::unique_ptr<KVTClass>> classes;
    for (int i = 0; i < 50000; ++i) {
        classes.emplace_back(new KVTClass(L"", nullptr));
        if (i)
            classes[i - 1]->baseClasses().push_back(classes[i].get());
    }
    classes.back()->baseClasses().push_back(classes.front().get());
    // The property is in the last of 50000 classes, so the search has to follow 49999 base links
    // to find it.
    Add(*classes.back(), L"", L"far", L"found");
    EXPECT_EQ(classes.front()->findProperty(L"far", L"", false)->value(), L"found");
}

TEST(Instance, ReadsAndWrites)
{
    KVTObject renderable;
    renderable.setId(L"r");
    // Node is always written, the other attributes only when they differ from a default: visible
    // when false, transparent when true, and a geometricVariation of -1 not at all. Numbers are
    // read up to the first other character, so "12abc" gives 12 and "abc" gives 0. In the last
    // case "TRUE" is not "true" and, as the first visible, wins over the later one.
    struct Case {
        Attributes attributes;
        const char* written;
    } cases[] = {
        {{"id", "I"}, "<kvt:Instance id=\"I\" renderableRef=\"r\" node=\"0\"/>"},
        {{"visible", "false", "transparent", "true", "node", "12abc", "geometricVariation", "2"},
         "<kvt:Instance renderableRef=\"r\" node=\"12\" visible=\"false\" transparent=\"true\" "
         "geometricVariation=\"2\"/>"},
        {{"visible", "TRUE", "node", "abc", "geometricVariation", "-1", "visible", "true"},
         "<kvt:Instance renderableRef=\"r\" node=\"0\" visible=\"false\"/>"},
    };
    for (Case& c : cases) {
        KVTInstance instance;
        instance.parseAttributeList(c.attributes);
        // The renderable is set by hand and must be there before writing, as the unplaced instance
        // below shows.
        instance.setRenderable(&renderable);
        EXPECT_EQ(WrittenXML(instance, eSectionContent), c.written);
        EXPECT_EQ(WrittenXML(instance, eContent), "");
    }
    KVTInstance unplaced;
    unplaced.setId(L"I");
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>(
        [&] { WrittenXML(unplaced, eSectionContent); },
        L"The renderable reference in object should not be NULL"));
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { unplaced.parseAttributeList(nullptr); }, L"No attributes provided"));
}

/*
 * Checks single properties and the container that holds them, where a property is identified by
 * its name and category together. The container tests follow ownership and order: adding with true
 * hands a property over, adding with false stores a copy, and a newcomer with a held pair replaces
 * the old one and moves to the end. Containers can also own or merely refer to other containers,
 * and the later tests move such links around and check who deletes what. Results are compared as
 * joined strings, from Listed for iterators and from PropertiesXML for written output.
 */
#include "kvt/package/Property.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvtcore/Exception.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/IteratorSupport.h"
#include "tests/kvt/support/XMLSupport.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::Attributes;
using KVTTest::ThrowsKVT;
using KVTTest::WrittenXML;

namespace {

// "category/name" of every property an iterator yields (and deletes it).
std::string Listed(KVTIterator<KVTProperty*>* iterator)
{
    // A property without a category shows as "/x". A null iterator comes out as "null" and an
    // empty one as "", so tests can tell an unknown category from one that has become empty.
    return KVTTest::Joined(iterator, [](KVTProperty* p) {
        return KVTStringToUTF8(p->category()) + "/" + KVTStringToUTF8(p->name());
    });
}

std::string PropertiesXML(KVTPropertyContainer& container, std::uint32_t flags)
{
    // Goes through the container's serializer, so the result also includes the containers it owns.
    // The flags choose the prefix.
    return WrittenXML(container.propertiesSerializer(), flags);
}

// Counts its own deletions.
class CountedProperty : public KVTProperty {
public:
    // Takes name and category only, in that order, and fixes the value to "v". The base
    // constructor expects the value between the two.
    CountedProperty(const wchar_t* name, const wchar_t* category, int& deleted)
        : KVTProperty(name, L"v", category, L"", L""), _deleted(deleted) {}
    ~CountedProperty() override { ++_deleted; }

private:
    // The counter must be declared before the container in a test, because the container's
    // destructor still deletes properties that write to it.
    int& _deleted;
};

} // namespace

TEST(Property, ReadsTheFirstOfEachNameAfterStrippingKnownPrefixes)
{
    // Expected texts for all five fields, so a row also proves that nothing else was set. The
    // second row shows that "Data:" is not stripped on reading, and the fourth that "Name" is not
    // "name". An earlier "kvt:name" beats a later plain "name".
    struct Case {
        std::vector<const char*> attributes;
        const char* name;
        const char* value;
        const char* category;
        const char* type;
        const char* units;
    } cases[] = {
        {{"kvt:name", "first", "name", "second", "value", "1.5"}, "first", "1.5", "", "", ""},
        {{"Data:name", "x", "other:name", "y", "eCommon:category", "c"}, "", "", "c", "", ""},
        {{"lamina:type", "t", "corpus:units", "mm", "value", "caf\xC3\xA9"}, "", "caf\xC3\xA9",
         "", "t", "mm"},
        {{"Name", "x", "value", ""}, "", "", "", "", ""},
        // Names that begin as a prefix does and are none.
        {{"kv", "a", "kvt", "b", "corpus:name", "n", "category", "c", "lam", "z", "eCo", "e"},
         "n", "", "c", "", ""},
    };
    for (Case& c : cases) {
        // The parser is given no length, so the list has to end in a null pointer.
        c.attributes.push_back(nullptr);
        KVTProperty property;
        property.parseAttributeList(c.attributes.data());
        EXPECT_EQ(KVTStringToUTF8(property.name()), c.name);
        EXPECT_EQ(KVTStringToUTF8(property.value()), c.value);
        EXPECT_EQ(KVTStringToUTF8(property.category()), c.category);
        EXPECT_EQ(KVTStringToUTF8(property.type()), c.type);
        EXPECT_EQ(KVTStringToUTF8(property.units()), c.units);
    }
    KVTProperty untouched(L"n", L"v", L"", L"", L"");
    // A null list is ignored and the property keeps its fields; the presentation classes throw for
    // the same input.
    untouched.parseAttributeList(nullptr);
    EXPECT_EQ(untouched.name(), L"n");
}

TEST(Property, WritesOneEmptyElementWithTheFormsPrefix)
{
    KVTProperty full(L"Author", L"A <b>", L"General", L"string", L"none");
    KVTProperty empty;
    KVTProperty noValue(L"n", L"", L"c", L"", L"");
    // The flags pick the prefix and empty fields are left out. eManifest and eContent both give
    // "kvt:", which stays when eCorpus is added, and 0 gives no prefix. Markup in a value is
    // escaped, so "A <b>" is written as "A &lt;b&gt;".
    struct Case {
        KVTProperty* property;
        std::uint32_t flags;
        const char* written;
    } cases[] = {
        {&full, eManifest,
         "<kvt:Property name=\"Author\" value=\"A &lt;b&gt;\" category=\"General\" "
         "type=\"string\" units=\"none\"/>"},
        {&empty, eDescriptor | eLamina, "<lamina:Property/>"},
        {&empty, eContent, "<kvt:Property/>"},
        {&empty, eSectionContent | eData, "<Data:Property/>"},
        {&empty, 0, "<Property/>"},
        {&noValue, eManifest | eCorpus, "<kvt:Property name=\"n\" category=\"c\"/>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrittenXML(*c.property, c.flags), c.written) << c.flags;
}

TEST(Property, CopiesStartWithoutOwner)
{
    KVTPropertyContainer container;
    // The call with five texts creates the property inside the container and returns a pointer to
    // it, which the container still owns.
    KVTProperty* held = container.addProperty(L"n", L"v", L"c", L"t", L"u");
    KVTProperty copy(*held);
    // A copy takes the texts but not the owner, since no container holds it. Assignment below
    // follows the same rule.
    EXPECT_EQ(copy.owner(), nullptr);
    EXPECT_EQ(copy.units(), L"u");
    KVTProperty assigned;
    assigned = *held;
    EXPECT_EQ(assigned.owner(), nullptr);
    EXPECT_EQ(assigned.value(), L"v");
}

TEST(PropertyContainer, NewestPropertyOfAPairReplacesTheHeldOne)
{
    int deleted = 0;
    KVTPropertyContainer container;
    container.addProperty(new CountedProperty(L"a", L"", deleted), true);
    container.addProperty(new CountedProperty(L"b", L"", deleted), true);
    // Same name and category as the first property, so the container deletes that one and appends
    // this one. The order becomes b, a and the count stays at 2.
    KVTProperty* newcomer = new CountedProperty(L"a", L"", deleted);
    container.addProperty(newcomer, true);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(container.findProperty(L"a", L""), newcomer);
    EXPECT_EQ(Listed(container.getPropertiesInOrder(L"")), "/b,/a");
    EXPECT_EQ(container.propertyCount(), 2u);
}

TEST(PropertyContainer, AddingAHeldPropertyAgainLeavesItInPlace)
{
    int deleted = 0;
    KVTPropertyContainer container;
    KVTProperty* held = new CountedProperty(L"a", L"", deleted);
    container.addProperty(held, true);
    container.addProperty(L"b", L"", L"", L"", L"");
    // Here the newcomer is the held object itself. Replacing it in the usual way would delete the
    // very property being added, so the container has to notice that both pointers are equal.
    container.addProperty(held, true);
    // Without ownership a copy would normally be stored, and it would replace the original. For a
    // property already held, no copy is made.
    container.addProperty(held, false);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(container.findProperty(L"a", L""), held);
    EXPECT_EQ(held->owner(), &container);
    EXPECT_EQ(Listed(container.getPropertiesInOrder(L"")), "/a,/b");
}

TEST(PropertyContainer, AddingWithoutOwnKeepsACopy)
{
    KVTPropertyContainer container;
    // Lives on the stack, so the container must never delete it. It keeps a copy with its own
    // owner and leaves this object without one.
    KVTProperty mine(L"n", L"v", L"c", L"", L"");
    container.addProperty(&mine, false);
    KVTProperty* held = container.findProperty(L"n", L"c");
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, &mine);
    EXPECT_EQ(held->owner(), &container);
    EXPECT_EQ(mine.owner(), nullptr);
    EXPECT_EQ(held->value(), L"v");
}

TEST(PropertyContainer, ListsByCategoryAndNameOrInOrderOfAddition)
{
    KVTPropertyContainer container;
    // The empty category asks for all properties. On an empty container that gives an empty
    // iterator, not a null one.
    EXPECT_EQ(Listed(container.getProperties(L"")), "");
    container.addProperty(L"z", L"", L"B", L"", L"");
    container.addProperty(L"y", L"", L"", L"", L"");
    container.addProperty(L"x", L"", L"A", L"", L"");
    container.addProperty(L"w", L"", L"B", L"", L"");
    container.addProperty(L"x", L"", L"", L"", L"");
    // Sorted by category first, with the empty category leading, then by name: x in no category
    // comes before y, and both come before A/x.
    EXPECT_EQ(Listed(container.getProperties(L"")), "/x,/y,A/x,B/w,B/z");
    EXPECT_EQ(Listed(container.getProperties(L"B")), "B/w,B/z");
    // A category that never had a property gives a null iterator here, while getPropertiesInOrder
    // below gives an empty one. Callers of getProperties therefore have to check for null.
    EXPECT_EQ(Listed(container.getProperties(L"never")), "null");
    EXPECT_EQ(Listed(container.getPropertiesInOrder(L"")), "B/z,/y,A/x,B/w,/x");
    EXPECT_EQ(Listed(container.getPropertiesInOrder(L"B")), "B/z,B/w");
    EXPECT_EQ(Listed(container.getPropertiesInOrder(L"never")), "");
    // findProperty with the empty category looks in that category only.
    EXPECT_EQ(container.findProperty(L"w", L""), nullptr);
    EXPECT_NE(container.findProperty(L"w", L"B"), nullptr);
    // Removes the last property of category A. The category stays known, so the next call gives an
    // empty iterator and not the null one of "never".
    container.removeProperty(container.findProperty(L"x", L"A"), true);
    EXPECT_EQ(Listed(container.getProperties(L"A")), "");
}

// Past its search a container finds by hash and leaves gaps in its order
// when a property goes: replacing and removing many keeps the order of
// addition, every find, and the count.
TEST(PropertyContainer, ALargeContainerReplacesAndRemovesInPlace)
{
    KVTPropertyContainer container;
    constexpr int Count = 300;
    // Gives each index its own name, n0 to n299; the loops put odd indexes in category "odd" and
    // even ones in none.
    auto name = [](int i) { return KVTString(("n" + std::to_string(i)).c_str()); };
    for (int i = 0; i < Count; ++i)
        container.addProperty(name(i), L"first", i % 2 ? L"odd" : L"", L"", L"");
    // Every third replaced (it moves to the end), every fifth removed.
    for (int i = 0; i < Count; i += 3)
        container.addProperty(name(i), L"second", i % 2 ? L"odd" : L"", L"", L"");
    // Takes out 60 of the 300, among them some that were just replaced, such as n15, and leaves
    // 240.
    for (int i = 0; i < Count; i += 5)
        container.removeProperty(container.findProperty(name(i), i % 2 ? L"odd" : L""), true);
    // Rebuilds the expected order in two passes: first the 160 survivors that were never replaced,
    // in their first order, then the 80 multiples of 3 that moved to the end. It starts odd/n1,
    // /n2, /n4, odd/n7.
    std::vector<std::string> expected;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < Count; ++i)
            if (i % 5 != 0 && (i % 3 == 0) == (pass == 1))
                expected.push_back(std::string(i % 2 ? "odd" : "") + "/n" + std::to_string(i));
    std::string joined;
    for (const std::string& e : expected)
        joined += (joined.empty() ? "" : ",") + e;
    EXPECT_EQ(container.propertyCount(), expected.size());
    for (int i = 0; i < Count; ++i) {
        KVTProperty* found = container.findProperty(name(i), i % 2 ? L"odd" : L"");
        if (i % 5 == 0) {
            EXPECT_EQ(found, nullptr) << i;
        } else {
            ASSERT_NE(found, nullptr) << i;
            EXPECT_TRUE(found->value() == (i % 3 == 0 ? L"second" : L"first")) << i;
        }
        // The right name with the wrong category must find nothing, whether or not the property
        // itself is still held.
        EXPECT_EQ(container.findProperty(name(i), i % 2 ? L"" : L"odd"), nullptr) << i;
    }
    EXPECT_EQ(Listed(container.getPropertiesInOrder(L"")), joined);
    // After the walk closed the gaps, changes still land in place.
    container.addProperty(name(1), L"third", L"odd", L"", L"");
    container.removeProperty(container.findProperty(name(2), L""), true);
    EXPECT_EQ(container.propertyCount(), expected.size() - 1);
    EXPECT_TRUE(container.findProperty(name(1), L"odd")->value() == L"third");
    EXPECT_EQ(container.findProperty(name(2), L""), nullptr);
    const std::string order = Listed(container.getPropertiesInOrder(L""));
    // The text after the last comma is the newest entry. The search below includes a comma after
    // "/n2" so that "/n22" and its like do not match.
    EXPECT_EQ(order.substr(order.rfind(',') + 1), "odd/n1");
    EXPECT_EQ(order.find("/n2,"), std::string::npos);
}

// A large container takes a property whose name no other property has
// without a probe: each way a newcomer can share that name (or be the held
// property itself) still replaces, or leaves in place, what it must.
TEST(PropertyContainer, ALargeContainerTellsEveryPropertyOfAHeldName)
{
    // The three results an add can have: the held object stays where it is, it is deleted in
    // favour of the newcomer, or both are kept.
    enum Outcome { LeftInPlace, Replaces, AddedBeside };
    struct Case {
        const char* what;
        // Receives the held property so that a row can return that same object or a copy of it.
        // Lambdas that capture nothing convert to this plain function pointer.
        KVTProperty* (*newcomer)(KVTProperty& held);
        bool own;
        Outcome outcome;
    };
    // Only name and category decide. A different value or type still replaces the held property,
    // while category d in place of c puts the newcomer beside it.
    const Case cases[] = {
        {"itself again", [](KVTProperty& held) { return &held; }, true, LeftInPlace},
        {"itself again, not owned", [](KVTProperty& held) { return &held; }, false, LeftInPlace},
        {"a copy (its key)", [](KVTProperty& held) { return new KVTProperty(held); }, true, Replaces},
        {"the same texts", [](KVTProperty&) { return new KVTProperty(L"a", L"w", L"c", L"", L""); }, true,
         Replaces},
        {"another type", [](KVTProperty&) { return new KVTProperty(L"a", L"w", L"c", L"t", L""); }, true,
         Replaces},
        {"another category", [](KVTProperty&) { return new KVTProperty(L"a", L"w", L"d", L"", L""); },
         true, AddedBeside},
    };
    for (const Case& c : cases) {
        int deleted = 0;
        KVTPropertyContainer container;
        // Ten other properties in the same category, so the tested one is the eleventh. None of
        // them is called a.
        for (int i = 0; i < 10; ++i)
            container.addProperty(KVTString(("n" + std::to_string(i)).c_str()), L"", L"c", L"", L"");
        auto* held = new CountedProperty(L"a", L"c", deleted);
        container.addProperty(held, true);
        KVTProperty* newcomer = c.newcomer(*held);
        // In the replacing rows this call deletes held, so the checks for them use only newcomer
        // and the counter.
        container.addProperty(newcomer, c.own);
        const std::string order = Listed(container.getPropertiesInOrder(L""));
        switch (c.outcome) {
        case LeftInPlace:
            EXPECT_EQ(deleted, 0) << c.what;
            EXPECT_EQ(container.propertyCount(), 11u) << c.what;
            EXPECT_EQ(container.findProperty(L"a", L"c"), held) << c.what;
            // The held property was added last and must still be last, as it has not moved.
            EXPECT_EQ(order.substr(order.rfind(',') + 1), "c/a") << c.what;
            break;
        case Replaces:
            EXPECT_EQ(deleted, 1) << c.what;
            EXPECT_EQ(container.propertyCount(), 11u) << c.what;
            EXPECT_EQ(container.findProperty(L"a", L"c"), newcomer) << c.what;
            // With the comma, this matches only an entry that has another behind it. The newcomer
            // is last, so a match would mean that the old entry is still listed.
            EXPECT_EQ(order.find("c/a,"), std::string::npos) << c.what;
            break;
        case AddedBeside:
            EXPECT_EQ(deleted, 0) << c.what;
            EXPECT_EQ(container.propertyCount(), 12u) << c.what;
            EXPECT_EQ(container.findProperty(L"a", L"c"), held) << c.what;
            EXPECT_EQ(container.findProperty(L"a", L"d"), newcomer) << c.what;
            break;
        }
    }
}

TEST(PropertyContainer, RemovesReturnsOrDeletes)
{
    int deleted = 0;
    KVTPropertyContainer container;
    KVTProperty* kept = new CountedProperty(L"a", L"", deleted);
    container.addProperty(kept, true);
    container.addProperty(new CountedProperty(L"b", L"", deleted), true);
    // With false the property is given back: its owner is cleared, nothing is deleted, and the
    // test must delete it later.
    container.removeProperty(kept, false);
    EXPECT_EQ(kept->owner(), nullptr);
    EXPECT_EQ(container.findProperty(L"a", L""), nullptr);
    // Another object with the pair of a held property removes the held one.
    KVTProperty lookalike(L"b", L"", L"", L"", L"");
    // The held b is found by its pair and deleted. The argument itself lives on the stack and is
    // not touched.
    container.removeProperty(&lookalike, true);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(container.propertyCount(), 0u);
    container.removeProperty(&lookalike, true); // nothing held: nothing happens
    // The second deletion counted: first the held b, now this property, which no container owns
    // any more.
    delete kept;
    EXPECT_EQ(deleted, 2);
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { container.removeProperty(nullptr, true); },
                                                    L"Property was null"));
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>([&] { container.addProperty(nullptr, true); },
                                                    L"Property was null"));
    EXPECT_TRUE(ThrowsKVT<KVTNullPointerException>(
        [&] { container.addPropertyContainer(nullptr); }, L"Property container was null"));
    // Owning itself would make a cycle in which the container deletes itself, so the call is
    // refused.
    EXPECT_TRUE(ThrowsKVT<KVTInvalidArgumentException>(
        [&] { container.addPropertyContainer(&container); },
        L"A property container cannot own itself"));
}

TEST(PropertyContainer, ForgetsAPropertyDeletedByItsOtherOwner)
{
    KVTPropertyContainer owner, observer;
    KVTProperty* shared = owner.addProperty(L"n", L"v", L"", L"", L"");
    // Taken over by observer, then back by owner: observer keeps watching it.
    observer.addProperty(shared, true);
    // Ownership goes back to the first container, but the observer keeps its entry and still finds
    // the property without owning it.
    shared->setOwner(owner);
    EXPECT_EQ(observer.findProperty(L"n", L""), shared);
    // Deleting the property through its owner must also take it out of the observer, which would
    // otherwise hold a pointer to freed memory.
    owner.removeProperty(shared, true);
    EXPECT_EQ(observer.findProperty(L"n", L""), nullptr);
    EXPECT_EQ(observer.propertyCount(), 0u);
}

TEST(PropertyContainer, WritesPropertiesWithIdAndReferences)
{
    KVTPropertyContainer container(L"P1");
    container.addProperty(L"a", L"1", L"", L"", L"");
    container.addProperty(L"b", L"2", L"c", L"", L"");
    EXPECT_EQ(PropertiesXML(container, eDescriptor | eLamina),
              "<lamina:Properties id=\"P1\"><lamina:Property name=\"a\" value=\"1\"/>"
              "<lamina:Property name=\"b\" value=\"2\" category=\"c\"/></lamina:Properties>");
    // In the manifest form the outer Properties element has no prefix while each Property inside
    // has "kvt:"; the descriptor form above prefixes both.
    EXPECT_EQ(PropertiesXML(container, eManifest),
              "<Properties id=\"P1\"><kvt:Property name=\"a\" value=\"1\"/>"
              "<kvt:Property name=\"b\" value=\"2\" category=\"c\"/></Properties>");

    KVTPropertyContainer a(L"a"), b(L"b");
    KVTPropertyContainer referring(L"R");
    referring.referencePropertyContainer(&a);
    // A null reference is ignored, so refs lists just a and b. Each id is followed by a space, the
    // last one too. The references alone are enough for the element to be written without any
    // property.
    referring.referencePropertyContainer(nullptr);
    referring.referencePropertyContainer(&b);
    EXPECT_EQ(PropertiesXML(referring, eContent), "<kvt:Properties id=\"R\" refs=\"a b \"/>");
}

TEST(PropertyContainer, OwnedContainersComeFirstAndEmptyOnesWriteNothing)
{
    KVTPropertyContainer outer(L"outer");
    KVTPropertyContainer* inner = new KVTPropertyContainer(L"inner");
    inner->addProperty(L"i", L"", L"", L"", L"");
    outer.addPropertyContainer(inner);
    // The outer container has no property of its own yet and writes no element; only the one it
    // owns appears.
    EXPECT_EQ(PropertiesXML(outer, eContent),
              "<kvt:Properties id=\"inner\"><kvt:Property name=\"i\"/></kvt:Properties>");
    outer.addProperty(L"o", L"", L"", L"", L"");
    EXPECT_EQ(PropertiesXML(outer, eContent),
              "<kvt:Properties id=\"inner\"><kvt:Property name=\"i\"/></kvt:Properties>"
              "<kvt:Properties id=\"outer\"><kvt:Property name=\"o\"/></kvt:Properties>");
    EXPECT_EQ(outer.findPropertyContainer(L"inner"), inner);
    // An empty id matches no container.
    EXPECT_EQ(outer.findPropertyContainer(L""), nullptr);
}

TEST(PropertyContainer, IdsAreAssignedOnceOnWriteAndKept)
{
    KVTPropertyContainer container;
    KVTPropertyContainer referenced;
    // Writing refs needs an id for the referenced container as well, so one write fills in both
    // empty ids.
    container.referencePropertyContainer(&referenced);
    std::string first = PropertiesXML(container, eContent);
    ASSERT_EQ(container.id().unitCount(), 22u);
    ASSERT_EQ(referenced.id().unitCount(), 22u);
    EXPECT_EQ(first, "<kvt:Properties id=\"" + KVTStringToUTF8(container.id()) + "\" refs=\"" +
                         KVTStringToUTF8(referenced.id()) + " \"/>");
    EXPECT_EQ(PropertiesXML(container, eContent), first);
}

TEST(PropertyContainer, MovesAndCopiesContainers)
{
    KVTPropertyContainer source;
    KVTPropertyContainer* owned = new KVTPropertyContainer(L"owned");
    KVTPropertyContainer referenced(L"ref");
    source.addPropertyContainer(owned);
    source.referencePropertyContainer(&referenced);
    source.addProperty(L"n", L"from source", L"", L"", L"");

    KVTPropertyContainer target;
    target.addProperty(L"n", L"old", L"", L"", L"");
    // Properties are copied as new objects, and the copy of n replaces the target's own. The
    // containers are shared: the target refers to both, those the source owns first, and the
    // source goes on owning its own.
    target.copy(source, false, false);
    EXPECT_EQ(target.findProperty(L"n", L"")->value(), L"from source");
    EXPECT_NE(target.findProperty(L"n", L""), source.findProperty(L"n", L""));
    tPropertyContainerList list;
    target.getReferencedPropertyContainers(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], owned);
    EXPECT_EQ(list[1], &referenced);

    {
        KVTPropertyContainer taker;
        // With both flags true ownership moves as well. The source still refers to the container
        // it gave away, so it now has two references and owns nothing.
        taker.copy(source, true, true);
        tPropertyContainerList takerOwned, sourceOwned, sourceReferenced;
        taker.getOwnedPropertyContainers(takerOwned);
        source.getOwnedPropertyContainers(sourceOwned);
        source.getReferencedPropertyContainers(sourceReferenced);
        ASSERT_EQ(takerOwned.size(), 1u);
        EXPECT_EQ(takerOwned[0], owned);
        EXPECT_EQ(sourceOwned.size(), 0u);
        EXPECT_EQ(sourceReferenced.size(), 2u); // the moved one is referenced now
    }
    // taker deleted owned; nobody else may touch it.
    tPropertyContainerList removed;
    // One of these pointers now names a deleted container, so source and target must let go of it
    // before they are used or destroyed.
    source.removeReferencedPropertyContainers(removed);
    target.removeAllPropertyContainers(removed);
    // The lists are added to, not cleared first: two references from the source and two from the
    // target. Only the size is read, because some entries point to freed memory.
    EXPECT_EQ(removed.size(), 4u);
}

TEST(PropertyContainer, ReleasingOwnedContainersAsReferencesKeepsThemAlive)
{
    KVTPropertyContainer* released = new KVTPropertyContainer(L"x");
    tPropertyContainerList list;
    {
        KVTPropertyContainer container;
        container.addPropertyContainer(released);
        // With true the container keeps a reference to what it releases. The caller gets the
        // pointers in list and becomes responsible for deleting them.
        container.removeOwnedPropertyContainers(list, true);
        tPropertyContainerList referenced, owned;
        container.getReferencedPropertyContainers(referenced);
        container.getOwnedPropertyContainers(owned);
        EXPECT_EQ(referenced.size(), 1u);
        EXPECT_EQ(owned.size(), 0u);
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->id(), L"x"); // still alive
    // The container has gone without deleting this one, so the test has to do it.
    delete released;
}

TEST(PropertyContainer, DeepOwnershipIsTakenApartWithoutRecursion)
{
    KVTPropertyContainer* root = new KVTPropertyContainer(L"root");
    KVTPropertyContainer* at = root;
    // Each of the 200,000 steps hangs a new container under the last one, with a property in it,
    // so taking the chain apart has to free properties at each level too. Nested destructor calls
    // could exhaust the stack here.
    for (int i = 0; i < 200000; ++i) {
        KVTPropertyContainer* next = new KVTPropertyContainer();
        next->addProperty(L"n", L"", L"", L"", L"");
        at->addPropertyContainer(next);
        at = next;
    }
    delete root;
}

TEST(PropertyContainer, ContainerListsKeepTheirOrderAtEverySize)
{
    // Sizes on both sides of the room a list keeps in place.
    for (int count : {0, 1, 2, 3, 4, 9}) {
        // Plain pointers, as the container owns these until they are released further down. Those
        // in named belong to the test and, being declared before the container, outlive it.
        std::vector<KVTPropertyContainer*> made;
        std::vector<std::unique_ptr<KVTPropertyContainer>> named;
        KVTPropertyContainer container;
        for (int i = 0; i < count; ++i) {
            made.push_back(new KVTPropertyContainer(KVTString(("o" + std::to_string(i)).c_str())));
            container.addPropertyContainer(made.back());
            named.push_back(std::make_unique<KVTPropertyContainer>(
                KVTString(("r" + std::to_string(i)).c_str())));
            container.referencePropertyContainer(named.back().get());
        }
        auto ids = [](const tPropertyContainerList& list) {
            std::string joined;
            for (std::size_t i = 0; i < list.size(); ++i)
                joined += KVTStringToUTF8(list[i]->id()) + " ";
            return joined;
        };
        std::string owned, referenced;
        for (int i = 0; i < count; ++i) {
            owned += "o" + std::to_string(i) + " ";
            referenced += "r" + std::to_string(i) + " ";
        }
        tPropertyContainerList all;
        // Owned containers come before referenced ones, whatever the order of the calls. For a
        // count of 2 the ids read "o0 o1 r0 r1 ".
        container.getAllPropertyContainers(all);
        EXPECT_EQ(ids(all), owned + referenced) << count;
        // With a count of 0 there is no last element, and calling back() on an empty vector is
        // undefined.
        if (count > 0) {
            EXPECT_EQ(container.findPropertyContainer(made.back()->id()), made.back()) << count;
        }
        // Owned ones become references after the named ones; none is lost.
        tPropertyContainerList released;
        // Released containers go behind the existing references, so the same example now reads "r0
        // r1 o0 o1 ".
        container.removeOwnedPropertyContainers(released, true);
        EXPECT_EQ(ids(released), owned) << count;
        tPropertyContainerList after;
        container.getAllPropertyContainers(after);
        EXPECT_EQ(ids(after), referenced + owned) << count;
        // Since the release no container owns these, so the loop frees them. The call after it
        // drops the references that are left over before the container itself is destroyed.
        for (KVTPropertyContainer* c : made)
            delete c;
        tPropertyContainerList dropped;
        container.removeReferencedPropertyContainers(dropped);
    }
}

// Where the compact storage of strings, properties and their containers can
// fail on its own: shared texts outliving one of their holders, small
// containers growing into keyed ones, observers held without a list, reused
// reference lists, copies taken from every home a string has.
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/Property.h"
#include "kvt/package/PropertySet.h"
#include "kvt/package/utility/CompactText.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvt/package/utility/SharedText.h"
#include "kvtcore/HashKernel.h"
#include "kvtcore/Owner.h"
#include "tests/kvt/support/MemoryPackage.h"
#include "tests/support/Objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

const char* const kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvt:Content version=\"1.0\">"
    "<kvt:SharedProperties><kvt:Properties id=\"s1\">"
    "<kvt:Property name=\"Mat\xc3\xa9rial\" value=\"Steel\" category=\"General\" units=\"kg\"/>"
    "</kvt:Properties></kvt:SharedProperties></kvt:Content>\n";

// Stores the document under the id with ".content.xml" added, then loads the content from there; a
// second call with the same id replaces the entry. The content is given the package's address, so
// callers declare the package first and it is destroyed last. If load throws, the unique_ptr
// deletes the half-read content on the way out.
std::unique_ptr<KVTContent> LoadedContent(KVTTest::MemoryPackage& package, const wchar_t* id,
                                   const char* document = kDocument)
{
    package.entries[KVTStringToUTF8(KVTString(id)) + ".content.xml"] = document;
    auto content = std::make_unique<KVTContent>(&package, KVTString(id));
    content->load(nullptr, KVTContentReader::eAll);
    return content;
}

// Null when there is no set s1 or when it lacks the property. The pointer is not the caller's to
// delete, and it must not be used once the content has been unloaded.
KVTProperty* Material(KVTContent& content)
{
    KVTPropertySet* const* set = content.sharedPropertySets().find(KVTString(L"s1"));
    return set ? (*set)->findProperty(KVTString(L"Mat\u00e9rial"), KVTString(L"General")) : nullptr;
}

// A property read from attribute texts, as a document's parse reads one.
std::unique_ptr<KVTProperty> ReadProperty(const char* name, const char* category)
{
    // Names and values alternate, and a null pointer ends the list. The strings are only pointed
    // to, so they have to live until parseAttributeList returns.
    const char* attributes[] = {"name", name, "category", category, "value", "v", nullptr};
    auto property = std::make_unique<KVTProperty>();
    property->parseAttributeList(attributes);
    return property;
}

// Properties of count names, each read twice (so found again): they pass
// through the few keys a thread remembers.
void ReadNamesTwice(const char* prefix, const char* category, int count)
{
    // Both properties are temporaries that die at the end of their statement, so afterwards no
    // property holds these keys. With prefix "scoped-" and count 40 the names run from scoped-0 to
    // scoped-39, which is 80 reads of 40 keys.
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        ReadProperty(name.c_str(), category);
        ReadProperty(name.c_str(), category);
    }
}

// One scenario of the table that the EachRow test runs. The text is the trace shown with a
// failure. An ASSERT inside check returns from that lambda alone, so the rows after it still run.
struct Row {
    const char* what;
    std::function<void()> check;
};

// Filled by Observer in the order the notices come. It is shared by the whole file, so a check has
// to clear it just before the deletion it wants to watch.
std::vector<const KVTOwner*> told;

class Observer : public KVTOwner {
public:
    void notifyOwnableDeletion(KVTOwnable&) override { told.push_back(this); }
};

// The rows share one process and one thread. Counts of held texts and keys are therefore compared
// with a number taken at the start of the row, not with zero. The names used in a counting row
// should be its own, as a text that is already held elsewhere would not raise the count.
const Row kRows[] = {
    {"names shared by two contents stay when one is unloaded",
     [] {
         KVTTest::MemoryPackage package;
         auto first = LoadedContent(package, L"first");
         auto second = LoadedContent(package, L"second");
         ASSERT_NE(Material(*first), nullptr);
         ASSERT_NE(Material(*second), nullptr);
         // Compares addresses, not letters: both properties must refer to the very same stored
         // text. The checks after the unload then show that the second content counts as a holder
         // in its own right.
         EXPECT_EQ(&Material(*first)->name(), &Material(*second)->name());
         first->unload();
         first.reset();
         KVTProperty* kept = Material(*second);
         ASSERT_NE(kept, nullptr);
         EXPECT_TRUE(kept->name() == L"Mat\u00e9rial");
         EXPECT_TRUE(kept->category() == L"General");
         EXPECT_TRUE(kept->units() == L"kg");
         EXPECT_TRUE(kept->value() == L"Steel");
     }},
    {"a copied property outlives its source, and the last holder frees the text",
     [] {
         // Taken before the first property exists, so that later counts are differences from it.
         const std::size_t before = KVTSharedText::Held();
         auto source = std::make_unique<KVTProperty>(L"only-here-name", L"v", L"only-here-category",
                                                     L"", L"");
         // Two new texts, the name and the category. The empty type and units add nothing to the
         // count, and neither does the value "v".
         EXPECT_EQ(KVTSharedText::Held(), before + 2);
         KVTProperty copy(*source);
         source.reset();
         EXPECT_TRUE(copy.name() == L"only-here-name");
         EXPECT_TRUE(copy.category() == L"only-here-category");
         EXPECT_EQ(copy.type().unitCount(), 0u);
         KVTProperty assigned;
         assigned = copy;
         // Overwriting copy takes away one more holder, while assigned still keeps the texts. When
         // assigned is overwritten too, nothing holds them and the count must be back at its
         // start.
         copy = KVTProperty();
         EXPECT_TRUE(assigned.name() == L"only-here-name");
         assigned = KVTProperty();
         EXPECT_EQ(KVTSharedText::Held(), before);
     }},
    {"a small container grown past its search keeps every property findable and in key order",
     [] {
         // Adds twelve different keys in the reverse of the expected order: i = 11 gives n1 in
         // "b", i = 10 gives n0 in "b", and 9 down to 0 give n9 to n0 in "a". An iterator that
         // simply followed insertion would fail the comparison below.
         KVTPropertyContainer container(L"c");
         for (int i = 11; i >= 0; --i)
             container.addProperty(KVTString(("n" + std::to_string(i % 10)).c_str()), L"v",
                                   KVTString(i < 10 ? "a" : "b"), L"", L"");
         std::vector<std::string> keyed;
         std::unique_ptr<KVTIterator<KVTProperty*>> all(container.getProperties(KVTString()));
         for (; all && all->valid(); all->next())
             keyed.push_back(KVTStringToUTF8(all->get()->category()) + "/" +
                             KVTStringToUTF8(all->get()->name()));
         // Category decides first and name second, which is why b/n0 comes after a/n9.
         const std::vector<std::string> expected = {"a/n0", "a/n1", "a/n2", "a/n3", "a/n4", "a/n5",
                                                    "a/n6", "a/n7", "a/n8", "a/n9", "b/n0", "b/n1"};
         EXPECT_EQ(keyed, expected);
         // A replacement after the index exists, and a find of each.
         container.addProperty(L"n3", L"w", L"a", L"", L"");
         ASSERT_NE(container.findProperty(L"n3", L"a"), nullptr);
         // The pair n3 and "a" was added twice, first with "v" and then with "w". The find must
         // reach the later value.
         EXPECT_TRUE(container.findProperty(L"n3", L"a")->value() == L"w");
         EXPECT_NE(container.findProperty(L"n1", L"b"), nullptr);
         // The name n2 exists in "a" only. Finding it under "b" would mean that the category had
         // been left out of the comparison.
         EXPECT_EQ(container.findProperty(L"n2", L"b"), nullptr);
     }},
    {"observers are told in address order, once, and an ownable without any holds none",
     [] {
         // Elements of one vector lie at rising addresses, so address order is index order here.
         // The vector must not grow afterwards, since that would move the observers away from the
         // addresses already registered.
         std::vector<Observer> observers(6);
         auto owned = std::make_unique<KVTProperty>();
         KVTProperty& watched = *owned;
         // Observer 3 is added twice and must still be told once. Of the six, 4 is removed and 1
         // goes with the release of its ownership, which leaves 0, 2, 3 and 5 for the expected
         // list.
         for (int i : {3, 0, 5, 1, 4, 3, 2})
             watched.addObserver(observers[i]);
         watched.removeObserver(observers[4]);
         EXPECT_TRUE(watched.isObservedBy(observers[5]));
         EXPECT_FALSE(watched.isObservedBy(observers[4]));
         // An observer that is also the owner: after the release it must have stopped observing as
         // well.
         watched.setOwner(observers[1]);
         EXPECT_TRUE(watched.releaseOwner(observers[1], true));
         EXPECT_FALSE(watched.isObservedBy(observers[1]));
         KVTProperty untouched;
         EXPECT_FALSE(untouched.isObservedBy(observers[0]));
         told.clear();
         // Deletes the property, which sends the notices. The reference watched is dangling from
         // here on.
         owned.reset();
         const std::vector<const KVTOwner*> expected = {&observers[0], &observers[2], &observers[3],
                                                        &observers[5]};
         EXPECT_EQ(told, expected);
     }},
    {"many distinct texts, released out of the order they came in, each read back until its last holder goes",
     [] {
         const std::size_t before = KVTSharedText::Held();
         constexpr int Count = 5000;
         std::vector<std::unique_ptr<KVTSharedText>> held;
         for (int i = 0; i < Count; ++i)
             held.push_back(std::make_unique<KVTSharedText>(KVTString(("distinct-" + std::to_string(i)).c_str())));
         // A second holder of distinct-7. It shares the entry made in the loop, so the count stays
         // at 5000 above the start, and it outlives held[7], which is released further down.
         KVTSharedText again(KVTString("distinct-7"));
         EXPECT_EQ(&again.text(), &held[7]->text());
         EXPECT_EQ(KVTSharedText::Held(), before + Count);
         // Every third, then the rest backwards: holes all over the table.
         for (int i = 0; i < Count; i += 3)
             held[i].reset();
         // Walks what the first pass left, from the end. Odd numbers are released right after
         // their text has been checked, so the survivors are the even numbers that 3 does not
         // divide: 2, 4, 8, 10 and so on.
         for (int i = Count - 1; i >= 0; --i) {
             if (!held[i])
                 continue;
             ASSERT_TRUE(held[i]->text() == KVTString(("distinct-" + std::to_string(i)).c_str())) << i;
             if (i % 2)
                 held[i].reset();
         }
         for (int i = 0; i < Count; ++i) {
             if (held[i]) {
                 // Found again past the holes, not made twice.
                 const KVTSharedText found(KVTString(("distinct-" + std::to_string(i)).c_str()));
                 // A search that stopped at a hole would miss the entry and store the text a
                 // second time, at another address. Equal letters alone would not show that, hence
                 // the comparison of addresses.
                 ASSERT_EQ(&found.text(), &held[i]->text()) << i;
             }
         }
         held.clear();
         EXPECT_TRUE(again.text() == L"distinct-7");
         // One text remains: distinct-7, kept by again although its place in the vector was
         // released long before.
         EXPECT_EQ(KVTSharedText::Held(), before + 1);
     }},
    {"the holds a thread's last text takes ahead for repeats go back as it moves on and as it ends",
     [] {
         const std::size_t before = KVTSharedText::Held();
         // Runs on a thread of its own so that the objects below end with it. Locals are destroyed
         // in reverse order, so others and repeats go first and last goes at the end, giving back
         // what it still holds before the join returns.
         std::thread([before] {
             KVTLastSharedText last;
             std::vector<KVTSharedText> repeats;
             // More repeats than are taken ahead at once.
             for (int i = 0; i < 150; ++i)
                 repeats.push_back(last.take("ahead-0"));
             EXPECT_EQ(&repeats.front().text(), &repeats.back().text());
             // 150 holders of one text count as one: Held counts texts, not holders.
             EXPECT_EQ(KVTSharedText::Held(), before + 1);
             // As many others as it keeps: the last takes the first's place.
             std::vector<KVTSharedText> others;
             // Starts at 1 and includes KeptTexts, so exactly KeptTexts new texts come in and
             // ahead-0 loses its place. The vector repeats alone keeps ahead-0 alive until it is
             // cleared.
             for (std::size_t i = 1; i <= KVTLastSharedText::KeptTexts; ++i)
                 others.push_back(last.take(("ahead-" + std::to_string(i)).c_str()));
             repeats.clear();
             EXPECT_EQ(KVTSharedText::Held(), before + KVTLastSharedText::KeptTexts)
                 << "the first went with its last holder";
             // The vector others begins with ahead-1, so ahead-2 is at index 1.
             EXPECT_EQ(&last.take("ahead-2").text(), &others[1].text());
         }).join();
         EXPECT_EQ(KVTSharedText::Held(), before);
     }},
    {"a batch's releases of more texts than it keeps apart all go back, and a text released in it is found again",
     [] {
         const std::size_t before = KVTSharedText::Held();
         // Five rounds of seven texts make 35 holders, five for each text. The same text comes
         // back every seventh place, so releases of one text are spread over both batches below.
         std::vector<std::unique_ptr<KVTSharedText>> held;
         for (int round = 0; round < 5; ++round)
             for (int text = 0; text < 7; ++text)
                 held.push_back(std::make_unique<KVTSharedText>(KVTString(("batched-" + std::to_string(text)).c_str())));
         {
             // The first 14 holders, rounds 0 and 1, go back inside the outer batch alone; the
             // other 21 go back inside the nested one.
             KVTSharedText::ReleaseBatch outer;
             for (std::size_t at = 0; at < 14; ++at)
                 held[at].reset();
             {
                 KVTSharedText::ReleaseBatch inner;
                 for (std::size_t at = 14; at < held.size(); ++at)
                     held[at].reset();
                 // By now the 35 holders are all released, but the batches have not finished.
                 // Asking for the text must still give a whole text, and this new holder has to be
                 // counted correctly when the batch ends.
                 const KVTSharedText again(KVTString("batched-3"));
                 EXPECT_TRUE(again.text() == L"batched-3");
             }
             // The end of the inner batch must not settle everything. The count can be back at its
             // start only once the outer batch has ended as well.
             EXPECT_GT(KVTSharedText::Held(), before) << "the outer batch still holds releases back";
         }
         EXPECT_EQ(KVTSharedText::Held(), before);
     }},
    {"properties of the same names made and dropped on several threads at once",
     [] {
         const std::size_t before = KVTSharedText::Held();
         std::vector<std::thread> threads;
         // Four threads share seven names and one category. Each turn drops both of its
         // properties, so the last holder of a text often goes on one thread while another is
         // asking for the same text.
         for (int t = 0; t < 4; ++t)
             threads.emplace_back([] {
                 for (int i = 0; i < 2000; ++i) {
                     KVTProperty made(KVTString(("threaded-" + std::to_string(i % 7)).c_str()), L"v",
                                      L"threaded-category", L"", L"");
                     KVTProperty copy(made);
                 }
             });
         for (std::thread& thread : threads)
             thread.join();
         // Compared after the joins only: while the threads run, the count changes from moment to
         // moment.
         EXPECT_EQ(KVTSharedText::Held(), before);
     }},
    {"keys of one name in many categories, read and made, are each found again and freed from wherever they are held, in any order",
     [] {
         const std::size_t keys = KVTProperty::HeldKeys(), texts = KVTSharedText::Held();
         constexpr int Categories = 20;
         // Filled completely before the first read. The attribute lists point into these strings,
         // so the vector must not grow while a list is in use.
         std::vector<std::string> categories;
         for (int i = 0; i < Categories; ++i)
             categories.push_back("many-category-" + std::to_string(i));
         auto read = [&](int i) {
             const char* attributes[] = {"name", "many-name", "category", categories[i].c_str(), nullptr};
             auto property = std::make_unique<KVTProperty>();
             property->parseAttributeList(attributes);
             return property;
         };
         // Each category gets three holders. Category i is at first[i] as read, at again[19 - i]
         // as made from decoded texts, and at again[20 + i] as read a second time.
         std::vector<std::unique_ptr<KVTProperty>> first, again;
         for (int i = 0; i < Categories; ++i)
             first.push_back(read(i));
         EXPECT_EQ(KVTProperty::HeldKeys(), keys + Categories);
         // Made from decoded texts, backwards, and read again: the same keys.
         for (int i = Categories - 1; i >= 0; --i)
             again.push_back(std::make_unique<KVTProperty>(L"many-name", L"v",
                                                           KVTString(categories[i].c_str()), L"", L""));
         for (int i = 0; i < Categories; ++i)
             again.push_back(read(i));
         EXPECT_EQ(KVTProperty::HeldKeys(), keys + Categories);
         // One name shared by the twenty keys, plus the twenty categories.
         EXPECT_EQ(KVTSharedText::Held(), texts + 1 + Categories);
         // The last holders of every third key, the newest first, then of the rest.
         for (int i = Categories - 1; i >= 0; --i) {
             // Here i is 18, 15, 12, 9, 6, 3 and 0. For 18 the holders are first[18], again[1] and
             // again[38]; once the three are gone, the key must be gone too. Seven categories are
             // emptied this way, so 13 of the 20 keys stay.
             if (i % 3 == 0) {
                 first[i].reset();
                 again[Categories - 1 - i].reset();
                 again[Categories + i].reset();
             }
         }
         EXPECT_EQ(KVTProperty::HeldKeys(), keys + Categories - 7);
         for (int i = 0; i < Categories; ++i) {
             // For these seven the order of the two ways is fixed: the read makes the key and the
             // constructor has to find it. Their places in the first half of again stay empty, so
             // these keys have two holders from now on.
             if (i % 3 == 0) {
                 // Made anew, then found again by the other road.
                 first[i] = read(i);
                 again[Categories + i] = std::make_unique<KVTProperty>(
                     L"many-name", L"w", KVTString(categories[i].c_str()), L"", L"");
             }
             ASSERT_TRUE(first[i]->category() == KVTString(categories[i].c_str())) << i;
             ASSERT_TRUE(again[Categories + i]->name() == L"many-name") << i;
             // Same address, so the read and the constructor ended at one key and not at two equal
             // ones.
             ASSERT_EQ(&first[i]->category(), &again[Categories + i]->category()) << i;
         }
         EXPECT_EQ(KVTProperty::HeldKeys(), keys + Categories);
         // Drops the even places first and then the rest, so that the keys are left in another
         // order than they were made in.
         for (int i = 0; i < Categories; i += 2)
             first[i].reset();
         first.clear();
         again.clear();
         EXPECT_EQ(KVTProperty::HeldKeys(), keys);
         EXPECT_EQ(KVTSharedText::Held(), texts);
     }},
    {"properties read from the same attribute texts on several threads, some dropped while others read, keep their texts",
     [] {
         const std::size_t keys = KVTProperty::HeldKeys(), texts = KVTSharedText::Held();
         std::vector<std::thread> threads;
         for (int t = 0; t < 4; ++t)
             threads.emplace_back([t] {
                 // Belongs to one thread and is destroyed when that thread's function returns, so
                 // no property is left by the time the joins are done.
                 std::vector<std::unique_ptr<KVTProperty>> kept;
                 for (int i = 0; i < 3000; ++i) {
                     // Eleven categories in turn, the same on each thread, so the threads keep
                     // meeting at the same keys.
                     const std::string category = "threaded-read-" + std::to_string(i % 11);
                     const char* attributes[] = {"name", "threaded-read", "category", category.c_str(),
                                                 "value", "v", nullptr};
                     auto property = std::make_unique<KVTProperty>();
                     property->parseAttributeList(attributes);
                     // A wrong text ends the whole program at once, on the thread that saw it.
                     if (property->category() != KVTString(category.c_str()))
                         std::abort();
                     // Keeps every fifth property, shifted by the thread's number: thread 0 keeps
                     // i = 5 while thread 1 keeps i = 4. The threads therefore hold on to
                     // different turns of the same keys.
                     if ((i + t) % 5 == 0)
                         kept.push_back(std::move(property));
                     // Beyond twenty the oldest is dropped, so properties made some hundred turns
                     // ago are released in the middle of new reads.
                     if (kept.size() > 20)
                         kept.erase(kept.begin());
                 }
             });
         for (std::thread& thread : threads)
             thread.join();
         EXPECT_EQ(KVTProperty::HeldKeys(), keys);
         EXPECT_EQ(KVTSharedText::Held(), texts);
     }},
    {"set labels, schema ids and set ids shared by two contents stay when one is unloaded",
     [] {
         KVTTest::MemoryPackage package;
         // The literal is broken after \xa4 because a hex escape takes in every hex digit that
         // follows. The b of the label would otherwise become part of the escape.
         const std::string labelled =
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvt:Content version=\"1.0\">"
             "<kvt:SharedProperties><kvt:Properties id=\"s1\" label=\"L\xc3\xa4" "bel\" "
             "schemaId=\"schema-1\" setId=\"set-1\"/></kvt:SharedProperties></kvt:Content>\n";
         package.entries["first.content.xml"] = labelled;
         package.entries["second.content.xml"] = labelled;
         auto first = std::make_unique<KVTContent>(&package, KVTString(L"first"));
         auto second = std::make_unique<KVTContent>(&package, KVTString(L"second"));
         first->load(nullptr, KVTContentReader::eAll);
         second->load(nullptr, KVTContentReader::eAll);
         KVTPropertySet* const* one = first->sharedPropertySets().find(KVTString(L"s1"));
         KVTPropertySet* const* two = second->sharedPropertySets().find(KVTString(L"s1"));
         ASSERT_TRUE(one && two);
         // The label is stored once for both sets, even though it came from two separate
         // documents.
         EXPECT_EQ(&(*one)->label(), &(*two)->label());
         // Set from its own text, and from the other set's before that one goes.
         (*two)->setLabel((*two)->label());
         (*two)->setSchemaId((*one)->schemaId());
         // The second set has just taken its schema id from the first set's text. From here on the
         // pointer one leads nowhere, and the second set has to keep its label, schema id and set
         // id alive by itself.
         first->unload();
         first.reset();
         EXPECT_TRUE((*two)->label() == L"L\u00e4bel");
         EXPECT_TRUE((*two)->schemaId() == L"schema-1");
         EXPECT_TRUE((*two)->setIdentifier() == L"set-1");
         (*two)->setLabel(KVTString());
         EXPECT_EQ((*two)->label().unitCount(), 0u);
     }},
    {"ids waiting for the end of the document resolve per element in the order named, to the last set of an id",
     [] {
         // Entity a names c, b, p2, s1 and p1 before the document has reached them, so none can be
         // resolved on the spot. The list also names x, which nothing defines, and has uneven
         // spaces, which must not produce empty ids. The id p1 is used twice, once in c and again
         // in d with a label.
         KVTTest::MemoryPackage package;
         auto content = LoadedContent(package, L"refs",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvt:Content version=\"1.0\">"
             "<kvt:Entities><kvt:Entity id=\"a\" entityRefs=\"  c  b x \" refs=\"p2 s1  p1\"/>"
             "<kvt:Entity id=\"b\" refs=\"p1\"/><kvt:Entity id=\"c\">"
             "<kvt:Properties id=\"p1\"/><kvt:Properties id=\"p2\"/></kvt:Entity>"
             "<kvt:Entity id=\"d\"><kvt:Properties id=\"p1\" label=\"later\"/></kvt:Entity>"
             "</kvt:Entities><kvt:SharedProperties><kvt:Properties id=\"s1\"/>"
             "</kvt:SharedProperties></kvt:Content>\n");
         // Nothing may be left waiting after the load, even though x matched no entity.
         EXPECT_EQ(content->pendingReferenceCount(), 0u);
         KVTEntity* a = *content->entities().find(KVTString(L"a"));
         KVTEntity* b = *content->entities().find(KVTString(L"b"));
         // Of "c b x" two remain, in the order they were named: c comes before b although b stands
         // first in the document.
         ASSERT_EQ(a->childEntities().size(), 2u);
         EXPECT_EQ(a->childEntities()[0], *content->entities().find(KVTString(L"c")));
         EXPECT_EQ(a->childEntities()[1], b);
         tPropertyContainerList named;
         a->getReferencedPropertyContainers(named);
         std::vector<std::string> ids;
         for (std::size_t i = 0; i < named.size(); ++i)
             ids.push_back(KVTStringToUTF8(named[i]->id()));
         // The order of the refs attribute again. In the document itself the sets come as p1, p2,
         // p1, s1.
         EXPECT_EQ(ids, (std::vector<std::string>{"p2", "s1", "p1"}));
         tPropertyContainerList ofB;
         b->getReferencedPropertyContainers(ofB);
         ASSERT_EQ(ofB.size(), 1u);
         // A later set of an id is the one its references reach.
         EXPECT_TRUE(ofB[0]->id() == L"p1");
         // The cast holds because p1 is declared as a property set. Its label tells the two sets
         // of that id apart: the one in c has none, the one in d says "later".
         EXPECT_TRUE(static_cast<KVTPropertySet*>(ofB[0])->label() == L"later");
         // Entities a and b both refer to p1 and must reach the same object.
         EXPECT_EQ(named[2], ofB[0]);
     }},
    {"a reference list handed on to the next element carries none of its ids, and relations answer per key in the order added",
     [] {
         KVTTest::MemoryPackage package;
         auto content = LoadedContent(package, L"lists",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvt:Content version=\"1.0\">"
             "<kvt:Features><kvt:Feature id=\"f1\"/><kvt:Feature id=\"f2\"/></kvt:Features>"
             "<kvt:Entities><kvt:Entity id=\"e1\"/><kvt:Entity id=\"e2\"/></kvt:Entities><kvt:Objects>"
             "<kvt:Object id=\"o1\" entityRef=\"e1\" featureRefs=\"f2 f1\" refs=\"p\"/>"
             "<kvt:Object id=\"o2\" entityRef=\"e2\"/>"
             "<kvt:Object id=\"o3\" entityRef=\"e1\" featureRefs=\"f2\"/>"
             "<kvt:Object id=\"o4\" entityRef=\"e1\"><kvt:Properties id=\"p\"/></kvt:Object>"
             "</kvt:Objects></kvt:Content>\n");
         // Dereferences the find without a check, so it may only be asked for ids that the
         // document above contains.
         auto object = [&](const wchar_t* id) { return *content->objects().find(KVTString(id)); };
         // Takes over the iterator and deletes it. A null iterator gives an empty list, so a
         // relation without matches does not crash the test.
         auto ids = [](KVTIterator<KVTObject*>* found) {
             std::unique_ptr<KVTIterator<KVTObject*>> owned(found);
             std::vector<std::string> out;
             for (; owned && owned->valid(); owned->next())
                 out.push_back(KVTStringToUTF8(owned->get()->id()));
             return out;
         };
         // These two follow directly after o1 and o3, which do name features, and o1 names a set
         // as well. A list that was reused without being emptied would show up here as references
         // that o2 and o4 never had.
         for (const wchar_t* id : {L"o2", L"o4"}) {
             EXPECT_EQ(object(id)->features().size(), 0u);
             tPropertyContainerList referenced;
             object(id)->getReferencedPropertyContainers(referenced);
             EXPECT_EQ(referenced.size(), 0u);
         }
         // One feature, f2. Three would mean that the two ids of o1 had been carried along.
         EXPECT_EQ(object(L"o3")->features().size(), 1u);
         KVTEntity* e1 = *content->entities().find(KVTString(L"e1"));
         KVTEntity* e2 = *content->entities().find(KVTString(L"e2"));
         KVTFeature* f1 = *content->features().find(KVTString(L"f1"));
         KVTFeature* f2 = *content->features().find(KVTString(L"f2"));
         // Three objects refer to e1, and they come back in document order. In the same way f2
         // finds o1 and o3, while f1 is named by o1 alone.
         EXPECT_EQ(ids(content->findObjectsByEntity(e1)), (std::vector<std::string>{"o1", "o3", "o4"}));
         EXPECT_EQ(ids(content->findObjectsByEntity(e2)), (std::vector<std::string>{"o2"}));
         EXPECT_EQ(ids(content->findObjectsByFeature(f2)), (std::vector<std::string>{"o1", "o3"}));
         EXPECT_EQ(ids(content->findObjectsByFeature(f1)), (std::vector<std::string>{"o1"}));
         content->unload();
         // After the unload the answer is null, not an iterator with nothing in it, so callers
         // have to test for it.
         EXPECT_EQ(content->findObjectsByEntity(e1), nullptr);
     }},
    {"strings copied and assigned from every home keep their text, mode and hash after the source is gone",
     [] {
         // Twenty units first, then three: this gives a short text in a buffer made for a long
         // one, a state that building the string directly from "abc" would not reach.
         KVTString heapShort(std::wstring(20, L'h').c_str());
         heapShort.assign(L"abc"); // stays in its heap buffer
         // What BuildFixedASCIIString returns is the caller's to delete, hence the unique_ptr
         // around both.
         std::unique_ptr<KVTString> narrowShort(KVTString::BuildFixedASCIIString("narrow"));
         std::unique_ptr<KVTString> narrowLong(KVTString::BuildFixedASCIIString(std::string(40, 'n').c_str()));
         std::vector<std::unique_ptr<KVTString>> sources;
         sources.push_back(std::make_unique<KVTString>(L"inline é"));
         sources.push_back(std::make_unique<KVTString>(std::wstring(15, L'f').c_str()));
         sources.push_back(std::make_unique<KVTString>(std::wstring(16, L's').c_str()));
         sources.push_back(std::make_unique<KVTString>(L"pair Ø3DÞ00 here and a long tail"));
         sources.push_back(std::make_unique<KVTString>(heapShort));
         sources.push_back(std::make_unique<KVTString>(*narrowShort));
         sources.push_back(std::make_unique<KVTString>(*narrowLong));
         for (auto& source : sources) {
             // The wide units are taken only from strings that are not fixed ASCII. For the others
             // the bytes are compared instead, so this stays empty.
             const std::wstring units = source->isFixedASCII() ? std::wstring() : std::wstring(*source);
             const std::size_t hash = source->hash();
             // Three ways to receive the text: a newly built copy, an assignment over 30 units,
             // and an assignment over 2 units. Each must drop what it had before and take on the
             // source's text and mode.
             KVTString copied(*source);
             KVTString onHeap(std::wstring(30, L'x').c_str());
             onHeap = *source;
             KVTString inlineBefore(L"in");
             inlineBefore = *source;
             const bool narrow = source->isFixedASCII();
             // Copied into a std::string now, because the source and its bytes are gone after the
             // reset below.
             const std::string bytes = narrow ? source->asciiText() : std::string();
             // Deleted before the checks, so a copy that still leaned on the source's buffer would
             // be reading freed memory.
             source.reset();
             for (const KVTString* made : {&copied, &onHeap, &inlineBefore}) {
                 EXPECT_EQ(made->isFixedASCII(), narrow);
                 EXPECT_EQ(made->hash(), hash);
                 if (narrow)
                     EXPECT_EQ(std::string(made->asciiText()), bytes);
                 else
                     EXPECT_EQ(std::wstring(*made), units);
             }
             EXPECT_TRUE(copied == onHeap && onHeap == inlineBefore);
         }
     }},
    {"properties of one name and category but other units hold keys of their own, a partial parse keeps the rest, and the last holder frees the key",
     [] {
         const std::size_t keys = KVTProperty::HeldKeys(), texts = KVTSharedText::Held();
         {
             // A key is made up of name, category, type and units, not of the value. So kg and
             // kgAgain share one key in spite of the values 1 and 3, while g has another: two
             // keys. Their texts are the name, the category, "kg" and "g": four.
             KVTProperty kg(L"key-mass", L"1", L"key-physical", L"", L"kg");
             KVTProperty g(L"key-mass", L"2", L"key-physical", L"", L"g");
             KVTProperty kgAgain(L"key-mass", L"3", L"key-physical", L"", L"kg");
             EXPECT_EQ(KVTProperty::HeldKeys(), keys + 2);
             EXPECT_EQ(KVTSharedText::Held(), texts + 4);
             EXPECT_EQ(&kg.name(), &g.name());
             EXPECT_TRUE(kg.units() == L"kg" && g.units() == L"g" && kgAgain.units() == L"kg");
             // Only the attribute present changes: the name, category and value stay.
             const char* unitsOnly[] = {"units", "mg", nullptr};
             // The new units give kgAgain a third key. They must not change the key it shared with
             // kg, which has to go on saying "kg".
             kgAgain.parseAttributeList(unitsOnly);
             EXPECT_TRUE(kgAgain.units() == L"mg");
             EXPECT_TRUE(kgAgain.name() == L"key-mass" && kgAgain.category() == L"key-physical");
             EXPECT_TRUE(kgAgain.value() == L"3");
             EXPECT_TRUE(kg.units() == L"kg");
             EXPECT_EQ(KVTProperty::HeldKeys(), keys + 3);
             const char* valueOnly[] = {"value", "4", nullptr};
             // The value is outside the key, so this changes g alone and leaves the number of keys
             // as it was.
             g.parseAttributeList(valueOnly);
             EXPECT_TRUE(g.units() == L"g" && g.value() == L"4");
             // A copy shares its source's key and outlives it.
             auto source = std::make_unique<KVTProperty>(L"key-only", L"v", L"", L"key-type", L"");
             KVTProperty copy(*source);
             source.reset();
             EXPECT_TRUE(copy.name() == L"key-only" && copy.type() == L"key-type");
             EXPECT_EQ(copy.category().unitCount(), 0u);
             // kg was the last holder of its key, as kgAgain had moved on to "mg". That key goes
             // and the one of "key-only" stays, so the count is three again: g, mg and key-only.
             kg = copy;
             EXPECT_TRUE(kg.name() == L"key-only" && kg.units().unitCount() == 0);
             EXPECT_EQ(KVTProperty::HeldKeys(), keys + 3);
             // A property of no name, category, type or units holds no key.
             KVTProperty bare(L"", L"v", L"", L"", L"");
             EXPECT_EQ(KVTProperty::HeldKeys(), keys + 3);
             EXPECT_EQ(bare.name().unitCount(), 0u);
         }
         // The block has ended, so its properties are destroyed and the counts must be exactly
         // where they began.
         EXPECT_EQ(KVTProperty::HeldKeys(), keys);
         EXPECT_EQ(KVTSharedText::Held(), texts);
     }},
    {"properties read from the same attribute texts share a key that their last holder still frees, and one read again after is made anew",
     [] {
         const std::size_t keys = KVTProperty::HeldKeys(), texts = KVTSharedText::Held();
         // The list is taken by value, so adding the closing null does not touch the caller's
         // vector, and mass can be read again and again.
         auto read = [](std::vector<const char*> attributes) {
             attributes.push_back(nullptr);
             auto property = std::make_unique<KVTProperty>();
             property->parseAttributeList(attributes.data());
             return property;
         };
         // Two special points of the parse are built in. The category carries a "kvt:" prefix and
         // must count as a plain category, and units appears twice, of which the first, "kg", must
         // win.
         const std::vector<const char*> mass = {"name", "read-m\xc3\xa4ss", "kvt:category", "read-physical",
                                                "units", "kg", "value", "1", "units", "ignored"};
         // The second round repeats everything after the keys were freed in the first, so a key
         // that a thread remembered but no longer holds must be made anew and not be used as it
         // was.
         for (int round = 0; round < 2; ++round) {
             auto first = read(mass);
             auto second = read(mass);
             // Same texts in other attributes, or one more, are another key.
             auto moved = read({"name", "read-physical", "category", "read-m\xc3\xa4ss", "units", "kg"});
             auto typed = read({"name", "read-m\xc3\xa4ss", "category", "read-physical", "units", "kg",
                                "type", "t"});
             // An empty name with just a value: this property takes no key and does not count
             // below.
             auto empty = read({"name", "", "value", "only"});
             EXPECT_EQ(&first->name(), &second->name());
             EXPECT_TRUE(first->name() == L"read-m\u00e4ss" && first->category() == L"read-physical");
             EXPECT_TRUE(first->units() == L"kg" && second->value() == L"1");
             EXPECT_TRUE(moved->name() == L"read-physical" && moved->category() == L"read-m\u00e4ss");
             EXPECT_TRUE(typed->type() == L"t" && first->type().unitCount() == 0);
             EXPECT_EQ(empty->name().unitCount(), 0u);
             EXPECT_TRUE(empty->value() == L"only");
             // First and second share one key, moved has its own because name and category are
             // exchanged, and typed has its own because of the type: three.
             EXPECT_EQ(KVTProperty::HeldKeys(), keys + 3);
             first.reset();
             EXPECT_TRUE(second->units() == L"kg");
             second.reset();
             moved.reset();
             typed.reset();
             // Outside a read scope, remembering a key does not hold it. As soon as the properties
             // are gone, the count falls back.
             EXPECT_EQ(KVTProperty::HeldKeys(), keys);
             EXPECT_EQ(KVTSharedText::Held(), texts);
         }
         // Many combinations through the few remembered ones.
         std::vector<std::unique_ptr<KVTProperty>> many;
         std::vector<std::string> names;
         // Forty entries, but i % 20 makes only twenty different names. The strings stay in this
         // vector because the reads take pointers into them.
         for (int i = 0; i < 40; ++i)
             names.push_back("read-" + std::to_string(i % 20));
         for (int i = 0; i < 40; ++i)
             many.push_back(read({"name", names[i].c_str()}));
         for (int i = 0; i < 40; ++i)
             ASSERT_TRUE(many[i]->name() == KVTString(names[i].c_str())) << i;
         // 3 and 23 both give read-3. They were read twenty names apart, and the second still had
         // to find the key of the first.
         EXPECT_EQ(&many[3]->name(), &many[23]->name());
         EXPECT_EQ(KVTProperty::HeldKeys(), keys + 20);
         many.clear();
         EXPECT_EQ(KVTProperty::HeldKeys(), keys);
     }},
    {"a key more properties take in a read scope than its entry counts at once lives while any holds it, and its last holder frees it once the scope is gone",
     [] {
         const std::size_t keys = KVTProperty::HeldKeys(), texts = KVTSharedText::Held();
         auto read = [](const char* name) { return ReadProperty(name, "counted"); };
         std::vector<std::unique_ptr<KVTProperty>> held;
         {
             // Closed before the last checks, so that the scope's own hold is gone and only the
             // properties keep the key.
             const KVTProperty::ReadScope scope;
             for (int i = 0; i < 150; ++i)
                 held.push_back(read("counted-name"));
             // Most go while the scope holds the key.
             held.erase(held.begin(), held.begin() + 140);
             // The hundred and fifty reads made one key.
             EXPECT_EQ(KVTProperty::HeldKeys(), keys + 1);
             // The entry becomes others' while ten still hold the key.
             ReadNamesTwice("counted-", "counted", 40);
             for (int i = 0; i < 70; ++i)
                 held.push_back(read("counted-name"));
         }
         // The ten left over and the seventy read after the other names came through all share one
         // key. Had the later ones missed it, there would be two.
         EXPECT_EQ(KVTProperty::HeldKeys(), keys + 1);
         for (const auto& property : held)
             ASSERT_TRUE(property->name() == L"counted-name" && property->category() == L"counted");
         // Leaves one property, which alone must keep the key. The clear after it takes the last
         // holder away.
         held.resize(1);
         EXPECT_EQ(KVTProperty::HeldKeys(), keys + 1);
         held.clear();
         EXPECT_EQ(KVTProperty::HeldKeys(), keys);
         EXPECT_EQ(KVTSharedText::Held(), texts);
     }},
    {"keys read within a read scope stay held until the outermost scope ends, as many as the thread remembers, and a parse lets go of its own, ended well or not",
     [] {
         const std::size_t keys = KVTProperty::HeldKeys(), texts = KVTSharedText::Held();
         auto read = [](const char* name) { return ReadProperty(name, "scoped"); };
         // A key remembered before the scope, taken in it: held from then on.
         auto before = read("scoped-before");
         {
             const KVTProperty::ReadScope outer;
             {
                 const KVTProperty::ReadScope inner;
                 auto first = read("scoped-name");
                 auto second = read("scoped-name");
                 auto again = read("scoped-before");
                 EXPECT_EQ(&first->name(), &second->name());
                 EXPECT_EQ(&before->name(), &again->name());
                 // Two keys: scoped-name, made in this scope, and scoped-before, which was there
                 // earlier and has now been taken in it too.
                 EXPECT_EQ(KVTProperty::HeldKeys(), keys + 2);
                 before.reset();
                 first.reset();
                 second.reset();
                 again.reset();
                 // No property holds either key any longer, so what keeps them is the scope.
                 EXPECT_EQ(KVTProperty::HeldKeys(), keys + 2);
             }
             // Leaving the inner scope must let go of nothing while the outer one is still open.
             EXPECT_EQ(KVTProperty::HeldKeys(), keys + 2);
             auto third = read("scoped-name");
             EXPECT_TRUE(third->name() == L"scoped-name" && third->category() == L"scoped");
             // Many keys through the few remembered, each found again (so
             // held): each let go once its entry is another key's.
             ReadNamesTwice("scoped-", "scoped", 40);
             // An upper limit, not an exact number: 1 for the key that third holds, and 8 for the
             // ones that may still be remembered. Without letting go, the forty names would all be
             // counted here.
             EXPECT_LE(KVTProperty::HeldKeys(), keys + 1 + 8);
             EXPECT_TRUE(third->name() == L"scoped-name");
             // Texts in the same order over and over, each a prefix of the
             // next or longer by one: each property gets its own.
             const char* const cycle[] = {"scoped-a", "scoped-ab", "scoped-a", "scoped-", "scoped-abc"};
             for (int round = 0; round < 4; ++round)
                 for (const char* name : cycle)
                     ASSERT_TRUE(read(name)->name() == KVTString(name)) << round << name;
         }
         EXPECT_EQ(KVTProperty::HeldKeys(), keys);
         EXPECT_EQ(KVTSharedText::Held(), texts);

         const std::string property = "<kvt:Property name=\"scoped-parsed\" value=\"1\" category=\"scoped\"/>";
         const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvt:Content version=\"1.0\">"
                                  "<kvt:SharedProperties><kvt:Properties id=\"s1\">" +
                                  property + "</kvt:Properties></kvt:SharedProperties></kvt:Content>\n";
         // The same start as the good document, but the set is closed by the end tag of another
         // element. The parse therefore fails after the property has been read, at a time when its
         // key is already held.
         const std::string bad = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvt:Content version=\"1.0\">"
                                 "<kvt:SharedProperties><kvt:Properties id=\"s1\">" +
                                 property + "</kvt:Object></kvt:Content>\n";
         KVTTest::MemoryPackage package;
         auto content = LoadedContent(package, L"scoped", good.c_str());
         // The load has ended and with it the scope of the parse, so the one key left is held by
         // the property in the content.
         EXPECT_EQ(KVTProperty::HeldKeys(), keys + 1);
         content.reset();
         EXPECT_EQ(KVTProperty::HeldKeys(), keys);
         // The exception leaves in the middle of the parse. The count after it shows that both the
         // half-read content and the scope of the parse have let go.
         EXPECT_THROW(LoadedContent(package, L"scoped-bad", bad.c_str()), KVTIOException);
         EXPECT_EQ(KVTProperty::HeldKeys(), keys);
         EXPECT_EQ(KVTSharedText::Held(), texts);
     }},
    {"ids beyond ASCII waiting for the end of the document resolve to their sets",
     [] {
         KVTTest::MemoryPackage package;
         // Entity a refers to ids that come later in the document. One has a letter of two UTF-8
         // bytes and the other a character of four, so the waiting ids must come through with
         // their full text.
         auto content = LoadedContent(package, L"wide",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvt:Content version=\"1.0\">"
             "<kvt:Entities><kvt:Entity id=\"a\" refs=\"p\xc3\xa9 s\xf0\x9f\x98\x80\"/>"
             "<kvt:Entity id=\"b\"><kvt:Properties id=\"p\xc3\xa9\"/></kvt:Entity></kvt:Entities>"
             "<kvt:SharedProperties><kvt:Properties id=\"s\xf0\x9f\x98\x80\"/>"
             "</kvt:SharedProperties></kvt:Content>\n");
         KVTEntity* a = *content->entities().find(KVTString(L"a"));
         tPropertyContainerList named;
         a->getReferencedPropertyContainers(named);
         ASSERT_EQ(named.size(), 2u);
         EXPECT_TRUE(named[0]->id() == L"p\u00e9");
         EXPECT_TRUE(named[1]->id() == KVTString("s\xf0\x9f\x98\x80"));
         // The letter s and one character beyond sixteen bits, which the string stores as a
         // surrogate pair: 1 + 2 = 3 units.
         EXPECT_EQ(named[1]->id().unitCount(), 3u);
     }},
    {"an ordered vector moved keeps its elements and leaves an empty one that takes new ones",
     [] {
         // The second entry is 40 units long while the first is short, so the move is tried with
         // both lengths of text.
         tUnresolvedList list;
         list.push_back({1, KVTString(L"a b")});
         list.push_back({2, KVTString(std::wstring(40, L'z').c_str())});
         tUnresolvedList moved(std::move(list));
         ASSERT_EQ(moved.size(), 2u);
         EXPECT_TRUE(moved[1].ids == std::wstring(40, L'z').c_str());
         // Reading list after it was moved from is intended: the type has to leave it empty and
         // usable, and the next push_back relies on that.
         EXPECT_EQ(list.size(), 0u);
         list.push_back({3, KVTString(L"c")});
         tUnresolvedList assigned;
         assigned.push_back({9, KVTString(L"gone")});
         // The target already has an element, code 9, which must be gone afterwards. The first
         // code is then 1, and list keeps the one entry it was given in between.
         assigned = std::move(moved);
         ASSERT_EQ(assigned.size(), 2u);
         EXPECT_EQ(assigned[0].code, 1);
         EXPECT_EQ(list.size(), 1u);
     }},
    {"what a document read made outlives its content and may be let go of on another thread",
     [] {
         // Enough objects for many of the reader's chunks.
         std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvt:Content "
                                "version=\"1.0\"><kvt:Entities><kvt:Entity id=\"e\"/>"
                                "</kvt:Entities><kvt:Objects>";
         // Every object has its own set and property with the number in the text, so what is read
         // later can be matched to its object.
         for (int i = 0; i < 3000; ++i)
             document += "<kvt:Object id=\"o" + std::to_string(i) +
                         "\" entityRef=\"e\"><kvt:Properties id=\"p" + std::to_string(i) +
                         "\"><kvt:Property name=\"Name\" value=\"Part " + std::to_string(i) +
                         " of the long list\"/></kvt:Properties></kvt:Object>";
         document += "</kvt:Objects></kvt:Content>\n";
         KVTTest::MemoryPackage package;
         auto content = LoadedContent(package, L"kept", document.c_str());
         std::vector<KVTProperty*> properties;
         tPropertyContainerList sets;
         // One from the beginning, one from the middle and one from the end of the document.
         for (int i : {0, 1499, 2999}) {
             KVTObject* const* object =
                 content->objects().find(KVTString(("o" + std::to_string(i)).c_str()));
             ASSERT_NE(object, nullptr);
             // Called with false, the removal hands the sets over without deleting them. From here
             // on they belong to this row, which deletes them at the end.
             tPropertyContainerList owned;
             (*object)->removeOwnedPropertyContainers(owned, false);
             ASSERT_EQ(owned.size(), 1u);
             KVTProperty* property = owned[0]->findProperty(L"Name", L"");
             ASSERT_NE(property, nullptr);
             // Taken out of its set before the set is deleted, again with false, so property and
             // set are two separate things to delete and neither is deleted twice.
             owned[0]->removeProperty(property, false);
             properties.push_back(property);
             sets.push_back(owned[0]);
         }
         // A property replaced in a set read is deleted at once.
         KVTObject* const* other = content->objects().find(KVTString(L"o7"));
         ASSERT_NE(other, nullptr);
         (*other)->findPropertySet(L"p7", KVTPropertySet::ContainerId)
             ->addProperty(L"Name", L"replaced", L"", L"", L"");
         // The content goes first. The texts read next belong to objects that were taken out of it
         // and must not depend on it any more.
         content.reset();
         // Index 1 belongs to o1499 and index 2 to o2999, following the list of numbers above.
         EXPECT_TRUE(properties[1]->value() == L"Part 1499 of the long list");
         EXPECT_TRUE(sets[2]->id() == L"p2999");
         // Deletes on a thread other than the one that read the document. Capturing by reference
         // is fine because the join waits until the thread has finished with both vectors.
         std::thread([&] {
             for (KVTProperty* property : properties)
                 delete property;
             for (std::size_t i = 0; i < sets.size(); ++i)
                 delete sets[i];
         }).join();
     }},
};

// A value held in every form the compact text has, read back from a string
// and from UTF-8 alike: the same string again, its count, its comparisons,
// copies and moves.
struct TextCase {
    const char* what;
    KVTString text;
};

// The string built is deleted on return and a copy handed out. This relies on copies keeping the
// fixed-ASCII mode.
KVTString FixedASCII(const char* text)
{
    std::unique_ptr<KVTString> made(KVTString::BuildFixedASCIIString(text));
    return *made;
}

TEST(CompactStorage, SetTextsReadAreTheDecodedStringsShared)
{
    struct Case {
        const char* name;
        const char* utf8;
        KVTString decoded;
    };
    // The order matters: "Identity" comes twice in a row and is followed by its own beginning,
    // "Ident", so a text taken over from the read before would be noticed. The fifth literal is
    // broken because the e after \x9F would count as a hex digit.
    const Case cases[] = {
        {"empty", "", KVTString()},
        {"ASCII", "Identity", KVTString(L"Identity")},
        {"the same again", "Identity", KVTString(L"Identity")},
        {"a prefix of the one before", "Ident", KVTString(L"Ident")},
        {"two bytes a unit", "Gr\xC3\xB6\xC3\x9F" "e", KVTString(L"Gr\u00F6\u00DFe")},
        {"beyond sixteen bits", "a\xF0\x9F\x98\x80", KVTString("a\xF0\x9F\x98\x80")},
    };
    for (const Case& c : cases) {
        // Holds the text before anything is parsed, so the entry exists and the sets have to find
        // it. Its address is what their labels are compared with.
        const KVTSharedText held(c.decoded);
        const char* attributes[] = {"id", "p1", "label", c.utf8, "schemaId", c.utf8, "setId", c.utf8, nullptr};
        tUnresolvedList unresolved;
        KVTPropertySet set;
        // The same text arrives in three fields of one set, so each field is checked both for its
        // content and for not getting in the way of the others.
        set.parseAttributeList(attributes, unresolved);
        EXPECT_TRUE(set.label() == c.decoded) << c.name;
        EXPECT_TRUE(set.schemaId() == c.decoded) << c.name;
        EXPECT_TRUE(set.setIdentifier() == c.decoded) << c.name;
        // Read into a set already holding another text.
        KVTPropertySet other(KVTString(L"before"));
        other.parseAttributeList(attributes, unresolved);
        EXPECT_TRUE(other.label() == c.decoded) << c.name;
        // The same entry as every other holder of the text.
        EXPECT_EQ(&set.label(), &held.text()) << c.name;
        EXPECT_EQ(&other.label(), &held.text()) << c.name;
    }
}

// A thread's last text keeps a short text held for the next read of its
// field, and lets a long one go with its last holder.
TEST(CompactStorage, ALongTextReadOnceIsNotKeptByItsThread)
{
    const std::size_t before = KVTSharedText::Held();
    KVTLastSharedText last;
    // One byte over KeptBytes, the shortest length that must not be kept.
    const std::string shortText = "schema.short", longText(KVTLastSharedText::KeptBytes + 1, 'x');
    {
        const KVTSharedText held = last.take(shortText.c_str());
        EXPECT_TRUE(held.text() == KVTString(shortText.c_str()));
    }
    // The holder is gone, yet one text remains: last still keeps the short one.
    EXPECT_EQ(KVTSharedText::Held(), before + 1);
    {
        const KVTSharedText held = last.take(longText.c_str());
        EXPECT_TRUE(held.text() == KVTString(longText.c_str()));
        // The short text, which is kept, and the long one, which lives through held.
        EXPECT_EQ(KVTSharedText::Held(), before + 2);
        // Asked again, the same text while it is held.
        EXPECT_EQ(&last.take(longText.c_str()).text(), &held.text());
    }
    // The long text went with its holder, and reading it did not push out the short one.
    EXPECT_EQ(KVTSharedText::Held(), before + 1);
}

// Texts that take turns in a field (a section's descriptor and preview
// roles) stay kept, each read again as the text it was; a text read after
// the kept ones are full lets the oldest go.
TEST(CompactStorage, ALastTextKeepsTheTextsThatTakeTurns)
{
    const std::size_t before = KVTSharedText::Held();
    KVTLastSharedText last;
    std::vector<std::string> texts;
    // The condition is <=, so there is one text more than can be kept. The last of them is set
    // aside for the end of the test.
    for (std::size_t i = 0; i <= KVTLastSharedText::KeptTexts; ++i)
        texts.push_back("role.turn" + std::to_string(i));
    std::vector<const void*> first;
    // The holder returned by take is a temporary, so only last keeps these texts. The identities
    // stay comparable because the entries are not freed in between.
    for (std::size_t i = 0; i < KVTLastSharedText::KeptTexts; ++i)
        first.push_back(last.take(texts[i].c_str()).identity());
    EXPECT_EQ(KVTSharedText::Held(), before + KVTLastSharedText::KeptTexts);
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < KVTLastSharedText::KeptTexts; ++i) {
            const KVTSharedText again = last.take(texts[i].c_str());
            // The same identity as at the first read: the entry was found, not made again after
            // being dropped.
            EXPECT_EQ(again.identity(), first[i]) << texts[i];
            EXPECT_TRUE(again.text() == KVTString(texts[i].c_str())) << texts[i];
        }
    EXPECT_EQ(KVTSharedText::Held(), before + KVTLastSharedText::KeptTexts);
    // The text left over. One comes in and one goes out, so the count below does not change.
    const KVTSharedText next = last.take(texts.back().c_str());
    EXPECT_TRUE(next.text() == KVTString(texts.back().c_str()));
    // The oldest went with its last holder; the newest took its place.
    EXPECT_EQ(KVTSharedText::Held(), before + KVTLastSharedText::KeptTexts);
    EXPECT_TRUE(last.take("").text() == KVTString());
}

// A string can hold a unit wider than 16 bits (it is not UTF-16, but
// nothing refuses it): the value keeps it as it stands.
TEST(CompactStorage, AUnitWiderThanSixteenBitsIsKept)
{
    // The character is written as one wide unit here. Built from UTF-8 it would be a surrogate
    // pair, and the count below would be 4 and not 3.
    const wchar_t units[] = {L'a', static_cast<wchar_t>(0x1F600), L'b', 0};
    const KVTString wide(units);
    KVTCompactText held(wide);
    EXPECT_EQ(held.unitCount(), 3u);
    EXPECT_TRUE(held == wide);
    EXPECT_TRUE(held.text() == wide);
    EXPECT_TRUE(held == units);
}

TEST(CompactStorage, ValuesReadBackAsTheirStrings)
{
    // "object-00000001" has 7 + 8 = 15 units and "object-000000012" has 7 + 9 = 16, so the two
    // stand on either side of the inline limit.
    const TextCase cases[] = {
        {"empty", KVTString()},
        {"short ASCII", KVTString(L"12.25")},
        {"ASCII of 15, the longest inline", KVTString(L"object-00000001")},
        {"ASCII of 16", KVTString(L"object-000000012")},
        {"long ASCII", KVTString(L"Part number 12345 of a much longer list of parts")},
        {"short beyond ASCII", KVTString(L"\u00e9t\u00e9")},
        {"long beyond ASCII", KVTString(L"Mat\u00e9rial of the frame \u20ac 12")},
        {"a surrogate pair", KVTString("\xf0\x9f\x98\x80 smile")},
        {"fixed ASCII", FixedASCII("narrow text")},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        KVTCompactText held(c.text);
        EXPECT_EQ(held.unitCount(), c.text.unitCount());
        EXPECT_EQ(held.empty(), c.text.unitCount() == 0);
        const KVTString back = held.text();
        // The fixed-ASCII mode survives being held, except for an empty text, which comes back as
        // an ordinary string.
        EXPECT_EQ(back.isFixedASCII(), c.text.isFixedASCII() && c.text.unitCount() != 0);
        EXPECT_TRUE(back == c.text);
        EXPECT_TRUE(held == c.text);
        EXPECT_TRUE(held == held.text());
        // Tables of these texts are searched with strings.
        EXPECT_EQ(held.hash(), c.text.hash());
        if (!back.isFixedASCII()) {
            EXPECT_TRUE(held.holdsUnits(static_cast<const wchar_t*>(back), back.unitCount()));
        }
        if (!c.text.isFixedASCII()) {
            EXPECT_TRUE(held == static_cast<const wchar_t*>(c.text));
            EXPECT_EQ(held == L"", false);
            // Read from UTF-8 it is the same again.
            const std::string utf8 = KVTStringToUTF8(c.text);
            // The other way in: assignUTF8 decodes the bytes itself and must arrive at a value
            // equal to the one made from the string.
            KVTCompactText read;
            read.assignUTF8(utf8.c_str());
            EXPECT_TRUE(read == c.text);
            EXPECT_TRUE(read == held);
        }
        // A null pointer equals the empty text and no other.
        EXPECT_EQ(held == static_cast<const wchar_t*>(nullptr), c.text.unitCount() == 0);
        // One unit more or less is another text.
        KVTString longer(c.text.isFixedASCII() ? KVTString(L"narrow text") : c.text);
        longer.append(L"x");
        EXPECT_FALSE(held == longer);
        EXPECT_FALSE(held == static_cast<const wchar_t*>(longer));
        EXPECT_FALSE(held == KVTCompactText(longer));
        if (!c.text.isFixedASCII() && c.text.unitCount() != 0) {
            EXPECT_FALSE(held.holdsUnits(static_cast<const wchar_t*>(longer), longer.unitCount()));
            // The right beginning but one unit too few: for "12.25" it asks about "12.2". A
            // comparison that only looked at the units given would say yes.
            EXPECT_FALSE(held.holdsUnits(static_cast<const wchar_t*>(longer), c.text.unitCount() - 1));
        }
        // Lists of ids are looked up by their ASCII bytes; a fixed-ASCII
        // string is no wide text of any units.
        if (c.text.isFixedASCII()) {
            // The 11 is the full length of "narrow text", so the refusal comes from the form and
            // not from a wrong count.
            EXPECT_FALSE(held.holdsUnits("narrow text", 11));
        } else {
            const std::string bytes = KVTStringToUTF8(c.text);
            // True for no bytes at all, so the empty text is expected to hold zero bytes. A text
            // beyond ASCII is expected to refuse even its own UTF-8 bytes.
            const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                           [](char b) { return static_cast<unsigned char>(b) < 0x80; });
            EXPECT_EQ(held.holdsUnits(bytes.data(), bytes.size()), ascii);
            if (ascii && !bytes.empty()) {
                EXPECT_FALSE(held.holdsUnits(bytes.data(), bytes.size() - 1));
                const std::string more = bytes + "x";
                EXPECT_FALSE(held.holdsUnits(more.data(), more.size()));
                // The hash over the plain bytes must be the string's own, or a lookup by bytes
                // would search in the wrong place.
                EXPECT_EQ(KVTHashUnitsOf(bytes.data(), bytes.size()), c.text.hash());
            }
        }
        KVTCompactText copy(held), assigned;
        assigned = copy;
        EXPECT_TRUE(copy.text() == c.text);
        EXPECT_TRUE(assigned.text() == c.text);
        // Takes the content out of copy, which has been checked by now and is not used again.
        KVTCompactText moved(std::move(copy));
        EXPECT_TRUE(moved.text() == c.text);
        assigned = KVTCompactText(KVTString(L"other"));
        EXPECT_TRUE(assigned == L"other");
        assigned = held;
        // Assigning a value to itself: releasing the old text before taking the new one would lose
        // it.
        assigned = KVTTest::Itself(assigned);
        EXPECT_TRUE(assigned.text() == c.text);
    }
    KVTCompactText read;
    // Null is accepted and read as an empty text.
    read.assignUTF8(nullptr);
    EXPECT_TRUE(read.empty());
    // Bytes that are not UTF-8 become what the string makes of them.
    read.assignUTF8("bad \xff byte");
    EXPECT_TRUE(read == KVTString("bad \xff byte"));
}

// Two pages, the second unreadable: a text ending at the first's edge is
// read with nothing past its end to spare.
class GuardedPage {
public:
    GuardedPage() : _page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))
    {
        // Asks for both pages in one piece, so that they are certain to be neighbours. The
        // protection below works on whole pages, hence the size from sysconf.
        void* room = mmap(nullptr, 2 * _page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not null. It is turned into null so that
        // one test covers every failure.
        _room = room == MAP_FAILED ? nullptr : static_cast<char*>(room);
        // Without the protection a read past the end would go unnoticed, so in that case the pages
        // are given back and ready answers false.
        if (_room && mprotect(_room + _page, _page, PROT_NONE) != 0) {
            munmap(_room, 2 * _page);
            _room = nullptr;
        }
    }
    ~GuardedPage()
    {
        if (_room)
            munmap(_room, 2 * _page);
    }
    // A copy would hold the same address, and the two destructors would unmap it twice.
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;
    bool ready() const noexcept { return _room != nullptr; }
    // The bytes, zero-terminated, their zero the page's last byte.
    const char* atEdge(const std::string& bytes)
    {
        // With a page of 4096 bytes and a text of 3, the text starts at 4092 and its zero is at
        // 4095; byte 4096 is already the unreadable page. The text has to be shorter than a page,
        // and every call overwrites the one before.
        char* text = _room + _page - 1 - bytes.size();
        std::memcpy(text, bytes.data(), bytes.size());
        text[bytes.size()] = 0;
        return text;
    }

private:
    std::size_t _page;
    char* _room;
};

// UTF-8 is told from ASCII by any byte of it, wherever it stands against
// the words the bytes are read in, and however the text starts against
// them: each text ends at a page's edge, so that a read past its end
// faults.
TEST(CompactStorage, AByteBeyondASCIIIsSeenAtEveryPlace)
{
    GuardedPage page;
    ASSERT_TRUE(page.ready());
    const struct {
        const char* what;
        const char* bytes;
        bool oneUnit; // read as one unit in place of the letter it replaces
    } beyond[] = {
        {"a letter of two bytes", "\xc3\xa9", true},
        {"a lone byte beyond ASCII", "\x80", false},
        {"the highest byte", "\xff", false},
    };
    // The end stays in place while the length grows, so the start moves back by one byte each
    // time. The lengths 0 to 40 therefore cover each position of the start against a word of eight
    // bytes, with several words in between.
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string ascii(length, 'a');
        SCOPED_TRACE(length);
        KVTCompactText read;
        read.assignUTF8(page.atEdge(ascii));
        std::uint32_t count = 0;
        const char* bytes = read.asciiBytes(count);
        // Not null even for length 0: an empty text counts as ASCII with a count of 0.
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(bytes, count), ascii);
        for (const auto& high : beyond) {
            SCOPED_TRACE(high.what);
            for (std::size_t at = 0; at < length; ++at) {
                SCOPED_TRACE(at);
                std::string utf8 = ascii;
                // One letter is replaced by one or two bytes. With two, the text is a byte longer
                // and so starts a byte earlier, but it still reads as the same number of units.
                utf8.replace(at, 1, high.bytes);
                read.assignUTF8(page.atEdge(utf8));
                // Null is the answer for a text that is not pure ASCII, wherever the one odd byte
                // stands.
                EXPECT_EQ(read.asciiBytes(count), nullptr);
                EXPECT_TRUE(read == KVTString(utf8.c_str()));
                if (high.oneUnit) {
                    EXPECT_EQ(read.unitCount(), length);
                }
            }
        }
    }
}

// What is asked of a kept hash in turn, the same text again or another of
// the same length or form, is each text's own hash.
TEST(CompactStorage, AKeptHashIsEachTextsOwn)
{
    // The neighbours are chosen on purpose: the same text twice, then another of equal length,
    // then the first again, and also changes between empty, short, longer, accented and
    // fixed-ASCII texts.
    const KVTString texts[] = {
        KVTString(),           KVTString(L"object-1"), KVTString(L"object-1"),
        KVTString(L"object-2"), KVTString(L"object-1"), KVTString(L"object-000000012"),
        KVTString(L"object-000000012"), KVTString(L"\u00e9t\u00e9"), KVTString(),
        FixedASCII("narrow text"), KVTString(L"object-2"),
    };
    // One object for the whole run. What it remembers from the text before is exactly what might
    // give a wrong answer for the next.
    KVTKeptHash kept;
    for (const KVTString& text : texts) {
        SCOPED_TRACE(KVTStringToUTF8(text));
        const KVTCompactText held(text);
        EXPECT_EQ(kept.of(held), text.hash());
    }
}

// Stored texts of one length, each made where the last was freed: the block
// mostly comes back at the same address, so the two texts' 16 bytes match
// and only their contents tell them apart. Nothing else is made in between.
TEST(CompactStorage, AKeptHashIsNotTakenForAStoredTextsBytes)
{
    const KVTString texts[] = {KVTString(L"object-000000012"), KVTString(L"object-000000013"),
                               KVTString(L"object-000000012"), KVTString(L"object-000000014")};
    // The room for the results is made before the loop and the comparison comes after it, so no
    // allocation of the test's own gets between freeing one text and making the next.
    std::size_t got[std::size(texts)] = {};
    KVTKeptHash kept;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        // Dies at the end of each turn, which is what gives its block back before the next text is
        // made.
        const KVTCompactText held(texts[i]);
        got[i] = kept.of(held);
    }
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(got[i], texts[i].hash()) << "text " << i;
}

// Ordered as their strings are, whatever forms the two take.
TEST(CompactStorage, TextsCompareAsTheirStrings)
{
    // To be compared with the a and \xffff further down. As whole units 0x1F600 is the larger; cut
    // to 16 bits it would be 0xF600 and fall below 0xFFFF, turning the order round.
    const wchar_t wider[] = {L'a', static_cast<wchar_t>(0x1F600), 0};
    KVTString texts[] = {
        KVTString(),
        KVTString(L"a"),
        KVTString(L"ab"),
        KVTString(L"object-00000001"),
        KVTString(L"object-000000012"),
        KVTString(L"object-00000002"),
        KVTString(L"Part number 12345 of a much longer list of parts"),
        KVTString(L"Part number 12345 of a much longer list of part"),
        KVTString(L"\u00e9t\u00e9"),
        KVTString(L"\u00e9t\u00e9 and a much longer text beyond ASCII"),
        KVTString(L"z\u00e9"),
        KVTString("\xf0\x9f\x98\x80 smile"),
        KVTString(wider),
        KVTString(L"a\xffff"),
        KVTString(), // a zero unit, below
        *std::unique_ptr<KVTString>(KVTString::BuildFixedASCIIString("object-00000001")),
        *std::unique_ptr<KVTString>(KVTString::BuildFixedASCIIString("a much longer fixed-ASCII text")),
    };
    // Given with its length, because a zero inside would end the text early otherwise. The 14 is
    // the place of the second empty string in the list, so an entry added above it must move this
    // number too.
    texts[14].assign("a\0b", 3);
    // Compares every text with every other in both directions and with itself, 17 times 17 pairs,
    // so mixed forms such as short against long or wide against fixed ASCII come up from both
    // sides.
    for (const KVTString& a : texts) {
        for (const KVTString& b : texts) {
            SCOPED_TRACE(a.isFixedASCII() ? std::string(a.asciiText()) : KVTStringToUTF8(a));
            SCOPED_TRACE(b.isFixedASCII() ? std::string(b.asciiText()) : KVTStringToUTF8(b));
            const KVTCompactText heldA(a), heldB(b);
            // A fixed-ASCII right side is refused as the string refuses it.
            bool before = false, refused = false;
            try {
                // The string's own comparison sets the expectation. If it throws, the held texts
                // must throw the same exception.
                before = a < b;
            } catch (const KVTNotImplementedException&) {
                refused = true;
            }
            if (refused)
                EXPECT_THROW((void)(heldA < heldB), KVTNotImplementedException);
            else
                EXPECT_EQ(heldA < heldB, before);
            EXPECT_EQ(heldA == heldB, a == b);
        }
    }
}

// Runs the rows in table order on one thread, so whatever that thread remembers from one row is
// still there in the next. The trace names the row in which a check failed.
TEST(CompactStorage, EachRow)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        row.check();
    }
}

} // namespace

// Where the compact storage of strings, properties and their containers can
// fail on its own: shared texts outliving one of their holders, small
// containers growing into keyed ones, observers held without a list.
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/Property.h"
#include "kvt/package/PropertySet.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvt/package/utility/SharedText.h"
#include "kvtcore/Owner.h"
#include "tests/kvt/support/MemoryPackage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;

namespace {

const char* const kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvt:Content version=\"1.0\">"
    "<kvt:SharedProperties><kvt:Properties id=\"s1\">"
    "<kvt:Property name=\"Mat\xc3\xa9rial\" value=\"Steel\" category=\"General\" units=\"kg\"/>"
    "</kvt:Properties></kvt:SharedProperties></kvt:Content>\n";

std::unique_ptr<KVTContent> Loaded(KVTTest::MemoryPackage& package, const wchar_t* id)
{
    package.entries[KVTStringToUTF8(KVTString(id)) + ".content.xml"] = kDocument;
    auto content = std::make_unique<KVTContent>(&package, KVTString(id));
    content->load(nullptr, KVTContentReader::eAll);
    return content;
}

KVTProperty* Material(KVTContent& content)
{
    KVTPropertySet* const* set = content.sharedPropertySets().find(KVTString(L"s1"));
    return set ? (*set)->findProperty(KVTString(L"Mat\u00e9rial"), KVTString(L"General")) : nullptr;
}

struct Row {
    const char* what;
    std::function<void()> check;
};

std::vector<const KVTOwner*> told;

class Observer : public KVTOwner {
public:
    void notifyOwnableDeletion(KVTOwnable&) override { told.push_back(this); }
};

const Row kRows[] = {
    {"names shared by two contents stay when one is unloaded",
     [] {
         KVTTest::MemoryPackage package;
         auto first = Loaded(package, L"first");
         auto second = Loaded(package, L"second");
         ASSERT_NE(Material(*first), nullptr);
         ASSERT_NE(Material(*second), nullptr);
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
         const std::size_t before = KVTSharedText::Held();
         auto source = std::make_unique<KVTProperty>(L"only-here-name", L"v", L"only-here-category",
                                                     L"", L"");
         EXPECT_EQ(KVTSharedText::Held(), before + 2);
         KVTProperty copy(*source);
         source.reset();
         EXPECT_TRUE(copy.name() == L"only-here-name");
         EXPECT_TRUE(copy.category() == L"only-here-category");
         EXPECT_EQ(copy.type().unitCount(), 0u);
         KVTProperty assigned;
         assigned = copy;
         copy = KVTProperty();
         EXPECT_TRUE(assigned.name() == L"only-here-name");
         assigned = KVTProperty();
         EXPECT_EQ(KVTSharedText::Held(), before);
     }},
    {"a small container grown past its search keeps every property findable and in key order",
     [] {
         KVTPropertyContainer container(L"c");
         for (int i = 11; i >= 0; --i)
             container.addProperty(KVTString(("n" + std::to_string(i % 10)).c_str()), L"v",
                                   KVTString(i < 10 ? "a" : "b"), L"", L"");
         std::vector<std::string> keyed;
         std::unique_ptr<KVTIterator<KVTProperty*>> all(container.getProperties(KVTString()));
         for (; all && all->valid(); all->next())
             keyed.push_back(KVTStringToUTF8(all->get()->category()) + "/" +
                             KVTStringToUTF8(all->get()->name()));
         const std::vector<std::string> expected = {"a/n0", "a/n1", "a/n2", "a/n3", "a/n4", "a/n5",
                                                    "a/n6", "a/n7", "a/n8", "a/n9", "b/n0", "b/n1"};
         EXPECT_EQ(keyed, expected);
         // A replacement after the index exists, and a find of each.
         container.addProperty(L"n3", L"w", L"a", L"", L"");
         ASSERT_NE(container.findProperty(L"n3", L"a"), nullptr);
         EXPECT_TRUE(container.findProperty(L"n3", L"a")->value() == L"w");
         EXPECT_NE(container.findProperty(L"n1", L"b"), nullptr);
         EXPECT_EQ(container.findProperty(L"n2", L"b"), nullptr);
     }},
    {"observers are told in address order, once, and an ownable without any holds none",
     [] {
         std::vector<Observer> observers(6);
         auto owned = std::make_unique<KVTProperty>();
         KVTProperty& watched = *owned;
         for (int i : {3, 0, 5, 1, 4, 3, 2})
             watched.addObserver(observers[i]);
         watched.removeObserver(observers[4]);
         EXPECT_TRUE(watched.isObservedBy(observers[5]));
         EXPECT_FALSE(watched.isObservedBy(observers[4]));
         watched.setOwner(observers[1]);
         EXPECT_TRUE(watched.releaseOwner(observers[1], true));
         EXPECT_FALSE(watched.isObservedBy(observers[1]));
         KVTProperty untouched;
         EXPECT_FALSE(untouched.isObservedBy(observers[0]));
         told.clear();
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
         KVTSharedText again(KVTString("distinct-7"));
         EXPECT_EQ(&again.text(), &held[7]->text());
         EXPECT_EQ(KVTSharedText::Held(), before + Count);
         // Every third, then the rest backwards: holes all over the table.
         for (int i = 0; i < Count; i += 3)
             held[i].reset();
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
                 ASSERT_EQ(&found.text(), &held[i]->text()) << i;
             }
         }
         held.clear();
         EXPECT_TRUE(again.text() == L"distinct-7");
         EXPECT_EQ(KVTSharedText::Held(), before + 1);
     }},
    {"properties of the same names made and dropped on several threads at once",
     [] {
         const std::size_t before = KVTSharedText::Held();
         std::vector<std::thread> threads;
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
         EXPECT_EQ(KVTSharedText::Held(), before);
     }},
    {"set labels, schema ids and set ids shared by two contents stay when one is unloaded",
     [] {
         KVTTest::MemoryPackage package;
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
         EXPECT_EQ(&(*one)->label(), &(*two)->label());
         // Set from its own text, and from the other set's before that one goes.
         (*two)->setLabel((*two)->label());
         (*two)->setSchemaId((*one)->schemaId());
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
         KVTTest::MemoryPackage package;
         package.entries["refs.content.xml"] =
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kvt:Content version=\"1.0\">"
             "<kvt:Entities><kvt:Entity id=\"a\" entityRefs=\"  c  b x \" refs=\"p2 s1  p1\"/>"
             "<kvt:Entity id=\"b\" refs=\"p1\"/><kvt:Entity id=\"c\">"
             "<kvt:Properties id=\"p1\"/><kvt:Properties id=\"p2\"/></kvt:Entity>"
             "<kvt:Entity id=\"d\"><kvt:Properties id=\"p1\" label=\"later\"/></kvt:Entity>"
             "</kvt:Entities><kvt:SharedProperties><kvt:Properties id=\"s1\"/>"
             "</kvt:SharedProperties></kvt:Content>\n";
         KVTContent content(&package, KVTString(L"refs"));
         content.load(nullptr, KVTContentReader::eAll);
         EXPECT_EQ(content.pendingReferenceCount(), 0u);
         KVTEntity* a = *content.entities().find(KVTString(L"a"));
         KVTEntity* b = *content.entities().find(KVTString(L"b"));
         ASSERT_EQ(a->childEntities().size(), 2u);
         EXPECT_EQ(a->childEntities()[0], *content.entities().find(KVTString(L"c")));
         EXPECT_EQ(a->childEntities()[1], b);
         tPropertyContainerList named;
         a->getReferencedPropertyContainers(named);
         std::vector<std::string> ids;
         for (std::size_t i = 0; i < named.size(); ++i)
             ids.push_back(KVTStringToUTF8(named[i]->id()));
         EXPECT_EQ(ids, (std::vector<std::string>{"p2", "s1", "p1"}));
         tPropertyContainerList ofB;
         b->getReferencedPropertyContainers(ofB);
         ASSERT_EQ(ofB.size(), 1u);
         // A later set of an id is the one its references reach.
         EXPECT_TRUE(ofB[0]->id() == L"p1");
         EXPECT_TRUE(static_cast<KVTPropertySet*>(ofB[0])->label() == L"later");
         EXPECT_EQ(named[2], ofB[0]);
     }},
};

TEST(CompactStorage, EachRow)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        row.check();
    }
}

} // namespace

// Documents built to be long or deep: what they read into and write back as,
// and how much of them one question walks.
#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvt/package/DefinedObject.h"
#include "kvt/package/ObjectDefinition.h"
#include "kvt/package/Property.h"
#include "kvt/package/reader/XMLParseLoop.h"
#include "kvt/package/utility/PropertyContainer.h"
#include "kvt/presentation/ContentPresentation.h"
#include "kvt/presentation/ContentPresentationNode.h"
#include "kvtcore/BufferInputStream.h"
#include "kvtcore/Pointer.h"
#include "tests/kvt/support/LongDocuments.h"
#include "tests/kvt/support/MemoryPackage.h"
#include "tests/kvt/support/XMLSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;
using KVTTest::MemoryPackage;
using KVTTest::Text;

namespace {

// ------------------------------------------------------------ definitions

void Read(KVTObjectDefinition& definition, const std::string& document)
{
    KVTBufferInputStream stream(document.data(), document.size());
    KVTXMLParseLoop::parse(definition, stream);
}

// category/name=value of the properties of instance "i", in their order.
std::string Collected(KVTObjectDefinition& definition)
{
    std::unique_ptr<KVTPropertyContainer> merged(
        definition.getInstanceProperties(definition.findInstance(L"i")));
    KVTPointer<KVTIterator<KVTProperty*>> all(merged->getPropertiesInOrder(KVTString()));
    std::string out;
    for (; all.get() && all->valid(); all->next())
        out += Text(all->get()->name()) + "=" + Text(all->get()->value()) + " ";
    return out;
}

std::string Property(const std::string& name, const std::string& value)
{
    return "<Property name=\"" + name + "\" value=\"" + value + "\"/>";
}

TEST(LongDocuments, ASetNamedTwiceIsCollectedOnce)
{
    constexpr int levels = 24;
    KVTObjectDefinition plain(nullptr);
    Read(plain, KVTTest::PropertySetChain(levels, false));
    const std::string expected = Collected(plain);
    EXPECT_EQ(plain.setsEntered(), std::size_t(levels + 1));
    EXPECT_NE(expected.find("shared=0 "), std::string::npos); // s0's own wins

    KVTObjectDefinition doubled(nullptr);
    Read(doubled, KVTTest::PropertySetChain(levels, true));
    EXPECT_EQ(Collected(doubled), expected);
    EXPECT_EQ(doubled.setsEntered(), std::size_t(levels + 1));

    // Read twice, every set names the next one twice.
    KVTObjectDefinition twice(nullptr);
    Read(twice, KVTTest::PropertySetChain(levels, false));
    Read(twice, KVTTest::PropertySetChain(levels, false));
    EXPECT_EQ(Collected(twice), expected);
    EXPECT_EQ(twice.setsEntered(), std::size_t(levels + 1));
}

// The collection as a walk that takes every set each time it is reached
// (later additions replacing and moving to the end), over graphs without
// cycles: what collecting each set once must give.
TEST(LongDocuments, CollectingOnceGivesWhatCollectingEveryTimeGives)
{
    std::mt19937 random(35);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const int sets = 2 + static_cast<int>(random() % 7);
        std::vector<std::vector<int>> refs(sets);
        std::vector<std::vector<std::pair<std::string, std::string>>> properties(sets);
        std::string document = "<ObjectDefinition>";
        for (int s = 0; s < sets; ++s) {
            // References only to later sets; repeats and diamonds welcome.
            const int count = s + 1 < sets ? static_cast<int>(random() % 4) : 0;
            std::string text;
            for (int r = 0; r < count; ++r) {
                refs[s].push_back(s + 1 + static_cast<int>(random() % (sets - s - 1)));
                text += "s" + std::to_string(refs[s].back()) + " ";
            }
            std::string own;
            for (const char* name : {"a", "b", "c"})
                if (random() % 2) {
                    properties[s].emplace_back(name, std::to_string(s));
                    own += Property(name, std::to_string(s));
                }
            document += "<Properties id=\"s" + std::to_string(s) + "\" refs=\"" + text + "\">" +
                        own + Property("x" + std::to_string(s), "v") + "</Properties>";
            properties[s].emplace_back("x" + std::to_string(s), "v");
        }
        std::vector<int> roots;
        std::string rootText;
        for (int r = 0, count = 1 + static_cast<int>(random() % 3); r < count; ++r) {
            roots.push_back(static_cast<int>(random() % sets));
            rootText += "s" + std::to_string(roots.back()) + " ";
        }
        document += "<Instances><Instance id=\"i\"><Properties refs=\"" + rootText +
                    "\"/></Instance></Instances></ObjectDefinition>";

        std::vector<std::pair<std::string, std::string>> model;
        std::function<void(int)> collect = [&](int s) {
            for (int next : refs[s])
                collect(next);
            for (const auto& property : properties[s]) {
                model.erase(std::remove_if(model.begin(), model.end(),
                                           [&](const auto& held) { return held.first == property.first; }),
                            model.end());
                model.push_back(property);
            }
        };
        for (int root : roots)
            collect(root);
        std::string expected;
        for (const auto& [name, value] : model)
            expected += name + "=" + value + " ";

        KVTObjectDefinition definition(nullptr);
        Read(definition, document);
        EXPECT_EQ(Collected(definition), expected);
        EXPECT_LE(definition.setsEntered(), std::size_t(sets));
    }
}

// --------------------------------------------------------------- contents

std::string ContentDocument(const std::string& body)
{
    return "<kvt:Content version=\"1.0\">" + body + "</kvt:Content>";
}

// The content read from document, owned with its package.
struct ReadContent {
    MemoryPackage package;
    std::unique_ptr<KVTContent> content;

    explicit ReadContent(const std::string& document)
    {
        package.entries["c.content.xml"] = document;
        content = std::make_unique<KVTContent>(&package, KVTString(L"c"));
        content->load(nullptr, KVTContentReader::eAll);
    }
};

template <class Vector>
std::string SpacedIds(const Vector& elements)
{
    std::string out;
    for (std::size_t i = 0; i < elements.size(); ++i)
        out += Text(elements[i]->id()) + " ";
    return out;
}

TEST(LongDocuments, AHundredThousandMembersWriteAndReadBackEqual)
{
    constexpr int members = 100000;
    KVTContentManager manager(nullptr);
    KVTContent* built = manager.addContent(L"c", nullptr);
    KVTEntity* entity = built->addEntity(nullptr, L"e");
    KVTGroup* group = built->addGroup(L"g");
    for (int i = 0; i < members; ++i) {
        // SpacedIds out of table order, so the members' order is the document's.
        const std::wstring id = L"o" + std::to_wstring((i * 7919) % members);
        group->members().push_back(built->addObject(entity, nullptr, id.c_str()));
    }
    const std::string written = KVTTest::WrittenXML(*built, eContent);

    ReadContent read(written);
    KVTGroup* const* back = read.content->groups().find(L"g");
    ASSERT_TRUE(back);
    ASSERT_EQ((*back)->members().size(), std::size_t(members));
    EXPECT_EQ(SpacedIds((*back)->members()), SpacedIds(group->members()));
    EXPECT_EQ(KVTTest::WrittenXML(*read.content, eContent), written);
}

TEST(LongDocuments, MembersKeepTheDocumentsOrder)
{
    // Members of group "x", or children of entity "x": as read, and once
    // merged into an empty content as a package save does (which takes a
    // repeated member once).
    static const struct {
        const char* body;
        const char* read;
        const char* saved;
    } cases[] = {
        // h is defined after the group that names it; o (an object read
        // after the groups) is never found.
        {"<Entities><Entity id=\"e\"/></Entities><Groups><Group id=\"g\"/>"
         "<Group id=\"x\" contentElementRefs=\"g h o\"/><Group id=\"h\"/></Groups>"
         "<Objects><Object id=\"o\" entityRef=\"e\"/></Objects>",
         "g h ", "g h "},
        {"<Groups><Group id=\"x\" contentElementRefs=\"a b c d\"/><Group id=\"d\"/>"
         "<Group id=\"b\"/></Groups>",
         "b d ", "b d "},
        {"<Entities><Entity id=\"e\"/></Entities><Groups>"
         "<Group id=\"x\" contentElementRefs=\"e b e c\"/><Group id=\"c\"/>"
         "<Group id=\"b\"/></Groups>",
         "e b e c ", "e b c "},
        {"<Entities><Entity id=\"b\"/><Entity id=\"x\" entityRefs=\"a b c\"/>"
         "<Entity id=\"a\"/><Entity id=\"c\"/></Entities>",
         "a b c ", "a b c "},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.body);
        ReadContent read(ContentDocument(row.body));
        KVTContentManager manager(nullptr);
        KVTContent* saved = manager.addContent(L"saved", nullptr);
        saved->mergeContent(read.content.get(), false);
        for (KVTContent* content : {read.content.get(), saved}) {
            const char* expected = content == saved ? row.saved : row.read;
            if (KVTGroup* const* group = content->groups().find(L"x"))
                EXPECT_EQ(SpacedIds((*group)->members()), expected);
            else if (KVTEntity* const* entity = content->entities().find(L"x"))
                EXPECT_EQ(SpacedIds((*entity)->childEntities()), expected);
            else
                ADD_FAILURE() << "no x";
        }
    }
}

// ---------------------------------------------------- property containers

// Replacing, removing and adding in a large container, beside a list that
// does what the container promises: a replacement goes to the end.
TEST(LongDocuments, ALargeContainerKeepsItsOrderThroughReplacements)
{
    std::mt19937 random(7);
    KVTPropertyContainer container;
    std::vector<std::pair<std::string, std::string>> model;
    for (int step = 0; step < 4000; ++step) {
        const std::string name = "p" + std::to_string(random() % 200);
        const std::string value = std::to_string(step);
        const auto held = std::find_if(model.begin(), model.end(),
                                       [&](const auto& entry) { return entry.first == name; });
        if (random() % 5 == 0) {
            if (KVTProperty* property =
                    container.findProperty(KVTString(name.c_str()), KVTString()))
                container.removeProperty(property, true);
            if (held != model.end())
                model.erase(held);
        } else {
            container.addProperty(KVTString(name.c_str()), KVTString(value.c_str()), KVTString(),
                                  KVTString(), KVTString());
            if (held != model.end())
                model.erase(held);
            model.emplace_back(name, value);
        }
        if (step % 97 == 0 || step == 3999) {
            ASSERT_EQ(container.propertyCount(), model.size());
            KVTPointer<KVTIterator<KVTProperty*>> order(container.getPropertiesInOrder(KVTString()));
            std::size_t at = 0;
            for (; order->valid(); order->next(), ++at) {
                ASSERT_LT(at, model.size());
                EXPECT_EQ(Text(order->get()->name()), model[at].first);
                EXPECT_EQ(Text(order->get()->value()), model[at].second);
            }
            EXPECT_EQ(at, model.size());
        }
    }
}

// ------------------------------------------------------- presentation lists

// Nodes added to a view beside a list doing what a container promises: an
// id already held is replaced in its place, an empty id never matches, and
// a node that took an id since it was added is found by it.
TEST(LongDocuments, ALongNodeListReplacesByIdInPlace)
{
    std::mt19937 random(11);
    KVTContentPresentationView view(L"V", L"v");
    std::vector<std::pair<std::string, KVTContentPresentationNode*>> model;
    for (int step = 0; step < 3000; ++step) {
        const int pick = static_cast<int>(random() % 10);
        if (pick == 0 && !model.empty()) {
            // Renamed while held, as a writer naming nodes without ids does.
            auto& entry = model[random() % model.size()];
            entry.first = "n" + std::to_string(random() % 400);
            entry.second->setID(KVTString(entry.first.c_str()));
            continue;
        }
        const std::string id = pick == 1 ? "" : "n" + std::to_string(random() % 400);
        auto* node = new KVTContentPresentationNode(KVTString(), KVTString(id.c_str()));
        auto held = id.empty() ? model.end()
                               : std::find_if(model.begin(), model.end(),
                                              [&](const auto& entry) { return entry.first == id; });
        if (held != model.end())
            held->second = node;
        else
            model.emplace_back(id, node);
        view.addNode(node);
    }
    KVTPointer<KVTIterator<KVTContentPresentationNode*>> nodes(view.getNodes());
    std::size_t at = 0;
    for (; nodes->valid(); nodes->next(), ++at) {
        ASSERT_LT(at, model.size());
        EXPECT_EQ(nodes->get(), model[at].second);
    }
    EXPECT_EQ(at, model.size());
}

} // namespace

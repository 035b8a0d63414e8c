// Allocation failures of the content elements' relations and of the
// content's relation queries, made by arming operator new to fail the Nth
// allocation.

#include "kvt/package/Content.h"
#include "kvt/package/ContentElements.h"
#include "kvt/package/ContentManager.h"
#include "kvtcore/Exception.h"
#include "tests/kvt/support/MemoryPackage.h"
#include "tests/support/FailingNothrowNew.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace KVTCore;
using namespace KVTToolkit;

// A child entity joins both sides or neither: here both lists grow past
// the entry the entity holds, and either growth may fail.
TEST(ContentAllocation, ChildEntityLinksBothSidesOrNeither)
{
    for (int failIn : {1, 2}) {
        SCOPED_TRACE(failIn);
        KVTEntity entity(L"e", nullptr), first(L"c1", nullptr), child(L"c2", nullptr),
            other(L"p", nullptr);
        entity.addChildEntity(&first);
        other.addChildEntity(&child);
        failAnyIn = failIn;
        EXPECT_THROW(entity.addChildEntity(&child), KVTMemoryException);
        failAnyIn = 0;
        ASSERT_EQ(entity.childEntities().size(), 1u);
        EXPECT_EQ(entity.childEntities()[0], &first);
        ASSERT_EQ(child.parentEntities().size(), 1u);
        EXPECT_EQ(child.parentEntities()[0], &other);

        entity.addChildEntity(&child);
        ASSERT_EQ(entity.childEntities().size(), 2u);
        EXPECT_EQ(entity.childEntities()[1], &child);
        ASSERT_EQ(child.parentEntities().size(), 2u);
        EXPECT_EQ(child.parentEntities()[1], &entity);
    }
}

// Many children named by one entity grow its list by doubling: a list grown
// by one at a time took an allocation (and a copy of all before) per child.
TEST(ContentAllocation, ManyChildEntitiesTakeFewAllocations)
{
    constexpr int Children = 4096;
    KVTEntity entity(L"e", nullptr);
    std::vector<std::unique_ptr<KVTEntity>> children;
    for (int i = 0; i < Children; ++i)
        children.push_back(std::make_unique<KVTEntity>(L"c", nullptr));
    const int allocations = AllocationsOf([&] {
        for (const auto& child : children)
            entity.addChildEntity(child.get());
    });
    EXPECT_EQ(entity.childEntities().size(), std::size_t(Children));
    EXPECT_LE(allocations, 16);
}

// A query indexes the pairs added since the one before: a failure there, or
// in its answer, is the library's memory exception, and the next query
// answers every pair in the order added.
TEST(ContentAllocation, AFailedRelationQueryLeavesTheNextWhole)
{
    KVTContentManager manager(nullptr);
    KVTContent& content = *manager.getContent(KVTString());
    auto named = [](const wchar_t* prefix, std::size_t i) {
        return KVTString((prefix + std::to_wstring(i)).c_str());
    };
    std::vector<KVTEntity*> entities;
    for (std::size_t i = 0; i < 40; ++i)
        entities.push_back(content.addEntity(nullptr, named(L"e", i)));
    std::vector<KVTObject*> made;
    auto addObjects = [&](std::size_t count) {
        for (std::size_t i = made.size(), end = made.size() + count; i < end; ++i)
            made.push_back(content.addObject(entities[i % entities.size()], nullptr, named(L"o", i)));
    };
    auto answer = [&](KVTEntity* entity) {
        std::unique_ptr<KVTIterator<KVTObject*>> found(content.findObjectsByEntity(entity));
        std::vector<KVTObject*> objects;
        for (; found && found->valid(); found->next())
            objects.push_back(found->get());
        return objects;
    };
    auto expected = [&](std::size_t entity) {
        std::vector<KVTObject*> objects;
        for (std::size_t i = entity; i < made.size(); i += entities.size())
            objects.push_back(made[i]);
        return objects;
    };
    int failures = 0;
    for (int failIn = 1; failIn < 64; ++failIn) {
        SCOPED_TRACE(failIn);
        // Each round adds pairs the index has not seen, under keys held
        // and new to it.
        addObjects(25);
        const std::size_t asked = static_cast<std::size_t>(failIn) % entities.size();
        failAnyIn = failIn;
        bool failed = false;
        try {
            delete content.findObjectsByEntity(entities[asked]);
        } catch (const KVTMemoryException&) {
            failed = true;
        }
        const bool fired = failAnyIn == 0;
        failAnyIn = 0;
        EXPECT_EQ(failed, fired);
        for (std::size_t e = 0; e < entities.size(); ++e)
            ASSERT_EQ(answer(entities[e]), expected(e)) << e;
        if (!failed)
            break;
        ++failures;
    }
    // The index's growth and the answer's copy, at least.
    EXPECT_GE(failures, 2);
    EXPECT_LT(failures, 63);
}

// A group read from a document takes its member list in one allocation,
// sized by the ids it names: two documents that differ only in the last
// group's member count (one or ten) allocate alike. The group before names
// enough members that the relation's pairs have room for either, and the
// objects are few enough that their table's nodes fit its pool's first
// block whatever heights they draw.
TEST(ContentAllocation, AGroupsMembersAreAllocatedOnce)
{
    constexpr int Objects = 10;
    auto id = [](int i) {
        char text[32];
        // Longer than a compact text holds inline, so that both lists'
        // texts are a block of their own.
        std::snprintf(text, sizeof text, "object-%010d", i);
        return std::string(text);
    };
    auto member = [&](int i) { return id(3 * i % Objects); };
    auto document = [&](int lastMembers) {
        std::string d = "<kvt:Content version=\"1.0\"><kvt:Entities><kvt:Entity id=\"e\"/>"
                        "</kvt:Entities><kvt:Objects>";
        for (int i = 0; i < Objects; ++i)
            d += "<kvt:Object id=\"" + id(i) + "\" entityRef=\"e\"/>";
        d += "</kvt:Objects><kvt:Groups><kvt:Group id=\"g0\" contentElementRefs=\"";
        for (int i = 0; i < 100; ++i)
            d += id(i % Objects) + " ";
        d += "\"/><kvt:Group id=\"g1\" contentElementRefs=\"";
        for (int i = 0; i < lastMembers; ++i)
            d += member(i) + " ";
        return d + "\"/></kvt:Groups></kvt:Content>";
    };
    KVTTest::MemoryPackage package;
    package.entries["one.content.xml"] = document(1);
    package.entries["ten.content.xml"] = document(10);
    std::unique_ptr<KVTContent> last;
    auto allocationsOfLoad = [&](const wchar_t* name) {
        auto content = std::make_unique<KVTContent>(&package, KVTString(name));
        const int made = AllocationsOf([&] { content->load(nullptr, KVTContentReader::eAll); });
        last = std::move(content);
        return made;
    };
    // A load of each first, so that what the process makes once is made
    // already.
    allocationsOfLoad(L"one");
    allocationsOfLoad(L"ten");
    const int one = allocationsOfLoad(L"one");
    EXPECT_EQ(allocationsOfLoad(L"ten"), one);

    KVTGroup* group = KVTTableLookup(last->groups(), KVTString(L"g1"));
    ASSERT_NE(group, nullptr);
    const auto& members = group->members();
    ASSERT_EQ(members.size(), 10u);
    for (std::size_t i = 0; i < members.size(); ++i)
        EXPECT_EQ(members[i]->id(), KVTString(member(static_cast<int>(i)).c_str())) << i;
}

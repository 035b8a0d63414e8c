// Allocation failures of the content elements' relations, made by arming
// operator new to fail the Nth allocation.

#include "kvt/package/ContentElements.h"
#include "kvtcore/Exception.h"
#include "tests/support/FailingNothrowNew.h"

#include <gtest/gtest.h>

#include <memory>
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

/*
 * Checks that a KVTSortedList of pointers works as a set in address order. It is filled with the
 * cells of one array, whose addresses have a known order, and then walked by iterators from the
 * start or from a given element. Each iterator arrives as a raw pointer and goes into a
 * unique_ptr, which deletes it.
 */
#include "kvtcore/SortedList.h"

#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace KVTCore;
using KVTTest::ThrowsKVT;

namespace {

template <class It>
std::vector<int*> walkCells(It* it)
{
    std::vector<int*> seen;
    for (; it->valid(); it->next())
        seen.push_back(it->get());
    return seen;
}

} // namespace

TEST(SortedList, PointerSetInAddressOrder)
{
    // Only the addresses count here; the cells are neither set nor read.
    int cells[4];
    KVTSortedList<int*> set;
    EXPECT_TRUE(set.insert(&cells[2], false));
    EXPECT_TRUE(set.insert(&cells[0], false));
    EXPECT_FALSE(set.insert(&cells[2], false));
    // A duplicate is refused with either value of the second argument, so five calls leave three
    // elements.
    EXPECT_FALSE(set.insert(&cells[2], true));
    EXPECT_TRUE(set.insert(&cells[3], false));
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.contains(&cells[0]));
    EXPECT_FALSE(set.contains(&cells[1]));

    std::unique_ptr<KVTSortedList<int*>::Iterator> all(set.iterator());
    EXPECT_EQ(walkCells(all.get()), (std::vector<int*>{&cells[0], &cells[2], &cells[3]}));
    std::unique_ptr<KVTSortedList<int*>::ConstIterator> from(
        static_cast<const KVTSortedList<int*>&>(set).constIterator(&cells[2]));
    EXPECT_EQ(walkCells(from.get()), (std::vector<int*>{&cells[2], &cells[3]}));
    from->reset();
    EXPECT_EQ(from->get(), &cells[2]);

    EXPECT_EQ(set.element(0), &cells[0]);
    EXPECT_EQ(set.element(2), &cells[3]);
    EXPECT_TRUE(
        ThrowsKVT<KVTOverflowException>([&] { set.element(3); }, L"Index exceeds list size"));

    EXPECT_TRUE(set.erase(&cells[2]));
    EXPECT_FALSE(set.erase(&cells[2]));
    EXPECT_EQ(set.size(), 2u);
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_TRUE(set.insert(&cells[1], false));
    EXPECT_TRUE(set.contains(&cells[1]));
}

TEST(SortedList, IteratorWithoutElement)
{
    int cell;
    KVTSortedList<int*> set;
    // A start element that is not in the list still gives an iterator object, but one that is
    // invalid at once; get() then throws, so valid() comes first.
    std::unique_ptr<KVTSortedList<int*>::Iterator> absent(set.iterator(&cell));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->valid());
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { absent->get(); },
                                                    L"Cannot get key from iterator"));
}

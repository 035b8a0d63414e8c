/*
 * Checks a vector that keeps its elements where they are put, one that keeps them sorted, and
 * iterators that walk a copy of the elements. Contents are read out through size() and operator[]
 * and compared as a std::vector, so the checks lean on these two. Misuse is expected to throw,
 * while a search that finds nothing answers false.
 */
#include "kvtcore/Vector.h"

#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace KVTCore;
using KVTTest::ThrowsKVT;

namespace {

template <class V>
std::vector<int> contents(const V& v)
{
    std::vector<int> out;
    for (std::size_t i = 0; i < v.size(); ++i)
        out.push_back(v[i]);
    return out;
}

KVTOrderedVector<int> ordered(std::initializer_list<int> values)
{
    KVTOrderedVector<int> v;
    for (int x : values)
        v.push_back(x);
    return v;
}

} // namespace

// The actions hold references and run in the loop below, not while the table is built. With two
// elements, 1 is the last index that can be read or erased, but 2 is still valid for an insertion.
TEST(Vector, ErrorPaths)
{
    KVTOrderedVector<int> emptyOrdered;
    KVTSortedVector<int> emptySorted;
    KVTOrderedVector<int> two = ordered({1, 2});
    struct Case {
        const char* what;
        std::function<void()> action;
        const wchar_t* message;
    } cases[] = {
        {"ordered front", [&] { emptyOrdered.front(); }, L"The vector has no elements"},
        {"ordered back", [&] { emptyOrdered.back(); }, L"The vector has no elements"},
        {"sorted front", [&] { emptySorted.front(); }, L"The vector has no elements"},
        {"sorted back", [&] { emptySorted.back(); }, L"The vector has no elements"},
        {"index at size", [&] { two[2]; }, L"Vector index is past the end of range"},
        {"sorted index", [&] { emptySorted[0]; }, L"Vector index is past the end of range"},
        {"eraseAt at size", [&] { two.eraseAt(2); }, L"Vector index is past the end of range"},
        {"insertAt size+1", [&] { two.insertAt(9, 3); },
         L"The insertion index is larger than the vector size"},
    };
    for (auto& c : cases)
        EXPECT_TRUE(ThrowsKVT<KVTUnexpectedException>(c.action, c.message)) << c.what;
    // A refused call must leave the elements as they were.
    EXPECT_EQ(contents(two), (std::vector<int>{1, 2}));
}

TEST(Vector, OrderedInsertEraseAndSearch)
{
    // insertAt takes the value first, then the index: {1, 2} becomes {1, 2, 3}, then {0, 1, 2, 3},
    // then {0, 1, 7, 2, 3}.
    KVTOrderedVector<int> v = ordered({1, 2});
    v.insertAt(3, 2); // at size: appends
    v.insertAt(0, 0);
    v.insertAt(7, 2);
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 7, 2, 3}));
    EXPECT_EQ(v.front(), 0);
    EXPECT_EQ(v.back(), 3);
    v.eraseAt(2);
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 3}));

    // 99 is no possible result, so the checks show that index is written on a hit and, with the
    // size, on a miss.
    std::size_t index = 99;
    EXPECT_TRUE(v.findFirst(2, index));
    EXPECT_EQ(index, 2u);
    EXPECT_FALSE(v.findFirst(42, index));
    EXPECT_EQ(index, v.size());

    KVTOrderedVector<int> aba = ordered({5, 6, 5});
    KVTOrderedVector<unsigned int> indices;
    // The 77 must be gone afterwards: findAll replaces what the list held.
    indices.push_back(77);
    EXPECT_EQ(aba.findAll(5, indices), 2u);
    EXPECT_EQ(contents(indices), (std::vector<int>{0, 2}));
    EXPECT_EQ(aba.count(5), 2u);
    EXPECT_EQ(aba.count(8), 0u);

    // One call removes both fives, so the second finds nothing and answers false.
    EXPECT_TRUE(aba.erase(5));
    EXPECT_EQ(contents(aba), (std::vector<int>{6}));
    EXPECT_FALSE(aba.erase(5));

    // The value may be an element itself.
    KVTOrderedVector<int> own = ordered({1, 2, 1, 3});
    // The 2 moves into the first slot during the erase, so a comparison with that slot from then
    // on would look for 2 and miss the second 1.
    EXPECT_TRUE(own.erase(own.front()));
    EXPECT_EQ(contents(own), (std::vector<int>{2, 3}));
}

TEST(Vector, EqualityAndAssignment)
{
    EXPECT_TRUE(ordered({1, 2}) == ordered({1, 2}));
    EXPECT_FALSE(ordered({1, 2}) == ordered({2, 1}));
    EXPECT_FALSE(ordered({1, 2}) == ordered({1, 2, 3}));
    EXPECT_TRUE(ordered({}) == ordered({}));

    KVTOrderedVector<int> a = ordered({4, 5});
    KVTOrderedVector<int>& self = a;
    // Assigning a vector to itself must keep its elements; clearing the target before copying
    // would lose them.
    a = self;
    EXPECT_EQ(contents(a), (std::vector<int>{4, 5}));
    KVTOrderedVector<int> b;
    b = a;
    a.push_back(6);
    EXPECT_EQ(contents(b), (std::vector<int>{4, 5}));
}

TEST(Vector, SortedInsertAndSearch)
{
    struct Case {
        bool allowDuplicates;
        std::vector<int> inserts;
        std::vector<int> expected;
        std::size_t countOfThree;
    } cases[] = {
        {false, {5, 3, 9, 3, 1}, {1, 3, 5, 9}, 1},
        {true, {5, 3, 9, 3, 1}, {1, 3, 3, 5, 9}, 2},
        {false, {}, {}, 0},
    };
    for (const auto& c : cases) {
        KVTSortedVector<int> v(c.allowDuplicates);
        for (int x : c.inserts)
            v.insert(x);
        EXPECT_EQ(contents(v), c.expected);
        EXPECT_EQ(v.count(3), c.countOfThree);
        std::size_t index = 99;
        EXPECT_EQ(v.findFirst(3, index), c.countOfThree > 0);
        if (c.countOfThree > 0) {
            // The 1 sorts before it, so the first 3 is at index 1 with or without duplicates.
            EXPECT_EQ(index, 1u);
        }
        EXPECT_FALSE(v.findFirst(4, index));
    }
    // Without an argument duplicates are refused, and insert tells so by its result.
    KVTSortedVector<int> once;
    EXPECT_TRUE(once.insert(2));
    EXPECT_FALSE(once.insert(2));
}

// The pointers themselves are compared, not the ints, which are never set or read. Addresses rise
// with the index within an array, so the order expected is certain.
TEST(Vector, SortedPointersFollowAddressOrder)
{
    int cells[3];
    KVTSortedVector<int*> v;
    v.insert(&cells[2]);
    v.insert(&cells[0]);
    v.insert(&cells[1]);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(v[i], &cells[i]);
}

// Both iterators are made before the vector changes and must still give 1 and 2, not the 100 or
// the 3. The caller owns them.
TEST(Vector, IteratorsWalkASnapshot)
{
    KVTOrderedVector<int> v = ordered({1, 2});
    std::unique_ptr<KVTVectorIterator<int>> it(v.iterator());
    std::unique_ptr<KVTVectorConstIterator<int>> cit(v.constIterator());
    ASSERT_TRUE(it && cit);
    v.push_back(3);
    v[0] = 100;

    std::vector<int> seen;
    for (; it->valid(); it->next())
        seen.push_back(it->get());
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    // Past the end next() keeps answering false and get() throws, until reset() goes back to the
    // first element.
    EXPECT_FALSE(it->next());
    EXPECT_TRUE(ThrowsKVT<KVTDoesNotExistException>([&] { it->get(); }, L"No more elements"));
    it->reset();
    EXPECT_EQ(it->get(), 1);

    EXPECT_EQ(cit->get(), 1);
    EXPECT_TRUE(cit->next());
    EXPECT_EQ(cit->get(), 2);
    EXPECT_FALSE(cit->next());

    // An empty vector still hands out an iterator, one that is not valid from the start.
    KVTOrderedVector<int> none;
    std::unique_ptr<KVTVectorIterator<int>> empty(none.iterator());
    EXPECT_FALSE(empty->valid());
}

TEST(Vector, StringElements)
{
    KVTSortedVector<KVTString> names;
    for (const wchar_t* text : {L"pear", L"apple", L"fig", L"apple"})
        names.insert(KVTString(text));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[0] == L"apple");
    EXPECT_TRUE(names[2] == L"pear");

    KVTOrderedVector<KVTString> list;
    list.push_back(KVTString(L"one"));
    std::unique_ptr<KVTStringVectorIterator<>> it(list.iterator());
    // The string must outlive its vector's elements, as the iterator has its own copy.
    list.clear();
    ASSERT_TRUE(it->valid());
    EXPECT_TRUE(it->get() == L"one");
}

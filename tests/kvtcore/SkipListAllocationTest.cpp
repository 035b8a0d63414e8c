// Allocation failures of the skip lists, made by arming the nothrow forms of
// operator new (the only ones the lists use) to fail once.

#include "kvtcore/HashedSkipList.h"
#include "kvtcore/SkipList.h"

#include "tests/kvtcore/support/ExpectThrow.h"
#include "tests/support/FailingNothrowNew.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

using namespace KVTCore;
using KVTTest::ThrowsKVT;

namespace {

using IntList = KVTSkipList<int, int>;
using Pairs = std::vector<std::pair<int, int>>;

Pairs contents(IntList& list)
{
    Pairs seen;
    for (std::size_t i = 0; i < list.size(); ++i)
        seen.emplace_back(list.key(i), list.value(i));
    return seen;
}

class SkipListAllocation : public ::testing::Test {
protected:
    void TearDown() override { failNothrowIn = 0; }
};

} // namespace

TEST_F(SkipListAllocation, FailedInsertLeavesTheListAsItWas)
{
    IntList list;
    for (int k : {1, 3})
        list.insert(k, k, false);
    failNothrowIn = 1;
    EXPECT_TRUE(ThrowsKVT<KVTMemoryException>([&] { list.insert(2, 2, false); },
                                              L"Failed to allocate node"));
    EXPECT_EQ(list.find(2), nullptr);
    EXPECT_EQ(contents(list), (Pairs{{1, 1}, {3, 3}}));
    // A node and its links are one block: the next allocation is not the
    // insert's.
    failNothrowIn = 2;
    EXPECT_TRUE(list.insert(2, 2, false));
    EXPECT_EQ(failNothrowIn, 1);
    failNothrowIn = 0;
    EXPECT_EQ(contents(list), (Pairs{{1, 1}, {2, 2}, {3, 3}}));
}

// A key whose copy fails leaves no node behind, and the list as it was.
TEST_F(SkipListAllocation, FailedKeyCopyLeavesTheListAsItWas)
{
    KVTStringKeySkipList<int> list;
    list.insert(KVTString(L"a"), 1, false);
    const KVTString longKey(L"a key longer than the string's inline room");
    failNothrowIn = 2;
    EXPECT_THROW(list.insert(longKey, 2, false), KVTMemoryException);
    failNothrowIn = 0;
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.find(longKey), nullptr);
    EXPECT_TRUE(list.insert(longKey, 2, false));
    EXPECT_EQ(*list.find(longKey), 2);
}

TEST_F(SkipListAllocation, HeaderNode)
{
    // An empty list holds no header: making one, or emptying one, allocates
    // nothing.
    failNothrowIn = 1;
    {
        IntList list;
        EXPECT_EQ(list.find(4), nullptr);
        EXPECT_FALSE(list.erase(4));
        list.clear();
        EXPECT_EQ(failNothrowIn, 1);
        failNothrowIn = 0;
        std::unique_ptr<IntList::Iterator> walk(list.iterator());
        ASSERT_TRUE(walk);
        EXPECT_FALSE(walk->valid());
    }

    // The first insert makes it; when it cannot, the list stays empty and
    // usable.
    IntList list;
    failNothrowIn = 1;
    EXPECT_TRUE(ThrowsKVT<KVTMemoryException>([&] { list.insert(4, 40, false); },
                                              L"Failed to allocate header node"));
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.find(4), nullptr);
    EXPECT_TRUE(list.insert(4, 40, false));
    EXPECT_EQ(contents(list), (Pairs{{4, 40}}));

    // A clear lets the header go, and the next insert makes a new one.
    failNothrowIn = 1;
    list.clear();
    EXPECT_EQ(failNothrowIn, 1);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(ThrowsKVT<KVTMemoryException>([&] { list.insert(5, 50, false); },
                                              L"Failed to allocate header node"));
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(list.insert(5, 50, false));
    EXPECT_EQ(contents(list), (Pairs{{5, 50}}));
}

TEST_F(SkipListAllocation, ChainedList)
{
    KVTStringKeyChainedSkipList<int> chain;
    const KVTString a(L"a"), b(L"b"), x(L"x");
    chain.insert(a, x, 1, false);
    // The inner list itself, its header node, its first node; then the
    // outer entry's node. None leaves an inner list under b.
    struct Case {
        int failIn;
        const wchar_t* message;
    } cases[] = {{1, L"Failed to allocate chain"},
                 {2, L"Failed to allocate header node"},
                 {3, L"Failed to allocate node"},
                 {4, L"Failed to allocate node"}};
    for (const auto& c : cases) {
        failNothrowIn = c.failIn;
        EXPECT_TRUE(ThrowsKVT<KVTMemoryException>([&] { chain.insert(b, x, 2, false); }, c.message))
            << c.failIn;
        failNothrowIn = 0;
        EXPECT_EQ(chain.count(), 1u) << c.failIn;
        EXPECT_EQ(chain.find(b, x), nullptr) << c.failIn;
        EXPECT_FALSE(chain.erase(b)) << c.failIn;
    }

    // A clear allocates nothing, empties the chain, and the chain stays
    // usable.
    EXPECT_TRUE(chain.insert(b, x, 2, false));
    failNothrowIn = 1;
    chain.clear();
    EXPECT_EQ(failNothrowIn, 1);
    failNothrowIn = 0;
    EXPECT_EQ(chain.count(), 0u);
    EXPECT_EQ(chain.size(a), 0u);
    EXPECT_EQ(chain.find(a, x), nullptr);
    std::unique_ptr<KVTKVIterator<KVTString, int>> all(chain.iterator());
    EXPECT_FALSE(all->valid());
    EXPECT_TRUE(chain.insert(a, x, 3, false));
    EXPECT_EQ(*chain.find(a, x), 3);
    EXPECT_EQ(chain.count(), 1u);
}

// A hashed list's nodes come from its own pool: a chunk serves many nodes, an
// erased node's block serves the next node of its links, and a chunk that
// cannot be had leaves the list as it was.
TEST_F(SkipListAllocation, HashedListPoolsItsNodes)
{
    auto key = [](int k) {
        char text[8];
        std::snprintf(text, sizeof text, "k%04d", k); // within a string's own room
        return KVTString(text);
    };
    constexpr int kKeys = 2000;
    constexpr bool NothrowOnly = true;
    KVTHashedStringKeySkipList<int> list;
    const int filling = AllocationsOf(
        [&] {
            for (int k = 0; k < kKeys; ++k)
                ASSERT_TRUE(list.insert(key(k), k, false));
        },
        NothrowOnly);
    EXPECT_LT(filling, kKeys / 50);

    // Rounds of erasing and entering every key again take (nearly) no new
    // chunk: the freed blocks serve.
    const int again = AllocationsOf(
        [&] {
            for (int round = 0; round < 20; ++round) {
                for (int k = 0; k < kKeys; ++k)
                    ASSERT_TRUE(list.erase(key(k)));
                ASSERT_EQ(list.size(), 0u);
                for (int k = 0; k < kKeys; ++k)
                    ASSERT_TRUE(list.insert(key(k), round * kKeys + k, false));
            }
        },
        NothrowOnly);
    EXPECT_LT(again, 5);
    EXPECT_EQ(*list.find(key(7)), 19 * kKeys + 7);

    // Every insert with its next allocation armed to fail: those that needed
    // one (a chunk, or the index's room) raise and leave no trace.
    KVTHashedStringKeySkipList<int> armed;
    int refused = 0;
    for (int k = 0; k < kKeys; ++k) {
        failNothrowIn = 1;
        bool raised = false;
        try {
            armed.insert(key(k), k, false);
        } catch (const KVTMemoryException&) {
            raised = true;
        }
        failNothrowIn = 0;
        if (raised) {
            ++refused;
            ASSERT_EQ(armed.size(), static_cast<std::size_t>(k));
            ASSERT_EQ(armed.find(key(k)), nullptr);
            ASSERT_TRUE(armed.insert(key(k), k, false));
        }
        ASSERT_EQ(*armed.find(key(k)), k);
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(armed.size(), static_cast<std::size_t>(kKeys));
    std::unique_ptr<KVTStringKeySkipList<int>::ConstIterator> walk(armed.constIterator());
    int expected = 0;
    for (; walk->valid(); walk->next())
        EXPECT_EQ(walk->value(), expected++);
    EXPECT_EQ(expected, kKeys);

    // A clear lets the chunks go; the list fills again.
    armed.clear();
    EXPECT_EQ(armed.size(), 0u);
    EXPECT_TRUE(armed.insert(key(1), 1, false));
    EXPECT_EQ(*armed.find(key(1)), 1);
}

// Wide text that needs a heap buffer, stored into a string without one
// (empty, inline, or narrow inline), leaves it as it was when the buffer is
// refused, and serves again after.
TEST_F(SkipListAllocation, ARefusedStringBufferLeavesTheStringAsItWas)
{
    const std::wstring longText(16, L'x');
    std::unique_ptr<KVTString> narrow(KVTString::BuildFixedASCIIString("narrow"));
    struct Row {
        const char* what;
        KVTString* target;
        std::size_t units;
    };
    KVTString empty, inlined(L"keep");
    for (const Row& row : {Row{"empty", &empty, 0}, Row{"inline", &inlined, 4}, Row{"narrow", narrow.get(), 6}}) {
        SCOPED_TRACE(row.what);
        const bool wasNarrow = row.target->isFixedASCII();
        failNothrowIn = 1;
        EXPECT_TRUE(ThrowsKVT<KVTMemoryException>([&] { row.target->assign(longText.c_str()); },
                                                  L"Failed to allocate new heap buffer"));
        EXPECT_EQ(failNothrowIn, 0);
        EXPECT_EQ(row.target->unitCount(), row.units);
        EXPECT_EQ(row.target->isFixedASCII(), wasNarrow);
        if (row.target == &inlined) {
            EXPECT_TRUE(inlined == L"keep");
        }
        row.target->assign(longText.c_str());
        EXPECT_TRUE(*row.target == longText.c_str());
    }
}

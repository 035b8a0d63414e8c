#include "kvtcore/SkipList.h"

#include "kvtcore/HashedSkipList.h"
#include "tests/kvtcore/support/ExpectThrow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace KVTCore;
using KVTTest::ThrowsKVT;

namespace {

using IntList = KVTSkipList<int, int>;
using Pairs = std::vector<std::pair<int, int>>;

template <class It>
Pairs walk(It* it)
{
    Pairs seen;
    for (; it->valid(); it->next())
        seen.emplace_back(it->key(), it->value());
    return seen;
}

Pairs contents(IntList& list)
{
    std::unique_ptr<IntList::Iterator> it(list.iterator());
    return walk(it.get());
}

} // namespace

TEST(SkipList, InsertWithAndWithoutReplace)
{
    struct Case {
        bool replace;
        int expected;
    } cases[] = {{false, 10}, {true, 20}};
    for (const auto& c : cases) {
        IntList list;
        EXPECT_TRUE(list.insert(1, 10, false));
        EXPECT_FALSE(list.insert(1, 20, c.replace));
        EXPECT_EQ(list.size(), 1u);
        ASSERT_NE(list.find(1), nullptr);
        EXPECT_EQ(*list.find(1), c.expected);
    }
}

TEST(SkipList, ReplaceOverwritesTheKeyToo)
{
    // Keys equal by the kernel but not identical: replace stores the new key.
    KVTWCharKeySkipList<int> list;
    wchar_t first[] = L"name", second[] = L"name";
    list.insert(first, 1, false);
    list.insert(second, 2, true);
    EXPECT_EQ(list.key(0), second);
    EXPECT_EQ(list.value(0), 2);
}

TEST(SkipList, IteratesInKeyOrder)
{
    struct Case {
        const char* what;
        std::vector<int> keys;
    } cases[] = {
        {"descending", {9, 7, 5, 3, 1}},
        {"ascending", {1, 3, 5, 7, 9}},
        {"mixed", {5, 1, 9, 3, 7}},
    };
    Pairs expected{{1, 10}, {3, 30}, {5, 50}, {7, 70}, {9, 90}};
    for (const auto& c : cases) {
        IntList list;
        for (int k : c.keys)
            list.insert(k, k * 10, false);
        EXPECT_EQ(contents(list), expected) << c.what;
        std::unique_ptr<IntList::ConstIterator> cit(
            static_cast<const IntList&>(list).constIterator());
        EXPECT_EQ(walk(cit.get()), expected) << c.what;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(list.key(i), expected[i].first);
            EXPECT_EQ(list.value(i), expected[i].second);
        }
    }
}

TEST(SkipList, EraseAndLookups)
{
    IntList list;
    for (int k : {4, 2, 6})
        list.insert(k, -k, false);
    EXPECT_FALSE(list.erase(5));
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.find(5), nullptr);
    EXPECT_TRUE(list.erase(4));
    EXPECT_FALSE(list.erase(4));
    EXPECT_EQ(list.find(4), nullptr);
    EXPECT_EQ(contents(list), (Pairs{{2, -2}, {6, -6}}));
    *list.find(6) = 60;
    EXPECT_EQ(list.value(1), 60);

    IntList single;
    single.insert(1, 1, false);
    EXPECT_GE(single.topLevel(), 1);
    EXPECT_TRUE(single.erase(1));
    EXPECT_EQ(single.topLevel(), 0);
    EXPECT_EQ(single.size(), 0u);
}

TEST(SkipList, ErrorPaths)
{
    IntList list;
    list.insert(1, 1, false);
    EXPECT_EQ(list.key(0), 1);
    EXPECT_TRUE(ThrowsKVT<KVTOverflowException>([&] { list.key(1); }, L"Index exceeds list size"));
    EXPECT_TRUE(
        ThrowsKVT<KVTOverflowException>([&] { list.value(1); }, L"Index exceeds list size"));

    std::unique_ptr<IntList::Iterator> absent(list.iterator(7));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->valid());
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { absent->key(); },
                                                    L"Cannot get key from iterator"));
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { absent->value(); },
                                                    L"Cannot get value from iterator"));
    IntList empty;
    std::unique_ptr<IntList::ConstIterator> none(empty.constIterator());
    EXPECT_FALSE(none->valid());
    EXPECT_FALSE(none->next());
}

TEST(SkipList, IteratorFromKeyResetsToItsStart)
{
    IntList list;
    for (int k : {3, 1, 2})
        list.insert(k, k, false);
    std::unique_ptr<IntList::Iterator> it(list.iterator(2));
    Pairs tail{{2, 2}, {3, 3}};
    EXPECT_EQ(walk(it.get()), tail);
    it->reset();
    EXPECT_EQ(walk(it.get()), tail);
    it->reset();
    it->value() = 20;
    EXPECT_EQ(*list.find(2), 20);
}

// The header comes with the first insert and stays, though empty, until a
// clear: what a holder that empties a list must clear to give it back.
TEST(SkipList, HeaderFromTheFirstInsertUntilAClear)
{
    IntList list;
    EXPECT_FALSE(list.holdsHeader());
    EXPECT_FALSE(list.erase(1));
    EXPECT_FALSE(list.holdsHeader());
    EXPECT_TRUE(list.insert(1, 1, false));
    EXPECT_TRUE(list.holdsHeader());
    EXPECT_TRUE(list.erase(1));
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(list.holdsHeader());
    list.clear();
    EXPECT_FALSE(list.holdsHeader());
}

TEST(SkipList, ClearRestoresTheStartState)
{
    IntList list;
    for (int k = 0; k < 500; ++k)
        list.insert(k, k, false);
    EXPECT_GT(list.levelCap(), IntList::InitialLevelCap);
    list.clear();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.levelCap(), IntList::InitialLevelCap);
    EXPECT_EQ(list.topLevel(), 0);
    EXPECT_TRUE(list.insert(8, 8, false));
    EXPECT_EQ(contents(list), (Pairs{{8, 8}}));
}

// Random keys against a reference map: order, lookups and erases agree, and
// nodes take more than the lowest levels (a generator with the wrong range
// would leave every node on levels 0 and 1).
TEST(SkipList, ManyRandomInsertsStayOrderedAndUseHigherLevels)
{
    KVTRandom::Seed(20240611);
    IntList list;
    std::map<int, int> reference;
    for (int i = 0; i < 4000; ++i) {
        int k = KVTRandom::Next() % 3000;
        bool added = reference.emplace(k, i).second;
        EXPECT_EQ(list.insert(k, i, false), added);
    }
    EXPECT_EQ(list.size(), reference.size());
    EXPECT_GE(list.topLevel(), 6);
    EXPECT_LE(list.topLevel(), IntList::MaxLevel);
    EXPECT_LE(list.levelCap(), IntList::MaxLevel + 1);
    EXPECT_EQ(contents(list), Pairs(reference.begin(), reference.end()));

    for (int k = 0; k < 3000; k += 3) {
        EXPECT_EQ(list.erase(k), reference.erase(k) == 1);
    }
    for (int k = 0; k < 3000; ++k) {
        auto found = reference.find(k);
        const int* value = list.find(k);
        ASSERT_EQ(value != nullptr, found != reference.end()) << k;
        if (value) {
            EXPECT_EQ(*value, found->second);
        }
    }
    EXPECT_EQ(contents(list), Pairs(reference.begin(), reference.end()));
}

TEST(SkipList, WideCharKeysCompareTexts)
{
    KVTWCharKeySkipList<const wchar_t*> list;
    static const wchar_t* const pairs[][2] = {
        {L"text/xml", L"xml"}, {L"image/png", L"png"}, {L"application/zip", L"zip"}};
    for (const auto& p : pairs)
        list.insert(p[0], p[1], false);
    std::wstring lookup = L"image/png"; // a different pointer to an equal text
    ASSERT_NE(list.find(lookup.c_str()), nullptr);
    EXPECT_STREQ(*list.find(lookup.c_str()), L"png");
    EXPECT_EQ(list.find(L"image/gif"), nullptr);
    EXPECT_STREQ(list.key(0), L"application/zip");
    EXPECT_STREQ(list.key(2), L"text/xml");
    // A null key is ordered first and never matches a text.
    EXPECT_TRUE(list.insert(nullptr, L"none", false));
    EXPECT_EQ(list.key(0), nullptr);
    EXPECT_EQ(list.find(L""), nullptr);
}

TEST(SkipList, StringKeysAreCopied)
{
    KVTStringKeySkipList<int> list;
    {
        KVTString name(L"a rather long key that lives on the heap");
        list.insert(name, 1, false);
        list.insert(KVTString(L"b"), 2, false);
        list.insert(KVTString(), 0, false);
    }
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.key(0).unitCount(), 0u); // the empty string sorts first
    EXPECT_TRUE(list.key(1) == L"a rather long key that lives on the heap");
    EXPECT_EQ(*list.find(KVTString(L"b")), 2);
}

TEST(ChainedSkipList, TwoLevelMap)
{
    KVTStringKeyChainedSkipList<int> chain;
    const KVTString a(L"a"), b(L"b"), c(L"c"), x(L"x"), y(L"y");
    EXPECT_TRUE(chain.insert(b, x, 3, false));
    EXPECT_TRUE(chain.insert(a, y, 2, false));
    EXPECT_TRUE(chain.insert(a, x, 1, false));
    EXPECT_FALSE(chain.insert(a, x, 10, false));
    EXPECT_EQ(*chain.find(a, x), 1);
    EXPECT_FALSE(chain.insert(a, x, 10, true));
    EXPECT_EQ(*chain.find(a, x), 10);
    EXPECT_EQ(chain.size(a), 2u);
    EXPECT_EQ(chain.size(c), 0u);
    EXPECT_EQ(chain.count(), 3u);
    EXPECT_EQ(chain.find(c, x), nullptr);
    EXPECT_EQ(chain.find(b, y), nullptr);

    auto values = [](KVTKVIterator<KVTString, int>* it) {
        std::vector<int> seen;
        for (; it && it->valid(); it->next())
            seen.push_back(it->value());
        delete it;
        return seen;
    };
    EXPECT_EQ(values(chain.iterator()), (std::vector<int>{10, 2, 3}));
    EXPECT_EQ(values(chain.iterator(a)), (std::vector<int>{10, 2}));
    EXPECT_EQ(values(chain.iterator(a, y)), (std::vector<int>{2}));
    EXPECT_EQ(chain.iterator(c), nullptr);
    EXPECT_EQ(chain.constIterator(c, x), nullptr);

    // An emptied inner list is skipped by the walk over everything.
    EXPECT_TRUE(chain.erase(b, x));
    EXPECT_FALSE(chain.erase(c, x));
    std::unique_ptr<KVTKVConstIterator<KVTString, int>> all(
        static_cast<const decltype(chain)&>(chain).constIterator());
    std::vector<int> seen;
    for (; all->valid(); all->next())
        seen.push_back(all->value());
    EXPECT_EQ(seen, (std::vector<int>{10, 2}));
    all->reset();
    EXPECT_TRUE(all->key() == L"x");
    EXPECT_FALSE(all->next() && all->next());
    EXPECT_TRUE(ThrowsKVT<KVTIllegalStateException>([&] { all->key(); },
                                                    L"Cannot get key from iterator"));

    EXPECT_TRUE(chain.erase(a));
    EXPECT_FALSE(chain.erase(a));
    EXPECT_EQ(chain.count(), 0u);
    chain.insert(c, x, 5, false);
    chain.clear();
    EXPECT_EQ(chain.count(), 0u);
    EXPECT_EQ(chain.find(c, x), nullptr);
    EXPECT_TRUE(chain.insert(c, x, 6, false));
    EXPECT_EQ(values(chain.iterator()), (std::vector<int>{6}));
}

// The hashed string list against the plain one, fed the same steps from the
// same seed: the same answers, order and levels, whether keys come in order
// (the tail path), out of order, are replaced, erased (the last one too, so
// the tails are found again) or cleared; enough of them that the index grows
// and erases shift probe runs back.
TEST(HashedStringKeySkipList, AnswersAsThePlainListDoes)
{
    struct Step {
        char op; // i insert, r insert replacing, e erase, c clear
        int key;
    };
    // Keys at or above 10000 stand for ids numbered without padding, which
    // arrive out of order every few ids: "e10" goes between "e1" and "e2".
    auto id = [](int key) {
        char text[24];
        if (key >= 10000)
            std::snprintf(text, sizeof text, "e%d", key - 10000);
        else
            std::snprintf(text, sizeof text, "object-%05d", key);
        return KVTString(text);
    };
    std::vector<Step> ascending, descending, mixed, lastErased, numbered;
    for (int k = 0; k < 3000; ++k) {
        numbered.push_back({'i', 10000 + k});
        if (k % 97 == 5)
            numbered.push_back({'e', 10000 + k / 2});
        if (k % 89 == 3)
            numbered.push_back({'r', 10000 + k / 3});
    }
    for (int k = 0; k < 3000; ++k)
        ascending.push_back({'i', k});
    for (int k = 3000; k-- > 0;)
        descending.push_back({'i', k});
    KVTRandom::Seed(77);
    for (int n = 0; n < 6000; ++n) {
        const int draw = KVTRandom::Next();
        const char op = draw % 10 < 6 ? 'i' : draw % 10 < 8 ? 'r' : 'e';
        mixed.push_back({op, KVTRandom::Next() % 2500});
        if (n == 4000)
            mixed.push_back({'c', 0});
    }
    for (int k = 0; k < 600; ++k) {
        lastErased.push_back({'i', k});
        if (k % 7 == 0)
            lastErased.push_back({'e', k});
    }
    const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
        {"ascending", ascending},
        {"descending", descending},
        {"mixed", mixed},
        {"last erased, then appended after", lastErased},
        {"numbered without padding, some erased and replaced", numbered},
    };
    for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        KVTStringKeySkipList<int> plain;
        KVTHashedStringKeySkipList<int> hashed;
        KVTRandom::Seed(5);
        std::vector<bool> plainAnswers;
        for (std::size_t n = 0; n < steps.size(); ++n) {
            const Step& s = steps[n];
            if (s.op == 'c')
                plain.clear();
            else if (s.op == 'e')
                plainAnswers.push_back(plain.erase(id(s.key)));
            else
                plainAnswers.push_back(plain.insert(id(s.key), static_cast<int>(n), s.op == 'r'));
        }
        KVTRandom::Seed(5);
        std::size_t answer = 0;
        for (std::size_t n = 0; n < steps.size(); ++n) {
            const Step& s = steps[n];
            if (s.op == 'c') {
                hashed.clear();
                continue;
            }
            const bool got = s.op == 'e' ? hashed.erase(id(s.key))
                                         : hashed.insert(id(s.key), static_cast<int>(n), s.op == 'r');
            ASSERT_EQ(got, plainAnswers[answer++]) << n;
        }
        ASSERT_EQ(hashed.size(), plain.size());
        EXPECT_EQ(hashed.topLevel(), plain.topLevel());
        EXPECT_EQ(hashed.levelCap(), plain.levelCap());
        std::unique_ptr<KVTStringKeySkipList<int>::ConstIterator> a(plain.constIterator());
        std::unique_ptr<KVTStringKeySkipList<int>::ConstIterator> b(hashed.constIterator());
        for (; a->valid(); a->next(), b->next()) {
            ASSERT_TRUE(b->valid());
            EXPECT_TRUE(a->key() == b->key());
            EXPECT_EQ(a->value(), b->value());
        }
        EXPECT_FALSE(b->valid());
        for (int first : {0, 10000}) {
            for (int k = first; k < first + 3000; ++k) {
                const int* p = plain.find(id(k));
                const int* h = static_cast<const KVTHashedStringKeySkipList<int>&>(hashed).find(id(k));
                ASSERT_EQ(p != nullptr, h != nullptr) << k;
                if (p) {
                    EXPECT_EQ(*p, *h);
                }
                // The list's own walk down its levels finds it too: every level
                // is linked in order.
                EXPECT_EQ(hashed.KVTStringKeySkipList<int>::find(id(k)), h) << k;
                // Units that are no string find the same node.
                const KVTString key = id(k);
                const wchar_t* units = key;
                EXPECT_EQ(static_cast<const KVTHashedStringKeySkipList<int>&>(hashed).find(
                              units, key.unitCount(), KVTHashUnits(units, key.unitCount())),
                          h)
                    << k;
                // What a lookup asked for ahead reads first is what it finds.
                EXPECT_EQ(hashed.aheadKey(key.hash()), h) << k;
            }
        }
        EXPECT_EQ(hashed.find(KVTString()), nullptr);
    }
}

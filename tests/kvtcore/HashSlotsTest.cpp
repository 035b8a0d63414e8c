#include "kvtcore/HashSlots.h"

#include <gtest/gtest.h>

#include <bit>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

using namespace KVTCore;

namespace {

// Values are ids (zero is a free slot), id i under hashOf[i]; held names
// the ids the table must still find, under their own hash.
template <class Table>
void expectHolds(const Table& table, const std::vector<std::size_t>& hashOf, const std::set<int>& held,
                 const std::string& where)
{
    EXPECT_EQ(table.size(), held.size()) << where;
    // Each value held is visited once.
    std::multiset<int> visited;
    table.forEach([&visited](int value) { visited.insert(value); });
    EXPECT_EQ(visited, std::multiset<int>(held.begin(), held.end())) << where;
    for (int id = 1; id < static_cast<int>(hashOf.size()); ++id) {
        const int* found = table.find(hashOf[id], [id](int value) { return value == id; });
        if (held.count(id) == 0) {
            EXPECT_EQ(found, nullptr) << where << ": id " << id << " was removed";
        } else {
            ASSERT_NE(found, nullptr) << where << ": id " << id << " lost";
            EXPECT_EQ(*found, id) << where;
        }
    }
}

// Hashes as each kind of table reads them: a power-of-two table takes a
// slot from the low bits, one of any length from the high bits (hash times
// length over 2^64), so a case's hashes turned four bits right put the same
// low bits on top: homes 14 and 15 of 16 are the last slots of a table of
// any length too, and its runs wrap into its first slots alike.
struct PowerOfTwo {
    template <std::size_t LoadPercent>
    using Table = KVTHashSlots<int, LoadPercent>;
    static std::size_t hash(std::size_t bits) { return bits; }
    static constexpr const char* name = "power of two";
};
struct AnyLength {
    template <std::size_t LoadPercent>
    using Table = KVTHashSlots<int, LoadPercent, true>;
    static std::size_t hash(std::size_t bits) { return std::rotr(bits, 4); }
    static constexpr const char* name = "any length";
};

struct Case {
    const char* name;
    std::vector<std::size_t> hashes; // id i + 1 under hashes[i]
    std::vector<int> removals;       // ids, in this order
};

template <class Kind, std::size_t LoadPercent>
void runCases()
{
    // The tables grow to 16 slots (8 at 75%): homes 14 and 15 (6 and 7)
    // probe round into 0 and 1; tables of any length to 13 (9 at 75%),
    // where they are homes 11 and 12 (7 and 8), the last two.
    const std::vector<Case> cases = {
        {"a run across the wrap, its head removed", {14, 14, 15, 14, 0, 1}, {1, 3, 2, 4, 5, 6}},
        {"a run across the wrap, its tail removed first", {15, 15, 15, 0, 0}, {5, 4, 1, 2, 3}},
        {"homes inside the run stay put", {13, 14, 13, 15, 1}, {1, 2, 3, 4, 5}},
        {"every value under one hash", {7, 7, 7, 7, 7, 7}, {3, 1, 6, 2, 5, 4}},
        {"hashes sharing a home, not a hash", {5, 21, 37, 5, 53}, {2, 1, 4, 3, 5}},
        {"an id removed twice and one never held", {2, 3, 2}, {1, 1, 9, 3, 2}},
    };
    for (const Case& c : cases) {
        const std::string where = std::string(c.name) + " (load " + std::to_string(LoadPercent) +
                                  "%, " + Kind::name + ")";
        typename Kind::template Table<LoadPercent> table;
        std::vector<std::size_t> hashOf{0};
        std::set<int> held;
        for (std::size_t bits : c.hashes) {
            const std::size_t hash = Kind::hash(bits);
            const int id = static_cast<int>(hashOf.size());
            EXPECT_EQ(table.insert(hash, id), id) << where;
            hashOf.push_back(hash);
            held.insert(id);
        }
        expectHolds(table, hashOf, held, where);
        for (int id : c.removals) {
            const std::size_t hash = id < static_cast<int>(hashOf.size()) ? hashOf[id] : 0;
            EXPECT_EQ(table.remove(hash, [id](int value) { return value == id; }), held.erase(id) == 1)
                << where << ": removing " << id;
            expectHolds(table, hashOf, held, where + ", after removing " + std::to_string(id));
        }
    }
}

TEST(HashSlots, FindsAndRemovesAsTheModelDoes)
{
    runCases<PowerOfTwo, 50>();
    runCases<PowerOfTwo, 75>();
    runCases<AnyLength, 50>();
    runCases<AnyLength, 75>();
}

TEST(HashSlots, SharedHashesAnswerByMatch)
{
    KVTHashSlots<int> table;
    EXPECT_EQ(table.find(3, [](int) { return true; }), nullptr);
    EXPECT_FALSE(table.remove(3, [](int) { return true; }));
    table.insert(3, 10);
    table.insert(3, 20);
    table.insert(3, 30);
    // The first of the hash that the match accepts; other hashes never looked at.
    EXPECT_EQ(*table.find(3, [](int) { return true; }), 10);
    EXPECT_EQ(*table.find(3, [](int v) { return v > 15; }), 20);
    EXPECT_EQ(table.find(4, [](int) { return true; }), nullptr);
    ASSERT_TRUE(table.remove(3, [](int v) { return v > 15; }));
    EXPECT_EQ(*table.find(3, [](int v) { return v > 15; }), 30);
    // A value found may be changed in place.
    *table.find(3, [](int v) { return v == 30; }) = 31;
    EXPECT_NE(table.find(3, [](int v) { return v == 31; }), nullptr);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.find(3, [](int) { return true; }), nullptr);
    table.insert(3, 40);
    EXPECT_EQ(*table.find(3, [](int) { return true; }), 40);
}

template <class Kind>
void keepOrderThroughGrowth()
{
    // Three values of one hash whose run wraps past the end of the table
    // at some length, then growth by others: the first of the hash stays
    // the first added, and removing the first each time gives them in order.
    for (std::size_t bits : {std::size_t{3}, std::size_t{15}, std::size_t{31}}) {
        const std::size_t hash = Kind::hash(bits);
        typename Kind::template Table<50> table;
        for (int id = 1; id <= 3; ++id)
            table.insert(hash, id);
        for (int id = 4; id <= 40; ++id)
            table.insert(Kind::hash(bits + 64 * static_cast<std::size_t>(id)), id);
        std::vector<int> order;
        while (const int* first = table.find(hash, [&](int v) { return v <= 3; })) {
            order.push_back(*first);
            const int taken = *first;
            table.remove(hash, [taken](int v) { return v == taken; });
        }
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3})) << "hash " << hash << ", " << Kind::name;
    }
}

TEST(HashSlots, ValuesSharingAHashKeepTheirOrderThroughGrowth)
{
    keepOrderThroughGrowth<PowerOfTwo>();
    keepOrderThroughGrowth<AnyLength>();
}

template <class Kind>
void growKeepingEveryValue()
{
    // Clustered hashes (many share a home in every length) and spread ones,
    // through many growths, then reserve ahead, then all removed.
    typename Kind::template Table<75> table;
    std::vector<std::size_t> hashOf{0};
    std::set<int> held;
    const int count = 3000;
    for (int id = 1; id <= count; ++id) {
        const std::size_t hash =
            Kind::hash(id % 3 == 0 ? static_cast<std::size_t>(id / 3) * 4096
                                   : static_cast<std::size_t>(id) * 0x9E3779B97F4A7C15ull);
        table.insert(hash, id);
        hashOf.push_back(hash);
        held.insert(id);
    }
    expectHolds(table, hashOf, held, "grown");
    table.reserve(2 * count);
    expectHolds(table, hashOf, held, "reserved");
    for (int id = 1; id <= count; id += 2) {
        ASSERT_TRUE(table.remove(hashOf[id], [id](int value) { return value == id; })) << id;
        held.erase(id);
    }
    expectHolds(table, hashOf, held, "half removed");
    for (int id = 2; id <= count; id += 2)
        ASSERT_TRUE(table.remove(hashOf[id], [id](int value) { return value == id; })) << id;
    EXPECT_EQ(table.size(), 0u);
}

TEST(HashSlots, GrowsKeepingEveryValue)
{
    growKeepingEveryValue<PowerOfTwo>();
    growKeepingEveryValue<AnyLength>();
}

TEST(HashSlots, TablesOfAnyLengthStayAtLeastHalfTakenAsTheyGrow)
{
    // Doubling would leave 100,000 values in 262,144 slots; by half again
    // the table grows from one in two taken back to three in four.
    KVTHashSlots<int, 75, true> table;
    std::size_t lowest = 100;
    for (int id = 1; id <= 100000; ++id) {
        table.insert(static_cast<std::size_t>(id) * 0x9E3779B97F4A7C15ull, id);
        if (id >= 1000)
            lowest = std::min(lowest, table.size() * 100 / table.slotCount());
    }
    EXPECT_GE(lowest, 50u);
    EXPECT_LE(table.slotCount(), 200000u);
    for (int id = 1; id <= 100000; id += 997)
        EXPECT_NE(table.find(static_cast<std::size_t>(id) * 0x9E3779B97F4A7C15ull,
                             [id](int value) { return value == id; }),
                  nullptr)
            << id;
}

} // namespace

#include "kvtcore/zip/OwnedBufferList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace KVTCore;

namespace {

// Names of a few bytes (NUL and 0xFF among them) behind shared beginnings
// of 0 to 40 bytes, so that chunks tie, names end inside and at the edge of
// a chunk, and some names repeat.
std::vector<std::string> awkwardNames(unsigned seed, std::size_t count)
{
    std::mt19937 random(seed);
    const std::string stems[] = {"", "a", "section0\\", "section000\\resource", std::string(16, 'x'),
                                 std::string(40, 'y'), std::string("ab\0cd\0\0\0", 8)};
    const char bytes[] = {'\0', 'a', 'b', '\\', '\xFF', '\x80'};
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = stems[random() % std::size(stems)];
        for (std::size_t k = random() % 11; k > 0; --k)
            name += bytes[random() % std::size(bytes)];
        names.push_back(name);
    }
    return names;
}

} // namespace

// The index orders its records as a stable sort of the names by unsigned
// bytes would, so lookups find every name and of equal names the first added.
TEST(ZipIndex, RecordsSortByUnsignedBytesKeepingTheFirstOfEqualNames)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const std::vector<std::string> names = awkwardNames(seed, seed == 1 ? 5000 : 300);
        tKVTOwnedBufferList index;
        ASSERT_TRUE(index.reserve(names.size(), 64 * names.size()));
        for (std::size_t i = 0; i < names.size(); ++i)
            ASSERT_TRUE(index.add(names[i], static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(100 * i)));
        index.finish({});

        std::vector<std::uint32_t> expected(names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
            expected[i] = static_cast<std::uint32_t>(i);
        std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
            return std::lexicographical_compare(names[a].begin(), names[a].end(), names[b].begin(), names[b].end(),
                                                [](char x, char y) {
                                                    return static_cast<unsigned char>(x) <
                                                           static_cast<unsigned char>(y);
                                                });
        });
        ASSERT_EQ(index.count(), names.size());
        for (std::uint32_t i = 0; i < index.count(); ++i) {
            ASSERT_EQ(index.record(i).number, expected[i]) << "seed " << seed << " at " << i;
            ASSERT_EQ(index.name(i), names[expected[i]]);
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            const long found = index.find(names[i]);
            ASSERT_GE(found, 0);
            const std::uint32_t number = index.record(static_cast<std::uint32_t>(found)).number;
            EXPECT_EQ(names[number], names[i]);
            EXPECT_LE(number, i) << "the first of equal names is found";
            EXPECT_EQ(index.record(static_cast<std::uint32_t>(found)).offset, 100 * number);
        }
        EXPECT_EQ(index.find(std::string(41, 'y') + "zz"), -1);
    }
}

// Lookups answer the first record of a name whatever came before them: in
// the index's own order (where the record after the last one found is
// tried first), backwards, twice over, and for names that are missing.
TEST(ZipIndex, LookupsInAnyOrderFindTheFirstOfEqualNames)
{
    for (unsigned seed = 1; seed <= 10; ++seed) {
        const std::vector<std::string> names = awkwardNames(seed, 400);
        tKVTOwnedBufferList index;
        ASSERT_TRUE(index.reserve(names.size(), 64 * names.size()));
        for (std::size_t i = 0; i < names.size(); ++i)
            ASSERT_TRUE(index.add(names[i], static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)));
        index.finish({});
        auto first = [&](std::uint32_t at) {
            while (at > 0 && index.name(at - 1) == index.name(at))
                --at;
            return static_cast<long>(at);
        };
        std::vector<std::uint32_t> order(index.count());
        for (std::uint32_t i = 0; i < index.count(); ++i)
            order[i] = i;
        std::vector<std::uint32_t> backwards(order.rbegin(), order.rend());
        std::vector<std::uint32_t> twice;
        for (std::uint32_t i : order)
            twice.insert(twice.end(), {i, i});
        for (const auto* asked : {&order, &backwards, &twice, &order}) {
            for (std::uint32_t i : *asked) {
                const std::string name(index.name(i));
                ASSERT_EQ(index.find(name), first(i)) << "seed " << seed << " at " << i;
                // Longer than any name made: missing, between two lookups.
                EXPECT_EQ(index.find(name + std::string(11, '\xFF')), -1);
            }
        }
        EXPECT_EQ(index.find(std::string(41, 'y') + "zz"), -1);
    }
}

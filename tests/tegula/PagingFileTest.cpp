/*
 * Checks how TemporaryPagingFile lends parts of one file and how it answers when it cannot. A test
 * makes a file in a temporary folder, lends and frees blocks by index, and compares the block list
 * with one worked out by hand. The list runs in file order and a negative size marks a lent block,
 * so the absolute sizes add up to the file's limit. A block keeps its index while it is lent,
 * whatever happens around it.
 */
#include "tegula/PagingFile.h"

#include "tegula/platform/PosixRunTime.h"
#include "tests/tegula/support/TegulaTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Tegula;

namespace {

// Plain copy of a block's values, so a list taken before a call can be compared with one taken
// after it.
struct Block {
    std::int64_t offset, size;
    int index;
};

std::vector<Block> listOf(const TemporaryPagingFile& file)
{
    std::vector<Block> list;
    for (const PagingBlock& b : file.blocks())
        list.push_back({b.offset, b.size, b.index});
    return list;
}

bool operator==(const Block& a, const Block& b)
{
    return a.offset == b.offset && a.size == b.size && a.index == b.index;
}

// gtest finds this operator by the argument's namespace and prints a failing list as {300, -200,
// #1} instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Block& b)
{
    return out << "{" << b.offset << ", " << b.size << ", #" << b.index << "}";
}

class PagingFileTest : public ::testing::Test {
protected:
    std::unique_ptr<TemporaryPagingFile> make(std::int64_t size)
    {
        return std::make_unique<TemporaryPagingFile>(&runTime, localFile(folder.path("page.tmp")), size);
    }
    TegulaTest::TempFolder folder;
    PosixRunTime runTime;
};

} // namespace

TEST_F(PagingFileTest, LendsSplitsAndJoinsBack)
{
    auto file = make(1000);
    ASSERT_EQ(file->failure(), TemporaryPagingFile::NoFailure);
    // Open, and already nameless: nothing outlives the process.
    EXPECT_FALSE(TegulaTest::exists(folder.path("page.tmp")));
    EXPECT_EQ(runTime.openFileCount(), 1);
    int a = -1, b = -1, c = -1;
    ASSERT_TRUE(file->allocate(300, a));
    ASSERT_TRUE(file->allocate(200, b));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // Loans are cut from the front of the free block: 1000 - 300 - 200 leaves 500, which moves on
    // to a new entry.
    EXPECT_EQ(listOf(*file), (std::vector<Block>{{0, -300, 0}, {300, -200, 1}, {500, 500, 2}}));
    ASSERT_TRUE(file->allocate(500, c)); // exactly: no spare entry taken
    EXPECT_EQ(c, 2);
    EXPECT_EQ(listOf(*file), (std::vector<Block>{{0, -300, 0}, {300, -200, 1}, {500, -500, 2}}));
    // Starts at a value allocate never hands back here, so the -1 below must come from the refused
    // call.
    int none = 7;
    EXPECT_FALSE(file->allocate(1, none));
    EXPECT_EQ(none, -1);

    file->free(1);
    EXPECT_EQ(listOf(*file), (std::vector<Block>{{0, -300, 0}, {300, 200, 1}, {500, -500, 2}}));
    file->free(0);
    EXPECT_EQ(listOf(*file), (std::vector<Block>{{0, 500, 0}, {500, -500, 2}}));
    // The free block before it joins in: 500 + 500 = 1000, and the lower entry, 0, is the one that
    // stays.
    file->free(2);
    EXPECT_EQ(listOf(*file), (std::vector<Block>{{0, 1000, 0}}));

    file.reset();
    EXPECT_FALSE(TegulaTest::exists(folder.path("page.tmp"))); // deleted when closed
}

TEST_F(PagingFileTest, EntriesGrowByFiftyAndKeepTheirBlocks)
{
    auto file = make(1000);
    EXPECT_EQ(file->capacity(), 100);
    std::vector<int> lent;
    for (int i = 0; i < 100; ++i) {
        int index = -1;
        ASSERT_TRUE(file->allocate(3, index));
        lent.push_back(index);
    }
    // 100 loans plus the free rest need 101 entries, one more than the first 100, so the table
    // grows once by 50.
    EXPECT_EQ(file->capacity(), 150);
    const auto list = listOf(*file);
    ASSERT_EQ(list.size(), 101u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(list[std::size_t(i)], (Block{3 * i, -3, lent[std::size_t(i)]}));
        EXPECT_EQ(file->blockOffset(lent[std::size_t(i)]), 3 * i);
    }
    EXPECT_EQ(list[100].size, 700);
}

TEST_F(PagingFileTest, TheSmallestSpareEntryIsTakenFirst)
{
    auto file = make(1000);
    int index = -1;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(file->allocate(100, index)); // entries 0..3, 4 the rest
    file->free(1);
    file->free(0); // entry 1 joins 0 and goes to the spare chain
    file->free(3); // entry 4 joins 3 and goes in front of entry 1
    EXPECT_EQ(listOf(*file), (std::vector<Block>{{0, 200, 0}, {200, -100, 2}, {300, 700, 3}}));
    ASSERT_TRUE(file->allocate(10, index));
    // The 190 bytes left over need an entry of their own: 4 heads the spare chain, yet 1 is taken
    // because it is smaller.
    EXPECT_EQ(index, 0);
    EXPECT_EQ(listOf(*file), (std::vector<Block>{{0, -10, 0}, {10, 190, 1}, {200, -100, 2}, {300, 700, 3}}));
}

TEST_F(PagingFileTest, LimitsAndRefusals)
{
    auto file = make(1000);
    EXPECT_TRUE(file->setLimit(4000));
    EXPECT_EQ(listOf(*file), (std::vector<Block>{{0, 4000, 0}}));
    int index = -1;
    ASSERT_TRUE(file->allocate(100, index));
    // 100 bytes are lent, so a limit of 50 would cut into them and is refused.
    EXPECT_FALSE(file->setLimit(50));
    const auto before = listOf(*file);
    // 4000 - 100 leaves 3900 free, so 3901 is one byte too many; the refusal must leave the list
    // as it was.
    EXPECT_FALSE(file->allocate(3901, index));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(listOf(*file), before);
    EXPECT_FALSE(file->allocate(0, index));
}

TEST_F(PagingFileTest, AFileThatWasNotCreatedLendsNothing)
{
    struct Row {
        std::string path;
        std::int64_t freeBytes, size;
        TemporaryPagingFile::Failure failure;
    };
    // 999 free bytes are one short of 1000, and a negative figure is refused even for size 0.
    const Row rows[] = {
        {folder.path("missing/page.tmp"), 1 << 30, 1000, TemporaryPagingFile::NotCreated},
        {folder.path("page.tmp"), 999, 1000, TemporaryPagingFile::NoDiskSpace},
        {folder.path("page.tmp"), -1, 0, TemporaryPagingFile::NoDiskSpace},
    };
    for (const Row& row : rows) {
        runTime.setFreeBytesHook([&](const std::string&) { return row.freeBytes; });
        TemporaryPagingFile file(&runTime, localFile(row.path), row.size);
        EXPECT_EQ(file.failure(), row.failure) << row.path;
        EXPECT_EQ(file.fileId(), -1);
        int index = 5;
        EXPECT_FALSE(file.allocate(10, index));
        EXPECT_EQ(index, -1);
        EXPECT_FALSE(TegulaTest::exists(folder.path("page.tmp")));
    }
    // Back to the real free space first, so that the failure below cannot come from the -1 of the
    // last row.
    runTime.setFreeBytesHook(nullptr);
    runTime.refuseFactories(1);
    TemporaryPagingFile unlocked(&runTime, localFile(folder.path("page.tmp")), 100);
    EXPECT_EQ(unlocked.failure(), TemporaryPagingFile::NoLock);
}

/*
 * Checks how DataBuffer sizes, copies and fails to allocate, how a Job and its manager work
 * together, and how Bounds represents empty and filled regions. The job test uses a manager that
 * answers acquire at once from its own memory, so the whole exchange runs without threads or
 * waiting.
 */
#include "tegula/DataBuffer.h"
#include "tegula/Geometry.h"
#include "tegula/Job.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Tegula;

namespace {

// Saves the limit when constructed, so it has to be declared before the first setBufferLimit. The
// destructor also restores it when an ASSERT returns early.
struct LimitGuard {
    std::int64_t saved = bufferLimit();
    ~LimitGuard() { setBufferLimit(saved); }
};

} // namespace

TEST(DataBuffer, ResizeAndAssign)
{
    DataBuffer buffer(16);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 16);
    // A size of zero or less gives no bytes, but size() still reports the number asked for, even
    // -5. A failed allocation reports 0 instead.
    for (int n : {0, -5}) {
        EXPECT_EQ(buffer.resize(n), nullptr);
        EXPECT_EQ(buffer.size(), n);
    }
    buffer.resize(4);
    std::memcpy(buffer.data(), "abcd", 4);
    DataBuffer copy;
    copy.assign(buffer);
    ASSERT_EQ(copy.size(), 4);
    EXPECT_NE(copy.data(), buffer.data());
    EXPECT_EQ(std::memcmp(copy.data(), "abcd", 4), 0);
    copy.assign(copy);
    EXPECT_EQ(copy.size(), 4);

    copy.assign(DataBuffer());
    EXPECT_EQ(copy.data(), nullptr);
    EXPECT_EQ(copy.size(), 0);
}

TEST(DataBuffer, AFailedAllocationLeavesNoBytes)
{
    LimitGuard guard;
    setBufferLimit(100);
    DataBuffer buffer(50);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_EQ(buffer.resize(101), nullptr);
    EXPECT_EQ(buffer.size(), 0);

    // The 500 bytes must be allocated before the limit drops. Copying them then fails at a limit
    // of 100, and target loses the 10 bytes it had.
    setBufferLimit(1000);
    DataBuffer large(500);
    setBufferLimit(100);
    DataBuffer target(10);
    target.assign(large);
    EXPECT_EQ(target.size(), 0);
    EXPECT_EQ(target.data(), nullptr);
}

namespace {

class ScriptedManager : public JobManager {
public:
    void setReadAheadMemory(int) override {}
    int readAheadMemoryKB() override { return 0; }
    void submitJob(Job*) override {}
    void removeJob(Job* job) override { removed.push_back(job); }
    // Grants three units at once; memory has room for exactly those, 3 * 64 bytes, with 64 being
    // the unit size TileJob reports.
    void acquireBuffer(Job* job) override { job->execute(3, memory); }
    void releaseBuffer(Job*) override { ++releases; }

    unsigned char memory[3 * 64] = {};
    std::vector<Job*> removed;
    int releases = 0;
};

class TileJob : public Job {
public:
    std::int32_t unitSize() const override { return 64; }
    void extent(Size& out) const override { out = {4, 3}; }
    bool isDescending() const override { return false; }
    void progress(std::int32_t& current, std::int32_t& total) const override { current = 0, total = 4; }
};

} // namespace

TEST(Job, TheManagerFillsTheRecordAndIsToldOfTheEnd)
{
    ScriptedManager manager;
    Job* seen = nullptr;
    {
        TileJob job;
        EXPECT_EQ(job.id(), -1);
        EXPECT_EQ(job.record().buffer, nullptr);
        job.setJobManager(&manager);
        const JobRecord* record = job.acquire();
        EXPECT_EQ(record->granted, 3);
        EXPECT_EQ(record->unitSize, 64);
        EXPECT_EQ(record->buffer, manager.memory);
        job.release();
        EXPECT_EQ(manager.releases, 1);
        // The address outlives the job and is used just for comparison with what removeJob
        // recorded when the job was destroyed.
        seen = &job;
    }
    ASSERT_EQ(manager.removed.size(), 1u);
    EXPECT_EQ(manager.removed[0], seen);
}

TEST(Bounds, EmptyByDefaultAndRegionCorners)
{
    const Bounds empty;
    EXPECT_EQ(empty.x0, 2147483647);
    EXPECT_EQ(empty.y1, -2147483647 - 1);
    EXPECT_TRUE(empty.isEmpty());
    // Corners are inclusive: 2 + 4 - 1 = 5 and 3 + 5 - 1 = 7.
    const Bounds region = Bounds::ofRegion({2, 3}, {4, 5});
    EXPECT_EQ(region.x1, 5);
    EXPECT_EQ(region.y1, 7);
    EXPECT_FALSE(region.isEmpty());
}

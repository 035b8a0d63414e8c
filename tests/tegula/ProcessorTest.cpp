/*
 * Feeds invented feature masks to the processor detection and checks the switches derived from
 * them, then checks that copyBytes gives the same result under several switch settings. The masks
 * and switches are shared by the whole process, so tests that change them hold a guard that resets
 * both.
 */
#include "tegula/Processor.h"
#include "tegula/platform/PosixProcessor.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Tegula;

namespace {

// Resets in the destructor, so the state is restored even when a failed ASSERT leaves the test
// early.
struct MaskGuard {
    ~MaskGuard()
    {
        Platform::clearProcessorMasks();
        processorFeatureFlags() = ProcessorFeatureFlags{};
    }
};

} // namespace

TEST(Processor, MasksDecideTheSwitches)
{
    MaskGuard guard;
    struct Row {
        std::uint32_t announced;
        std::uint32_t executes;
        std::uint32_t usable;
        // 0 means the feature may be used and 1 that it may not: a usable mask of 1 gives mmx 0,
        // sse 1 and sse2 1.
        int mmx, sse, sse2;
    } rows[] = {
        {7, 7, 7, 0, 0, 0},
        {23, 31, 7, 0, 0, 0},   // SSE3 never enters the usable mask
        {9, 9, 1, 0, 1, 1},     // neither does 3DNow!
        {0, 0, 0, 1, 1, 1},
        {7, 1, 1, 0, 1, 1},     // announced but not executable
    };
    for (const Row& row : rows) {
        Platform::setProcessorMasks(row.announced, row.executes);
        ProcessorInfo info;
        // A value no row expects, so a field left unwritten is noticed.
        info.usable = 99;
        EXPECT_EQ(detectProcessor(&info), static_cast<int>(row.announced));
        EXPECT_EQ(info.announced, row.announced);
        EXPECT_EQ(info.usable, row.usable);
        // Decided switches are kept, so without this reset each row would see the results of the
        // one before.
        processorFeatureFlags() = ProcessorFeatureFlags{};
        setProcessorFeatureFlags();
        EXPECT_EQ(processorFeatureFlags().mmx, row.mmx) << row.announced;
        EXPECT_EQ(processorFeatureFlags().sse, row.sse) << row.announced;
        EXPECT_EQ(processorFeatureFlags().sse2, row.sse2) << row.announced;
    }
    // A decided switch is not asked again.
    processorFeatureFlags() = ProcessorFeatureFlags{1, 2, 0};
    Platform::setProcessorMasks(7, 7);
    setProcessorFeatureFlags();
    EXPECT_EQ(processorFeatureFlags().mmx, 1);
    EXPECT_EQ(processorFeatureFlags().sse, 0);
}

// The masks depend on the machine, so only relations between them can be checked.
TEST(Processor, TheRealProcessorReportsConsistentMasks)
{
    ProcessorInfo info;
    const int announced = detectProcessor(&info);
    EXPECT_EQ(static_cast<std::uint32_t>(announced), info.announced);
    EXPECT_EQ(info.usable & ~info.announced, 0u);
    EXPECT_EQ(info.usable & (Feature3DNow | FeatureSSE3), 0u);
}

TEST(CopyBytes, EverySwitchSettingGivesThePlainBytes)
{
    MaskGuard guard;
    const ProcessorFeatureFlags settings[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
    for (const ProcessorFeatureFlags& setting : settings) {
        processorFeatureFlags() = setting;
        for (int n : {0, 1, 75, 76, 77, 139, 1000}) {
            for (int misalign = 0; misalign < 8; ++misalign) {
                std::vector<unsigned char> source(static_cast<std::size_t>(n) + 16);
                // 31 is odd, so the pattern repeats only after 256 bytes and a copy from a shifted
                // position is noticed.
                for (std::size_t i = 0; i < source.size(); ++i)
                    source[i] = static_cast<unsigned char>(i * 31 + 7);
                // At least 25 filler bytes remain behind the copy, even at misalignment 7, to
                // reveal writes past the end.
                std::vector<unsigned char> destination(static_cast<std::size_t>(n) + 32, 0xEE);
                copyBytes(destination.data() + misalign, source.data() + 3, n);
                for (int i = 0; i < misalign; ++i)
                    ASSERT_EQ(destination[static_cast<std::size_t>(i)], 0xEE);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(destination[static_cast<std::size_t>(misalign + i)], source[static_cast<std::size_t>(i + 3)])
                        << "n " << n << " misalign " << misalign << " byte " << i;
                for (std::size_t i = static_cast<std::size_t>(misalign + n); i < destination.size(); ++i)
                    ASSERT_EQ(destination[i], 0xEE) << "n " << n << " misalign " << misalign;
            }
        }
    }
}

// The memory an overlay's decode takes, told by the program's own operator
// new: a TIFF page that declares more pixels than its bytes hold takes what
// they back, drawn at its size, reduced or turned.

#include "EnsembleViewer/shell/SheetOverlay.h"
#include "kvtcore/BufferInputStream.h"
#include "tests/shell/support/DeclaredTiff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// While counting, the live bytes of the blocks made meanwhile and their
// peak; a single block larger than `Refused` is refused (and counted)
// rather than taken.
constexpr std::size_t Refused = std::size_t{256} << 20;
std::atomic<bool> counting{false};
std::atomic<long long> live{0}, peak{0};
std::atomic<int> refused{0};

// Each block carries the bytes it was counted for in front of it (none for
// one made before counting), so that freeing a block made before counting
// takes nothing off what was counted.
constexpr std::size_t Front = alignof(std::max_align_t);

// Null where refused or where malloc has none.
void* take(std::size_t n) noexcept
{
    const bool on = counting.load();
    if (on && n > Refused) {
        refused.fetch_add(1);
        return nullptr;
    }
    if (n > std::numeric_limits<std::size_t>::max() - Front)
        return nullptr;
    auto* base = static_cast<unsigned char*>(std::malloc(Front + n));
    if (base == nullptr)
        return nullptr;
    const long long counted = on ? static_cast<long long>(malloc_usable_size(base) - Front) : 0;
    std::memcpy(base, &counted, sizeof counted);
    if (on) {
        const long long now = live.fetch_add(counted) + counted;
        for (long long was = peak.load(); now > was && !peak.compare_exchange_weak(was, now);) {
        }
    }
    return base + Front;
}

void* allocate(std::size_t n)
{
    if (void* p = take(n))
        return p;
    throw std::bad_alloc();
}

void release(void* p) noexcept
{
    if (p == nullptr)
        return;
    unsigned char* base = static_cast<unsigned char*>(p) - Front;
    long long counted = 0;
    std::memcpy(&counted, base, sizeof counted);
    if (counted != 0)
        live.fetch_sub(counted);
    std::free(base);
}
} // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return take(n); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

// The count takes the nothrow forms as it takes the others (refusing the
// same blocks), and a block made before counting, freed meanwhile, takes
// nothing off it.
TEST(SheetOverlayAllocation, TheCountTakesEveryFormAndOnlyItsOwnBlocks)
{
    void* volatile before = ::operator new(4096);
    live = 0;
    peak = 0;
    refused = 0;
    counting = true;
    void* volatile small = ::operator new(100, std::nothrow);
    void* volatile smallArray = ::operator new[](100, std::nothrow);
    void* volatile large = ::operator new(Refused + 1, std::nothrow);
    ::operator delete(before);
    counting = false;
    EXPECT_EQ(large, nullptr);
    EXPECT_EQ(refused.load(), 1);
    EXPECT_GE(live.load(), 200);
    EXPECT_GE(peak.load(), 200);
    ::operator delete(large);
    ::operator delete[](smallArray);
    ::operator delete(small);
}

// A page of 65535 x 65535 pixels in a file of a few kilobytes, whose strip
// holds a sliver of its first row, fails without taking memory for its
// declared size: the picture at its size (17 GB, reduced 1 GB) was asked
// for once its first row came, white as the page failed, and a turn that
// went on to the rows it takes made a band of its tiles as wide as the page
// (some 80 MB of pages touched) before it failed. What is live at once and
// what is touched stays a few reader bands and a filter's rows.
TEST(SheetOverlayAllocation, APageThatReadsNothingTakesNoneOfItsDeclaredSize)
{
    const struct {
        const char* name;
        int orientation;
        double scale;
    } cases[] = {{"at its size", 0, 1.0}, {"reduced", 0, 0.25}, {"turned", ORIENTATION_RIGHTTOP, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TegulaTest::Bytes page = OvTest::DeclaredHugeTiff(c.orientation);
        ASSERT_FALSE(page.empty());
        testing::internal::CaptureStderr();
        KVTCore::KVTBufferInputStream stream(page.data(), page.size());
        const OvSheetOverlay overlay(stream, std::string("pkg.kvt: declared-") + c.name + ".tif");
        ASSERT_EQ(overlay.width(), 65535);
        live = 0;
        peak = 0;
        refused = 0;
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        counting = true;
        const OvOverlayPixels pixels = overlay.decode(c.scale);
        counting = false;
        getrusage(RUSAGE_SELF, &after);

        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(pixels.empty());
        EXPECT_NE(overlay.failure(), "");
        EXPECT_EQ(refused.load(), 0) << "a block of the declared size asked for";
        EXPECT_LT(peak.load(), 32LL << 20) << "bytes live at once";
        // Memory the imaging library maps for itself too (a turn's tiles):
        // the pages first touched.
        const long long touched = (after.ru_minflt - before.ru_minflt) * sysconf(_SC_PAGESIZE);
        EXPECT_LT(touched, 48LL << 20) << "bytes touched";
    }
}

// The memory an overlay's decode takes, told by the program's own operator
// new: a TIFF page that declares more pixels than its bytes hold takes what
// they back, drawn at its size, reduced or turned.

#include "EnsembleViewer/shell/SheetOverlay.h"
#include "kvtcore/BufferInputStream.h"
#include "tests/shell/support/DeclaredTiff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// While counting, the live bytes and their peak; a single block larger than
// `Refused` is refused (and counted) rather than taken.
constexpr std::size_t Refused = std::size_t{256} << 20;
std::atomic<bool> counting{false};
std::atomic<long long> live{0}, peak{0};
std::atomic<int> refused{0};

void* allocate(std::size_t n)
{
    if (counting.load() && n > Refused) {
        refused.fetch_add(1);
        throw std::bad_alloc();
    }
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    if (counting.load()) {
        const long long now = live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                              static_cast<long long>(malloc_usable_size(p));
        for (long long was = peak.load(); now > was && !peak.compare_exchange_weak(was, now);) {
        }
    }
    return p;
}

void release(void* p) noexcept
{
    if (p != nullptr && counting.load())
        live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}
} // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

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

#include "kvtcore/PagesAhead.h"
#include "tests/support/BlockedThread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using KVTCore::KVTPagesAhead;

namespace {

constexpr std::size_t Chunk = KVTPagesAhead::Chunk;

// A reserved region of whole chunks, aligned to one, for the filler to fill.
class Region {
public:
    explicit Region(std::size_t chunks) : _size(chunks * Chunk)
    {
        _mapped = mmap(nullptr, _size + Chunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        if (_mapped == MAP_FAILED)
            return;
        _start = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(_mapped) + Chunk - 1) & ~(Chunk - 1));
        // Small pages but where the filler asks for large ones, as the
        // program's region.
        madvise(_start, _size, MADV_NOHUGEPAGE);
    }
    ~Region()
    {
        if (_mapped != MAP_FAILED)
            munmap(_mapped, _size + Chunk);
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    char* start() const { return _start; }
    std::size_t size() const { return _size; }
    void touch(std::size_t chunk, std::size_t offset = 0) const { _start[chunk * Chunk + offset] = 1; }

    // The pages of the chunk in memory.
    std::size_t resident(std::size_t chunk) const
    {
        unsigned char pages[Chunk / 4096];
        if (mincore(_start + chunk * Chunk, Chunk, pages) != 0)
            return 0;
        std::size_t count = 0;
        for (unsigned char page : pages)
            count += page & 1;
        return count;
    }
    // The first chunk from `from` with no page in memory.
    std::size_t firstEmpty(std::size_t from = 0) const
    {
        while (from * Chunk < _size && resident(from) != 0)
            ++from;
        return from;
    }

    // Each chunk's fill: '#' all its pages in memory, '.' none, '+' some.
    std::string fills() const
    {
        std::string fills;
        for (std::size_t chunk = 0; chunk * Chunk < _size; ++chunk) {
            const std::size_t pages = resident(chunk);
            fills += pages == Chunk / 4096 ? '#' : pages == 0 ? '.' : '+';
        }
        return fills;
    }

    // Each chunk's advice, as its mapping's flags show it (the chunks of
    // one advice that lie side by side are one mapping): 'L' large pages,
    // 's' small ones, '?' neither, or no one mapping holds the whole chunk.
    std::string advice() const
    {
        std::string advice;
        for (std::size_t chunk = 0; chunk * Chunk < _size; ++chunk) {
            const Mapping mapping = mappingOf(chunk);
            const bool large = mapping.flags.count("hg") != 0, small = mapping.flags.count("nh") != 0;
            advice += !mapping.whole || large == small ? '?' : large ? 'L' : 's';
        }
        return advice;
    }

    // The large pages' kilobytes of the mapping that holds the chunk.
    std::size_t largeKilobytes(std::size_t chunk) const { return mappingOf(chunk).largeKilobytes; }

private:
    struct Mapping {
        bool whole = false; // it holds the whole chunk
        std::set<std::string> flags;
        std::size_t largeKilobytes = 0;
    };

    Mapping mappingOf(std::size_t chunk) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(_start + chunk * Chunk);
        std::ifstream maps("/proc/self/smaps");
        std::string line;
        bool inside = false;
        Mapping mapping;
        while (std::getline(maps, line)) {
            std::uintptr_t from = 0, to = 0;
            char dash = 0;
            std::istringstream head(line);
            if (head >> std::hex >> from >> dash >> to && dash == '-') {
                // The fields of the mapping that holds the chunk's start end
                // at the next mapping's head.
                if (inside)
                    break;
                inside = from <= at && at < to;
                mapping.whole = inside && at + Chunk <= to;
                continue;
            }
            if (!inside)
                continue;
            std::sscanf(line.c_str(), "AnonHugePages: %zu kB", &mapping.largeKilobytes);
            std::istringstream fields(line);
            std::string field;
            if (fields >> field && field == "VmFlags:")
                while (fields >> field)
                    mapping.flags.insert(field);
        }
        return mapping;
    }

    std::size_t _size;
    void* _mapped = MAP_FAILED;
    char* _start = nullptr;
};

// The system fills memory on request (a kernel of 5.14 or later).
bool FillsOnRequest()
{
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return false;
    const bool fills = madvise(page, 4096, MADV_POPULATE_WRITE) == 0;
    munmap(page, 4096);
    return fills;
}

// The system takes advice for large pages, and shows it in the mapping's
// flags: without it the large-page cases cannot run. Whether it then gives
// one is its luck (it may not where memory is fragmented), so the tests
// check what the filler advised, not what it got.
bool TakesLargePageAdvice()
{
    if (!FillsOnRequest())
        return false;
    Region region(1);
    return region.start() != nullptr && madvise(region.start(), Chunk, MADV_HUGEPAGE) == 0 &&
           region.advice() == "L";
}

} // namespace

// Each use of the armed chunk (at an offset within it) fills the rest of it
// and as many chunks beyond as are in use, from the first lead up to the
// largest, and no more; the region's end stops it.
TEST(PagesAhead, FillsAsFarAheadAsIsInUseWithinItsBounds)
{
    if (!FillsOnRequest())
        GTEST_SKIP() << "the system does not fill memory on request";
    struct Step {
        std::size_t offset; // where the armed chunk is first used
        std::size_t filled; // chunks filled or used after the step
    };
    // 1 + 4 = 5, 6 + 6 = 12, 13 + 13 = 26, 27 + 16 = 43, then the end (48).
    const Step steps[] = {{0, 12}, {Chunk - 4096, 26}, {Chunk / 2, 43}, {4096, 48}};
    Region region(48);
    ASSERT_NE(region.start(), nullptr);
    region.touch(0);
    KVTPagesAhead ahead(region.start(), region.size());
    EXPECT_FALSE(ahead.finished());
    ASSERT_TRUE(ahead.fillAhead());
    EXPECT_EQ(ahead.filled(), 1 + KVTPagesAhead::MinimumLead);
    EXPECT_EQ(region.firstEmpty(), 1 + KVTPagesAhead::MinimumLead);
    for (const Step& step : steps) {
        const std::size_t armed = ahead.filled();
        SCOPED_TRACE(armed);
        // Nothing is filled while the armed chunk is not used, however often
        // its use is looked for.
        ahead.noteUse();
        ahead.noteUse();
        EXPECT_FALSE(ahead.fillAhead());
        EXPECT_EQ(region.resident(armed), 0u);
        region.touch(armed, step.offset);
        // Its first use took one small page, not a large one.
        EXPECT_EQ(region.resident(armed), 1u);
        ahead.noteUse();
        ASSERT_TRUE(ahead.fillAhead());
        EXPECT_EQ(ahead.filled(), step.filled);
        EXPECT_EQ(region.resident(armed), Chunk / 4096);
        EXPECT_EQ(region.firstEmpty(armed), step.filled);
    }
    EXPECT_TRUE(ahead.finished());
    // A use noted once all is filled changes nothing.
    ahead.noteUse();
    EXPECT_FALSE(ahead.fillAhead());
}

// Chunks are filled in large pages while one fills within the bound of a
// slow chunk, and from the first slower one in small pages; the chunk in
// use when a fill starts is never one of them.
TEST(PagesAhead, FillsLargePagesUntilOneIsSlow)
{
    if (!TakesLargePageAdvice())
        GTEST_SKIP() << "the system takes no advice for large pages";
    struct Case {
        long slowChunk;
        bool stillLarge;
        const char* advice; // each chunk's, after the first fill and a later one
    };
    const Case cases[] = {
        {std::numeric_limits<long>::max(), true, "sLLLLs"},
        {0, false, "sLssss"},
    };
    constexpr std::size_t Lead = KVTPagesAhead::MinimumLead;
    static_assert(Lead == 4, "the table's chunks");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slowChunk);
        Region region(1 + Lead + 1);
        ASSERT_NE(region.start(), nullptr);
        region.touch(0);
        KVTPagesAhead ahead(region.start(), region.size(), c.slowChunk);
        ASSERT_TRUE(ahead.fillAhead());
        EXPECT_EQ(ahead.fillsLargePages(), c.stillLarge);
        EXPECT_EQ(region.advice(), c.advice);
        // Filled whole either way, the unused chunk after them armed.
        EXPECT_EQ(region.fills(), "#####.");
        // A later fill starts in the armed chunk once used: it too stays in
        // small pages, however cheap the large ones were.
        region.touch(1 + Lead);
        ahead.noteUse();
        ASSERT_TRUE(ahead.fillAhead());
        EXPECT_EQ(region.advice(), c.advice);
        EXPECT_EQ(region.fills(), "######");
        // Where small pages were advised the system gives no large one.
        for (std::size_t chunk = 0; c.advice[chunk] != '\0'; ++chunk) {
            if (c.advice[chunk] == 's') {
                EXPECT_EQ(region.largeKilobytes(chunk), 0u) << chunk;
            }
        }
    }
}

// A use noted before the first fill, and one of the armed chunk before it
// is used, fill nothing beyond the first lead.
TEST(PagesAhead, AUseNotedBeforeArmingCountsForNoLaterChunk)
{
    if (!FillsOnRequest())
        GTEST_SKIP() << "the system does not fill memory on request";
    Region region(16);
    ASSERT_NE(region.start(), nullptr);
    region.touch(0);
    KVTPagesAhead ahead(region.start(), region.size());
    ahead.noteUse();
    ASSERT_TRUE(ahead.fillAhead());
    const std::size_t armed = ahead.filled();
    ahead.noteUse();
    EXPECT_FALSE(ahead.fillAhead());
    EXPECT_EQ(region.firstEmpty(), armed);
}

// A region smaller than a chunk has nothing to fill and is finished at once.
TEST(PagesAhead, ARegionOfNoChunkFillsNothing)
{
    Region region(1);
    ASSERT_NE(region.start(), nullptr);
    KVTPagesAhead ahead(region.start(), Chunk - 4096);
    EXPECT_TRUE(ahead.finished());
    EXPECT_FALSE(ahead.fillAhead());
    ahead.noteUse();
    EXPECT_FALSE(ahead.start());
    EXPECT_EQ(region.resident(0), 0u);
}

// The filler's own thread fills the first lead, then, once the armed chunk
// is used and noted, the rest of the region, and ends there.
TEST(PagesAhead, ItsThreadFillsAsUseIsNoted)
{
    if (!FillsOnRequest())
        GTEST_SKIP() << "the system does not fill memory on request";
    // Both outlive the test: the thread ends on its own once all is filled.
    constexpr std::size_t Chunks = 1 + KVTPagesAhead::MinimumLead + 1;
    static Region& region = *new Region(Chunks);
    ASSERT_NE(region.start(), nullptr);
    region.touch(0);
    static KVTPagesAhead& ahead = *new KVTPagesAhead(region.start(), region.size());
    ASSERT_TRUE(ahead.start());
    // What the thread fills shows in the pages in memory; the wait's bound
    // keeps a stalled thread from hanging the run.
    EXPECT_TRUE(KVTTest::AwaitState([] { return region.firstEmpty() >= Chunks - 1; }));
    EXPECT_EQ(region.firstEmpty(), Chunks - 1);
    EXPECT_EQ(region.resident(Chunks - 1), 0u);
    region.touch(Chunks - 1);
    // Noted again and again, as the allocator does: the first notes may come
    // before the thread has armed the chunk.
    EXPECT_TRUE(KVTTest::AwaitState([] {
        ahead.noteUse();
        return region.resident(Chunks - 1) == Chunk / 4096;
    }));
    EXPECT_EQ(region.resident(Chunks - 1), Chunk / 4096);
}

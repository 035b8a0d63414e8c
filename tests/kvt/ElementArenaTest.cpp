// The element arena's chunks: each goes once, when the arena has left it and
// its last block is gone, whatever the order and the thread of the blocks'
// releases. The aligned forms of operator new and delete, which only the
// chunks use here, count the chunks alive.
#include "kvt/package/utility/ElementArena.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {
// Atomic because blocks, and with them chunks, may be released on another thread.
std::atomic<int> chunksAlive{0};
} // namespace

void* operator new(std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 100
    // bytes at alignment 64 become 128.
    void* chunk = std::aligned_alloc(align, (n + align - 1) / align * align);
    if (chunk)
        ++chunksAlive;
    return chunk;
}
void operator delete(void* chunk, std::align_val_t) noexcept
{
    // Deleting null is legal and must not lower the count.
    if (!chunk)
        return;
    --chunksAlive;
    std::free(chunk);
}
void operator delete(void* chunk, std::size_t, std::align_val_t alignment) noexcept
{
    // Forwards to the unsized form, so a chunk is counted down once whichever form the delete
    // picks.
    operator delete(chunk, alignment);
}

namespace {

using KVTToolkit::KVTElementArena;

// Blocks of 1 KB: 63 to a chunk.
constexpr std::size_t kBlock = 1024;

std::vector<void*> Cut(KVTElementArena& arena, int count)
{
    std::vector<void*> blocks;
    for (int i = 0; i < count; ++i) {
        void* block = arena.allocate(kBlock);
        EXPECT_NE(block, nullptr);
        blocks.push_back(block);
    }
    return blocks;
}

void Release(const std::vector<void*>& blocks)
{
    // Release is static and takes just the block, so this also works once the arena is gone.
    for (void* block : blocks)
        KVTElementArena::Release(block);
}

TEST(ElementArena, AChunkGoesWhenTheArenaHasLeftItAndItsLastBlockIsGone)
{
    struct Case {
        const char* what;
        void (*run)();
    } cases[] = {
        {"blocks released while the arena still cuts from their chunk",
         [] {
             auto arena = std::make_unique<KVTElementArena>();
             Release(Cut(*arena, 10));
             // All ten blocks are gone, but the arena still holds the chunk it cuts from.
             EXPECT_EQ(chunksAlive.load(), 1);
             Release(Cut(*arena, 10));
             EXPECT_EQ(chunksAlive.load(), 1);
             arena.reset();
             EXPECT_EQ(chunksAlive.load(), 0);
         }},
        {"every block of a chunk released before the arena moves on",
         [] {
             KVTElementArena arena;
             for (int round = 0; round < 5; ++round)
                 Release(Cut(arena, 63));
             // The rounds take 315 blocks, five chunks' worth; a count of 1 shows that full,
             // released chunks don't pile up.
             EXPECT_EQ(chunksAlive.load(), 1);
         }},
        {"blocks outliving the arena, the last of each chunk freeing it",
         [] {
             auto arena = std::make_unique<KVTElementArena>();
             std::vector<void*> blocks = Cut(*arena, 200);
             // 200 blocks are three chunks of 63 and 11 blocks in a fourth.
             EXPECT_EQ(chunksAlive.load(), 4);
             // The first chunk's blocks but one, then the arena.
             Release(std::vector<void*>(blocks.begin() + 1, blocks.begin() + 63));
             arena.reset();
             // Block 0 alone keeps the first chunk; the other three still have all their blocks.
             EXPECT_EQ(chunksAlive.load(), 4);
             KVTElementArena::Release(blocks[0]);
             EXPECT_EQ(chunksAlive.load(), 3);
             Release(std::vector<void*>(blocks.begin() + 63, blocks.end()));
             EXPECT_EQ(chunksAlive.load(), 0);
         }},
        {"blocks released on other threads, before and after the arena goes",
         [] {
             auto arena = std::make_unique<KVTElementArena>();
             // early takes the first chunk and 37 blocks of the second, late starts with that
             // chunk's remaining 26, so two threads share its release.
             std::vector<void*> early = Cut(*arena, 100), late = Cut(*arena, 100);
             std::thread first([&] { Release(early); });
             // Joining here fixes the order: early goes before the arena, late after it.
             first.join();
             arena.reset();
             std::thread second([&] { Release(late); });
             second.join();
             EXPECT_EQ(chunksAlive.load(), 0);
         }},
        {"a block too large for a chunk, refused before one is made",
         [] {
             KVTElementArena arena;
             EXPECT_EQ(arena.allocate(KVTElementArena::kChunkBytes), nullptr);
             EXPECT_EQ(chunksAlive.load(), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
        // The case's own arena has ended by now, so this also checks that its destructor gives up
        // the current chunk, and that the next case starts from zero.
        EXPECT_EQ(chunksAlive.load(), 0);
    }
}

} // namespace

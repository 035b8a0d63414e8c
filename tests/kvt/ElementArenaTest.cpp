// The element arena's chunks: each goes once, when the arena has left it and
// its last block is gone, whatever the order and the thread of the blocks'
// releases. The aligned forms of operator new and delete, which only the
// chunks use here, count the chunks alive.
#include "kvt/package/utility/ElementArena.h"

#include "kvt/package/utility/CompactText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {
std::atomic<int> chunksAlive{0};
} // namespace

void* operator new(std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    const auto align = static_cast<std::size_t>(alignment);
    void* chunk = std::aligned_alloc(align, (n + align - 1) / align * align);
    if (chunk)
        ++chunksAlive;
    return chunk;
}
void operator delete(void* chunk, std::align_val_t) noexcept
{
    if (!chunk)
        return;
    --chunksAlive;
    std::free(chunk);
}
void operator delete(void* chunk, std::size_t, std::align_val_t alignment) noexcept
{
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
             EXPECT_EQ(chunksAlive.load(), 1);
         }},
        {"blocks outliving the arena, the last of each chunk freeing it",
         [] {
             auto arena = std::make_unique<KVTElementArena>();
             std::vector<void*> blocks = Cut(*arena, 200);
             EXPECT_EQ(chunksAlive.load(), 4);
             // The first chunk's blocks but one, then the arena.
             Release(std::vector<void*>(blocks.begin() + 1, blocks.begin() + 63));
             arena.reset();
             EXPECT_EQ(chunksAlive.load(), 4);
             KVTElementArena::Release(blocks[0]);
             EXPECT_EQ(chunksAlive.load(), 3);
             Release(std::vector<void*>(blocks.begin() + 63, blocks.end()));
             EXPECT_EQ(chunksAlive.load(), 0);
         }},
        {"blocks released on other threads, before and after the arena goes",
         [] {
             auto arena = std::make_unique<KVTElementArena>();
             std::vector<void*> early = Cut(*arena, 100), late = Cut(*arena, 100);
             std::thread first([&] { Release(early); });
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
        EXPECT_EQ(chunksAlive.load(), 0);
    }
}

// A reader's long ASCII values come from its arena: a value holds its chunk
// as an element does, through copies, moves and the arena's end.
TEST(ElementArena, ALongValueFromTheArenaHoldsItsChunkUntilTheTextGoes)
{
    using KVTToolkit::KVTCompactText;
    const std::string longValue = "Part number 12345";
    struct Case {
        const char* what;
        void (*run)(const std::string& value);
    } cases[] = {
        {"the value outlives the arena; a copy is the heap's",
         [](const std::string& value) {
             auto arena = std::make_unique<KVTElementArena>();
             KVTCompactText text;
             text.assignUTF8(value.c_str(), arena.get());
             EXPECT_EQ(chunksAlive.load(), 1);
             arena.reset();
             EXPECT_EQ(chunksAlive.load(), 1);
             KVTCompactText copy(text);
             text.assignUTF8("short", nullptr);
             EXPECT_EQ(chunksAlive.load(), 0);
             EXPECT_TRUE(copy == KVTCore::KVTString(value.c_str()));
             EXPECT_TRUE(text == L"short");
         }},
        {"a moved value takes the chunk with it",
         [](const std::string& value) {
             KVTCompactText moved;
             {
                 KVTElementArena arena;
                 KVTCompactText text;
                 text.assignUTF8(value.c_str(), &arena);
                 moved = std::move(text);
             }
             EXPECT_EQ(chunksAlive.load(), 1);
             std::uint32_t count = 0;
             const char* bytes = moved.asciiBytes(count);
             ASSERT_NE(bytes, nullptr);
             EXPECT_EQ(std::string(bytes, count), value);
         }},
        {"a value no chunk holds, and one not ASCII, are the heap's",
         [](const std::string&) {
             KVTElementArena arena;
             const std::string huge(KVTElementArena::kChunkBytes, 'x');
             KVTCompactText large, wide;
             large.assignUTF8(huge.c_str(), &arena);
             wide.assignUTF8("P\xc3\xa4rt number 12345", &arena);
             EXPECT_EQ(chunksAlive.load(), 0);
             EXPECT_EQ(large.unitCount(), huge.size());
             EXPECT_TRUE(wide == L"P\u00e4rt number 12345");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run(longValue);
        EXPECT_EQ(chunksAlive.load(), 0);
    }
}

} // namespace

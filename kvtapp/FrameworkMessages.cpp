#include "kvtapp/FrameworkMessages.h"

#include "kvtcore/Sanitizers.h"
#include "kvtcore/ThreadKept.h"

#include <new>
#include <utility>

namespace KVTApplicationFramework {

namespace {

// The block of the available answer a thread dropped last, given back to
// the heap when the thread ends.
struct KeptAnswerBlock {
    void* block = nullptr;
    std::size_t bytes = 0;
    ~KeptAnswerBlock() { ::operator delete(std::exchange(block, nullptr)); }
};

// Under the sanitizers no block is kept: each answer is the heap's, so a
// use of a deleted one is still seen.
constexpr bool KeepsAnswerBlocks = !KVT_ADDRESS_SANITIZER && !KVT_THREAD_SANITIZER;

// This thread's kept block, null once the thread's own objects have ended
// (the answers made after come from the heap).
KeptAnswerBlock* keptAnswer() noexcept
{
    return KeepsAnswerBlocks ? KVTCore::KVTThreadKept<KeptAnswerBlock>::get() : nullptr;
}

void* TakeKeptAnswer(std::size_t bytes) noexcept
{
    KeptAnswerBlock* kept = keptAnswer();
    if (kept == nullptr || kept->block == nullptr || kept->bytes != bytes)
        return nullptr;
    return std::exchange(kept->block, nullptr);
}

} // namespace

void* KVTAppResourceAvailableMessage::Response::operator new(std::size_t bytes)
{
    if (void* block = TakeKeptAnswer(bytes))
        return block;
    return ::operator new(bytes);
}

void* KVTAppResourceAvailableMessage::Response::operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    if (void* block = TakeKeptAnswer(bytes))
        return block;
    return ::operator new(bytes, std::nothrow);
}

void KVTAppResourceAvailableMessage::Response::operator delete(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;
    KeptAnswerBlock* kept = keptAnswer();
    if (kept != nullptr && kept->block == nullptr) {
        kept->block = block;
        kept->bytes = bytes;
        return;
    }
    ::operator delete(block);
}

} // namespace KVTApplicationFramework

#include "kvtapp/FrameworkMessages.h"

#include <new>
#include <utility>

namespace KVTApplicationFramework {

namespace {

// The block of the available answer a thread dropped last, given back to
// the heap when the thread ends.
struct KeptAnswerBlock {
    void* block = nullptr;
    std::size_t bytes = 0;
    ~KeptAnswerBlock() { ::operator delete(block); }
};

thread_local KeptAnswerBlock keptAnswer;

void* TakeKeptAnswer(std::size_t bytes) noexcept
{
    KeptAnswerBlock& kept = keptAnswer;
    if (kept.block == nullptr || kept.bytes != bytes)
        return nullptr;
    return std::exchange(kept.block, nullptr);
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
    KeptAnswerBlock& kept = keptAnswer;
    if (kept.block == nullptr) {
        kept.block = block;
        kept.bytes = bytes;
        return;
    }
    ::operator delete(block);
}

} // namespace KVTApplicationFramework

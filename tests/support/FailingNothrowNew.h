#pragma once

// Nothrow operator new armed to fail the Nth allocation made with it.
// Included by one file of a test program only: they replace the global ones.

#include <cstddef>
#include <new>

namespace {
// 1 fails the next nothrow allocation, 2 the one after, 0 none.
int failNothrowIn = 0;

bool failNow() noexcept { return failNothrowIn > 0 && --failNothrowIn == 0; }
} // namespace

// Both forward to the ordinary allocator, so the ordinary deletes match.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return failNow() ? nullptr : ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return failNow() ? nullptr : ::operator new[](n);
    } catch (...) {
        return nullptr;
    }
}

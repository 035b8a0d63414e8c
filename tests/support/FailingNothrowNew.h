#pragma once

// Operator new armed to fail the Nth allocation: failNothrowIn counts the
// nothrow forms only, failAnyIn the throwing forms too (which then raise
// std::bad_alloc); failNothrowOfBytes fails every nothrow one of that size;
// AllocationsOf counts what a step allocates. Included by one file of a
// test program only: they replace the global ones.

#include "tests/support/MallocDeletes.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
// 1 fails the next allocation counted, 2 the one after, 0 none.
int failNothrowIn = 0;
int failAnyIn = 0;
// Nonzero: the nothrow allocations of exactly this many bytes fail, each
// counted in failedOfBytes.
std::size_t failNothrowOfBytes = 0;
int failedOfBytes = 0;

bool countedDown(int& in) noexcept { return in > 0 && --in == 0; }

// Null where the armed allocation is this one.
void* allocateUnlessArmed(std::size_t n, bool nothrow) noexcept
{
    const bool failAny = countedDown(failAnyIn);
    const bool failNothrow = nothrow && countedDown(failNothrowIn);
    const bool failSized = nothrow && failNothrowOfBytes != 0 && n == failNothrowOfBytes;
    failedOfBytes += failSized ? 1 : 0;
    return failAny || failNothrow || failSized ? nullptr : std::malloc(n == 0 ? 1 : n);
}

void* allocateOrRaise(std::size_t n)
{
    if (void* block = allocateUnlessArmed(n, false))
        return block;
    throw std::bad_alloc();
}

// The allocations the step makes (of either form, or of the nothrow forms
// only), none of them failed.
template <class Step>
int AllocationsOf(Step&& step, bool nothrowOnly = false)
{
    constexpr int Unarmed = 1 << 30; // counts down, never reaching 0
    int& armed = nothrowOnly ? failNothrowIn : failAnyIn;
    armed = Unarmed;
    step();
    const int made = Unarmed - armed;
    armed = 0;
    return made;
}
} // namespace

void* operator new(std::size_t n) { return allocateOrRaise(n); }
void* operator new[](std::size_t n) { return allocateOrRaise(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocateUnlessArmed(n, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocateUnlessArmed(n, true); }

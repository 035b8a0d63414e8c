#pragma once

// The deletes of a test program whose replaced operator new takes its
// blocks from malloc. Included by one file of that program only: they
// replace the global ones.

#include <cstdlib>
#include <new>

// The replacements pair malloc with free throughout; once inlined GCC cannot
// see that and warns about the pairing.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

/*
 * Reports two masks of processor features: those the CPU claims through CPUID, and the subset this
 * process can execute. While injected masks are in force the hardware is not asked, and clearing
 * them brings CPUID back. On processors other than x86 both masks stay 0 unless injected.
 */
#include "tegula/platform/PosixProcessor.h"

#include "tegula/Processor.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace Tegula::Platform {

namespace {

std::atomic<bool> gInjected{false};
std::atomic<std::uint32_t> gAnnounced{0};
std::atomic<std::uint32_t> gUsable{0};

} // namespace

void queryProcessor(std::uint32_t& announced, std::uint32_t& usable)
{
    announced = usable = 0;
    if (gInjected.load()) {
        announced = gAnnounced.load();
        // Injected usable bits count only if also announced and among these three: announcing MMX
        // alone while marking SSE usable gives 0.
        usable = gUsable.load() & announced & (FeatureMMX | FeatureSSE | FeatureSSE2);
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    unsigned extendedEdx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return;
    // The highest extended leaf is checked first; on a processor without this one extendedEdx
    // stays 0 and 3DNow is not announced.
    if (static_cast<unsigned>(__get_cpuid_max(0x80000000u, nullptr)) >= 0x80000001u) {
        unsigned a = 0, b = 0, c = 0;
        __get_cpuid(0x80000001u, &a, &b, &c, &extendedEdx);
    }
    __builtin_cpu_init();
    // The operating system's support stands in for trial execution.
    if (edx & (1u << 23)) {
        announced |= FeatureMMX;
        if (__builtin_cpu_supports("mmx"))
            usable |= FeatureMMX;
    }
    if (extendedEdx & (1u << 31))
        announced |= Feature3DNow; // never usable
    if (edx & (1u << 25)) {
        announced |= FeatureSSE;
        if (__builtin_cpu_supports("sse"))
            usable |= FeatureSSE;
    }
    if (edx & (1u << 26)) {
        announced |= FeatureSSE2;
        if (__builtin_cpu_supports("sse2"))
            usable |= FeatureSSE2;
        if (ecx & 1u)
            announced |= FeatureSSE3; // never usable
    }
#endif
}

void setProcessorMasks(std::uint32_t announced, std::uint32_t usable)
{
    gAnnounced.store(announced);
    gUsable.store(usable);
    // The flag goes last, so a query that sees it finds the masks already stored.
    gInjected.store(true);
}

void clearProcessorMasks()
{
    gInjected.store(false);
}

} // namespace Tegula::Platform

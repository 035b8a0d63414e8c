/*
 * Finds out what the processor can do, keeps one switch per fast path, and copies memory by the
 * path those switches allow. setProcessorFeatureFlags turns undecided switches into 0 or 1.
 * copyBytes takes a fast path only on 0, so until that call it copies with the plain word loop, as
 * it does for blocks under 76 bytes.
 */
#include "tegula/Processor.h"

#include "tegula/platform/PosixProcessor.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Tegula {

namespace {

ProcessorInfo gProcessorInfo;
ProcessorFeatureFlags gFlags;

void copyWords(unsigned char* d, const unsigned char* s, int n) noexcept
{
    const int words = n / 4;
    for (int i = 0; i < words; ++i)
        std::memcpy(d + 4 * i, s + 4 * i, 4);
    for (int i = words * 4; i < n; ++i)
        d[i] = s[i];
}

// Aligns the destination, copies 64-byte blocks, then 8-byte words, then bytes.
void copyBlocks(unsigned char* d, const unsigned char* s, int n, bool streaming) noexcept
{
    // The aligned and streaming stores below need a 16-byte aligned destination and would fault
    // without it. The source may stay unaligned, since it is read with an unaligned load.
    while (n > 0 && (reinterpret_cast<std::uintptr_t>(d) & 15) != 0) {
        *d++ = *s++;
        --n;
    }
#if defined(__SSE2__)
    for (; n >= 64; n -= 64, d += 64, s += 64) {
        if (streaming) {
            _mm_prefetch(reinterpret_cast<const char*>(s) + 64, _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char*>(s) + 96, _MM_HINT_NTA);
        }
        for (int part = 0; part < 4; ++part) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * part));
            if (streaming)
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16 * part), v);
            else
                _mm_store_si128(reinterpret_cast<__m128i*>(d + 16 * part), v);
        }
    }
    // Streaming stores are weakly ordered; the fence makes them visible before any store that
    // follows the copy.
    if (streaming)
        _mm_sfence();
#else
    (void)streaming;
#endif
    for (; n >= 8; n -= 8, d += 8, s += 8)
        std::memcpy(d, s, 8);
    while (n-- > 0)
        *d++ = *s++;
}

} // namespace

int detectProcessor(ProcessorInfo* info)
{
    std::uint32_t announced = 0, usable = 0;
    Platform::queryProcessor(announced, usable);
    if (info) {
        *info = ProcessorInfo{};
        info->announced = announced;
        info->usable = usable;
    }
    return static_cast<int>(announced);
}

ProcessorFeatureFlags& processorFeatureFlags() noexcept
{
    return gFlags;
}

void setProcessorFeatureFlags()
{
    std::int32_t* switches[3] = {&gFlags.mmx, &gFlags.sse, &gFlags.sse2};
    for (int bit = 0; bit < 3; ++bit) {
        if (*switches[bit] != 2)
            continue;
        // The array order matches bits 0, 1 and 2 of the mask: usable = 3 gives mmx 0, sse 0, sse2
        // 1.
        const int announced = detectProcessor(&gProcessorInfo);
        *switches[bit] = announced == 0 ? 1 : ((gProcessorInfo.usable >> bit) & 1u) ? 0 : 1;
    }
}

void copyBytes(void* destination, const void* source, int n) noexcept
{
    if (n <= 0)
        return;
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    if (n < 76)
        copyWords(d, s, n);
    else if (gFlags.sse == 0)
        copyBlocks(d, s, n, true);
    else if (gFlags.mmx == 0)
        copyBlocks(d, s, n, false);
    else
        copyWords(d, s, n);
}

} // namespace Tegula

#include "tegula/ColorConversion.h"

#include "tegula/Exception.h"
#include "tegula/PixelWorkers.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TEGULA_AVX2_ROWS 1
#endif

namespace Tegula {

namespace {

// RGB pixels are R | G << 8 | B << 16 | A << 24 in memory order.
void put32(unsigned char* p, std::uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
    } else {
        p[0] = static_cast<unsigned char>(v), p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v >> 16), p[3] = static_cast<unsigned char>(v >> 24);
    }
}

// The models the filters ask their inputs to arrive in.
const RgbModel kRgb;
const RgbGrayModel kGrey;
const BitonalModel kBitonal;

void setPixel(ImagePixel& pixel, int type, std::uint32_t value)
{
    pixel.type = type;
    std::memset(pixel.value, 0, sizeof pixel.value);
    if (ImagePixel::valueBytes(type) >= 4)
        put32(pixel.value, value);
    else
        pixel.value[0] = static_cast<unsigned char>(value);
}

unsigned char greyOfEntry(std::uint32_t entry)
{
    return greyOf(static_cast<unsigned char>(entry), static_cast<unsigned char>(entry >> 8),
                  static_cast<unsigned char>(entry >> 16));
}

// Single pixels add the products in the order G, B, R.
unsigned char greyOfPixel(const unsigned char* rgb)
{
    return static_cast<unsigned char>(static_cast<int>(rgb[1] * 0.587 + rgb[2] * 0.114 + rgb[0] * 0.299 + 0.5));
}

#if defined(TEGULA_AVX2_ROWS)
// Pixel i by the formula, for the vector rows' whole sums. Kept out of them:
// compiled for a processor with fused multiply-adds, its sum would be fused,
// which rounds differently.
[[gnu::noinline]] void greyPixel(const unsigned char* in, unsigned char* out, int i)
{
    out[i] = greyOf(in[4 * i], in[4 * i + 1], in[4 * i + 2]);
}

// The AVX2 rows below at twice the width, 64 pixels a step: 32-bit lane j of
// the packed levels holds pixels j, 32 + j, 16 + j and 48 + j, so the shuffle
// gathers each lane's pixels in fours and the permute puts the fours in order.
__attribute__((target("avx512f,avx512bw"))) int greyRowAvx512(const unsigned char* in, unsigned char* out, int width)
{
    const __m512i lowBytes = _mm512_set1_epi32(0x00FF00FF);
    const __m512i weightsRB = _mm512_set1_epi32(114 << 16 | 299);
    const __m512i weightsG = _mm512_set1_epi32(587);
    const __m512i half = _mm512_set1_epi32(500);
    const __m512i over125 = _mm512_set1_epi16(static_cast<short>(33555));
    __m512i times1000 = _mm512_set1_epi16(1000);
    __asm__("" : "+v"(times1000)); // a multiply, not the optimiser's shifts and adds
    const __m512i gather = _mm512_set4_epi32(0x0F0B0703, 0x0D090501, 0x0E0A0602, 0x0C080400);
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    constexpr __mmask32 odd = 0xAAAAAAAAu;
    // Every lane: the zero-masked forms, as GCC 12 warns of the plain ones' undefined start.
    constexpr __mmask16 all = 0xFFFF;
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        const unsigned char* p = in + 4 * x;
        __m512i s[4];
        for (int k = 0; k < 4; ++k) {
            const __m512i v = _mm512_loadu_si512(p + 64 * k);
            const __m512i rb = _mm512_madd_epi16(_mm512_and_si512(v, lowBytes), weightsRB);
            const __m512i g = _mm512_madd_epi16(_mm512_srli_epi16(v, 8), weightsG);
            s[k] = _mm512_add_epi32(_mm512_add_epi32(rb, g), half);
        }
        __m512i q[2];
        __mmask32 whole[2];
        for (int k = 0; k < 2; ++k) {
            const __m512i eighths =
                _mm512_mask_blend_epi16(odd, _mm512_maskz_srli_epi32(all, s[2 * k], 3), _mm512_maskz_slli_epi32(all, s[2 * k + 1], 13));
            q[k] = _mm512_srli_epi16(_mm512_mulhi_epu16(eighths, over125), 6);
            const __m512i low = _mm512_mask_blend_epi16(odd, s[2 * k], _mm512_maskz_slli_epi32(all, s[2 * k + 1], 16));
            whole[k] = _mm512_cmpeq_epi16_mask(low, _mm512_mullo_epi16(q[k], times1000));
        }
        const __m512i levels = _mm512_or_si512(q[0], _mm512_slli_epi16(q[1], 8));
        _mm512_storeu_si512(out + x, _mm512_maskz_permutexvar_epi32(all, order, _mm512_shuffle_epi8(levels, gather)));
        if ((whole[0] | whole[1]) != 0) [[unlikely]]
            for (int k = 0; k < 2; ++k)
                // 16-bit level e is pixel e / 2, plus 16 for an odd e.
                for (std::uint32_t bits = whole[k]; bits != 0; bits &= bits - 1) {
                    const int e = std::countr_zero(bits);
                    const int i = x + 32 * k + (e >> 1) + 16 * (e & 1);
                    greyPixel(in, out, i);
                }
    }
    return x;
}

// The sums S of the SSE2 rows below, 32 pixels at a time, so the same bytes.
// Each pixel's 16-bit halves are R | G << 8 and B | A << 8: masking and
// shifting them gives R, B and G, A in place, so one multiply-add each sums
// every pixel in its own 32-bit lane. Returns the pixels done.
__attribute__((target("avx2"))) int greyRowAvx2(const unsigned char* in, unsigned char* out, int width)
{
    const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i weightsRB = _mm256_set1_epi32(114 << 16 | 299);
    const __m256i weightsG = _mm256_set1_epi32(587);
    const __m256i half = _mm256_set1_epi32(500);
    const __m256i over125 = _mm256_set1_epi16(static_cast<short>(33555));
    __m256i times1000 = _mm256_set1_epi16(1000);
    // Hidden from the optimiser, which would otherwise multiply by shifts and adds: five steps for one.
    __asm__("" : "+x"(times1000));
    // 32-bit lane j of the packed levels holds pixels j, 16 + j, 8 + j and 24 + j;
    // the shuffle gathers each lane's pixels in fours, the permute puts the fours in order.
    const __m256i gather = _mm256_setr_epi8(0, 4, 8, 12, 2, 6, 10, 14, 1, 5, 9, 13, 3, 7, 11, 15, 0, 4, 8, 12, 2, 6,
                                            10, 14, 1, 5, 9, 13, 3, 7, 11, 15);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const unsigned char* p = in + 4 * x;
        __m256i s[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
            const __m256i rb = _mm256_madd_epi16(_mm256_and_si256(v, lowBytes), weightsRB);
            const __m256i g = _mm256_madd_epi16(_mm256_srli_epi16(v, 8), weightsG);
            s[k] = _mm256_add_epi32(_mm256_add_epi32(rb, g), half);
        }
        // S / 1000 as (S / 8) / 125 in 16 bits, pixels j and 8 + j side by side; S is
        // whole where its low 16 bits are those of 1000 times that, as S - 1000 q < 1000.
        __m256i q[2];
        __m256i whole[2];
        for (int k = 0; k < 2; ++k) {
            const __m256i eighths =
                _mm256_blend_epi16(_mm256_srli_epi32(s[2 * k], 3), _mm256_slli_epi32(s[2 * k + 1], 13), 0xAA);
            q[k] = _mm256_srli_epi16(_mm256_mulhi_epu16(eighths, over125), 6);
            const __m256i low = _mm256_blend_epi16(s[2 * k], _mm256_slli_epi32(s[2 * k + 1], 16), 0xAA);
            whole[k] = _mm256_cmpeq_epi16(low, _mm256_mullo_epi16(q[k], times1000));
        }
        const __m256i levels = _mm256_or_si256(q[0], _mm256_slli_epi16(q[1], 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(levels, gather), order));
        const __m256i anyWhole = _mm256_or_si256(whole[0], whole[1]);
        if (!_mm256_testz_si256(anyWhole, anyWhole)) [[unlikely]]
            for (int k = 0; k < 2; ++k)
                // Two mask bits per 16-bit level: byte b is pixel b / 4, plus 8 in a lane's high half.
                for (auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(whole[k])) & 0x55555555u; bits != 0;
                     bits &= bits - 1) {
                    const int b = std::countr_zero(bits);
                    const int i = x + 16 * k + (b >> 2) + 8 * ((b >> 1) & 1);
                    greyPixel(in, out, i);
                }
    }
    return x;
}

// The high bits of 64 levels: one bit shuffle picks, in each eight, the top
// bit of the last level first, so the first level gives the top bit of its
// byte, and makes the eight output bytes.
__attribute__((target("avx512f,avx512bw,avx512bitalg"))) void thresholdBytesAvx512(const unsigned char* p,
                                                                                  unsigned char* out)
{
    const __m512i topBits = _mm512_set1_epi64(0x070F171F272F373Fll); // bits 63, 55, ... 7 of each 64
    _store_mask64(reinterpret_cast<__mmask64*>(out), _mm512_bitshuffle_epi64_mask(_mm512_loadu_si512(p), topBits));
}

// Eight of those a step, as one alone waits on its store.
__attribute__((target("avx512f,avx512bw,avx512bitalg"))) int thresholdRowAvx512(const unsigned char* in,
                                                                                unsigned char* out, int width)
{
    const unsigned char* p = in;
    const unsigned char* const end = in + width;
    for (; end - p >= 512; p += 512, out += 64) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            thresholdBytesAvx512(p + 64 * k, out + 8 * k);
    }
    for (; end - p >= 64; p += 64, out += 8)
        thresholdBytesAvx512(p, out);
    return static_cast<int>(p - in);
}

// The high bits of 32 levels, each eight's order reversed so the first is the top bit of its byte.
__attribute__((target("avx2"))) std::uint32_t thresholdMaskAvx2(const unsigned char* p)
{
    const __m256i reversed = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                              1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(v, reversed)));
}

// The bytes of 32 levels' bits, one in the low byte of each 64-bit lane: a
// level above 127 gives its bit's weight, and one sum of absolute differences
// adds up each eight.
__attribute__((target("avx2"))) __m256i thresholdSumsAvx2(const unsigned char* p)
{
    const __m256i weights = _mm256_set1_epi64x(0x0102040810204080); // the first pixel's byte weighs 0x80
    const __m256i zero = _mm256_setzero_si256();
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_sad_epu8(_mm256_and_si256(_mm256_cmpgt_epi8(zero, v), weights), zero);
}

// 512 pixels a step: the masks of the first half leave the vector unit one a
// cycle at best, so the sums of the second half run beside them. Then each 64
// pixels make one 64-bit store of the mask bytes, 128 a step.
__attribute__((target("avx2"))) int thresholdRowAvx2(const unsigned char* in, unsigned char* out, int width)
{
    const auto mask = thresholdMaskAvx2;
    const auto sums = thresholdSumsAvx2;
    // After the packs each 128-bit half holds two bytes of each 32 pixels;
    // with the middle 64-bit lanes swapped, this puts each four in order.
    const __m256i pairs = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                                           11, 4, 5, 12, 13, 6, 7, 14, 15);
    const unsigned char* p = in;
    const unsigned char* const end = in + width;
    for (; end - p >= 512; p += 512, out += 64) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const std::uint64_t bits = mask(p + 64 * k) | std::uint64_t{mask(p + 64 * k + 32)} << 32;
            std::memcpy(out + 8 * k, &bits, 8);
        }
        const unsigned char* q = p + 256;
        const __m256i first = _mm256_packus_epi32(_mm256_packus_epi32(sums(q), sums(q + 32)),
                                                  _mm256_packus_epi32(sums(q + 64), sums(q + 96)));
        const __m256i second = _mm256_packus_epi32(_mm256_packus_epi32(sums(q + 128), sums(q + 160)),
                                                   _mm256_packus_epi32(sums(q + 192), sums(q + 224)));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_shuffle_epi8(bytes, pairs));
    }
    for (; end - p >= 128; p += 128, out += 16)
        for (int k = 0; k < 2; ++k) {
            const std::uint64_t bits = mask(p + 64 * k) | std::uint64_t{mask(p + 64 * k + 32)} << 32;
            std::memcpy(out + 8 * k, &bits, 8); // x86 is little-endian: the first pixels in the first byte
        }
    for (; end - p >= 32; p += 32, out += 4) {
        const std::uint32_t bits = mask(p);
        std::memcpy(out, &bits, 4);
    }
    return static_cast<int>(p - in);
}

const bool kAvx2 = __builtin_cpu_supports("avx2");
const bool kAvx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
const bool kAvx512Bits = kAvx512 && __builtin_cpu_supports("avx512bitalg");
#endif

std::atomic<int> gWidestRows{512};

// Whether rows `bits` wide may be used where the processor has them.
bool rowsOf(bool has, int bits)
{
    return has && gWidestRows.load(std::memory_order_relaxed) >= bits;
}

// Grey levels of a row of RGB pixels. The exact sum S = 587 G + 299 R +
// 114 B + 500 is 1000 times the formula's; where S is not a multiple of 1000
// the formula's rounding cannot move the result off S / 1000, so only rows
// holding such a whole sum take greyOf for their pixels.
void greyRow(const unsigned char* in, unsigned char* out, int width)
{
    int x = 0;
#if defined(TEGULA_AVX2_ROWS)
    if (rowsOf(kAvx512, 512))
        x = greyRowAvx512(in, out, width);
    if (rowsOf(kAvx2, 256))
        x += greyRowAvx2(in + 4 * x, out + x, width - x);
#endif
#if defined(__SSE2__)
    const bool sse2 = rowsOf(true, 128);
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_setr_epi16(299, 587, 114, 0, 299, 587, 114, 0);
    const __m128i half = _mm_set1_epi32(500);
    const __m128i lowBits = _mm_set1_epi32(7);
    const __m128i over125 = _mm_set1_epi16(static_cast<short>(33555)); // (u * 33555) >> 22 is u / 125 below 2^15
    const __m128i times125 = _mm_set1_epi16(125);
    // S of four pixels.
    const auto sums = [&](const unsigned char* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights));
        const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights));
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        return _mm_add_epi32(_mm_add_epi32(even, odd), half);
    };
    // S / 1000 of eight pixels as (S / 8) / 125; `whole` collects sums that are multiples of 1000.
    const auto levels = [&](__m128i s0, __m128i s1, int& whole) {
        const __m128i eighths = _mm_packs_epi32(_mm_srli_epi32(s0, 3), _mm_srli_epi32(s1, 3));
        const __m128i rest = _mm_packs_epi32(_mm_and_si128(s0, lowBits), _mm_and_si128(s1, lowBits));
        const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(eighths, over125), 6);
        whole |= _mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi16(rest, zero), _mm_cmpeq_epi16(_mm_mullo_epi16(q, times125), eighths)));
        return q;
    };
    for (; sse2 && x + 16 <= width; x += 16) {
        const unsigned char* p = in + 4 * x;
        int whole = 0;
        const __m128i first = levels(sums(p), sums(p + 16), whole);
        const __m128i second = levels(sums(p + 32), sums(p + 48), whole);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(first, second));
        if (whole != 0) [[unlikely]]
            for (int i = x; i < x + 16; ++i)
                out[i] = greyOf(in[4 * i], in[4 * i + 1], in[4 * i + 2]);
    }
#endif
    for (; x < width; ++x)
        out[x] = greyOf(in[4 * x], in[4 * x + 1], in[4 * x + 2]);
}

// One bit per grey level above 127, leftmost pixel in the high bit, the low
// bits of a partial last byte 0. A level above 127 is one with its high bit set.
void thresholdRow(const unsigned char* in, unsigned char* out, int width)
{
    int x = 0;
#if defined(TEGULA_AVX2_ROWS)
    if (rowsOf(kAvx512Bits, 512))
        x = thresholdRowAvx512(in, out, width);
    if (rowsOf(kAvx2, 256))
        x += thresholdRowAvx2(in + x, out + x / 8, width - x);
#endif
#if defined(__SSE2__)
    for (const bool sse2 = rowsOf(true, 128); sse2 && x + 16 <= width; x += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        // Each half's bytes reversed, so its first pixel gives the top bit of the mask byte.
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3)), _MM_SHUFFLE(0, 1, 2, 3));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        const int bits = _mm_movemask_epi8(v);
        out[x / 8] = static_cast<unsigned char>(bits);
        out[x / 8 + 1] = static_cast<unsigned char>(bits >> 8);
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 8 <= width; x += 8) {
            std::uint64_t v;
            std::memcpy(&v, in + x, 8);
            // The multiplier moves byte k's bit to bit 63 - k with no overlapping products.
            out[x / 8] = static_cast<unsigned char>((((v >> 7) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
        }
    }
    for (; x + 8 <= width; x += 8) {
        unsigned value = 0;
        for (int i = 0; i < 8; ++i)
            value = (value << 1) | (in[x + i] >> 7);
        out[x / 8] = static_cast<unsigned char>(value);
    }
    if (x < width) {
        unsigned value = 0;
        for (int i = 0; i < 8; ++i)
            value = (value << 1) | (x + i < width ? static_cast<unsigned>(in[x + i] >> 7) : 0u);
        out[x / 8] = static_cast<unsigned char>(value);
    }
}

// RGB pixels of a row of 8-bit indices or levels through a 256-entry table.
void expandRow(const unsigned char* in, unsigned char* out, int width, const std::uint32_t (&table)[256])
{
    int x = 0;
    // Four a step: the loop's speed then no longer hangs on where its code lies.
    for (; x + 4 <= width; x += 4) {
        const std::uint32_t a = table[in[x]], b = table[in[x + 1]], c = table[in[x + 2]], d = table[in[x + 3]];
        put32(out + 4 * x, a), put32(out + 4 * x + 4, b), put32(out + 4 * x + 8, c), put32(out + 4 * x + 12, d);
    }
    for (; x < width; ++x)
        put32(out + 4 * x, table[in[x]]);
}

const RgbGrayModel* greyModelOf(const DataModel& model)
{
    return dynamic_cast<const RgbGrayModel*>(&model);
}

unsigned char alphaOf(const DataModel& model, unsigned char level)
{
    const RgbGrayModel* grey = greyModelOf(model);
    return grey ? grey->levelAlpha(level) : 255;
}

// The entries of a palette model, unset ones opaque black.
int paletteOf(const DataModel& model, std::uint32_t (&table)[256])
{
    for (std::uint32_t& entry : table)
        entry = 0xFF000000u;
    const auto* palette = dynamic_cast<const RgbPaletteModel*>(&model);
    if (!palette)
        return 0;
    const int count = palette->entryCount();
    palette->getEntries(0, count, table);
    return count;
}

} // namespace


ColorConversionFilter::ColorConversionFilter(RowProviderInterface* source, const DataModel* required)
{
    RowProviderInterface* input = source;
    if (input && required) {
        input = convertRows(source, *required);
        if (!input)
            delete source; // the filter took the source over
    }
    addInput(input);
    // Throws "No valid inputs" when the source could not be taken.
    Size size;
    this->input(0)->size(size);
    _width = size.width;
    _remaining = size.height;
    _line.resize(this->input(0)->rowBytes());
}

void ColorConversionFilter::start(const DataModel& output)
{
    Size size;
    input(0)->size(size);
    init(size, output);
}

unsigned char* ColorConversionFilter::pullInto(DataBuffer& row)
{
    input(0)->getNextRow(row);
    --_remaining;
    return row.data();
}

unsigned char* ColorConversionFilter::pull()
{
    return pullInto(_line);
}

void ColorConversionFilter::convertPixel(ImagePixel& pixel)
{
    ImageFilter::convertPixel(pixel);
    mapPixel(pixel);
}

RgbToGray::RgbToGray(RowProviderInterface* source) : ColorConversionFilter(source, &kRgb)
{
    start(RgbGrayModel());
}

void RgbToGray::getNextRow(DataBuffer& row)
{
    const unsigned char* in = pull();
    greyRow(in, row.data(), _width);
}

void RgbToGray::mapPixel(ImagePixel& pixel)
{
    if (pixel.type == 8)
        setPixel(pixel, 6, greyOfPixel(pixel.value));
}

ConvertToRgb::ConvertToRgb(RowProviderInterface* source, int sourceKind)
    : ColorConversionFilter(source, nullptr), _sourceKind(sourceKind)
{
    const DataModel& model = input(0)->dataModel();
    if (sourceKind == 4) {
        std::fill(std::begin(_table), std::end(_table), 0xFF000000u);
        _table[0] = std::uint32_t{alphaOf(model, 0)} << 24;
        _table[1] = (std::uint32_t{alphaOf(model, 1)} << 24) | 0xFFFFFFu;
    } else if (sourceKind == 3) {
        for (int g = 0; g < 256; ++g)
            _table[g] = (std::uint32_t{alphaOf(model, static_cast<unsigned char>(g))} << 24) | (g * 0x010101u);
    } else {
        paletteOf(model, _table);
    }
    start(RgbModel(32));
}

void ConvertToRgb::getNextRow(DataBuffer& row)
{
    const unsigned char* in = pull();
    unsigned char* out = row.data();
    if (_sourceKind != 4) {
        expandRow(in, out, _width, _table);
        return;
    }
    for (int x = 0; x < _width; ++x)
        put32(out + 4 * x, _table[bitSetAt(in, x)]);
}

void ConvertToRgb::mapPixel(ImagePixel& pixel)
{
    if (pixel.type != 8 && _sourceKind >= 2 && _sourceKind <= 4)
        setPixel(pixel, 8, _table[pixel.value[0]]);
}

ConvertPaletteTo::ConvertPaletteTo(RowProviderInterface* source, int targetKind)
    : ColorConversionFilter(source, nullptr), _targetKind(targetKind)
{
    const int count = paletteOf(input(0)->dataModel(), _table);
    if (targetKind == 3) {
        RgbGrayModel output;
        for (int i = 0; i < count; ++i) {
            _grey[i] = greyOfEntry(_table[i]);
            output.setLevelAlpha(_grey[i], static_cast<unsigned char>(_table[i] >> 24));
        }
        start(output);
    } else {
        bool alpha = false;
        for (int i = 0; i < count; ++i)
            alpha = alpha || (_table[i] >> 24) != 255;
        start(RgbModel(alpha ? 32 : 24));
    }
}

void ConvertPaletteTo::getNextRow(DataBuffer& row)
{
    const unsigned char* in = pull();
    unsigned char* out = row.data();
    if (_targetKind != 3) {
        expandRow(in, out, _width, _table);
        return;
    }
    for (int x = 0; x < _width; ++x)
        out[x] = _grey[in[x]];
}

void ConvertPaletteTo::mapPixel(ImagePixel& pixel)
{
    if (pixel.type != 7)
        return;
    const unsigned char index = pixel.value[0];
    if (_targetKind == 3)
        setPixel(pixel, 6, _grey[index]);
    else
        setPixel(pixel, 8, _table[index]);
}

ConvertToPalette::ConvertToPalette(RowProviderInterface* source, int sourceKind)
    : ColorConversionFilter(source, nullptr), _sourceKind(sourceKind)
{
    const DataModel& model = input(0)->dataModel();
    if (sourceKind == 4) {
        const std::uint32_t entries[2] = {std::uint32_t{alphaOf(model, 0)} << 24,
                                          (std::uint32_t{alphaOf(model, 1)} << 24) | 0xFFFFFFu};
        start(RgbPaletteModel(8, 2, entries));
    } else {
        std::uint32_t ramp[256];
        for (int i = 0; i < 256; ++i)
            ramp[i] = 0xFF000000u | (i * 0x010101u);
        start(RgbPaletteModel(8, 256, ramp));
    }
}

void ConvertToPalette::getNextRow(DataBuffer& row)
{
    if (_sourceKind != 4) {
        pullInto(row); // a grey level is its own index
        return;
    }
    const unsigned char* in = pull();
    unsigned char* out = row.data();
    for (int x = 0; x < _width; ++x)
        out[x] = static_cast<unsigned char>(bitSetAt(in, x));
}

void ConvertToPalette::mapPixel(ImagePixel& pixel)
{
    if (pixel.type != 7)
        setPixel(pixel, 7, pixel.value[0]);
}

ConvertGrayTo::ConvertGrayTo(RowProviderInterface* source, int targetKind)
    : ColorConversionFilter(source, &kGrey), _targetKind(targetKind)
{
    const DataModel& model = input(0)->dataModel();
    bool alpha = false;
    for (int g = 0; g < 256; ++g) {
        const unsigned char a = alphaOf(model, static_cast<unsigned char>(g));
        alpha = alpha || a != 255;
        _table[g] = (std::uint32_t{a} << 24) | (g * 0x010101u);
    }
    if (targetKind == 2) {
        start(RgbPaletteModel(8, 256, _table));
    } else if (targetKind == 4) {
        BitonalModel output;
        output.setLevelAlpha(0, alphaOf(model, 0));
        output.setLevelAlpha(1, alphaOf(model, 255));
        start(output);
    } else {
        start(RgbModel(alpha ? 32 : 24));
    }
}

void ConvertGrayTo::getNextRow(DataBuffer& row)
{
    if (_targetKind == 2) {
        pullInto(row);
    } else if (_targetKind == 4) {
        const unsigned char* in = pull();
        thresholdRow(in, row.data(), _width);
    } else {
        // Expanded in place from the last pixel, in the consumer's RGB-sized buffer.
        unsigned char* out = pullInto(row);
        for (int x = _width - 1; x >= 0; --x)
            put32(out + 4 * x, _table[out[x]]);
    }
}

void ConvertGrayTo::mapPixel(ImagePixel& pixel)
{
    if (pixel.type != 6)
        return;
    const unsigned char g = pixel.value[0];
    if (_targetKind == 4)
        setPixel(pixel, 5, g > 127 ? 1 : 0);
    else
        setPixel(pixel, _targetKind == 2 ? 7 : 8, _targetKind == 2 ? g : _table[g]);
}

ConvertToGray::ConvertToGray(RowProviderInterface* source, int sourceKind)
    : ColorConversionFilter(source, nullptr), _sourceKind(sourceKind)
{
    const DataModel& model = input(0)->dataModel();
    RgbGrayModel output;
    if (sourceKind == 2) {
        std::uint32_t table[256];
        const int count = paletteOf(model, table);
        for (int i = 0; i < count; ++i) {
            _grey[i] = greyOfEntry(table[i]);
            output.setLevelAlpha(_grey[i], static_cast<unsigned char>(table[i] >> 24));
        }
    } else if (sourceKind == 4) {
        output.setLevelAlpha(0, alphaOf(model, 0));
        output.setLevelAlpha(255, alphaOf(model, 1));
    }
    start(output);
}

void ConvertToGray::getNextRow(DataBuffer& row)
{
    const unsigned char* in = pull();
    unsigned char* out = row.data();
    if (_sourceKind == 1) {
        greyRow(in, out, _width);
        return;
    }
    for (int x = 0; x < _width; ++x)
        out[x] = _sourceKind == 2 ? _grey[in[x]] : (bitSetAt(in, x) ? 255 : 0);
}

void ConvertToGray::mapPixel(ImagePixel& pixel)
{
    if (pixel.type == 6)
        return;
    if (_sourceKind == 1)
        setPixel(pixel, 6, greyOfPixel(pixel.value));
    else if (_sourceKind == 2)
        setPixel(pixel, 6, _grey[pixel.value[0]]);
    else
        setPixel(pixel, 6, pixel.value[0] != 0 ? 255 : 0);
}

GrayToBitonal::GrayToBitonal(RowProviderInterface* source) : ColorConversionFilter(source, &kGrey)
{
    const DataModel& model = input(0)->dataModel();
    BitonalModel output;
    output.setLevelAlpha(0, alphaOf(model, 0));
    output.setLevelAlpha(1, alphaOf(model, 255));
    start(output);
}

void GrayToBitonal::getNextRow(DataBuffer& row)
{
    thresholdRow(pull(), row.data(), _width);
}

void GrayToBitonal::mapPixel(ImagePixel& pixel)
{
    if (pixel.type == 6)
        setPixel(pixel, 5, pixel.value[0] > 127 ? 1 : 0);
}

ConvertBitonalTo::ConvertBitonalTo(RowProviderInterface* source, int targetKind)
    : ColorConversionFilter(source, &kBitonal), _targetKind(targetKind)
{
    const DataModel& model = input(0)->dataModel();
    _black = std::uint32_t{alphaOf(model, 0)} << 24;
    _white = (std::uint32_t{alphaOf(model, 1)} << 24) | 0xFFFFFFu;
    if (targetKind == 3) {
        RgbGrayModel output;
        output.setLevelAlpha(0, alphaOf(model, 0));
        output.setLevelAlpha(255, alphaOf(model, 1));
        start(output);
    } else if (targetKind == 2) {
        const std::uint32_t entries[2] = {_black, _white};
        start(RgbPaletteModel(2, entries));
    } else {
        start(RgbModel(32));
    }
}

void ConvertBitonalTo::getNextRow(DataBuffer& row)
{
    const unsigned char* in = pull();
    unsigned char* out = row.data();
    for (int x = 0; x < _width; ++x) {
        const int bit = bitSetAt(in, x);
        if (_targetKind == 3)
            out[x] = bit ? 255 : 0;
        else if (_targetKind == 2)
            out[x] = static_cast<unsigned char>(bit);
        else
            put32(out + 4 * x, bit ? _white : _black);
    }
}

void ConvertBitonalTo::mapPixel(ImagePixel& pixel)
{
    if (pixel.type != 5)
        return;
    const int bit = pixel.value[0] != 0;
    if (_targetKind == 3)
        setPixel(pixel, 6, bit ? 255 : 0);
    else if (_targetKind == 2)
        setPixel(pixel, 7, static_cast<std::uint32_t>(bit));
    else
        setPixel(pixel, 8, bit ? _white : _black);
}

int colourKindOf(const ColorModelInterface& model)
{
    const auto* data = dynamic_cast<const DataModel*>(&model);
    return data ? data->modelKind() : 0;
}

namespace {

// Kinds (bit k for kind k) each model's rows convert to and from.
unsigned toKinds(int kind)
{
    switch (kind) {
    case 1: return 0b01010;
    case 2: return 0b01010;
    case 3: return 0b10110;
    case 4: return 0b01110;
    default: return 0;
    }
}

unsigned fromKinds(int kind)
{
    switch (kind) {
    case 1: return 0b11110;
    case 2: return 0b11000;
    case 3: return 0b10110;
    case 4: return 0b01000;
    default: return 0;
    }
}

bool inKinds(unsigned kinds, const ColorModelInterface& other)
{
    const int kind = colourKindOf(other);
    return kind > 0 && ((kinds >> kind) & 1u);
}

} // namespace

bool RgbModel::canConvertTo(const ColorModelInterface& other) const
{
    return inKinds(toKinds(modelKind()), other);
}

bool RgbModel::canConvertFrom(const ColorModelInterface& other) const
{
    return inKinds(fromKinds(modelKind()), other);
}

RowProviderInterface* RgbModel::convertTo(const ColorModelInterface& other, RowProviderInterface* source) const
{
    if (!canConvertTo(other))
        return source;
    const int target = colourKindOf(other);
    switch (modelKind()) {
    case 1: return target == 3 ? static_cast<RowProviderInterface*>(new (std::nothrow) RgbToGray(source)) : source;
    case 2: return new (std::nothrow) ConvertPaletteTo(source, target);
    case 3: return new (std::nothrow) ConvertGrayTo(source, target);
    case 4: return new (std::nothrow) ConvertBitonalTo(source, target);
    default: return source;
    }
}

RowProviderInterface* RgbModel::convertFrom(const ColorModelInterface& other, RowProviderInterface* source) const
{
    if (!canConvertFrom(other))
        return source;
    const int from = colourKindOf(other);
    switch (modelKind()) {
    case 1: return from == 1 ? source : new (std::nothrow) ConvertToRgb(source, from);
    case 2: return new (std::nothrow) ConvertToPalette(source, from);
    case 3: return new (std::nothrow) ConvertToGray(source, from);
    case 4: return new (std::nothrow) GrayToBitonal(source);
    default: return source;
    }
}

void setWidestVectorRows(int bits) noexcept
{
    gWidestRows.store(bits, std::memory_order_relaxed);
}

RowProviderInterface* convertRows(RowProviderInterface* source, const DataModel& target)
{
    if (!source)
        return nullptr;
    const DataModel& model = source->dataModel();
    if (model == target)
        return source;
    const auto* from = dynamic_cast<const ColorModelInterface*>(&model);
    const auto* to = dynamic_cast<const ColorModelInterface*>(&target);
    if (!from || !to)
        return nullptr;
    if (from->canConvertTo(*to))
        return from->convertTo(*to, source);
    if (to->canConvertFrom(*from))
        return to->convertFrom(*from, source);
    return nullptr;
}

} // namespace Tegula

#undef TEGULA_AVX2_ROWS

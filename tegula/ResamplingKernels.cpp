/*
 * Works out which source samples make up a destination position and how much each one weighs.
 * taps() is the centre of it: it takes the range from windowOf, the weights from the virtual
 * filter() and the edge handling from mirroredPosition. makeContributions runs taps() over a whole
 * axis and packs the results into one pool. contributionWindow gives the pool room for each
 * position by the same kind numbers as createResampler, so a kernel's support must agree in both.
 */
#include "tegula/ResamplingKernels.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace Tegula {

namespace {

double magnitude(double x)
{
    return x < 0.0 ? -x : x;
}

double sinc(double u)
{
    // The limit at zero; the division below would give 0/0, which is no number.
    if (u == 0.0)
        return 1.0;
    const double a = u * 3.141592653589793;
    return std::sin(a) / a;
}

} // namespace

double TriangleResampler::filter(double x) const
{
    const double t = magnitude(x);
    return t < 1.0 ? 1.0 - t : 0.0;
}

double CubicResampler::filter(double x) const
{
    // 2t³ - 3t² + 1, which leaves 1 and reaches 0 with a flat slope; halfway, at 0.5, it gives
    // 0.5.
    const double t = magnitude(x);
    return t < 1.0 ? ((t + t) - 3.0) * t * t + 1.0 : 0.0;
}

double BellResampler::filter(double x) const
{
    // The two pieces meet at 0.5, where both give 0.5.
    const double t = magnitude(x);
    if (t < 0.5)
        return 0.75 - t * t;
    if (t < 1.5) {
        const double d = t - 1.5;
        return 0.5 * (d * d);
    }
    return 0.0;
}

double BSplineResampler::filter(double x) const
{
    // The pieces meet at 1 with 1/6. At 0 the value is 2/3 and not 1, so this kernel softens even
    // at unchanged size.
    const double t = magnitude(x);
    if (t < 1.0) {
        const double t2 = t * t;
        return ((t * t2) * 0.5 - t2) + 0.6666666666666666;
    }
    if (t < 2.0) {
        const double d = 2.0 - t;
        return d * d * d * 0.16666666666666666;
    }
    return 0.0;
}

double Lanczos3Resampler::filter(double x) const
{
    const double t = magnitude(x);
    return t < 3.0 ? sinc(t) * sinc(t / 3.0) : 0.0;
}

double MitchellResampler::filter(double x) const
{
    // Both pieces give 1/18 at 1. The outer one dips below zero, about -0.035 at 1.5.
    const double t = magnitude(x);
    const double t2 = t * t;
    if (t < 1.0)
        return (7.0 * (t * t2) - 12.0 * t2 + 5.333333333333333) / 6.0;
    if (t < 2.0)
        return (-2.3333333333333335 * (t * t2) + 12.0 * t2 - 20.0 * t + 10.666666666666666) / 6.0;
    return 0.0;
}

ContributionWindow windowOf(std::int32_t i, double scale, double width) noexcept
{
    ContributionWindow w;
    w.center = i / scale;
    // Both ends truncate toward zero, negative values included.
    w.right = static_cast<std::int64_t>(w.center + width);
    // The added 1 leaves out a tap exactly `width` away: centre 6 and width 2 give taps 5 to 8.
    w.left = static_cast<std::int64_t>(w.center - width + 1.0);
    return w;
}

std::int32_t Resampler::taps(std::int32_t i, double scale, std::int32_t srcSize, bool testBeforeRounding,
                             Contribution* out, std::int32_t capacity) const
{
    const double s = support();
    // The half-width is held to the source size, then widened when reducing: a triangle at scale
    // 0.5 reaches 2 samples each way, with weights filter(d / 2) / 2.
    const double fw = s < srcSize ? s : static_cast<double>(srcSize);
    const bool reducing = scale < 1.0;
    const double width = reducing ? fw / scale : fw;
    const double fscale = reducing ? 1.0 / scale : 1.0;
    const double limit = threshold();
    const ContributionWindow win = windowOf(i, scale, width);
    auto weightAt = [&](std::int64_t j) {
        const double d = win.center - static_cast<double>(j);
        return reducing ? filter(d / fscale) / fscale : filter(d);
    };
    auto kept = [&](double w) {
        const double tested = reducing && testBeforeRounding ? w : static_cast<double>(static_cast<float>(w));
        // The magnitude is tested, so the negative lobes of Lanczos 3 and Mitchell stay.
        return magnitude(tested) > limit;
    };
    // The kept taps' sum first, so that each weight is divided before it is
    // rounded to float.
    double sum = 0.0;
    std::int32_t count = 0;
    for (std::int64_t j = win.left; j <= win.right && count < capacity; ++j)
        if (const double w = weightAt(j); kept(w)) {
            sum += w;
            ++count;
        }
    // The negated comparison also catches a sum that is no number.
    if (count == 0 || !(sum > 0.0) || !std::isfinite(sum)) {
        if (capacity < 1 || srcSize < 1)
            return 0;
        out[0].weight = 1.0f;
        out[0].pixel = mirroredPosition(static_cast<std::int64_t>(std::floor(win.center + 0.5)), srcSize);
        return 1;
    }
    // The same walk with the same test, so exactly the taps summed above are stored. Mirroring can
    // name one pixel twice near an edge; such entries are not merged.
    count = 0;
    for (std::int64_t j = win.left; j <= win.right && count < capacity; ++j)
        if (const double w = weightAt(j); kept(w)) {
            out[count].weight = static_cast<float>(w / sum);
            out[count].pixel = mirroredPosition(j, srcSize);
            ++count;
        }
    return count;
}

void Resampler::makeContributions(const double& scale, std::int32_t srcSize, std::int32_t dstSize,
                                  ContributionList* lists, Contribution* pool) const
{
    Contribution* next = pool;
    for (std::int32_t i = 0; i < dstSize; ++i) {
        lists[i].entries = next;
        // No limit is passed, so the pool's size is the bound. Entries lie packed, each list
        // beginning where the one before ended.
        lists[i].count = taps(i, scale, srcSize, true, next, std::numeric_limits<std::int32_t>::max());
        next += lists[i].count;
    }
}

Resampler* createResampler(std::int32_t kind, double threshold)
{
    switch (kind) {
    case 1:
        return new (std::nothrow) TriangleResampler(threshold);
    case 2:
        return new (std::nothrow) CubicResampler(threshold);
    case 3:
        return new (std::nothrow) BellResampler(threshold);
    case 4:
        return new (std::nothrow) BSplineResampler(threshold);
    case 5:
        return new (std::nothrow) Lanczos3Resampler(threshold);
    case 6:
        return new (std::nothrow) MitchellResampler(threshold);
    default:
        return nullptr;
    }
}

std::int32_t contributionWindow(std::int32_t srcSize, std::int32_t dstSize, std::int32_t kind)
{
    double s = 3.0;
    if (kind == 1 || kind == 2)
        s = 1.0;
    else if (kind == 3)
        s = 1.5;
    else if (kind == 4 || kind == 6)
        s = 2.0;
    // Halving with the triangle gives 2 * 1 / 0.5 + 1 = 5; enlarging with the bell gives 2 * 1 + 1
    // = 3, as 1.5 is cut to 1.
    const double r = static_cast<double>(dstSize) / srcSize;
    if (r >= 1.0)
        return 2 * static_cast<std::int32_t>(s) + 1;
    const double window = 2.0 * s / r + 1.0;
    // A ratio that is no number or next to 0 gives the largest window there is.
    if (!(window < 2147483647.0))
        return 2147483647;
    return static_cast<std::int32_t>(window);
}

} // namespace Tegula

#pragma once

#include <cstdint>

namespace Tegula {

// One source sample of one destination position.
struct Contribution {
    float weight;
    std::int32_t pixel;
};

// The contributions of one destination position; entries point into a pool.
struct ContributionList {
    Contribution* entries;
    std::int32_t count;
};

// A reconstruction kernel. Kinds: 1 triangle, 2 cubic, 3 bell, 4 B-spline,
// 5 Lanczos 3, 6 Mitchell (0 is nearest-neighbour scaling, no kernel).
class Resampler {
public:
    explicit Resampler(double threshold) noexcept : _threshold(threshold) {}
    virtual ~Resampler() = default;
    virtual double support() const = 0;
    virtual double filter(double x) const = 0;
    // Fills `lists` (dstSize of them) with entries from `pool`, which holds
    // contributionWindow(srcSize, dstSize, kind) * dstSize entries: the
    // taps of each position as taps() gives them.
    virtual void makeContributions(const double& scale, std::int32_t srcSize, std::int32_t dstSize,
                                   ContributionList* lists, Contribution* pool) const;
    // The taps of destination position i, at most `capacity` of them, into
    // `out`; answers how many. Every source position lies inside the
    // source; a tap whose weight falls below the threshold (tested before
    // the weight is rounded to float when `testBeforeRounding`, else after)
    // is left out, and a position left without taps takes the sample nearest
    // its centre. The weights kept add up to one: a plain image stays plain
    // at every size, where the kernel's own sum drifts with the taps'
    // positions.
    std::int32_t taps(std::int32_t i, double scale, std::int32_t srcSize, bool testBeforeRounding, Contribution* out,
                      std::int32_t capacity) const;
    virtual double threshold() const { return _threshold; }

private:
    double _threshold;
};

class TriangleResampler : public Resampler {
public:
    using Resampler::Resampler;
    double support() const override { return 1.0; }
    double filter(double x) const override;
};

class CubicResampler : public Resampler {
public:
    using Resampler::Resampler;
    double support() const override { return 1.0; }
    double filter(double x) const override;
};

class BellResampler : public Resampler {
public:
    using Resampler::Resampler;
    double support() const override { return 1.5; }
    double filter(double x) const override;
};

class BSplineResampler : public Resampler {
public:
    using Resampler::Resampler;
    double support() const override { return 2.0; }
    double filter(double x) const override;
};

class Lanczos3Resampler : public Resampler {
public:
    using Resampler::Resampler;
    double support() const override { return 3.0; }
    double filter(double x) const override;
};

class MitchellResampler : public Resampler {
public:
    using Resampler::Resampler;
    double support() const override { return 2.0; }
    double filter(double x) const override;
};

// A new kernel of the kind; null outside 1 to 6 (or when memory runs out).
Resampler* createResampler(std::int32_t kind, double threshold);

// The greatest number of contributions one destination position can have.
std::int32_t contributionWindow(std::int32_t srcSize, std::int32_t dstSize, std::int32_t kind);

// The source position of tap j: mirrored at both edges without repeating
// the edge sample, then held inside the source.
inline std::int32_t mirroredPosition(std::int64_t j, std::int32_t srcSize) noexcept
{
    std::int64_t p = j < 0 ? -j : j < srcSize ? j : 2 * static_cast<std::int64_t>(srcSize) - j - 1;
    if (p < 0)
        p = 0;
    if (p >= srcSize)
        p = srcSize - 1;
    return static_cast<std::int32_t>(p);
}

// The taps of destination position i for a kernel of half-width `width`
// (widened when reducing); the same rule for whole tables and single rows.
struct ContributionWindow {
    double center;
    std::int64_t left;
    std::int64_t right;
};
ContributionWindow windowOf(std::int32_t i, double scale, double width) noexcept;

} // namespace Tegula

/*
 * Builds the pull chain that brings an image source to a target size, choosing between the plain
 * Scale step and the kernel resamplers for each axis. Small or degenerate changes go to Scale
 * alone; otherwise an optional pre-scale, up to two kernel passes and an optional last Scale are
 * stacked, each step reading from the one below. The builder owns the source from the call on:
 * failure frees whatever has been stacked and gives null, success hands the top step to the
 * caller. The frame's axes decide the order of the passes and the end they count from.
 */
#include "tegula/ResamplingChain.h"

#include "tegula/ColorModels.h"
#include "tegula/ReorientFilter.h"
#include "tegula/Resamplers.h"
#include "tegula/ResamplingKernels.h"
#include "tegula/RowProvider.h"
#include "tegula/Scale.h"

#include <cmath>
#include <new>

namespace Tegula {

namespace {

enum class Family { None, Bitonal, Gray, AlphaGray, Rgb, Data16, Float32 };

// Picks the pair of resamplers by the model's kind and, for kind 0, by data type and sample
// format. None means that no kernel pass takes the model.
Family familyOf(const DataModel& model, bool alphaAware)
{
    switch (model.modelKind()) {
    case 4:
        return Family::Bitonal;
    case 3: {
        // One level with an alpha other than 255 is enough to send the rows through the colour
        // resamplers; a fully opaque table stays with the cheaper grey ones.
        if (alphaAware)
            if (const auto* gray = dynamic_cast<const RgbGrayModel*>(&model))
                for (int level = 0; level < 256; ++level)
                    if (gray->levelAlpha(static_cast<unsigned char>(level)) != 255)
                        return Family::AlphaGray;
        return Family::Gray;
    }
    case 1:
    case 2:
        return Family::Rgb;
    case 0:
        if (model.dataType() == 0 || model.dataType() == 1)
            return Family::Gray;
        if (model.dataType() == 2 && model.sampleFormat() == 1)
            return Family::Data16;
        if (model.dataType() == 3 && model.sampleFormat() == 3)
            return Family::Float32;
        return Family::None;
    default:
        return Family::None;
    }
}

// Puts one step over the chain; on failure the chain is gone and null left.
template <class Make>
RowProviderInterface* over(RowProviderInterface* chain, Make&& make)
{
    RowProviderInterface* step = make(chain);
    // No step took the chain over, so it has to be freed here.
    if (!step) {
        delete chain;
        return nullptr;
    }
    if (!step->isValid()) {
        delete step; // with the chain below it
        return nullptr;
    }
    return step;
}

RowProviderInterface* newScale(RowProviderInterface* chain, Size target, int frame)
{
    return over(chain, [&](RowProviderInterface* in) -> RowProviderInterface* {
        return new (std::nothrow) Scale(in, target, frame);
    });
}

} // namespace

RowProviderInterface* buildResamplingChain(RowProviderInterface* source, const Size* target, int kernelKind,
                                           bool preScale, bool alphaAware, bool, const float* noData, int frame)
{
    if (!source)
        return nullptr;
    const DataModel& model = source->dataModel();
    // Tested before the sizes are compared, so a no-data value with any other model fails even
    // when nothing would be resized.
    if (noData && !(model.modelKind() == 0 && model.sampleFormat() == 3 && model.dataType() == 3)) {
        delete source;
        return nullptr;
    }
    Size s;
    source->size(s);
    const Size t = target ? *target : s;
    const bool widthDiffers = t.width != s.width;
    const bool heightDiffers = t.height != s.height;
    // The source itself goes back, with no step over it.
    if (!widthDiffers && !heightDiffers)
        return source;
    // Sizes below one leave here, which keeps the divisions by the source size further down from
    // dividing by zero.
    if (kernelKind == 0 || s.width < 1 || s.height < 1 || t.width < 1 || t.height < 1)
        return newScale(source, t, frame);
    const int windowX = contributionWindow(s.width, t.width, kernelKind);
    const int windowY = contributionWindow(s.height, t.height, kernelKind);
    if (windowX > s.width || windowY > s.height || t.width == 1 || t.height == 1)
        return newScale(source, t, frame);
    // Both axes must change by less than a tenth: 1000 to 1050 gives 0.05 and counts as small, but
    // if the other axis changes by 0.2 both go on to the kernels.
    const double changeX = std::fabs(static_cast<double>(t.width) - s.width) / s.width;
    const double changeY = std::fabs(static_cast<double>(t.height) - s.height) / s.height;
    if (changeX < 0.1 && changeY < 0.1)
        return newScale(source, t, frame);

    const double ratioX = static_cast<double>(t.width) / s.width;
    const double ratioY = static_cast<double>(t.height) / s.height;
    // p is the size after the pre-scale, t1 the size the kernel passes aim at. Without preScale
    // they stay s and t, and neither extra Scale is added.
    Size p = s, t1 = t;
    if (preScale) {
        auto axis = [](double r, int& pre, int& pass, int wanted) {
            // Ratios from 0.1 to 0.3 and from 3 to 15 match no branch and leave the axis to the
            // kernel alone.
            if (r > 0.3 && r < 3.0) {
                pre = wanted;
            } else if (r < 0.1) {
                // 1000 to 20 is a ratio of 0.02: the pre-scale goes to 500, then 250, and the
                // kernel takes 250 to 20.
                pre /= 2;
                if (r < 0.025)
                    pre /= 2;
            } else if (r > 15.0) {
                // 100 to 2000 is a ratio of 20: the kernel stops at 1000 and the last Scale goes
                // on to 2000.
                pass = wanted / 2;
            }
        };
        axis(ratioX, p.width, t1.width, t.width);
        axis(ratioY, p.height, t1.height, t.height);
    }
    RowProviderInterface* chain = source;
    if (p.width != s.width || p.height != s.height) {
        chain = newScale(chain, p, frame);
        if (!chain)
            return nullptr;
        // Both axes were in the middle band, so the pre-scale has already reached the target and
        // no kernel runs.
        if (p.width == t.width && p.height == t.height)
            return chain;
    }

    // Asked only now, so a model without a family still passes wherever Scale alone was enough.
    const Family family = familyOf(chain->dataModel(), alphaAware);
    if (family == Family::None) {
        delete chain;
        return nullptr;
    }
    const float noDataCopy = noData ? *noData : 0.0f;
    Size current;
    chain->size(current);
    const FrameAxes axes = frameAxesOf(frame);
    const bool transposed = axes.transposed;
    // One-bit rows are made grey across the upright picture first: down the
    // rows when they are its columns.
    const bool bitonalDown = family == Family::Bitonal && transposed;
    // Other families take the vertical pass first when the width grows: from 100 to 400 columns it
    // then works on 100 per row instead of 400. For transposed rows the test is turned, so the
    // upright picture gets the same order.
    const bool yFirst = family == Family::Bitonal
                            ? bitonalDown && heightDiffers
                            : heightDiffers && (transposed ? !(widthDiffers && current.height < t1.height)
                                                           : current.width < t1.width);
    const int kind = kernelKind;
    auto horizontal = [&](RowProviderInterface* in) -> XResamplerFilter* {
        switch (family) {
        case Family::Bitonal:
            if (!bitonalDown)
                return new (std::nothrow) BitonalXResampler(in, t1.width, kind);
            // When both passes run, the first has already made the one-bit rows grey, so the
            // second is a grey one.
            [[fallthrough]];
        case Family::Gray:
            return new (std::nothrow) GrayXResampler(in, t1.width, kind);
        case Family::AlphaGray:
            return new (std::nothrow) RgbXResampler(in, t1.width, kind, false);
        case Family::Rgb:
            return new (std::nothrow) RgbXResampler(in, t1.width, kind, alphaAware);
        case Family::Data16:
            return new (std::nothrow) Data16XResampler(in, t1.width, kind);
        case Family::Float32:
            return new (std::nothrow) Float32XResampler(in, t1.width, kind, &noDataCopy);
        default:
            return nullptr;
        }
    };
    auto vertical = [&](RowProviderInterface* in) -> YResamplerFilter* {
        switch (family) {
        case Family::Bitonal:
            if (bitonalDown)
                return new (std::nothrow) BitonalYResampler(in, t1.height, kind);
            [[fallthrough]];
        case Family::Gray:
            return new (std::nothrow) GrayYResampler(in, t1.height, kind);
        case Family::AlphaGray:
            return new (std::nothrow) RgbYResampler(in, t1.height, kind, false);
        case Family::Rgb:
            return new (std::nothrow) RgbYResampler(in, t1.height, kind, alphaAware);
        case Family::Data16:
            return new (std::nothrow) Data16YResampler(in, t1.height, kind);
        case Family::Float32:
            return new (std::nothrow) Float32YResampler(in, t1.height, kind, &noDataCopy);
        default:
            return nullptr;
        }
    };
    // A mirrored axis is resampled counting from its far end.
    auto fromTheFarEnd = [](auto* step, bool mirrored) {
        // A null step passes through untouched, and over() then frees the chain.
        if (step && mirrored)
            step->countFromTheFarEnd();
        return step;
    };
    auto across = [&](RowProviderInterface* in) { return fromTheFarEnd(horizontal(in), axes.reversedAlongRows); };
    auto down = [&](RowProviderInterface* in) { return fromTheFarEnd(vertical(in), axes.reversedDownColumns); };
    if (yFirst) {
        chain = over(chain, down);
        if (chain && widthDiffers)
            chain = over(chain, across);
    } else {
        if (widthDiffers)
            chain = over(chain, across);
        // A failed first pass has already freed everything, so the second must not be tried.
        if (chain && heightDiffers)
            chain = over(chain, down);
    }
    if (!chain)
        return nullptr;
    // Only an axis whose kernel target was halved differs here; Scale also makes up the pixel an
    // odd target lost, as in 2001 to 1000.
    if (t1.width != t.width || t1.height != t.height)
        return newScale(chain, t, frame);
    return chain;
}

} // namespace Tegula

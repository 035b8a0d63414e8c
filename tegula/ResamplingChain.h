#pragma once

#include "tegula/Geometry.h"

namespace Tegula {

class RowProviderInterface;

// The rows of `source` at the target size: nearest-neighbour scaling for
// kernel kind 0, small changes and degenerate sizes, else the horizontal
// and vertical resamplers that fit the rows' model, with nearest-neighbour
// steps around them when `preScale` is set. The chain owns the source; the
// source itself comes back when nothing changes. Null when the model cannot
// be resampled or memory ran out: the source and every step built over it
// have been deleted by then. `unused` changes nothing.
RowProviderInterface* buildResamplingChain(RowProviderInterface* source, const Size* target, int kernelKind,
                                           bool preScale, bool alphaAware, bool unused, const float* noData);

} // namespace Tegula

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
//
// `frame` says how the rows lie against the upright picture they will be
// turned to (ReorientFilter's frame code, 0 upright): they are resampled as
// the upright rows would be, so that turned they are the upright rows
// resampled. The filters count from the top left corner, so an axis that
// runs the other way upright counts from its far end; and rows that are
// the upright picture's columns take the passes in the other order, the
// rounding between them as upright.
RowProviderInterface* buildResamplingChain(RowProviderInterface* source, const Size* target, int kernelKind,
                                           bool preScale, bool alphaAware, bool unused, const float* noData,
                                           int frame = 0);

} // namespace Tegula

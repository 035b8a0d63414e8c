#pragma once

namespace Tegula {

class FormatCodecPropertyInterface;
class FormatCodecPropertySetIterator;

// What the writers offer and do with the georeference correlations: copies
// of every correlation of `set` (valid or not) added to `out`; a copy of
// the first one, or null; the side files of the valid external ones of
// `chosen`, for an image of that size and depth.
void addCorrelations(FormatCodecPropertySetIterator* set, FormatCodecPropertySetIterator& out);
FormatCodecPropertyInterface* firstCorrelation(FormatCodecPropertySetIterator* set);
void writeSideFiles(FormatCodecPropertySetIterator& chosen, int height, int width, int bits);

} // namespace Tegula

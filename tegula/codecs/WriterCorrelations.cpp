/*
 * Picks the georeference correlations out of property sets by dynamic_cast and copies them or
 * writes their side files. Each function walks a set with the set's own cursor, starting with
 * reset, so a walk the caller has under way on that set loses its place.
 */
#include "tegula/codecs/WriterCorrelations.h"

#include "tegula/CodecProperties.h"
#include "tegula/codecs/SideFiles.h"

namespace Tegula {

void addCorrelations(FormatCodecPropertySetIterator* set, FormatCodecPropertySetIterator& out)
{
    // A null set counts as an empty one.
    if (!set)
        return;
    for (set->reset(); !set->atEnd(); set->next()) {
        if (const auto* member = dynamic_cast<const FormatCodecCorrelation*>(set->current()))
            out.add(member);
        set->releaseCurrent();
    }
}

FormatCodecPropertyInterface* firstCorrelation(FormatCodecPropertySetIterator* set)
{
    if (!set)
        return nullptr;
    for (set->reset(); !set->atEnd(); set->next()) {
        const auto* member = dynamic_cast<const FormatCodecCorrelation*>(set->current());
        set->releaseCurrent();
        if (member)
            return member->clone();
    }
    return nullptr;
}

void writeSideFiles(FormatCodecPropertySetIterator& chosen, int height, int width, int bits)
{
    for (chosen.reset(); !chosen.atEnd(); chosen.next()) {
        auto* side = dynamic_cast<FormatCodecExternalCorrelation*>(chosen.current());
        if (side && side->isValid()) {
            // Size and depth are handed over first, so they are in place when the side file is
            // written.
            side->setImageSize(height, width);
            side->setBitsPerPixel(bits);
            side->writeSideFile();
        }
        chosen.releaseCurrent();
    }
}

} // namespace Tegula

#include "tegula/codecs/FormatCodecs.h"

namespace Tegula {

ReadImageFileInterface* Ig4FormatCodec::openReader(const FileSpecifier&, SideFileLocator*) const
{
    return nullptr;
}

} // namespace Tegula

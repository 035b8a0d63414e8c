#include "EnsembleViewer/documents/RasterRoute.h"

#include <atomic>
#include <new>

namespace {

std::atomic<OvRasterConverterMaker> maker{nullptr};

// Stands where the raster converter goes: every conversion fails, as for
// a file no codec recognises.
class NoRasterConverter : public OvRasterConverter {
public:
    int Convert(const wchar_t*, const wchar_t*, int) override { return -12; }
};

} // namespace

OvRasterConverter* OvCreateRasterConverter(const wchar_t* author)
{
    if (OvRasterConverterMaker made = maker.load())
        return made(author);
    return new (std::nothrow) NoRasterConverter();
}

OvRasterConverterMaker OvSetRasterConverterMaker(OvRasterConverterMaker to) noexcept
{
    return maker.exchange(to);
}

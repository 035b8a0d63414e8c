#include "EnsembleViewer/documents/RasterRoute.h"

#include "EnsembleViewer/documents/raster/Raster2KVT.h"

#include <atomic>
#include <new>

namespace {

std::atomic<OvRasterConverterMaker> maker{nullptr};

// The module's raster converter behind the route's interface.
class ModuleRasterConverter : public OvRasterConverter {
public:
    explicit ModuleRasterConverter(CRaster2KVT* converter) noexcept : _converter(converter) {}
    // The route answers codes only: a conversion that threw (nothing could
    // be written, the file could not be read) is -16. A package that lacks
    // damaged pages still shows the others.
    int Convert(const wchar_t* image, const wchar_t* package, int measurementMode) override
    {
        try {
            const int result = _converter->Convert(image, package, measurementMode);
            return result == RasterPagesLost ? RasterConverted : result;
        } catch (...) {
            return -16;
        }
    }

private:
    std::unique_ptr<CRaster2KVT> _converter;
};

} // namespace

OvRasterConverter* OvCreateRasterConverter(const wchar_t* author)
{
    if (OvRasterConverterMaker made = maker.load())
        return made(author);
    CRaster2KVT* converter = CreateRaster2KVT(author);
    if (!converter)
        return nullptr;
    OvRasterConverter* route = new (std::nothrow) ModuleRasterConverter(converter);
    if (!route)
        delete converter;
    return route;
}

OvRasterConverterMaker OvSetRasterConverterMaker(OvRasterConverterMaker to) noexcept
{
    return maker.exchange(to);
}

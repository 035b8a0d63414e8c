#pragma once

// The one call of a document's raster route: a converter made with the
// author's name turns an image file into a one-sheet package.

#include <memory>

class OvRasterConverter {
public:
    virtual ~OvRasterConverter() = default;
    // 0 when the package was written; a negative code otherwise.
    virtual int Convert(const wchar_t* image, const wchar_t* package, int measurementMode) = 0;
};

// A new converter, or null when none can be made.
OvRasterConverter* OvCreateRasterConverter(const wchar_t* author);

// What OvCreateRasterConverter makes instead of the module's converter
// (null: the module's); answers the hook it replaces.
using OvRasterConverterMaker = OvRasterConverter* (*)(const wchar_t* author);
OvRasterConverterMaker OvSetRasterConverterMaker(OvRasterConverterMaker maker) noexcept;

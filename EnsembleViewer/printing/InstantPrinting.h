#pragma once

// What HP Instant Printing's wrapper works out by itself: the text of a
// printer's status, and the page and printable-area records of a job from
// a printer's metrics.

#include <cstdint>

// The locale string naming a printer status (the Windows status flags one
// at a time; 0 ready), 20143 for any other value or combination.
std::uint32_t OvPrinterStatusString(std::uint32_t status);

// A printer's metrics: dots per inch, printable sizes in millimetres, the
// physical page and its offsets in device units.
struct OvPrinterMetrics {
    int dpiX = 0, dpiY = 0;
    int sizeX = 0, sizeY = 0; // HORZSIZE, VERTSIZE
    int width = 0, height = 0, offsetX = 0, offsetY = 0;
};
struct OvPageRecord {
    std::int32_t width = 0, height = 0;
};
struct OvPrintableArea {
    std::int32_t left = 0, top = 0, width = 0, height = 0;
};

// The page size and printable area (tenths of a millimetre) for an
// orientation (2 landscape, else portrait). Both sizes are reduced by the
// first (horizontal) offset, as HP's library expects the record. False when
// a resolution is not positive.
bool OvInstantPrintingRecords(const OvPrinterMetrics& metrics, int orientation, OvPageRecord& page,
                              OvPrintableArea& area);

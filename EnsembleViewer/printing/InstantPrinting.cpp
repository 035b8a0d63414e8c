/*
 * Turns the raw numbers a printer reports into what an instant-printing job needs. A status value
 * is matched whole against a fixed table. The metrics are converted to tenths of a millimetre and
 * turned to the requested orientation before the two records are filled. Nothing is shared between
 * calls, and the output records stay untouched when a resolution is refused.
 */
#include "EnsembleViewer/printing/InstantPrinting.h"

#include <utility>

std::uint32_t OvPrinterStatusString(std::uint32_t status)
{
    static constexpr struct {
        std::uint32_t status, string;
    } Table[] = {{0, 20142},         {0x1, 20132},       {0x2, 20119},       {0x4, 20133},      {0x8, 20129},
                 {0x10, 20130},      {0x20, 20122},      {0x40, 20131},      {0x80, 20125},     {0x100, 20121},
                 {0x200, 20145},     {0x400, 20135},     {0x800, 20127},     {0x1000, 20124},   {0x2000, 20140},
                 {0x4000, 20136},    {0x8000, 20120},    {0x10000, 20141},   {0x20000, 20138},  {0x40000, 20123},
                 {0x80000, 20128},   {0x100000, 20139},  {0x200000, 20126},  {0x400000, 20146}, {0x800000, 20137},
                 {0x1000000, 20134}};
    for (const auto& entry : Table)
        if (entry.status == status)
            return entry.string;
    return 20143;
}

bool OvInstantPrintingRecords(const OvPrinterMetrics& m, int orientation, OvPageRecord& page, OvPrintableArea& area)
{
    if (m.dpiX <= 0 || m.dpiY <= 0)
        return false;
    // Device units to tenths of a millimetre, rounded half up.
    auto tenths = [](int value, int dpi) {
        // 5100 units at 600 dpi are 8.5 inches, so the result is 2159.
        return static_cast<std::int32_t>(static_cast<double>(value) / dpi * 254 + 0.5);
    };
    std::int32_t width = tenths(m.width, m.dpiX), height = tenths(m.height, m.dpiY);
    std::int32_t offsetX = tenths(m.offsetX, m.dpiX), offsetY = tenths(m.offsetY, m.dpiY);
    std::int32_t sizeX = m.sizeX * 10, sizeY = m.sizeY * 10;
    const bool landscape = orientation == 2;
    // Swaps only when the page's shape disagrees with the orientation, so a driver that already
    // reports a turned page is not turned twice. Offsets and sizes swap along with it to stay on
    // the same axes.
    if ((landscape && height > width) || (!landscape && height < width)) {
        std::swap(width, height);
        std::swap(offsetX, offsetY);
        std::swap(sizeX, sizeY);
    }
    page = {width, height};
    area = {offsetX, offsetY, sizeX - offsetX, sizeY - offsetX};
    return true;
}

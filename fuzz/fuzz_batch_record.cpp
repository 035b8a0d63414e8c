// The batch-print hand-over: the bytes are the whole mapping (the record
// and whatever texts follow it), filled into settings. Nothing is read
// outside the mapping (the bytes are copied into an allocation of exactly
// their size for the sanitizers), the texts stay within 255 characters,
// and the settings equal those of a reference decoder written from the
// record's layout.

#include "EnsembleViewer/printing/PrintBatch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>

namespace {

std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

// Units from a byte offset to a terminator, 255 of them, or the mapping's end.
std::optional<std::wstring> Text(const std::uint8_t* map, std::size_t size, std::uint32_t offset)
{
    if (offset == 0 || offset >= size)
        return std::nullopt;
    std::wstring out;
    while (out.size() < 255 && offset + 2 <= size) {
        const wchar_t unit = static_cast<wchar_t>(map[offset] | map[offset + 1] << 8);
        if (unit == 0)
            break;
        out.push_back(unit);
        offset += 2;
    }
    return out;
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<std::uint8_t[]> map(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0)
        std::memcpy(map.get(), data, size);
    CommonPrintProperties settings;
    const bool filled = OvFillFromBatchRecord(map.get(), size, settings);
    Check(filled == (size >= OvBatchRecord::Size));
    if (!filled)
        return 0;
    const std::uint8_t* m = map.get();
    Check(settings.printerName == Text(m, size, U32(m + 68)));
    Check(settings.paperName == Text(m, size, U32(m + 648)));
    Check(!settings.printerName || settings.printerName->size() <= 255);
    Check(!settings.paperName || settings.paperName->size() <= 255);
    const auto i32 = [m](std::size_t at) { return static_cast<std::int32_t>(U32(m + at)); };
    const auto i16 = [m](std::size_t at) { return static_cast<std::int16_t>(m[at] | m[at + 1] << 8); };
    Check(settings.printScale == i32(8) && settings.zoomFactor == i32(12) && settings.printHow == i32(16));
    Check(settings.printWhat == i32(20) && settings.printColor == i32(24) && settings.fitToPaper == i32(28));
    Check(settings.paperSizeId == i16(32) && settings.paperWidth == i32(36) && settings.paperHeight == i32(40));
    Check(settings.orientation == i32(44) && settings.copies == i16(56) && settings.showPreview == i32(60));
    Check(settings.printRange == i32(76) && settings.reverseOrder == i32(592) && settings.collate == i32(596));
    Check(settings.useKVTPaperSize == i32(600) && settings.pplsvpPlacementModifier == i32(624));
    // The range text: up to its terminator within the record, 255 at most.
    std::wstring range;
    for (std::size_t at = 80; at < 80 + 510 && range.size() < 255; at += 2) {
        const wchar_t unit = static_cast<wchar_t>(m[at] | m[at + 1] << 8);
        if (unit == 0)
            break;
        range.push_back(unit);
    }
    Check(std::wcslen(settings.printRangeText) == range.size() && range == settings.printRangeText);
    Check(settings.DefaultsApplied());
    return 0;
}

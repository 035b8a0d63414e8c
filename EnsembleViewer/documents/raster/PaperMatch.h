#pragma once

// Paper for a converted image: its physical size from pixels and density,
// a standard paper from one of three tables by the chosen strategy and
// tolerance, or a paper of the image's own size when none fits. Strategy
// and table come from the user's "RasterConversion" settings and locale,
// chosen once per process.

#include "EnsembleViewer/documents/raster/Raster2KVT.h"

#include <cstdint>

// One row of a paper table, portrait (width not above height).
struct PaperEntry {
    double matchWidth;  // millimetres
    double matchHeight; // millimetres
    double paperWidth;  // in the row's unit
    double paperHeight;
    std::int32_t unit;  // 1 millimetres, 0 inches
};

constexpr std::int32_t PaperUnitMillimetres = 1;
constexpr std::int32_t PaperUnitInches = 0;

// Each ends with a row whose match width is 0.
const PaperEntry* MixedPaperTable() noexcept;
const PaperEntry* MetricPaperTable() noexcept;
const PaperEntry* InchPaperTable() noexcept;

// A search over a table: reset, consider rows in order while keepSearching.
class CRaster2KVTImp::_FindIFace {
public:
    virtual void reset(double width, double height);
    virtual void consider(const PaperEntry& row) = 0;
    virtual bool keepSearching() const = 0;
    virtual ~_FindIFace() = default;

    // A row fits when the image exceeds it by at most the tolerance on each side.
    bool fits(const PaperEntry& row) const noexcept
    {
        return row.matchWidth >= targetWidth - tolerance && row.matchHeight >= targetHeight - tolerance;
    }

    double tolerance = 0;    // millimetres
    double targetWidth = 0;  // millimetres
    double targetHeight = 0;
    const PaperEntry* best = nullptr;
};

// The first row that fits.
class CSmallestMatch : public CRaster2KVTImp::_FindIFace {
public:
    void consider(const PaperEntry& row) override;
    bool keepSearching() const override { return best == nullptr; }
};

// The fitting row nearest the image, walking until a fitting row is farther
// on both sides than the best; ties go to the later row.
class CClosestMatch : public CRaster2KVTImp::_FindIFace {
public:
    void reset(double width, double height) override;
    void consider(const PaperEntry& row) override;
    bool keepSearching() const override { return !(best != nullptr && stop); }

    double bestWidthDifference = 0;
    double bestHeightDifference = 0;
    bool stop = false;
};

struct PaperChoice {
    double width = 0;
    double height = 0;
    bool inches = false;
};

struct PaperPlacement {
    PaperChoice paper;
    double imageWidth = 0;  // on the paper, in the paper's unit
    double imageHeight = 0;
};

// Replaces densities of 0 or less by 150 (in the converter too). A sheet
// is landscape when the image is wider than high on paper.
PaperPlacement ComputePaper(CRaster2KVTImp& converter);
// The converter's forced table, else the one chosen for the process.
PaperChoice MatchPaper(const CRaster2KVTImp& converter, double widthMillimetres, double heightMillimetres);
CRaster2KVTImp::_FindIFace& GetMatchStrategy();
const PaperEntry* GetPaperTable();

namespace RasterConverterHooks {
// Forgets the chosen strategy and table, so that the next conversion reads
// the settings and the locale again.
void ResetPaperMatching();
} // namespace RasterConverterHooks

/*
 * Turns an image's pixel counts and densities into a paper and the image's size on it.
 * ComputePaper works out the physical size, turns it to portrait and passes millimetres to
 * MatchPaper, which walks a paper table with a search strategy and falls back to the image's own
 * size. Strategy and table are read from settings and locale on first use and then kept in one
 * process-wide state, whose strategy object also carries the running search, so two searches must
 * not overlap.
 */
#include "EnsembleViewer/documents/raster/PaperMatch.h"

#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/locale/Locale.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace {

constexpr std::int32_t mm = PaperUnitMillimetres;
constexpr std::int32_t in = PaperUnitInches;

// Sorted by match width. The 1030 mm wide row matches at 1040 mm.
constexpr PaperEntry kMixed[] = {
    {148, 210, 148, 210, mm},         {176, 250, 176, 250, mm},         {182, 257, 182, 257, mm},
    {210, 297, 210, 297, mm},         {215.9, 279.4, 8.5, 11, in},      {215.9, 355.6, 8.5, 14, in},
    {228.6, 304.8, 9, 12, in},        {250, 353, 250, 353, mm},         {257, 364, 257, 364, mm},
    {279.4, 431.8, 11, 17, in},       {297, 420, 297, 420, mm},         {304.8, 457.2, 12, 18, in},
    {353, 500, 353, 500, mm},         {364, 515, 364, 515, mm},         {420, 594, 420, 594, mm},
    {431.8, 558.8, 17, 22, in},       {457.2, 609.6, 18, 24, in},       {500, 707, 500, 707, mm},
    {515, 728, 515, 728, mm},         {558.8, 863.6, 22, 34, in},       {594, 841, 594, 841, mm},
    {609.6, 914.4, 24, 36, in},       {660.4, 965.2, 26, 38, in},       {685.8, 990.6, 27, 39, in},
    {707, 1000, 707, 1000, mm},       {711.2, 1016, 28, 40, in},        {728, 1030, 728, 1030, mm},
    {762, 1066.8, 30, 42, in},        {841, 1189, 841, 1189, mm},       {863.6, 1117.6, 34, 44, in},
    {914.4, 1219.2, 36, 48, in},      {1000, 1414, 1000, 1414, mm},     {1040, 1456, 1030, 1456, mm},
    {1189, 1682, 1189, 1682, mm},     {1682, 2378, 1682, 2378, mm},     {0, 0, 0, 0, mm},
};

// Leaves out the end row, whose unit is millimetres and which would otherwise count as a metric
// paper.
constexpr std::size_t rowsOfUnit(std::int32_t unit)
{
    std::size_t count = 0;
    for (const PaperEntry& row : kMixed)
        count += row.matchWidth > 0 && row.unit == unit;
    return count;
}

// The rows of one unit in the mixed table's order, and the end row.
template <std::int32_t Unit>
constexpr std::array<PaperEntry, rowsOfUnit(Unit) + 1> rowsOf()
{
    // One element more than there are papers: MatchPaper has no length to go by and stops at the
    // row with match width 0.
    std::array<PaperEntry, rowsOfUnit(Unit) + 1> rows{};
    std::size_t next = 0;
    for (const PaperEntry& row : kMixed)
        if (row.matchWidth > 0 && row.unit == Unit)
            rows[next++] = row;
    rows[next] = PaperEntry{0, 0, 0, 0, mm};
    return rows;
}

constexpr auto kMetric = rowsOf<mm>();
constexpr auto kInch = rowsOf<in>();
// 20 metric and 15 inch papers, each with an end row; adding a paper to the mixed table means
// changing these numbers too.
static_assert(kMetric.size() == 21 && kInch.size() == 16);

constexpr double kMillimetresPerInch = 25.4;
constexpr double kInchesPerMillimetre = 0.03937007874015748;
constexpr double kInchesPerCentimetre = 0.39370078740157477;
constexpr float kDefaultDensity = 150;

// The process-wide choice; guarded by the imaging lock the converter holds.
struct Matching {
    CSmallestMatch smallest;
    CClosestMatch closest;
    CRaster2KVTImp::_FindIFace* strategy = nullptr;
    const PaperEntry* table = nullptr;
};

Matching& matching()
{
    // Never deleted, so the strategy pointer, which points into this object, stays valid until the
    // process ends.
    static Matching* const state = new Matching;
    return *state;
}

// "RasterConversion" below the review application's preferences, never created.
bool openSettings(OvRegistryKey& key)
{
    OvRegistryKey preferences;
    if (OpenProductPreferencesKey(preferences, L"Revisor") != ERROR_SUCCESS)
        return false;
    return key.Open(preferences.handle(), L"RasterConversion", OvKeyReadWrite) == ERROR_SUCCESS;
}

const PaperEntry* tableOfLocale(const PaperEntry* fallback)
{
    // Room for one digit and the terminator; Windows answers 0 for metric and 1 for U.S. measure.
    wchar_t answer[2] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, answer, 2) == 0)
        return fallback;
    return answer[0] == L'0' ? kMetric.data() : kInch.data();
}

} // namespace

const PaperEntry* MixedPaperTable() noexcept { return kMixed; }
const PaperEntry* MetricPaperTable() noexcept { return kMetric.data(); }
const PaperEntry* InchPaperTable() noexcept { return kInch.data(); }

// Leaves the tolerance alone: GetMatchStrategy sets it once, and it has to survive the reset
// before each search.
void CRaster2KVTImp::_FindIFace::reset(double width, double height)
{
    targetWidth = width;
    targetHeight = height;
    best = nullptr;
}

// With a tolerance of 5 mm, a 214 by 300 mm image needs a row of at least 209 by 295, so 210 by
// 297 is taken although the image is slightly larger. The rows' ascending width is what makes the
// first fit the narrowest one.
void CSmallestMatch::consider(const PaperEntry& row)
{
    if (fits(row))
        best = &row;
}

void CClosestMatch::reset(double width, double height)
{
    _FindIFace::reset(width, height);
    stop = false;
    // The largest double lets the first fitting row win whatever its distance.
    bestWidthDifference = DBL_MAX;
    bestHeightDifference = DBL_MAX;
}

void CClosestMatch::consider(const PaperEntry& row)
{
    if (!fits(row))
        return;
    const double dx = std::fabs(targetWidth - row.matchWidth);
    const double dy = std::fabs(targetHeight - row.matchHeight);
    // Being as near on one side is enough to replace the best, even if the other side gets worse.
    // For 280 by 400 mm in the mixed table, 279.4 by 431.8 comes first (0.6 and 31.8 off), 297 by
    // 420 replaces it on height (17 and 20), and 304.8 by 457.2 is farther on both sides and ends
    // the search.
    if (dx <= bestWidthDifference || dy <= bestHeightDifference) {
        best = &row;
        bestWidthDifference = dx;
        bestHeightDifference = dy;
    } else {
        stop = true;
    }
}

CRaster2KVTImp::_FindIFace& GetMatchStrategy()
{
    Matching& state = matching();
    if (state.strategy)
        return *state.strategy;
    CRaster2KVTImp::_FindIFace* strategy = &state.smallest;
    // Tenths of a millimetre, so the default of 50 allows 5 mm. It is set again when the query
    // fails, so that the default does not depend on what the failed call left in the variable.
    DWORD tolerance = 50;
    OvRegistryKey key;
    if (openSettings(key)) {
        DWORD type = 0;
        if (key.QueryDWORDValue(L"MatchType", type) == ERROR_SUCCESS) {
            if (type == 0)
                strategy = &state.closest;
            else if (type == 1)
                strategy = &state.smallest;
        }
        if (key.QueryDWORDValue(L"Tolerance", tolerance) != ERROR_SUCCESS)
            tolerance = 50;
    }
    strategy->tolerance = static_cast<double>(tolerance) * 0.1;
    strategy->reset(0, 0);
    state.strategy = strategy;
    return *strategy;
}

const PaperEntry* GetPaperTable()
{
    Matching& state = matching();
    if (state.table)
        return state.table;
    // An existing settings key without a readable MatchSet, or with 0, means the mixed table. A
    // value other than 0, 1 and 2, or a missing key, leaves the choice to the locale.
    const PaperEntry* table = kMixed;
    OvRegistryKey key;
    if (openSettings(key)) {
        DWORD set = 0;
        if (key.QueryDWORDValue(L"MatchSet", set) == ERROR_SUCCESS) {
            if (set == 1)
                table = kMetric.data();
            else if (set == 2)
                table = kInch.data();
            else if (set != 0)
                table = tableOfLocale(table);
        }
    } else {
        table = tableOfLocale(table);
    }
    state.table = table;
    return table;
}

PaperChoice MatchPaper(const CRaster2KVTImp& converter, double widthMillimetres, double heightMillimetres)
{
    const PaperEntry* row = converter.paperTable == RasterPaperTable::Metric ? kMetric.data()
                            : converter.paperTable == RasterPaperTable::Inch ? kInch.data()
                                                                             : GetPaperTable();
    CRaster2KVTImp::_FindIFace& strategy = GetMatchStrategy();
    strategy.reset(widthMillimetres, heightMillimetres);
    for (;;) {
        strategy.consider(*row);
        ++row;
        // Tested after the step forward, so the end row is never considered; this relies on each
        // table starting with a real paper.
        if (!strategy.keepSearching() || row->matchWidth <= 0)
            break;
    }
    PaperChoice paper;
    if (const PaperEntry* best = strategy.best) {
        // The paper's own size is returned, not the match size: the row matched at 1040 mm yields
        // a paper 1030 mm wide.
        paper.width = best->paperWidth;
        paper.height = best->paperHeight;
        paper.inches = best->unit == PaperUnitInches;
        return paper;
    }
    paper.width = widthMillimetres;
    paper.height = heightMillimetres;
    if (converter.inchFallback) {
        paper.width *= kInchesPerMillimetre;
        paper.height *= kInchesPerMillimetre;
        paper.inches = true;
    }
    return paper;
}

PaperPlacement ComputePaper(CRaster2KVTImp& converter)
{
    // Written as a negated comparison so that a NaN density is replaced as well as zero and
    // negative ones.
    if (!(converter.horizontalDensity > 0))
        converter.horizontalDensity = kDefaultDensity;
    if (!(converter.verticalDensity > 0))
        converter.verticalDensity = kDefaultDensity;
    double width = static_cast<double>(converter.imageWidth) / converter.horizontalDensity;
    double height = static_cast<double>(converter.imageHeight) / converter.verticalDensity;
    // The paper's side, not the pixel counts: a fax's pixels are not square.
    const bool landscape = width > height;
    // The tables are portrait, so the sides are ordered for the search and turned back at the end.
    // 1728 by 1100 pixels at 204 by 98 per inch measure about 8.47 by 11.22 inches and stay
    // portrait.
    if (landscape)
        std::swap(width, height);
    // Code 3 means pixels per centimetre; every other code is taken as per inch. 1700 by 2200
    // pixels at 200 per inch give 8.5 by 11 inches, hence 215.9 by 279.4 mm for the match.
    const bool perCentimetre = converter.densityUnitCode == 3;
    const double toMillimetres = perCentimetre ? 10.0 : kMillimetresPerInch;
    const double widthMillimetres = width * toMillimetres;
    const double heightMillimetres = height * toMillimetres;

    PaperPlacement placement;
    placement.paper = MatchPaper(converter, widthMillimetres, heightMillimetres);
    // The image size has to be in the unit of the chosen paper, which need not be the unit of the
    // density.
    if (!placement.paper.inches) {
        placement.imageWidth = widthMillimetres;
        placement.imageHeight = heightMillimetres;
    } else if (perCentimetre) {
        placement.imageWidth = width * kInchesPerCentimetre;
        placement.imageHeight = height * kInchesPerCentimetre;
    } else {
        placement.imageWidth = width;
        placement.imageHeight = height;
    }
    if (landscape) {
        std::swap(placement.imageWidth, placement.imageHeight);
        std::swap(placement.paper.width, placement.paper.height);
    }
    return placement;
}

// Nothing is freed, as both pointers refer to objects that live as long as the process. The caller
// needs the same lock as a conversion.
void RasterConverterHooks::ResetPaperMatching()
{
    Matching& state = matching();
    state.strategy = nullptr;
    state.table = nullptr;
}

// The sheet list's column sort.
//
// BM_SheetListSort: 5,000 rows of a sheet list (titles, paper sizes in
// millimetres and inches, descriptions, labels) put in order by a click on
// column 2: a key built per row, lowered, and the rows ordered by it;
// beside std::sort of the same keys, built beforehand, with the same
// comparison.

#include "EnsembleViewer/panes/SheetSort.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int Rows = 5000;
const std::wstring Inch = L"in";

std::vector<OvPanes::OvSheetSortRow> MakeRows()
{
    std::vector<OvPanes::OvSheetSortRow> rows(Rows);
    for (int i = 0; i < Rows; ++i) {
        OvPanes::OvSheetSortRow& row = rows[i];
        row.index = i;
        // Titles repeat in groups, so many keys share long prefixes.
        const int floor = (i * 7919) % 613;
        row.texts[0] = L"Level " + std::to_wstring(floor) + L" Plan " + std::wstring(1, wchar_t(L'A' + i % 26));
        row.texts[1] = i % 3 == 0 ? L"8.5 x 11.0 in" : L"210.0 x 297.0 mm";
        row.texts[2] = i % 5 == 0 ? L"" : L"Sheet of the structural set";
        row.texts[3] = L"S-" + std::to_wstring(i % 100);
    }
    return rows;
}

void BM_SheetListSort(benchmark::State& state)
{
    const std::vector<OvPanes::OvSheetSortRow> source = MakeRows();
    for (auto _ : state) {
        std::vector<std::size_t> order = OvPanes::SortSheetRows(source, 2, 1, Inch);
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(state.iterations() * Rows);
}
BENCHMARK(BM_SheetListSort)->Unit(benchmark::kMicrosecond);

void BM_SheetListSort_Baseline(benchmark::State& state)
{
    const std::vector<OvPanes::OvSheetSortRow> source = MakeRows();
    std::vector<std::wstring> keys;
    for (const OvPanes::OvSheetSortRow& row : source)
        keys.push_back(OvPanes::SheetSortKey(row, 2, Inch));
    for (auto _ : state) {
        std::vector<std::size_t> order(keys.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::size_t x, std::size_t y) { return KVTPlatform::wcscoll(keys[x].c_str(), keys[y].c_str()) < 0; });
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(state.iterations() * Rows);
}
BENCHMARK(BM_SheetListSort_Baseline)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

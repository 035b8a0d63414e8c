// Bytes as the sheet list's rows (titles, paper texts of every form with
// signs, exponents and huge numbers, descriptions, labels, selection), the
// loaded flag and a run of header clicks, through ParseDecimal,
// PaperSizeSortKey and the column sort: every click ends, the rows stay a
// permutation of the items with their own texts and selection, and a
// click before the load moves nothing.

#include "EnsembleViewer/panes/SheetSort.h"
#include "platform/Text.h"

#include "FuzzBytes.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Texts built from pieces that reach the paper reader's corners.
std::wstring Text(FuzzBytes& in)
{
    static const wchar_t* const Pieces[] = {L"0", L"1", L"9", L".", L",", L"e", L"E", L"-", L"+", L" x ", L" ",
                                            L"in", L"mm", L"999999999999", L"1e999", L"e-400", L"A", L"\u00C4",
                                            L"\xD83D"};
    std::wstring text;
    const unsigned count = in.next() % 12;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned pick = in.next();
        if (pick < 200)
            text += Pieces[pick % std::size(Pieces)];
        else
            text += static_cast<wchar_t>(pick);
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzBytes in(data, size);
    const std::wstring inch = L"in";
    std::vector<OvPanes::OvSheetSortRow> rows(in.next() % 24);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].index = static_cast<std::int32_t>(i);
        rows[i].item = reinterpret_cast<ContentBrowserItem*>(i + 1); // never read
        rows[i].selected = (in.next() & 1) != 0;
        for (std::wstring& text : rows[i].texts)
            text = Text(in);
        // The reader never answers NaN, and the key is always 20 units.
        FuzzCheck(!std::isnan(OvPanes::ParseDecimal(rows[i].texts[1])));
        FuzzCheck(OvPanes::PaperSizeSortKey(rows[i].texts[1], inch).size() == 20);
    }
    const std::vector<OvPanes::OvSheetSortRow> original = rows;
    bool loaded = false;
    OvPanes::OvSheetSortStates states;
    while (!in.empty()) {
        const unsigned step = in.next();
        if (step == 0xFF) {
            loaded = !loaded;
            continue;
        }
        const int column = static_cast<int>(step % 8) - 1; // -1 to 6
        const std::vector<OvPanes::OvSheetSortRow> before = rows;
        if (loaded)
            states.click(column, rows, inch);
        if (!loaded || OvPanes::SheetSortGroup(column) < 0) {
            for (std::size_t i = 0; i < rows.size(); ++i)
                FuzzCheck(rows[i].item == before[i].item);
            continue;
        }
        // A permutation whose records are the items' own.
        std::vector<bool> seen(original.size());
        for (const OvPanes::OvSheetSortRow& row : rows) {
            const std::size_t at = reinterpret_cast<std::uintptr_t>(row.item) - 1;
            FuzzCheck(at < original.size() && !seen[at]);
            seen[at] = true;
            FuzzCheck(row.index == original[at].index && row.selected == original[at].selected &&
                      row.texts == original[at].texts);
        }
        // In key order for the state the click set.
        const int state = states.state(column);
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const int c = KVTPlatform::wcscoll(OvPanes::SheetSortKey(rows[i - 1], column, inch).c_str(),
                                                 OvPanes::SheetSortKey(rows[i], column, inch).c_str());
            FuzzCheck(state == 2 ? c >= 0 : c <= 0);
        }
    }
    return 0;
}

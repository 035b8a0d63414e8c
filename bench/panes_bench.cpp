// The sheet list's column sort, the property grid's sort and the tree
// list's rebuild.
//
// BM_SheetListSort: 5,000 rows of a sheet list (titles, paper sizes in
// millimetres and inches, descriptions, labels) put in order by a click on
// column 2: a key built per row, lowered, and the rows ordered by it;
// beside std::sort of the same keys, built beforehand, with the same
// comparison.
//
// BM_SortProperties: 5,000 host properties (40 categories, names repeating
// in case variants, values with units) sorted on three levels into a new
// collection; beside std::stable_sort of the same lower-cased (category,
// name, value) triples, built beforehand.

#include "EnsembleViewer/panes/PropertyGrid.h"
#include "EnsembleViewer/panes/SheetSort.h"
#include "EnsembleViewer/panes/TreeCtrl.h"
#include "platform/Text.h"
#include "platform/com/ClassRegistry.h"
#include "platform/kernel/Library.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Each pair of benchmarks feeds the same generated input to the pane code and to a bare
// equivalent, so the gap between them is the cost of the pane's own work. The generators use fixed
// arithmetic instead of random numbers, which makes every run sort the same data. Sort keys for
// the baselines are prepared before the loop, and the tree pair shares one node structure built by
// hand. Inputs are left unsorted between passes, since sorting an ordered list would measure
// something else.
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
        // Multiplying by 7919 scatters the levels: row 0 is "Level 0 Plan A" and row 1 is "Level
        // 563 Plan B", as 7919 % 613 is 563. The largest product, 4999 * 7919, still fits an int.
        row.texts[0] = L"Level " + std::to_wstring(floor) + L" Plan " + std::wstring(1, wchar_t(L'A' + i % 26));
        row.texts[1] = i % 3 == 0 ? L"8.5 x 11.0 in" : L"210.0 x 297.0 mm";
        row.texts[2] = i % 5 == 0 ? L"" : L"Sheet of the structural set";
        // Only 100 different labels for 5,000 rows, so each one occurs 50 times.
        row.texts[3] = L"S-" + std::to_wstring(i % 100);
    }
    return rows;
}

void BM_SheetListSort(benchmark::State& state)
{
    const std::vector<OvPanes::OvSheetSortRow> source = MakeRows();
    for (auto _ : state) {
        // The source is const and the result is a separate list of row positions, so each pass
        // starts from the same unsorted rows.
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
    // Uses the pane's own key function, so both sides compare identical strings; building the keys
    // stays outside the timing.
    for (const OvPanes::OvSheetSortRow& row : source)
        keys.push_back(OvPanes::SheetSortKey(row, 2, Inch));
    for (auto _ : state) {
        // Refilled with 0..4999 in each pass, because the sort below reorders it in place. Only
        // positions move, never the strings.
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

constexpr int Properties = 5000;

// Texts in the order category, name, value. The sort order arrays and the baseline's comparator
// address them by these positions.
struct Triple {
    std::wstring texts[3];
};

std::vector<Triple> PropertyTexts()
{
    std::vector<Triple> out(Properties);
    for (int i = 0; i < Properties; ++i) {
        // 7919 and 5000 share no factor, so k takes each value from 0 to 4999 once, in scattered
        // order. For i = 1, k is 2919, which gives "Category 39", "Property 467" and "759.5".
        const int k = (i * 7919) % Properties;
        out[i].texts[0] = L"Category " + std::to_wstring(k % 40);
        // The number repeats every 613 values of k, and 613 is odd, so the repeat has the other
        // case: k = 0 gives "property 0" and k = 613 gives "Property 0". They become equal only
        // once lowered.
        out[i].texts[1] = (k % 2 ? L"Property " : L"property ") + std::to_wstring(k % 613);
        out[i].texts[2] = k % 9 == 0 ? L"" : std::to_wstring((k * 31) % 997) + L".5";
    }
    return out;
}

KVTComPtr<IOvPropertyCollection> PropertySource()
{
    // Statics, so that COM is initialised and the classes are registered once however often a
    // source is built. The apartment comes first because the objects below are created through
    // COM.
    static const HRESULT apartment = CoInitialize(nullptr);
    static const HRESULT registered = OvRegisterPropertyListStandIns();
    (void)apartment;
    (void)registered;
    KVTComPtr<IOvPropertyCollection> list;
    CoCreateInstance(CLSID_OvPropertyCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IOvPropertyCollection,
                     list.outVoid());
    list->Initialize(-1);
    for (const Triple& triple : PropertyTexts()) {
        KVTComPtr<IOvPropertyRow> row;
        CoCreateInstance(CLSID_OvPropertyRow, nullptr, CLSCTX_INPROC_SERVER, IID_IOvPropertyRow, row.outVoid());
        // The caller owns these strings under the COM rules and frees all four after the row has
        // been added.
        BSTR texts[4] = {SysAllocString(triple.texts[0].c_str()), SysAllocString(triple.texts[1].c_str()),
                         SysAllocString(triple.texts[2].c_str()), SysAllocString(L"mm")};
        row->put_Category(texts[0]);
        row->put_Name(texts[1]);
        row->put_Value(texts[2]);
        row->put_Units(texts[3]);
        // With 40 categories for 5,000 rows, 125 rows share each key, so the key does not identify
        // a row.
        list->Add(row.get(), texts[0]); // keyed by category, as the object processor does
        for (BSTR text : texts)
            SysFreeString(text);
    }
    return list;
}

void BM_SortProperties(benchmark::State& state)
{
    KVTComPtr<IOvPropertyCollection> source = PropertySource();
    // Read as levels, this is category ascending, then value descending, then name ascending,
    // which is what the baseline's comparator does.
    const int order[3] = {0, 2, 1};
    const bool ascending[3] = {true, false, true};
    for (auto _ : state) {
        IOvPropertyCollection* sorted = nullptr;
        OvPanes::SortPropertyCollection(source.get(), &sorted, order, ascending);
        benchmark::DoNotOptimize(sorted);
        // Each pass receives a new collection with a reference to give back; without this the
        // collections would pile up over the run.
        sorted->Release();
    }
    state.SetItemsProcessed(state.iterations() * Properties);
}
BENCHMARK(BM_SortProperties)->Unit(benchmark::kMicrosecond);

void BM_SortProperties_Baseline(benchmark::State& state)
{
    std::vector<Triple> lowered = PropertyTexts();
    for (Triple& triple : lowered)
        for (std::wstring& text : triple.texts) {
            // An empty value takes part in the comparison as a single space.
            if (text.empty())
                text = L" ";
            KVTPlatform::_wcslwr(text.data());
        }
    for (auto _ : state) {
        // The sort takes the triples unsorted each time; copying them is not timed.
        state.PauseTiming();
        std::vector<Triple> triples = lowered;
        state.ResumeTiming();
        // A later text decides only when the earlier ones are equal, and the value's test is
        // reversed for descending order. Values compare as text, so "9.5" comes before "10.5"
        // here. Triples equal on all three levels keep their input order.
        std::stable_sort(triples.begin(), triples.end(), [](const Triple& a, const Triple& b) {
            if (const int c = KVTPlatform::wcscoll(a.texts[0].c_str(), b.texts[0].c_str()); c != 0)
                return c < 0;
            if (const int c = KVTPlatform::wcscoll(a.texts[2].c_str(), b.texts[2].c_str()); c != 0)
                return c > 0;
            return KVTPlatform::wcscoll(a.texts[1].c_str(), b.texts[1].c_str()) < 0;
        });
        benchmark::DoNotOptimize(triples.data());
    }
    state.SetItemsProcessed(state.iterations() * Properties);
}
BENCHMARK(BM_SortProperties_Baseline)->Unit(benchmark::kMicrosecond);

} // namespace

// BM_TreeRebuild: the root of a 20,000-node tree (200 sections of 99
// markups, every branch expanded) expanded and collapsed, each a rebuild of
// the tree list's rows; beside a pre-order walk of the same nodes that
// measures each label with the same text metric into a vector.
namespace {

// The label points into the node's own string, so it stays valid only while the node lives and its
// text is unchanged.
struct BenchNode final : OvUiFramework::OvUiTreeNode {
    explicit BenchNode(std::wstring text) : text(std::move(text)) {}
    OvUiFramework::OvUiBitmap* image(std::uint32_t) override { return nullptr; }
    const wchar_t* label() override { return text.c_str(); }
    std::wstring text;
};

// Holds 200 sections and 200 * 99 markups, 20,000 nodes below the root. The tree is given up
// through the root alone, and copying is deleted because two copies would destroy the same root.
struct BenchTree {
    BenchTree()
    {
        root = new BenchNode(L"root");
        for (int s = 0; s < 200; ++s) {
            auto* section = new BenchNode(L"Section " + std::to_wstring(s + 1));
            section->parent() = root;
            // Sections start expanded, so toggling the root's flag alone shows or hides all the
            // rows.
            section->flags() = OvUiFramework::OvUiTreeNode::Expanded;
            section->imageCount() = 1;
            root->children().push_back(section);
            for (int m = 0; m < 99; ++m) {
                auto* markup = new BenchNode(L"Markup " + std::to_wstring(m + 1) + L" of the section's review");
                // The parent link and the child list are separate and both have to be set for each
                // node.
                markup->parent() = section;
                markup->imageCount() = 2;
                section->children().push_back(markup);
            }
        }
    }
    ~BenchTree() { OvUiFramework::OvUiTreeNode::destroy(root); }
    BenchTree(const BenchTree&) = delete;
    BenchTree& operator=(const BenchTree&) = delete;
    BenchNode* root;
};

HMODULE BenchResources()
{
    // The empty wide literal in front makes the whole joined path a wide string. The module is
    // loaded on the first call and kept.
    static HMODULE module = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    return module;
}

void BM_TreeRebuild(benchmark::State& state)
{
    BenchTree tree;
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_VISIBLE, 0, 0, 300, 400, nullptr, nullptr, nullptr, nullptr);
    OvPanes::CTreeCtrl2 pane(BenchResources(), OvRes::DlgMarkups);
    pane.Create(parent);
    // The pane gets a bare pointer to the root; the tree is declared first and therefore outlives
    // the pane.
    pane.Root() = tree.root;
    for (auto _ : state) {
        // One pass is two rebuilds, one with the root open and one with it closed, yet it counts
        // as 20,000 items.
        tree.root->flags() |= OvUiFramework::OvUiTreeNode::Expanded;
        pane.Rebuild();
        tree.root->flags() &= ~OvUiFramework::OvUiTreeNode::Expanded;
        pane.Rebuild();
        benchmark::DoNotOptimize(pane.maxRowWidth());
    }
    state.SetItemsProcessed(state.iterations() * 20000);
    DestroyWindow(parent);
}
BENCHMARK(BM_TreeRebuild)->Unit(benchmark::kMillisecond);

void BM_TreeRebuild_Baseline(benchmark::State& state)
{
    BenchTree tree;
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_VISIBLE, 0, 0, 300, 400, nullptr, nullptr, nullptr, nullptr);
    HDC dc = GetDC(parent);
    for (auto _ : state) {
        std::vector<int> widths;
        // The stack starts with the root's children, so the root's label is not measured. Reversed
        // order puts the first section on top.
        std::vector<OvUiFramework::OvUiTreeNode*> pending(tree.root->children().rbegin(), tree.root->children().rend());
        while (!pending.empty()) {
            OvUiFramework::OvUiTreeNode* node = pending.back();
            // The pointer is copied out before the pop, and the insertion further down may move
            // the stack's storage.
            pending.pop_back();
            const wchar_t* label = node->label();
            SIZE size{};
            GetTextExtentPoint32W(dc, label, static_cast<int>(wcslen(label)), &size);
            widths.push_back(static_cast<int>(size.cx));
            // Children go on in reverse, so a section's markups come off in order before the next
            // section: Section 1, its Markup 1 to 99, then Section 2.
            pending.insert(pending.end(), node->children().rbegin(), node->children().rend());
        }
        benchmark::DoNotOptimize(widths.data());
    }
    state.SetItemsProcessed(state.iterations() * 20000);
    // The device context belongs to the window and is returned before the window is destroyed.
    ReleaseDC(parent, dc);
    DestroyWindow(parent);
}
BENCHMARK(BM_TreeRebuild_Baseline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// Bytes as a property set (names, values, units, categories and keys with
// commas, quotes, CR/LF, backslashes, the category marker, "History" and
// "Notes", rows whose reads fail), then sort clicks, view switches,
// collapse clicks and a selection on a grid over a list view:
// - the sorted collection is a permutation of the readable rows (shared
//   keys included), and rows equal on the sort texts are in key order;
// - Refresh leaves exactly one list row per fully readable shown row;
// - the copied text, read back, gives three fields per selected row equal
//   to its texts (checked exactly where the form is unambiguous: no CR, LF
//   or backslash);
// - the markup split keeps every property but "History" and "Notes".

#include "EnsembleViewer/panes/PropertyGrid.h"
#include "EnsembleViewer/panes/PropertyPanes.h"
#include "EnsembleViewer/ui/properties/PropertyRoutines.h"
#include "platform/Text.h"
#include "platform/com/ClassRegistry.h"
#include "platform/ui/Clipboard.h"

#include "FuzzBytes.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using OvPanes::CategoryMarker;

// A row whose reads fail as its flags say (bit 0 name, 1 value, 2 further,
// 3 units, 4 category).
class FlakyRow : public KVTComObject<IOvPropertyRow> {
public:
    OV_NO_TYPE_INFO
    std::wstring texts[5];
    unsigned failing = 0;

    // Serves the five getters. The out pointer is nulled before the failure test, so a caller that
    // frees the text after a failed read frees null. With failing 0x12, which 1 and which 4 return
    // E_FAIL and the other three succeed.
    HRESULT get(int which, BSTR* out)
    {
        *out = nullptr;
        if ((failing >> which) & 1)
            return E_FAIL;
        *out = SysAllocStringLen(texts[which].data(), static_cast<UINT>(texts[which].size()));
        return S_OK;
    }
    HRESULT get_Name(BSTR* out) override { return get(0, out); }
    // The setters refuse, so the texts a row hands out stay the ones recorded in its plan, which
    // the later checks compare against.
    HRESULT put_Name(BSTR) override { return E_FAIL; }
    HRESULT get_Value(BSTR* out) override { return get(1, out); }
    HRESULT put_Value(BSTR) override { return E_FAIL; }
    HRESULT get_Type(BSTR* out) override { return get(2, out); }
    HRESULT put_Type(BSTR) override { return E_FAIL; }
    HRESULT get_Units(BSTR* out) override { return get(3, out); }
    HRESULT put_Units(BSTR) override { return E_FAIL; }
    HRESULT get_Category(BSTR* out) override { return get(4, out); }
    HRESULT put_Category(BSTR) override { return E_FAIL; }
    HRESULT Initialize(VARIANT) override { return E_INVALIDARG; }
};

// Joins zero to three pieces, so empty texts occur often. The small set makes equal texts, texts
// that differ only in case, and delimiters next to each other likely; "Cat" followed by "]\r\n" is
// one such join.
std::wstring Text(FuzzBytes& in)
{
    static const wchar_t* const Pieces[] = {L",",     L"\"",      L"\r\n", L"\\",  L"a",        L"A",
                                            L"b",     L" ",       L"Cat",  L"]\r\n", L"History", L"Notes",
                                            L"\u00C4", L"\u00E4", L"z",    CategoryMarker};
    std::wstring text;
    const unsigned count = in.next() % 4;
    for (unsigned i = 0; i < count; ++i)
        text += Pieces[in.next() % std::size(Pieces)];
    return text;
}

// The expected side of a row. The indexes in texts and the bits in failing follow the same order
// as in FlakyRow, so one index serves both: 0 name, 1 value, 3 units, 4 category.
struct RowPlan {
    std::wstring texts[5];
    std::wstring key;
    unsigned failing = 0;
};

// The mask 0x13 covers bits 0, 1 and 4: name, value and category, the texts the sort levels use. A
// row with failing 0x0C has unreadable units and still counts as sortable.
bool Readable(const RowPlan& s, bool all) { return (s.failing & (all ? 0x1Fu : 0x13u)) == 0; }

// The form in which two sort texts are compared for a tie. Case is folded and an empty text
// becomes one blank, so an empty category ties with a category of a single space.
std::wstring Level(std::wstring text)
{
    if (text.empty())
        return L" ";
    KVTPlatform::_wcslwr(text.data());
    return text;
}

// One copied field read back: quoted when it starts with a quote and holds
// a comma; backslash-quote stands for a quote.
bool ReadField(const std::wstring& text, std::size_t& at, bool last, std::wstring& out)
{
    out.clear();
    // The first two fields of a record end at a comma and the third at CR LF, so the caller has to
    // say which one it is reading.
    const std::wstring end = last ? L"\r\n" : L",";
    std::wstring raw;
    if (at < text.size() && text[at] == L'"') {
        std::size_t close = at + 1;
        for (;; ++close) {
            close = text.find(L'"', close);
            if (close == std::wstring::npos)
                return false;
            // A quote closes the field only if no backslash precedes it and the terminator follows
            // it. For "a,b", read from 0, the quote at 4 matches, raw becomes a,b and the cursor
            // moves to 6, just past the comma. The index close - 1 is valid because close starts
            // at at + 1.
            if (text[close - 1] != L'\\' && text.compare(close + 1, end.size(), end) == 0)
                break;
        }
        raw = text.substr(at + 1, close - at - 1);
        at = close + 1 + end.size();
    } else {
        const std::size_t stop = text.find(end, at);
        if (stop == std::wstring::npos)
            return false;
        raw = text.substr(at, stop - at);
        at = stop + end.size();
    }
    // Drops a backslash only where a quote follows directly, and keeps other backslashes as text:
    // a\"b comes back as a"b.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == L'\\' && i + 1 < raw.size() && raw[i + 1] == L'"')
            ++i;
        out += raw[i];
    }
    return true;
}

// The grid that the window procedure forwards to. A window procedure is a plain function without
// an object, so the current grid is reached through this pointer; that allows one live grid at a
// time.
OvPanes::CPropertyCtrl2* Grid = nullptr;

LRESULT CALLBACK_GridWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (Grid != nullptr && Grid->GridMessage(message, wParam, lParam, result))
        return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

// A property grid on a real window with a list view child. Construction order matters: the window
// and list are created while Grid is null, then Grid is set, and only then is WM_INITDIALOG sent,
// because the window procedure drops to default handling without it.
class FuzzGrid : public OvPanes::CPropertyCtrl2 {
public:
    FuzzGrid() : CPropertyCtrl2(nullptr)
    {
        // The static local registers the class once per process. The fuzzer calls the entry point
        // many times, and registering the same class name again would fail.
        static const bool registered = [] {
            WNDCLASSW c{};
            c.lpfnWndProc = CALLBACK_GridWindow;
            c.lpszClassName = L"KVTFuzzPropertyGrid";
            return RegisterClassW(&c) != 0;
        }();
        FuzzCheck(registered);
        _window = CreateWindowExW(0, L"KVTFuzzPropertyGrid", L"", WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                  nullptr, nullptr);
        // For a child window the menu argument is its control id. The simulated column clicks
        // later carry this same ListId in their notification header.
        CreateWindowExW(0, L"SysListView32", L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED, 0, 0, 400,
                        300, _window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(ListId)), nullptr, nullptr);
        Grid = this;
        SendMessageW(_window, WM_INITDIALOG, 0, 0);
    }
    ~FuzzGrid() override
    {
        // Cleared first, because DestroyWindow sends messages synchronously and they must not
        // reach a grid that is being destroyed.
        Grid = nullptr;
        DestroyWindow(_window);
    }
    HWND Window() const override { return _window; }

private:
    HWND _window = nullptr;
};

} // namespace

// Builds one property set twice, as a live collection and as plans, then runs the sort, the grid
// and the markup split on the collection and checks each against the plans or against freshly read
// rows. The bytes are drawn in a fixed sequence, so adding or moving a draw changes what existing
// inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        CoInitialize(nullptr);
        return SUCCEEDED(OvRegisterPropertyListStandIns());
    }();
    FuzzCheck(ready);
    FuzzBytes in(data, size);
    std::vector<RowPlan> plans(in.next() % 12);
    KVTComPtr<IOvPropertyCollection> source = OvUiFramework::OvNewPropertyCollection();
    FuzzCheck(static_cast<bool>(source));
    for (RowPlan& plan : plans) {
        for (std::wstring& text : plan.texts)
            text = Text(in);
        const unsigned key = in.next();
        plan.key = key < 128 ? plan.texts[4] : Text(in); // often the category, as the processors key rows
        // Flags of 224 and above, one byte value in eight, take their low five bits as failures:
        // 226 makes only the value unreadable, while 224 itself makes nothing fail.
        const unsigned flags = in.next();
        plan.failing = flags >= 224 ? (flags & 0x1F) : 0;
        auto* row = KVTComObject<IOvPropertyRow>::Create<FlakyRow>();
        for (int i = 0; i < 5; ++i)
            row->texts[i] = plan.texts[i];
        row->failing = plan.failing;
        BSTR text = SysAllocStringLen(plan.key.data(), static_cast<UINT>(plan.key.size()));
        source->Add(row, text);
        SysFreeString(text);
        row->Release();
    }

    // The sort: a permutation of the readable rows, ties in key order.
    int order[3] = {0, 1, 2};
    bool up[3] = {true, true, true};
    for (int i = 0; i < 3; ++i) {
        // Swapping entries keeps order a permutation of 0, 1 and 2, so each sort level names a
        // different column. A first draw of 2 turns 0 1 2 into 2 1 0.
        std::swap(order[i], order[in.next() % 3]);
        up[i] = (in.next() & 1) != 0;
    }
    IOvPropertyCollection* sortedOut = nullptr;
    const HRESULT sortedHr = OvPanes::SortPropertyCollection(source.get(), &sortedOut, order, up);
    auto sorted = KVTComPtr<IOvPropertyCollection>::adopt(sortedOut);
    std::vector<const RowPlan*> readable;
    for (const RowPlan& plan : plans)
        if (Readable(plan, false))
            readable.push_back(&plan);
    FuzzCheck(SUCCEEDED(sortedHr));
    // Stays 0 when no collection comes back, so a null result passes only if no row was readable.
    LONG count = 0;
    if (sorted)
        sorted->get_Count(&count);
    FuzzCheck(static_cast<std::size_t>(count) == readable.size());
    std::vector<const RowPlan*> seen;
    // Rows are matched to plans by object address, since keys and texts may be shared. Positions
    // in a collection start at 1, hence the at - 1 into plans.
    std::map<const IDispatch*, const RowPlan*> bySource;
    for (LONG at = 1; at <= static_cast<LONG>(plans.size()); ++at) {
        KVTComPtr<IDispatch> row;
        OvPanes::ReadPropertyItem(source.get(), at, row, nullptr);
        bySource[row.get()] = &plans[static_cast<std::size_t>(at - 1)];
    }
    for (LONG at = 1; at <= count; ++at) {
        KVTComPtr<IDispatch> row;
        std::wstring key;
        FuzzCheck(SUCCEEDED(OvPanes::ReadPropertyItem(sorted.get(), at, row, &key)));
        // Throws for a row that source does not hold, which ends the run as a failure.
        const RowPlan* plan = bySource.at(row.get());
        FuzzCheck(key == plan->key);
        // No plan may appear twice. Together with the equal counts above, this shows that no
        // readable row was lost or duplicated.
        FuzzCheck(std::find(seen.begin(), seen.end(), plan) == seen.end());
        if (!seen.empty()) {
            const RowPlan* before = seen.back();
            bool equal = true;
            for (int level = 0; level < 3 && equal; ++level) {
                // Level number 0 is the category (column 4), 1 the name (column 0) and 2 the value
                // (column 1).
                const int column = order[level] == 0 ? 4 : order[level] - 1;
                equal = Level(before->texts[column]) == Level(plan->texts[column]);
            }
            if (equal)
                FuzzCheck(before->key <= plan->key);
        }
        seen.push_back(plan);
    }

    // The grid: views, clicks, collapses, a selection and the copy.
    {
        FuzzGrid grid;
        grid.SetProperties(source.get());
        grid.Refresh();
        HWND list = grid.gridList();
        const unsigned steps = in.next() % 8;
        for (unsigned step = 0; step < steps; ++step) {
            const unsigned pick = in.next();
            // Read again in each step, because view switches and collapses change the number of
            // rows.
            const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
            // Values below 64 switch the view, 64 to 159 click a column header, and the rest click
            // a row, or do nothing when the list is empty.
            if (pick < 64) {
                grid.SetTableView((pick & 1) != 0);
            } else if (pick < 160) {
                NMLISTVIEW click{};
                click.hdr.hwndFrom = list;
                click.hdr.idFrom = OvPanes::CPropertyCtrl2::ListId;
                click.hdr.code = static_cast<UINT>(LVN_COLUMNCLICK);
                click.iItem = -1;
                click.iSubItem = static_cast<int>(pick % 3);
                SendMessageW(grid.Window(), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
            } else if (rows > 0) {
                RECT bounds{};
                // LVM_GETITEMRECT takes the wanted part of the item in left on input and
                // overwrites it with the coordinate.
                bounds.left = LVIR_BOUNDS;
                SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(pick % static_cast<unsigned>(rows)),
                             reinterpret_cast<LPARAM>(&bounds));
                SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(bounds.left + 30, bounds.top + 2));
                SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(bounds.left + 30, bounds.top + 2));
            }
        }
        // Exactly one list row per fully readable shown row.
        IOvPropertyCollection* shownOut = nullptr;
        KVTComPtr<IOvPropertyCollection> shown;
        if (grid.tableView()) {
            // The held collection still belongs to the grid, while the one built below is handed
            // to the caller, which is why only that one is adopted.
            shown = KVTComPtr<IOvPropertyCollection>(grid.heldProperties());
        } else {
            // A local copy, so building the expected collection works on the grid's collapse state
            // without touching the grid's own map.
            OvPanes::OvCategoryMap map = grid.categories();
            OvPanes::BuildCategoryCollection(grid.heldProperties(), &shownOut, map);
            shown = KVTComPtr<IOvPropertyCollection>::adopt(shownOut);
        }
        LONG shownCount = 0;
        if (shown)
            shown->get_Count(&shownCount);
        // Unreadable rows are skipped here, so an index into this vector is also the row number in
        // the list.
        std::vector<OvPanes::OvPropertyTexts> rowsShown;
        for (LONG at = 1; at <= shownCount; ++at) {
            KVTComPtr<IDispatch> row;
            OvPanes::OvPropertyTexts texts;
            if (SUCCEEDED(OvPanes::ReadPropertyItem(shown.get(), at, row, nullptr)) &&
                OvPanes::ReadPropertyTexts(row.get(), texts))
                rowsShown.push_back(texts);
        }
        const int listRows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        FuzzCheck(static_cast<std::size_t>(listRows) == rowsShown.size());
        const bool everyRowReadable = static_cast<std::size_t>(shownCount) == rowsShown.size();
        // Select some rows (clicks selected others) and copy.
        LVITEMW none{};
        none.stateMask = LVIS_SELECTED;
        // Index -1 addresses all items. With only LVIS_SELECTED in the mask and a state of zero,
        // this clears the selection and leaves the other state bits alone.
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
        std::vector<int> selected;
        for (int row = 0; row < listRows; ++row)
            if (in.next() & 1) {
                LVITEMW state{};
                state.stateMask = LVIS_SELECTED;
                state.state = LVIS_SELECTED;
                SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
                selected.push_back(row);
            }
        grid.CopySelection();
        // A copy that leaves no text counts as empty, which is the expected result when nothing
        // but category headings, or nothing at all, is selected.
        const std::wstring copied = KVTPlatform::ClipboardText().value_or(L"");
        if (everyRowReadable) {
            std::vector<const OvPanes::OvPropertyTexts*> expected;
            bool plain = true;
            for (int row : selected) {
                const OvPanes::OvPropertyTexts& texts = rowsShown[static_cast<std::size_t>(row)];
                // Category heading rows add no line to the copy.
                if (texts.name == CategoryMarker)
                    continue;
                expected.push_back(&texts);
                for (const std::wstring* text : {&texts.category, &texts.name, &texts.value, &texts.units})
                    plain = plain && text->find_first_of(L"\r\n\\") == std::wstring::npos;
            }
            if (plain) {
                std::size_t at = 0;
                for (const OvPanes::OvPropertyTexts* texts : expected) {
                    std::wstring fields[3];
                    for (int f = 0; f < 3; ++f)
                        FuzzCheck(ReadField(copied, at, f == 2, fields[f]));
                    // The third field joins value and units with a blank: 5 and mm give "5 mm".
                    // Without units there is no trailing blank.
                    FuzzCheck(fields[0] == texts->category && fields[1] == texts->name &&
                              fields[2] == (texts->units.empty() ? texts->value : texts->value + L" " + texts->units));
                }
                // The cursor must end exactly at the end of the text, so extra lines fail as well
                // as missing ones.
                FuzzCheck(at == copied.size());
            }
        }
        // The clipboard outlives this call; resetting it keeps the text from reaching the next
        // input.
        KVTPlatform::ResetClipboard();
    }

    // The markup split: every property but History and Notes, in order.
    const OvPanes::OvMarkupSplit split = OvPanes::SplitMarkupProperties(source.get());
    bool allReadable = true;
    for (const RowPlan& plan : plans)
        allReadable = allReadable && (plan.failing & 0x3u) == 0; // the split reads names and values
    // The split gives a full result or none. With no rows at all this branch still applies, and an
    // existing but empty collection is expected.
    if (allReadable) {
        FuzzCheck(static_cast<bool>(split.rest));
        std::vector<std::wstring> kept;
        for (const RowPlan& plan : plans)
            if (plan.texts[0] != L"History" && plan.texts[0] != L"Notes")
                kept.push_back(plan.key);
        LONG restCount = 0;
        split.rest->get_Count(&restCount);
        FuzzCheck(static_cast<std::size_t>(restCount) == kept.size());
        // Comparing keys position by position checks the order as well as the content, even where
        // several rows share a key.
        for (LONG at = 1; at <= restCount; ++at) {
            BSTR key = nullptr;
            split.rest->Key(at, &key);
            FuzzCheck(OvUiFramework::OvBstrText(key) == kept[static_cast<std::size_t>(at - 1)]);
            SysFreeString(key);
        }
    } else {
        // A single unreadable name or value, even on a row that would have been left out, leaves
        // rest null.
        FuzzCheck(!split.rest);
    }
    return 0;
}

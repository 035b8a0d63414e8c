/*
 * Tests the list view with its header and tooltip, and after it scroll bars, window sizing and
 * painting, image lists and the sweep of old picture folders. The Lists fixture makes a host
 * window whose procedure writes what it hears into the global parent record and answers from it; a
 * test sends the list messages, then reads the record or asks the list for its state. That record
 * is reset before each host is made. CALLBACK_subclass can be put in front of the list's own
 * procedure to see what the header and the tooltip send to the list. Layout checks rest on a
 * 20-pixel header, 18-pixel rows and columns 40, 60 and 80 wide.
 */
#include "platform/gdi/GdiRecord.h"
#include "platform/ui/ListView.h"
#include "platform/ui/ScrollBar.h"
#include "platform/ui/Tooltip.h"
#include "tests/support/PictureFolder.h"
#include "tests/platform/support/ScratchFolder.h"
#include "platform/kernel/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace KVTPlatform;

namespace {

// One notification. item and sub stay at -2 when the notification carries no such value, which
// keeps that case apart from -1, a real answer for "no item". For a key press, item holds the key
// code.
struct Heard {
    UINT code;
    int item;
    int sub;
    LPARAM param;
};

// What the parent window heard: notifications and owner-draw requests.
struct Parent {
    std::vector<Heard> notes;
    std::vector<DRAWITEMSTRUCT> draws;
    // What the parent answers to LVN_HOTTRACK. Zero lets the hot item change.
    LRESULT hotAnswer = 0;
    // The answer at the custom-draw stages after the first; CDDS_PREPAINT has a fixed answer in
    // the procedure.
    LRESULT customAnswer = CDRF_DODEFAULT;
    std::vector<DWORD> stages;
    std::wstring tipText;
};
// Global because the window procedure is a free function with no pointer to the running test.
Parent parent;

LRESULT CALLBACK_parent(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        // The notification structures all begin with an NMHDR, so the code can be read first and
        // then decides which larger structure lParam points to.
        const auto* n = reinterpret_cast<const NMHDR*>(lParam);
        Heard h{n->code, -2, -2, 0};
        if (n->code == NM_CLICK || n->code == NM_DBLCLK || n->code == NM_RCLICK) {
            const auto* a = reinterpret_cast<const NMITEMACTIVATE*>(lParam);
            h.item = a->iItem, h.sub = a->iSubItem, h.param = a->lParam;
        } else if (n->code == LVN_COLUMNCLICK || n->code == LVN_HOTTRACK) {
            const auto* l = reinterpret_cast<const NMLISTVIEW*>(lParam);
            h.item = l->iItem, h.sub = l->iSubItem;
        } else if (n->code == LVN_KEYDOWN) {
            h.item = reinterpret_cast<const NMLVKEYDOWN*>(lParam)->wVKey;
        } else if (n->code == LVN_GETINFOTIPW) {
            const auto* tip = reinterpret_cast<const NMLVGETINFOTIPW*>(lParam);
            parent.tipText = tip->pszText;
            h.item = tip->iItem;
        } else if (n->code == LVN_GETDISPINFOW) {
            // The list asks for a label it does not store. The reply names the row, and the column
            // if it is not 0: "called 3" or "called 3.2". A test can thus tell from the text which
            // cell was asked for.
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(lParam);
            std::wstring text = L"called " + std::to_wstring(info->item.iItem);
            if (info->item.iSubItem != 0)
                text += L"." + std::to_wstring(info->item.iSubItem);
            wcsncpy(info->item.pszText, text.c_str(), static_cast<std::size_t>(info->item.cchTextMax));
        } else if (n->code == NM_CUSTOMDRAW) {
            const auto* cd = reinterpret_cast<const NMCUSTOMDRAW*>(lParam);
            parent.stages.push_back(cd->dwDrawStage);
            h.item = static_cast<int>(cd->dwItemSpec);
            // Recorded here because this branch returns its own answer and never reaches the
            // common push below.
            parent.notes.push_back(h);
            // Without CDRF_NOTIFYITEMDRAW at the first stage, the list would send no item stages
            // and customAnswer would not be used.
            return cd->dwDrawStage == CDDS_PREPAINT ? CDRF_NOTIFYITEMDRAW : parent.customAnswer;
        }
        parent.notes.push_back(h);
        return n->code == LVN_HOTTRACK ? parent.hotAnswer : 0;
    }
    if (message == WM_DRAWITEM) {
        // Copied by value, since the structure belongs to the sender and may be gone once the
        // message is answered.
        parent.draws.push_back(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Just the codes, in order of arrival, so that a test can compare a whole sequence and notice an
// extra or missing notification.
std::vector<UINT> codes()
{
    std::vector<UINT> out;
    for (const Heard& h : parent.notes)
        out.push_back(h.code);
    return out;
}

struct Lists : ::testing::Test {
    HWND host = nullptr;
    HWND list = nullptr;
    void SetUp() override
    {
        // A window class can be registered once per process under its name, while SetUp runs for
        // each test.
        static bool registered = false;
        if (!registered) {
            WNDCLASSW c{};
            c.lpfnWndProc = CALLBACK_parent;
            c.lpszClassName = L"ListTestParent";
            RegisterClassW(&c);
            registered = true;
        }
        // Cleared before the host exists: notifications from the previous test, including those of
        // its teardown, are dropped, and the answers return to their defaults.
        parent = Parent{};
        host = CreateWindowExW(0, L"ListTestParent", L"", WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override { DestroyWindow(host); }

    // Makes a report list with id 199 and three columns that start at x = 0, 40 and 100 and end at
    // 180. The default height of 110 is the header and exactly five rows. By default the parent
    // draws the rows; an extra style of 0 leaves the drawing to the list.
    HWND makeReport(DWORD extra = LVS_OWNERDRAWFIXED, int height = 20 + 5 * 18)
    {
        list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | extra, 10, 10, 300, height, host,
                               reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(199)), nullptr, nullptr);
        const wchar_t* names[] = {L"No", L"Title", L"Paper"};
        for (int c = 0; c < 3; ++c) {
            LVCOLUMNW column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
            column.pszText = const_cast<LPWSTR>(names[c]);
            column.cx = 40 + 20 * c;
            column.fmt = c == 0 ? LVCFMT_CENTER : LVCFMT_LEFT;
            EXPECT_EQ(SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column)), c);
        }
        return list;
    }
    // Answers the index where the item landed, which differs from the one asked for when that is
    // past the end.
    int insert(int at, LPARAM param, const wchar_t* text)
    {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = at;
        item.pszText = const_cast<LPWSTR>(text);
        item.lParam = param;
        return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    }
    std::wstring text(int item, int sub)
    {
        wchar_t buffer[64];
        LVITEMW lv{};
        lv.iSubItem = sub;
        lv.pszText = buffer;
        lv.cchTextMax = 64;
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
        return buffer;
    }
    LPARAM param(int item)
    {
        LVITEMW lv{};
        lv.mask = LVIF_PARAM;
        lv.iItem = item;
        SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&lv));
        return lv.lParam;
    }
    // The search begins after start, so -1 includes row 0, and passing a found row gives the next
    // match.
    int find(LPARAM p, int start = -1)
    {
        LVFINDINFOW f{};
        f.flags = LVFI_PARAM;
        f.lParam = p;
        return static_cast<int>(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(&f)));
    }
    RECT rect(int item, int code, int sub = -1)
    {
        // The structure carries the request in and the rectangle out: left holds the part wanted,
        // and top the sub-item, which counts for LVM_GETSUBITEMRECT.
        RECT r{code, sub, 0, 0};
        SendMessageW(list, sub < 0 ? LVM_GETITEMRECT : LVM_GETSUBITEMRECT, static_cast<WPARAM>(item),
                     reinterpret_cast<LPARAM>(&r));
        return r;
    }
    // Bits outside mask keep their value. Item -1 addresses all the items at once.
    void setState(int item, UINT state, UINT mask)
    {
        LVITEMW lv{};
        lv.state = state;
        lv.stateMask = mask;
        SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
    }
};

// The search by data before and after each kind of change, with redrawing
// off as a refill has it, and after the list is emptied.
TEST_F(Lists, SearchByDataFollowsEveryChange)
{
    makeReport();
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    for (int i = 0; i < 5; ++i)
        insert(i, 10 + i, L"x");
    EXPECT_EQ(find(13), 3);
    // The new row pushes the others down: the data is now 13, 10, 11, 12, 13, 14. The first 13 is
    // row 0 and the next one after it is row 4.
    insert(0, 13, L"y");
    EXPECT_EQ(find(13), 0);
    EXPECT_EQ(find(13, 0), 4);
    LVITEMW change{};
    change.mask = LVIF_PARAM;
    change.iItem = 4;
    change.lParam = 99;
    SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&change));
    // Row 4 now holds 99, so nothing after row 0 matches 13. A lookup kept from before the change
    // would still answer 4.
    EXPECT_EQ(find(13, 0), -1);
    EXPECT_EQ(find(99), 4);
    SendMessageW(list, LVM_DELETEITEM, 0, 0);
    // With row 0 gone the last 13 is gone too, and 99 moves up from row 4 to row 3.
    EXPECT_EQ(find(13), -1);
    EXPECT_EQ(find(99), 3);
    // A deleted item's texts and states do not come back with a new one.
    LVITEMW sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<LPWSTR>(L"old");
    // Row 0 gets a sub-item text and the selected state before the list is emptied, so that the
    // new row 0 has something to inherit wrongly.
    SendMessageW(list, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&sub));
    setState(0, LVIS_SELECTED, LVIS_SELECTED);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    EXPECT_EQ(find(99), -1);
    insert(0, 99, L"z");
    EXPECT_EQ(find(99), 0);
    EXPECT_EQ(text(0, 0), L"z");
    EXPECT_EQ(text(0, 1), L"");
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 0, LVIS_SELECTED), 0);
    for (int i = 1; i < 40; ++i)
        insert(i, i, L"w");
    // The bars, left alone while redrawing was off, follow at once after.
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    SCROLLINFO bar{sizeof(SCROLLINFO), SIF_RANGE, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &bar));
    // 40 rows give a range of 0 to 39.
    EXPECT_EQ(bar.nMax, 39);
}

TEST_F(Lists, ItemsInsertDeleteFindAndSubItems)
{
    makeReport();
    EXPECT_EQ(insert(0, 100, L"a"), 0);
    EXPECT_EQ(insert(5, 101, L"b"), 1); // past the end: appended
    EXPECT_EQ(insert(1, 102, L"c"), 1);
    EXPECT_EQ(insert(0, 101, L"d"), 0); // a second item with row data 101
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 4);
    // The inserts build up as a; a b; a c b; d a c b. The data in that order is 101, 100, 102,
    // 101.
    EXPECT_EQ(text(0, 0) + text(1, 0) + text(2, 0) + text(3, 0), L"dacb");
    EXPECT_EQ(find(102), 2);
    EXPECT_EQ(find(101), 0);
    EXPECT_EQ(find(101, 0), 3); // searched after the start
    EXPECT_EQ(find(999), -1);

    LVITEMW sub{};
    sub.iSubItem = 2;
    sub.pszText = const_cast<LPWSTR>(L"A4");
    EXPECT_TRUE(SendMessageW(list, LVM_SETITEMTEXTW, 2, reinterpret_cast<LPARAM>(&sub)));
    EXPECT_EQ(text(2, 2), L"A4");
    EXPECT_EQ(text(2, 1), L"");

    EXPECT_TRUE(SendMessageW(list, LVM_DELETEITEM, 0, 0));
    // Without the first row the data is 100, 102, 101, so the search must follow the shift and
    // find 101 at row 2.
    EXPECT_EQ(find(101), 2);
    EXPECT_EQ(find(102), 1);
    EXPECT_EQ(param(1), 102);
    EXPECT_FALSE(SendMessageW(list, LVM_DELETEITEM, 7, 0));

    // A text callback asks the parent each time.
    LVITEMW callback{};
    callback.mask = LVIF_TEXT;
    callback.iItem = 3;
    callback.pszText = LPSTR_TEXTCALLBACKW;
    // The row is first stored with an empty text, then its label is replaced by the callback
    // marker through LVM_SETITEMW.
    insert(3, 0, L"");
    callback.iItem = 3;
    SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&callback));
    EXPECT_EQ(text(3, 0), L"called 3");
    // So does one of a sub-item, which says its column.
    callback.iSubItem = 2;
    SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&callback));
    EXPECT_EQ(text(3, 2), L"called 3.2");
    // Column 1 was given neither text nor callback, so it stays empty and the parent's answer does
    // not leak into it.
    EXPECT_EQ(text(3, 1), L"");

    // Selected and focused states; one focus item.
    setState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    setState(2, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
    // Row 0 loses the focus to row 2 but stays selected: the focus is held by one item, the
    // selection can be held by several.
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, 0, LVIS_FOCUSED | LVIS_SELECTED), static_cast<LRESULT>(LVIS_SELECTED));
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 2);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 2);
    setState(-1, 0, LVIS_SELECTED);
    EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 0);
}

// The kit's own append leaves the items as inserts at the end one by one
// would: row data, callback labels, clear states, the search by data (made
// before, so the new items join it), a hot item past the end moved on;
// redrawing and the bars follow as for inserts, and emptied items come
// back clean.
TEST_F(Lists, AppendedItemsAreThoseOfInsertsAtTheEnd)
{
    // The 7 in the middle repeats the data of the row stored first, so a search that goes on after
    // row 0 has a match among the new rows.
    const LPARAM data[] = {20, 21, 7, 22};
    // What can be observed of the list after a fill. Both ways of filling produce one, and the
    // defaulted comparison holds them equal member by member, so a field added here is compared
    // too.
    struct Snapshot {
        LRESULT answer = 0, count = 0, hot = 0;
        std::vector<std::wstring> texts;
        std::vector<LPARAM> params;
        std::vector<LRESULT> states;
        std::vector<int> found; // 7 from the start and after row 0, 22
        bool invalidatedWhileOff = false;
        int barMax = 0;
        bool operator==(const Snapshot&) const = default;
    };
    auto fill = [&](bool append) {
        makeReport();
        insert(0, 7, L"stored");
        setState(0, LVIS_SELECTED, LVIS_SELECTED);
        EXPECT_EQ(find(7), 0);
        // Index 3 while the list has one row. Each of the four rows then goes in at or before the
        // hot index, at 1, 2, 3 and 4, and moves it by one: 3 becomes 7.
        SendMessageW(list, LVM_SETHOTITEM, 3, 0);
        // Pending painting is done first, so a change in the invalidation count comes from the
        // fill alone.
        UpdateWindow(list);
        SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        const int before = PaintRecordOf(list).invalidations;
        Snapshot s;
        if (append) {
            s.answer = SendMessageW(list, LVM_APPENDCALLBACKITEMS, 4, reinterpret_cast<LPARAM>(data));
        } else {
            // The single inserts have no common answer, so the index of the first one is written
            // in by hand to match that of the append.
            s.answer = 1;
            for (const LPARAM p : data) {
                LVITEMW item{};
                item.mask = LVIF_TEXT | LVIF_PARAM;
                item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
                item.pszText = LPSTR_TEXTCALLBACKW;
                item.lParam = p;
                SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
            }
        }
        s.invalidatedWhileOff = PaintRecordOf(list).invalidations != before;
        SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        SCROLLINFO bar{sizeof(SCROLLINFO), SIF_RANGE, 0, 0, 0, 0, 0};
        GetScrollInfo(list, SB_VERT, &bar);
        s.barMax = bar.nMax;
        s.count = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
        s.hot = SendMessageW(list, LVM_GETHOTITEM, 0, 0);
        for (int i = 0; i < s.count; ++i) {
            s.texts.push_back(text(i, 0));
            s.params.push_back(param(i));
            s.states.push_back(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED | LVIS_FOCUSED));
        }
        s.found = {find(7), find(7, 0), find(22)};
        return s;
    };
    const Snapshot appended = fill(true);
    EXPECT_EQ(appended.answer, 1) << "the first one's index";
    EXPECT_EQ(appended.texts, (std::vector<std::wstring>{L"stored", L"called 1", L"called 2", L"called 3", L"called 4"}));
    EXPECT_EQ(appended.params, (std::vector<LPARAM>{7, 20, 21, 7, 22}));
    // The rows hold 7, 20, 21, 7, 22: the first 7 is row 0, the next is row 3, and 22 is row 4.
    EXPECT_EQ(appended.found, (std::vector<int>{0, 3, 4}));
    EXPECT_EQ(appended.hot, 7);
    EXPECT_EQ(appended.barMax, 4);
    // The second fill makes its own list and overwrites the handle, so the first list goes now.
    DestroyWindow(list);
    EXPECT_TRUE(fill(false) == appended);

    // Emptied and appended again, every emptied item taken: no state or
    // stored text comes back.
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    // Six items, one more than the five just deleted, so a list that reuses emptied items must
    // also make a new one.
    const LPARAM again[] = {30, 31, 32, 33, 34, 35};
    EXPECT_EQ(SendMessageW(list, LVM_APPENDCALLBACKITEMS, 6, reinterpret_cast<LPARAM>(again)), 0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(text(i, 0), L"called " + std::to_wstring(i));
        EXPECT_EQ(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED), 0);
    }
    EXPECT_EQ(find(34), 4);
    // With nothing to add, the answer is the index the next item would get, which is the count of
    // 6.
    EXPECT_EQ(SendMessageW(list, LVM_APPENDCALLBACKITEMS, 0, reinterpret_cast<LPARAM>(again)), 6) << "none appended";
    EXPECT_EQ(SendMessageW(list, LVM_APPENDCALLBACKITEMS, 3, 0), -1) << "no array";
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 6);
}

TEST_F(Lists, ReportGeometryScrollingAndHitTest)
{
    makeReport(LVS_OWNERDRAWFIXED, 20 + 5 * 18 + 7); // five whole rows and a part
    for (int i = 0; i < 12; ++i)
        insert(i, i, L"row");
    // The list is 117 high: 20 for the header leaves 97, which is five rows of 18 and 7 pixels
    // over. The cut row does not count towards a page.
    EXPECT_EQ(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0), 5);
    EXPECT_EQ(rect(0, LVIR_BOUNDS), (RECT{0, 20, 40 + 60 + 80, 38}));
    EXPECT_EQ(rect(1, LVIR_BOUNDS, 0), (RECT{0, 38, 180, 56})); // sub-item 0: the whole row
    EXPECT_EQ(rect(1, LVIR_BOUNDS, 2), (RECT{100, 38, 180, 56}));
    // The label is the first column alone, 0 to 40, while the bounds run over the three columns to
    // 180.
    EXPECT_EQ(rect(1, LVIR_LABEL), (RECT{0, 38, 40, 56}));

    // y = 40 is in row 1, which spans 38 to 56, and x = 110 is in column 2, which spans 100 to
    // 180.
    LVHITTESTINFO hit{{110, 40}, 0, -1, 0};
    EXPECT_EQ(SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
    EXPECT_EQ(hit.iSubItem, 2);
    EXPECT_TRUE(hit.flags & LVHT_ONITEM);
    hit = LVHITTESTINFO{{250, 40}, 0, -1, 0}; // right of the columns
    EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
    EXPECT_EQ(hit.flags, LVHT_NOWHERE);

    // Scrolling goes by whole rows, to the nearest.
    SendMessageW(list, LVM_SCROLL, 0, 28);
    // 28 pixels are 1.56 rows, which rounds to 2. Rounding down would give 1.
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 2);
    EXPECT_EQ(rect(2, LVIR_BOUNDS).top, 20);
    SendMessageW(list, LVM_SCROLL, 0, 1000);
    // The scroll is limited so that the last page stays full: 12 - 5 = 7.
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 7); // 12 rows, 5 a page
    SCROLLINFO bar{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    EXPECT_TRUE(GetScrollInfo(list, SB_VERT, &bar));
    EXPECT_EQ(bar.nMax, 11);
    EXPECT_EQ(bar.nPage, 5u);
    EXPECT_EQ(bar.nPos, 7);
    EXPECT_TRUE(GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL);

    // Ensure visible: a partly shown row is enough only when allowed.
    SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 0);
    SendMessageW(list, LVM_ENSUREVISIBLE, 5, TRUE);
    // Row 5 starts at 20 + 5 * 18 = 110 and the list ends at 117, so 7 pixels of it show. That is
    // enough when a part is allowed; otherwise the list moves by one row.
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 0);
    SendMessageW(list, LVM_ENSUREVISIBLE, 5, FALSE);
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 1);
    SendMessageW(list, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 2);
}

TEST_F(Lists, OwnerDrawnRowsRedrawAndFont)
{
    makeReport();
    for (int i = 0; i < 8; ++i)
        insert(i, 1000 + i, L"row");
    UpdateWindow(list);
    // Eight rows are stored but five fit, and the parent is asked to draw just those.
    ASSERT_EQ(parent.draws.size(), 5u); // the rows in view
    EXPECT_EQ(parent.draws[1].CtlType, ODT_LISTVIEW);
    EXPECT_EQ(parent.draws[1].CtlID, 199u);
    EXPECT_EQ(parent.draws[1].itemID, 1u);
    EXPECT_EQ(parent.draws[1].itemData, 1001u);
    // Row 1 starts at 20 + 18 = 38. The parent gets one rectangle for the whole row, not one for
    // each column.
    EXPECT_EQ(parent.draws[1].rcItem, (RECT{0, 38, 180, 56}));

    // Redrawing off: changes invalidate nothing.
    UpdateWindow(list);
    const int before = PaintRecordOf(list).invalidations;
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    insert(0, 7, L"new");
    SendMessageW(list, LVM_REDRAWITEMS, 0, 3);
    EXPECT_EQ(PaintRecordOf(list).invalidations, before);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    // Turning redrawing back on must invalidate by itself, since the changes made meanwhile asked
    // for no paint.
    EXPECT_GT(PaintRecordOf(list).invalidations, before);

    LOGFONTW log{};
    log.lfHeight = -11;
    HFONT font = CreateFontIndirectW(&log);
    SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    EXPECT_EQ(SendMessageW(list, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
    // The list goes before the font, because it still holds the handle that WM_GETFONT returned.
    DestroyWindow(list);
    DeleteObject(font);
}

TEST_F(Lists, MouseKeysFocusAndHotTracking)
{
    makeReport();
    // With full-row selection a click in any column counts for the item. The click below is at x =
    // 120, in the third column.
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_UNDERLINEHOT);
    for (int i = 0; i < 8; ++i)
        insert(i, 50 + i, L"row");
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(120, 40)); // row 1
    EXPECT_EQ(GetFocus(), list);
    ASSERT_FALSE(parent.notes.empty());
    // The click gives the list the focus first and is reported last, so the parent hears of the
    // focus before the click.
    EXPECT_EQ(parent.notes.front().code, NM_SETFOCUS);
    EXPECT_EQ(parent.notes.back().code, NM_CLICK);
    EXPECT_EQ(parent.notes.back().item, 1);
    EXPECT_EQ(parent.notes.back().param, 51);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED | LVNI_SELECTED), 1);

    parent.notes.clear();
    // x = 250 is right of the last column, which ends at 180. The notification is still sent, with
    // item -1.
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(250, 100)); // empty space
    EXPECT_EQ(codes(), std::vector<UINT>{NM_DBLCLK});
    EXPECT_EQ(parent.notes.back().item, -1);

    parent.notes.clear();
    // Row 7 is the last of eight. Down cannot leave it, Up goes to row 6, and both keys are
    // reported.
    setState(7, LVIS_FOCUSED, LVIS_FOCUSED);
    SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0); // the last row stays
    SendMessageW(list, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(codes(), (std::vector<UINT>{LVN_KEYDOWN, LVN_KEYDOWN}));
    EXPECT_EQ(parent.notes[0].item, VK_DOWN);
    EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 6);
    // A page holds five rows, so showing row 7 puts row 8 - 5 = 3 at the top.
    EXPECT_EQ(SendMessageW(list, LVM_GETTOPINDEX, 0, 0), 3); // the last row was brought into view
    parent.notes.clear();
    SendMessageW(list, WM_KEYDOWN, VK_RETURN, 0);
    // The plain key report comes first, then the separate one for Return.
    EXPECT_EQ(codes(), (std::vector<UINT>{LVN_KEYDOWN, NM_RETURN}));

    // Hot tracking: a non-zero answer keeps the old hot item.
    SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
    parent.notes.clear();
    // The list is back at its top, so y = 60 is (60 - 20) / 18, row 2, and y = 80 further on is
    // row 3.
    SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(20, 60)); // row 2
    EXPECT_EQ(SendMessageW(list, LVM_GETHOTITEM, 0, 0), 2);
    parent.hotAnswer = 1;
    SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(20, 80));
    EXPECT_EQ(SendMessageW(list, LVM_GETHOTITEM, 0, 0), 2);
    ASSERT_EQ(codes(), (std::vector<UINT>{LVN_HOTTRACK, LVN_HOTTRACK}));
    // The refused notification names row 3, the item that would have become hot, while the list
    // keeps row 2.
    EXPECT_EQ(parent.notes[1].item, 3);

    parent.notes.clear();
    SetFocus(host);
    EXPECT_EQ(codes(), std::vector<UINT>{NM_KILLFOCUS});
}

// The list subclassed, as a pane does, to see its header's notifications.
WNDPROC listProcedure = nullptr;
// Codes seen by CALLBACK_subclass. The tooltip test uses it as well, since the tip also notifies
// the list.
std::vector<UINT> headerCodes;
LRESULT CALLBACK_subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY)
        headerCodes.push_back(reinterpret_cast<const NMHDR*>(lParam)->code);
    // Recorded in the same vector as the notifications, which shows their order, and answered
    // here: the original procedure does not get this message.
    if (message == WM_DRAWITEM) {
        headerCodes.push_back(WM_DRAWITEM);
        return TRUE;
    }
    return CallWindowProcW(listProcedure, window, message, wParam, lParam);
}

TEST_F(Lists, HeaderClicksDividersAndOwnerDraw)
{
    makeReport();
    insert(0, 0, L"row");
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(IsWindowVisible(header));
    EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 3);
    wchar_t name[16];
    HDITEMW item{};
    item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
    item.pszText = name;
    item.cchTextMax = 16;
    ASSERT_TRUE(SendMessageW(header, HDM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(std::wstring(name), L"Title");
    EXPECT_EQ(item.cxy, 60);

    // x = 60 is inside column 1, which spans 40 to 100.
    HDHITTESTINFO hit{{60, 5}, 0, -1};
    EXPECT_EQ(SendMessageW(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
    EXPECT_EQ(hit.flags, HHT_ONHEADER);
    // x = 101 is already past the border at 100, yet the divider belongs to the column on its
    // left, so the answer is item 1 and not 2.
    hit = HDHITTESTINFO{{101, 5}, 0, -1};
    EXPECT_EQ(SendMessageW(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
    EXPECT_EQ(hit.flags, HHT_ONDIVIDER);

    // A click on an item: the parent hears LVN_COLUMNCLICK with item -1.
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, 5));
    // The button comes up two pixels from where it went down, still on the same item, and this
    // counts as a click.
    SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(62, 5));
    ASSERT_EQ(codes(), std::vector<UINT>{LVN_COLUMNCLICK});
    EXPECT_EQ(parent.notes[0].item, -1);
    EXPECT_EQ(parent.notes[0].sub, 1);

    // A drag of a divider resizes the column and is no click.
    parent.notes.clear();
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 5));
    // The header captures the mouse for the length of the drag, so moves outside it would still
    // arrive, and must let go when the button comes up.
    EXPECT_EQ(GetCapture(), header);
    SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(130, 5));
    SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(130, 5));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_TRUE(parent.notes.empty());
    // The drag from 100 to 130 adds 30 to the width of 60. The next column then starts at 40 + 90
    // = 130, which shows that the rows follow the header.
    EXPECT_EQ(SendMessageW(list, LVM_GETCOLUMNWIDTH, 1, 0), 90);
    EXPECT_EQ(rect(0, LVIR_BOUNDS, 2).left, 130);

    // Owner-drawn items and custom draw go to the header's parent, the list.
    listProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CALLBACK_subclass)));
    headerCodes.clear();
    // Emptied first, because the old item still asks for a text and a width; now just the format
    // is set.
    item = HDITEMW{};
    item.mask = HDI_FORMAT;
    item.fmt = HDF_OWNERDRAW;
    SendMessageW(header, HDM_SETITEMW, 2, reinterpret_cast<LPARAM>(&item));
    UpdateWindow(header);
    // The format change is announced before and after it is made. Painting then sends one
    // custom-draw notification, and one draw request because a single column is owner-drawn.
    EXPECT_EQ(headerCodes, (std::vector<UINT>{HDN_ITEMCHANGINGW, HDN_ITEMCHANGEDW, NM_CUSTOMDRAW, WM_DRAWITEM}));
}

TEST_F(Lists, IconViewCustomDrawSpacingAndNearest)
{
    list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_ICON, 0, 0, 300, 200, host,
                           reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(203)), nullptr, nullptr);
    HIMAGELIST large = ImageList_Create(115, 90, ILC_COLOR32, 1, 1);
    SendMessageW(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(large));
    // Cells of 130 by 130 in a width of 300 give two a row, so item 3 is in the second row and
    // second column, with its cell at (130, 130).
    SendMessageW(list, LVM_SETICONSPACING, 0, MAKELPARAM(130, 130));
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMSPACING, 0, 0), MAKELONG(130, 130));
    for (int i = 0; i < 5; ++i)
        insert(i, i, L"[1] sheet");
    SendMessageW(list, LVM_ARRANGE, LVA_DEFAULT, 0); // two a row
    // The bounds lie 2 pixels inside the cell: 130 + 2 = 132 and 260 - 2 = 258.
    EXPECT_EQ(rect(3, LVIR_BOUNDS), (RECT{132, 132, 258, 258}));
    EXPECT_EQ(rect(3, LVIR_ICON), (RECT{132, 132, 258, 226}));
    EXPECT_EQ(rect(3, LVIR_LABEL), (RECT{132, 228, 258, 258}));
    // 0xFFFF stands for the current size and -1 for the current count: five items, two a row, need
    // 2 * 130 = 260 by 3 * 130 = 390. In the next call a width of 400 holds three a row, so four
    // items need 390 by 260.
    EXPECT_EQ(SendMessageW(list, LVM_APPROXIMATEVIEWRECT, static_cast<WPARAM>(-1), MAKELPARAM(0xFFFF, 0xFFFF)),
              MAKELONG(260, 390));
    EXPECT_EQ(SendMessageW(list, LVM_APPROXIMATEVIEWRECT, 4, MAKELPARAM(400, 0)), MAKELONG(390, 260));

    // Searches for the closest item from a point in the direction of a key. The items' corners are
    // at (2, 2), (132, 2), (2, 132), (132, 132) and (2, 262).
    auto nearest = [&](POINT p, UINT key) {
        LVFINDINFOW f{};
        f.flags = LVFI_NEARESTXY;
        f.pt = p;
        f.vkDirection = key;
        return SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&f));
    };
    EXPECT_EQ(nearest({2, 2}, VK_DOWN), 2);
    EXPECT_EQ(nearest({132, 132}, VK_UP), 1);
    EXPECT_EQ(nearest({2 + 63, 132}, VK_RIGHT), 3);
    // Item 4 is alone in the last row, so there is nothing further down.
    EXPECT_EQ(nearest({2, 262}, VK_DOWN), -1);
    EXPECT_EQ(nearest({2, 2}, VK_END), 4);

    // Custom draw: the pre-paint answer asks for every item shown.
    parent.customAnswer = CDRF_SKIPDEFAULT;
    UpdateWindow(list);
    // One stage for the whole list and four for items: the third row starts at y = 260, outside a
    // height of 200, so item 4 is not asked about.
    EXPECT_EQ(parent.stages, (std::vector<DWORD>{CDDS_PREPAINT, CDDS_ITEMPREPAINT, CDDS_ITEMPREPAINT,
                                                 CDDS_ITEMPREPAINT, CDDS_ITEMPREPAINT}));
    // notes[0] is the stage of the whole list, so notes[4] is the fourth item, index 3.
    EXPECT_EQ(parent.notes[4].item, 3);

    // Without an arrange, a resize keeps the cells; the arrange reflows them.
    SetWindowPos(list, nullptr, 0, 0, 400, 200, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(rect(3, LVIR_BOUNDS).left, 132);
    SendMessageW(list, LVM_ARRANGE, LVA_DEFAULT, 0);
    // A width of 400 holds three cells a row, so item 3 becomes the first of the second row.
    EXPECT_EQ(rect(3, LVIR_BOUNDS).left, 2);
    // The list is destroyed before the image list it was given to draw from.
    DestroyWindow(list);
    ImageList_Destroy(large);
}

TEST_F(Lists, InfoTipsForCutLabels)
{
    // An extra style of 0 makes the list draw its own rows. The first column is 40 wide, enough
    // for "ok" but not for the second label.
    makeReport(0);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_INFOTIP);
    insert(0, 0, L"ok");
    insert(1, 0, L"a title much wider than its column");
    HWND tip = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETTOOLTIPS, 0, 0));
    ASSERT_NE(tip, nullptr);
    // With no delay the tip shows while the mouse move is handled, so this part needs no timer or
    // message loop.
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 0);
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_RESHOW, 0);
    EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 0);
    SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(10, 25)); // fits: no tip
    EXPECT_FALSE(IsWindowVisible(tip));
    SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(10, 45));
    EXPECT_EQ(parent.tipText, L"a title much wider than its column");
    EXPECT_TRUE(IsWindowVisible(tip));
    wchar_t shown[64];
    GetWindowTextW(tip, shown, 64);
    EXPECT_EQ(std::wstring(shown), parent.tipText);

    // The tip's custom draw goes to the list; its flags draw the text.
    listProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CALLBACK_subclass)));
    // Cleared after the subclassing, so that the vector holds what the painting of the tip sends
    // and nothing older.
    headerCodes.clear();
    UpdateWindow(tip);
    EXPECT_EQ(headerCodes, std::vector<UINT>{NM_CUSTOMDRAW});
    SendMessageW(tip, TTM_POP, 0, 0);
    EXPECT_FALSE(IsWindowVisible(tip));

    // With a delay, the tip comes on the timer.
    UseManualClock(true);
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 300);
    // The pointer was last over row 1. Going to row 0 first makes the next move a fresh entry into
    // row 1, which starts the delay.
    SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(10, 25));
    SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(10, 45));
    EXPECT_FALSE(IsWindowVisible(tip));
    AdvanceClock(300);
    // The timer's message waits in the queue after the clock has moved, so the tip cannot appear
    // until the loop has dispatched it.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    EXPECT_TRUE(IsWindowVisible(tip));
    // Set back so that later tests do not run on a clock that stands still.
    UseManualClock(false);
}

TEST_F(Lists, PicturesOfBothViews)
{
    makeReport(0);
    const wchar_t* rows[][3] = {{L"1", L"Ground floor", L"A4"}, {L"2", L"First floor with a long title", L"A3"},
                                {L"3", L"Roof", L"8.5 x 11"}};
    for (int i = 0; i < 3; ++i) {
        insert(i, i, rows[i][0]);
        for (int c = 1; c < 3; ++c) {
            LVITEMW sub{};
            sub.iSubItem = c;
            sub.pszText = const_cast<LPWSTR>(rows[i][c]);
            SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
        }
    }
    // The selected row is also the one whose title is too wide for its 60-pixel column, so the
    // picture shows a cut text on the highlight.
    setState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SetFocus(list);
    EXPECT_TRUE(WriteWindowPng(list, KVTPlatform::WidePath(KVTTest::PictureFolder() + "/listview-report.png").c_str()));

    HWND icons = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_ICON, 0, 0, 300, 200, host,
                                 nullptr, nullptr, nullptr);
    HIMAGELIST images = ImageList_Create(40, 30, ILC_COLOR32, 1, 1);
    HBITMAP picture = CreateCompatibleBitmap(nullptr, 40, 30);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, picture);
    // A 4-pixel frame in the highlight colour around a lighter middle makes the edges of the icon
    // visible in the picture.
    const RECT all{0, 0, 40, 30}, inner{4, 4, 36, 26};
    FillRect(dc, &all, GetSysColorBrush(COLOR_HIGHLIGHT));
    FillRect(dc, &inner, GetSysColorBrush(COLOR_INFOBK));
    // The bitmap is taken out of the device context before the context is deleted and before the
    // image list reads it.
    SelectObject(dc, old);
    DeleteDC(dc);
    ImageList_Add(images, picture, nullptr);
    // The image list keeps its own copy of the pixels, so the bitmap can go at once.
    DeleteObject(picture);
    SendMessageW(icons, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
    for (int i = 0; i < 5; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = i;
        item.iImage = 0;
        // One long caption among short ones makes the picture show how a label wraps.
        item.pszText = const_cast<LPWSTR>(i == 2 ? L"[3] A caption over two lines" : L"[1] Plan");
        SendMessageW(icons, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    SendMessageW(icons, LVM_ARRANGE, LVA_DEFAULT, 0);
    EXPECT_TRUE(WriteWindowPng(icons, KVTPlatform::WidePath(KVTTest::PictureFolder() + "/listview-icons.png").c_str()));
    DestroyWindow(icons);
    ImageList_Destroy(images);
}

// A killed run's picture folder goes at the next run's first picture; a
// living process's and anything not named as one stay.
TEST(PictureFolders, TheFoldersOfProcessesGoneAreSwept)
{
    namespace fs = std::filesystem;
    KVTTest::ScratchFolder root;
    // Used when the limit cannot be read: a stream that failed to open leaves the variable as it
    // is.
    long beyond = 4194304;
    std::ifstream("/proc/sys/kernel/pid_max") >> beyond;
    // Process ids stay below pid_max, so pid_max + 1 cannot belong to a running process. This
    // process's own id is the one certain to be alive.
    const std::string gone = "." + std::to_string(beyond + 1), living = "." + std::to_string(::getpid());
    // ".abc" has the leading dot but no number and "kept" has neither, so they check both parts of
    // the name test. The file inside makes the sweep remove a folder that is not empty.
    for (const std::string& name : {gone, living, std::string(".abc"), std::string("kept")}) {
        fs::create_directories(fs::path(root.path) / name);
        std::ofstream(fs::path(root.path) / name / "picture.png") << "half made";
    }
    KVTTest::SweepPictureFolders(root.path);
    EXPECT_FALSE(fs::exists(fs::path(root.path) / gone));
    EXPECT_TRUE(fs::exists(fs::path(root.path) / living / "picture.png"));
    EXPECT_TRUE(fs::exists(fs::path(root.path) / ".abc" / "picture.png"));
    EXPECT_TRUE(fs::exists(fs::path(root.path) / "kept" / "picture.png"));
}

TEST(ScrollBars, RangesPagesAndFlatProperties)
{
    HWND w = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 20, 95, 0};
    // The last position that still shows a full page is 99 - 20 + 1 = 80, so the 95 asked for is
    // cut to that.
    EXPECT_EQ(SetScrollInfo(w, SB_VERT, &info, TRUE), 80); // the last page's start
    // The answer is the old position. The new one, -4, is below the range and becomes 0.
    EXPECT_EQ(SetScrollPos(w, SB_VERT, -4, TRUE), 80);
    EXPECT_EQ(GetScrollPos(w, SB_VERT), 0);
    int low = 0, high = 0;
    EXPECT_TRUE(GetScrollRange(w, SB_VERT, &low, &high));
    EXPECT_EQ(high, 99);
    // The window is not a scroll bar control itself, so SB_CTL sets nothing and answers 0.
    EXPECT_EQ(SetScrollInfo(w, SB_CTL, &info, TRUE), 0);
    EXPECT_TRUE(ShowScrollBar(w, SB_BOTH, TRUE));
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL), static_cast<LONG_PTR>(WS_VSCROLL | WS_HSCROLL));
    // Flat bars are not initialised yet, and the call then acts on the window's ordinary bar by
    // clearing its style bit.
    FlatSB_ShowScrollBar(w, SB_HORZ, FALSE);
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL), static_cast<LONG_PTR>(WS_VSCROLL));

    int value = 0;
    EXPECT_FALSE(FlatSB_SetScrollProp(w, WSB_PROP_CXVSCROLL, 10, TRUE)); // not initialised
    EXPECT_TRUE(InitializeFlatSB(w));
    EXPECT_TRUE(FlatSB_GetScrollProp(w, WSB_PROP_CXVSCROLL, &value));
    // A property not set so far has the system's width for a vertical bar.
    EXPECT_EQ(value, GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_TRUE(FlatSB_SetScrollProp(w, WSB_PROP_VSTYLE, FSB_FLAT_MODE, TRUE));
    EXPECT_TRUE(FlatSB_SetScrollProp(w, WSB_PROP_CXVSCROLL, 10, TRUE));
    // A call sets one property, so two joined flags are refused.
    EXPECT_FALSE(FlatSB_SetScrollProp(w, WSB_PROP_CXVSCROLL | WSB_PROP_CYHSCROLL, 10, TRUE));
    EXPECT_TRUE(FlatSB_GetScrollProp(w, WSB_PROP_VSTYLE, &value));
    EXPECT_EQ(value, FSB_FLAT_MODE);
    // The 0 was set through the ordinary SetScrollPos above, so both interfaces read one position.
    EXPECT_EQ(FlatSB_GetScrollPos(w, SB_VERT), 0); // the same bars
    DestroyWindow(w);
}

TEST(ScrollBars, InitialisedFlatBarsShowApartFromTheStyleBits)
{
    HWND w = CreateWindowExW(0, L"STATIC", L"", WS_VSCROLL, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    // The window has WS_VSCROLL from the start, yet the flat bar's own state says not shown.
    EXPECT_FALSE(KVTPlatform::FlatScrollBarShown(w, SB_VERT)); // not initialised
    ASSERT_TRUE(InitializeFlatSB(w));
    EXPECT_TRUE(FlatSB_ShowScrollBar(w, SB_VERT, TRUE));
    EXPECT_TRUE(KVTPlatform::FlatScrollBarShown(w, SB_VERT));
    EXPECT_FALSE(KVTPlatform::FlatScrollBarShown(w, SB_HORZ));
    // The window's own bar goes; the flat one stays.
    SetWindowLongPtrW(w, GWL_STYLE, GetWindowLongPtrW(w, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_VSCROLL));
    EXPECT_TRUE(KVTPlatform::FlatScrollBarShown(w, SB_VERT));
    EXPECT_TRUE(FlatSB_ShowScrollBar(w, SB_BOTH, TRUE));
    // Showing both flat bars must not bring the style bits back; they were cleared above and stay
    // so.
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL), 0);
    EXPECT_TRUE(KVTPlatform::FlatScrollBarShown(w, SB_HORZ));
    EXPECT_TRUE(FlatSB_ShowScrollBar(w, SB_VERT, FALSE));
    EXPECT_FALSE(KVTPlatform::FlatScrollBarShown(w, SB_VERT));
    EXPECT_FALSE(FlatSB_ShowScrollBar(w, SB_CTL, TRUE));
    EXPECT_EQ(UninitializeFlatSB(w), S_OK);
    // The horizontal bar was still shown when the flat bars were taken down, so this checks that
    // its state went with them.
    EXPECT_FALSE(KVTPlatform::FlatScrollBarShown(w, SB_HORZ));
    DestroyWindow(w);
}

// Starts at -1, a value no size in these tests packs to, and is changed by WM_SIZE alone.
LPARAM lastSize = -1;
int sizes = 0;
LRESULT CALLBACK_sized(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SIZE)
        lastSize = lParam, ++sizes;
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(Windows, ResizingSendsSizeAndTheCursorIsPlaced)
{
    WNDCLASSW c{};
    c.lpfnWndProc = CALLBACK_sized;
    c.lpszClassName = L"SizedWindow";
    RegisterClassW(&c);
    HWND w = CreateWindowExW(0, L"SizedWindow", L"", 0, 5, 5, 100, 50, nullptr, nullptr, nullptr, nullptr);
    // Reset after creation, which may send a size message of its own.
    sizes = 0;
    SetWindowPos(w, nullptr, 9, 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_EQ(sizes, 0); // moved only
    MoveWindow(w, 9, 9, 120, 70, TRUE);
    EXPECT_EQ(sizes, 1);
    // Width in the low word, height in the high word. The window has no border or caption style,
    // so its client area is the full 120 by 70.
    EXPECT_EQ(lastSize, MAKELPARAM(120, 70));

    // What is validated is not painted; RedrawWindow paints at once.
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    // Taken after a first UpdateWindow, so the checks below count from a window with nothing left
    // to paint.
    const int painted = PaintRecordOf(w).paints;
    InvalidateRect(w, nullptr, TRUE);
    EXPECT_TRUE(ValidateRect(w, nullptr));
    UpdateWindow(w);
    EXPECT_EQ(PaintRecordOf(w).paints, painted);
    // As wide as the window but 10 of its 70 pixels high, so validating it leaves an area that
    // still needs one paint.
    const RECT top{0, 0, 120, 10};
    InvalidateRect(w, nullptr, TRUE);
    ValidateRect(w, &top); // a band off the top: the rest stays invalid
    UpdateWindow(w);
    EXPECT_EQ(PaintRecordOf(w).paints, painted + 1);
    EXPECT_TRUE(RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW));
    EXPECT_EQ(PaintRecordOf(w).paints, painted + 2);

    SetCursorPos(30, 40);
    POINT p{};
    EXPECT_TRUE(GetCursorPos(&p));
    EXPECT_TRUE(ScreenToClient(w, &p));
    // The window was moved to (9, 9), so the screen point (30, 40) becomes (30 - 9, 40 - 9).
    EXPECT_EQ(p.x, 21);
    EXPECT_EQ(p.y, 31);
    DestroyWindow(w);
}

TEST(ImageLists, SizesFlagsAndImages)
{
    // Compared again at the end, so a list that is never released, or one counted twice, shows up
    // whatever other tests have left.
    const std::size_t before = LiveImageLists();
    HIMAGELIST list = ImageList_Create(12, 12, ILC_MASK | ILC_COLOR24, 1, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ImageListFlags(list), ILC_MASK | ILC_COLOR24);
    int cx = 0, cy = 0;
    EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
    EXPECT_EQ(cx, 12);
    // A list with images of no width is refused.
    EXPECT_EQ(ImageList_Create(0, 5, ILC_COLOR32, 1, 1), nullptr);

    HBITMAP strip = CreateCompatibleBitmap(nullptr, 24, 12); // two images side by side
    // The strip is 24 wide and an image is 12, so it is split in two. The answer is the index of
    // the first, 0.
    EXPECT_EQ(ImageList_Add(list, strip, nullptr), 0);
    EXPECT_EQ(ImageList_GetImageCount(list), 2);
    // Index -1 appends instead of replacing, so the new image is number 2 and the list now holds
    // three.
    EXPECT_EQ(ImageList_ReplaceIcon(list, -1, reinterpret_cast<HICON>(strip)), 2);
    // The answer is the colour before the call, and a new list has none.
    EXPECT_EQ(ImageList_SetBkColor(list, RGB(229, 230, 225)), CLR_NONE);
    EXPECT_EQ(ImageList_GetBkColor(list), RGB(229, 230, 225));

    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP target = CreateCompatibleBitmap(dc, 20, 20);
    HGDIOBJ old = SelectObject(dc, target);
    EXPECT_TRUE(ImageList_Draw(list, 1, dc, 4, 4, ILD_NORMAL));
    // The valid indices are 0 to 2. The refused call must draw nothing, which the count of
    // recorded lines below confirms.
    EXPECT_FALSE(ImageList_Draw(list, 3, dc, 4, 4, ILD_NORMAL));
    std::vector<std::string> lines;
    // Selections into the context are left out, so that the check depends on the drawing calls and
    // not on how often objects are swapped.
    for (const std::string& line : RecordOf(dc)->lines())
        if (line.rfind("SelectObject", 0) != 0)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    // The background colour is filled first and the image goes over it; in the other order the
    // fill would hide the image. Both cover 4 to 4 + 12 = 16.
    EXPECT_EQ(lines[0].rfind("FillRect 4 4 16 16", 0), 0u);
    EXPECT_EQ(lines[1].rfind("StretchBlt 4 4 16 16", 0), 0u);
    // The old bitmap goes back into the context before the target is deleted, since a selected
    // bitmap must not be deleted.
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
    DeleteObject(strip);
    EXPECT_TRUE(ImageList_Destroy(list));
    // A handle already destroyed is recognised and refused, so the count of live lists goes down
    // once.
    EXPECT_FALSE(ImageList_Destroy(list));
    EXPECT_EQ(LiveImageLists(), before);
}

} // namespace

#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Library.h"
#include "platform/resources/Resources.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UpDown.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/PictureFolder.h"
#include "platform/kernel/Files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace KVTPlatform;

namespace {

std::wstring textOf(HWND window)
{
    wchar_t text[128] = {};
    GetWindowTextW(window, text, 128);
    return text;
}

std::wstring itemText(HWND combo, int index)
{
    const LRESULT units = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (units < 0)
        return L"<err>";
    std::wstring text(static_cast<std::size_t>(units) + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(units));
    return text;
}

LRESULT send(HWND window, UINT message, WPARAM wParam = 0, const wchar_t* text = nullptr)
{
    return SendMessageW(window, message, wParam, reinterpret_cast<LPARAM>(text));
}

// Commands and scrolls a parent received, as "id:code" and "scroll:request:pos".
std::vector<std::wstring> heard;
INT_PTR deltaAnswer = 0;

LRESULT CALLBACK_parent(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        heard.push_back(std::to_wstring(LOWORD(wParam)) + L":" + std::to_wstring(HIWORD(wParam)));
        return 0;
    }
    if (message == WM_VSCROLL) {
        heard.push_back(L"scroll:" + std::to_wstring(LOWORD(wParam)) + L":" +
                        std::to_wstring(static_cast<SHORT>(HIWORD(wParam))));
        return 0;
    }
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == UDN_DELTAPOS) {
        const auto* change = reinterpret_cast<NMUPDOWN*>(lParam);
        heard.push_back(L"delta:" + std::to_wstring(change->iPos) + L":" + std::to_wstring(change->iDelta));
        return deltaAnswer;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

struct Controls : ::testing::Test {
    HWND parent = nullptr;
    void SetUp() override
    {
        static const bool registered = [] {
            WNDCLASSW c{};
            c.lpfnWndProc = CALLBACK_parent;
            c.lpszClassName = L"ControlsTestParent";
            return RegisterClassW(&c) != 0;
        }();
        ASSERT_TRUE(registered);
        parent = CreateWindowExW(0, L"ControlsTestParent", L"", WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
        heard.clear();
        deltaAnswer = 0;
    }
    void TearDown() override { DestroyWindow(parent); }
    HWND make(LPCWSTR cls, DWORD style, int id, RECT r = {10, 10, 160, 200})
    {
        return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, parent, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)),
                               nullptr, nullptr);
    }
};

} // namespace

TEST_F(Controls, ComboListOperations)
{
    HWND combo = make(WC_COMBOBOXW, CBS_DROPDOWNLIST, 20);
    ASSERT_NE(combo, nullptr);
    RECT r{};
    GetWindowRect(combo, &r);
    EXPECT_EQ(r.bottom - r.top, 22); // the closed face, whatever the list's height
    struct Step {
        UINT message;
        WPARAM wParam;
        const wchar_t* text;
        LRESULT answer;
        int current;
        const wchar_t* shown;
    };
    const WPARAM all = static_cast<WPARAM>(-1);
    const std::vector<Step> steps = {
        {CB_ADDSTRING, 0, L"Letter", 0, -1, L""},
        {CB_ADDSTRING, 0, L"A4", 1, -1, L""},
        {CB_ADDSTRING, 0, L"Legal", 2, -1, L""},
        {CB_FINDSTRINGEXACT, all, L"a4", 1, -1, L""},
        {CB_FINDSTRINGEXACT, all, L"A", CB_ERR, -1, L""},
        {CB_FINDSTRINGEXACT, 1, L"LETTER", 0, -1, L""}, // goes round past the end
        {CB_FINDSTRING, all, L"le", 0, -1, L""},
        {CB_FINDSTRING, 0, L"le", 2, -1, L""},
        {CB_SETCURSEL, 1, nullptr, 1, 1, L"A4"},
        {CB_SETCURSEL, 5, nullptr, CB_ERR, -1, L""},
        {CB_SETCURSEL, 2, nullptr, 2, 2, L"Legal"},
        {CB_INSERTSTRING, 0, L"A3", 0, 3, L"Legal"}, // the current item moves down with it
        {CB_DELETESTRING, 3, nullptr, 3, -1, L""},
        {CB_SELECTSTRING, all, L"let", 1, 1, L"Letter"},
        {CB_DELETESTRING, 0, nullptr, 2, 0, L"Letter"},
        {CB_GETCOUNT, 0, nullptr, 2, 0, L"Letter"},
        {CB_DELETESTRING, 7, nullptr, CB_ERR, 0, L"Letter"},
        {CB_RESETCONTENT, 0, nullptr, CB_OKAY, -1, L""},
        {CB_GETCOUNT, 0, nullptr, 0, -1, L""},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(send(combo, steps[i].message, steps[i].wParam, steps[i].text), steps[i].answer);
        EXPECT_EQ(send(combo, CB_GETCURSEL), steps[i].current);
        EXPECT_EQ(textOf(combo), steps[i].shown);
    }
    EXPECT_TRUE(heard.empty()); // programs' changes are not notified
    EXPECT_EQ(send(combo, CB_GETLBTEXT, 0, nullptr), CB_ERR);
}

TEST_F(Controls, SortedComboTextsAndRowData)
{
    HWND combo = make(WC_COMBOBOXW, CBS_DROPDOWNLIST | CBS_SORT, 21);
    for (const wchar_t* t : {L"b", L"A", L"c", L"B"})
        send(combo, CB_ADDSTRING, 0, t);
    std::vector<std::wstring> order;
    for (int i = 0; i < 4; ++i)
        order.push_back(itemText(combo, i));
    EXPECT_EQ(order, (std::vector<std::wstring>{L"A", L"b", L"B", L"c"}));
    EXPECT_EQ(itemText(combo, 4), L"<err>");
    EXPECT_EQ(SendMessageW(combo, CB_SETITEMDATA, 2, 77), CB_OKAY);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 2, 0), 77);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 9, 0), CB_ERR);
}

TEST_F(Controls, ComboPicksByKeysNotify)
{
    HWND combo = make(WC_COMBOBOXW, CBS_DROPDOWNLIST, 22);
    for (const wchar_t* t : {L"One", L"Two", L"Three"})
        send(combo, CB_ADDSTRING, 0, t);
    for (int key : {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_UP, VK_HOME, VK_HOME})
        SendMessageW(combo, WM_KEYDOWN, static_cast<WPARAM>(key), 0);
    EXPECT_EQ(send(combo, CB_GETCURSEL), 0);
    // Down to 0, 1, 2 (the fourth press changes nothing), up to 1, home to 0.
    EXPECT_EQ(heard, (std::vector<std::wstring>(5, L"22:1")));
}

TEST_F(Controls, UpDownRangePositionAndBuddy)
{
    HWND edit = make(L"EDIT", 0, 30, {10, 10, 90, 30});
    HWND spin = make(UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY, 31, {0, 0, 16, 20});
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(reinterpret_cast<HWND>(send(spin, UDM_GETBUDDY)), edit);
    RECT e{}, s{};
    GetWindowRect(edit, &e);
    GetWindowRect(spin, &s);
    EXPECT_EQ(e, (RECT{10, 10, 74, 30})); // narrowed by the control, which sits in its place
    EXPECT_EQ(s, (RECT{74, 10, 90, 30}));
    EXPECT_EQ(textOf(edit), L"0");
    SendMessageW(spin, UDM_SETRANGE32, 1, 9999);
    int low = 0, high = 0;
    SendMessageW(spin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
    EXPECT_EQ(low, 1);
    EXPECT_EQ(high, 9999);
    struct Case {
        std::wstring typed; // empty: UDM_SETPOS32 with `set`
        int set;
        int position;
        BOOL error;
        std::wstring shown;
    };
    const std::vector<Case> cases = {
        {L"", 1500, 1500, FALSE, L"1,500"},
        {L"", 12000, 9999, FALSE, L"9,999"},
        {L"", -4, 1, FALSE, L"1"},
        {L"1,500", 0, 1500, FALSE, L"1,500"},
        {L" 42 ", 0, 42, FALSE, L" 42 "},
        {L"12000", 0, 9999, TRUE, L"12000"},
        {L"0", 0, 1, TRUE, L"0"},
        {L"99999999999999999999", 0, 9999, TRUE, L"99999999999999999999"},
        {L"abc", 0, 9999, TRUE, L"abc"}, // no number: the position stays
        {L"", 0, 1, FALSE, L"1"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        if (c.typed.empty())
            SendMessageW(spin, UDM_SETPOS32, 0, c.set);
        else
            SetWindowTextW(edit, c.typed.c_str());
        BOOL error = 2;
        EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), c.position);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(textOf(edit), c.shown);
    }
}

TEST_F(Controls, UpDownStepsTellTheParent)
{
    HWND edit = make(L"EDIT", 0, 40, {10, 10, 90, 30});
    HWND spin = make(UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_NOTHOUSANDS, 41, {90, 10, 106, 30});
    SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
    SendMessageW(spin, UDM_SETRANGE32, 1, 1000);
    SendMessageW(spin, UDM_SETPOS32, 0, 999);
    auto press = [&](bool upper) {
        SendMessageW(spin, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, upper ? 2 : 18));
        SendMessageW(spin, WM_LBUTTONUP, 0, MAKELPARAM(2, upper ? 2 : 18));
    };
    press(true);
    press(true); // at the end: no further
    EXPECT_EQ(textOf(edit), L"1000");
    SetWindowTextW(edit, L"500"); // typed meanwhile: the step starts from it
    press(false);
    deltaAnswer = 1; // refused
    press(false);
    EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 499);
    EXPECT_EQ(heard, (std::vector<std::wstring>{L"delta:999:1", L"scroll:4:1000", L"scroll:8:1000", L"delta:1000:1",
                                                L"scroll:4:1000", L"scroll:8:1000", L"delta:500:-1", L"scroll:4:499",
                                                L"scroll:8:499", L"delta:499:-1", L"scroll:8:499"}));
}

namespace {

constexpr const char* Module = "KVTResources 1\n"
                               "dialog 310 0 0 200 100 0x80C80080 \"Pick\"\n"
                               "  control 20 \"COMBOBOX\" 5 5 100 80 0x50010003 \"\"\n"
                               "  control 21 \"COMBOBOX\" 5 25 100 80 0x58010003 \"\"\n"
                               "  control 30 \"EDIT\" 5 45 40 12 0x50810000 \"\"\n"
                               "  control 31 \"msctls_updown32\" 0 0 8 12 0x50000032 \"\"\n"
                               "  control 1 \"BUTTON\" 100 80 40 14 0x50010001 \"OK\"\n"
                               "end\n";

std::vector<std::wstring> picked;

INT_PTR CALLBACK_pick(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) {
        for (int id : {20, 21})
            for (const wchar_t* t : {L"Letter", L"A4"})
                SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
        SendDlgItemMessageW(dialog, 20, CB_SETCURSEL, 0, 0);
        SendDlgItemMessageW(dialog, 31, UDM_SETRANGE32, 1, 500);
        SendDlgItemMessageW(dialog, 31, UDM_SETPOS32, 0, 3);
        return TRUE;
    }
    if (message == WM_COMMAND) {
        HWND item = GetDlgItem(dialog, LOWORD(wParam));
        const LRESULT current = SendMessageW(item, CB_GETCURSEL, 0, 0);
        picked.push_back(std::to_wstring(LOWORD(wParam)) + L":" + std::to_wstring(HIWORD(wParam)) + L":" +
                         std::to_wstring(current));
        if (LOWORD(wParam) == IDOK)
            EndDialog(dialog, IDOK);
        return TRUE;
    }
    if (message == WM_VSCROLL) {
        picked.push_back(L"spin:" + std::to_wstring(static_cast<SHORT>(HIWORD(wParam))));
        return TRUE;
    }
    return FALSE;
}

} // namespace

TEST(ScriptedControls, SelectAndSpinActions)
{
    KVTTest::ScratchFolder folder;
    HMODULE module = LoadLibraryW(folder.file("Res.dll", Module).c_str());
    ASSERT_NE(module, nullptr);
    ScriptUi({UiAction::select(20, L"a4"), UiAction::select(20, L"Tabloid"), UiAction::select(21, L"A4"),
              UiAction::spin(31, 2), UiAction::spin(31, -1), UiAction::click(1)});
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(310), nullptr, CALLBACK_pick, 0), IDOK);
    // A missing item and a disabled combo pick nothing; the spin's buddy is the edit.
    EXPECT_EQ(picked, (std::vector<std::wstring>{L"20:1:1", L"spin:4", L"spin:4", L"spin:5", L"spin:5", L"spin:4",
                                                 L"spin:4", L"1:0:0"}));
    ScriptUi({});
    FreeLibrary(module);
}

TEST_F(Controls, AutomaticRadioButtonsClearTheirGroupOnly)
{
    // Two groups: 50..52 (51 a plain radio button, left alone) and 53..54.
    const DWORD group = WS_GROUP;
    const std::vector<std::pair<int, DWORD>> buttons = {{50, group | BS_AUTORADIOBUTTON},
                                                        {51, BS_RADIOBUTTON},
                                                        {52, BS_AUTORADIOBUTTON},
                                                        {53, group | BS_AUTORADIOBUTTON},
                                                        {54, BS_AUTORADIOBUTTON}};
    for (const auto& [id, style] : buttons)
        make(L"BUTTON", style, id, {10, 10 + id, 100, 20 + id});
    auto checked = [&] {
        std::wstring out;
        for (const auto& b : buttons)
            out += SendMessageW(GetDlgItem(parent, b.first), BM_GETCHECK, 0, 0) == BST_CHECKED ? L'x' : L'.';
        return out;
    };
    struct Step {
        int clicked;
        const wchar_t* after;
    };
    SendMessageW(GetDlgItem(parent, 51), BM_SETCHECK, BST_CHECKED, 0);
    for (const Step& s : {Step{50, L"xx..."}, Step{53, L"xx.x."}, Step{52, L".xxx."}, Step{54, L".xx.x"},
                          Step{51, L".xx.x"}, Step{52, L".xx.x"}}) {
        SendMessageW(GetDlgItem(parent, s.clicked), BM_CLICK, 0, 0);
        EXPECT_EQ(checked(), s.after) << s.clicked;
    }
    EXPECT_EQ(heard, (std::vector<std::wstring>{L"50:0", L"53:0", L"52:0", L"54:0", L"51:0", L"52:0"}));
    CheckRadioButton(parent, 50, 52, 50);
    EXPECT_EQ(checked(), L"x...x");
    EXPECT_EQ(IsDlgButtonChecked(parent, 50), BST_CHECKED);
}

TEST_F(Controls, StaticPicturesAndFonts)
{
    HWND picture = make(L"STATIC", SS_BITMAP, 60, {5, 5, 200, 200});
    HWND centred = make(L"STATIC", SS_BITMAP | SS_CENTERIMAGE, 61, {5, 5, 45, 45});
    HBITMAP bitmap = CreateBitmap(20, 10, 1, 32, nullptr);
    EXPECT_EQ(SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)), 0);
    EXPECT_EQ(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(bitmap));
    EXPECT_EQ(SendMessageW(picture, STM_SETIMAGE, IMAGE_ICON, 0), 0); // only bitmaps
    SendMessageW(centred, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    RECT r{};
    GetClientRect(picture, &r);
    EXPECT_EQ(r, (RECT{0, 0, 20, 10})); // it takes the bitmap's size
    GetClientRect(centred, &r);
    EXPECT_EQ(r, (RECT{0, 0, 40, 40}));
    UpdateWindow(centred);
    const auto record = LastPaintOf(centred);
    ASSERT_NE(record, nullptr);
    bool blitted = false;
    std::string lines;
    for (const auto& line : record->lines()) {
        blitted = blitted || (line.rfind("StretchBlt 10 15 30 25 from 20x10", 0) == 0);
        lines += line + "\n";
    }
    EXPECT_TRUE(blitted) << lines;

    // Every small control keeps the font it is given and paints with it.
    LOGFONTW wanted{};
    wanted.lfHeight = -30;
    HFONT big = CreateFontIndirectW(&wanted);
    for (LPCWSTR cls : {L"STATIC", L"BUTTON", L"EDIT", WC_COMBOBOXW, PROGRESS_CLASSW}) {
        HWND control = make(cls, 0, 62, {5, 60, 200, 100});
        SetWindowTextW(control, L"Text");
        EXPECT_EQ(SendMessageW(control, WM_GETFONT, 0, 0), 0) << cls;
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(big), TRUE);
        EXPECT_EQ(SendMessageW(control, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(big)) << cls;
        UpdateWindow(control);
        const auto paint = LastPaintOf(control);
        ASSERT_NE(paint, nullptr) << cls;
        bool selected = false;
        std::string drawn;
        for (const auto& line : paint->lines()) {
            selected = selected || line.find("-30") != std::string::npos;
            drawn += line + "\n";
        }
        EXPECT_TRUE(selected) << drawn;
        DestroyWindow(control);
    }
    DeleteObject(big);
    DeleteObject(bitmap);
}

TEST_F(Controls, SetWindowPosKeepsSiblingOrder)
{
    std::vector<HWND> made;
    for (int id = 1; id <= 4; ++id)
        made.push_back(make(L"STATIC", 0, id, {0, 0, 10, 10}));
    auto order = [&] {
        std::wstring out;
        for (HWND h = GetWindow(parent, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT))
            out += static_cast<wchar_t>(L'0' + GetDlgCtrlID(h));
        return out;
    };
    EXPECT_EQ(order(), L"1234");
    HWND stranger = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    struct Step {
        int moved;
        HWND after;
        UINT flags;
        const wchar_t* order;
    };
    const Step steps[] = {
        {1, made[2], 0, L"2314"},
        {4, HWND_TOP, 0, L"4231"},
        {4, HWND_BOTTOM, 0, L"2314"},
        {3, parent, 0, L"3214"},                // right behind its parent: first
        {2, made[3], SWP_NOZORDER, L"3214"},    // the order is left alone
        {2, HWND_TOPMOST, 0, L"2314"},
        {1, made[0], 0, L"2314"},               // after itself
        {1, stranger, 0, L"2314"},              // not a sibling
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(SetWindowPos(made[static_cast<std::size_t>(s.moved - 1)], s.after, 3, 4, 0, 0, SWP_NOSIZE | s.flags));
        EXPECT_EQ(order(), s.order) << s.moved;
    }
    EXPECT_EQ(GetWindow(made[1], GW_HWNDPREV), nullptr);
    EXPECT_EQ(GetWindow(made[1], GW_HWNDLAST), made[3]);
    EXPECT_EQ(GetWindow(made[1], GW_HWNDFIRST), made[1]);
    RECT r{};
    GetWindowRect(made[0], &r);
    EXPECT_EQ(r.left, 3); // moved as well
    SetWindowPos(made[0], nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_HIDEWINDOW);
    EXPECT_FALSE(IsWindowVisible(made[0]));
    SetWindowPos(made[0], nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    EXPECT_TRUE(IsWindowVisible(made[0]));
    DestroyWindow(stranger);
}

TEST(ScriptedControls, PictureOfTheControls)
{
    KVTTest::ScratchFolder folder;
    HMODULE module = LoadLibraryW(folder.file("Res.dll", "KVTResources 1\n"
                                                         "bitmap 700 40 30 0xF0D0A0 0x803000\n"
                                                         "dialog 320 0 0 200 120 0x80C80080 \"Controls\"\n"
                                                         "  control 10 \"BUTTON\" 5 5 110 60 0x50000007 \"Orientation\"\n"
                                                         "  control 11 \"BUTTON\" 12 18 60 12 0x50030009 \"Portrait\"\n"
                                                         "  control 12 \"BUTTON\" 12 32 60 12 0x50010009 \"Landscape\"\n"
                                                         "  control 13 \"STATIC\" 75 20 30 30 0x5000020E \"\"\n"
                                                         "  control 14 \"COMBOBOX\" 120 8 75 80 0x50010003 \"\"\n"
                                                         "  control 15 \"EDIT\" 120 30 40 12 0x50810000 \"\"\n"
                                                         "  control 16 \"msctls_updown32\" 0 0 8 12 0x500000B6 \"\"\n"
                                                         "  control 17 \"BUTTON\" 120 48 60 12 0x50010003 \"Collate\"\n"
                                                         "  control 1 \"BUTTON\" 100 100 40 14 0x50010001 \"OK\"\n"
                                                         "end\n")
                                      .c_str());
    ASSERT_NE(module, nullptr);
    HWND dialog = CreateDialogParamW(module, MAKEINTRESOURCEW(320), nullptr, CALLBACK_pick, 0);
    ASSERT_NE(dialog, nullptr);
    auto bitmap = static_cast<HBITMAP>(LoadImageW(module, MAKEINTRESOURCEW(700), IMAGE_BITMAP, 0, 0, LR_DEFAULTSIZE));
    SendDlgItemMessageW(dialog, 13, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    for (const wchar_t* t : {L"Letter", L"A4"})
        SendDlgItemMessageW(dialog, 14, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    SendDlgItemMessageW(dialog, 14, CB_SETCURSEL, 1, 0);
    SendDlgItemMessageW(dialog, 16, UDM_SETRANGE32, 1, 9999);
    SendDlgItemMessageW(dialog, 16, UDM_SETPOS32, 0, 1200);
    SendDlgItemMessageW(dialog, 12, BM_CLICK, 0, 0);
    CheckDlgButton(dialog, 17, BST_CHECKED);
    for (HWND h = GetWindow(dialog, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT))
        SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    ShowWindow(dialog, SW_SHOW);
    EXPECT_TRUE(WriteWindowPng(dialog, KVTPlatform::WidePath(KVTTest::PictureFolder() + "/controls.png").c_str()));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 11), BST_UNCHECKED);
    DestroyWindow(dialog);
    DeleteObject(bitmap);
    FreeLibrary(module);
}

namespace {

std::vector<std::wstring> ticks;

INT_PTR CALLBACK_timed(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG: SetTimer(dialog, 2, 500, nullptr); return TRUE;
    case WM_TIMER: ticks.push_back(L"tick " + std::to_wstring(wParam)); return TRUE;
    case WM_NULL: ticks.push_back(L"mark"); return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK)
            EndDialog(dialog, IDOK);
        return TRUE;
    default: return FALSE;
    }
}

} // namespace

TEST(ScriptedControls, AdvanceActionMovesTheManualClock)
{
    KVTTest::ScratchFolder folder;
    HMODULE module = LoadLibraryW(folder.file("Res.dll", Module).c_str());
    ASSERT_NE(module, nullptr);
    UseManualClock(true);
    ScriptUi({UiAction::advanceClock(499), UiAction::send(WM_NULL, 0, 0), UiAction::advanceClock(1),
              UiAction::send(WM_NULL, 0, 0), UiAction::click(1)});
    EXPECT_EQ(DialogBoxParamW(module, MAKEINTRESOURCEW(310), nullptr, CALLBACK_timed, 0), IDOK);
    UseManualClock(false);
    EXPECT_EQ(ticks, (std::vector<std::wstring>{L"mark", L"tick 2", L"mark"}));
    ScriptUi({});
    FreeLibrary(module);
}

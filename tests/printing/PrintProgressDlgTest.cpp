/*
 * Drives the print progress dialog with window messages and checks its texts, bar, cancel flag,
 * caption and pixels. In the first test a second thread does the driving: procedures placed in
 * front of the status line and the bar log what those controls receive, and an event holds the
 * thread back until the bar has moved. The other tests send from the thread that created the
 * window, so a result can be read as soon as the call returns. The log, the saved procedures and
 * the event are globals because a window procedure has no captured state.
 */
#include "EnsembleViewer/printing/PrintProgressDlg.h"

#include "platform/gdi/GdiRecord.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/ui/MessageLoop.h"

#include "tests/support/PngPixels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace KVTPlatform;

namespace {

// Declared ahead of the dialog in each test, so it is destroyed after it and the resources stay
// loaded while the dialog lives.
struct Module {
    HMODULE handle = LoadLibraryW(L"" OV_MODULE_FOLDER "/ENU/EnsembleViewerRes.dll");
    ~Module() { FreeLibrary(handle); }
};

std::wstring text(HWND window)
{
    wchar_t buffer[512];
    GetWindowTextW(window, buffer, 512);
    return buffer;
}

// What the status line and the bar were given, in order.
std::vector<std::wstring> shown;
// The controls' own procedures. The hooks pass messages on to them, without which the controls
// would neither store text nor move.
WNDPROC statusProc = nullptr, barProc = nullptr;
HANDLE step = nullptr;

LRESULT CALLBACK_status(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_SETTEXT)
        shown.push_back(reinterpret_cast<LPCWSTR>(lp));
    return CallWindowProcW(statusProc, w, m, wp, lp);
}

// Forwards first and signals afterwards, so the worker wakes only when the bar already holds its
// new position.
LRESULT CALLBACK_bar(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    const LRESULT r = CallWindowProcW(barProc, w, m, wp, lp);
    if (m == PBM_SETPOS) {
        shown.push_back(L"bar " + std::to_wstring(wp));
        SetEvent(step);
    }
    return r;
}

} // namespace

// Each advance must log the status text before the bar position: d = 0 gives "Printing section 1
// of 3" and then "bar 0". Four advances therefore leave eight entries.
TEST(PrintProgress, AWorkerAdvancesAndClosesIt)
{
    Module resources;
    ASSERT_NE(resources.handle, nullptr);
    ViewerState state;
    CPrintProgressDlg dialog(resources.handle, &state, 3, L"C:\\plans\\tower.kvt");
    HWND window = dialog.Create(nullptr);
    ASSERT_NE(window, nullptr);
    // With FALSE the message returns the upper limit of the range, here the total of 3 given to
    // the constructor.
    EXPECT_EQ(SendMessageW(dialog.progressBar(), PBM_GETRANGE, FALSE, 0), 3);
    RECT bar;
    GetWindowRect(dialog.progressBar(), &bar);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(bar, (RECT{15, 45, client.right - 15, client.bottom - 50}));
    // The log is global, so entries from an earlier run in the same process have to go.
    shown.clear();
    statusProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(GetDlgItem(window, CPrintProgressDlg::StatusItem),
                                                             GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CALLBACK_status)));
    barProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(dialog.progressBar(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CALLBACK_bar)));
    // Auto-reset, so one bar move releases exactly one wait. It must exist before the thread
    // starts, as both the hook and the worker use it.
    step = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> goneWhenSendReturned{false};
    std::thread printer([&] {
        for (WPARAM d = 0; d <= 3; ++d) { // the last one, d = total, ends the job
            PostMessageW(window, CPrintProgressDlg::AdvanceMessage, d, 0);
            // Posting returns at once; this wait is what keeps the worker in step with the window.
            WaitForSingleObject(step, INFINITE);
        }
        // A send to another thread's window blocks until that thread handles it, so the window
        // must be gone by the time the next line looks.
        SendMessageW(window, CPrintProgressDlg::CloseMessage, 0, 0);
        goneWhenSendReturned = !IsWindow(window);
        SetEvent(done);
    });
    // The main thread has to keep dispatching here. A plain wait would deadlock with the worker's
    // posts and its final send.
    EXPECT_EQ(WaitWithMessageLoop(done, INFINITE), 0);
    printer.join();
    EXPECT_TRUE(goneWhenSendReturned);
    EXPECT_EQ(shown, (std::vector<std::wstring>{L"Printing section 1 of 3", L"bar 0", L"Printing section 2 of 3",
                                                L"bar 1", L"Printing section 3 of 3", L"bar 2",
                                                L"Finishing the print job...", L"bar 3"}));
    EXPECT_EQ(dialog.window(), nullptr);
    CloseHandle(step);
    CloseHandle(done);
}

TEST(PrintProgress, CancelRaisesTheRequestAndKeepsTheWindow)
{
    Module resources;
    ViewerState state;
    CPrintProgressDlg dialog(resources.handle, &state, 2, nullptr);
    HWND window = dialog.Create(nullptr);
    ASSERT_NE(window, nullptr);
    SendMessageW(window, CPrintProgressDlg::AdvanceMessage, 0, 0);
    // The high word is the notification code, and 0 is BN_CLICKED.
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(CPrintProgressDlg::CancelItem, 0), 0);
    EXPECT_TRUE(state.test(OvViewerPrintCancel));
    // Lowered again so that WM_CLOSE has to raise the flag by itself.
    state.clear(OvViewerPrintCancel);
    SendMessageW(window, WM_CLOSE, 0, 0); // the same as the button
    EXPECT_TRUE(state.test(OvViewerPrintCancel));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(text(GetDlgItem(window, CPrintProgressDlg::StatusItem)), L"Cancelling the print job...");
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(CPrintProgressDlg::CancelItem, 1), 0); // not a click
    // Compares the whole word, so no other flag may have been raised along the way.
    EXPECT_EQ(state.word(), OvViewerPrintCancel);
    DestroyWindow(window);
}

// The caption keeps what follows the last slash or backslash, whichever comes later. A title
// ending in a separator leaves no name, and then the dash goes too, as it does for a null title.
TEST(PrintProgress, CaptionTakesTheDocumentsName)
{
    Module resources;
    const std::wstring longName(300, L'n');
    struct Case {
        const wchar_t* title;
        std::wstring caption;
    };
    const std::vector<Case> cases = {
        {L"C:\\plans\\tower.kvt", L"Printing - tower.kvt"},
        {L"https://example.org/sets/bridge.kvt", L"Printing - bridge.kvt"},
        {L"C:\\mixed/one\\two/three.kvt", L"Printing - three.kvt"},
        {L"Site plan", L"Printing - Site plan"},
        {L"C:\\folder\\", L"Printing"},
        {nullptr, L"Printing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.title ? "title" : "none"));
        CPrintProgressDlg dialog(resources.handle, nullptr, 1, c.title);
        HWND window = dialog.Create(nullptr);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(text(window), c.caption);
        DestroyWindow(window);
    }
    CPrintProgressDlg dialog(resources.handle, nullptr, 1, longName.c_str());
    HWND window = dialog.Create(nullptr);
    // The expected caption is 11 + 300 = 311 characters, so this buffer does not cut it itself.
    wchar_t buffer[400];
    GetWindowTextW(window, buffer, 400);
    EXPECT_EQ(std::wstring(buffer), L"Printing - " + longName); // no 64-unit cut
    DestroyWindow(window);
}

TEST(PrintProgress, PaintsStatusBarAndButton)
{
    Module resources;
    ViewerState state;
    CPrintProgressDlg dialog(resources.handle, &state, 3, L"C:\\plans\\tower.kvt");
    HWND window = dialog.Create(nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    // Sent, not posted, so the bar stands at 2 of 3 before the picture is taken.
    SendMessageW(window, CPrintProgressDlg::AdvanceMessage, 2, 0);
    const std::string path = KVTTest::PictureFolder() + "/print-progress-dialog.png";
    ASSERT_TRUE(WriteWindowPng(window, KVTPlatform::WidePath(path).c_str()));
    const KVTTest::PngPixels png = KVTTest::ReadPng(path);
    ASSERT_EQ(png.width, 220 * 3 / 2);
    RECT bar;
    GetWindowRect(dialog.progressBar(), &bar);
    // Leaves out a one-pixel border at each side. For a bar 300 wide this is 298, and 298 * 2 / 3
    // = 198 pixels are filled: the last blue one is at left + 198 and the first grey one at left +
    // 199.
    const LONG inner = bar.right - bar.left - 2;
    const LONG y = (bar.top + bar.bottom) / 2;
    EXPECT_EQ(png.at(bar.left + 1 + inner * 2 / 3 - 1, y), 0x0078D7u) << "two of three steps";
    EXPECT_EQ(png.at(bar.left + 1 + inner * 2 / 3, y), 0xF0F0F0u);
    DestroyWindow(window);
}

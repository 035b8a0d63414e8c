/*
 * Follows an error or warning from ReportError and ReportWarning to where it ends up: a line in
 * the log file when the log switch is on, otherwise an item for the sink and a dialog. While
 * m_liveErrors is set, as during a load, reports below severity 4 are held there until Display is
 * called. The calling thread matters as well: on the user-interface thread a report only queues
 * its dialog, while a worker waits until the dialog has closed.
 */
#include "support/QueueFixture.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/BlockedThread.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

using Lines = std::vector<std::wstring>;

namespace {

// Reads the log as 16-bit units, low byte first, and keeps one unit in each wchar_t without
// joining surrogate pairs: the bytes 3D D8 become 0xD83D. The casts to unsigned char stop a byte
// of 0x80 or more from being widened as a negative number. An odd last byte is ignored, and a file
// that cannot be opened reads as empty text.
std::wstring LogText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::wstring text;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[at]) |
                                            (static_cast<unsigned char>(bytes[at + 1]) << 8)));
    return text;
}

// The folder is declared before the path because the path is built from it, and members are
// initialised in the order of their declaration.
struct LoggingFixture : QueueFixture {
    KVTTest::PlatformScratch::ScratchFolder folder;
    std::string path = folder.path + "/viewer.log";
    LoggingFixture()
    {
        control->m_logSwitch = 1;
        control->m_logPath = KVTPlatform::WidePath(path);
    }
    std::wstring log() const { return LogText(path); }
};

// A fresh object for each report, passed on to the control and not freed by the tests.
ErrorDetail* Detail(const wchar_t* text) { return new ErrorDetail(text); }

} // namespace

// The sign of the code is ignored, so -3 finds entry 3. Both numbers make up the key: code 18 is
// found under 6 but not under 1. The name is optional and may be null.
TEST(ControlReports, TheErrorTableFindsTheMagnitudeOfTheCode)
{
    QueueFixture f;
    std::wstring text;
    KVTBstr name;
    ASSERT_TRUE(f.control->LookupErrorText(1, -3, text, name.out()));
    EXPECT_EQ(text, L"The file type is not known to the viewer.");
    EXPECT_EQ(TextOf(name.get()), L"Unknown File Type");
    KVTBstr other;
    ASSERT_TRUE(f.control->LookupErrorText(6, 18, text, other.out()));
    EXPECT_EQ(TextOf(other.get()), L"LaminaGeneric9");
    EXPECT_FALSE(f.control->LookupErrorText(2, 5, text, nullptr));
    EXPECT_FALSE(f.control->LookupErrorText(1, 18, text, nullptr));
    // Counted after two failed lookups, so an entry added by a miss would show here.
    EXPECT_EQ(f.control->m_errorTexts.size(), 27u);
}

TEST(ControlReports, TheLogSwitchTurnsReportsIntoLines)
{
    LoggingFixture f;
    // Not in the table: an error shows string 336, a warning is dropped.
    f.control->ReportError(4, 2, 5, Detail(L"2 : 5"));
    f.control->ReportWarning(4, 2, 5, Detail(L"2 : 5"));
    // A surrogate pair, given as two separate units; it must reach the file unbroken.
    const wchar_t smile[] = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), 0};
    f.control->ReportError(4, 1, 14, Detail(smile));
    f.control->ReportWarning(4, 1, 0, Detail(L"6.00 : 0"));
    PumpMessages();
    // An error's line ends with its detail, while a warning's has the table's text alone: "6.00 :
    // 0" does not appear.
    EXPECT_EQ(f.log(), std::wstring(L"\t Error Encountered \r\n\t An unknown error occurred. : 2 : 5\r\n"
                                    L"\t Error Encountered \r\n\t The file is damaged. : ") +
                           smile + L"\r\n\t Warning Encountered \r\n\t The package was made by a newer minor version.\r\n");
    EXPECT_TRUE(f.lines().empty()); // no "ERROR" item, no dialog
    EXPECT_EQ(QueuedMessages(f.window, WM_USER, WM_USER + 200), 0);
}

// Display reports only the first error held, 1 : 8; the second error and the warning are dropped
// with it. It also empties the store, so the second Display shows just the three new warnings.
TEST(ControlReports, ReportsOfALoadWaitForItsEnd)
{
    LoggingFixture f;
    f.control->m_liveErrors = new ErrorProcess();
    f.control->ReportError(2, 1, 8, Detail(L"1 : 8"));
    f.control->ReportError(2, 1, 3, Detail(L"1 : 3"));
    f.control->ReportWarning(3, 1, 0, Detail(L"1 : 0"));
    f.control->ReportError(4, 1, 4, Detail(L"1 : 4")); // severity 4: at once
    EXPECT_EQ(f.log(), L"\t Error Encountered \r\n\t Printing failed. : 1 : 4\r\n");
    f.control->m_liveErrors->Display(f.control);
    EXPECT_EQ(f.log(), L"\t Error Encountered \r\n\t Printing failed. : 1 : 4\r\n"
                       L"\t Error Encountered \r\n\t The document could not be displayed. : 1 : 8\r\n");
    // Three warnings: three in order.
    f.control->ReportWarning(3, 1, 0, Detail(L""));
    f.control->ReportWarning(3, 1, 6, Detail(L""));
    f.control->ReportWarning(3, 1, 14, Detail(L""));
    f.control->m_liveErrors->Display(f.control);
    // Skips the lines already checked: "1 : 8" and its line end are 7 characters.
    EXPECT_EQ(f.log().substr(f.log().find(L"1 : 8\r\n") + 7),
              L"\t Warning Encountered \r\n\t The package was made by a newer minor version.\r\n"
              L"\t Warning Encountered \r\n\t The package was made by a newer major version and cannot be opened.\r\n"
              L"\t Warning Encountered \r\n\t The file is damaged.\r\n");
    delete f.control->m_liveErrors;
    f.control->m_liveErrors = nullptr;
}

TEST(ControlReports, AnUnopenableLogLosesOnlyTheLine)
{
    LoggingFixture f;
    f.control->m_logPath = L"/nonexistent-folder/viewer.log";
    f.control->ReportError(4, 1, 3, Detail(L"1 : 3"));
    f.control->ReportWarning(4, 1, 0, Detail(L"1 : 0"));
    PumpMessages();
    // A log that cannot be written does not fall back to the sink or a dialog.
    EXPECT_TRUE(f.lines().empty());
    EXPECT_EQ(f.control->PostUiItemEvent(L"STILL", KVTVariant(), KVTVariant()), S_OK);
}

TEST(ControlReports, OnTheUserInterfaceThreadAReportReturnsBeforeItsDialog)
{
    QueueFixture f;
    f.control->ReportError(4, 1, 3, Detail(L"1 : 3"));
    // The item for the sink and the dialog are two separate messages, both still waiting when the
    // call returns.
    EXPECT_EQ(QueuedMessages(f.window, WM_VIEWER_SHOWUIITEM, WM_VIEWER_SHOWUIITEM), 1);
    EXPECT_EQ(QueuedMessages(f.window, WM_VIEWER_ERROR, WM_VIEWER_ERROR), 1);
    EXPECT_TRUE(f.lines().empty());
    // Set before the pump, because the dialog runs inside it and would otherwise find nobody to
    // press OK. The WM_NULL does nothing but leave an answer, and that one answer is the proof
    // that a dialog was open.
    KVTPlatform::ScriptUi({KVTPlatform::UiAction::send(WM_NULL, 0, 0), KVTPlatform::UiAction::click(IDOK)});
    PumpMessages();
    EXPECT_EQ(KVTPlatform::UiSendAnswers().size(), 1u); // the dialog ran
    EXPECT_EQ(f.lines(), (Lines{L"ShowUiItem ERROR i4:0 object"}));
    // A warning the same way, through its own dialog.
    f.control->ReportWarning(4, 1, 0, Detail(L"1 : 0"));
    KVTPlatform::ScriptUi({KVTPlatform::UiAction::send(WM_NULL, 0, 0), KVTPlatform::UiAction::click(IDOK)});
    PumpMessages();
    EXPECT_EQ(KVTPlatform::UiSendAnswers().size(), 1u);
    EXPECT_EQ(f.lines().back(), L"ShowUiItem WARNING i4:0 object");
    KVTPlatform::ScriptUi({});
}

TEST(ControlReports, FromAWorkerAReportReturnsAfterItsDialog)
{
    QueueFixture f;
    std::atomic<bool> returned{false};
    // Starts as true, so the final check passes only if the sink was really called while the
    // report was still waiting.
    bool returnedDuringDialog = true;
    f.sink->sink->during = [&](RecordingSink&) { returnedDuringDialog = returned.load(); };
    KVTPlatform::ScriptUi({KVTPlatform::UiAction::send(WM_NULL, 0, 0), KVTPlatform::UiAction::click(IDOK)});
    std::thread worker([&] {
        f.control->ReportError(4, 1, 3, Detail(L"1 : 3"));
        returned = true;
    });
    // Also ends if the report returns too early, so that this mistake is caught by the next check
    // and not by a wait that runs out.
    EXPECT_TRUE(KVTTest::AwaitState([&] { return SendWaiting() || returned.load(); }));
    EXPECT_FALSE(returned.load());
    MSG msg{};
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // runs the send: the dialog
    // Must come after the peek: until this thread has run the dialog, the worker cannot return.
    worker.join();
    EXPECT_EQ(KVTPlatform::UiSendAnswers().size(), 1u);
    EXPECT_EQ(f.lines(), (Lines{L"ShowUiItem ERROR i4:0 object"}));
    EXPECT_FALSE(returnedDuringDialog);
    f.sink->sink->during = nullptr;
    KVTPlatform::ScriptUi({});
}

// One held error is enough to suppress the held warnings; without an error, each warning gets its
// own dialog. Six reports are held in all, but the sink hears four.
TEST(ControlReports, AtTheEndOfALoadOneErrorDialogOrEveryWarningsDialog)
{
    QueueFixture f;
    f.control->m_liveErrors = new ErrorProcess();
    f.control->ReportError(2, 1, 8, Detail(L"1 : 8"));
    f.control->ReportError(2, 1, 3, Detail(L"1 : 3"));
    f.control->ReportWarning(3, 1, 0, Detail(L"1 : 0"));
    EXPECT_EQ(QueuedMessages(f.window, WM_VIEWER_ERROR, WM_VIEWER_WARNING), 0);
    f.control->m_liveErrors->Display(f.control);
    EXPECT_EQ(QueuedMessages(f.window, WM_VIEWER_ERROR, WM_VIEWER_ERROR), 1);
    EXPECT_EQ(QueuedMessages(f.window, WM_VIEWER_WARNING, WM_VIEWER_WARNING), 0);
    PumpMessages(); // the error dialog answers with OK by itself
    f.control->ReportWarning(3, 1, 0, Detail(L""));
    f.control->ReportWarning(3, 1, 6, Detail(L""));
    f.control->ReportWarning(3, 1, 14, Detail(L""));
    f.control->m_liveErrors->Display(f.control);
    EXPECT_EQ(QueuedMessages(f.window, WM_VIEWER_WARNING, WM_VIEWER_WARNING), 3);
    PumpMessages();
    EXPECT_EQ(f.lines(), (Lines{L"ShowUiItem ERROR i4:0 object", L"ShowUiItem WARNING i4:0 object",
                                L"ShowUiItem WARNING i4:0 object", L"ShowUiItem WARNING i4:0 object"}));
    delete f.control->m_liveErrors;
    f.control->m_liveErrors = nullptr;
}

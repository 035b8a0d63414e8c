/*
 * Calls the Windows-style kernel, message box and resource functions on a POSIX system and checks
 * results, last errors and what is left on disk. The last error is read right after the call it
 * belongs to, since a later call may replace it. The tests share one process and its state, such
 * as the debug output, the message box script and the thread's priority, so several of them clear
 * or restore what they use. Tests of deadly signals fork a child: endedBySigterm waits on a pipe
 * until the child is ready, then signals it, and namesIn lists what remains.
 */
#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Library.h"
#include "platform/resources/ResourceModule.h"
#include "platform/resources/Resources.h"

#include "kvtcore/Exception.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/DefaultSignals.h"
#include "tests/support/EnvironmentSetting.h"
#include "kvtcore/Sanitizers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <iterator>
#include <set>
#include <sys/resource.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

using namespace KVTPlatform;

namespace {

using Folder = KVTTest::ScratchFolder;

// Attachments minus detachments of the test module, counted by its onAttach callback. It is
// global, so the module must be fully freed for the count to return to 0.
int attached = 0;
int answer() { return 42; }

} // namespace

TEST(Kernel, ClosedHandlesAreRefused)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    // Clears the error first, so that the code read below can only come from the second close.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    // A fresh object gets a value of its own, so a stale copy of the closed handle cannot reach
    // the new event by accident.
    HANDLE next = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(next, event) << "handle values are not reused";
    CloseHandle(next);
}

TEST(Kernel, ManualAndAutoResetEvents)
{
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The second argument selects manual reset and the third the starting state: `manual` starts
    // unset, `automatic` starts set. That is why the first wait on `automatic` below succeeds
    // without any SetEvent.
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "stays set until reset";
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "one waiter per set";

    HANDLE both[] = {manual, automatic};
    // Set once this thread sleeps in the wait, which the set wakes.
    const pid_t waiter = KVTTest::KernelThreadId();
    // The setter holds back until the main thread is really blocked. Setting the event earlier
    // would let the wait return at once, and the wake-up of a sleeping waiter would go untested.
    std::thread setter([&] {
        EXPECT_TRUE(KVTTest::AwaitBlocked(waiter));
        SetEvent(automatic);
    });
    // With FALSE any one object is enough, and the result carries its index: `manual` is unset, so
    // `automatic` at index 1 gives WAIT_OBJECT_0 + 1. The wait also uses up the automatic event,
    // which therefore has to be set again below.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
    SetEvent(manual);
    SetEvent(automatic);
    // With TRUE both objects must be set at once, and the result is then plain WAIT_OBJECT_0. A
    // wait for all still resets the automatic event, as the next line shows.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

    // A named event is shared.
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, L"Shared");
    HANDLE b = CreateEventW(nullptr, TRUE, FALSE, L"Shared");
    // The second creation succeeds and returns a usable handle; only the last error tells that the
    // event was there before. It has to be read before anything else is called.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    for (HANDLE h : {manual, automatic, a, b})
        CloseHandle(h);
}

// A wait of no time answers from the state alone: it gives up the
// processor not once (a user-interface loop polls its event for every
// message it takes).
TEST(Kernel, AWaitOfNoTimeDoesNotSleep)
{
    HANDLE unset = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    rusage before{};
    // Counts for the calling thread alone, so other threads of the test process cannot add to the
    // figure. The field compared below holds the voluntary switches, those where the thread itself
    // gave up the processor.
    getrusage(RUSAGE_THREAD, &before);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(WaitForSingleObject(unset, 0), WAIT_TIMEOUT);
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    // A page brought in from disk may still count; a sleep per wait is 200.
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 20);
    CloseHandle(unset);
}

TEST(Kernel, LibrariesAreFreedByTheirLastUser)
{
    CodeModule module;
    module.exports["answer"] = reinterpret_cast<FARPROC>(&answer);
    // Called with true when the module gains its first user and with false when it loses its last,
    // not once for every load or free.
    module.onAttach = [](bool attach) { attached += attach ? 1 : -1; };
    RegisterModule(L"LaminaViewer.dll", module);

    // A registered module is found by its file name alone: the folder in front is ignored and case
    // does not matter. Both loads therefore reach the same module and together count as two users.
    HMODULE first = LoadLibraryW(L"/anywhere/LaminaViewer.dll");
    HMODULE second = LoadLibraryW(L"laminaviewer.dll");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(attached, 1);
    auto call = reinterpret_cast<int (*)()>(GetProcAddress(first, "answer"));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(), 42);
    EXPECT_EQ(GetProcAddress(first, "missing"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    ASSERT_TRUE(FreeLibrary(first));
    EXPECT_EQ(attached, 1) << "one user left";
    ASSERT_TRUE(FreeLibrary(second));
    EXPECT_EQ(attached, 0);
    // Two loads were matched by two frees, so a third has no user left to take away and must fail
    // instead of driving the count below zero.
    EXPECT_FALSE(FreeLibrary(second));
    UnregisterModule(L"LaminaViewer.dll");
    EXPECT_EQ(LoadLibraryW(L"LaminaViewer.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Kernel, ResourceFilesLoadAsModules)
{
    Folder folder;
    const std::wstring good = folder.file("Res.dll", "KVTResources 1\nstring 7 \"Seven\"\n");
    // The content does not begin with the `KVTResources 1` header, so the load further down must
    // fail for its format, not as a module that cannot be found.
    const std::wstring bad = folder.file("Bad.dll", "MZ\x90\n");
    HMODULE module = LoadLibraryW(good.c_str());
    ASSERT_NE(module, nullptr);
    wchar_t text[16];
    EXPECT_EQ(LoadStringW(module, 7, text, 16), 5);
    EXPECT_STREQ(text, L"Seven");
    // A buffer of 3 holds two characters and the terminator, so `Seven` becomes `Se`. The result
    // counts the characters copied, without the terminator.
    EXPECT_EQ(LoadStringW(module, 7, text, 3), 2) << "cut to the buffer, terminated";
    EXPECT_STREQ(text, L"Se");
    const wchar_t* view = nullptr;
    // With a size of 0 nothing is copied: the buffer argument is taken as the place for a pointer
    // to the module's own text. The length comes from the result, so the comparison takes exactly
    // 5 characters and relies on no terminator. The pointer is used here while the module is still
    // loaded.
    EXPECT_EQ(LoadStringW(module, 7, reinterpret_cast<LPWSTR>(&view), 0), 5);
    EXPECT_EQ(std::wstring(view, 5), L"Seven");
    EXPECT_EQ(LoadStringW(module, 8, text, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

    wchar_t path[512];
    // The result is the length without the terminator, which is why it equals the size of the
    // path.
    EXPECT_EQ(GetModuleFileNameW(module, path, 512), good.size());
    EXPECT_EQ(std::wstring(path), good);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(LoadStringW(module, 7, text, 16), 0) << "freed";

    EXPECT_EQ(LoadLibraryW(bad.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

TEST(Kernel, FilesWhoseNamesAreNotASCIILoadByTheirWideNames)
{
    Folder folder;
    ASSERT_EQ(::mkdir((folder.path + "/d\xc3\xa9j\xc3\xa0").c_str(), 0700), 0);
    // Each case pairs the bytes on disk with the wide name expected for them. They cover a
    // two-byte sequence, a three-byte one, a folder with such a name, and a byte that belongs to
    // no UTF-8 sequence and travels as 0xDC00 + 0xFF = 0xDCFF.
    const struct Case {
        const char* name;
        std::wstring wide; // the name's wide form
    } cases[] = {
        {"R\xc3\xa9s.dll", L"R\u00e9s.dll"},
        {"\xe4\xb8\xad.dll", L"\u4e2d.dll"},
        {"d\xc3\xa9j\xc3\xa0/Res.dll", L"d\u00e9j\u00e0/Res.dll"},
        {"R\xffs.dll", std::wstring{L'R', wchar_t(0xDCFF), L's'} + L".dll"}, // not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = folder.file(c.name, "KVTResources 1\nstring 7 \"Seven\"\n");
        EXPECT_EQ(path, WidePath(folder.path) + L"/" + c.wide);
        // The wide form must lead back to the very same bytes, because those are what the file
        // system is asked for. A lossy conversion would make the load below miss the file.
        EXPECT_EQ(NativePath(path), folder.path + "/" + c.name);
        HMODULE module = LoadLibraryW(path.c_str());
        ASSERT_NE(module, nullptr);
        wchar_t text[16];
        EXPECT_EQ(LoadStringW(module, 7, text, 16), 5);
        wchar_t back[512];
        EXPECT_EQ(GetModuleFileNameW(module, back, 512), path.size());
        EXPECT_EQ(std::wstring(back), path);
        EXPECT_TRUE(FreeLibrary(module));
    }
}

TEST(Kernel, ProgramModuleFolderIsSettable)
{
    wchar_t path[512];
    ASSERT_GT(GetModuleFileNameW(nullptr, path, 512), 0u);
    const std::wstring own(path);
    SetModuleFolder(L"/opt/viewer/DEU/");
    ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(nullptr), path, 512), 0u);
    const std::wstring moved(path);
    EXPECT_EQ(moved.substr(0, 16), L"/opt/viewer/DEU/");
    // Only the folder is replaced; the part from the last slash on, the program's own file name,
    // stays as it was.
    EXPECT_EQ(moved.substr(moved.find_last_of(L'/')), own.substr(own.find_last_of(L'/')));
    // Five units hold `/opt` and the terminator. A result equal to the buffer's size means the
    // path was cut, and the last error confirms it, so a caller must compare the two before using
    // the path.
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, 5), 5u);
    EXPECT_EQ(std::wstring(path), L"/opt");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    SetModuleFolder(L"");
}

TEST(Kernel, DebugOutputAndVersion)
{
    // The record is kept for the whole process, so output from earlier tests would spoil the
    // comparison. Each call adds one entry with its text unchanged, line break included.
    ClearDebugOutput();
    OutputDebugStringW(L"MINIDUMP: one\n");
    OutputDebugStringW(L"two");
    EXPECT_EQ(DebugOutput(), (std::vector<std::wstring>{L"MINIDUMP: one\n", L"two"}));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    // The caller must state the structure's size beforehand. A value of 3 matches no version
    // structure, so the call is refused.
    info.dwOSVersionInfoSize = 3;
    EXPECT_FALSE(GetVersionExW(&info));
}

TEST(MessageBox, ScriptedAnswersAndDefaultButtons)
{
    ResetMessageBoxes();
    // Scripts a single answer, which the first box uses up. Later boxes answer with their default
    // button: the second button of MB_YESNO with MB_DEFBUTTON2 is No, and the first of
    // MB_RETRYCANCEL is Retry.
    ScriptMessageBoxes({IDNO});
    EXPECT_EQ(MessageBoxW(nullptr, L"Save?", L"Viewer", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, L"Save?", L"Viewer", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, L"Retry?", L"Viewer", MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(MessageBoxW(nullptr, L"Fine", nullptr, MB_OK | MB_ICONEXCLAMATION), IDOK);
    const auto calls = MessageBoxCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].text, L"Save?");
    // A null caption is recorded as the caption the user would see, `Error`, not as an empty one.
    EXPECT_EQ(calls[3].caption, L"Error");
    EXPECT_EQ(calls[3].type, 0x30u);
}

TEST(ResourceModule, RecordsRoundTripAndDamageIsTyped)
{
    // Two layers of escapes meet here: the compiler turns `\\t` into a backslash and a `t`, which
    // the parser then reads as a tab. The last two bytes of the string, 0xC3 0xA4, are already raw
    // UTF-8 when the parser gets them.
    const std::string text = "KVTResources 1\n"
                             "# comment\n"
                             "\n"
                             "string 1 \"Tab\\there \\\"quoted\\\" \\u0001 \\uD800 \xC3\xA4\"\n"
                             "accelerators 128\n"
                             "  key 'O' 57601 VIRTKEY|CONTROL\n"
                             "end\n"
                             "dialog 2069 -1 0 220 80 0x80C80080 \"Password\"\n"
                             "  control 1 \"BUTTON\" 107 56 50 14 0x50010001 \"OK\"\n"
                             "end\n"
                             "bitmap 189 \"bitmap-189.png\"\n"
                             "bitmap 20060 16 8 0xF0E0C0 0x000080\n";
    const ResourceModule module = ResourceModule::Parse(text);
    // Spelled out unit by unit, since a literal could not hold the lone surrogate 0xD800. The
    // parser must keep that unit as it is, while the bytes 0xC3 0xA4 become the one unit 0xE4.
    const std::wstring expected = {L'T', L'a', L'b', L'\t', L'h', L'e', L'r', L'e', L' ', L'"', L'q', L'u', L'o', L't',
                                   L'e', L'd', L'"', L' ', 1, L' ', 0xD800, L' ', 0xE4};
    EXPECT_EQ(module.strings.at(1), expected);
    ASSERT_EQ(module.accelerators.at(128).size(), 1u);
    EXPECT_EQ(module.accelerators.at(128)[0], (Accelerator{FVIRTKEY | FCONTROL, 'O', 57601}));
    EXPECT_EQ(module.dialogs.at(2069).x, -1);
    EXPECT_EQ(module.dialogs.at(2069).controls.at(0).text, L"OK");
    EXPECT_EQ(module.bitmaps.at(189).file, L"bitmap-189.png");
    // The drawn form of a bitmap has a size and two further values but no file, so its file name
    // stays empty.
    EXPECT_EQ(module.bitmaps.at(20060), (KVTPlatform::BitmapResource{L"", 16, 8, 0xF0E0C0, 0x000080}));
    // Compares the parsed records, not the texts: comments, blank lines and indentation are not
    // part of a module, so the written text may differ from the input.
    EXPECT_EQ(ResourceModule::Parse(ResourceModule::Write(module)), module);

    // Each text breaks a rule of the format: a missing or unknown header, a number out of range,
    // an open quote, words after a record's end, a number used twice, a table without its `end`, a
    // key outside a table, an unknown flag, a cut-off UTF-8 sequence, an unknown escape. All must
    // surface as the one exception type, so a caller needs a single handler for damaged files.
    for (const char* damaged : {"", "KVTResources 2\n", "KVTResources 1\nstring 70000 \"x\"\n",
                                "KVTResources 1\nstring 1 \"x\n", "KVTResources 1\nstring 1 \"x\" y\n",
                                "KVTResources 1\nstring 1 \"a\"\nstring 1 \"b\"\n", "KVTResources 1\naccelerators 1\n",
                                "KVTResources 1\nkey 1 2 VIRTKEY\n", "KVTResources 1\naccelerators 1\nkey 1 2 META\nend\n",
                                "KVTResources 1\nstring 1 \"\xC3\"\n", "KVTResources 1\nstring 1 \"\\q\"\n",
                                "KVTResources 1\ndialog 1 0 0 40000 1 0 \"x\"\nend\n",
                                // A bitmap names a file beside the module, nothing else.
                                "KVTResources 1\nbitmap 1 \"../x.png\"\n", "KVTResources 1\nbitmap 1 \"a\\\\b.png\"\n",
                                "KVTResources 1\nbitmap 1 \"..\"\n", "KVTResources 1\nbitmap 1 \"\"\n",
                                "KVTResources 1\nbitmap 1 \"a.png\"\nbitmap 1 \"b.png\"\n",
                                // A drawn one has a size within 1..1024, once per number in either form.
                                "KVTResources 1\nbitmap 1 0 16 0 0\n", "KVTResources 1\nbitmap 1 16 2000 0 0\n",
                                "KVTResources 1\nbitmap 1 16 16 0 0\nbitmap 1 \"a.png\"\n"})
        EXPECT_THROW(ResourceModule::Parse(damaged), KVTCore::KVTIOException) << damaged;
}

TEST(ResourceModule, IconsMenusAndInitialData)
{
    const std::string text = "KVTResources 1\n"
                             "icon 2043 \"icon-2043.png\"\n"
                             "icon 7 12 12 0xFFFFFF 0x000000\n"
                             "bitmap 7 4 4 0 0\n" // bitmaps number apart from icons
                             "menu 217\n"
                             "  popup \"History\"\n"
                             "    item 101 \"&Copy\"\n"
                             "    separator\n"
                             "    item 102 \"Select &All\"\n"
                             "  end\n"
                             "end\n"
                             "init 212\n"
                             "  data 199 0x0403 \"first\"\n"
                             "end\n";
    const ResourceModule module = ResourceModule::Parse(text);
    EXPECT_EQ(module.icons.at(2043).file, L"icon-2043.png");
    EXPECT_EQ(module.icons.at(7).cx, 12);
    ASSERT_EQ(module.menus.at(217).size(), 1u);
    // The popup is the menu's only top-level entry; the two items and the separator lie inside its
    // own entries. The inner `end` closes the popup and the outer one the menu.
    const MenuEntry& popup = module.menus.at(217)[0];
    EXPECT_EQ(popup.kind, MenuEntry::Kind::Popup);
    ASSERT_EQ(popup.entries.size(), 3u);
    EXPECT_EQ(popup.entries[0].id, 101);
    EXPECT_EQ(popup.entries[1].kind, MenuEntry::Kind::Separator);
    EXPECT_EQ(popup.entries[2].text, L"Select &All");
    EXPECT_EQ(module.initData.at(212), (std::vector<DialogInitEntry>{{199, 0x403, L"first"}}));
    EXPECT_EQ(ResourceModule::Parse(ResourceModule::Write(module)), module);

    std::string deep = "KVTResources 1\nmenu 1\n";
    for (int i = 0; i < 9; ++i)
        deep += "popup \"p\"\n";
    // Block records accept only their own kinds of line: a `key` inside a menu, an `item` inside
    // an init block and an `item` outside any block are all refused. So are a second menu with the
    // same number and a `data` line without its text.
    for (const std::string& damaged :
         {std::string("KVTResources 1\nicon 1 \"../x.png\"\n"), std::string("KVTResources 1\nicon 1 \"a\"\nicon 1 \"b\"\n"),
          std::string("KVTResources 1\nmenu 1\nitem 1 \"a\"\n"), std::string("KVTResources 1\nmenu 1\nkey 1 2 0\nend\n"),
          std::string("KVTResources 1\nmenu 1\nend\nmenu 1\nend\n"), std::string("KVTResources 1\nitem 1 \"a\"\n"),
          std::string("KVTResources 1\ninit 1\ndata 1 2\nend\n"), std::string("KVTResources 1\ninit 1\nitem 1 \"a\"\nend\n"),
          deep})
        EXPECT_THROW(ResourceModule::Parse(damaged), KVTCore::KVTIOException) << damaged;
}

TEST(Kernel, TemporaryNamesAreUniqueAndTaken)
{
    Folder folder;
    const std::wstring base = WidePath(folder.path);
    std::set<std::wstring> names;
    for (int i = 0; i < 200; ++i) {
        wchar_t name[MAX_PATH];
        // Number 0 asks for a free number to be found and the file to be created. Only the first
        // three characters of the prefix are used, so `kvtx` gives names that start with `kvt`;
        // the substring below is the folder plus those three and a slash, hence the 4.
        const UINT number = GetTempFileNameW(base.c_str(), L"kvtx", 0, name);
        ASSERT_NE(number, 0u);
        EXPECT_EQ(std::wstring(name).substr(0, base.size() + 4), base + L"/kvt");
        names.insert(name);
        struct stat s;
        const std::string native = NativePath(name);
        EXPECT_EQ(::stat(native.c_str(), &s), 0) << "the name is taken at once";
    }
    EXPECT_EQ(names.size(), 200u);
    wchar_t fixed[MAX_PATH];
    // A number other than 0 is used as given and returned. It appears in the name in upper-case
    // hexadecimal, so 0x1F with the prefix `ab` makes `ab1F.TMP`.
    EXPECT_EQ(GetTempFileNameW(base.c_str(), L"ab", 0x1F, fixed), 0x1Fu);
    EXPECT_EQ(std::wstring(fixed), base + L"/ab1F.TMP");
    EXPECT_TRUE(DeleteFileW(names.begin()->c_str()));
    EXPECT_FALSE(DeleteFileW(names.begin()->c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    wchar_t temporary[MAX_PATH];
    const DWORD units = GetTempPathW(MAX_PATH, temporary);
    ASSERT_GT(units, 0u);
    EXPECT_EQ(temporary[units - 1], L'/');
    // When the buffer is too small the result is the size needed, terminator included, so it is
    // one more than the length returned on success.
    EXPECT_EQ(GetTempPathW(1, temporary), units + 1);
}

namespace {

// Returns a set, so comparisons do not depend on the order in which the folder lists its entries.
std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Everything a child writes to the pipe until it closes its end.
std::string readAll(int fd)
{
    std::string text;
    char block[512];
    // A read of 0 means that every write end is closed, which is how the child tells it is ready
    // or has died. An interrupted read is tried again; any other error ends the loop with what was
    // read so far.
    for (ssize_t got; (got = ::read(fd, block, sizeof block)) != 0;) {
        if (got < 0 && errno != EINTR)
            break;
        if (got > 0)
            text.append(block, static_cast<std::size_t>(got));
    }
    return text;
}

// The status stays -1 when the pipe or the fork failed. The text is empty then too, so a caller
// that checks the text first notices both cases.
struct Ended {
    std::string said; // what the child wrote before it was ready
    int status = -1;  // its wait status
};

// Forks a child that runs `start` with the write end of a pipe, which it
// (or a thread of its) closes once ready, and then waits to be ended; once
// it is ready, `ready` is given what it wrote, then SIGTERM ends it.
Ended endedBySigterm(const std::function<void(int)>& start, const std::function<void(const std::string&)>& ready)
{
    Ended ended;
    int pipe[2];
    if (::pipe(pipe) != 0)
        return ended;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // This may return, as when the work goes on in a thread, or may run until the signal
        // comes. Either way the child never gets back into the test framework: it pauses until it
        // is ended.
        start(pipe[1]);
        for (;;)
            ::pause();
    }
    ::close(pipe[1]);
    // The parent has to close its own write end before reading. While it held that end open, the
    // read would never see the end of the pipe and would wait forever.
    if (child > 0)
        ended.said = readAll(pipe[0]);
    ::close(pipe[0]);
    if (child < 0)
        return ended;
    // Runs while the child is still alive and remembers its names, so the callback can change the
    // folder between the child's last step and the signal.
    ready(ended.said);
    ::kill(child, SIGTERM);
    ::waitpid(child, &ended.status, 0);
    return ended;
}

} // namespace

// A temporary name the process made goes with it when SIGTERM ends it; one
// it deleted, which someone else then made again, is someone else's and
// stays.
TEST(Kernel, ASignalThatEndsTheProcessRemovesItsTemporaryNames)
{
    for (const bool deleted : {false, true}) {
        Folder folder;
        const std::wstring base = WidePath(folder.path);
        const Ended ended = endedBySigterm(
            [&](int ready) {
                wchar_t name[MAX_PATH];
                // In the second round the child deletes its name again before it reports, which
                // must also make it forget the name. The exit code 2 stands for a step that
                // failed, and closes the pipe with nothing written.
                if (GetTempFileNameW(base.c_str(), L"kvt", 0, name) == 0 || (deleted && !DeleteFileW(name)))
                    ::_exit(2);
                const std::string native = NativePath(name);
                if (::write(ready, native.data(), native.size()) != static_cast<ssize_t>(native.size()))
                    ::_exit(2);
                ::close(ready);
            },
            [&](const std::string& made) {
                // Takes the name the child gave up, now as a file of the parent's. If the child
                // still counted it as its own, the signal would remove it.
                if (deleted && !made.empty())
                    std::ofstream(made) << "someone else's";
            });
        ASSERT_FALSE(ended.said.empty()) << "status " << ended.status;
        // The child must die of the signal itself rather than exit from a handler, so that whoever
        // waits for it still sees SIGTERM as the cause.
        EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGTERM) << "status " << ended.status;
        const std::set<std::string> left = deleted ? std::set<std::string>{std::filesystem::path(ended.said).filename().string()}
                                                   : std::set<std::string>{};
        EXPECT_EQ(namesIn(folder.path), left) << "deleted " << deleted;
    }
}

// Names made and deleted while SIGTERM ends the process leave none: a name
// made while the signal's handler runs is either not made or removed with
// the rest. The maker is another thread than the one the signal goes to (as
// a print's job beside the control's thread), or the only one there is (a
// tool of one thread).
TEST(Kernel, NamesMadeWhileASignalEndsTheProcessGoWithIt)
{
#if KVT_THREAD_SANITIZER
    // The child starts a thread after a fork and takes a signal while it
    // makes names; the thread sanitizer's runtime can hang there on locks
    // its other threads held at the fork. Run in the default and address
    // builds.
    GTEST_SKIP() << "a thread started in a forked child is not supported under the thread sanitizer";
#endif
    for (const bool alone : {false, true}) {
        // The signal strikes at a different point of the making and deleting each time, so a
        // single round would prove little. Each round has its own folder, which keeps leftovers
        // from one out of the next.
        for (int round = 0; round < 40; ++round) {
            Folder folder;
            const std::wstring base = WidePath(folder.path);
            const auto make = [base](int ready) {
                // Ready once a name was made and deleted.
                for (int failed = 0, told = 0;;) {
                    wchar_t name[MAX_PATH];
                    if (GetTempFileNameW(base.c_str(), L"kvt", 0, name) == 0 || !DeleteFileW(name)) {
                        // A maker that has not succeeded once gives up at its 1000th failure, so
                        // the parent is not left waiting on the pipe. After the first success
                        // failures are simply tried again.
                        if (++failed == 1000 && !told)
                            ::_exit(2);
                        continue;
                    }
                    // Reports once only: `told` keeps later turns from writing to the descriptor,
                    // or closing it, after it was closed here.
                    if (!told && (::write(ready, "r", 1) != 1 || ::close(ready) != 0))
                        ::_exit(2);
                    told = 1;
                }
            };
            const Ended ended = endedBySigterm(
                [&](int ready) {
                    // In the one-thread case this call never returns, so the thread below is
                    // started only in the other case. The signal then interrupts the maker itself,
                    // possibly in the middle of making a name.
                    if (alone)
                        make(ready);
                    // Holding `make` by reference is sound after the detach: the child stays in
                    // the pause loop of endedBySigterm, so the frame that owns `make` is never
                    // left.
                    std::thread maker([&make, ready] {
                        sigset_t terminate;
                        sigemptyset(&terminate);
                        // With SIGTERM blocked in this thread, the signal sent to the process goes
                        // to the main thread, and the handler runs beside the maker. The mask is
                        // set before `make` reports ready, hence before the parent can send
                        // anything.
                        sigaddset(&terminate, SIGTERM);
                        ::pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
                        make(ready);
                    });
                    maker.detach();
                },
                [](const std::string&) {});
            // The single `r` proves that a name was made and deleted before the signal. Without it
            // an empty folder could also mean that the child never got to work.
            ASSERT_EQ(ended.said, "r") << "status " << ended.status;
            EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGTERM) << "status " << ended.status;
            EXPECT_EQ(namesIn(folder.path), std::set<std::string>{}) << "alone " << alone << ", round " << round;
        }
    }
}

// A signal the process handles itself is its handler's: the handler is
// kept, the process lives on, and its names stay with it. (Run on its own,
// as the tests are, the child registers the first name.)
TEST(Kernel, ASignalTheProcessHandlesLeavesItsNames)
{
    Folder folder;
    const std::wstring base = WidePath(folder.path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Static, because a lambda that captures something cannot become a plain signal handler,
        // and of the one type the language lets a handler set.
        static volatile sig_atomic_t handled = 0;
        struct sigaction own {};
        own.sa_handler = [](int) { handled = 1; };
        sigemptyset(&own.sa_mask);
        ::sigaction(SIGHUP, &own, nullptr);
        wchar_t name[MAX_PATH];
        // Comes after the handler was set, because the first temporary name is the moment when
        // signal handling for names could replace it. The query that follows checks that it did
        // not.
        if (GetTempFileNameW(base.c_str(), L"kvt", 0, name) == 0)
            ::_exit(2);
        struct sigaction now {};
        if (::sigaction(SIGHUP, nullptr, &now) != 0 || now.sa_handler != own.sa_handler)
            ::_exit(6);
        ::raise(SIGHUP);
        // A raised signal is handled before raise returns, so `handled` and the name can be looked
        // at straight away. The child then deletes the name itself; 2 means that it could not be
        // made and 5 that it could not be deleted.
        const bool kept = ::access(NativePath(name).c_str(), F_OK) == 0;
        ::_exit(handled == 0 ? 3 : kept ? (DeleteFileW(name) ? 0 : 5) : 4);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: not handled, 4: the name was removed, 6: the handler was changed";
    EXPECT_EQ(namesIn(folder.path), std::set<std::string>{});
}

TEST(Kernel, TemporaryFilesInAFolderWhoseNameIsNotUTF8)
{
    Folder folder;
    // Neither odd byte forms a character: 0xE9 would begin a three-byte sequence, but an `m`
    // follows, and 0xFF occurs nowhere in UTF-8.
    const std::string odd = folder.path + "/t\xe9mp\xff";
    ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
    const KVTTest::EnvironmentSetting temporaryFolder("TMPDIR", odd);

    wchar_t temporary[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temporary), 0u);
    // The variable holds no final slash; the call adds one, so a file name can be appended
    // directly.
    EXPECT_EQ(NativePath(temporary), odd + "/");
    wchar_t name[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(temporary, L"kvt", 0, name), 0u);
    const std::string native = NativePath(name);
    EXPECT_EQ(native.substr(0, odd.size() + 1), odd + "/");
    struct stat s;
    EXPECT_EQ(::stat(native.c_str(), &s), 0) << "the file is made where the name says";
    EXPECT_TRUE(DeleteFileW(name));
    EXPECT_NE(::stat(native.c_str(), &s), 0);
    ::rmdir(odd.c_str());
}

TEST(Kernel, ThreadPrioritiesAreRecordedPerThread)
{
    HANDLE self = GetCurrentThread();
    EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
    ASSERT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_TIME_CRITICAL);
    // Starts at a value other than the normal priority, so the check cannot pass unless the thread
    // really wrote its answer. The new thread does not inherit the raised priority of its creator.
    int other = -1;
    std::thread([&] { other = GetThreadPriority(GetCurrentThread()); }).join();
    EXPECT_EQ(other, THREAD_PRIORITY_NORMAL) << "another thread keeps its own";

    // Lies just above THREAD_PRIORITY_TIME_CRITICAL, which is 15, and is no valid level.
    EXPECT_FALSE(SetThreadPriority(self, 16));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(GetThreadPriority(event), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_FALSE(SetThreadPriority(event, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
    // Later tests run on this same thread, so the priority is set back.
    ASSERT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_NORMAL));
}

TEST(Kernel, MutexesAreReentrantForTheirOwnerOnly)
{
    Folder folder;
    // The mutex keeps its lock file in this folder, so the scratch folder makes the file visible
    // to the check at the end and keeps it apart from the user's own.
    const KVTTest::EnvironmentSetting runtime("XDG_RUNTIME_DIR", folder.path);
    HANDLE m = CreateMutexW(nullptr, TRUE, L"kvt test/../mutex");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    // The creation took the mutex once and this wait takes it a second time, so two releases are
    // needed before another thread can have it.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "again, by its owner";
    // Asking for ownership has no effect when the mutex exists already: the hold count stays at 2,
    // although this thread is the owner. Had it become 3, the two releases below would not free
    // it.
    HANDLE other = CreateMutexW(nullptr, TRUE, L"kvt test/../mutex");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "not granted to a second creation";
    // Ownership belongs to the thread, not to the handle. This thread uses a valid handle to the
    // same mutex, yet can neither take nor release it.
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(other, 50), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(other));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    }).join();
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(other, 50), WAIT_TIMEOUT) << "still held once"; }).join();
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(other, 1000), WAIT_OBJECT_0);
        // Ends holding it.
    }).join();
    // The wait reports that the last owner ended without a release, but it still grants the mutex,
    // so it has to be released like any other.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0) << "left by a thread that ended";
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(other);
    CloseHandle(m);
    // The lock file's name keeps no separator and no dot.
    struct stat info {};
    // Space, slash and dot are written as a percent sign and two hexadecimal digits: 20, 2f and
    // 2e. The `/../` in the mutex's name therefore cannot lead out of the folder.
    EXPECT_EQ(::stat((folder.path + "/kvt-mutex-kvt%20test%2f%2e%2e%2fmutex.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Kernel, NewFilesAreExclusiveAndFollowNoLink)
{
    Folder folder;
    const std::wstring path = folder.file("taken", "keep");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    const std::string link = folder.path + "/link";
    ASSERT_EQ(::symlink((folder.path + "/absent").c_str(), link.c_str()), 0);
    file = CreateFileW(WidePath(link).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE) << "a dangling link is not followed";
    struct stat info {};
    // If the link had been followed, the creation would have made its target, so the absence of
    // that file is checked as well as the failed call.
    EXPECT_NE(::stat((folder.path + "/absent").c_str(), &info), 0);
    const std::string fresh = folder.path + "/fresh";
    file = CreateFileW(WidePath(fresh).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::write(FileDescriptorOf(file), "x", 1), 1);
    CloseHandle(file);
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // A new file is open to its owner alone, whereas a copy, as the next test shows, follows the
    // umask.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 1);
}

TEST(Kernel, CopiesAreWorkFiles)
{
    Folder folder;
    const auto wide = [](const std::string& path) { return WidePath(path); };
    const auto content = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::wstring source = folder.file("source", "copied");
    const std::string at = folder.path + "/";
    struct stat info {};

    // A new copy takes the umask's mode.
    const mode_t saved = ::umask(027);
    EXPECT_TRUE(CopyFileW(source.c_str(), wide(at + "new").c_str(), TRUE));
    ::umask(saved);
    EXPECT_EQ(content(at + "new"), "copied");
    ASSERT_EQ(::stat((at + "new").c_str(), &info), 0);
    // A new file's usual 0666 without the bits of the umask 027 leaves 0640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // Refused over an existing file when asked; else the replaced file's
    // mode is kept and a link stays a link.
    folder.file("kept", "old");
    EXPECT_FALSE(CopyFileW(source.c_str(), wide(at + "kept").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(content(at + "kept"), "old");
    // An unusual mode, which neither the umask nor a default would produce, so finding it after
    // the copy proves that it was kept.
    ASSERT_EQ(::chmod((at + "kept").c_str(), 0604), 0);
    ASSERT_EQ(::symlink("kept", (at + "link").c_str()), 0);
    // The copy goes through the link to `kept`: the link itself must survive, and the new content
    // and the old mode must both be found on its target.
    EXPECT_TRUE(CopyFileW(source.c_str(), wide(at + "link").c_str(), FALSE));
    ASSERT_EQ(::lstat((at + "link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(content(at + "kept"), "copied");
    ASSERT_EQ(::stat((at + "kept").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);

    // A FIFO is neither replaced nor read (nothing writes to this one).
    ASSERT_EQ(::mkfifo((at + "fifo").c_str(), 0600), 0);
    // Opening a FIFO normally waits for the other side, and here there is none. A copy that simply
    // opened it would hang the test instead of failing, in this direction and in the next.
    EXPECT_FALSE(CopyFileW(source.c_str(), wide(at + "fifo").c_str(), FALSE));
    ASSERT_EQ(::lstat((at + "fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_FALSE(CopyFileW(wide(at + "fifo").c_str(), wide(at + "fromfifo").c_str(), FALSE));
    EXPECT_NE(::lstat((at + "fromfifo").c_str(), &info), 0);

    // Nothing but what was asked is left in the folder.
    int entries = 0;
    // Counts every entry, so a helper file left behind by a copy, whether it succeeded or was
    // refused, would raise the total above five.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 5); // source, new, kept, link, fifo
}

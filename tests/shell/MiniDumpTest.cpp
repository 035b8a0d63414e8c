/*
 * Drives the crash dump writer, mostly through SeTranslator, and checks the files it leaves, the
 * debug lines it prints and the mutex it takes. Settings go into an in-memory registry that the
 * fixture resets around each test, and one scratch folder serves as both runtime folder and
 * DbgHelp folder. The dump exception is thrown whether or not a dump was written, so outcomes are
 * told apart by folder listings, write counts and debug text. That text accumulates, so it has to
 * be cleared before a fault whose lines are to be judged alone.
 */
#include "EnsembleViewer/shell/debug/MiniDump.h"

#include "platform/debug/DbgHelp.h"
#include "platform/kernel/Files.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"
#include "platform/locale/Locale.h"
#include "platform/ui/Window.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/EnvironmentSetting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace KVTPlatform;

namespace {

constexpr wchar_t DebugKey[] = L"Software\\Orvane\\KVT Common\\Debug";

void setDword(const wchar_t* name, DWORD value)
{
    HKEY key = nullptr;
    // A fatal assertion leaves only this helper: the test is marked as failed but its body goes
    // on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, DebugKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
}

void setText(const wchar_t* name, const std::wstring& text)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, DebugKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes, counts the terminating zero and uses the registry's own unit width:
    // the text 1 is stored as 2 * KVTRegistryUnitBytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * KVTRegistryUnitBytes));
    RegCloseKey(key);
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    // A folder that can't be opened gives an empty list, just like an empty one. Names are sorted
    // later because readdir promises no order.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool said(const std::wstring& part)
{
    for (const std::wstring& line : DebugOutput())
        if (line.find(part) != std::wstring::npos)
            return true;
    return false;
}

class MiniDumpTest : public ::testing::Test {
protected:
    KVTTest::ScratchFolder folder;
    // Must stay below folder, whose path it reads while the members are initialised in order. It
    // also places the mutex's lock file in the scratch folder, which is why listings of that
    // folder may hold one more file.
    const KVTTest::EnvironmentSetting runtime{"XDG_RUNTIME_DIR", folder.path};
    std::string d;
    EXCEPTION_RECORD record{0xC0000005u, 0, nullptr, nullptr, 0, {}};
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{&record, &context};

    void SetUp() override
    {
        d = folder.path + "/";
        RegistryUseMemory();
        RegisterDbgHelp();
        ClearDebugOutput();
        // DbgHelp is loaded only from this configured folder, so a test that resets the registry
        // and still wants a dump must set the value again.
        setText(L"DbgHelp Path", WidePath(d));
    }
    void TearDown() override
    {
        UnregisterDbgHelp();
        RegistryUseMemory();
    }

    // Runs the translator; answers whether it threw the dump exception.
    bool fault()
    {
        try {
            SeTranslator(0xC0000005u, &pointers);
        } catch (const Minidump_Exception& e) {
            EXPECT_EQ(e.exceptionCode, 0xC0000005u);
            return true;
        }
        return false;
    }
};

} // namespace

TEST_F(MiniDumpTest, SwitchMustBeOneAsDword)
{
    // Kind 0 stores the right number as text, kind 1 a DWORD other than one, and kind 2 no value
    // at all. The reset on each turn keeps one kind from leaking into the next.
    for (int kind = 0; kind < 3; ++kind) {
        RegistryUseMemory();
        setText(L"DbgHelp Path", WidePath(d));
        setText(L"Minidump Path", WidePath(d));
        if (kind == 0)
            setText(L"Enable Minidump", L"1");
        else if (kind == 1)
            setDword(L"Enable Minidump", 2);
        ClearDebugOutput();
        EXPECT_TRUE(fault()) << kind;
        EXPECT_TRUE(said(L"MINIDUMP: Not writing MINIDUMP... (invalid or missing registry value)\n")) << kind;
        EXPECT_TRUE(filesIn(folder.path).size() <= 1) << "only the mutex's lock file"; // kvt-mutex-...
        for (const std::string& name : filesIn(folder.path))
            EXPECT_EQ(name.find(".dmp"), std::string::npos);
    }
}

TEST_F(MiniDumpTest, WritesAPrivateDumpInTheConfiguredFolder)
{
    ::mkdir((d + "dumps").c_str(), 0700);
    setDword(L"Enable Minidump", 1);
    setText(L"Minidump Path", WidePath(d + "dumps/"));
    // Log Path names another folder, so finding the dump in dumps shows that Minidump Path is
    // preferred.
    setText(L"Log Path", WidePath(d));
    EXPECT_TRUE(fault());
    const std::vector<std::string> dumps = filesIn(d + "dumps");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].rfind("KVTViewer.7.2.0.946_", 0), 0u) << dumps[0];
    EXPECT_EQ(dumps[0].substr(dumps[0].size() - 4), ".dmp");
    struct stat info {};
    ASSERT_EQ(::stat((d + "dumps/" + dumps[0]).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_GT(info.st_size, 0);
    EXPECT_EQ(DbgHelpWrites(), 1u);
    EXPECT_TRUE(said(L"MINIDUMP: Loading... "));
    EXPECT_TRUE(said(L"MINIDUMP: Writing MINIDUMP...\n"));
    EXPECT_TRUE(said(L"MINIDUMP: Finished writing MINIDUMP.\n"));
    // The name: _yyyy_mm_dd_hh_mm_ss_mmmm__<thread>.dmp
    const std::string rest = dumps[0].substr(std::string("KVTViewer.7.2.0.946_").size());
    EXPECT_EQ(rest[4], '_');
    EXPECT_NE(rest.find("__"), std::string::npos);
}

TEST_F(MiniDumpTest, PrefixFallsBackToLogPathThenTheProgramFolder)
{
    setDword(L"Enable Minidump", 1);
    ::mkdir((d + "log").c_str(), 0700);
    setText(L"Log Path", WidePath(d + "log/"));
    EXPECT_TRUE(fault());
    EXPECT_EQ(filesIn(d + "log").size(), 1u);

    // Drops Log Path, so that the program folder is the one place left to fall back on.
    RegistryUseMemory();
    setText(L"DbgHelp Path", WidePath(d));
    setDword(L"Enable Minidump", 1);
    ::mkdir((d + "program").c_str(), 0700);
    // Given without a trailing separator, yet the dump lands inside the folder; Minidump Path
    // below gets no such help.
    SetModuleFolder(WidePath(d + "program"));
    EXPECT_TRUE(fault());
    // The fixture doesn't restore the module folder, so it is reset here before later tests can
    // see it.
    SetModuleFolder(L"");
    const std::vector<std::string> dumps = filesIn(d + "program");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].rfind("KVTViewer.", 0), 0u);

    // Without a trailing separator the prefix is part of the name.
    setText(L"Minidump Path", WidePath(d + "dumps"));
    EXPECT_TRUE(fault());
    bool found = false;
    for (const std::string& name : filesIn(folder.path))
        found = found || name.rfind("dumpsKVTViewer.7.2.0.946_", 0) == 0;
    EXPECT_TRUE(found);
}

TEST_F(MiniDumpTest, OverlongNamesAndExistingFiles)
{
    setDword(L"Enable Minidump", 1);
    // KVTViewer + ".7.2.0.946_yyyy_mm_dd_hh_mm_ss_mmmm__" + thread + ".dmp"
    wchar_t thread[16];
    std::swprintf(thread, 16, L"%x", static_cast<unsigned>(GetCurrentThreadId()));
    // 9 units for KVTViewer, 37 for version and time, then the thread and 4 for .dmp. With a
    // five-digit thread that is 55; a folder of 20 units then needs 4021 of padding to reach
    // exactly 4096, which is already refused.
    const std::size_t fixed = 9 + 37 + std::wcslen(thread) + 4;
    setText(L"Minidump Path", WidePath(d) + std::wstring(4096 - fixed - WidePath(d).size(), L'x'));
    ClearDebugOutput();
    EXPECT_TRUE(fault());
    EXPECT_TRUE(said(L"greater than 4096 characters ... aborting minidump.\n"));
    EXPECT_FALSE(said(L"Finished"));

    // One unit shorter passes the check; the file system refuses so long a
    // name, so the create fails.
    setText(L"Minidump Path", WidePath(d) + std::wstring(4095 - fixed - WidePath(d).size(), L'x'));
    ClearDebugOutput();
    EXPECT_TRUE(fault());
    EXPECT_FALSE(said(L"greater than 4096"));
    EXPECT_TRUE(said(L"Finished"));

    // An existing name is never overwritten and a link there is not
    // followed: every name of the next two seconds is taken by a link.
    setText(L"Minidump Path", WidePath(d));
    const std::string target = d + "target";
    std::ofstream(target) << "keep";
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Milliseconds since midnight: 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
    // 3723004. The loop splits each value back into these fields.
    const long start = ((now.wHour * 60L + now.wMinute) * 60 + now.wSecond) * 1000 + now.wMilliseconds;
    // Stops at midnight because the date in the names is fixed. The fault below has to run within
    // the two seconds and on this thread, whose identifier is part of each name.
    for (long t = start; t < start + 2000 && t < 86400000L; ++t) {
        char name[160];
        std::snprintf(name, sizeof name, "KVTViewer.7.2.0.946_%04u_%02u_%02u_%02ld_%02ld_%02ld_%04ld__%x.dmp", now.wYear,
                      now.wMonth, now.wDay, t / 3600000, t / 60000 % 60, t / 1000 % 60, t % 1000,
                      static_cast<unsigned>(GetCurrentThreadId()));
        ASSERT_EQ(::symlink(target.c_str(), (d + name).c_str()), 0);
    }
    ClearDebugOutput();
    EXPECT_TRUE(fault());
    EXPECT_TRUE(said(L"MINIDUMP: Error in creating MiniDump file: 80\n"));
    // This line is printed even when the create failed, so it doesn't prove that a dump exists;
    // the write count below does the telling.
    EXPECT_TRUE(said(L"MINIDUMP: Finished writing MINIDUMP.\n"));
    std::ifstream kept(target);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(DbgHelpWrites(), 0u);
}

TEST_F(MiniDumpTest, DbgHelpOnlyFromItsFolderAndLoadedScriptorOnly)
{
    setDword(L"Enable Minidump", 1);
    setText(L"Minidump Path", WidePath(d));
    // No folder: no bare-name search, so no dump.
    RegistryUseMemory();
    setDword(L"Enable Minidump", 1);
    setText(L"Minidump Path", WidePath(d));
    ClearDebugOutput();
    EXPECT_TRUE(fault());
    EXPECT_TRUE(said(L"MINIDUMP: Failed to load DbgHelp.dll\n"));
    EXPECT_TRUE(said(L"MINIDUMP: Not writing MINIDUMP...\n"));
    EXPECT_EQ(DbgHelpWrites(), 0u);
    // A folder too long gives no dump either.
    setText(L"DbgHelp Path", std::wstring(2036, L'a'));
    ClearDebugOutput();
    EXPECT_TRUE(fault());
    // The folder's 2036 units and the 11 of DbgHelp.dll make 2047, or 2048 with a separator
    // between them, so this probes the limit at its edge.
    EXPECT_TRUE(said(L"MINIDUMP: DbgHelp.dll path exceeds 2048 characters\n"));
    EXPECT_EQ(DbgHelpWrites(), 0u);

    // A scriptor that is registered but not loaded is not probed by loading.
    int attached = 0;
    CodeModule scriptor;
    // Counts attachments but not detachments, so zero after a fault means that the writer didn't
    // load the module itself.
    scriptor.onAttach = [&](bool attach) { attached += attach ? 1 : 0; };
    RegisterModule(L"KvtScriptor.dll", scriptor);
    setText(L"DbgHelp Path", WidePath(d));
    EXPECT_TRUE(fault());
    EXPECT_EQ(attached, 0);
    HMODULE loaded = LoadLibraryW(L"KvtScriptor.dll");
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(fault());
    FreeLibrary(loaded);
    // The attach callback refers to a local variable of this test, so the registration must not
    // outlive it.
    UnregisterModule(L"KvtScriptor.dll");
    std::size_t viewer = 0, authoring = 0;
    for (const std::string& name : filesIn(folder.path)) {
        viewer += name.rfind("KVTViewer.7.2.0.946_", 0) == 0;
        authoring += name.rfind("KVTScriptor.3.2.0.946_", 0) == 0;
    }
    EXPECT_EQ(viewer, 1u);
    EXPECT_EQ(authoring, 1u);

    // A failing dump function is reported and the file stays.
    RegisterDbgHelp(ERROR_WRITE_FAULT);
    ::mkdir((d + "failing").c_str(), 0700);
    setText(L"Minidump Path", WidePath(d + "failing/"));
    ClearDebugOutput();
    EXPECT_TRUE(fault());
    EXPECT_TRUE(said(L"MINIDUMP: Error in ::MiniDumpWriteDump(): 29\n"));
    EXPECT_TRUE(said(L"Finished"));
}

TEST_F(MiniDumpTest, BadPointersReturn)
{
    setDword(L"Enable Minidump", 1);
    // With a null pointer the translator reports and returns; if it threw, this unguarded call
    // would fail the test.
    SeTranslator(1, nullptr);
    EXPECT_TRUE(said(L"Bad exception pointer passed for exception reason"));
    EXPECT_FALSE(said(L"MINIDUMP: Writing"));
    EXPECT_THROW(SeTranslator(1, &pointers), Minidump_Exception) << "dump or not";
}

TEST_F(MiniDumpTest, MutexSerialisesAndIsReleased)
{
    setDword(L"Enable Minidump", 1);
    setText(L"Minidump Path", WidePath(d));
    // Two writers in turn on two threads: each takes and releases its own
    // handle, so the second is not kept waiting.
    for (int i = 0; i < 2; ++i) {
        std::thread([&] {
            ClearDebugOutput();
            EXPECT_TRUE(fault());
            EXPECT_FALSE(said(L"Failed to acquire global mutex"));
        }).join();
    }
    // A writer alive on another thread: the second waits, and after the
    // first ends it may take the mutex.
    {
        // Holds the mutex until the end of this block. The second writer needs its own thread,
        // because a mutex lets the thread that owns it in again without waiting.
        MiniDump first(&pointers);
        std::thread([&] {
            const auto start = std::chrono::steady_clock::now();
            MiniDump second(&pointers);
            const auto waited = std::chrono::steady_clock::now() - start;
            EXPECT_GE(waited, std::chrono::milliseconds(900));
        }).join();
        EXPECT_TRUE(said(L"MINIDUMP: Failed to acquire global mutex - abandoning...\n"));
    }
    // A thread that ended holding the mutex leaves it abandoned: acquired.
    std::thread([] {
        // TRUE makes this thread the owner at once, and it ends without ReleaseMutex. The name has
        // to equal the writer's, or the two would not meet.
        HANDLE m = CreateMutexW(nullptr, TRUE, L"_OvUtil_Minidump_");
        ASSERT_NE(m, nullptr);
        CloseHandle(m);
    }).join();
    ClearDebugOutput();
    EXPECT_TRUE(fault());
    EXPECT_FALSE(said(L"Failed to acquire"));
    EXPECT_TRUE(said(L"Finished"));
}

TEST_F(MiniDumpTest, AnotherProcessHoldingTheMutexMakesTheWriterAbandon)
{
    setDword(L"Enable Minidump", 1);
    setText(L"Minidump Path", WidePath(d));
    // The child reports on ready once it holds the lock, and keeps it until a byte arrives on
    // done. Without the first signal the fault could win the race for the lock.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const std::string lock = folder.path + "/kvt-mutex-_OvUtil_Minidump_.lock";
    const pid_t child = ::fork();
    // The child locks the file behind the mutex directly, then leaves through _exit, so that it
    // runs neither the fixture's destructors nor the rest of the tests.
    if (child == 0) {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        ::flock(fd, LOCK_EX);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(fault());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(said(L"MINIDUMP: Failed to acquire global mutex - abandoning...\n"));
    EXPECT_TRUE(said(L"MINIDUMP: Not writing MINIDUMP...\n"));
    (void)!::write(done[1], &c, 1);
    // Waiting for the child to end guarantees that its lock is gone before the last fault tries
    // for the mutex.
    int status = 0;
    ::waitpid(child, &status, 0);
    struct stat info {};
    ASSERT_EQ(::stat(lock.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Once it ended, dumps are written again.
    ClearDebugOutput();
    EXPECT_TRUE(fault());
    EXPECT_TRUE(said(L"Finished"));
}

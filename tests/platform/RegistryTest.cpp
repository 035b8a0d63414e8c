/*
 * Exercises the registry calls over a memory store and over text files in scratch folders, and
 * tests the file format directly through its parser and serializer. The chosen store is
 * process-wide state, so a test selects one before it opens a key. Going to the memory store and
 * back to the same folders stands for a restart: what is read next has to come from the file.
 * Write access is checked at several levels, namely the handle's rights, the hive's writable flag
 * and the store file itself, and failures come back as result codes, while the parser throws.
 */
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryStore.h"

#include "tests/kvtcore/support/ExpectThrow.h"

#include "tests/platform/support/ScratchFolder.h"
#include "tests/support/EnvironmentSetting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace KVTPlatform;

namespace {

using Folder = KVTTest::ScratchFolder;

// Creates the key, or opens it if it exists, and reports a failure without ending the test. The
// caller owns the handle and closes it.
HKEY create(HKEY root, const wchar_t* path, REGSAM access = KEY_ALL_ACCESS)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
}

// The size is given in units and covers exactly what is stored, so the caller decides about the
// terminator: for "abc", 3 leaves it out and 4 includes it.
LONG setText(HKEY key, const wchar_t* name, const wchar_t* text, DWORD units, DWORD type = REG_SZ)
{
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text), units * KVTRegistryUnitBytes);
}

// Stores the four bytes of the DWORD as they lie in memory, which is why 3 shows up in a store
// file as 03000000.
LONG setNumber(HKEY key, const wchar_t* name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

std::string fileText(const std::string& path)
{
    // A file that cannot be opened reads as empty text and reports nothing here; the comparison in
    // the test has to catch it.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(Registry, StringStoredWithoutTerminatorIsReadTerminatedWithinTheBuffer)
{
    constexpr DWORD U = KVTRegistryUnitBytes;
    RegistryUseMemory();
    HKEY key = create(HKEY_CURRENT_USER, L"Software\\Orvane\\Test");
    ASSERT_EQ(setText(key, L"Cut", L"abc", 3), ERROR_SUCCESS); // no terminator stored

    DWORD bytes = 0, type = 0;
    // A null data pointer asks only for type and size.
    ASSERT_EQ(RegQueryValueExW(key, L"Cut", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(bytes, 4 * U) << "the size counts the terminator the reader gets";

    // Room for the text but not its terminator: refused, nothing written past.
    wchar_t buffer[5] = {L'#', L'#', L'#', L'#', L'#'};
    // The byte count goes in as the room offered and comes out as the size needed, so it is set
    // again before each query. The '#' marks show what was written: none may be lost when the call
    // is refused, and the fifth must survive when it succeeds.
    bytes = 3 * U;
    EXPECT_EQ(RegQueryValueExW(key, L"Cut", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes), ERROR_MORE_DATA);
    EXPECT_EQ(bytes, 4 * U);
    EXPECT_EQ(buffer[0], L'#');

    bytes = 4 * U;
    ASSERT_EQ(RegQueryValueExW(key, L"Cut", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes), ERROR_SUCCESS);
    EXPECT_STREQ(buffer, L"abc");
    EXPECT_EQ(buffer[4], L'#');

    // Stored with its terminator: the same answer.
    ASSERT_EQ(setText(key, L"Whole", L"abc", 4), ERROR_SUCCESS);
    // A text that already ends in a terminator gets no second one, so the size stays at four units
    // and not five.
    bytes = 0;
    RegQueryValueExW(key, L"Whole", nullptr, nullptr, nullptr, &bytes);
    EXPECT_EQ(bytes, 4 * U);

    // Text read into a number's four bytes: refused or fitted, never beyond.
    BYTE number[4 + 8] = {};
    // Only the first four bytes are offered; the eight behind them are watched. With its
    // terminator "x" takes two units, so whether it fits depends on KVTRegistryUnitBytes, and both
    // results are accepted.
    for (const wchar_t* text : {L"", L"x"}) {
        ASSERT_EQ(setText(key, L"Short", text, static_cast<DWORD>(std::wcslen(text)) + 1), ERROR_SUCCESS);
        bytes = 4;
        const LONG r = RegQueryValueExW(key, L"Short", nullptr, &type, number, &bytes);
        EXPECT_TRUE(r == ERROR_SUCCESS || r == ERROR_MORE_DATA);
        for (int i = 4; i < 12; ++i)
            EXPECT_EQ(number[i], 0) << "byte " << i << " written";
    }
    RegCloseKey(key);
}

TEST(Registry, ErrorCodes)
{
    RegistryUseMemory();
    HKEY key = create(HKEY_CURRENT_USER, L"Software\\Orvane\\Codes");
    ASSERT_EQ(setNumber(key, L"Number", 7), ERROR_SUCCESS);
    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Nowhere", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
    DWORD bytes = 4;
    DWORD value = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"Absent", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes),
              ERROR_FILE_NOT_FOUND);
    // A number is given whole or not at all: with room for two bytes the call fails and reports
    // the four it needs.
    bytes = 2;
    EXPECT_EQ(RegQueryValueExW(key, L"Number", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes), ERROR_MORE_DATA);
    EXPECT_EQ(bytes, 4u);

    // Names ignore ASCII case.
    bytes = 4;
    ASSERT_EQ(RegQueryValueExW(key, L"NUMBER", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);

    // A read-only handle cannot write.
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\orvane\\codes", 0, KEY_READ, &reader), ERROR_SUCCESS);
    // The right to write belongs to the handle, not the key: the same value was written above
    // through a handle with full access. The path in lower case also shows that key names ignore
    // case.
    EXPECT_EQ(setNumber(reader, L"Number", 8), ERROR_ACCESS_DENIED);
    RegCloseKey(reader);
    EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE) << "a closed handle is refused";

    // A key with subkeys is not deleted; a deleted key's handle says so.
    create(HKEY_CURRENT_USER, L"Software\\Orvane\\Codes\\Child");
    // Keys are deleted from the leaf upwards: Codes is refused while Child exists and goes once
    // Child is gone. The handle still open on Codes does not prevent this, but a write through it
    // then fails instead of bringing the key back.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Orvane\\Codes"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Orvane\\Codes\\Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Orvane\\Codes"), ERROR_SUCCESS);
    EXPECT_EQ(setNumber(key, L"Number", 9), ERROR_KEY_DELETED);
    RegCloseKey(key);
}

TEST(Registry, ReadOnlyHiveOpensExistingKeysForReadingOnly)
{
    RegistryUseMemory();
    // The key has to be made before the hive becomes read-only, since creating is refused
    // afterwards.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, L"Software\\Orvane"));
    RegistrySetWritable(HKEY_LOCAL_MACHINE, false);
    HKEY key = nullptr;
    // Two refusals with different causes: this key exists but write access is asked for, while the
    // next asks only to read but would have to be created. An existing key opened for reading is
    // the one combination that works.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orvane", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Other", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orvane", 0, nullptr, 0, KEY_READ, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
}

TEST(Registry, FileStoreKeepsValuesAcrossProcesses)
{
    Folder user, machine;
    // The "config" folder does not exist yet, so the store has to make it before it can write its
    // file.
    RegistryUseFiles(user.path + "/config", machine.path);
    HKEY key = create(HKEY_CURRENT_USER, L"Software\\Orvane\\KVT Viewer\\Preferences");
    // The name mixes characters that have a meaning in the file format, "=" and "[", with a
    // non-ASCII letter and a lone high surrogate, which has no valid UTF-8 form. All of them must
    // come back unchanged for the lookup at the end to find the value.
    const wchar_t name[] = {L'n', L'a', L'm', L'e', 0x00E9, L'=', L'[', 0xD800, 0};
    ASSERT_EQ(setText(key, name, L"v\u00E4lue", 6), ERROR_SUCCESS);
    RegCloseKey(key);

    // Another process writes into the same store: nothing written here is lost.
    const pid_t child = ::fork();
    if (child == 0) {
        HKEY other = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\KVT Viewer\\Preferences", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &other, nullptr);
        // A failed expectation in the child would not reach the parent's test, so the result
        // travels as the exit status. Leaving through _exit also skips destructors and exit
        // handlers, so the child does not clean up the scratch folders the parent still uses.
        const LONG r = setNumber(other, L"Tool Bar Hidden", 1);
        ::_exit(r == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // This process, reading again, sees both.
    RegistryUseMemory();
    // Switching away and back drops the state of the first use, so both values below have to come
    // from the file.
    RegistryUseFiles(user.path + "/config", machine.path);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\KVT Viewer\\Preferences", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD value = 0, bytes = 4;
    ASSERT_EQ(RegQueryValueExW(key, L"Tool Bar Hidden", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    wchar_t text[8] = {};
    bytes = sizeof text;
    ASSERT_EQ(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &bytes), ERROR_SUCCESS);
    EXPECT_STREQ(text, L"v\u00E4lue");
    RegCloseKey(key);

    struct stat s;
    // The file was created by the store, so its mode is the store's own choice: readable and
    // writable by the owner alone.
    ASSERT_EQ(::stat((user.path + "/config/registry").c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);
    EXPECT_EQ(::stat((machine.path + "/registry").c_str(), &s), -1) << "nothing written to the machine store";
}

TEST(Registry, DamagedOrReadOnlyStoreFileIsNeverOverwritten)
{
    Folder user, machine;
    const std::string file = user.path + "/registry";
    { std::ofstream(file) << "KVTRegistry 1\n[Software]\nbroken\n"; }
    RegistryUseFiles(user.path, machine.path);
    HKEY key = nullptr;
    // The line "broken" has no "=", so the file cannot be parsed. The create call fails instead of
    // starting from an empty store, which would replace the user's settings at the next write.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(fileText(file), "KVTRegistry 1\n[Software]\nbroken\n");

    // A machine store whose file has no write permission is read-only.
    { std::ofstream(machine.path + "/registry") << "KVTRegistry 1\n[]\n[Software]\n[Software\\Orvane]\n"; }
    ::chmod((machine.path + "/registry").c_str(), 0444);
    // Selected again so that the machine file written just above is taken into account.
    RegistryUseFiles(user.path, machine.path);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"software\\Orvane", 0, nullptr, 0, 0x20006, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orvane", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    RegistryUseMemory();
}

TEST(Registry, ConcurrentWritersToOneStoreLoseNothing)
{
    Folder user, machine;
    RegistryUseFiles(user.path, machine.path);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // Each thread opens its own handle to the same key. The names do not overlap (v0 to v9,
        // v100 to v109 and so on up to v309), so the 40 values must all be there at the end, and a
        // missing one means that one writer overwrote another's change.
        writers.emplace_back([t] {
            HKEY key = nullptr;
            RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Threads", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr);
            for (int i = 0; i < 10; ++i) {
                const std::wstring name = L"v" + std::to_wstring(t * 100 + i);
                EXPECT_EQ(setNumber(key, name.c_str(), static_cast<DWORD>(i)), ERROR_SUCCESS);
            }
            RegCloseKey(key);
        });
    }
    for (std::thread& w : writers)
        w.join();
    RegistryUseMemory();
    RegistryUseFiles(user.path, machine.path);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Orvane\\Threads", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 10; ++i) {
            // 99 is a value no thread writes, so a query that left the variable untouched could
            // not pass for a stored number.
            DWORD value = 99, bytes = 4;
            const std::wstring name = L"v" + std::to_wstring(t * 100 + i);
            ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes),
                      ERROR_SUCCESS);
            EXPECT_EQ(value, static_cast<DWORD>(i));
        }
    }
    RegCloseKey(key);
    RegistryUseMemory();
}

TEST(RegistryStore, TextRoundTripAndDamage)
{
    RegistryKey root;
    RegistryKey& child = root.add(L"Software").add(L"A b=c");
    // The map is keyed by the folded name, which makes lookups ignore case, while the value keeps
    // the name as it was spelled for writing out.
    child.values[RegistryFoldName(L"")] = RegistryValue{L"", REG_SZ, {'x', 0}};
    child.values[RegistryFoldName(L"%odd\\name")] = RegistryValue{L"%odd\\name", REG_DWORD, {1, 0, 0, 0}};
    const std::string text = SerializeRegistry(root);
    // A value line is name, type number and data bytes in hex: 'x' and 0 of type 1 give "1:7800".
    // Characters that would confuse the format are escaped, so "A b=c" becomes "A%20b%3Dc" and
    // "%odd\name" becomes "%25odd%5Cname". Parent keys come before their children, starting with
    // the root as "[]".
    EXPECT_EQ(text, "KVTRegistry 1\n[]\n[Software]\n[Software\\A%20b%3Dc]\n=1:7800\n%25odd%5Cname=4:01000000\n");
    RegistryKey back;
    ParseRegistry(text, back);
    EXPECT_TRUE(back == root);

    // Among the damaged forms are a header without its line end, a value before any key, half a
    // hex byte, a type number too large for 32 bits, and escapes for characters that need none:
    // "%41" is refused although it would decode to a plain A.
    for (const char* damaged : {"", "KVTRegistry 2\n", "KVTRegistry 1", "KVTRegistry 1\nx=1:00\n",
                                "KVTRegistry 1\n[A]\nx=1:0\n", "KVTRegistry 1\n[A]\nx=1:zz\n", "KVTRegistry 1\n[A\\]\n",
                                "KVTRegistry 1\n[%41]\n", "KVTRegistry 1\n[A]\nx=99999999999:00\n",
                                "KVTRegistry 1\n[A]\n%u0041=1:\n"}) {
        RegistryKey target;
        EXPECT_THROW(ParseRegistry(damaged, target), KVTCore::KVTIOException) << damaged;
        // A failed parse leaves the target empty, so a caller never sees the part read before the
        // damage.
        EXPECT_TRUE(target.subkeys.empty() && target.values.empty());
    }
}

// A name or text holding a wchar_t that is no UTF-16 unit is refused and
// nothing is written; a surrogate pair reads back after a restart (the
// store read again by a fresh start over the same folder).
TEST(Registry, OnlyUTF16UnitsAreStored)
{
    Folder user, machine;
    RegistryUseFiles(user.path, machine.path);
    HKEY key = create(HKEY_CURRENT_USER, L"Software\\Units");
    const std::string file = user.path + "/registry";
    const std::string before = fileText(file);
    // The same character in two forms: here one wchar_t beyond the 16-bit range, below the two
    // surrogate units that stand for it. Only the second form can be stored.
    const wchar_t wide[] = {L'N', L'a', L'm', L'e', static_cast<wchar_t>(0x1F600), 0};
    const wchar_t pair[] = {L'N', L'a', L'm', L'e', 0xD83D, 0xDE00, 0};
    HKEY other = nullptr;
    // The wide character is tried in the three places a caller can bring one in: a value's name, a
    // text's data and a key's name.
    EXPECT_EQ(setNumber(key, wide, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(setText(key, L"text", wide, 6), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(key, wide, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(fileText(file), before) << "nothing written";

    ASSERT_EQ(setNumber(key, pair, 7), ERROR_SUCCESS);
    HKEY sub = create(key, pair);
    RegCloseKey(sub);
    RegCloseKey(key);
    RegistryUseMemory();
    RegistryUseFiles(user.path, machine.path);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Units", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD value = 0, bytes = 4;
    EXPECT_EQ(RegQueryValueExW(key, pair, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &bytes), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(RegOpenKeyExW(key, pair, 0, KEY_READ, &sub), ERROR_SUCCESS);
    RegCloseKey(sub);
    RegCloseKey(key);
    RegistryUseMemory();
}

// A store file given as a symbolic link is written through the link: the
// linked file holds the new settings and the link stays a link.
TEST(Registry, ALinkedStoreIsWrittenThroughTheLink)
{
    Folder user, machine, elsewhere;
    const std::string real = elsewhere.path + "/settings";
    { std::ofstream(real) << "KVTRegistry 1\n[]\n[Software]\n"; }
    ASSERT_EQ(::symlink(real.c_str(), (user.path + "/registry").c_str()), 0);
    RegistryUseFiles(user.path, machine.path);
    HKEY key = create(HKEY_CURRENT_USER, L"Software\\Linked");
    ASSERT_EQ(setNumber(key, L"v", 3), ERROR_SUCCESS);
    RegCloseKey(key);
    struct stat s;
    // lstat looks at the link itself. A store that put a new file in place of its path would leave
    // a regular file here and the linked file unchanged.
    ASSERT_EQ(::lstat((user.path + "/registry").c_str(), &s), 0);
    EXPECT_TRUE(S_ISLNK(s.st_mode));
    EXPECT_NE(fileText(real).find("[Software\\Linked]\nv=4:03000000\n"), std::string::npos) << fileText(real);
    RegistryUseMemory();
}

// The user's store under XDG_CONFIG_HOME: a new one is private whatever the
// umask, a replaced one keeps its mode, a link is written through, a FIFO at
// its place is refused and left, and no work file stays beside it.
TEST(Registry, UserStoreIsWrittenThroughTheWorkFile)
{
    struct Case {
        const char* what;
        int existing; // 0 none, 1 file of mode 0640, 2 link to a file, 3 FIFO
        LONG result;
        mode_t mode; // of what holds the settings afterwards
    };
    const Case cases[] = {
        {"new store", 0, ERROR_SUCCESS, 0600},
        {"replaced store", 1, ERROR_SUCCESS, 0640},
        {"linked store", 2, ERROR_SUCCESS, 0640},
        {"FIFO", 3, ERROR_BADDB, 0},
    };
    // Under this mask a file created in the ordinary way would get 0644, so finding 0600 on a new
    // store shows that the mode is set on purpose.
    const mode_t mask = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder config, elsewhere;
        const KVTTest::EnvironmentSetting home("XDG_CONFIG_HOME", config.path);
        ASSERT_TRUE(home.set());
        const std::string folder = config.path + "/EnsembleViewer", store = folder + "/registry";
        const std::string real = elsewhere.path + "/settings";
        // For a new store even the folder is missing, so the store has to create it.
        if (c.existing != 0) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        }
        if (c.existing == 1 || c.existing == 2) {
            const std::string at = c.existing == 1 ? store : real;
            { std::ofstream(at) << "KVTRegistry 1\n[]\n[Software]\n"; }
            ASSERT_EQ(::chmod(at.c_str(), 0640), 0);
            if (c.existing == 2) {
                ASSERT_EQ(::symlink(real.c_str(), store.c_str()), 0);
            }
        }
        if (c.existing == 3) {
            ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
        }
        RegistryUseDefaultFiles();
        // Stops the test before a key is created if the default location is not inside the scratch
        // folder.
        ASSERT_EQ(RegistryFileOf(HKEY_CURRENT_USER), store);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Work", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  c.result);
        // For the FIFO the create call fails and the handle stays null, so there is nothing to
        // write or close.
        if (key != nullptr) {
            EXPECT_EQ(setNumber(key, L"v", 5), ERROR_SUCCESS);
            RegCloseKey(key);
        }
        RegistryUseMemory();
        struct stat s;
        ASSERT_EQ(::lstat(store.c_str(), &s), 0);
        if (c.existing == 3) {
            EXPECT_TRUE(S_ISFIFO(s.st_mode));
        } else {
            EXPECT_EQ(S_ISLNK(s.st_mode), c.existing == 2);
            const std::string holder = c.existing == 2 ? real : store;
            ASSERT_EQ(::stat(holder.c_str(), &s), 0);
            // The existing files had 0640, so a replacement that simply took the mode of a new
            // store, 0600, would fail here.
            EXPECT_EQ(s.st_mode & 07777, c.mode);
            EXPECT_NE(fileText(holder).find("[Software\\Work]\nv=4:05000000\n"), std::string::npos)
                << fileText(holder);
        }
        // Only the store and its lock are in its folder, and only the
        // linked file where the link leads.
        for (const std::string& at : {folder, elsewhere.path}) {
            // Collects which of the expected names exist, and then everything the folder really
            // holds. The two differ as soon as there is another file, such as a work file left
            // behind. The lock is tolerated but not required.
            std::string names;
            for (const std::string& n : std::vector<std::string>{"registry", "registry.lock", "settings"}) {
                if (::lstat((at + "/" + n).c_str(), &s) == 0)
                    names += n + " ";
            }
            std::string listing;
            if (DIR* d = ::opendir(at.c_str())) {
                std::vector<std::string> found;
                while (const dirent* e = ::readdir(d)) {
                    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                        found.push_back(e->d_name);
                }
                ::closedir(d);
                // readdir promises no order, so the found names are sorted to match the expected
                // ones, which are listed alphabetically.
                std::sort(found.begin(), found.end());
                for (const std::string& n : found)
                    listing += n + " ";
            }
            EXPECT_EQ(listing, names) << at;
        }
    }
    ::umask(mask);
}

// What an editor leaves in a store file (a byte-order mark, CRLF line ends,
// blank lines) reads as the plain file; anything else stays damaged.
TEST(RegistryStore, EditorsFormsAreRead)
{
    const std::string plain = "KVTRegistry 1\n[]\n[Software]\nv=4:03000000\n";
    RegistryKey expected;
    ParseRegistry(plain, expected);
    for (const std::string& text : {"\xEF\xBB\xBF" + plain, std::string("KVTRegistry 1\r\n[]\r\n[Software]\r\nv=4:03000000\r\n"),
                                   std::string("KVTRegistry 1\n\n[]\n[Software]\n\nv=4:03000000\n\n")}) {
        RegistryKey read;
        ParseRegistry(text, read);
        EXPECT_TRUE(read == expected) << text;
    }
    // The tolerance ends here: half a byte-order mark, a blank line before the header, a doubled
    // carriage return and a line holding just a space are still refused.
    for (const char* damaged : {"\xEF\xBB" "KVTRegistry 1\n", "\nKVTRegistry 1\n", "KVTRegistry 1\n[A]\r\r\n",
                                "KVTRegistry 1\n \n"}) {
        RegistryKey target;
        EXPECT_THROW(ParseRegistry(damaged, target), KVTCore::KVTIOException) << damaged;
    }
}

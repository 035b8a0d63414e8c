/*
 * Exercises the functions that open a product's registry keys, and the typed reads and writes of
 * OvRegistryKey, on a registry held in memory or in files. The fixture selects the memory store
 * around each test, and tests that make a root read-only leave it to the fixture to undo that.
 * Keys are mostly opened through the functions under test and then looked for by full path with
 * exists, which shows where they were really made.
 */
#include "EnsembleViewer/shell/RegistrySettings.h"

#include "tests/platform/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>

using namespace KVTPlatform;

namespace {

// Whether `path` exists below `root`.
bool exists(HKEY root, const wchar_t* path)
{
    // Opening for reading creates nothing, so the probe does not disturb what it checks. Any
    // failure counts as absent, not just a missing key.
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

class RegistrySettings : public ::testing::Test {
protected:
    void SetUp() override { RegistryUseMemory(); }
    // The file store test ends with its files still selected, and its scratch folders go out of
    // scope with the test body, so the store is switched back here.
    void TearDown() override { RegistryUseMemory(); }
};

} // namespace

TEST_F(RegistrySettings, ProductKeyNames)
{
    // A leading "Orvane " is dropped, so "Orvane KVT Viewer" gives "KVT Viewer". The word alone
    // stays, the match is case-sensitive ("orvane X" is kept whole), and a null product falls back
    // to "KVT Common".
    struct Case {
        const wchar_t* product;
        const wchar_t* key;
    } cases[] = {
        {L"Orvane KVT Viewer", L"KVT Viewer"}, {L"Revisor", L"Revisor"}, {nullptr, L"KVT Common"},
        {L"Orvane", L"Orvane"},                {L"orvane X", L"orvane X"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OvProductKeyName(c.product), c.key);
        OvRegistryKey key;
        ASSERT_EQ(OpenProductPreferencesKey(key, c.product), ERROR_SUCCESS);
        EXPECT_TRUE(exists(HKEY_CURRENT_USER, (std::wstring(L"Software\\Orvane\\") + c.key + L"\\Preferences").c_str()));
    }
    OvRegistryKey warnings;
    ASSERT_EQ(OpenSuppressWarningsKey(warnings, L"Orvane KVT Viewer"), ERROR_SUCCESS);
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, L"Software\\Orvane\\KVT Viewer\\Preferences\\User Interface\\Suppress Warnings"));
    OvRegistryKey printing;
    ASSERT_EQ(OpenPrintingKey(printing, L"Revisor"), ERROR_SUCCESS);
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, L"Software\\Orvane\\Revisor\\Preferences\\Printing"));
}

TEST_F(RegistrySettings, SettingsOnTheMachineWhenWritableElseTheUser)
{
    {
        OvRegistryKey settings;
        ASSERT_EQ(OpenSettingsKey(settings, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(settings.SetDWORDValue(L"Page Cache Disabled", 1), ERROR_SUCCESS);
    }
    EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, L"Software\\Orvane\\KVT Common\\Settings"));
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, L"Software\\Orvane\\KVT Common\\Settings"));

    // The machine's key still exists from the block above, so the next open moves to the user for
    // lack of write access, not because the key is missing.
    RegistrySetWritable(HKEY_LOCAL_MACHINE, false);
    {
        OvRegistryKey settings;
        ASSERT_EQ(OpenSettingsKey(settings, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(settings.SetDWORDValue(L"Page Cache Disabled", 0), ERROR_SUCCESS);
    }
    EXPECT_TRUE(exists(HKEY_CURRENT_USER, L"Software\\Orvane\\KVT Common\\Settings"));
}

TEST_F(RegistrySettings, ReadOnlyFallbackOpensButRefusesWrites)
{
    {
        OvRegistryKey settings;
        RegistrySetWritable(HKEY_LOCAL_MACHINE, false);
        ASSERT_EQ(OpenSettingsKey(settings, nullptr), ERROR_SUCCESS); // made below the user while writable
        ASSERT_EQ(settings.SetStringValue(L"Embedded Resources", L"Allow Open"), ERROR_SUCCESS);
    }
    // Neither root can be written now. The open still succeeds on the user's key made above, and
    // reading its string back shows which key was opened.
    RegistrySetWritable(HKEY_CURRENT_USER, false);
    OvRegistryKey settings;
    ASSERT_EQ(OpenSettingsKey(settings, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(settings.SetDWORDValue(L"Page Cache Disabled", 1), ERROR_ACCESS_DENIED);
    wchar_t text[16];
    ULONG length = 16;
    ASSERT_EQ(settings.QueryStringValue(L"Embedded Resources", text, &length), ERROR_SUCCESS);
    EXPECT_STREQ(text, L"Allow Open");

    OvRegistryKey printing;
    EXPECT_EQ(OpenPrintingKey(printing, nullptr), ERROR_ACCESS_DENIED) << "no read-only fallback for preferences";
}

TEST_F(RegistrySettings, TypedQueries)
{
    OvRegistryKey ui;
    ASSERT_EQ(OpenUserInterfaceKey(ui, L"Orvane KVT Viewer"), ERROR_SUCCESS);
    ASSERT_EQ(ui.SetStringValue(L"Background Color", L"red"), ERROR_SUCCESS);
    ASSERT_EQ(ui.SetStringValue(L"Expanded", L"%TEMP%", REG_EXPAND_SZ), ERROR_SUCCESS);
    ASSERT_EQ(ui.SetDWORDValue(L"Large Thumbnails", 1), ERROR_SUCCESS);

    const BYTE four[4] = {1, 2, 3, 4};
    // Four bytes are just the size of a DWORD, so only the type can make the query below refuse
    // this value.
    ASSERT_EQ(RegSetValueExW(ui.handle(), L"Paper Color", 0, REG_BINARY, four, 4), ERROR_SUCCESS);
    ASSERT_EQ(ui.SetStringValue(L"Hyperlink Color", L""), ERROR_SUCCESS);
    // A marker that failed queries must leave untouched; it is compared again after them.
    DWORD number = 99;
    EXPECT_EQ(ui.QueryDWORDValue(L"Paper Color", number), ERROR_INVALID_DATA);
    // An empty string is stored as its terminator alone, 2 or 4 bytes depending on wchar_t. Either
    // fits a DWORD, so the type check is what refuses it.
    EXPECT_EQ(ui.QueryDWORDValue(L"Hyperlink Color", number), sizeof(wchar_t) <= 4 ? ERROR_INVALID_DATA : ERROR_MORE_DATA);
    EXPECT_EQ(number, 99u);
    // A longer value fails the read itself first; either way the setting is missing.
    EXPECT_EQ(ui.QueryDWORDValue(L"Background Color", number), ERROR_MORE_DATA);
    EXPECT_EQ(ui.QueryDWORDValue(L"Missing", number), ERROR_FILE_NOT_FOUND);
    const BYTE two[2] = {1, 0};
    // Here the type is right and only the size is wrong, the reverse of the binary value above.
    ASSERT_EQ(RegSetValueExW(ui.handle(), L"Short", 0, REG_DWORD, two, 2), ERROR_SUCCESS);
    EXPECT_EQ(ui.QueryDWORDValue(L"Short", number), ERROR_INVALID_DATA) << "a DWORD of two bytes";
    EXPECT_EQ(number, 99u);
    ASSERT_EQ(ui.QueryDWORDValue(L"Large Thumbnails", number), ERROR_SUCCESS);
    EXPECT_EQ(number, 1u);

    // The two-call read: ask the length, then read into length + 1.
    ULONG length = 0;
    EXPECT_EQ(ui.QueryStringValue(L"Background Color", nullptr, &length), ERROR_MORE_DATA);
    // The length counts the terminator: three letters and one null make 4.
    EXPECT_EQ(length, 4u);
    std::wstring text(length + 1, L'#');
    ULONG capacity = length + 1;
    ASSERT_EQ(ui.QueryStringValue(L"Background Color", text.data(), &capacity), ERROR_SUCCESS);
    EXPECT_STREQ(text.c_str(), L"red");
    // The argument carries the capacity in and the needed length out, so 2 comes back as 4.
    ULONG tooSmall = 2;
    EXPECT_EQ(ui.QueryStringValue(L"Background Color", text.data(), &tooSmall), ERROR_MORE_DATA);
    EXPECT_EQ(tooSmall, 4u);

    wchar_t buffer[16];
    ULONG units = 16;
    EXPECT_EQ(ui.QueryStringValue(L"Expanded", buffer, &units), ERROR_INVALID_DATA);
    // Set again because the call before may have changed it, as the one with too small a buffer
    // did.
    units = 16;
    EXPECT_EQ(ui.QueryStringValue(L"Large Thumbnails", buffer, &units), ERROR_INVALID_DATA);
    // A null length pointer is answered with -1 rather than a registry error code.
    EXPECT_EQ(ui.QueryStringValue(L"Large Thumbnails", buffer, nullptr), -1);
}

TEST_F(RegistrySettings, NavigatorSizeIsCreatedOnlyWhenSaving)
{
    OvRegistryKey load;
    EXPECT_EQ(OpenNavigatorSizeKey(load, nullptr, false), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(exists(HKEY_CURRENT_USER, L"Software\\Orvane\\KVT Common\\Preferences\\NavigatorSize"));
    OvRegistryKey save;
    ASSERT_EQ(OpenNavigatorSizeKey(save, nullptr, true), ERROR_SUCCESS);
    ASSERT_EQ(save.SetDWORDValue(L"left", 10), ERROR_SUCCESS);
    // The same object that failed to open before is used again; it succeeds now because the open
    // for saving made the key.
    ASSERT_EQ(OpenNavigatorSizeKey(load, nullptr, false), ERROR_SUCCESS);
    DWORD left = 0;
    ASSERT_EQ(load.QueryDWORDValue(L"left", left), ERROR_SUCCESS);
    EXPECT_EQ(left, 10u);
}

TEST_F(RegistrySettings, ReopenedFileStoreReadsTheValueBack)
{
    KVTTest::ScratchFolder user, machine;
    RegistryUseFiles(user.path, machine.path);
    {
        OvRegistryKey ui;
        ASSERT_EQ(OpenUserInterfaceKey(ui, L"Orvane KVT Viewer"), ERROR_SUCCESS);
        ASSERT_EQ(ui.SetDWORDValue(L"Tool Bar Hidden", 1), ERROR_SUCCESS);
    }
    // Going through the memory store between the two file selections makes the second one start
    // over, so the value has to come from the files. The first key has already gone out of scope.
    RegistryUseMemory();
    RegistryUseFiles(user.path, machine.path);
    OvRegistryKey ui;
    ASSERT_EQ(OpenUserInterfaceKey(ui, L"Orvane KVT Viewer"), ERROR_SUCCESS);
    DWORD hidden = 0;
    ASSERT_EQ(ui.QueryDWORDValue(L"Tool Bar Hidden", hidden), ERROR_SUCCESS);
    EXPECT_EQ(hidden, 1u);
    EXPECT_EQ(RegistryFileOf(HKEY_CURRENT_USER), user.path + "/registry");
}

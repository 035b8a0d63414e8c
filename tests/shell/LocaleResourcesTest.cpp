/*
 * Checks how a user's locale or a module's folder yields a three-letter language code, and how
 * that code leads to a resource path and a loaded string module. The fixture clears the overriding
 * locale variables and the recorded message boxes first, so a test sets LANG and the module folder
 * before it loads. The loading tests then read string 336 to see which language was found, and the
 * message box record to see whether the user was told.
 */
#include "EnsembleViewer/shell/LocaleResources.h"

#include "platform/kernel/Files.h"
#include "platform/kernel/Library.h"
#include "platform/resources/Resources.h"

#include "tests/platform/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <sys/stat.h>

using namespace KVTPlatform;

namespace {

const wchar_t* const ResourceFile = L"EnsembleViewerRes.dll";

class LocaleResources : public ::testing::Test {
protected:
    // LC_ALL and LC_MESSAGES take precedence over LANG under POSIX, so a value inherited from the
    // shell could hide the one a test sets.
    void SetUp() override
    {
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ResetMessageBoxes();
    }
    void TearDown() override
    {
        ::unsetenv("LANG");
        SetModuleFolder(L"");
    }
    static std::wstring string(HMODULE module, UINT id)
    {
        // Zeroed first, so a string that isn't loaded compares as empty text.
        wchar_t text[256] = {};
        LoadStringW(module, id, text, 256);
        return text;
    }
};

} // namespace

TEST_F(LocaleResources, UserLanguageCodes)
{
    // The region matters for Chinese, where CN gives CHS and TW gives CHT; de_AT falls back on
    // plain DEU, and the unknown xx_XX on ENU.
    struct Case {
        const char* lang;
        const wchar_t* code;
    } cases[] = {{"de_AT.UTF-8", L"DEU"}, {"zh_CN.UTF-8", L"CHS"}, {"zh_TW", L"CHT"}, {"en_GB", L"ENU"},
                 {"fr_CA", L"FRA"},       {"xx_XX", L"ENU"},       {"pt_BR", L"PTB"}};
    for (const Case& c : cases) {
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(GetLocaleLanguageCode(nullptr), c.code) << c.lang;
    }
}

TEST_F(LocaleResources, FolderCodesAndPaths)
{
    SetModuleFolder(L"/opt/Viewer/JPN/");
    EXPECT_EQ(GetLocaleLanguageCode(GetModuleHandleW(nullptr)), L"JPN");
    EXPECT_EQ(GetModuleFolder(GetModuleHandleW(nullptr)), L"/opt/Viewer/JPN/");
    EXPECT_EQ(BuildLocaleResourcePath(GetModuleHandleW(nullptr), L"DEU", ResourceFile),
              L"/opt/Viewer/JPN/DEU/EnsembleViewerRes.dll");
    SetModuleFolder(L"/");
    // The root folder has no last component to serve as a code, so the answer is empty, not ENU.
    EXPECT_EQ(GetLocaleLanguageCode(GetModuleHandleW(nullptr)), L"");
}

TEST_F(LocaleResources, AustrianUserGetsGermanStrings)
{
    ::setenv("LANG", "de_AT.UTF-8", 1);
    SetModuleFolder(WidePath(OV_MODULE_FOLDER));
    HMODULE module = LoadLocaleResourceDll(ResourceFile, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(string(module, 336), L"Ein unbekannter Fehler ist aufgetreten.");
    EXPECT_EQ(GetLocaleLanguageCode(module), L"DEU");
    FreeLibrary(module);
    EXPECT_TRUE(MessageBoxCalls().empty());
}

TEST_F(LocaleResources, MissingLanguageFallsBackToEnglishSilently)
{
    KVTTest::ScratchFolder folder;
    ::mkdir((folder.path + "/ENU").c_str(), 0700);
    folder.file("ENU/EnsembleViewerRes.dll", "KVTResources 1\nstring 336 \"An unknown error occurred.\"\n");
    ::setenv("LANG", "de_AT.UTF-8", 1);
    SetModuleFolder(WidePath(folder.path));
    HMODULE module = LoadLocaleResourceDll(ResourceFile, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(string(module, 336), L"An unknown error occurred.");
    EXPECT_TRUE(MessageBoxCalls().empty());
    FreeLibrary(module);
}

TEST_F(LocaleResources, NoModuleAtAllShowsTheLocaleResourceError)
{
    KVTTest::ScratchFolder folder;
    SetModuleFolder(WidePath(folder.path));
    ScriptMessageBoxes({IDOK});
    EXPECT_EQ(LoadLocaleResourceDll(ResourceFile, GetModuleHandleW(nullptr), L"DEU"), nullptr);
    const auto calls = MessageBoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, nullptr);
    EXPECT_EQ(calls[0].text, L"Unable to load the following locale resource:\nEnsembleViewerRes.dll");
    EXPECT_EQ(calls[0].caption, L"Locale Resource Error");
    EXPECT_EQ(calls[0].type, 0x30u);
}

TEST_F(LocaleResources, LanguageCodesToIdentifiers)
{
    // Case is ignored, so enu matches, but length is not: DEU with a trailing space is unknown and
    // gives 1033, as null does.
    struct Case {
        const wchar_t* code;
        LANGID id;
    } cases[] = {{L"DEU", 1031}, {L"enu", 1033}, {L"XYZ", 1033}, {L"CHS", 2052}, {L"PTG", 2070},
                 {L"EUQ", 1069}, {L"ESN", 3082}, {nullptr, 1033}, {L"DEU ", 1033}};
    for (const Case& c : cases)
        EXPECT_EQ(LanguageCodeToLangId(c.code), c.id);
}

#include "support/ControlFixture.h"

#include "EnsembleViewer/control/ControlSources.h"
#include "EnsembleViewer/shell/RegistrySettings.h"
#include "platform/kernel/Files.h"
#include "platform/registry/Registry.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The whole file goes through the stream buffer, which leaves the state of the input stream alone,
// so the test at the end tells an unopened file from an empty one: the first gives "<missing>",
// the second an empty string.
std::string FileBytes(const std::wstring& path)
{
    std::ifstream in(KVTPlatform::NativePath(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return in ? bytes.str() : std::string("<missing>");
}

// Existence is judged by opening for reading, so a file that cannot be opened counts as absent.
bool Exists(const std::wstring& path)
{
    std::FILE* file = std::fopen(KVTPlatform::NativePath(path).c_str(), "rb");
    if (file != nullptr)
        std::fclose(file);
    return file != nullptr;
}

// The caller owns the returned reference and has to release it.
OvDownloadStandIn* MakeDownload() { return KVTComObject<IOvDownload>::Create<OvDownloadStandIn>(); }

} // namespace

TEST(ControlSources, ClassificationTable)
{
    struct Case {
        const wchar_t* text;
        OvSourceKind kind;
        const wchar_t* path;
    } cases[] = {
        {L"http://host/a.kvt", OvSourceKind::Internet, L"http://host/a.kvt"},
        {L"https://host/a.kvt", OvSourceKind::Internet, L"https://host/a.kvt"},
        {L"ftp://host/a.kvt", OvSourceKind::Internet, L"ftp://host/a.kvt"},
        {L"file:///p/a.kvt", OvSourceKind::Local, L"/p/a.kvt"},
        {L"file://localhost/p/a.kvt", OvSourceKind::Local, L"/p/a.kvt"},
        {L"file:/p/a.kvt", OvSourceKind::Local, L"/p/a.kvt"},
        {L"file:a.kvt", OvSourceKind::Local, L"a.kvt"},
        {L"file://server/share/a.kvt", OvSourceKind::Refused, L""},
        {L"file://", OvSourceKind::Refused, L""},
        {L"file://localhost", OvSourceKind::Local, L""},
        // Capitals are no scheme: paths as they stand.
        {L"HTTP://host/a.kvt", OvSourceKind::Local, L"HTTP://host/a.kvt"},
        {L"File:/p/a.kvt", OvSourceKind::Local, L"File:/p/a.kvt"},
        {L"/p/a.kvt", OvSourceKind::Local, L"/p/a.kvt"},
        {L"p/a.kvt", OvSourceKind::Local, L"p/a.kvt"},
        {L"", OvSourceKind::Local, L""},
    };
    for (const Case& c : cases) {
        const OvSourceClass got = OvClassifySource(c.text);
        EXPECT_EQ(got.kind, c.kind) << std::wstring(c.text).size();
        EXPECT_EQ(got.path, c.path);
    }
}

TEST(ControlSources, DownloadStandInServesMappedBytesIntoTheAttachedFile)
{
    ControlEnvironment environment;
    OvDownloadStandIn::Map(L"http://host/a.kvt", std::string(2500, 'k'));
    OvDownloadStandIn* download = MakeDownload();
    // An address that is not in the map makes Start fail, and the same object can still be started
    // with a mapped address afterwards.
    EXPECT_EQ(download->Start(KVTBstr(L"http://host/missing")), KVTMakeHResult(0x800C0005u));
    ASSERT_EQ(download->Start(KVTBstr(L"http://host/a.kvt")), S_OK);
    ULONGLONG length = 0;
    EXPECT_EQ(download->get_StreamLength(&length), S_OK);
    EXPECT_EQ(length, 2500u);
    download->Release();
    OvDownloadStandIn::ClearMap();
}

TEST(ControlSources, CopyStreamToTempFile)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    // Not a download: nothing to copy.
    auto* plain = KVTComObject<IStream>::Create<KVTMemoryStream>(std::string("bytes"));
    BSTR path = nullptr;
    // S_OK does not promise a copy. A stream that is no download leaves the path null, so callers
    // have to test the path as well as the result.
    EXPECT_EQ(control->CopyStreamToTempFile(plain, &path), S_OK);
    EXPECT_EQ(path, nullptr);
    plain->Release();

    // 3003 bytes make two full blocks and a rest, 1024 + 1024 + 955, and the different tail would
    // show a last block that was lost or cut.
    const std::string bytes = std::string(3000, 'a') + "end";
    OvDownloadStandIn::Map(L"http://host/a.kvt", bytes);
    OvDownloadStandIn* download = MakeDownload();
    ASSERT_EQ(download->Start(KVTBstr(L"http://host/a.kvt")), S_OK);
    ASSERT_EQ(control->CopyStreamToTempFile(static_cast<IOvDownload*>(download), &path), S_OK);
    ASSERT_NE(path, nullptr);
    // The name is kept as a separate string because path is null once the copy has been given
    // back, and the file is looked for after that.
    const std::wstring copy = TextOf(path);
    EXPECT_NE(copy.find(L"OVK"), std::wstring::npos);
    EXPECT_EQ(copy.substr(copy.size() - 4), L".kvt");
    EXPECT_EQ(FileBytes(copy), bytes);
    // Blocks of 1024 until a read brings nothing.
    const std::vector<std::wstring> reads(download->calls.begin() + 2, download->calls.end());
    // The first two recorded calls are left out. The short block of 955 does not end the loop; the
    // read that brings 0 does, and Finish comes after it.
    EXPECT_EQ(reads, (std::vector<std::wstring>{L"Read 1024", L"Read 1024", L"Read 955", L"Read 0", L"Finish"}));
    download->Release();

    // A copy given back to the manager is deleted.
    control->ReleaseDownloadedCopy(path);
    EXPECT_EQ(path, nullptr);
    EXPECT_FALSE(Exists(copy));

    // A download whose attach is refused (never started): its answer, no
    // path, and the manager's file is given back at once.
    auto* unstarted = MakeDownload();
    EXPECT_EQ(control->CopyStreamToTempFile(static_cast<IOvDownload*>(unstarted), &path), E_UNEXPECTED);
    EXPECT_EQ(path, nullptr);
    // The count covers both outcomes: the first copy was given back above, and the failed attempt
    // must not leave its file held.
    EXPECT_EQ(static_cast<OvTempFileMgrStandIn*>(control->m_tempFileManager)->held(), 0u);
    unstarted->Release();
    OvDownloadStandIn::ClearMap();
    control->Release();
}

TEST(ControlSources, ADownloadedCopyGoesWithTheControl)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    OvDownloadStandIn::Map(L"http://host/a.kvt", "package");
    OvDownloadStandIn* download = MakeDownload();
    ASSERT_EQ(download->Start(KVTBstr(L"http://host/a.kvt")), S_OK);
    BSTR path = nullptr;
    ASSERT_EQ(control->CopyStreamToTempFile(static_cast<IOvDownload*>(download), &path), S_OK);
    const std::wstring copy = TextOf(path);
    // Storing the path hands it to the control, so the test does not give it back itself.
    control->m_downloadedCopy = path;
    EXPECT_TRUE(Exists(copy));
    // The control goes while the download is still alive, which shows that the file's end depends
    // on the control and not on the download.
    control->Release();
    EXPECT_FALSE(Exists(copy));
    download->Release();
    OvDownloadStandIn::ClearMap();
}

TEST(ControlSources, StreamLengthReachesTheControl)
{
    ControlEnvironment environment;
    COvEnsembleViewer* control = MakeControl();
    OvDownloadStandIn::Map(L"http://host/a.kvt", std::string(77, 'x'));
    OvDownloadStandIn* download = MakeDownload();
    ASSERT_EQ(download->Start(KVTBstr(L"http://host/a.kvt")), S_OK);
    // The download passes its length on to the control, here the 77 mapped bytes, without a copy
    // being made.
    EXPECT_EQ(download->StreamLength(control), S_OK);
    EXPECT_EQ(control->m_streamLength, 77u);
    download->Release();
    OvDownloadStandIn::ClearMap();
    control->Release();
}

TEST(ControlSources, PageCacheSetting)
{
    ControlEnvironment environment;
    KVTPlatform::RegistryUseMemory();
    COvEnsembleViewer* control = MakeControl();
    // The flag starts as the opposite of the expected result, so the check proves that a missing
    // value is written as enabled and not just left alone.
    control->m_pageCacheEnabled = false;
    control->ReadPageCacheSetting();
    EXPECT_TRUE(control->m_pageCacheEnabled); // no value
    // The order makes the flag change at each step: 1 turns the cache off, 0 turns it on again,
    // and 7 shows that a number other than 1 disables it too.
    for (DWORD value : {1u, 0u, 7u}) {
        OvRegistryKey settings;
        ASSERT_EQ(OpenSettingsKey(settings, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(settings.SetDWORDValue(L"Page Cache Disabled", value), ERROR_SUCCESS);
        control->ReadPageCacheSetting();
        EXPECT_EQ(control->m_pageCacheEnabled, value == 0) << value;
    }
    {
        OvRegistryKey settings;
        ASSERT_EQ(OpenSettingsKey(settings, nullptr), ERROR_SUCCESS);
        // The string takes the place of the number 7 left by the loop. Its text is "1", yet the
        // value's type decides, so it does not disable the cache.
        ASSERT_EQ(settings.SetStringValue(L"Page Cache Disabled", L"1"), ERROR_SUCCESS);
    }
    control->m_pageCacheEnabled = false;
    control->ReadPageCacheSetting();
    EXPECT_TRUE(control->m_pageCacheEnabled); // not a number: enabled
    control->Release();
    KVTPlatform::RegistryUseMemory();
}

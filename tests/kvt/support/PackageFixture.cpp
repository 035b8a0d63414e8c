/*
 * Builds and reads back zip archives for tests, and gives each test a temporary folder to keep
 * them in. Archives go through the zip layer in both directions, so what one function writes as a
 * list of entries the other returns as a list that can be compared. Failures are reported through
 * gtest expectations rather than return values, so these functions must run inside a test.
 */
#include "tests/kvt/support/PackageFixture.h"

#include "tests/support/Utf8Text.h"

#include "kvtcore/String.h"
#include "kvtcore/zip/unzip.h"
#include "kvtcore/zip/zip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace KVTTest {

void WriteArchive(const std::string& path, const std::string& header,
                  const std::vector<Entry>& entries)
{
    using namespace KVTCore;
    zipArchive* archive =
        zipOpenArchive(KVTStringFromNativeName(path), header.empty() ? nullptr : header.data(), header.size());
    // ASSERT_NE leaves only this function, not the calling test, and compiles only because the
    // return type is void.
    ASSERT_NE(archive, nullptr);
    for (const Entry& e : entries) {
        EXPECT_EQ(zipOpenEntry(archive, KVTString(e.name.c_str()), nullptr, nullptr, 0, nullptr, 0,
                               KVTString(), e.method, 6, KVTString(e.password.c_str())),
                  ZipOk);
        EXPECT_EQ(zipWriteEntry(archive, e.data.data(), e.data.size()), ZipOk);
        EXPECT_EQ(zipCloseEntry(archive), ZipOk);
    }
    EXPECT_EQ(zipCloseArchive(archive, nullptr), ZipOk);
}

std::vector<Entry> ReadArchive(const std::string& path, const std::string& password)
{
    using namespace KVTCore;
    std::vector<Entry> entries;
    unzArchive* archive = unzLocal_OpenFile(KVTStringFromNativeName(path), nullptr);
    EXPECT_NE(archive, nullptr) << path;
    if (!archive)
        return entries;
    // Any status other than ZipOk ends the walk, the end of the list and an error alike.
    for (int r = unzFirstEntry(archive); r == ZipOk; r = unzNextEntry(archive)) {
        unzEntryInformation info;
        char name[1024];
        EXPECT_EQ(unzEntryInfo(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0), ZipOk);
        // Bit 0 of a zip entry's general purpose flags marks encryption.
        const bool encrypted = (info.flags & 1) != 0;
        std::string data;
        EXPECT_EQ(unzOpenEntryUTF8(archive, encrypted ? password.c_str() : ""), ZipOk) << name;
        char buffer[16384];
        for (long n; (n = unzReadEntry(archive, buffer, sizeof buffer)) != 0;) {
            EXPECT_GT(n, 0) << name;
            // A negative count must not reach the cast below, where -1 would become a huge length.
            if (n < 0)
                break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        unzCloseEntry(archive);
        entries.emplace_back(name, data, info.method, encrypted ? password : "");
    }
    unzCloseArchive(archive);
    return entries;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScratchFolder::ScratchFolder() : ScratchFolder(std::filesystem::temp_directory_path().string()) {}

ScratchFolder::ScratchFolder(NamedInText)
    : ScratchFolder([] {
          const std::string base = std::filesystem::temp_directory_path().string();
          return KVTTest::IsUTF8(base) ? base : std::string("/tmp");
      }())
{
}

ScratchFolder::ScratchFolder(const std::string& base)
{
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and pattern then holds
    // the real path.
    std::string pattern = base + "/kvt-test-XXXXXX";
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    _path = pattern;
    // Set only after base was worked out from the earlier environment; a second folder made
    // meanwhile lands inside this one.
    _tmpdir.emplace("TMPDIR", _path);
    _tmp.emplace("TMP", _path);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which would end the program from a
    // destructor.
    std::filesystem::remove_all(_path, ignored);
}

std::vector<std::string> ScratchFolder::list(const std::string& prefix) const
{
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(_path)) {
        std::string name = item.path().filename().string();
        // Searching backwards from position 0 can match only at the start; an empty prefix matches
        // every name.
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

} // namespace KVTTest

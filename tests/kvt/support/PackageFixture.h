#pragma once

#include "tests/support/EnvironmentSetting.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KVTTest {

// One archive entry of a test package.
struct Entry {
    Entry(std::string entryName, std::string entryData, int entryMethod = 8,
          std::string entryPassword = "")
        : name(std::move(entryName)), data(std::move(entryData)), method(entryMethod),
          password(std::move(entryPassword))
    {
    }
    std::string name;
    std::string data;
    int method;           // 0 stored, 8 deflated
    std::string password; // empty: not encrypted
};

// Writes a zip archive with the zip layer, after the given header bytes
// (none for a plain zip). Fails the test when the writer reports an error.
void WriteArchive(const std::string& path, const std::string& header,
                  const std::vector<Entry>& entries);

// The entries of the archive in the file, in central directory order, each
// read with password when encrypted (its password field then holds it).
// Fails the test when an entry cannot be read.
std::vector<Entry> ReadArchive(const std::string& path, const std::string& password = "");

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// The platform tests' ScratchFolder has the same name: each has an inline
// namespace of its own, by which a file that sees both names the one it
// means.
inline namespace PackageScratch {

// A fresh folder that also serves as TMPDIR and TMP for the test, so that
// temporary files can be counted; removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    // For a folder that files written as text name (batch job files): one
    // below a temporary folder whose name is not UTF-8 could not be written
    // there, so it is made below /tmp instead.
    struct NamedInText {};
    explicit ScratchFolder(NamedInText);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }
    // Names in the folder that begin with prefix.
    std::vector<std::string> list(const std::string& prefix) const;

private:
    explicit ScratchFolder(const std::string& base);
    std::string _path;
    std::optional<KVTTest::EnvironmentSetting> _tmpdir, _tmp;
};

} // namespace PackageScratch

} // namespace KVTTest

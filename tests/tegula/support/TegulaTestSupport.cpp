/*
 * Makes and removes a test's scratch folder, writes files into it and tells whether a path exists.
 */
#include "tests/tegula/support/TegulaTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace TegulaTest {

TempFolder::TempFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tegula-test.XXXXXX";
    // mkdtemp fills in the X's in place, so it needs a writable string.
    char* made = mkdtemp(pattern.data());
    _path = made ? made : "";
}

TempFolder::~TempFolder()
{
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    if (!_path.empty())
        std::filesystem::remove_all(_path, error);
}

std::string TempFolder::file(const std::string& name, const Bytes& bytes) const
{
    const std::string where = path(name);
    EXPECT_TRUE(writeFile(where, bytes)) << where;
    return where;
}

bool exists(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

} // namespace TegulaTest

#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace KVTFuzz {

// A folder of this process's own under $TMPDIR (else /tmp), made the
// temporary folder too so that what the code under test makes lands in it,
// and removed with everything in it when the process exits: a fuzzing job
// runs many processes. The first caller's name starts the folder's name.
inline const std::string& ScratchFolder(const char* target)
{
    static const std::string folder = [target] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + target + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        ::setenv("TMPDIR", pattern.c_str(), 1);
        ::setenv("TMP", pattern.c_str(), 1);
        // The exit handler runs after this string is gone: it keeps its own.
        static const std::string* kept = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*kept, ignored);
        });
        return pattern;
    }();
    return folder;
}

} // namespace KVTFuzz

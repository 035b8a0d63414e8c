#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace KVTTest {

// Removes the folders of processes that are gone: a run killed or crashed
// never moved its pictures into place, and what it left may be half made.
inline void SweepPictureFolders(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 2 || name[0] != '.' || name.find_first_not_of("0123456789", 1) != std::string::npos)
            continue;
        const long pid = std::strtol(name.c_str() + 1, nullptr, 10);
        if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH))
            continue;
        std::error_code step;
        fs::remove_all(entry.path(), step);
    }
}

// Where a test makes the pictures and pages a person looks at: a folder of
// this process's below the build's pictures folder, so that copies of a
// program running at once (or two of its tests) never write or read each
// other's files. When the process ends, what it made takes its place in the
// pictures folder under its own name, replacing an earlier run's.
inline std::string PictureFolder()
{
    static const std::string own = [] {
        const pid_t maker = ::getpid();
        SweepPictureFolders(KVT_TEST_OUTPUT);
        const std::string folder = std::string(KVT_TEST_OUTPUT) + "/." + std::to_string(maker);
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        static pid_t owner = maker;
        std::atexit([] {
            if (::getpid() != owner) // a forked child's exit
                return;
            namespace fs = std::filesystem;
            const fs::path made = fs::path(KVT_TEST_OUTPUT) / ("." + std::to_string(owner));
            std::error_code error;
            for (const fs::directory_entry& entry : fs::directory_iterator(made, error)) {
                const fs::path kept = fs::path(KVT_TEST_OUTPUT) / entry.path().filename();
                std::error_code step;
                if (entry.is_directory(step))
                    fs::remove_all(kept, step);
                fs::rename(entry.path(), kept, step);
            }
            fs::remove_all(made, error);
        });
        return folder;
    }();
    return own;
}

} // namespace KVTTest

#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace KVTTest {

// One file this process holds open whose name is gone from the folder.
struct HeldFile {
    std::string name; // the name it had, without the folder
    mode_t mode;
};

// Files this process holds open through any descriptor that had a name in
// folder beginning with prefix and have lost it (one row a file, however
// many descriptors reach it). Temporary files are counted this way once
// they live without a name.
inline std::vector<HeldFile> HeldDeletedFiles(const std::string& folder, const std::string& prefix)
{
    std::vector<HeldFile> held;
    std::set<std::pair<dev_t, ino_t>> seen;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return held;
    const std::string start = folder + "/" + prefix;
    const std::string deleted = " (deleted)";
    while (dirent* entry = readdir(fds)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        std::string text(target, static_cast<std::size_t>(n));
        if (text.compare(0, start.size(), start) != 0 || text.size() < deleted.size() ||
            text.compare(text.size() - deleted.size(), deleted.size(), deleted) != 0)
            continue;
        struct stat status;
        if (stat(link.c_str(), &status) != 0 || !seen.insert({status.st_dev, status.st_ino}).second)
            continue;
        held.push_back({text.substr(folder.size() + 1, text.size() - folder.size() - 1 - deleted.size()),
                        status.st_mode});
    }
    closedir(fds);
    return held;
}

} // namespace KVTTest

// Stands in for libFuzzer where it is not linked (GCC builds): runs the
// target named first once on every file given after it, or on every file of
// a folder given. A folder that does not exist is reported and skipped.
// Usage: fuzz_replay TARGET FILE-OR-FOLDER...

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/ReplayTargets.h"

namespace {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

int replay(Target target, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
    std::fflush(stdout);
    target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Target target = nullptr;
    for (const auto* entry = KVTFuzz::replayTargets; argc > 1 && entry->name; ++entry)
        if (std::strcmp(entry->name, argv[1]) == 0)
            target = entry->run;
    if (!target) {
        std::fprintf(stderr, "usage: %s TARGET FILE-OR-FOLDER...\ntargets:", argv[0]);
        for (const auto* entry = KVTFuzz::replayTargets; entry->name; ++entry)
            std::fprintf(stderr, " %s", entry->name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    int failures = 0;
    std::size_t replayed = 0;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                failures += replay(target, file);
                ++replayed;
            }
        } else if (std::filesystem::exists(path, error)) {
            failures += replay(target, path);
            ++replayed;
        } else {
            std::printf("skipping %s: not there\n", path.c_str());
        }
    }
    std::printf("%zu inputs replayed\n", replayed);
    return failures == 0 ? 0 : 1;
}

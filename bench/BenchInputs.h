#pragma once

// Inputs the benchmarks generate at run time, the same for a benchmark and
// its baseline, and the baseline programs they run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace KVTBench {

// A path in the scratch folder: KVT_BENCH_DIR, else TMPDIR, else /tmp.
inline std::string scratch(const char* name) {
    const char* dir = std::getenv("KVT_BENCH_DIR");
    if (dir == nullptr)
        dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name;
}

// Lines of XML-like text, n bytes.
inline std::vector<std::uint8_t> xmlLike(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> out;
    out.reserve(n + 128);
    char line[128];
    for (unsigned i = 0; out.size() < n; ++i) {
        const int k = std::snprintf(line, sizeof line, "<node id=\"%u\" x=\"%u.%02u\" name=\"part-%u\"/>\n", i + seed,
                                    (i * 7919u + seed) % 100000u, i % 100u, (i * 31u) % 977u);
        out.insert(out.end(), line, line + k);
    }
    out.resize(n);
    return out;
}

// Bytes that do not compress, n of them.
inline std::vector<std::uint8_t> noiseLike(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : out) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        b = static_cast<std::uint8_t>(s >> 24);
    }
    return out;
}

// Runs a program found on the path with its output discarded; its exit
// status, or -1 when it cannot be run or does not exit.
inline int run(std::vector<std::string> argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace KVTBench

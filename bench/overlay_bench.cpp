// A sheet's raster overlay decoded and fitted into 1024 x 768 (the view's
// road: the scaled row provider with the triangle kernel, only the drawn
// picture kept), beside `vips thumbnail` of the same file into the same box
// on one thread. Inputs, generated once in the scratch folder: a photo of
// 3000 x 2000 (RGB PNG), one of 6000 x 4000 (JPEG) and an A0 drawing
// scanned at 300 dpi, 9933 x 14043 (Group 4). Each side reports its peak
// resident memory (a child's, as the kernel accounts it) as "peak_MB" and
// its CPU time a run as "cpu_ms" (which a loaded machine leaves nearer the
// truth than the wall time).

#include "EnsembleViewer/shell/SheetOverlay.h"
#include "bench/BenchInputs.h"
#include "bench/OverlayInputs.h"
#include "bench/RunTimes.h"
#include "kvtcore/BufferInputStream.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int BoxWidth = 1024, BoxHeight = 768;

TegulaTest::Bytes FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return TegulaTest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One fit, as the view draws it.
int Fit(const TegulaTest::Bytes& bytes)
{
    KVTCore::KVTBufferInputStream stream(bytes.data(), bytes.size());
    const OvSheetOverlay overlay(stream, "bench");
    const double scale = std::min(static_cast<double>(BoxWidth) / overlay.width(),
                                  static_cast<double>(BoxHeight) / overlay.height());
    const OvOverlayPixels pixels = overlay.decode(scale);
    return pixels.width;
}

// One run of the command with its output discarded: its CPU seconds (user
// and system, as the kernel accounts the child), or -1 when it failed.
double RunTimed(const std::vector<std::string>& command)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> copy = command;
    std::vector<char*> args;
    for (std::string& a : copy)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return KVTBench::seconds(usage.ru_utime) + KVTBench::seconds(usage.ru_stime);
}

// The peak of a child that does the work once, in megabytes.
template <class Work> double ChildPeak(Work work)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_OverlayFit(benchmark::State& state)
{
    const std::string path = KVTBench::overlayInput(static_cast<int>(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("the input could not be written");
        return;
    }
    // The peak first, from a child that reads the file itself.
    state.counters["peak_MB"] = ChildPeak([&] { return Fit(FileBytes(path)) > 0; });
    const TegulaTest::Bytes bytes = FileBytes(path);
    const std::clock_t start = std::clock();
    for (auto _ : state) {
        const int width = Fit(bytes);
        if (width <= 0) {
            state.SkipWithError("the overlay did not decode");
            break;
        }
        benchmark::DoNotOptimize(width);
    }
    state.counters["cpu_ms"] = benchmark::Counter(static_cast<double>(std::clock() - start) * 1000 / CLOCKS_PER_SEC,
                                                  benchmark::Counter::kAvgIterations);
    state.SetLabel(KVTBench::OverlayInputs[state.range(0)].name);
}
BENCHMARK(BM_OverlayFit)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OverlayFit_Baseline(benchmark::State& state)
{
    const std::string path = KVTBench::overlayInput(static_cast<int>(state.range(0)));
    if (path.empty() || KVTBench::run({"vips", "--version"}) != 0) {
        state.SkipWithError("vips is not installed (libvips-tools)");
        return;
    }
    const std::string out = KVTBench::scratch("overlay-fit-vips.v");
    setenv("VIPS_CONCURRENCY", "1", 1);
    const std::vector<std::string> command = {"vips", "thumbnail", path, out, std::to_string(BoxWidth), "--height",
                                              std::to_string(BoxHeight)};
    state.counters["peak_MB"] = ChildPeak([&] {
        std::vector<char*> args;
        std::vector<std::string> copy = command;
        for (std::string& a : copy)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        return false;
    });
    // Its CPU time beside the wall time: the child's is not the process's.
    double cpu = 0;
    for (auto _ : state) {
        const double used = RunTimed(command);
        if (used < 0) {
            state.SkipWithError("vips thumbnail failed");
            break;
        }
        cpu += used;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
    std::remove(out.c_str());
    state.SetLabel(KVTBench::OverlayInputs[state.range(0)].name);
}
BENCHMARK(BM_OverlayFit_Baseline)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();

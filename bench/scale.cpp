// The `ensemble` program timed as whole processes on packages of the
// format's scale, each beside its baseline on the same file:
//   kvt_scale ENSEMBLE FOLDER RUNS [REFERENCE]
// writes into FOLDER (kept when already there) sheets-3000.kvt and
// sheets-20000.kvt (that many sheets, each with its descriptor) and
// entries-65535.kvt (65,535 small stored entries, no manifest), and the
// overlay benchmark's three images (bench/OverlayInputs.h) each converted
// into a package of one sheet, then runs every pair RUNS times, each command beside its baseline in
// alternating order, with the print's floor beside them (kvt_print_floor,
// found beside this program: cairo alone drawing the print's pages), and
// prints the medians (wall time, CPU time, peak
// resident memory as the kernel accounts the child, which counts from this
// process's own few megabytes) and their ratios. REFERENCE, another build's
// `ensemble`, runs each command (and a baseline that is `ensemble`) in the
// same rounds: a run's time follows what ran in the seconds before it (a
// page the host took back after a free costs several times one just freed),
// so two builds compare fairly only beside each other.

#include "bench/OverlayInputs.h"
#include "bench/RunTimes.h"
#include "bench/StreamPackage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Sample {
    double wall = 0, cpu = 0, peak = 0; // seconds, seconds, bytes
};

// One run of argv (output discarded): its times and peak, or exits when the
// program fails (unzip's 1 is a warning: the package's 12-byte header
// before the archive).
Sample runOnce(const std::vector<std::string>& argv, int worstStatus)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (spawned != 0) {
        std::fprintf(stderr, "kvt_scale: '%s': %s\n", argv[0].c_str(), std::strerror(spawned));
        std::exit(1);
    }
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > worstStatus) {
        std::fprintf(stderr, "kvt_scale: '%s %s' failed\n", argv[0].c_str(), argv[1].c_str());
        std::exit(1);
    }
    Sample s;
    s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    s.cpu = KVTBench::seconds(usage.ru_utime) + KVTBench::seconds(usage.ru_stime);
    s.peak = double(usage.ru_maxrss) * 1024.0;
    return s;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Medians {
    double wall, cpu, peak;
};

Medians medians(const std::vector<Sample>& samples)
{
    std::vector<double> wall, cpu, peak;
    for (const Sample& s : samples) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
        peak.push_back(s.peak);
    }
    return {median(wall), median(cpu), median(peak)};
}

struct Pair {
    const char* work;
    const char* baselineName;
    std::vector<std::string> command, baseline;
    int baselineWorst;
    std::vector<Sample> ours, theirs;
    // The reference build's command and baseline (empty without one; the
    // baseline only where it is `ensemble` too) and their runs.
    std::vector<std::string> refCommand, refBaseline;
    std::vector<Sample> refOurs, refTheirs;
};

// The command with another program in the place of `ensemble`.
std::vector<std::string> withProgram(std::vector<std::string> command, const std::string& ensemble,
                                     const std::string& other)
{
    if (!command.empty() && command[0] == ensemble)
        command[0] = other;
    return command;
}

void show(const char* what, const Medians& m)
{
    std::printf("  %-30s wall %8.3f s   cpu %8.3f s   peak %8.1f MB\n", what, m.wall, m.cpu, m.peak / 1048576.0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: kvt_scale ENSEMBLE FOLDER RUNS [REFERENCE]\n");
        return 2;
    }
    const std::string ensemble = argv[1], folder = argv[2], reference = argc == 5 ? argv[4] : "";
    const int runs = std::max(5, std::atoi(argv[3]));
    const std::string sheets3000 = folder + "/sheets-3000.kvt", sheets20000 = folder + "/sheets-20000.kvt",
                      entries = folder + "/entries-65535.kvt", pdf = folder + "/sheets-20000.pdf";
    // Written by a child: a spawned program's peak starts from this
    // process's resident size, which stays small.
    const pid_t writer = fork();
    if (writer == 0) {
        try {
            if (!std::filesystem::exists(sheets3000))
                KVTBench::writeSheetsPackage(sheets3000, 3000);
            if (!std::filesystem::exists(sheets20000))
                KVTBench::writeSheetsPackage(sheets20000, 20000);
            if (!std::filesystem::exists(entries))
                KVTBench::writeEntriesPackage(entries);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kvt_scale: %s\n", e.what());
            _exit(1);
        }
        _exit(0);
    }
    int written = 0;
    if (writer < 0 || waitpid(writer, &written, 0) != writer || !WIFEXITED(written) || WEXITSTATUS(written) != 0)
        return 1;
    // The overlays, each viewed as a sheet in a 1024 x 768 window beside
    // `vips thumbnail` of the same file into that box, both writing a PNG,
    // vips on one thread as the view draws.
    setenv("KVT_BENCH_DIR", folder.c_str(), 1);
    setenv("VIPS_CONCURRENCY", "1", 1);
    std::string images[3], packages[3];
    const std::string snapshot = folder + "/view.png", thumbnail = folder + "/thumbnail.png";
    for (int i = 0; i < 3; ++i) {
        const pid_t maker = fork();
        if (maker == 0)
            _exit(KVTBench::overlayInput(i).empty() ? 1 : 0);
        int made = 0;
        if (maker < 0 || waitpid(maker, &made, 0) != maker || !WIFEXITED(made) || WEXITSTATUS(made) != 0)
            return 1;
        images[i] = KVTBench::scratch(KVTBench::OverlayInputs[i].name);
        packages[i] = images[i] + ".kvt";
        if (!std::filesystem::exists(packages[i]))
            runOnce({ensemble, "convert", images[i], packages[i]}, 0);
    }
    auto view = [&](int i) {
        return std::vector<std::string>{ensemble, "view", packages[i], "--size", "1024x768", "--force", "--snapshot",
                                        snapshot};
    };
    auto vips = [&](int i) {
        return std::vector<std::string>{"vips", "thumbnail", images[i], thumbnail, "1024", "--height", "768"};
    };
    std::vector<Pair> pairs = {
        {"load, 3,000 sheets", "unzip -tq", {ensemble, "load", sheets3000}, {"unzip", "-tq", sheets3000}, 1, {}, {},
         {}, {}, {}, {}},
        {"load, 20,000 sheets", "unzip -tq", {ensemble, "load", sheets20000}, {"unzip", "-tq", sheets20000}, 1, {}, {},
         {}, {}, {}, {}},
        {"print --pdf, 20,000 sheets", "ensemble load", {ensemble, "print", sheets20000, "--pdf", pdf},
         {ensemble, "load", sheets20000}, 0, {}, {}, {}, {}, {}, {}},
        {"info, 65,535 entries", "zipinfo -1", {ensemble, "info", entries}, {"zipinfo", "-1", entries}, 0, {}, {}, {},
         {}, {}, {}},
    };
    // The views need their baseline (Debian's libvips-tools, which bench/run
    // installs).
    const bool haveVips = std::system("vips --version >/dev/null 2>&1") == 0;
    if (haveVips)
        for (int i = 0; i < 3; ++i) {
            static const char* const names[] = {"view, 6 MP RGB PNG", "view, 24 MP JPEG", "view, 140 MP Group 4"};
            pairs.push_back({names[i], "vips thumbnail", view(i), vips(i), 0, {}, {}, {}, {}, {}, {}});
        }
    else
        std::printf("vips is not installed (libvips-tools): the views are left out\n");
    // The print's floor: the pages alone, as cairo draws them.
    const std::string floorPdf = folder + "/sheets-20000-floor.pdf";
    const std::vector<std::string> floor = {
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kvt_print_floor").string(), "20000",
        floorPdf};
    if (!reference.empty())
        for (Pair& p : pairs) {
            p.refCommand = withProgram(p.command, ensemble, reference);
            if (p.baseline[0] == ensemble)
                p.refBaseline = withProgram(p.baseline, ensemble, reference);
        }
    std::vector<Sample> floorRuns;
    for (int round = 0; round < runs; ++round) {
        floorRuns.push_back(runOnce(floor, 0));
        for (Pair& p : pairs) {
            // Each run of the round comes first in as many rounds as the
            // others, and follows each of them: every second cycle of
            // rounds runs the order backwards, since a run's time follows
            // what ran before it.
            struct Run {
                const std::vector<std::string>* command;
                int worst;
                std::vector<Sample>* samples;
            };
            std::vector<Run> order = {{&p.command, 0, &p.ours}, {&p.baseline, p.baselineWorst, &p.theirs}};
            if (!p.refCommand.empty())
                order.push_back({&p.refCommand, 0, &p.refOurs});
            if (!p.refBaseline.empty())
                order.push_back({&p.refBaseline, p.baselineWorst, &p.refTheirs});
            std::rotate(order.begin(), order.begin() + round % order.size(), order.end());
            if (round / order.size() % 2 == 1)
                std::reverse(order.begin(), order.end());
            for (const Run& run : order) {
                std::filesystem::remove(pdf);
                run.samples->push_back(runOnce(*run.command, run.worst));
            }
        }
    }
    std::filesystem::remove(pdf);
    std::filesystem::remove(floorPdf);
    double loadAvg[1] = {0};
    getloadavg(loadAvg, 1);
    std::printf("Whole processes, medians of %d interleaved runs (load average %.1f on %ld cores)\n", runs, loadAvg[0],
                sysconf(_SC_NPROCESSORS_ONLN));
    struct Goal {
        double wall;
        const char* text;
    };
    // The views have no goal of time of their own (the overlay's is
    // BM_OverlayFit's): their ratio is shown.
    const Goal goals[] = {{3, "at most 3x"}, {3, "at most 3x"}, {4, "at most 4x"}, {0.25, "at most 0.25x"},
                          {0, nullptr},      {0, nullptr},      {0, nullptr}};
    Medians ours[7], theirs[7];
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        ours[i] = medians(pairs[i].ours);
        theirs[i] = medians(pairs[i].theirs);
        std::printf("%s\n", pairs[i].work);
        show("ensemble", ours[i]);
        show(pairs[i].baselineName, theirs[i]);
        const double wall = ours[i].wall / theirs[i].wall;
        std::printf("  wall %.2fx, cpu %.2fx %s", wall, ours[i].cpu / theirs[i].cpu, pairs[i].baselineName);
        if (goals[i].text != nullptr)
            std::printf("   goal %s wall: %s", goals[i].text, wall <= goals[i].wall ? "met" : "NOT MET");
        std::printf("\n");
        if (!pairs[i].refCommand.empty()) {
            // The reference's command beside its own baseline where that is
            // `ensemble`, else beside the same baseline's runs.
            const Medians r = medians(pairs[i].refOurs);
            const Medians rb = pairs[i].refBaseline.empty() ? theirs[i] : medians(pairs[i].refTheirs);
            show("reference", r);
            if (!pairs[i].refBaseline.empty())
                show("reference's baseline", rb);
            std::printf("  reference wall %.2fx, cpu %.2fx %s\n", r.wall / rb.wall, r.cpu / rb.cpu,
                        pairs[i].baselineName);
        }
        if (i == 2) {
            // What no change of the print's own moves: cairo's pages follow the load.
            const Medians f = medians(floorRuns);
            show("cairo alone, the same pages", f);
            std::printf("  floor: the load and cairo's pages alone, wall %.2fx ensemble load\n",
                        (theirs[i].wall + f.wall) / theirs[i].wall);
        }
    }
    // Memory goals.
    const double mb = 1048576.0;
    const double loadGoal = 64 * mb + 4096.0 * 20000;
    std::printf("peak of the 20,000-sheet load %.1f MB, goal at most 64 MB plus 4 KB a section (%.1f MB): %s\n",
                ours[1].peak / mb, loadGoal / mb, ours[1].peak <= loadGoal ? "met" : "NOT MET");
    const double printGoal = 2 * theirs[2].peak + 64 * mb;
    std::printf("peak of the 20,000-sheet print %.1f MB, goal at most twice the load's plus 64 MB (%.1f MB): %s\n",
                ours[2].peak / mb, printGoal / mb, ours[2].peak <= printGoal ? "met" : "NOT MET");
    std::printf("load's memory a section, from the peaks at 3,000 and 20,000 sheets: %.0f bytes\n",
                (ours[1].peak - ours[0].peak) / 17000.0);
    if (haveVips)
        std::printf("peak of the view of 140 megapixels %.1f MB, goal under 200 MB: %s\n", ours[6].peak / mb,
                    ours[6].peak < 200 * mb ? "met" : "NOT MET");
    std::filesystem::remove(snapshot);
    std::filesystem::remove(thumbnail);
    return 0;
}

// Times whole processes, for the tool figures: standard input from and standard output to
// /dev/null, wall time per run, peak resident memory from the child's resource usage.
//
//   qxvw3_bench_tool time RUNS -- A ARGS... -- B ARGS...
//       one warm-up run of each, then RUNS runs of A and B taking turns; prints the medians and
//       the ratio A / B of the medians.
//   qxvw3_bench_tool memory LIMIT_KIB SMALL BIG -- CMD ARGS...
//       runs CMD with {} replaced by SMALL, then by BIG; met when both peaks stay below LIMIT_KIB
//       and the peak for BIG is at most 1 MiB above the peak for SMALL.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Result {
    bool ok = false;
    double ms = 0;
    long peakKib = 0;
};

Result Run(const std::vector<std::string> &command) {
    std::vector<char *> argv;
    for (const std::string &arg : command) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Result result;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(spawned));
        return result;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return result;
    result.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    result.peakKib = usage.ru_maxrss; // kilobytes on Linux
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!result.ok) std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    return result;
}

std::string Join(const std::vector<std::string> &command) {
    std::string text;
    for (const std::string &arg : command) text += (text.empty() ? "" : " ") + arg;
    return text;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Splits "-- A... -- B..." into commands.
std::vector<std::vector<std::string>> Commands(int argc, char **argv, int from) {
    std::vector<std::vector<std::string>> commands;
    for (int i = from; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) commands.emplace_back();
        else if (!commands.empty()) commands.back().push_back(argv[i]);
    }
    return commands;
}

int Time(int runs, const std::vector<std::vector<std::string>> &commands) {
    const std::size_t n = commands.size();
    std::vector<std::vector<double>> times(n);
    std::vector<long> peaks(n, 0);
    for (int round = -1; round < runs; ++round) // round -1 warms the page cache
        for (std::size_t c = 0; c < n; ++c) {
            const Result r = Run(commands[c]);
            if (!r.ok) return 1;
            if (round < 0) continue;
            times[c].push_back(r.ms);
            peaks[c] = std::max(peaks[c], r.peakKib);
        }
    std::vector<double> medians(n);
    for (std::size_t c = 0; c < n; ++c) {
        medians[c] = Median(times[c]);
        std::printf("%c: %-60s median %9.1f ms over %d runs, peak %ld KiB\n", static_cast<char>('A' + c),
                    Join(commands[c]).c_str(), medians[c], runs, peaks[c]);
    }
    if (n == 2) std::printf("ratio A / B of the medians: %.3f\n", medians[0] / medians[1]);
    return 0;
}

int Memory(long limitKib, const std::string &small, const std::string &big, const std::vector<std::string> &command) {
    long peaks[2] = {0, 0};
    const std::string files[2] = {small, big};
    for (int i = 0; i < 2; ++i) {
        std::vector<std::string> argv = command;
        for (std::string &arg : argv)
            if (arg == "{}") arg = files[i];
        const Result r = Run(argv);
        if (!r.ok) return 1;
        peaks[i] = r.peakKib;
        std::printf("%-60s peak %6ld KiB, %9.1f ms\n", Join(argv).c_str(), r.peakKib, r.ms);
    }
    const bool below = peaks[0] < limitKib && peaks[1] < limitKib;
    const bool flat = peaks[1] - peaks[0] <= 1024;
    std::printf("peak memory below %ld KiB: %s; growth from the small to the big document %ld KiB (<= 1024: %s)\n",
                limitKib, below ? "met" : "MISSED", peaks[1] - peaks[0], flat ? "met" : "MISSED");
    return 0;
}

int Usage(const char *self) {
    std::fprintf(stderr,
                 "usage: %s time RUNS -- A ARGS... [-- B ARGS...]\n"
                 "       %s memory LIMIT_KIB SMALL BIG -- CMD ARGS... ({} is the file)\n",
                 self, self);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "time") == 0) {
        const int runs = std::atoi(argv[2]);
        const auto commands = Commands(argc, argv, 3);
        if (runs < 1 || commands.empty() || commands.size() > 2) return Usage(argv[0]);
        for (const auto &c : commands)
            if (c.empty()) return Usage(argv[0]);
        return Time(runs, commands);
    }
    if (argc >= 6 && std::strcmp(argv[1], "memory") == 0) {
        const auto commands = Commands(argc, argv, 5);
        if (commands.size() != 1 || commands[0].empty()) return Usage(argv[0]);
        return Memory(std::atol(argv[2]), argv[3], argv[4], commands[0]);
    }
    return Usage(argv[0]);
}

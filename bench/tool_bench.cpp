// Times whole processes, for the tool figures: standard input from and standard output to
// /dev/null, wall time per run, peak resident memory from the child's resource usage.
//
//   qxvw3_bench_tool time RUNS [--per NA NB] -- A ARGS... -- B ARGS...
//       one warm-up run of each, then RUNS pairs of runs of A and B taking turns (the one going
//       first alternates); prints the medians, the ratio A / B of the medians and the median of
//       the pairs' ratios, the figure to believe on a machine whose speed shifts. With --per,
//       times are also given per item: A handles NA of them (files, say), B NB.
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

// The command as it is shown: a long list of files is cut short.
std::string Join(const std::vector<std::string> &command) {
    constexpr std::size_t kShown = 8;
    std::string text;
    for (std::size_t i = 0; i < command.size() && i < kShown; ++i) text += (text.empty() ? "" : " ") + command[i];
    if (command.size() > kShown) text += " ... (" + std::to_string(command.size() - kShown) + " more)";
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

int Time(int runs, const std::vector<std::vector<std::string>> &commands, const double per[2]) {
    const std::size_t n = commands.size();
    std::vector<std::vector<double>> times(n);
    std::vector<long> peaks(n, 0);
    std::vector<double> pairs;
    for (int round = -1; round < runs; ++round) { // round -1 warms the page cache
        double ms[2] = {0, 0};
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t c = round % 2 != 0 ? n - 1 - k : k;
            const Result r = Run(commands[c]);
            if (!r.ok) return 1;
            ms[c] = r.ms;
            if (round < 0) continue;
            times[c].push_back(r.ms);
            peaks[c] = std::max(peaks[c], r.peakKib);
        }
        if (round >= 0 && n == 2) pairs.push_back((ms[0] / per[0]) / (ms[1] / per[1]));
    }
    std::vector<double> medians(n);
    for (std::size_t c = 0; c < n; ++c) {
        medians[c] = Median(times[c]);
        std::printf("%c: %-60s median %9.1f ms over %d runs, peak %ld KiB", static_cast<char>('A' + c),
                    Join(commands[c]).c_str(), medians[c], runs, peaks[c]);
        if (per[c] != 1) std::printf(", %.3f ms per item (%.0f)", medians[c] / per[c], per[c]);
        std::printf("\n");
    }
    if (n == 2) {
        const char *what = per[0] != 1 || per[1] != 1 ? " per item" : "";
        std::printf("ratio A / B%s: of the medians %.3f, paired %.3f (pairs from %.3f to %.3f)\n", what,
                    (medians[0] / per[0]) / (medians[1] / per[1]), Median(pairs),
                    *std::min_element(pairs.begin(), pairs.end()), *std::max_element(pairs.begin(), pairs.end()));
    }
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
                 "usage: %s time RUNS [--per NA NB] -- A ARGS... [-- B ARGS...]\n"
                 "       %s memory LIMIT_KIB SMALL BIG -- CMD ARGS... ({} is the file)\n",
                 self, self);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "time") == 0) {
        const int runs = std::atoi(argv[2]);
        double per[2] = {1, 1};
        int from = 3;
        if (argc >= 6 && std::strcmp(argv[3], "--per") == 0) {
            per[0] = std::atof(argv[4]);
            per[1] = std::atof(argv[5]);
            from = 6;
            if (per[0] <= 0 || per[1] <= 0) return Usage(argv[0]);
        }
        const auto commands = Commands(argc, argv, from);
        if (runs < 1 || commands.empty() || commands.size() > 2) return Usage(argv[0]);
        for (const auto &c : commands)
            if (c.empty()) return Usage(argv[0]);
        return Time(runs, commands, per);
    }
    if (argc >= 6 && std::strcmp(argv[1], "memory") == 0) {
        const auto commands = Commands(argc, argv, 5);
        if (commands.size() != 1 || commands[0].empty()) return Usage(argv[0]);
        return Memory(std::atol(argv[2]), argv[3], argv[4], commands[0]);
    }
    return Usage(argv[0]);
}

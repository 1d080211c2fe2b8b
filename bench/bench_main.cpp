// The module's speed against the limits that the host interface sets, measured in one run:
// every figure has its baseline in this binary and is reported as a ratio of medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/documents.h"
#include "tests/support/test_heap.h"

namespace qxvw3::bench {

namespace {

struct Size {
    const char *name;
    std::size_t bytes;
};
constexpr Size kSizes[] = {
    {"64KiB", std::size_t{64} << 10},
    {"1MiB", std::size_t{1} << 20},
    {"16MiB", std::size_t{16} << 20},
    {"64MiB", std::size_t{64} << 20},
};
constexpr DocumentKind kKinds[] = {DocumentKind::Text, DocumentKind::Control};

// Each document is made once, when the first benchmark asks for it.
const std::vector<uint8_t> &Document(DocumentKind kind, std::size_t bytes) {
    static std::map<std::pair<DocumentKind, std::size_t>, std::vector<uint8_t>> cache;
    auto &doc = cache[{kind, bytes}];
    if (doc.empty()) doc = MakeDocument(kind, bytes);
    return doc;
}

// Whether saving and restoring the state at every chunk leaves the host's calls as they were;
// checked once per document.
bool ResumeKeepsCalls(DocumentKind kind, std::size_t bytes) {
    static std::map<std::pair<DocumentKind, std::size_t>, bool> verdicts;
    auto [it, fresh] = verdicts.try_emplace({kind, bytes}, false);
    if (fresh) {
        MemoryHostFile file(Document(kind, bytes));
        OpenDocument doc(&file);
        doc.Open();
        ResetCounts();
        doc.Convert();
        const CallCounts plain = Counts();
        doc.Rewind();
        ResetCounts();
        doc.ConvertResuming();
        const CallCounts resumed = Counts();
        it->second = std::memcmp(&plain, &resumed, sizeof plain) == 0;
    }
    return it->second;
}

// Allocations the module made while benchmarks ran open or convert; reported at the end.
std::size_t moduleAllocations = 0;

// One document as the benchmarks use it: the module's records over one in-memory file, and a
// second file over the same bytes for the baselines, so that neither moves the other's position.
struct Subject {
    explicit Subject(const std::vector<uint8_t> &bytes) : file(bytes), baseFile(bytes), doc(&file) { doc.Open(); }
    MemoryHostFile file;
    MemoryHostFile baseFile;
    OpenDocument doc;
};

using Work = void (*)(Subject &);
void OpenWork(Subject &s) { s.doc.Open(); }
void OpenBaseWork(Subject &s) { benchmark::DoNotOptimize(BaselineOpen(&s.baseFile)); }
void ConvertWork(Subject &s) {
    s.doc.Rewind();
    benchmark::DoNotOptimize(s.doc.Convert());
}
void ConvertBaseWork(Subject &s) { benchmark::DoNotOptimize(BaselineConvert(&s.baseFile)); }
void ResumeWork(Subject &s) {
    s.doc.Rewind();
    benchmark::DoNotOptimize(s.doc.ConvertResuming());
}

struct Figure {
    const char *name;
    Work work;
    bool module; // runs the module (its allocations are counted)
};
constexpr Figure kFigures[] = {
    {"open", &OpenWork, true},
    {"open_base", &OpenBaseWork, false},
    {"convert", &ConvertWork, true},
    {"convert_base", &ConvertBaseWork, false},
    {"resume", &ResumeWork, true},
};

// A figure and the one it is compared with. The pair benchmark times both in turns within every
// repetition, so that both see the same machine; the median of these ratios shows whether a ratio
// of medians was moved by load from elsewhere.
struct Comparison {
    const char *figure;
    const char *baseline;
    const char *what;
    Work figureWork;
    Work baselineWork;
};
constexpr Comparison kComparisons[] = {
    {"open", "open_base", "open vs read+memchr", &OpenWork, &OpenBaseWork},
    {"convert", "convert_base", "convert vs read+call", &ConvertWork, &ConvertBaseWork},
    {"resume", "convert", "resume vs convert", &ResumeWork, &ConvertWork},
};

std::string Name(const std::string &figure, DocumentKind kind, const char *size) {
    return figure + "/" + std::string(KindName(kind)) + "/" + size;
}

// Resuming is timed only where it was seen to change nothing.
bool Prepare(benchmark::State &state, Work work, DocumentKind kind, std::size_t bytes) {
    if (work != &ResumeWork || ResumeKeepsCalls(kind, bytes)) return true;
    state.SkipWithError("a resumed conversion made other calls than a plain one");
    return false;
}

void RunFigure(benchmark::State &state, const Figure &figure, DocumentKind kind, std::size_t bytes) {
    if (!Prepare(state, figure.work, kind, bytes)) return;
    Subject subject(Document(kind, bytes));
    const std::size_t before = testing::Heap().allocations;
    for (auto _ : state) figure.work(subject);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    if (figure.module) {
        const std::size_t made = testing::Heap().allocations - before;
        state.counters["allocs"] = static_cast<double>(made);
        moduleAllocations += made;
    }
}

void RunPair(benchmark::State &state, const Comparison &c, DocumentKind kind, std::size_t bytes) {
    if (!Prepare(state, c.figureWork, kind, bytes)) return;
    Subject subject(Document(kind, bytes));
    using Clock = std::chrono::steady_clock;
    Clock::duration figure{}, baseline{};
    bool figureFirst = true;
    for (auto _ : state) {
        // Taking turns at going first cancels what the first leaves in the caches for the second.
        for (int step = 0; step < 2; ++step) {
            const bool isFigure = (step == 0) == figureFirst;
            const Clock::time_point start = Clock::now();
            (isFigure ? c.figureWork : c.baselineWork)(subject);
            (isFigure ? figure : baseline) += Clock::now() - start;
        }
        figureFirst = !figureFirst;
    }
    if (baseline.count() > 0)
        state.counters["ratio"] = std::chrono::duration<double>(figure) / std::chrono::duration<double>(baseline);
}

// The cost per byte of the largest document against that of the reference one, timed in turns:
// each iteration works through the large document once and the reference one as many times as
// it takes to cover the same bytes.
void RunGrowthPair(benchmark::State &state, Work work, DocumentKind kind, const Size &size, const Size &reference) {
    Subject large(Document(kind, size.bytes));
    Subject small(Document(kind, reference.bytes));
    const std::size_t times = size.bytes / reference.bytes;
    using Clock = std::chrono::steady_clock;
    Clock::duration largeTime{}, smallTime{};
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        work(large);
        largeTime += Clock::now() - start;
        start = Clock::now();
        for (std::size_t i = 0; i < times; ++i) work(small);
        smallTime += Clock::now() - start;
    }
    if (smallTime.count() > 0)
        state.counters["ratio"] = std::chrono::duration<double>(largeTime) / std::chrono::duration<double>(smallTime);
}

constexpr const Size &kReference = kSizes[1];
constexpr const Size &kLargest = kSizes[std::size(kSizes) - 1];
struct Growth {
    const char *figure;
    Work work;
};
constexpr Growth kGrowths[] = {{"open", &OpenWork}, {"convert", &ConvertWork}};

void RegisterAll() {
    for (const Size &size : kSizes)
        for (DocumentKind kind : kKinds) {
            const std::size_t bytes = size.bytes;
            for (const Figure &figure : kFigures)
                benchmark::RegisterBenchmark(Name(figure.name, kind, size.name).c_str(),
                                             [&figure, kind, bytes](benchmark::State &state) {
                                                 RunFigure(state, figure, kind, bytes);
                                             })
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
            for (const Comparison &c : kComparisons)
                benchmark::RegisterBenchmark(Name(std::string("pair_") + c.figure, kind, size.name).c_str(),
                                             [&c, kind, bytes](benchmark::State &state) {
                                                 RunPair(state, c, kind, bytes);
                                             })
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
        }
    for (const Growth &g : kGrowths)
        for (DocumentKind kind : kKinds)
            benchmark::RegisterBenchmark(Name(std::string("pair_growth_") + g.figure, kind, kLargest.name).c_str(),
                                         [&g, kind](benchmark::State &state) {
                                             RunGrowthPair(state, g.work, kind, kLargest, kReference);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
}

// Passes every run on to the display reporter that the command line chose, and keeps the time
// per iteration and the paired ratio of every run so that the summary can take medians.
class SummaryReporter : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context &context) override { return display_->ReportContext(context); }
    void Finalize() override { display_->Finalize(); }
    void ReportRuns(const std::vector<Run> &runs) override {
        display_->ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const std::string &name = run.run_name.function_name;
            const double ns = run.GetAdjustedRealTime() * Nanoseconds(run.time_unit);
            const auto ratio = run.counters.find("ratio");
            const double paired = ratio == run.counters.end() ? -1 : ratio->second.value;
            if (run.run_type == Run::RT_Iteration) {
                times_[name].push_back(ns);
                ratios_[name].push_back(paired);
            } else if (run.aggregate_name == "median") {
                medianTime_[name] = ns;
                medianRatio_[name] = paired;
            }
        }
    }

    // The median time per iteration in nanoseconds; negative if the benchmark did not run.
    double MedianTime(const std::string &name) const { return Median(medianTime_, times_, name); }
    // The median paired ratio of a pair benchmark; negative if it did not run.
    double MedianRatio(const std::string &name) const { return Median(medianRatio_, ratios_, name); }

  private:
    static double Median(const std::map<std::string, double> &aggregated,
                         const std::map<std::string, std::vector<double>> &samples, const std::string &name) {
        if (auto it = aggregated.find(name); it != aggregated.end()) return it->second;
        auto it = samples.find(name);
        if (it == samples.end() || it->second.empty()) return -1;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

    static double Nanoseconds(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond: return 1;
        case benchmark::kMicrosecond: return 1e3;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kSecond: return 1e9;
        }
        return 1;
    }

    benchmark::BenchmarkReporter *display_ = benchmark::CreateDefaultDisplayReporter(); // not ours to free
    std::map<std::string, std::vector<double>> times_, ratios_;
    std::map<std::string, double> medianTime_, medianRatio_;
};

class Table {
  public:
    explicit Table(const SummaryReporter &reporter) : reporter_(reporter) {}

    double PerByte(const std::string &figure, DocumentKind kind, const Size &size) const {
        const double ns = reporter_.MedianTime(Name(figure, kind, size.name));
        return ns < 0 ? -1 : ns / static_cast<double>(size.bytes);
    }

    // ratio = value / base, checked against limit when there is one (limit 0: none). A missing
    // figure (filtered out) shows as "-".
    void Row(const char *figure, const std::string &what, const std::string &where, double value, double base,
             double paired, double limit) {
        std::printf("%-8s %-28s %-14s", figure, what.c_str(), where.c_str());
        if (value < 0 || base <= 0) {
            std::printf(" %9s %9s %7s\n", "-", "-", "-");
            return;
        }
        const double ratio = value / base;
        std::printf(" %9.3f %9.3f %7.3f", value, base, ratio);
        if (paired >= 0) std::printf(" %7.3f", paired);
        else std::printf(" %7s", "");
        if (limit > 0) {
            // The paired ratio decides where there is one: load from elsewhere moves it least.
            const bool met = (paired >= 0 ? paired : ratio) <= limit;
            std::printf("  <= %.2f %s", limit, met ? "met" : "MISSED");
            ++checked_;
            if (!met) ++missed_;
        }
        std::printf("\n");
    }

    int checked() const { return checked_; }
    int missed() const { return missed_; }

  private:
    const SummaryReporter &reporter_;
    int checked_ = 0;
    int missed_ = 0;
};

// The limits: open and convert (running text) within 1.3 of their baselines, resume within 5 %
// of the plain conversion, and the cost per byte of 64 MiB within 10 % of that of 1 MiB.
double Limit(const Comparison &c, DocumentKind kind) {
    if (std::strcmp(c.figure, "resume") == 0) return 1.05;
    if (std::strcmp(c.figure, "convert") == 0) return kind == DocumentKind::Text ? 1.30 : 0;
    return 1.30;
}

int PrintSummary(const SummaryReporter &reporter) {
    Table t(reporter);
    std::printf("\nSummary: ns per input byte (medians of the repetitions); ratio = figure / baseline of those\n"
                "medians; paired = median of the ratios timed in turns within each repetition, which the\n"
                "target is checked on where it is given\n");
    std::printf("%-8s %-28s %-14s %9s %9s %7s %7s  target\n", "figure", "measured vs baseline", "document", "ns/B",
                "base ns/B", "ratio", "paired");
    for (const Comparison &c : kComparisons)
        for (DocumentKind kind : kKinds)
            for (const Size &size : kSizes)
                t.Row(c.figure, c.what, std::string(KindName(kind)) + " " + size.name, t.PerByte(c.figure, kind, size),
                      t.PerByte(c.baseline, kind, size),
                      reporter.MedianRatio(Name(std::string("pair_") + c.figure, kind, size.name)), Limit(c, kind));

    // The baselines' own growth shows what the memory behind the host's file adds by itself.
    for (const char *figure : {"open", "convert", "open_base", "convert_base"})
        for (DocumentKind kind : kKinds)
            for (const Size &size : kSizes) {
                if (&size == &kReference) continue;
                const bool checked = &size == &kLargest && std::strstr(figure, "_base") == nullptr;
                const double paired =
                    checked ? reporter.MedianRatio(Name(std::string("pair_growth_") + figure, kind, size.name)) : -1;
                t.Row("growth", std::string(figure) + " " + size.name + " vs " + kReference.name,
                      std::string(KindName(kind)), t.PerByte(figure, kind, size), t.PerByte(figure, kind, kReference),
                      paired, checked ? 1.10 : 0);
            }

    // What the module adds to its baseline's time, per byte: memory behind a large file slows the
    // baseline and the module alike, and this part shows whether the module's own work grows.
    for (const Comparison &c : kComparisons) {
        if (std::strcmp(c.figure, "resume") == 0) continue;
        for (DocumentKind kind : kKinds) {
            const auto own = [&](const Size &size) {
                const double value = t.PerByte(c.figure, kind, size), base = t.PerByte(c.baseline, kind, size);
                return value < 0 || base < 0 ? -1 : value - base;
            };
            t.Row("growth", std::string(c.figure) + "-base 64MiB vs 1MiB", std::string(KindName(kind)),
                  own(kLargest), own(kReference), -1, 0);
        }
    }

    const bool noAllocations = moduleAllocations == 0;
    std::printf("\nallocations by the module during open and conversion: %zu (target 0: %s)\n", moduleAllocations,
                noAllocations ? "met" : "MISSED");
    std::printf("bytes per open document: %zu (ProcData %zu + LocalStream %zu)\n",
                ProcDataBytes() + LocalStreamBytes(), ProcDataBytes(), LocalStreamBytes());
    const int missed = t.missed() + (noAllocations ? 0 : 1);
    std::printf("targets: %d checked, %d missed\n", t.checked() + 1, missed);
    return missed;
}

} // namespace

} // namespace qxvw3::bench

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qxvw3::bench::RegisterAll();
    qxvw3::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    qxvw3::bench::PrintSummary(reporter);
    benchmark::Shutdown();
    return 0;
}

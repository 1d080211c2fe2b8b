#include "vw3/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "lib/charset/charset.h"
#include "lib/driver/conversion.h"
#include "lib/driver/detect.h"
#include "lib/error.h"
#include "lib/writers/info.h"
#include "lib/driver/input_file.h"
#include "lib/driver/module.h"
#include "lib/output/output.h"
#include "lib/document/page_model.h"
#include "vw3/measure.h"
#include "vw3/report.h"
#include "vw3/terminal.h"
#include "vw3/walk.h"

namespace vw3 {

namespace host = qxvw3::host;

namespace {

// Messages and the progress line share standard error.
class Console {
  public:
    Console(bool progress, bool steps)
        : progress_(progress), steps_(steps), columns_(progress ? TerminalColumns(2) : 0),
          start_(std::chrono::steady_clock::now()) {}

    bool steps() const { return steps_; }
    bool progress() const { return progress_; }
    // Where one long conversion stands, on the progress line.
    void Step(const std::string &name, const std::string &what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!steps_) return;
        std::fprintf(stderr, "\rvw3: %s: %s\x1b[K", name.c_str(), what.c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    void Say(const std::string &message) {
        std::lock_guard<std::mutex> lock(mutex_);
        ClearProgress();
        std::fprintf(stderr, "vw3: %s\n", message.c_str());
        ShowProgress(true);
    }
    // The walk that counts the files has got so far, or to the end.
    void Total(uint64_t files, uint64_t bytes, bool known) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.totalKnown = known;
        state_.total = files;
        state_.bytesTotal = bytes;
    }
    void Started(const std::string &name) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_.current = name;
        ShowProgress(false);
    }
    void Done(uint64_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++state_.done;
        state_.bytesDone += bytes;
        if (!state_.totalKnown) state_.bytesTotal = std::max(state_.bytesTotal, state_.bytesDone);
        if (!progress_) ClearProgress(); // a document's steps
        ShowProgress(state_.done == 1 || (state_.totalKnown && state_.done == state_.total));
    }
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        ClearProgress();
        progress_ = false;
    }

  private:
    // At most ten lines a second, but always the first file and the last.
    void ShowProgress(bool now) {
        if (!progress_) return;
        const auto t = std::chrono::steady_clock::now();
        if (!now && shown_ && t - lastShown_ < std::chrono::milliseconds(100)) return;
        lastShown_ = t;
        state_.seconds = std::chrono::duration<double>(t - start_).count();
        std::fprintf(stderr, "\r%s\x1b[K", ProgressLine(state_, columns_).c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void ClearProgress() {
        if (!shown_) return;
        std::fputs("\r\x1b[K", stderr);
        shown_ = false;
    }

    std::mutex mutex_;
    bool progress_, steps_, shown_ = false;
    std::size_t columns_;
    std::chrono::steady_clock::time_point start_, lastShown_{};
    ProgressState state_;
};

enum class Target { kStdout, kFile, kNull };

// What every job of a run shares.
struct Context {
    const Options &options;
    const host::Module &module;
    const host::WriterOptions writer;
    Console &console;
    std::atomic<bool> utf8Said{false};
    const std::vector<std::string> includes = options.includePatterns();
};

std::unique_ptr<host::InputFile> OpenInput(const std::string &input) {
    return input == "-" ? host::InputFile::ReadAll(0, InputName(input)) : host::InputFile::Open(input);
}

// The one place an output is opened. Throws host::OutputError.
std::unique_ptr<host::Output> OpenOutput(Target target, const std::string &path, int spool) {
    if (target == Target::kNull) return std::make_unique<host::NullOutput>();
    if (spool >= 0) return std::make_unique<host::FdOutput>(spool, "a temporary file", false);
    if (target == Target::kStdout) return std::make_unique<host::FdOutput>(1, "standard output", false);
    return host::OpenOutputFile(path);
}

const char *JudgementName(host::Confidence c) {
    switch (c) {
    case host::Confidence::kNone: return "none";
    case host::Confidence::kLikely: return "likely";
    case host::Confidence::kCertain: return "certain";
    }
    return "none";
}

// The directories an output of the mirrored tree goes into.
void MakeDirectories(const std::string &file) {
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string dir = file.substr(0, slash);
    if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST) return;
    if (errno != ENOENT) throw host::OutputError("cannot create directory " + dir + ": " + std::strerror(errno));
    MakeDirectories(dir);
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        throw host::OutputError("cannot create directory " + dir + ": " + std::strerror(errno));
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool NotOlder(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

std::string Patterns(const std::vector<std::string> &patterns) {
    std::string s;
    for (const std::string &p : patterns) s += (s.empty() ? "" : " ") + p;
    return s;
}

struct Outcome {
    Record record;
    bool failed = false;
};

// Takes one file to its end: judged, converted or not, its record filled. Reports its errors.
// spool: the descriptor the output waits in (parallel runs to standard output), else -1.
Outcome RunJob(Context &c, const Entry &e, int spool) {
    const auto started = std::chrono::steady_clock::now();
    const Options &o = c.options;
    Outcome result;
    Record &r = result.record;
    r.path = e.path;
    auto finish = [&](Status status, std::string message) {
        r.status = status;
        if (status == Status::kSkipped) r.reason = std::move(message);
        else if (status == Status::kFailed) {
            r.error = message;
            c.console.Say(message);
            result.failed = true;
        }
        r.ms = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
        return result;
    };
    if (e.settled) {
        if (e.status != Status::kFailed && e.say) c.console.Say(e.message);
        return finish(e.status, e.message);
    }
    const Target target = o.null ? Target::kNull : e.output.empty() ? Target::kStdout : Target::kFile;
    try {
        const std::unique_ptr<host::InputFile> file = OpenInput(e.path);
        r.size = file->size();
        const std::vector<uint8_t> prefix = file->Prefix(host::kJudgedPrefix);
        const host::Confidence judged = host::Judge(prefix.data(), prefix.size());
        r.detection = JudgementName(judged);
        if (!o.report.empty()) {
            if (e.path == "-") {
                const std::vector<uint8_t> all = file->Prefix(file->size());
                r.sha256 = Sha256OfBytes(all.data(), all.size());
            } else {
                r.sha256 = Sha256OfFile(e.path);
            }
        }
        // Taken: a file named on the command line that looks like a document; in a walk, a file
        // with the format's own marks, and plain text whose name is included.
        if (e.found && judged != host::Confidence::kCertain) {
            const std::string name = e.path.substr(e.path.rfind('/') + 1);
            if (judged == host::Confidence::kNone && !o.force)
                return finish(Status::kSkipped, "does not look like a Volkswriter 3 document");
            if (!Included(c.includes, name))
                return finish(Status::kSkipped, std::string(judged == host::Confidence::kLikely ? "plain text" : "not a document") +
                                                    " whose name matches no --include pattern (" +
                                                    Patterns(c.includes) + ")");
        } else if (!e.found && judged == host::Confidence::kNone && !o.force) {
            return finish(Status::kFailed,
                          file->name() + ": does not look like a Volkswriter 3 document (use --force to convert it anyway)");
        }
        if (!o.charsetGiven() && host::LooksLikeUtf8(prefix.data(), prefix.size()) && !c.utf8Said.exchange(true))
            c.console.Say(file->name() + " looks like UTF-8 text: --charset UTF-8 may be wanted");
        if (target == Target::kFile) {
            struct stat in {}, out {};
            const bool inKnown = e.path != "-" && ::stat(e.path.c_str(), &in) == 0;
            if (inKnown && ::stat(e.output.c_str(), &out) == 0) {
                if (SameFile(in, out))
                    return finish(Status::kFailed, "refusing to write " + e.output + ": it is the input " + e.path);
                if (o.update && S_ISREG(out.st_mode) && NotOlder(out.st_mtim, in.st_mtim)) {
                    r.output = e.output;
                    return finish(Status::kUpToDate, {});
                }
            }
            if (e.found) MakeDirectories(e.output);
        }
        // Declared before the sink, which writes into it: an output dropped by a throw is
        // abandoned, and a file it was to replace stays as it was.
        const std::unique_ptr<host::Output> out = OpenOutput(target, e.output, spool);
        host::WriterOptions writer = c.writer;
        host::ConvertOptions convert;
        // A document format takes whole pages in one VwStreamRead: a converter has no use for a
        // call per paragraph, and the module then sends each paragraph's layout and level only
        // where they change. The trace and the count show the calls as they come a paragraph a
        // call.
        const bool pages = o.format->pagesAtOnce;
        if (pages) convert.breakPolicy = [](int32_t kind) -> int16_t { return kind == 2 ? 1 : 0; };
        if (c.console.steps()) {
            // The conversion's share is the module's read position in the file; what follows the
            // document's end the writer tells.
            const std::string name = InputName(e.path);
            writer.progress = [&c, name](const std::string &what) { c.console.Step(name, what); };
            c.console.Step(name, "converting 0%");
            convert.breakPolicy = [&c, name, input = file.get(), pages, shown = 0](int32_t kind) mutable -> int16_t {
                const uint64_t size = input->size() == 0 ? 1 : input->size();
                const int percent = static_cast<int>(std::min<uint64_t>(100, uint64_t{input->position()} * 100 / size));
                if (percent != shown) {
                    shown = percent;
                    c.console.Step(name, "converting " + std::to_string(percent) + "%");
                }
                return !pages || kind == 2 ? 1 : 0;
            };
        }
        const std::unique_ptr<host::Sink> sink = host::MakeWriter(*o.format, c.module, *file, *out, writer);
        if (o.report.empty()) {
            host::Convert(c.module, *file, *sink, convert);
        } else {
            MeasuringSink measured(*sink, o.writer.charset);
            host::Convert(c.module, *file, measured, convert);
            r.pages = measured.pages();
            r.unmapped = measured.unmapped();
        }
        if (!out->Close()) throw host::OutputError(out->error());
        r.output = target == Target::kFile ? e.output : target == Target::kStdout ? "-" : "";
    } catch (const std::exception &ex) {
        r.pages.reset();
        r.unmapped.reset();
        return finish(Status::kFailed, ex.what());
    }
    return finish(Status::kConverted, {});
}

// ---- Before anything is converted ---------------------------------------------------------

bool AnyDirectory(const std::vector<std::string> &inputs) {
    return std::any_of(inputs.begin(), inputs.end(), [](const std::string &input) {
        struct stat st {};
        return input != "-" && ::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    });
}

bool IsDirectory(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Checks of the command line against the file system and the terminal. Returns an exit code,
// or -1 to go on.
int Validate(const Options &o) {
    if (!host::Decoder::Known(o.writer.charset)) return Usage(host::Decoder::Unknown(o.writer.charset));
    // A walk may find any number of files.
    const bool several = o.inputs.size() > 1 || (o.recursive && AnyDirectory(o.inputs));
    const bool toStdout = ToStandardOutput(o);
    if (toStdout) {
        if (RefuseBinaryOutput(o, ::isatty(1) == 1)) {
            std::fprintf(stderr,
                         "vw3: %s is a binary format: not writing it to a terminal (use -o FILE, or redirect "
                         "standard output)\n",
                         o.format->name);
            return kExitUsage;
        }
        // Packages one after the other in one stream are no package a program can open.
        if (o.format->binary && !o.null && several) {
            return Usage(std::string(o.format->name) +
                         " writes one package per input: with several inputs, -o names an existing directory");
        }
        return -1;
    }
    const bool toDirectory = IsDirectory(o.output);
    if (o.format->make == nullptr && toDirectory) {
        return Usage("-o " + o.output + ": info writes one report, to a file or standard output, not into a directory");
    }
    if (!toDirectory && o.output.back() == '/') {
        std::string stripped = o.output;
        while (stripped.size() > 1 && stripped.back() == '/') stripped.pop_back();
        struct stat st {};
        std::fprintf(stderr, "vw3: cannot write %s: %s\n", o.output.c_str(),
                     ::stat(stripped.c_str(), &st) == 0 ? "not a directory" : "no such directory");
        return kExitInputFailed;
    }
    if (!toDirectory && several) {
        return Usage("-o " + o.output + ": with several inputs, -o names an existing directory");
    }
    return -1;
}

// ---- Running the jobs ---------------------------------------------------------------------

// Where the report goes: a file, replaced once it is whole, or standard output, a line at a time.
class ReportOut {
  public:
    explicit ReportOut(const Options &o) {
        if (o.report.empty()) return;
        if (o.report == "-") {
            out_ = std::make_unique<host::FdOutput>(1, "standard output", false);
            flushEach_ = true;
        } else {
            out_ = host::OpenOutputFile(o.report);
        }
    }
    void Write(const Record &r) {
        if (out_ == nullptr) return;
        out_->Write(JsonLine(r));
        if (flushEach_) out_->Finish();
    }
    // "" when all went well, else the error.
    std::string Close() {
        if (out_ == nullptr || out_->Close()) return {};
        return out_->error();
    }

  private:
    std::unique_ptr<host::Output> out_;
    bool flushEach_ = false;
};

// Copies a spooled output to standard output; returns whether it got there.
bool CopySpool(int fd) {
    char buffer[1 << 16];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        at += n;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(1, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
    }
    return true;
}

// Empties a spool for the next output of its slot.
bool EmptySpool(int fd) { return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0; }

// What the run has told so far, in input order.
struct Emitter {
    Context &c;
    ReportOut &report;
    Tally tally;
    bool failed = false;
    bool written = true; // standard output

    void Emit(const Entry &e, const Outcome &o, int spool) {
        // What a job wrote, a failed one's too, as a serial run would have written it as it went.
        if (spool >= 0 && written && !CopySpool(spool)) {
            c.console.Say(std::string("cannot write standard output: ") + std::strerror(errno));
            written = false;
        }
        // Emptied whatever became of the copy: once standard output has failed, the outputs
        // still to come must not pile up in the spools.
        if (spool >= 0 && !EmptySpool(spool) && written) {
            c.console.Say(std::string("cannot empty a spooled output: ") + std::strerror(errno));
            written = false;
        }
        report.Write(o.record);
        tally.Add(o.record.status);
        failed = failed || o.failed;
        c.console.Done(o.record.size.value_or(e.size));
    }
};

// Several workers take the files in turn, at most 2 x workers of them ahead of the one told
// last; the records, and the outputs to standard output, come out in input order. An output to
// standard output waits in a spool of its slot, a temporary file used again and again: the
// spools and the files open are bounded by the window, whatever the number of inputs.
void RunParallel(Context &c, Walker &walker, Emitter &emitter, unsigned workers, bool spool) {
    const std::size_t window = 2 * std::size_t{workers};
    struct Slot {
        Entry entry;
        Outcome outcome;
        bool done = false;
        FILE *spool = nullptr;
    };
    std::vector<Slot> slots(window);
    std::mutex mutex;
    // Workers wait for room in the window, the writer for the slot it tells next: each is woken
    // for its own reason only, so that short jobs do not spend their time waking all the others.
    std::condition_variable room, next;
    uint64_t taken = 0, told = 0;
    bool exhausted = false;
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (;;) {
                std::unique_lock<std::mutex> lock(mutex);
                room.wait(lock, [&] { return exhausted || taken < told + window; });
                if (exhausted) return;
                const uint64_t seq = taken;
                Slot &slot = slots[seq % window];
                if (!walker.Next(slot.entry)) {
                    exhausted = true;
                    room.notify_all();
                    next.notify_one();
                    return;
                }
                ++taken;
                slot.done = false;
                int fd = -1;
                std::string spoolError;
                if (spool && !slot.entry.settled) {
                    if (slot.spool == nullptr) slot.spool = std::tmpfile();
                    if (slot.spool != nullptr) fd = ::fileno(slot.spool);
                    else spoolError = std::string("cannot create a temporary file: ") + std::strerror(errno);
                }
                lock.unlock();
                c.console.Started(InputName(slot.entry.path));
                Outcome outcome;
                if (!spoolError.empty()) {
                    outcome.record.path = slot.entry.path;
                    outcome.record.error = spoolError;
                    outcome.failed = true;
                    c.console.Say(spoolError);
                } else {
                    outcome = RunJob(c, slot.entry, fd);
                }
                lock.lock();
                slot.outcome = std::move(outcome);
                slot.done = true;
                if (seq == told) next.notify_one();
            }
        });
    }
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex);
        next.wait(lock, [&] { return (told < taken && slots[told % window].done) || (exhausted && told == taken); });
        if (told == taken) break;
        Slot &slot = slots[told % window];
        lock.unlock();
        emitter.Emit(slot.entry, slot.outcome, slot.spool != nullptr && !slot.entry.settled ? ::fileno(slot.spool) : -1);
        lock.lock();
        slot.done = false;
        ++told;
        room.notify_one();
    }
    for (std::thread &t : threads) t.join();
    for (Slot &slot : slots)
        if (slot.spool != nullptr) std::fclose(slot.spool);
}

// The progress line's total: a walk of its own, which only counts, while the conversions go on;
// the files named alone are counted at once.
class Counter {
  public:
    Counter(const Options &o, Console &console) : walker_(o), console_(console) {
        if (!o.recursive) {
            Entry e;
            uint64_t files = 0, bytes = 0;
            while (walker_.Next(e)) ++files, bytes += e.size;
            console_.Total(files, bytes, true);
            return;
        }
        thread_ = std::thread([this] {
            Entry e;
            uint64_t files = 0, bytes = 0;
            while (!stop_.load() && walker_.Next(e)) {
                ++files;
                bytes += e.size;
                if (files % 256 == 0) console_.Total(files, bytes, false);
            }
            if (!stop_.load()) console_.Total(files, bytes, true);
        });
    }
    ~Counter() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

  private:
    Walker walker_;
    Console &console_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

int RunConversions(Context &c) {
    const Options &o = c.options;
    std::unique_ptr<ReportOut> report;
    try {
        report = std::make_unique<ReportOut>(o);
    } catch (const host::Error &e) {
        c.console.Say(e.what());
        return kExitInputFailed;
    }
    Walker walker(o);
    Emitter emitter{c, *report, {}};
    {
        std::unique_ptr<Counter> counter;
        if (c.console.progress()) counter = std::make_unique<Counter>(o, c.console);
        if (o.jobs <= 1) {
            Entry e;
            while (walker.Next(e)) {
                c.console.Started(InputName(e.path));
                emitter.Emit(e, RunJob(c, e, -1), -1);
            }
        } else {
            RunParallel(c, walker, emitter, o.jobs, !o.null && ToStandardOutput(o));
        }
    }
    c.console.Finish();
    if (const std::string error = report->Close(); !error.empty()) {
        c.console.Say(error);
        emitter.failed = true;
    }
    if (o.recursive || !o.report.empty() || o.update) {
        std::string summary = emitter.tally.Summary();
        if (emitter.tally.skipped != 0 && o.report.empty()) summary += " (--report FILE tells why each was skipped)";
        c.console.Say(summary);
    }
    return emitter.failed || !emitter.written ? kExitInputFailed : kExitOk;
}

// info: one report of the module and of each input, into one output.
int RunInfo(Context &c) {
    const Options &o = c.options;
    const Target target = o.null ? Target::kNull : ToStandardOutput(o) ? Target::kStdout : Target::kFile;
    if (target == Target::kFile) {
        struct stat out {};
        if (::stat(o.output.c_str(), &out) == 0) {
            for (const std::string &input : o.inputs) {
                struct stat in {};
                if (input != "-" && ::stat(input.c_str(), &in) == 0 && SameFile(in, out)) {
                    c.console.Say("refusing to write " + o.output + ": it is the input " + input);
                    return kExitInputFailed;
                }
            }
        }
    }
    std::unique_ptr<host::Output> out;
    try {
        out = OpenOutput(target, o.output, -1);
    } catch (const host::Error &e) {
        c.console.Say(e.what());
        return kExitInputFailed;
    }
    int code = kExitOk;
    host::WriteModuleInfo(c.module, *out);
    for (const std::string &input : o.inputs) {
        try {
            host::WriteDocumentInfo(c.module, *OpenInput(input), *out);
        } catch (const host::Error &e) {
            c.console.Say(e.what());
            code = kExitInputFailed;
        }
    }
    if (!out->Close()) {
        c.console.Say(out->error());
        code = kExitInputFailed;
    }
    return code;
}

} // namespace

int Run(const Options &options) {
    if (const int code = Validate(options); code >= 0) return code;

    std::unique_ptr<host::Module> module;
    try {
        module = std::make_unique<host::Module>(host::LocateModule(options.module));
        // A package format's writers come from the package library: one that cannot be loaded
        // is the setup's fault, like the module, not any input's.
        if (options.format->binary) host::LoadPackageWriters();
    } catch (const host::Error &e) {
        std::fprintf(stderr, "vw3: %s\n", e.what());
        return kExitModule;
    }

    const bool toTerminal = ToStandardOutput(options) && !options.null && ::isatty(1) == 1;
    const Terminal output = ToStandardOutput(options) && !options.null ? TerminalOf(1) : Terminal{};
    // A walk may find any number of files.
    const std::size_t inputs = options.recursive ? std::max<std::size_t>(2, options.inputs.size()) : options.inputs.size();
    Console console(options.format->make != nullptr && ShowProgress(inputs, TerminalOf(2), output),
                    ShowSteps(options.format->binary, options.jobs, TerminalOf(2), output));
    Context context{options, *module, WriterOptions(options, toTerminal, std::getenv("NO_COLOR")), console};
    return options.format->make == nullptr ? RunInfo(context) : RunConversions(context);
}

} // namespace vw3

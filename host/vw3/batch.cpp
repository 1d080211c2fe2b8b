#include "vw3/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "vw3/terminal.h"

namespace vw3 {

namespace host = qxvw3::host;

namespace {

// Messages and the progress line share standard error.
class Console {
  public:
    Console(std::size_t total, bool progress, bool steps) : total_(total), progress_(progress), steps_(steps) {}

    bool steps() const { return steps_; }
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
        ShowProgress();
    }
    void Done(const std::string &name) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        last_ = name;
        if (!progress_) ClearProgress(); // a document's steps
        ShowProgress();
    }
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        ClearProgress();
        progress_ = false;
    }

  private:
    void ShowProgress() {
        if (!progress_ || done_ == 0) return;
        std::fprintf(stderr, "\rvw3: %zu/%zu %s\x1b[K", done_, total_, last_.c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    void ClearProgress() {
        if (!shown_) return;
        std::fputs("\r\x1b[K", stderr);
        shown_ = false;
    }

    std::mutex mutex_;
    std::size_t total_, done_ = 0;
    bool progress_, steps_, shown_ = false;
    std::string last_;
};

struct Identity {
    dev_t device;
    ino_t inode;
    auto operator<=>(const Identity &) const = default;
};

bool IdentityOf(const std::string &path, Identity &id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

bool IsDirectory(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "dir/name.vw3" -> "name"; "-" -> "stdin".
std::string Stem(const std::string &input) {
    if (input == "-") return "stdin";
    std::string base = input;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (const std::size_t slash = base.rfind('/'); slash != std::string::npos) base.erase(0, slash + 1);
    if (const std::size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
    return base;
}

enum class Target { kStdout, kFile, kNull };

struct Job {
    std::string input;
    Target target = Target::kStdout;
    std::string outPath;   // kFile
    std::string refusal;   // set before the run: this input is not converted
    bool failed = false;
    FILE *spool = nullptr; // parallel runs to standard output: the output waits here
    bool done = false;
};

// What every job of a run shares.
struct Context {
    const Options &options;
    const host::Module &module;
    const host::WriterOptions writer;
    Console &console;
    std::atomic<bool> utf8Said{false};
};

std::unique_ptr<host::InputFile> OpenInput(const std::string &input) {
    return input == "-" ? host::InputFile::ReadAll(0, InputName(input)) : host::InputFile::Open(input);
}

// The one place an output is opened. Throws host::OutputError.
std::unique_ptr<host::Output> OpenOutput(Target target, const std::string &path, FILE *spool) {
    if (target == Target::kNull) return std::make_unique<host::NullOutput>();
    if (spool != nullptr) return std::make_unique<host::FdOutput>(::fileno(spool), "a temporary file", false);
    if (target == Target::kStdout) return std::make_unique<host::FdOutput>(1, "standard output", false);
    return host::OpenOutputFile(path);
}

// Whether to convert the input: it looks like a document, or --force says so. Says once per run
// when the documents seem to be UTF-8 and no character set was given.
bool Admit(Context &c, const host::InputFile &file) {
    const std::vector<uint8_t> prefix = file.Prefix(host::kJudgedPrefix);
    if (!c.options.force && host::Judge(prefix.data(), prefix.size()) == host::Confidence::kNone) {
        c.console.Say(file.name() + ": does not look like a Volkswriter 3 document (use --force to convert it anyway)");
        return false;
    }
    if (!c.options.charsetGiven() && host::LooksLikeUtf8(prefix.data(), prefix.size()) && !c.utf8Said.exchange(true))
        c.console.Say(file.name() + " looks like UTF-8 text: --charset UTF-8 may be wanted");
    return true;
}

// Converts one input; reports its errors.
void RunJob(Context &c, Job &job) {
    if (!job.refusal.empty()) {
        c.console.Say(job.refusal);
        job.failed = true;
        return;
    }
    try {
        const std::unique_ptr<host::InputFile> file = OpenInput(job.input);
        if (!Admit(c, *file)) {
            job.failed = true;
            return;
        }
        // Declared before the sink, which writes into it: an output dropped by a throw is
        // abandoned, and a file it was to replace stays as it was.
        const std::unique_ptr<host::Output> out = OpenOutput(job.target, job.outPath, job.spool);
        host::WriterOptions writer = c.writer;
        host::ConvertOptions convert;
        // A document format takes whole pages in one VwStreamRead: a converter has no use for a
        // call per paragraph, and the module then sends each paragraph's layout and level only
        // where they change. The trace and the count show the calls as they come a paragraph a
        // call.
        const bool pages = c.options.format->pagesAtOnce;
        if (pages) convert.breakPolicy = [](int32_t kind) -> int16_t { return kind == 2 ? 1 : 0; };
        if (c.console.steps()) {
            // The conversion's share is the module's read position in the file; what follows the
            // document's end the writer tells.
            const std::string name = InputName(job.input);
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
        const std::unique_ptr<host::Sink> sink = host::MakeWriter(*c.options.format, c.module, *file, *out, writer);
        host::Convert(c.module, *file, *sink, convert);
        if (!out->Close()) throw host::OutputError(out->error());
    } catch (const std::exception &e) {
        c.console.Say(e.what());
        job.failed = true;
        return;
    }
    c.console.Done(InputName(job.input));
}

// ---- Before anything is converted ---------------------------------------------------------

// Checks of the command line against the file system and the terminal. Returns an exit code,
// or -1 to go on.
int Validate(const Options &o) {
    if (!host::Decoder::Known(o.writer.charset)) return Usage(host::Decoder::Unknown(o.writer.charset));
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
        if (o.format->binary && !o.null && o.inputs.size() > 1) {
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
    if (!toDirectory && o.inputs.size() > 1) {
        return Usage("-o " + o.output + ": with several inputs, -o names an existing directory");
    }
    return -1;
}

class InputIdentities {
  public:
    explicit InputIdentities(const std::vector<std::string> &inputs) {
        for (const std::string &input : inputs) {
            Identity id{};
            if (input != "-" && IdentityOf(input, id)) byId_.emplace(id, input);
        }
    }
    // Why the output path may not be written: it is an input. Empty when it may.
    std::string Refusal(const std::string &path) const {
        Identity id{};
        if (!IdentityOf(path, id)) return {};
        const auto it = byId_.find(id);
        return it == byId_.end() ? std::string() : "refusing to write " + path + ": it is the input " + it->second;
    }

  private:
    std::map<Identity, std::string> byId_;
};

// Where each output goes; the ones that would overwrite an input, or an output of the same run,
// are refused.
std::vector<Job> PlanJobs(const Options &o) {
    const InputIdentities inputs(o.inputs);
    const bool toStdout = ToStandardOutput(o);
    const bool toDirectory = !toStdout && IsDirectory(o.output);
    Identity stdoutId{};
    bool stdoutIsFile = false;
    if (struct stat st {}; ::fstat(1, &st) == 0 && S_ISREG(st.st_mode)) {
        stdoutId = {st.st_dev, st.st_ino};
        stdoutIsFile = true;
    }
    std::vector<Job> jobs(o.inputs.size());
    std::set<std::string> outNames;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Job &job = jobs[i];
        job.input = o.inputs[i];
        if (o.null) {
            job.target = Target::kNull;
        } else if (toStdout) {
            job.target = Target::kStdout;
            Identity id{};
            if (stdoutIsFile && job.input != "-" && IdentityOf(job.input, id) && id == stdoutId)
                job.refusal = "refusing to write standard output: it is the input " + job.input;
        } else {
            job.target = Target::kFile;
            job.outPath = toDirectory ? o.output + "/" + Stem(job.input) + o.format->extension : o.output;
            job.refusal = inputs.Refusal(job.outPath);
            if (job.refusal.empty() && !outNames.insert(job.outPath).second)
                job.refusal = "refusing to write " + job.outPath + " again (two inputs of the same name)";
        }
    }
    return jobs;
}

// ---- Running the jobs ---------------------------------------------------------------------

bool CopySpool(FILE *spool) {
    std::rewind(spool);
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, spool)) > 0)
        if (std::fwrite(buffer, 1, n, stdout) != n) return false;
    return std::fflush(stdout) == 0;
}

void CreateSpools(std::vector<Job> &jobs) {
    for (Job &job : jobs) {
        if (!job.refusal.empty()) continue;
        job.spool = std::tmpfile();
        if (job.spool == nullptr) job.refusal = std::string("cannot create a temporary file: ") + std::strerror(errno);
    }
}

// Several workers take the jobs in turn. Outputs to standard output wait in temporary files and
// are copied out in input order, each as soon as it and those before it are done. Returns false
// when standard output could not be written.
bool RunParallel(Context &c, std::vector<Job> &jobs, unsigned workers, bool spool) {
    if (spool) CreateSpools(jobs);
    std::atomic<std::size_t> next{0};
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
                RunJob(c, jobs[i]);
                std::lock_guard<std::mutex> lock(doneMutex);
                jobs[i].done = true;
                doneSignal.notify_all();
            }
        });
    }
    bool written = true;
    if (spool) {
        for (Job &job : jobs) {
            std::unique_lock<std::mutex> lock(doneMutex);
            doneSignal.wait(lock, [&] { return job.done; });
            lock.unlock();
            if (job.spool == nullptr) continue;
            if (written && !CopySpool(job.spool)) {
                c.console.Say(std::string("cannot write standard output: ") + std::strerror(errno));
                written = false;
            }
            std::fclose(job.spool);
            job.spool = nullptr;
        }
    }
    for (std::thread &t : threads) t.join();
    return written;
}

int RunConversions(Context &c) {
    std::vector<Job> jobs = PlanJobs(c.options);
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(c.options.jobs, jobs.size()));
    bool written = true;
    if (workers <= 1) {
        for (Job &job : jobs) RunJob(c, job);
    } else {
        written = RunParallel(c, jobs, workers, !c.options.null && ToStandardOutput(c.options));
    }
    c.console.Finish();
    const bool failed = !written || std::any_of(jobs.begin(), jobs.end(), [](const Job &j) { return j.failed; });
    return failed ? kExitInputFailed : kExitOk;
}

// info: one report of the module and of each input, into one output.
int RunInfo(Context &c) {
    const Options &o = c.options;
    const Target target = o.null ? Target::kNull : ToStandardOutput(o) ? Target::kStdout : Target::kFile;
    if (target == Target::kFile) {
        if (const std::string refusal = InputIdentities(o.inputs).Refusal(o.output); !refusal.empty()) {
            c.console.Say(refusal);
            return kExitInputFailed;
        }
    }
    std::unique_ptr<host::Output> out;
    try {
        out = OpenOutput(target, o.output, nullptr);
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
    Console console(options.inputs.size(), ShowProgress(options.inputs.size(), TerminalOf(2), output),
                    ShowSteps(options.format->binary, options.jobs, TerminalOf(2), output));
    Context context{options, *module, WriterOptions(options, toTerminal, std::getenv("NO_COLOR")), console};
    return options.format->make == nullptr ? RunInfo(context) : RunConversions(context);
}

} // namespace vw3

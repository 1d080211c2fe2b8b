#include "vw3/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "lib/charset.h"
#include "lib/conversion.h"
#include "lib/error.h"
#include "lib/html_renderer.h"
#include "lib/info.h"
#include "lib/input_file.h"
#include "lib/module.h"
#include "lib/output.h"
#include "lib/text_renderer.h"
#include "lib/trace_sink.h"

namespace vw3 {

namespace host = qxvw3::host;

namespace {

// Messages and the progress line share standard error.
class Console {
  public:
    Console(std::size_t total) : total_(total), progress_(total > 1 && ::isatty(2) == 1) {}

    void Error(const std::string &message) {
        std::lock_guard<std::mutex> lock(mutex_);
        ClearProgress();
        std::fprintf(stderr, "vw3: %s\n", message.c_str());
        ShowProgress();
    }
    void Done(const std::string &name) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        last_ = name;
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
    bool progress_, shown_ = false;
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

class Batch {
  public:
    Batch(const Options &o, const host::Module &m, Console &c) : options_(o), module_(m), console_(c) {}

    // Converts one input; reports its errors.
    void RunJob(Job &job);

  private:
    std::unique_ptr<host::Sink> MakeSink(host::Output &out) const;

    const Options &options_;
    const host::Module &module_;
    Console &console_;
};

std::unique_ptr<host::Sink> Batch::MakeSink(host::Output &out) const {
    host::RenderOptions r;
    r.charset = options_.charset;
    r.wrap = options_.wrap;
    r.commands = options_.commands;
    switch (options_.format) {
    case Format::kText: return std::make_unique<host::TextRenderer>(out, r);
    case Format::kHtml: return std::make_unique<host::HtmlRenderer>(out, r);
    case Format::kTrace: return std::make_unique<host::TraceSink>(out);
    case Format::kCount: return std::make_unique<host::CountSink>(out);
    case Format::kInfo: break;
    }
    return std::make_unique<host::Sink>();
}

void Batch::RunJob(Job &job) {
    if (!job.refusal.empty()) {
        console_.Error(job.refusal);
        job.failed = true;
        return;
    }
    std::unique_ptr<host::InputFile> file;
    try {
        file = job.input == "-" ? host::InputFile::ReadAll(0, "-") : host::InputFile::Open(job.input);
    } catch (const host::Error &e) {
        console_.Error(e.what());
        job.failed = true;
        return;
    }

    std::unique_ptr<host::Output> out;
    bool created = false;
    if (options_.null || job.target == Target::kNull) {
        out = std::make_unique<host::NullOutput>();
    } else if (job.spool != nullptr) {
        out = std::make_unique<host::FdOutput>(::fileno(job.spool), "a temporary file", false);
    } else if (job.target == Target::kStdout) {
        out = std::make_unique<host::FdOutput>(1, "standard output", false);
    } else {
        const int fd = ::open(job.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            console_.Error("cannot write " + job.outPath + ": " + std::strerror(errno));
            job.failed = true;
            return;
        }
        created = true;
        out = std::make_unique<host::FdOutput>(fd, job.outPath, true);
    }

    std::string error;
    try {
        std::unique_ptr<host::Sink> sink = MakeSink(*out);
        host::Convert(module_, *file, *sink);
        if (auto *fd = dynamic_cast<host::FdOutput *>(out.get()); fd != nullptr ? !fd->Close() : !out->Finish())
            error = out->error();
    } catch (const std::exception &e) {
        error = e.what();
    }
    if (error.empty()) {
        console_.Done(job.input);
        return;
    }
    console_.Error(error);
    job.failed = true;
    // A half-written file is not left behind to pass for a conversion.
    if (created) ::unlink(job.outPath.c_str());
}

bool CopySpool(FILE *spool) {
    std::rewind(spool);
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, spool)) > 0)
        if (std::fwrite(buffer, 1, n, stdout) != n) return false;
    return std::fflush(stdout) == 0;
}

int RunInfo(const Options &options, const host::Module &module, Console &console) {
    std::unique_ptr<host::Output> out;
    if (options.null) {
        out = std::make_unique<host::NullOutput>();
    } else if (options.output.empty() || options.output == "-") {
        out = std::make_unique<host::FdOutput>(1, "standard output", false);
    } else {
        const int fd = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            console.Error("cannot write " + options.output + ": " + std::strerror(errno));
            return kExitInputFailed;
        }
        out = std::make_unique<host::FdOutput>(fd, options.output, true);
    }
    int code = kExitOk;
    host::WriteModuleInfo(module, *out);
    for (const std::string &input : options.inputs) {
        try {
            auto file = input == "-" ? host::InputFile::ReadAll(0, "-") : host::InputFile::Open(input);
            host::WriteDocumentInfo(module, *file, *out);
        } catch (const host::Error &e) {
            console.Error(e.what());
            code = kExitInputFailed;
        }
    }
    auto *fd = dynamic_cast<host::FdOutput *>(out.get());
    if (fd != nullptr ? !fd->Close() : !out->Finish()) {
        console.Error(out->error());
        code = kExitInputFailed;
    }
    return code;
}

} // namespace

int Run(const Options &options) {
    if (!host::Decoder::Known(options.charset)) {
        std::fprintf(stderr, "vw3: unknown character set '%s' (iconv -l lists the known ones)\n",
                     options.charset.c_str());
        return kExitUsage;
    }
    const bool toStdout = options.output.empty() || options.output == "-";
    const bool toDirectory = !toStdout && IsDirectory(options.output);
    if (!toStdout && !toDirectory && options.inputs.size() > 1) {
        std::fprintf(stderr,
                     "vw3: -o %s: with several inputs, -o names an existing directory\n"
                     "Try 'vw3 --help' for more information.\n",
                     options.output.c_str());
        return kExitUsage;
    }

    std::unique_ptr<host::Module> module;
    try {
        module = std::make_unique<host::Module>(host::LocateModule(options.module));
    } catch (const host::Error &e) {
        std::fprintf(stderr, "vw3: %s\n", e.what());
        return kExitModule;
    }

    Console console(options.inputs.size());
    if (options.format == Format::kInfo) return RunInfo(options, *module, console);

    // Plan every output, and refuse any that would overwrite an input.
    std::map<Identity, std::string> inputs;
    for (const std::string &input : options.inputs) {
        Identity id{};
        if (input != "-" && IdentityOf(input, id)) inputs.emplace(id, input);
    }
    Identity stdoutId{};
    bool stdoutIsFile = false;
    if (struct stat st {}; ::fstat(1, &st) == 0 && S_ISREG(st.st_mode)) {
        stdoutId = {st.st_dev, st.st_ino};
        stdoutIsFile = true;
    }
    std::vector<Job> jobs(options.inputs.size());
    std::set<std::string> outNames;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Job &job = jobs[i];
        job.input = options.inputs[i];
        if (options.null) {
            job.target = Target::kNull;
            continue;
        }
        if (toStdout) {
            job.target = Target::kStdout;
            Identity id{};
            if (stdoutIsFile && job.input != "-" && IdentityOf(job.input, id) && id == stdoutId)
                job.refusal = "refusing to write standard output: it is the input " + job.input;
            continue;
        }
        job.target = Target::kFile;
        job.outPath = toDirectory ? options.output + "/" + Stem(job.input) + Extension(options.format) : options.output;
        Identity id{};
        if (IdentityOf(job.outPath, id) && inputs.count(id) != 0)
            job.refusal = "refusing to write " + job.outPath + ": it is the input " + inputs[id];
        else if (!outNames.insert(job.outPath).second)
            job.refusal = "refusing to write " + job.outPath + " again (two inputs of the same name)";
    }

    Batch batch(options, *module, console);
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(options.jobs, jobs.size()));
    bool writeFailed = false;
    if (workers <= 1) {
        for (Job &job : jobs) batch.RunJob(job);
    } else {
        // Outputs to standard output wait in temporary files and are copied out in input order.
        const bool spool = !options.null && toStdout;
        if (spool) {
            for (Job &job : jobs) {
                if (!job.refusal.empty()) continue;
                job.spool = std::tmpfile();
                if (job.spool == nullptr) job.refusal = std::string("cannot create a temporary file: ") + std::strerror(errno);
            }
        }
        std::atomic<std::size_t> next{0};
        std::mutex doneMutex;
        std::condition_variable doneSignal;
        std::vector<std::thread> threads;
        for (unsigned w = 0; w < workers; ++w) {
            threads.emplace_back([&] {
                for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
                    batch.RunJob(jobs[i]);
                    std::lock_guard<std::mutex> lock(doneMutex);
                    jobs[i].done = true;
                    doneSignal.notify_all();
                }
            });
        }
        if (spool) {
            for (Job &job : jobs) {
                std::unique_lock<std::mutex> lock(doneMutex);
                doneSignal.wait(lock, [&] { return job.done; });
                lock.unlock();
                if (job.spool != nullptr) {
                    if (!writeFailed && !CopySpool(job.spool)) {
                        console.Error(std::string("cannot write standard output: ") + std::strerror(errno));
                        writeFailed = true;
                    }
                    std::fclose(job.spool);
                    job.spool = nullptr;
                }
            }
        }
        for (std::thread &t : threads) t.join();
    }
    console.Finish();
    bool failed = writeFailed;
    for (const Job &job : jobs) failed = failed || job.failed;
    return failed ? kExitInputFailed : kExitOk;
}

} // namespace vw3

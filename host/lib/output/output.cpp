#include "lib/output/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "lib/error.h"

namespace qxvw3::host {

FdOutput::FdOutput(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}

FdOutput::~FdOutput() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

void FdOutput::Emit(const char *data, std::size_t size) {
    if (!error().empty()) return;
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("cannot write " + name_ + ": " + std::strerror(errno));
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool FdOutput::Close() {
    bool ok = Finish();
    if (owned_ && fd_ >= 0) {
        if (::close(fd_) != 0 && ok) {
            Fail("cannot write " + name_ + ": " + std::strerror(errno));
            ok = false;
        }
        fd_ = -1;
    }
    return ok;
}

namespace {

// Read once, before main and its threads: umask can only be read by setting it.
const mode_t kUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

[[noreturn]] void Refuse(const std::string &path, const std::string &why) {
    throw OutputError("cannot write " + path + ": " + why);
}

// The descriptor named by /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N; -1 otherwise.
int NamedDescriptor(const std::string &path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
        if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
        long n = 0;
        for (std::size_t i = prefix.size(); i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9' || n > INT_MAX / 10) return -1;
            n = n * 10 + (path[i] - '0');
        }
        return n <= INT_MAX ? static_cast<int>(n) : -1;
    }
    return -1;
}

// A descriptor this process holds for the file st describes: the one path names, or standard
// output or error. -1 when there is none.
int HeldDescriptor(const std::string &path, const struct stat &st) {
    struct stat held {};
    if (const int fd = NamedDescriptor(path); fd >= 0 && ::fstat(fd, &held) == 0 && SameFile(held, st)) return fd;
    for (const int fd : {1, 2})
        if (::fstat(fd, &held) == 0 && SameFile(held, st)) return fd;
    return -1;
}

std::string DirectoryOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Where writing through path creates a file: path, or the end of the chain of symbolic links
// it starts (a link whose target does not exist yet, as open with O_CREAT would follow it).
std::string FollowLinks(const std::string &path) {
    std::string at = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n < 0) return at;
        target.resize(static_cast<std::size_t>(n));
        at = !target.empty() && target[0] == '/' ? target : DirectoryOf(at) + "/" + target;
    }
    Refuse(path, std::strerror(ELOOP));
}

std::unique_ptr<Output> OpenInPlace(const std::string &path, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0) Refuse(path, std::strerror(errno));
    return std::make_unique<FdOutput>(fd, path, true);
}

// The temporary files being written, for a signal handler to remove. A file is made inside its
// slot: the name is there, and the slot live, before the file exists, so that no signal finds a
// file it does not know. A slot's path is written only while the slot is taken and read only
// while it is live; the handler reads nothing else.
class TemporaryFiles {
  public:
    static TemporaryFiles &Instance() {
        static TemporaryFiles files;
        return files;
    }
    // Makes the file from the mkostemp template (its name goes back into it); returns the
    // descriptor, or -1 with errno. slot: where it is kept, -1 when all are in use (that file is
    // then not removed on a signal).
    int Make(std::string &templ, int flags, int &slot) {
        slot = -1;
        making_.fetch_add(1);
        struct Done {
            std::atomic<int> &making;
            ~Done() { making.fetch_sub(1); }
        } done{making_};
        for (std::size_t i = 0; i < kSlots; ++i) {
            Slot &s = slots_[i];
            int expected = kFree;
            if (!s.state.compare_exchange_strong(expected, kTaken)) continue;
            if (s.path.size() < templ.size() + 1) s.path.resize(templ.size() + 1);
            std::memcpy(s.path.data(), templ.c_str(), templ.size() + 1);
            s.state.store(kLive);
            // The process is ending: no file is begun that nobody would remove.
            if (dying_.load()) {
                s.state.store(kFree);
                errno = EINTR;
                return -1;
            }
            const int fd = ::mkostemp(s.path.data(), flags);
            const int e = errno;
            if (fd < 0) {
                s.state.store(kFree);
                errno = e;
                return -1;
            }
            templ.assign(s.path.data());
            // A signal handled on another thread meanwhile has removed what it knew and is ending
            // the process: this file goes too.
            if (dying_.load()) ::unlink(s.path.data());
            slot = static_cast<int>(i);
            return fd;
        }
        return ::mkostemp(templ.data(), flags);
    }
    void Remove(int slot) {
        if (slot >= 0) slots_[static_cast<std::size_t>(slot)].state.store(kFree);
    }
    // Async-signal-safe. Files being made on other threads meanwhile are removed by their
    // makers, which are waited for (a little: the handler may have interrupted one on its own
    // thread, which has made no file yet or is live already).
    void UnlinkAll() {
        dying_.store(true);
        for (Slot &slot : slots_)
            if (slot.state.load() == kLive) ::unlink(slot.path.data());
        for (int i = 0; i < 100 && making_.load() > 0; ++i) {
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
        }
    }

  private:
    static constexpr std::size_t kSlots = 1024; // as many as vw3 has jobs at most
    enum : int { kFree, kTaken, kLive };
    struct Slot {
        std::atomic<int> state{kFree};
        std::vector<char> path;
    };
    Slot slots_[kSlots];
    std::atomic<bool> dying_{false};
    std::atomic<int> making_{0}; // calls of Make under way
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the flag");

extern "C" void UnlinkAndRaise(int signal) {
    TemporaryFiles::Instance().UnlinkAll();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Writes a temporary file beside the target and renames it over the target in Close.
class ReplacingOutput final : public FdOutput {
  public:
    ReplacingOutput(int fd, const std::string &name, std::string temp, std::string target, int slot)
        : FdOutput(fd, name, true), name_(name), temp_(std::move(temp)), target_(std::move(target)), slot_(slot) {}
    ~ReplacingOutput() override {
        if (!placed_) ::unlink(temp_.c_str());
        TemporaryFiles::Instance().Remove(slot_);
    }

    bool Close() override {
        if (placed_) return error().empty();
        if (!FdOutput::Close()) return false;
        if (::rename(temp_.c_str(), target_.c_str()) != 0) {
            Fail("cannot write " + name_ + ": " + std::strerror(errno));
            return false;
        }
        placed_ = true;
        // Given back once only: another output may take the slot at once, and a second Remove
        // from the destructor would free it under that output's file.
        TemporaryFiles::Instance().Remove(std::exchange(slot_, -1));
        return true;
    }

  private:
    std::string name_, temp_, target_;
    int slot_;
    bool placed_ = false;
};

// old: the file being replaced, null for a new one.
std::unique_ptr<Output> Replace(const std::string &shown, const std::string &target, const struct stat *old) {
    const std::string directory = DirectoryOf(target);
    // The target's name, cut so that the temporary one stays within the file system's limit.
    const std::string base = target.substr(target.rfind('/') + 1, 200);
    std::string temp = (directory == "/" ? "" : directory) + "/." + base + ".vw3-XXXXXX";
    int slot = -1;
    const int fd = TemporaryFiles::Instance().Make(temp, O_CLOEXEC, slot);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT) Refuse(shown, "directory " + directory + " does not exist");
        if (e == ENOTDIR) Refuse(shown, directory + " is not a directory");
        Refuse(shown, "cannot create a file in " + directory + ": " + std::strerror(e));
    }
    auto out = std::make_unique<ReplacingOutput>(fd, shown, temp, target, slot); // removes the file on a throw
    if (old != nullptr &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0 && ::fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
        // Only root may give a file away, and only a member may keep its group: otherwise the
        // new file is the writer's, as with any editor that saves by renaming. The owner comes
        // first because a change of owner clears the set-id bits.
    }
    if (::fchmod(fd, old != nullptr ? old->st_mode & 07777 : 0666 & ~kUmask) != 0) Refuse(shown, std::strerror(errno));
    return out;
}

} // namespace

void RemoveTemporaryFilesOnSignals() {
    TemporaryFiles::Instance(); // built now, not inside the handler
    // SIGPIPE too: a report or progress read through a pipe that closes ends vw3 in the middle
    // of another output's file.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue; // nohup keeps it ignored
        struct sigaction action {};
        action.sa_handler = UnlinkAndRaise;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

std::unique_ptr<Output> OpenOutputFile(const std::string &path) {
    if (path.empty()) Refuse(path, "no file name");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (const int fd = HeldDescriptor(path, st); fd >= 0) return std::make_unique<FdOutput>(fd, path, false);
        if (S_ISDIR(st.st_mode)) Refuse(path, "is a directory");
        if (!S_ISREG(st.st_mode)) return OpenInPlace(path, 0);
        if (st.st_nlink > 1) return OpenInPlace(path, O_TRUNC);
        // A rename would get round a file's own write protection.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) Refuse(path, std::strerror(errno));
        char *real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) Refuse(path, std::strerror(errno));
        const std::string target = real;
        std::free(real);
        return Replace(path, target, &st);
    }
    const int e = errno;
    if (e != ENOENT) Refuse(path, std::strerror(e));
    // /dev/fd/N of a descriptor that is not open: there is no file to create in /dev/fd.
    if (NamedDescriptor(path) >= 0) Refuse(path, std::strerror(EBADF));
    if (path.back() == '/') Refuse(path, "no such directory");
    return Replace(path, FollowLinks(path), nullptr);
}

} // namespace qxvw3::host

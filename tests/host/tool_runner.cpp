/*
 * Starts child processes with chosen streams, environment, limits and user, then turns their wait
 * status and output into a Result. Run goes through StartWith, Wait and ReadFile in that order,
 * with the output kept in a ScratchDir that lives only for the call. Start takes the same route
 * but returns the process id, which the caller hands to Wait. Everything that allocates, such as
 * the PATH lookup and the argument and environment arrays, is done before fork, and the child then
 * only makes system calls until it execs or exits.
 */
#include "tests/host/tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace qxvw3::hosttest {

namespace {

// Not found, the name is left to execve, which fails, and the child exits 127.
std::string FindProgram(const std::string &program) {
    if (program.find('/') != std::string::npos) return program;
    const std::string found = OnPath({program});
    return found.empty() ? program : found;
}

// Only async-signal-safe calls between fork and exec: the test process has threads.
[[noreturn]] void Child(const char *in, const char *out, int outFlags, const char *err, const Spawn &spawn,
                        const char *program, char *const *argv, char *const *envp) {
    const int inFd = ::open(in, O_RDONLY);
    // Files are opened before the change of user below, so they need only the rights of the test
    // process, not those of spawn.user.
    const int outFd = spawn.stdoutFd >= 0 ? spawn.stdoutFd : ::open(out, outFlags, 0644);
    const int errFd = spawn.stderrFd >= 0 ? spawn.stderrFd : ::open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (inFd < 0 || outFd < 0 || errFd < 0) ::_exit(126);
    if (::dup2(inFd, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(126);
    // vw3 starts as from an interactive shell, whatever ran the tests: a test runner started in
    // the background (or under nohup) ignores SIGINT and SIGHUP, and vw3 rightly keeps ignoring
    // what it was given ignored, so a test that interrupts it would wait in vain.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    // Negative leaves the inherited limit alone, while 0 is a real limit. Soft and hard values are
    // both set, so an unprivileged child cannot raise them again.
    if (spawn.fileSizeLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(spawn.fileSizeLimit), static_cast<rlim_t>(spawn.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    // Set after the streams are in place, so a low limit cannot stop them from opening. With 3,
    // descriptors 0 to 2 stay usable and the program's next open fails.
    if (spawn.openFilesLimit >= 0) {
        const rlimit limit{static_cast<rlim_t>(spawn.openFilesLimit), static_cast<rlim_t>(spawn.openFilesLimit)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    }
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (spawn.user >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(spawn.user)) != 0 ||
                            ::setuid(static_cast<uid_t>(spawn.user)) != 0))
        ::_exit(126);
    struct sigaction action {};
    // An ignored signal stays ignored across exec. Setting one or the other explicitly keeps the
    // test process's own SIGPIPE handling from reaching the child.
    action.sa_handler = spawn.ignoreSigpipe ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGPIPE, &action, nullptr);
    ::execve(program, argv, envp);
    ::_exit(127);
}

// The '=' check demands the whole name: unsetting "FOO" drops "FOO=1" but keeps "FOOBAR=1". A
// match of name.size() characters also means the index lies within entry.
bool Unset(const Spawn &spawn, const char *entry) {
    for (const std::string &name : spawn.unset)
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
    return false;
}

// Starts the child with standard output on outPath and errors on errPath where spawn gives no
// descriptor for them.
pid_t StartWith(const std::string &program, const std::vector<std::string> &args, const Spawn &spawn,
                const std::string &outPath, const std::string &errPath) {
    const std::string inPath = spawn.stdinPath.empty() ? "/dev/null" : spawn.stdinPath;
    // Without O_TRUNC, writing 4 bytes to a file of 10 leaves its last 6 in place.
    const int outFlags = O_WRONLY | O_CREAT | (spawn.stdoutAppend ? O_APPEND : 0);
    const std::string path = FindProgram(program);

    // argv[0] is the name as the caller gave it, while execve gets the resolved path.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // Pointers are taken only once argStrings is complete, because growing the vector could move
    // the strings. envStrings below follows the same rule.
    for (std::string &a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char **e = environ; *e != nullptr; ++e)
        if (!Unset(spawn, *e)) envStrings.emplace_back(*e);
    // Only inherited entries are filtered, so a name in both unset and env reaches the child with
    // the value from env.
    envStrings.insert(envStrings.end(), spawn.env.begin(), spawn.env.end());
    std::vector<char *> envp;
    for (std::string &e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
    if (pid == 0)
        Child(inPath.c_str(), outPath.c_str(), outFlags, errPath.c_str(), spawn, path.c_str(), argv.data(), envp.data());
    return pid;
}

} // namespace

std::string OnPath(const std::vector<std::string> &programs) {
    const char *path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    // The order of programs outranks that of directories: an earlier program in the last directory
    // wins over a later one in the first.
    for (const std::string &program : programs)
        for (std::size_t start = 0; start <= dirs.size();) {
            // "/a::/b" gives "/a/x", "./x" and "/b/x" for program x. The <= in the loop condition
            // lets an empty entry at the end, or an empty PATH, count as the current directory
            // too.
            std::size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            const std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = end + 1;
        }
    return "";
}

pid_t Start(const std::string &program, const std::vector<std::string> &args, const Spawn &spawn) {
    return StartWith(program, args, spawn, spawn.stdoutPath.empty() ? "/dev/null" : spawn.stdoutPath, "/dev/null");
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error(std::string("cannot wait for the child: ") + std::strerror(errno));
    // A child ended by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result Run(const std::string &program, const std::vector<std::string> &args, const Spawn &spawn) {
    // Files instead of pipes mean the child cannot block on a full pipe while Wait is waiting for
    // it.
    ScratchDir io;
    const std::string outPath = io / "stdout", errPath = io / "stderr";
    const bool captured = spawn.stdoutFd < 0 && spawn.stdoutPath.empty();
    Result r;
    r.code = Wait(StartWith(program, args, spawn, captured ? outPath : spawn.stdoutPath, errPath));
    if (captured) r.out = ReadFile(outPath);
    if (spawn.stderrFd < 0) r.err = ReadFile(errPath);
    // The child could not set itself up, or exec failed: say so next to the exit code.
    if (r.code == 126) r.err += "(the test could not set up the child's streams or limits)\n";
    if (r.code == 127) r.err += "(cannot run " + FindProgram(program) + ")\n";
    return r;
}

Result Run(const std::string &program, const std::vector<std::string> &args, const std::string &stdinPath,
           const std::vector<std::string> &env) {
    Spawn spawn;
    spawn.stdinPath = stdinPath;
    spawn.env = env;
    return Run(program, args, spawn);
}

const char *Vw3Path() { return VW3_PATH; }

Result Vw3(const std::vector<std::string> &args, const Spawn &spawn) { return Run(VW3_PATH, args, spawn); }

Result Vw3(const std::vector<std::string> &args, const std::string &stdinPath, const std::vector<std::string> &env) {
    return Run(VW3_PATH, args, stdinPath, env);
}

std::string ReadFile(const std::filesystem::path &path) {
    // A file that cannot be opened reads as "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

ScratchDir::ScratchDir() {
    // mkdtemp replaces the six X's in place, so pattern holds the real name afterwards.
    std::string pattern = std::string(HOST_TEST_SCRATCH) + "/scratch.XXXXXX";
    std::filesystem::create_directories(HOST_TEST_SCRATCH);
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Gives the owner back access to the top directory in case a test took it away, since
    // remove_all has to list it. The error_code overloads keep failures from throwing out of the
    // destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

bool UserReaches(int uid, const std::vector<std::pair<std::string, int>> &paths) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0)
            ::_exit(2);
        for (const auto &[path, mode] : paths)
            if (::access(path.c_str(), mode) != 0) ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    // True only for exit status 0: a refused path exits 1 and a failed change of user exits 2.
    // Checking pid > 0 first keeps a failed fork's -1 from waitpid, where it would mean any child.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace qxvw3::hosttest

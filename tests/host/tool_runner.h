// Running vw3 (and xmllint) as a user does: a child process with its standard streams on files,
// and a scratch directory per test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qxvw3::hosttest {

struct Result {
    int code = -1; // exit status, or 128 + signal
    std::string out, err;
};

// How the child is started.
struct Spawn {
    std::string stdinPath;      // "" for /dev/null
    std::string stdoutPath;     // "": captured into Result::out by Run, /dev/null for Start; else opened
                                // for writing (not truncated)
    bool stdoutAppend = false;  // stdoutPath opened with O_APPEND, as a shell's >>
    int stdoutFd = -1;          // this descriptor is standard output (wins over stdoutPath)
    int stderrFd = -1;          // this descriptor is standard error; else Run captures it into
                                // Result::err, Start sends it to /dev/null
    std::vector<std::string> unset{"QXVW3_MODULE", "QXVW3_PACKAGES"}; // names removed from the environment
    std::vector<std::string> env; // "NAME=value", added after unset
    long long fileSizeLimit = -1; // RLIMIT_FSIZE in bytes, set in the child before exec
    long long openFilesLimit = -1; // RLIMIT_NOFILE (ulimit -n), set in the child before exec
    bool ignoreSigpipe = false;   // the child starts with SIGPIPE ignored
    int user = -1;                // run as this user id, and its group of the same number (needs root)
};

// The path of the first of programs found in PATH, as a shell looks (an empty entry is the
// current directory; without PATH, /usr/bin:/bin); "" when none is there.
std::string OnPath(const std::vector<std::string> &programs);

// Whether user uid (and its group of the same number) may use each path with its access mode,
// tried in a child with that user's rights: the tests run wherever the tree was cloned, perhaps
// below a folder closed to others.
bool UserReaches(int uid, const std::vector<std::pair<std::string, int>> &paths);

// Runs program (looked up in PATH when it has no slash) with args.
Result Run(const std::string &program, const std::vector<std::string> &args, const Spawn &spawn);

// Starts program as Run does, without waiting for it: for a test that talks to the child or
// signals it while it runs. The descriptors spawn names stay open here. Returns the child's id.
pid_t Start(const std::string &program, const std::vector<std::string> &args, const Spawn &spawn);

// Waits for a child that Start started: its exit status, or 128 + signal.
int Wait(pid_t pid);

// Runs program with args; standard input from stdinPath ("" for /dev/null). env entries
// ("NAME=value") are added to the environment, without QXVW3_MODULE and QXVW3_PACKAGES unless
// given.
Result Run(const std::string &program, const std::vector<std::string> &args, const std::string &stdinPath = "",
           const std::vector<std::string> &env = {});

// The vw3 under test.
Result Vw3(const std::vector<std::string> &args, const Spawn &spawn);
Result Vw3(const std::vector<std::string> &args, const std::string &stdinPath = "",
           const std::vector<std::string> &env = {});
const char *Vw3Path();

std::string ReadFile(const std::filesystem::path &path);
void WriteFile(const std::filesystem::path &path, const std::string &bytes);
void WriteFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes);

// A fresh directory under the build tree, removed with the object.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path &path() const { return path_; }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

} // namespace qxvw3::hosttest

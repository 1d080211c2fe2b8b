// Loading the module: dlopen (or the module linked in), VwGetRtns, and a check of every table
// position a host calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qxvw3.h"

namespace qxvw3::host {

// The file name of the module.
inline constexpr const char *kModuleName = "libQXVW3.so";
// The environment variable that names the module when no path is given.
inline constexpr const char *kModuleEnv = "QXVW3_MODULE";

// The module path to load: explicitPath when not empty; else $QXVW3_MODULE when set; else the
// first existing file beside the running executable (its own directory and its parent in a build
// tree, ../lib*/ in an install tree); else the bare name, for the loader's search path.
std::string LocateModule(const std::string &explicitPath);

// The candidates beside an executable in dir, in the order LocateModule tries them.
std::vector<std::string> ModuleCandidatesBeside(const std::string &dir);
// The same for another library of the build that is installed beside the module (file name).
std::vector<std::string> LibraryCandidatesBeside(const std::string &dir, const std::string &name);
// The first of them that exists, made absolute; "" when none does.
std::string FindBesideExecutable(const std::string &name);

// The directory of the running executable, from /proc/self/exe ("" when unknown).
std::string ExecutableDir();

// The names of RoutineTable positions 1 to 19 ("" for the two reserved ones).
extern const std::array<const char *, 19> kTablePositionNames;

class Module {
  public:
    // Loads the module at path and takes its RoutineTable (19 positions). Throws ModuleError
    // naming the path when dlopen fails, VwGetRtns is missing or a position the host calls
    // (1 to 14) is null.
    explicit Module(const std::string &path);
    // The module linked into the program, where dynamic loading is not available (a WebAssembly
    // build): its entry points still come through its VwGetRtns, and the same positions must be
    // filled. name stands for the path in messages and in path(). Throws ModuleError as above.
    Module(VwGetRtnsProc getRtns, const std::string &name);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const RoutineTable &table() const { return table_; }
    const std::string &path() const { return path_; }

    // Whether table position 1 to 19 holds an entry point.
    bool PositionFilled(int position) const;

    // The answer of information item 'item' (VwGetInfo through the table) into answer, which
    // must hold kInfoAnswerSize bytes; false for an item the module does not know.
    static constexpr std::size_t kInfoAnswerSize = 64;
    bool Info(uint16_t item, void *answer) const;

  private:
    void *handle_ = nullptr;
    RoutineTable table_{};
    std::string path_;
};

} // namespace qxvw3::host

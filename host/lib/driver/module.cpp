/*
 * Finds the module library on disk, opens it and takes its routine table, refusing a table that
 * lacks an entry point the host calls. LocateModule settles on a path, falling back on candidates
 * built from the running executable's directory; a Module constructor then fills table_ and checks
 * it, so that Info and other users of the table may call positions 1 to 14 without testing for
 * null. The pointers in table_ lead into the opened library, so they hold only as long as the
 * Module does.
 */
#include "lib/driver/module.h"

#include <dlfcn.h>
#include <glob.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/error.h"

#ifndef QXVW3_INSTALL_LIBDIR_FROM_BINDIR
#define QXVW3_INSTALL_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace qxvw3::host {

// Indexed by position - 1, in the same order as the array Positions builds; the two must change
// together, or a message names the wrong routine.
const std::array<const char *, 19> kTablePositionNames = {
    /*  1 */ "VwStreamOpen",
    /*  2 */ "VwStreamSection",
    /*  3 */ "VwStreamRead",
    /*  4 */ "VwStreamTell",
    /*  5 */ "VwStreamSeek",
    /*  6 */ "VwGetInfo",
    /*  7 */ "VwGetData",
    /*  8 */ "VwSetData",
    /*  9 */ "VwLocalUp",
    /* 10 */ "VwLocalDown",
    /* 11 */ "VwAllocProc",
    /* 12 */ "VwFreeProc",
    /* 13 */ "VwSetUser",
    /* 14 */ "VwSetSoRtn",
    /* 15 */ "VwStreamClose",
    /* 16 */ "",
    /* 17 */ "",
    /* 18 */ "VwStreamReadRecord",
    /* 19 */ "VwDoSpecial",
};

namespace {

// Tests existence only: a file that is present but cannot be loaded still counts, and shows up
// later as a ModuleError.
bool Exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

void AddGlob(const std::string &pattern, std::vector<std::string> &out) {
    // Zeroed first, because globfree runs below even when glob matched nothing or failed.
    glob_t g{};
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
    }
    ::globfree(&g);
}

// Each position as a generic address, to test for null without calling anything.
std::array<const void *, 19> Positions(const RoutineTable &t) {
    return {reinterpret_cast<const void *>(t.StreamOpen),     reinterpret_cast<const void *>(t.StreamSection),
            reinterpret_cast<const void *>(t.StreamRead),     reinterpret_cast<const void *>(t.StreamTell),
            reinterpret_cast<const void *>(t.StreamSeek),     reinterpret_cast<const void *>(t.GetInfo),
            reinterpret_cast<const void *>(t.GetData),        reinterpret_cast<const void *>(t.SetData),
            reinterpret_cast<const void *>(t.LocalUp),        reinterpret_cast<const void *>(t.LocalDown),
            reinterpret_cast<const void *>(t.AllocProc),      reinterpret_cast<const void *>(t.FreeProc),
            reinterpret_cast<const void *>(t.SetUser),        reinterpret_cast<const void *>(t.SetSoRtn),
            reinterpret_cast<const void *>(t.StreamClose),    t.reserved16,
            t.reserved17,                                     reinterpret_cast<const void *>(t.StreamReadRecord),
            reinterpret_cast<const void *>(t.DoSpecial)};
}

// For the module linked in: the first position a host calls (1 to 14) that the table leaves
// null, 0 when there is none.
int FirstEmptyCalledPosition(const RoutineTable &t) {
    // Entry p - 1 is position p. Positions 15 to 19 may stay null; PositionFilled tells whether
    // they are.
    const auto positions = Positions(t);
    for (int p = 1; p <= 14; ++p)
        if (positions[static_cast<std::size_t>(p - 1)] == nullptr) return p;
    return 0;
}

std::string EmptyPositionMessage(const std::string &path, int p) {
    return "module " + path + ": routine table position " + std::to_string(p) + " (" +
           kTablePositionNames[static_cast<std::size_t>(p - 1)] + ") is empty";
}

} // namespace

std::string ExecutableDir() {
    char buffer[PATH_MAX];
    // readlink writes no terminating null, so the string below is built from the count n.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    // The root keeps its slash: "/usr/bin/vw3" gives "/usr/bin", while "/vw3" gives "/" and not
    // "", which would mean unknown.
    return slash == std::string::npos ? std::string{} : path.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::string> LibraryCandidatesBeside(const std::string &dir, const std::string &name) {
    std::vector<std::string> out;
    // An unknown directory gives no candidates; going on would turn "" into paths at the root,
    // such as "/libQXVW3.so".
    if (dir.empty()) return out;
    // Build tree: the tool in build/host, the libraries in build.
    out.push_back(dir + "/" + name);
    out.push_back(dir + "/../" + name);
    // Install tree: bin/vw3 and lib*/libQXVW3.so (lib, lib64, lib/<multiarch>).
    out.push_back(dir + "/" + QXVW3_INSTALL_LIBDIR_FROM_BINDIR + "/" + name);
    // These two add only files that exist, unlike the fixed paths above. lib* matches plain lib
    // too, so a path may appear twice, which merely repeats a test.
    AddGlob(dir + "/../lib*/" + name, out);
    AddGlob(dir + "/../lib*/*/" + name, out);
    return out;
}

std::vector<std::string> ModuleCandidatesBeside(const std::string &dir) { return LibraryCandidatesBeside(dir, kModuleName); }

std::string FindBesideExecutable(const std::string &name) {
    for (const std::string &candidate : LibraryCandidatesBeside(ExecutableDir(), name)) {
        if (!Exists(candidate)) continue;
        // Messages read better without "host/../".
        char resolved[PATH_MAX];
        // realpath also follows symbolic links; should it fail, the candidate is returned as it
        // was built.
        return ::realpath(candidate.c_str(), resolved) != nullptr ? std::string(resolved) : candidate;
    }
    return {};
}

// A path from the caller or the environment is returned untested, so a wrong one fails in the
// Module constructor and does not fall through to the next choice.
std::string LocateModule(const std::string &explicitPath) {
    if (!explicitPath.empty()) return explicitPath;
    // A variable set to the empty string counts as unset.
    if (const char *env = std::getenv(kModuleEnv); env != nullptr && *env != '\0') return env;
    const std::string beside = FindBesideExecutable(kModuleName);
    // The bare name holds no slash, which is what makes dlopen go through its search path.
    return beside.empty() ? kModuleName : beside;
}

Module::Module(const std::string &path) : path_(path) {
    ::dlerror();
    // RTLD_NOW makes an unresolved function fail here, where it becomes a ModuleError, and not at
    // its first call in mid-conversion. RTLD_LOCAL keeps the module's symbols from serving
    // libraries loaded later.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror clears the message as it returns it, so it is called once and kept.
        const char *why = ::dlerror();
        throw ModuleError("cannot load module " + path + ": " + (why != nullptr ? why : "unknown error"));
    }
    void *symbol = ::dlsym(handle_, "VwGetRtns");
    // A constructor that throws never reaches the destructor, so each failure after dlopen closes
    // the handle itself.
    if (symbol == nullptr) {
        ::dlclose(handle_);
        throw ModuleError("module " + path + " lacks entry point VwGetRtns");
    }
    // The table has all 19 positions, so position 19 may be asked for.
    const auto getRtns = reinterpret_cast<VwGetRtnsProc>(symbol);
    // table_ starts zeroed, so a position the module leaves unwritten reads as null in the check
    // below.
    getRtns(&table_, 19);
    const auto positions = Positions(table_);
    for (int p = 1; p <= 14; ++p) {
        if (positions[static_cast<std::size_t>(p - 1)] == nullptr) {
            ::dlclose(handle_);
            throw ModuleError("module " + path + ": routine table position " + std::to_string(p) + " (" +
                              kTablePositionNames[static_cast<std::size_t>(p - 1)] + ") is empty");
        }
    }
}

// handle_ stays null here, so the destructor closes nothing and a throw has nothing to release.
Module::Module(VwGetRtnsProc getRtns, const std::string &name) : path_(name) {
    if (getRtns == nullptr) throw ModuleError("module " + name + " lacks entry point VwGetRtns");
    getRtns(&table_, 19);
    if (const int p = FirstEmptyCalledPosition(table_); p != 0) throw ModuleError(EmptyPositionMessage(name, p));
}

Module::~Module() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

bool Module::PositionFilled(int position) const {
    // Checked before the subtraction: position 0 would otherwise wrap to a huge index.
    if (position < 1 || position > 19) return false;
    return Positions(table_)[static_cast<std::size_t>(position - 1)] != nullptr;
}

bool Module::Info(uint16_t item, void *answer) const {
    // Clears all 64 bytes whatever the item, so that bytes the module does not write read as zero,
    // also when the answer is false.
    std::memset(answer, 0, kInfoAnswerSize);
    return table_.GetInfo(answer, item) == 1;
}

} // namespace qxvw3::host

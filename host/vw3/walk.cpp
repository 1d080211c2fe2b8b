#include "vw3/walk.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace vw3 {

namespace {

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

// Where the tree of a directory argument goes under -o DIR: DIR/NAME, NAME the directory's own
// name, as cp -r names it; "." and ".." and "/" have none, their files go into DIR itself.
std::string RootName(const std::string &dir) {
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    const std::size_t slash = d.rfind('/');
    std::string base = slash == std::string::npos ? d : d.substr(slash + 1);
    if (base == "." || base == ".." || base == "/" || base.empty()) return {};
    return base;
}

// The stem as the outputs' names take it: the name up to its last dot (a leading dot is no
// extension's).
std::string NameStem(const std::string &name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void Settle(Entry &e, Status status, std::string message, bool say) {
    e.settled = true;
    e.status = status;
    e.message = std::move(message);
    e.say = say;
}

} // namespace

std::string JoinPath(const std::string &a, const std::string &b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    std::string s = a;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s != "/") s += '/';
    std::size_t from = 0;
    while (from < b.size() && b[from] == '/') ++from;
    return s + b.substr(from);
}

std::string Stem(const std::string &input) {
    if (input == "-") return "stdin";
    std::string base = input;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (const std::size_t slash = base.rfind('/'); slash != std::string::npos) base.erase(0, slash + 1);
    return NameStem(base);
}

bool Included(const std::vector<std::string> &patterns, const std::string &name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string &p) { return ::fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0; });
}

Walker::Walker(const Options &options)
    : options_(options), toStdout_(ToStandardOutput(options) && !options.null),
      toDirectory_(!options.null && !ToStandardOutput(options) && IsDirectory(options.output)) {
    for (const std::string &input : options.inputs) {
        Identity id{};
        if (input != "-" && IdentityOf(input, id)) inputIds_.emplace_back(id, input);
    }
    if (struct stat st {}; ::fstat(1, &st) == 0 && S_ISREG(st.st_mode)) {
        stdoutId_ = {st.st_dev, st.st_ino};
        stdoutIsFile_ = true;
    }
}

Walker::~Walker() = default;

bool Walker::TopLevel(const std::string &input, Entry &e) {
    e.path = input;
    if (input == "-") {
        if (!toStdout_ && !options_.null) e.output = toDirectory_ ? JoinPath(options_.output, "stdin" + std::string(options_.format->extension)) : options_.output;
        return true;
    }
    struct stat st {};
    const bool exists = ::stat(input.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        if (!options_.recursive) {
            Settle(e, Status::kFailed, input + ": is a directory (-r converts the files in it)", true);
            return true;
        }
        outputRoot_ = toDirectory_ ? JoinPath(options_.output, RootName(input)) : std::string();
        return Enter(input, outputRoot_, {st.st_dev, st.st_ino}, e);
    }
    if (exists) e.size = static_cast<uint64_t>(st.st_size);
    if (options_.null) return true;
    if (toStdout_) {
        if (exists && stdoutIsFile_ && Identity{st.st_dev, st.st_ino} == stdoutId_)
            Settle(e, Status::kFailed, "refusing to write standard output: it is the input " + input, true);
        return true;
    }
    e.output = toDirectory_ ? JoinPath(options_.output, Stem(input) + options_.format->extension) : options_.output;
    Identity out{};
    if (IdentityOf(e.output, out)) {
        for (const auto &[id, name] : inputIds_)
            if (id == out) {
                Settle(e, Status::kFailed, "refusing to write " + e.output + ": it is the input " + name, true);
                return true;
            }
    }
    if (!topOutputs_.insert(e.output).second)
        Settle(e, Status::kFailed, "refusing to write " + e.output + " again (two inputs of the same name)", true);
    return true;
}

bool Walker::Enter(const std::string &dir, const std::string &out, Identity id, Entry &e) {
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) {
        e.path = dir;
        Settle(e, Status::kFailed, "cannot read directory " + dir + ": " + std::strerror(errno), true);
        return true;
    }
    auto frame = std::make_unique<Frame>();
    frame->dir = dir;
    frame->out = out;
    frame->id = id;
    std::vector<std::pair<std::string, bool>> names; // name, a directory for certain
    errno = 0;
    while (const dirent *entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name, entry->d_type == DT_DIR);
    }
    const int readErrno = errno;
    ::closedir(d);
    if (readErrno != 0) {
        e.path = dir;
        Settle(e, Status::kFailed, "cannot read directory " + dir + ": " + std::strerror(readErrno), true);
        return true;
    }
    // Byte order: the same walk, and the same report, on every run.
    std::sort(names.begin(), names.end());
    // Two files of the same stem (MEMO.DOC and MEMO.BAK) would write the same output: each such
    // file's output keeps its whole name (MEMO.DOC.txt, MEMO.BAK.txt). Decided from the names
    // alone, whichever of them are taken, so that every run names the outputs alike; where the
    // outputs go beside their inputs, those of an earlier run do not count (memo.txt beside
    // memo.vw3 would otherwise rename memo.vw3's output on the next run).
    Identity outId{};
    const bool inPlace = !out.empty() && IdentityOf(out, outId) && outId == id;
    const std::string &extension = options_.format->extension;
    std::map<std::string, int> stems;
    for (const auto &[name, isDir] : names)
        if (!isDir && !(inPlace && name.size() > extension.size() && name.ends_with(extension))) ++stems[NameStem(name)];
    frame->inPlace = inPlace;
    frame->names.reserve(names.size());
    for (const auto &[name, isDir] : names) frame->names.push_back({name, !isDir && stems[NameStem(name)] > 1});
    stack_.push_back(std::move(frame));
    return false;
}

bool Walker::InFrame(Frame &f, Entry &e) {
    const Name &n = f.names[f.next++];
    const std::string path = JoinPath(f.dir, n.name);
    e.path = path;
    e.found = true;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        Settle(e, Status::kFailed, path + ": " + std::strerror(errno), true);
        return true;
    }
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(path.c_str(), &st) != 0) {
        Settle(e, Status::kSkipped, errno == ELOOP ? "a symbolic link that loops" : "a symbolic link to nothing", false);
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        if (link && !options_.followLinks) {
            Settle(e, Status::kSkipped, "a symbolic link to a directory (-L walks it)", false);
            return true;
        }
        const Identity id{st.st_dev, st.st_ino};
        for (const auto &frame : stack_) {
            if (frame->id == id) {
                Settle(e, Status::kSkipped, "a directory loop: " + path + " is " + frame->dir + " again", true);
                return true;
            }
        }
        // The outputs may be written inside the tree walked: they are not walked in turn, unless
        // they are written beside their inputs (-o DIR into the directory walked).
        if (toDirectory_) {
            Identity here{}, out{};
            const bool inPlace = IdentityOf(f.out, here) && here == f.id;
            if (!inPlace && ((IdentityOf(options_.output, out) && out == id) ||
                             (!outputRoot_.empty() && IdentityOf(outputRoot_, out) && out == id))) {
                Settle(e, Status::kSkipped, "the directory the outputs go to", false);
                return true;
            }
        }
        return Enter(path, toDirectory_ ? JoinPath(f.out, n.name) : std::string(), id, e);
    }
    if (!S_ISREG(st.st_mode)) {
        Settle(e, Status::kSkipped, "not a regular file", false);
        return true;
    }
    e.size = static_cast<uint64_t>(st.st_size);
    if (options_.null || toStdout_) return true;
    // Beside the inputs, a file with the outputs' extension is an output of an earlier run, or a
    // file whose own output would be itself.
    if (f.inPlace && std::string_view(n.name).ends_with(options_.format->extension)) {
        Settle(e, Status::kSkipped, std::string("a file named as the outputs written beside it (") +
                                        options_.format->extension + ")", false);
        return true;
    }
    const std::string name = (n.ambiguous ? n.name : NameStem(n.name)) + options_.format->extension;
    e.output = JoinPath(f.out, name);
    if (!f.outputs.insert(name).second)
        Settle(e, Status::kFailed, "refusing to write " + e.output + " again (two inputs of the same name)", true);
    return true;
}

bool Walker::Next(Entry &e) {
    for (;;) {
        e = Entry{};
        if (!stack_.empty()) {
            Frame &f = *stack_.back();
            if (f.next == f.names.size()) {
                stack_.pop_back();
                continue;
            }
            if (InFrame(f, e)) return true;
            continue;
        }
        if (argument_ == options_.inputs.size()) return false;
        if (TopLevel(options_.inputs[argument_++], e)) return true;
    }
}

} // namespace vw3

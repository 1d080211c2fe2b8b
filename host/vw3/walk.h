// What one command line converts, one file at a time, in order: the files named, and with -r the
// files under the directories named, each with the output it goes to. A walk reads one directory
// at a time and keeps only the directories it stands in, so that its memory and its open files
// do not grow with the number of files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vw3/options.h"
#include "vw3/report.h"

namespace vw3 {

// a + "/" + b, without a doubled slash ("out/" and "memo.txt" make "out/memo.txt").
std::string JoinPath(const std::string &a, const std::string &b);

// "dir/name.vw3" -> "name"; "-" -> "stdin".
std::string Stem(const std::string &input);

// Whether name (a file's own name, without its directory) matches one of the --include patterns
// (shell globs, case ignored).
bool Included(const std::vector<std::string> &patterns, const std::string &name);

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const Identity &) const = default;
};

struct Entry {
    std::string path;          // as opened and shown; "-" for standard input
    std::string output;        // the file written; "" for standard output or --null
    bool found = false;        // met in a walk: the --include patterns decide for plain text
    bool settled = false;      // decided before the file is opened: status and message
    Status status = Status::kFailed;
    std::string message;       // the reason (skipped) or the error (failed)
    bool say = false;          // the message also goes to standard error
    uint64_t size = 0;         // from the walk's stat (for the progress line's total)
};

class Walker {
  public:
    explicit Walker(const Options &options);
    ~Walker();
    Walker(const Walker &) = delete;
    Walker &operator=(const Walker &) = delete;

    // The next file, or false when there is none.
    bool Next(Entry &entry);

  private:
    struct Name {
        std::string name;
        bool ambiguous; // another file of the directory has the same stem
    };
    struct Frame {
        std::string dir, out; // the directory as shown; where its outputs go
        Identity id;
        std::vector<Name> names;
        std::size_t next = 0;
        std::set<std::string> outputs; // the names written into out, to refuse a second one
        bool inPlace = false;          // out is the directory itself
    };
    bool TopLevel(const std::string &input, Entry &entry);
    // Reads the directory; false (and entry settled as failed) when it cannot be read.
    bool Enter(const std::string &dir, const std::string &out, Identity id, Entry &entry);
    bool InFrame(Frame &frame, Entry &entry);

    const Options &options_;
    const bool toStdout_, toDirectory_;
    std::size_t argument_ = 0;
    std::vector<std::unique_ptr<Frame>> stack_;
    // The files named: the outputs they go to, and their identities (an output that is one of
    // them is refused).
    std::set<std::string> topOutputs_;
    std::vector<std::pair<Identity, std::string>> inputIds_;
    Identity stdoutId_{};
    bool stdoutIsFile_ = false;
    std::string outputRoot_; // of the directory argument being walked
};

} // namespace vw3

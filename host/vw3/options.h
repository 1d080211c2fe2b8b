// The command line of vw3.
#pragma once

#include <string>
#include <vector>

namespace vw3 {

// Exit codes, listed in --help.
enum ExitCode : int {
    kExitOk = 0,          // every input converted
    kExitInputFailed = 1, // some input could not be read, converted or written
    kExitUsage = 2,       // the command line is wrong
    kExitModule = 3,      // the module could not be loaded
};

enum class Format { kText, kHtml, kTrace, kInfo, kCount };

struct Options {
    Format format = Format::kText;
    std::vector<std::string> inputs; // "-" is standard input
    std::string output;              // "" or "-": standard output; a file; a directory
    unsigned jobs = 1;
    std::string module;
    std::string charset = "CP437";
    bool wrap = true;
    bool commands = false;
    bool null = false; // convert, discard the output
};

// What parsing decided: run, or stop at once with an exit code (after --help, --version or a
// usage error, whose message is already printed).
struct Parsed {
    bool run = false;
    int exitCode = kExitOk;
    Options options;
};

Parsed Parse(int argc, char **argv);
const char *Extension(Format format); // ".txt", ".html", ".trace", ".count"

} // namespace vw3

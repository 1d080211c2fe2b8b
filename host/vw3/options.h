// The command line of vw3.
#pragma once

#include <string>
#include <vector>

#include "vw3/formats.h"

namespace vw3 {

// Exit codes, listed in --help.
enum ExitCode : int {
    kExitOk = 0,          // every input converted
    kExitInputFailed = 1, // some input could not be read, converted or written
    kExitUsage = 2,       // the command line is wrong
    kExitModule = 3,      // the module could not be loaded
};

enum class ColorMode { kAuto, kAlways, kNever };

// The range of --width.
inline constexpr int kMinWidth = 10;
inline constexpr int kMaxWidth = 1000;

struct Options {
    const OutputFormat *format = nullptr; // a row of OutputFormats()
    std::vector<std::string> inputs;      // "-" is standard input
    std::string output;                   // "" or "-": standard output; a file; a directory
    unsigned jobs = 1;
    std::string module;
    std::string charset = "CP437";
    bool charsetGiven = false;
    bool wrap = true;
    int width = 0; // 0: the document's own layout
    bool commands = false;
    ColorMode color = ColorMode::kAuto;
    bool force = false; // convert what does not look like a document
    bool null = false;  // convert, discard the output
};

// What parsing decided: run, or stop at once with an exit code (after --help, --version or a
// usage error, whose message is already printed).
struct Parsed {
    bool run = false;
    int exitCode = kExitOk;
    Options options;
};

Parsed Parse(int argc, char **argv);

// The text of --help, its format list and extensions from the table of formats.
std::string HelpText();

bool ToStandardOutput(const Options &options);

// What the writers get; color: whether the output goes to a terminal, and NO_COLOR's value
// (null when unset).
FormatOptions WriterOptions(const Options &options, bool outputIsTerminal, const char *noColor);

// The name of an input in messages and in the documents written ("standard input" for "-").
std::string InputName(const std::string &input);

} // namespace vw3

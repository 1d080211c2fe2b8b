// The command line of vw3.
#pragma once

#include <string>
#include <vector>

#include "lib/formats/formats.h"

namespace vw3 {

using qxvw3::host::FindFormat;
using qxvw3::host::FormatNames;
using qxvw3::host::OutputFormat;
using qxvw3::host::OutputFormats;

// Exit codes, listed in --help.
enum ExitCode : int {
    kExitOk = 0,          // every input taken converted (or up to date); skipped files are no failure
    kExitInputFailed = 1, // some input could not be read, converted or written
    kExitUsage = 2,       // the command line is wrong
    kExitModule = 3,      // the module could not be loaded
};

enum class ColorMode { kAuto, kAlways, kNever };

using qxvw3::host::kMaxWidth;
using qxvw3::host::kMinWidth;

struct Options {
    const OutputFormat *format = nullptr; // a row of OutputFormats()
    std::vector<std::string> inputs;      // "-" is standard input
    std::string output;                   // "" or "-": standard output; a file; a directory
    unsigned jobs = 1;
    std::string module;
    // What the writers are told; color there is decided from colorMode and the output.
    qxvw3::host::WriterOptions writer;
    unsigned given = 0; // the Uses bits of the writer's options given on the command line
    bool charsetGiven() const { return (given & qxvw3::host::kUsesCharset) != 0; }
    ColorMode color = ColorMode::kAuto;
    bool force = false; // convert what does not look like a document
    bool null = false;  // convert, discard the output
    // Collections.
    bool recursive = false;            // -r: a directory argument is walked
    bool followLinks = false;          // -L: symbolic links to directories are walked too
    std::vector<std::string> includes; // --include: names of plain-text files taken in a walk
    std::string report;                // --report: "" none, "-" standard output, else a file
    bool update = false;               // --update: an output newer than its input is kept
    // The --include patterns in force: those given, else *.vw3.
    std::vector<std::string> includePatterns() const {
        return includes.empty() ? std::vector<std::string>{"*.vw3"} : includes;
    }
};

// What parsing decided: run, or stop at once with an exit code (after --help, --version or a
// usage error, whose message is already printed).
struct Parsed {
    bool run = false;
    int exitCode = kExitOk;
    Options options;
};

Parsed Parse(int argc, char **argv);

// Prints "vw3: message" and the line that points to --help, on standard error; returns
// kExitUsage.
int Usage(const std::string &message);

// The text of --help, its format list and extensions from the table of formats.
std::string HelpText();

bool ToStandardOutput(const Options &options);

// What the writers get; color: whether the output goes to a terminal, and NO_COLOR's value
// (null when unset).
qxvw3::host::WriterOptions WriterOptions(const Options &options, bool outputIsTerminal, const char *noColor);

// The name of an input in messages and in the documents written ("standard input" for "-").
std::string InputName(const std::string &input);

} // namespace vw3

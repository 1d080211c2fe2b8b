// What vw3 decides from the terminals it runs on: whether to show the progress line, whether to
// colour the text, whether a binary format may go to standard output.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "vw3/options.h"

namespace vw3 {

struct Terminal {
    bool isTerminal = false;
    dev_t device = 0; // st_rdev: which terminal
};

// What a descriptor is connected to.
Terminal TerminalOf(int fd);

// The progress line goes to standard error when there are several inputs and standard error is
// a terminal, unless the output is written to that same terminal: the line would land in the
// middle of the document. output is where the converted documents go (not a terminal for files,
// a directory or --null).
bool ShowProgress(std::size_t inputs, const Terminal &error, const Terminal &output);

// A package (binary format) takes long to build: where each document stands is shown on standard
// error by the same rule, for one input as well, but not with several jobs at once (their lines
// would overwrite each other).
bool ShowSteps(bool binary, unsigned jobs, const Terminal &error, const Terminal &output);

// --color: always; never; auto when the output is a terminal and NO_COLOR (noColor, null when
// unset) is unset or empty.
bool UseColor(ColorMode mode, bool outputIsTerminal, const char *noColor);

// Whether the terminal described by the environment draws SGR 21 as a double underline. Older
// terminals and consoles take 21 for "bold off" or ignore it, so only terminals that name
// themselves get it: TERM_PROGRAM iTerm.app, Apple_Terminal, vscode, WezTerm or ghostty; TERM
// xterm-kitty, xterm-ghostty, wezterm or tmux...; VTE_VERSION 5200 or later (VTE-based
// terminals since 0.52). getenv returns a variable's value, or null when it is unset.
bool TerminalDrawsDoubleUnderline(const std::function<const char *(const char *)> &getenv);
// The same, from this process's environment.
bool TerminalDrawsDoubleUnderline();

// Where a batch stands, for the progress line.
struct ProgressState {
    uint64_t done = 0;         // files seen to their end (converted, skipped or failed)
    uint64_t total = 0;        // files in all, once totalKnown
    bool totalKnown = false;   // a walk counts them while the conversions begin
    uint64_t bytesDone = 0;    // of the files done
    uint64_t bytesTotal = 0;   // of all, once totalKnown (so far, before)
    double seconds = 0;        // since the batch began
    std::string current;       // the file begun last
};

// The line, without the carriage return and the erasure around it: "vw3: 12/2000 files, 1.2 of
// 20.0 MiB, about 35 s left: archive/memo.vw3". The time left is estimated from the bytes done
// so far, once a second has passed; the file's name is cut at its start to keep the line within
// columns (0: no limit).
std::string ProgressLine(const ProgressState &state, std::size_t columns);

// "512 B", "1.5 KiB", "20.0 MiB", "1.2 GiB".
std::string Bytes(uint64_t n);

// The width of the terminal on fd, 0 when unknown.
std::size_t TerminalColumns(int fd);

// A binary format (a package) is not written to standard output when that is a terminal.
bool RefuseBinaryOutput(const Options &options, bool stdoutIsTerminal);

} // namespace vw3

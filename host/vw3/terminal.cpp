/*
 * Looks at the terminals behind the descriptors and at the environment to decide what vw3 may
 * show, and builds the text of the progress line. TerminalOf gives the facts that ShowProgress and
 * ShowSteps compare; ProgressLine formats sizes with Bytes and the estimate with TimeLeft. Nothing
 * here prints or keeps state between calls, so the caller does the writing.
 */
#include "vw3/terminal.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vw3 {

Terminal TerminalOf(int fd) {
    Terminal t;
    struct stat st {};
    if (::isatty(fd) == 1 && ::fstat(fd, &st) == 0) {
        t.isTerminal = true;
        // st_rdev names the terminal device itself; st_dev would name the file system holding it,
        // which different terminals share.
        t.device = st.st_rdev;
    }
    return t;
}

bool ShowProgress(std::size_t inputs, const Terminal &error, const Terminal &output) {
    if (inputs < 2 || !error.isTerminal) return false;
    return !(output.isTerminal && output.device == error.device);
}

bool ShowSteps(bool binary, unsigned jobs, const Terminal &error, const Terminal &output) {
    if (!binary || jobs > 1 || !error.isTerminal) return false;
    return !(output.isTerminal && output.device == error.device);
}

bool UseColor(ColorMode mode, bool outputIsTerminal, const char *noColor) {
    switch (mode) {
    case ColorMode::kAlways: return true;
    case ColorMode::kNever: return false;
    case ColorMode::kAuto: break;
    }
    return outputIsTerminal && (noColor == nullptr || *noColor == '\0');
}

// Divides by 1024 until the value is below 1024 or the units run out: 1536 gives "1.5 KiB". Even
// the largest n prints as "16777216.0 TiB", which fits the buffer.
std::string Bytes(uint64_t n) {
    if (n < 1024) return std::to_string(n) + " B";
    static const char *const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(n) / 1024;
    std::size_t unit = 0;
    while (v >= 1024 && unit + 1 < std::size(kUnits)) v /= 1024, ++unit;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", v, kUnits[unit]);
    return text;
}

namespace {

// Adding 30 before dividing rounds to the nearest minute: 95 s gives "2 min". From an hour up, the
// minutes are rounded before they are split, so 7190 s is 120 minutes and reads "2 h 00 min", not
// "1 h 60 min".
std::string TimeLeft(double seconds) {
    const long s = std::lround(seconds);
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string((s + 30) / 60) + " min";
    const long minutes = (s + 30) / 60;
    std::string m = std::to_string(minutes % 60);
    return std::to_string(minutes / 60) + " h " + (m.size() < 2 ? "0" : "") + m + " min";
}

} // namespace

std::string ProgressLine(const ProgressState &p, std::size_t columns) {
    std::string line = "vw3: " + std::to_string(p.done);
    if (p.totalKnown) line += "/" + std::to_string(p.total);
    // The noun agrees with the number printed last: "1/2 files", but "1 file" while the total is
    // unknown.
    line += p.totalKnown ? (p.total == 1 ? " file, " : " files, ") : (p.done == 1 ? " file, " : " files, ");
    line += p.totalKnown ? Bytes(p.bytesDone) + " of " + Bytes(p.bytesTotal) : Bytes(p.bytesDone);
    if (p.totalKnown && p.seconds >= 1 && p.done < p.total) {
        // The share done: of the bytes, or of the files when they are all empty.
        double share = 0;
        if (p.bytesTotal > 0) share = static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal);
        else if (p.total > 0) share = static_cast<double>(p.done) / static_cast<double>(p.total);
        // Assumes the rest goes at the pace so far: a quarter done in 10 s leaves 10 * 0.75 / 0.25
        // = 30 s. A share of 0 would divide by zero, and a share of 1 leaves nothing to estimate,
        // even if empty files remain.
        if (share > 0 && share < 1) line += ", about " + TimeLeft(p.seconds * (1 - share) / share) + " left";
    }
    if (p.current.empty()) return line;
    line += ": ";
    std::string name = p.current;
    if (columns > 0 && line.size() + name.size() >= columns) {
        // The name's end tells most: its folder's start is cut.
        const std::size_t room = columns > line.size() + 4 ? columns - line.size() - 4 : 0;
        // The 4 taken off room are the three dots and one free column: with 80 columns and 50
        // bytes before the name, 26 bytes of it are kept and the line is 79 long.
        std::size_t from = name.size() - std::min(room, name.size());
        while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from; // whole characters
        name = room == 0 ? std::string() : "..." + name.substr(from);
    }
    return line + name;
}

std::size_t TerminalColumns(int fd) {
    struct winsize w {};
    if (::ioctl(fd, TIOCGWINSZ, &w) != 0) return 0;
    return w.ws_col;
}

bool RefuseBinaryOutput(const Options &options, bool stdoutIsTerminal) {
    // options.format is read first and is null by default, so it must be set before this call.
    return options.format->binary && ToStandardOutput(options) && !options.null && stdoutIsTerminal;
}

// TERM is asked first and can settle the answer either way. A value it leaves open, such as
// xterm-256color, goes on to TERM_PROGRAM and VTE_VERSION, which can only turn the answer to true.
bool TerminalDrawsDoubleUnderline(const std::function<const char *(const char *)> &getenv) {
    if (const char *term = getenv("TERM"); term != nullptr) {
        const std::string_view t(term);
        if (t == "xterm-kitty" || t == "xterm-ghostty" || t == "wezterm" || t.starts_with("tmux")) return true;
        // The console and the multiplexers and terminals of old: whatever else the environment says.
        if (t == "linux" || t == "dumb" || t.starts_with("vt") || t.starts_with("screen")) return false;
    }
    if (const char *program = getenv("TERM_PROGRAM"); program != nullptr) {
        for (const std::string_view known : {"iTerm.app", "Apple_Terminal", "vscode", "WezTerm", "ghostty"})
            if (known == program) return true;
    }
    if (const char *vte = getenv("VTE_VERSION"); vte != nullptr) {
        long version = 0;
        const char *c = vte;
        for (; *c >= '0' && *c <= '9'; ++c)
            if (version < 1000000) version = version * 10 + (*c - '0');
        // The value must be digits from start to end: an empty one fails the first test, "5200a"
        // the second. The loop stops adding digits once version reaches 1000000, so a long string
        // of them cannot overflow it.
        if (c != vte && *c == '\0' && version >= 5200) return true;
    }
    return false;
}

bool TerminalDrawsDoubleUnderline() {
    return TerminalDrawsDoubleUnderline([](const char *name) -> const char * { return std::getenv(name); });
}

} // namespace vw3

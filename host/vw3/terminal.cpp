/*
 * Answers the questions about terminals from plain values: TerminalOf asks the system about a
 * descriptor, and the other functions decide from its result and the options.
 */
#include "vw3/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vw3 {

Terminal TerminalOf(int fd) {
    Terminal t;
    struct stat st {};
    // If either call fails the result stays "no terminal", so device counts only when isTerminal
    // is set.
    if (::isatty(fd) == 1 && ::fstat(fd, &st) == 0) {
        t.isTerminal = true;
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

bool RefuseBinaryOutput(const Options &options, bool stdoutIsTerminal) {
    // With --null nothing is written, so nothing is refused. options.format must be set.
    return options.format->binary && ToStandardOutput(options) && !options.null && stdoutIsTerminal;
}

} // namespace vw3

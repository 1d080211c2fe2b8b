#include "vw3/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace vw3 {

Terminal TerminalOf(int fd) {
    Terminal t;
    struct stat st {};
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
    return options.format->binary && ToStandardOutput(options) && !options.null && stdoutIsTerminal;
}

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
        if (c != vte && *c == '\0' && version >= 5200) return true;
    }
    return false;
}

bool TerminalDrawsDoubleUnderline() {
    return TerminalDrawsDoubleUnderline([](const char *name) -> const char * { return std::getenv(name); });
}

} // namespace vw3

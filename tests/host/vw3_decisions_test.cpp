// vw3's decisions from its command line and its terminals: the progress line, colour, binary
// formats on a terminal, and the table of formats that the options, --help and the names of
// outputs follow. The progress line is also checked on real pseudo-terminals.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/tool_runner.h"
#include "vw3/options.h"
#include "vw3/terminal.h"

namespace qxvw3::hosttest {
namespace {

namespace fs = std::filesystem;

const std::string kSamples = QXVW3_SOURCE_DIR "/samples/";

vw3::Parsed ParseArgs(std::vector<std::string> args) {
    args.insert(args.begin(), "vw3");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return vw3::Parse(static_cast<int>(args.size()), argv.data());
}

// ---- Progress -----------------------------------------------------------------------------

TEST(Progress, ShownOnlyWhereItCannotMixWithTheOutput) {
    const vw3::Terminal none{}, tty1{true, 0x8801}, tty2{true, 0x8802};
    struct Case {
        const char *what;
        std::size_t inputs;
        vw3::Terminal error, output;
        bool shown;
    };
    const Case cases[] = {
        {"output to a file or pipe, errors on a terminal", 3, tty1, none, true},
        {"output and errors on one terminal", 3, tty1, tty1, false},
        {"output on another terminal", 3, tty1, tty2, true},
        {"errors not on a terminal", 3, none, tty1, false},
        {"one input", 1, tty1, none, false},
    };
    for (const Case &c : cases) EXPECT_EQ(vw3::ShowProgress(c.inputs, c.error, c.output), c.shown) << c.what;
}

// Runs vw3 with standard error on a new pseudo-terminal; standard output on that same terminal
// (outFile empty), on a second one (outFile "pty") or on a file. Returns what each terminal got.
struct OnTerminals {
    int code = -1;
    std::string error, output; // output: the second terminal's
};

// env: added to the environment, from which NO_COLOR (and QXVW3_MODULE, as for every run) is removed.
OnTerminals RunOnTerminals(const std::vector<std::string> &args, const std::string &outFile,
                           const std::vector<std::string> &env = {}) {
    int errMaster = -1, errSlave = -1, outMaster = -1, outSlave = -1;
    if (::openpty(&errMaster, &errSlave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    const bool secondTerminal = outFile == "pty";
    if (secondTerminal && ::openpty(&outMaster, &outSlave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    const int fileFd = !outFile.empty() && !secondTerminal ? ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    Spawn spawn;
    spawn.stdoutFd = secondTerminal ? outSlave : fileFd >= 0 ? fileFd : errSlave;
    spawn.stderrFd = errSlave;
    spawn.unset.push_back("NO_COLOR");
    spawn.env = env;
    const pid_t pid = Start(Vw3Path(), args, spawn);
    ::close(errSlave);
    if (outSlave >= 0) ::close(outSlave);
    if (fileFd >= 0) ::close(fileFd);

    // Read both terminals as the child writes, until it has closed them.
    OnTerminals r;
    std::vector<pollfd> open{{errMaster, POLLIN, 0}};
    if (outMaster >= 0) open.push_back({outMaster, POLLIN, 0});
    while (!open.empty()) {
        if (::poll(open.data(), open.size(), 10000) <= 0) break;
        for (std::size_t i = 0; i < open.size();) {
            char buffer[4096];
            const ssize_t n = open[i].revents != 0 ? ::read(open[i].fd, buffer, sizeof buffer) : 1;
            if (open[i].revents == 0) {
                ++i;
            } else if (n > 0) {
                (open[i].fd == errMaster ? r.error : r.output).append(buffer, static_cast<std::size_t>(n));
                ++i;
            } else {
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i)); // EIO: the child is gone
            }
        }
    }
    r.code = Wait(pid);
    ::close(errMaster);
    if (outMaster >= 0) ::close(outMaster);
    return r;
}

// A terminal turns each line end into CR LF.
std::string AsOnTerminal(const std::string &text) {
    std::string s;
    for (const char c : text) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
}

TEST(Progress, OnRealTerminals) {
    const std::vector<std::string> args{"text", "--color=never", kSamples + "short.vw3", kSamples + "letter.vw3",
                                        kSamples + "report.vw3"};
    const std::string text = Vw3(args).out;
    ASSERT_FALSE(text.empty());

    // One terminal for both: the documents, and not a byte more.
    const OnTerminals shared = RunOnTerminals(args, "");
    EXPECT_EQ(shared.code, 0);
    EXPECT_EQ(shared.error, AsOnTerminal(text));

    // Output to a file: the progress line on the terminal, cleared at the end, and a clean file.
    ScratchDir dir;
    const OnTerminals toFile = RunOnTerminals(args, dir / "out.txt");
    EXPECT_EQ(toFile.code, 0);
    // Files and bytes done of all (386 + 2252 + 2260 bytes), and the file.
    EXPECT_NE(toFile.error.find("\rvw3: 1/3 files, 386 B of 4.8 KiB: " + kSamples + "short.vw3\x1b[K"), std::string::npos)
        << toFile.error;
    EXPECT_NE(toFile.error.find("\rvw3: 3/3 files, 4.8 KiB of 4.8 KiB: " + kSamples + "report.vw3\x1b[K"),
              std::string::npos)
        << toFile.error;
    EXPECT_TRUE(toFile.error.ends_with("\r\x1b[K")) << toFile.error;
    EXPECT_EQ(ReadFile(dir / "out.txt"), text);

    // Output on another terminal: each keeps its own.
    const OnTerminals two = RunOnTerminals(args, "pty");
    EXPECT_EQ(two.code, 0);
    EXPECT_EQ(two.output, AsOnTerminal(text));
    EXPECT_NE(two.error.find("\rvw3: 3/3 files, "), std::string::npos) << two.error;
}

// A package takes long to build: where the one document stands is shown, and cleared at the end;
// the package itself is untouched by it.
TEST(Progress, StepsOfAPackageOnTheTerminal) {
    const std::vector<std::string> args{"odt", kSamples + "report.vw3", "-o"};
    ScratchDir dir;
    std::vector<std::string> withOutput = args;
    withOutput.push_back(dir / "report.odt");
    const OnTerminals r = RunOnTerminals(withOutput, "");
    EXPECT_EQ(r.code, 0) << r.error;
    EXPECT_NE(r.error.find("\rvw3: " + kSamples + "report.vw3: converting 0%\x1b[K"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("\rvw3: " + kSamples + "report.vw3: converting 100%\x1b[K"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("report.vw3: compressing "), std::string::npos) << r.error;
    EXPECT_TRUE(r.error.ends_with("\r\x1b[K")) << r.error;
    // The same bytes as without a terminal.
    ScratchDir plain;
    const Result quiet = Vw3({"odt", kSamples + "report.vw3", "-o", plain / "report.odt"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(ReadFile(dir / "report.odt"), ReadFile(plain / "report.odt"));
    EXPECT_EQ(quiet.err, "");

    // Text takes no steps; neither do several jobs at once.
    EXPECT_FALSE(vw3::ShowSteps(false, 1, {true, 1}, {}));
    EXPECT_FALSE(vw3::ShowSteps(true, 4, {true, 1}, {}));
    EXPECT_FALSE(vw3::ShowSteps(true, 1, {true, 1}, {true, 1}));
    EXPECT_TRUE(vw3::ShowSteps(true, 1, {true, 1}, {true, 2}));
    EXPECT_FALSE(vw3::ShowSteps(true, 1, {false, 0}, {}));
}

// ---- Colour -------------------------------------------------------------------------------

TEST(Color, OnARealTerminal) {
    const std::string letter = kSamples + "letter.vw3"; // bold, underlined and italic words
    EXPECT_NE(RunOnTerminals({"text", letter}, "").error.find("\x1b["), std::string::npos) << "auto, on a terminal";
    EXPECT_EQ(RunOnTerminals({"text", letter}, "", {"NO_COLOR=1"}).error.find("\x1b["), std::string::npos);
    EXPECT_EQ(RunOnTerminals({"text", "--color=never", letter}, "").error.find("\x1b["), std::string::npos);
    ScratchDir dir;
    RunOnTerminals({"text", letter}, dir / "out.txt");
    EXPECT_EQ(ReadFile(dir / "out.txt").find("\x1b["), std::string::npos) << "auto, into a file";
    RunOnTerminals({"text", "--color=always", letter}, dir / "out.txt", {"NO_COLOR=1"});
    EXPECT_NE(ReadFile(dir / "out.txt").find("\x1b["), std::string::npos) << "always wins over NO_COLOR";
    EXPECT_EQ(Vw3({"text", letter}).out.find("\x1b["), std::string::npos) << "auto, into a file";
}

TEST(Color, AutoFollowsTheTerminalAndNoColorAlwaysWins) {
    using vw3::ColorMode;
    struct Case {
        ColorMode mode;
        bool terminal;
        const char *noColor; // null: unset
        bool color;
    };
    const Case cases[] = {
        {ColorMode::kAuto, true, nullptr, true},   {ColorMode::kAuto, true, "", true},
        {ColorMode::kAuto, true, "1", false},      {ColorMode::kAuto, false, nullptr, false},
        {ColorMode::kAlways, false, nullptr, true}, {ColorMode::kAlways, true, "1", true},
        {ColorMode::kNever, true, nullptr, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vw3::UseColor(c.mode, c.terminal, c.noColor), c.color)
            << static_cast<int>(c.mode) << " terminal " << c.terminal << " NO_COLOR " << (c.noColor ? c.noColor : "(unset)");
}

// What the command line hands the writers.
TEST(WriterOptions, FilledFromTheCommandLine) {
    vw3::Parsed p = ParseArgs({"text", "--width", "72", "--commands", "--charset", "CP850", "--color=always", "doc.vw3"});
    ASSERT_TRUE(p.run);
    qxvw3::host::WriterOptions w = vw3::WriterOptions(p.options, false, "1");
    EXPECT_EQ(w.width, 72);
    EXPECT_TRUE(w.wrap);
    EXPECT_TRUE(w.commands);
    EXPECT_EQ(w.charset, "CP850");
    EXPECT_TRUE(w.color);

    p = ParseArgs({"text", "--no-wrap", "doc.vw3"});
    ASSERT_TRUE(p.run);
    w = vw3::WriterOptions(p.options, true, nullptr);
    EXPECT_FALSE(w.wrap);
    EXPECT_EQ(w.width, 0);
    EXPECT_TRUE(w.color) << "auto, on a terminal";
    EXPECT_FALSE(vw3::WriterOptions(p.options, false, nullptr).color) << "auto, to a pipe or a file";
    EXPECT_FALSE(p.options.charsetGiven());
    EXPECT_EQ(p.options.format, vw3::FindFormat("text"));

    EXPECT_FALSE(ParseArgs({"text", "--color=never", "doc.vw3"}).options.force);
    EXPECT_TRUE(ParseArgs({"text", "--force", "doc.vw3"}).options.force);
}


TEST(Terminal, DrawsDoubleUnderlineFromTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{{"TERM", "xterm-256color"}}, false},
        {{{"TERM", "xterm-kitty"}}, true},
        {{{"TERM", "xterm-ghostty"}}, true},
        {{{"TERM", "wezterm"}}, true},
        {{{"TERM", "tmux-256color"}}, true},
        {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "iTerm.app"}}, true},
        {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "vscode"}}, true},
        {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "Hyper"}}, false},
        {{{"TERM", "linux"}, {"TERM_PROGRAM", "vscode"}}, false},
        {{{"TERM", "screen-256color"}, {"VTE_VERSION", "7600"}}, false},
        {{{"TERM", "xterm-256color"}, {"VTE_VERSION", "5200"}}, true},
        {{{"TERM", "xterm-256color"}, {"VTE_VERSION", "5199"}}, false},
        {{{"VTE_VERSION", "76x0"}}, false},
        {{{"VTE_VERSION", ""}}, false},
        {{{"VTE_VERSION", "99999999999999999999"}}, true},
    };
    for (const Case &c : cases) {
        const auto lookup = [&c](const char *name) -> const char * {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        std::string described;
        for (const auto &[k, v] : c.env) described += k + "=" + v + " ";
        EXPECT_EQ(vw3::TerminalDrawsDoubleUnderline(lookup), c.expected) << described;
    }
}

// ---- Binary formats -----------------------------------------------------------------------

TEST(BinaryFormat, NotWrittenToATerminal) {
    vw3::OutputFormat package = *vw3::FindFormat("text");
    package.binary = true;
    vw3::Options o;
    o.format = &package;
    EXPECT_TRUE(vw3::RefuseBinaryOutput(o, true));
    EXPECT_FALSE(vw3::RefuseBinaryOutput(o, false)) << "a pipe or a file";
    o.output = "-";
    EXPECT_TRUE(vw3::RefuseBinaryOutput(o, true));
    o.output = "doc.pkg";
    EXPECT_FALSE(vw3::RefuseBinaryOutput(o, true)) << "-o FILE";
    o.output.clear();
    o.null = true;
    EXPECT_FALSE(vw3::RefuseBinaryOutput(o, true)) << "--null writes nothing";
    o.null = false;
    for (const vw3::OutputFormat &f : vw3::OutputFormats()) {
        o.format = &f;
        EXPECT_EQ(vw3::RefuseBinaryOutput(o, true), f.binary) << f.name;
    }
}

// Each binary row of the table, run with standard output on a terminal, into a pipe and into a file.
TEST(BinaryFormat, RefusedOnARealTerminal) {
    const std::string memo = kSamples + "short.vw3";
    ScratchDir dir;
    std::size_t binary = 0;
    for (const vw3::OutputFormat &f : vw3::OutputFormats()) {
        if (!f.binary) continue;
        ++binary;
        SCOPED_TRACE(f.name);
        const OnTerminals refused = RunOnTerminals({f.name, memo}, "pty");
        EXPECT_EQ(refused.code, 2);
        EXPECT_EQ(refused.output, "") << "nothing reaches the terminal";
        EXPECT_NE(refused.error.find(std::string("vw3: ") + f.name + " is a binary format: not writing it to a terminal"),
                  std::string::npos)
            << refused.error;
        const OnTerminals toFile = RunOnTerminals({f.name, memo}, dir / (std::string("memo") + f.extension));
        EXPECT_EQ(toFile.code, 0) << toFile.error;
        EXPECT_FALSE(ReadFile(dir / (std::string("memo") + f.extension)).empty());
        EXPECT_EQ(RunOnTerminals({f.name, "-o", dir / "out", memo}, "pty").code, 0);
    }
    if (binary == 0) GTEST_SKIP() << "the table has no binary format yet";
}

// ---- The table of formats -----------------------------------------------------------------

// --help with its continuation lines (indented by 12 or more) joined to the lines they continue.
std::string Unwrapped(const std::string &help) {
    std::string s;
    for (std::size_t i = 0; i < help.size(); ++i) {
        if (help[i] == '\n' && help.compare(i + 1, 12, std::string(12, ' ')) == 0) {
            while (i + 1 < help.size() && help[i + 1] == ' ') ++i;
            s += ' ';
        } else {
            s += help[i];
        }
    }
    return s;
}

TEST(FormatTable, HelpMessagesAndOutputNamesFollowIt) {
    const Result help = Vw3({"--help"});
    ASSERT_EQ(help.code, 0);
    const std::string flat = Unwrapped(help.out);
    for (const std::string line : {"A FILE of -", "--force", "--width N", "--color WHEN"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;

    ScratchDir dir;
    std::vector<std::string> names;
    for (const vw3::OutputFormat &f : vw3::OutputFormats()) {
        SCOPED_TRACE(f.name);
        names.emplace_back(f.name);
        EXPECT_NE(flat.find(std::string("\n  ") + f.name + " "), std::string::npos);
        EXPECT_NE(flat.find(f.help), std::string::npos);
        if (f.make == nullptr) continue;
        EXPECT_NE(flat.find(f.extension), std::string::npos) << "-o DIR names the extension";
        const Result r = Vw3({f.name, "-o", dir.path().string(), kSamples + "short.vw3"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(fs::exists(dir / (std::string("short") + f.extension)));
    }
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    EXPECT_EQ(vw3::FormatNames(), list);
    EXPECT_NE(Vw3({"pdf", "x"}).err.find("vw3: unknown format 'pdf' (" + list + ")\n"), std::string::npos);
    EXPECT_NE(Vw3({}).err.find("vw3: no format given (" + list + ")\n"), std::string::npos);
}

// The man page follows the table: every format has its entry under FORMATS, and every extension
// of an output directory is named.
TEST(Formats, TheManPageDescribesEveryRow) {
    std::ifstream in(QXVW3_SOURCE_DIR "/host/vw3.1");
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t formats = page.find(".SH FORMATS\n"), options = page.find(".SH OPTIONS\n");
    ASSERT_NE(formats, std::string::npos);
    ASSERT_NE(options, std::string::npos);
    const std::string section = page.substr(formats, options - formats);
    for (const vw3::OutputFormat &f : vw3::OutputFormats()) {
        EXPECT_NE(section.find(".TP\n.B " + std::string(f.name) + "\n"), std::string::npos) << f.name;
        if (f.make != nullptr) {
            const std::string ext = f.extension;
            EXPECT_TRUE(page.find(".B " + ext + "\n") != std::string::npos || page.find(".BR " + ext + " ") != std::string::npos)
                << ext;
        }
    }
}

std::string ManPage() {
    std::ifstream in(QXVW3_SOURCE_DIR "/host/vw3.1");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The section from ".SH name" to the next ".SH".
std::string ManSection(const std::string &page, const std::string &name) {
    const std::size_t at = page.find(".SH " + name + "\n");
    if (at == std::string::npos) return {};
    const std::size_t end = page.find("\n.SH ", at + 1);
    return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Every element that the man page's HTML MAPPING shows is one that vw3 html writes: each opening
// tag, with its classes (A standing for an alignment, N for a number), in the HTML of the samples
// and of a paragraph holding a ruler and a comment.
TEST(Formats, TheManPagesHtmlMappingIsWhatHtmlWrites) {
    const std::string mapping = ManSection(ManPage(), "HTML MAPPING");
    ASSERT_FALSE(mapping.empty());
    ScratchDir dir;
    WriteFile(dir / "inline.vw3", std::string("Some text \xfa-\\--#--/ more\x14\r\nA line\r\n...a comment\r\nrest\x14\r\n"));
    std::string html;
    for (const std::string &input : {kSamples + "short.vw3", kSamples + "letter.vw3", kSamples + "report.vw3", dir / "inline.vw3"}) {
        const Result r = Vw3({"html", input});
        ASSERT_EQ(r.code, 0) << r.err;
        html += r.out;
    }
    static const std::regex kTag("<([a-z0-9]+)([^>]*)>");
    std::size_t tags = 0;
    for (std::sregex_iterator it(mapping.begin(), mapping.end(), kTag), end; it != end; ++it, ++tags) {
        const std::string tag = (*it)[1], attributes = (*it)[2];
        // The attributes as the page gives them, then any others (a paragraph's style).
        std::string pattern;
        for (const char c : attributes) pattern += std::string(std::strchr("\\^$.|?*+()[]{}", c) ? "\\" : "") + c;
        pattern = std::regex_replace(pattern, std::regex("align-A"), "align-(left|right|center)");
        pattern = std::regex_replace(pattern, std::regex("-N\""), "-[0-9]+\"");
        EXPECT_TRUE(std::regex_search(html, std::regex("<" + tag + pattern + "( [^>]*)?>"))) << (*it)[0];
    }
    EXPECT_GT(tags, 10u) << mapping;
}

// Each variable that changes what vw3 does is in the man page's ENVIRONMENT.
TEST(Formats, TheManPageNamesTheEnvironmentThatMatters) {
    const std::string environment = ManSection(ManPage(), "ENVIRONMENT");
    ASSERT_FALSE(environment.empty());
    const std::string memo = kSamples + "short.vw3", letter = kSamples + "letter.vw3";
    ScratchDir dir;
    struct Variable {
        const char *name;
        bool matters;
    };
    const Variable variables[] = {
        {"QXVW3_MODULE", Vw3({"text", memo}, "", {"QXVW3_MODULE=/nonexistent/libQXVW3.so"}).code == 3},
        {"QXVW3_PACKAGES", Vw3({"odt", "--null", memo}, "", {"QXVW3_PACKAGES=/nonexistent/libqxvw3-packages.so"}).code == 3},
        {"NO_COLOR", RunOnTerminals({"text", letter}, "").error != RunOnTerminals({"text", letter}, "", {"NO_COLOR=1"}).error},
        {"SOURCE_DATE_EPOCH",
         Vw3({"odt", "-o", dir / "a.odt", memo}, "", {"SOURCE_DATE_EPOCH=1000000000"}).code == 0 &&
             Vw3({"odt", "-o", dir / "b.odt", memo}, "", {"SOURCE_DATE_EPOCH=1500000000"}).code == 0 &&
             ReadFile(dir / "a.odt") != ReadFile(dir / "b.odt")},
    };
    for (const Variable &v : variables) {
        EXPECT_TRUE(v.matters) << v.name << " changes nothing: the test is out of date";
        EXPECT_NE(environment.find(".B " + std::string(v.name) + "\n"), std::string::npos) << v.name;
    }
}

} // namespace
} // namespace qxvw3::hosttest

/*
 * Turns the command line into the options of one run, or into a message and an exit code when
 * there is nothing to run. Parse reads the arguments in order, fills one Options and notes in its
 * given bits which writer options appeared. How the options go together is checked only after the
 * last argument, since a later one can change the answer. Errors go through Usage to standard
 * error, help and version through Print to standard output. HelpText lists the same table of
 * formats that Parse looks names up in.
 */
#include "vw3/options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vw3/terminal.h"

#ifndef QXVW3_VERSION
// A build that does not define the version still compiles, and --version then prints "vw3 (QXVW3)
// unknown".
#define QXVW3_VERSION "unknown"
#endif

namespace vw3 {

namespace {

// Wrapped keeps lines one short of this, at 79 columns at most, unless a single word is too long
// for the space after the indent.
constexpr std::size_t kHelpWidth = 80;

// Appends text to s, words wrapped to kHelpWidth; lines after the first start at indent.
void Wrapped(std::string &s, const std::string &text, std::size_t column, std::size_t indent) {
    // column is how far the caller has already written on the current line; when it equals indent,
    // the first word follows without a blank. Words are split at single blanks, and a word too
    // long for a line is not broken.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        const std::size_t word = end - i;
        // The 1 is the blank before the word: from column 70 a word of 8 letters ends at 79 and
        // stays, while one of 9 would reach 80 and moves to the next line. Without the test
        // against indent, an overlong word at the start of a line would leave an empty line before
        // it.
        if (column > indent && column + 1 + word >= kHelpWidth) {
            s += '\n';
            s.append(indent, ' ');
            column = indent;
        } else if (column > indent) {
            s += ' ';
            ++column;
        }
        s.append(text, i, word);
        column += word;
        // Steps over the blank; after the last word i lies past the end of text, which ends the
        // loop.
        i = end + 1;
    }
    s += '\n';
}

// "a, b, c or d" of the extensions of the formats that write files.
std::string Extensions() {
    // A format without a make function writes no output file, so its extension is kept out of the
    // help for -o.
    std::vector<std::string> list;
    for (const OutputFormat &f : OutputFormats())
        if (f.make != nullptr) list.emplace_back(f.extension);
    return qxvw3::host::JoinNames(list);
}

// The text is an owned string because some entries are put together at run time, from the format
// table and the width limits.
struct OptionHelp {
    const char *flags;
    std::string text;
};

// The rows appear in --help in this order. Flags without a short letter begin with four blanks, so
// that the long names line up with those after "-o, ". A new option needs a row here, an entry in
// longOptions and a case in Parse; nothing checks that the three agree.
std::vector<OptionHelp> OptionTable() {
    return {
        {"-o, --output PATH", "write to PATH: a file (one input), a directory (one output per input, named after it with "
                              "the extension " + Extensions() + "), or - for standard output (the default)"},
        {"-j, --jobs N", "convert N inputs at a time (outputs as from one at a time)"},
        {"-r, --recursive", "walk the directories given: with -o DIR, each output goes to DIR/NAME/relative/path, "
                            "NAME the directory's own name (as cp -r names it)"},
        {"-L, --dereference", "-r: walk symbolic links to directories too (a loop is reported, not walked)"},
        {"    --include GLOB", "-r: take the plain-text files whose names match GLOB (case ignored; may be repeated; "
                               "default *.vw3); files with the format's own marks are always taken, the rest skipped"},
        {"    --report FILE", "write one JSON line per file seen (path, size, sha256, detection, status, output, "
                              "pages, unmapped, reason or error, ms) to FILE, or - for standard output when the "
                              "outputs go to files"},
        {"    --update", "keep an output that is not older than its input (to go on after an interruption)"},
        {"    --module PATH", "the module to load (default: $QXVW3_MODULE, else the libQXVW3.so beside vw3, else the "
                              "loader's search path)"},
        {"    --charset NAME", "the documents' character set, any iconv name (default " +
                                 std::string(qxvw3::host::kDefaultCharset) + ")"},
        {"    --force", "convert inputs that do not look like Volkswriter 3 documents (without it they are skipped)"},
        {"    --width N", "text: wrap lines at N columns at most (" + std::to_string(kMinWidth) + " to " +
                          std::to_string(kMaxWidth) + ")"},
        {"    --no-wrap", "text: each paragraph on one line"},
        {"    --color WHEN", "text: show attributes in colour: auto (the default: when standard output is a terminal "
                             "and NO_COLOR is unset or empty), always or never"},
        {"    --commands", "text, html, markdown: show directive and dot-command lines"},
        {"    --title TEXT", "html, odt, epub: the document's title (default: its first line, else the file name)"},
        {"    --author TEXT", "html, odt, epub: the document's author (default: none)"},
        {"    --lang TAG", "html, odt, epub: the document's language, a tag such as en or de-CH (default: en)"},
        {"    --font FACE", "html, odt, epub: fixed (the default: every line as the author's printer set it) or "
                          "proportional (prose in a proportional face; drawn boxes and tables, and lines set out with "
                          "blanks, stay in fixed pitch)"},
        {"    --null", "convert and render, but write nothing (for timing)"},
        {"-h, --help", "show this help"},
        {"-V, --version", "show the version"},
    };
}


// Standard output, checked: --help and --version into a full disk are a failure like any other.
int Print(const std::string &text) {
    // Cleared so that the message below does not report an error left by an earlier call. If the
    // stream fails and errno is still 0, EIO is reported.
    errno = 0;
    std::fputs(text.c_str(), stdout);
    // fputs may do no more than fill the buffer, so a full disk can show first at the flush;
    // ferror also catches a write that failed inside fputs.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kExitOk;
    std::fprintf(stderr, "vw3: cannot write standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
    return kExitInputFailed;
}

// A BCP 47 language tag as documents carry it: letters, digits and hyphens, starting with 2 or
// 3 letters ("en", "de-CH", "sr-Latn"); no more is checked.
bool LanguageTag(const char *text) {
    // "deutsch" has 7 leading letters and is refused, "de-CH" has 2 and goes on. The cast is
    // needed because the ctype functions are undefined for the negative values a non-ASCII char
    // may have.
    std::size_t letters = 0;
    while (std::isalpha(static_cast<unsigned char>(text[letters]))) ++letters;
    if (letters < 2 || letters > 3) return false;
    // A hyphen needs something after it and no hyphen before it, so "en-" and "en--US" fail.
    // Reading c[-1] stays inside the text because at least two letters come before c.
    for (const char *c = text + letters; *c != '\0'; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && !(*c == '-' && c[1] != '\0' && c[-1] != '-')) return false;
    return std::strlen(text) <= 35;
}

// Accepts a whole decimal number from min to max, both included. strtol stops at the first
// character it cannot use, so "12x" leaves end on the x and fails. An empty text leaves end on the
// zero byte and needs its own test. A number too large for long shows only in errno, which is why
// that is cleared first. n is written even when the result is false, so callers use it only on
// true.
bool Number(const char *text, long min, long max, long &n) {
    char *end = nullptr;
    errno = 0;
    n = std::strtol(text, &end, 10);
    return *text != '\0' && *end == '\0' && errno == 0 && n >= min && n <= max;
}

// What is wrong with the collection options given together, or "" when nothing is.
std::string CollectionUsage(const Options &o) {
    // Reads o.format without a test, so Parse calls this only once a format is known. The first
    // rule broken gives the message.
    if (o.format->make == nullptr) {
        if (o.recursive) return "-r is not used by info";
        if (!o.report.empty()) return "--report is not used by info";
        if (o.update) return "--update is not used by info";
    }
    // Without a walk they would change nothing: said rather than ignored.
    if (!o.recursive && o.followLinks) return "-L is used only with -r";
    if (!o.recursive && !o.includes.empty()) return "--include is used only with -r";
    // With --null no document goes to standard output, which leaves it free for --report -.
    const bool toStdout = ToStandardOutput(o) && !o.null;
    if (o.report == "-" && toStdout)
        return "--report - would mix the report into the documents on standard output (use -o DIR, or --report FILE)";
    // Without an output file there is no age to compare with the input's.
    if (o.update && (ToStandardOutput(o) || o.null)) return "--update compares outputs with their inputs: it needs -o";
    return {};
}

} // namespace

// Takes the message without prefix or newline. It returns the exit code rather than exiting, so
// that the caller can pass it on as its own result.
int Usage(const std::string &message) {
    std::fprintf(stderr, "vw3: %s\nTry 'vw3 --help' for more information.\n", message.c_str());
    return kExitUsage;
}

std::string HelpText() {
    std::string s = "Usage: vw3 FORMAT [OPTIONS] FILE...\nConverts Volkswriter 3 documents through the QXVW3 module.\n\n"
                    "Formats:\n";
    for (const OutputFormat &f : OutputFormats()) {
        std::string name = std::string("  ") + f.name;
        // Names are padded to 12 columns, and a longer one still gets a blank after it: "
        // markdown" is 10 long and gets 2.
        name.resize(std::max<std::size_t>(name.size() + 1, 12), ' ');
        s += name;
        Wrapped(s, f.help, name.size(), 12);
    }
    s += "\nOptions:\n";
    for (const OptionHelp &o : OptionTable()) {
        std::string flags = std::string("  ") + o.flags;
        // The text starts at column 22 with at least two blanks before it. The --charset entry is
        // 20 long with its indent and just fits; anything longer takes a line of its own, with the
        // text starting below it.
        if (flags.size() + 2 > 22) {
            s += flags + "\n" + std::string(22, ' ');
            Wrapped(s, o.text, 22, 22);
        } else {
            flags.resize(22, ' ');
            s += flags;
            Wrapped(s, o.text, 22, 22);
        }
    }
    // The exit codes are spelled out here as text, so a change to the kExit constants does not
    // reach them.
    s += "\nA FILE of - is standard input. An input that does not look like a Volkswriter 3\n"
         "document (binary data, an archive, an executable, UTF-16 text) is not converted\n"
         "unless --force is given. An output file is replaced only once it is written\n"
         "whole: when writing fails, the file keeps its old content. In a walk (-r), a\n"
         "file that is not taken is skipped, which is no failure.\n"
         "\nExit codes:\n"
         "  0  ok            every input taken converted or up to date (--update)\n"
         "  1  input failed  some input was missing, unreadable, a directory without -r,\n"
         "                   too large, named but not a document (see --force), not\n"
         "                   converted or its output not written; the others are\n"
         "                   converted all the same\n"
         "  2  usage         bad option, unknown format or character set, or a binary\n"
         "                   format for standard output that is a terminal or with\n"
         "                   several inputs\n"
         "  3  module        the module could not be loaded, lacks VwGetRtns, or leaves\n"
         "                   a routine table position empty that a host calls\n";
    return s;
}

// An output that was not given counts the same as "-", so callers need not tell the two apart.
bool ToStandardOutput(const Options &options) { return options.output.empty() || options.output == "-"; }

// Works on a copy, so options keeps the colour mode as it was given. The answer depends on the
// output and the noColor value passed in, and is worked out anew on each call.
qxvw3::host::WriterOptions WriterOptions(const Options &options, bool outputIsTerminal, const char *noColor) {
    qxvw3::host::WriterOptions w = options.writer;
    w.color = UseColor(options.color, outputIsTerminal, noColor);
    // The terminal is asked about double underline only when colour is on.
    w.doubleUnderline = w.color && TerminalDrawsDoubleUnderline();
    return w;
}

std::string InputName(const std::string &input) { return input == "-" ? "standard input" : input; }

// Only the last step sets parsed.run. The returns before it, for errors, --help and --version, set
// the exit code that main returns instead of running anything.
Parsed Parse(int argc, char **argv) {
    Parsed parsed;
    Options &o = parsed.options;
    // Options without a short letter get codes from 256 up, above any character value, so that
    // they cannot clash with the letters in the same switch.
    enum {
        kModule = 256, kCharset, kNoWrap, kCommands, kNull, kForce, kColor, kWidth, kTitle, kAuthor, kLang, kFont,
        kInclude, kReport, kUpdate
    };
    // The last column is what getopt_long returns: the short letter where there is one, so that
    // --jobs and -j reach the same case. The row of zeros ends the table and must stay last.
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},  {"jobs", required_argument, nullptr, 'j'},
        {"module", required_argument, nullptr, kModule}, {"charset", required_argument, nullptr, kCharset},
        {"no-wrap", no_argument, nullptr, kNoWrap},   {"commands", no_argument, nullptr, kCommands},
        {"null", no_argument, nullptr, kNull},        {"force", no_argument, nullptr, kForce},
        {"color", required_argument, nullptr, kColor}, {"width", required_argument, nullptr, kWidth},
        {"title", required_argument, nullptr, kTitle}, {"author", required_argument, nullptr, kAuthor},
        {"lang", required_argument, nullptr, kLang},  {"font", required_argument, nullptr, kFont},
        {"recursive", no_argument, nullptr, 'r'},     {"dereference", no_argument, nullptr, 'L'},
        {"include", required_argument, nullptr, kInclude}, {"report", required_argument, nullptr, kReport},
        {"update", no_argument, nullptr, kUpdate},
        {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // Returns a copy of parsed with the exit code set, so that a case can report an error and
    // leave in one statement.
    auto fail = [&](const std::string &message) {
        parsed.exitCode = Usage(message);
        return parsed;
    };
    // Keeps getopt from printing messages of its own; fail prints them in vw3's form.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The leading '-' hands every operand over in order, so that the format comes first
        // and options may stand anywhere.
        const int c = getopt_long(argc, argv, "-:o:j:rLhV", longOptions, nullptr);
        if (c == -1) break;
        switch (c) {
        // An operand arrives as code 1 with its text in optarg. The first is the format and later
        // ones are inputs: "text a.vw3 -j 4 b.vw3" gives the format text and two inputs.
        case 1:
            if (o.format == nullptr) {
                o.format = FindFormat(optarg);
                if (o.format == nullptr) return fail(std::string("unknown format '") + optarg + "' (" + FormatNames() + ")");
            } else {
                o.inputs.emplace_back(optarg);
            }
            break;
        case 'o': o.output = optarg; break;
        case 'j': {
            long n = 0;
            if (!Number(optarg, 1, 1024, n)) return fail(std::string("bad number of jobs '") + optarg + "' (1 to 1024)");
            // The range was checked just before, so the cast loses nothing.
            o.jobs = static_cast<unsigned>(n);
            break;
        }
        case kWidth: {
            long n = 0;
            if (!Number(optarg, kMinWidth, kMaxWidth, n))
                return fail(std::string("bad width '") + optarg + "' (" + std::to_string(kMinWidth) + " to " +
                            std::to_string(kMaxWidth) + " columns)");
            o.writer.width = static_cast<int>(n);
            // The bit records that the option was given, whatever its value. "--font fixed" sets
            // its bit too, although fixed is the default, and a format that does not use the
            // option is then refused at the end.
            o.given |= qxvw3::host::kUsesWidth;
            break;
        }
        case kColor: {
            const std::string when = optarg;
            if (when == "auto") o.color = ColorMode::kAuto;
            else if (when == "always") o.color = ColorMode::kAlways;
            else if (when == "never") o.color = ColorMode::kNever;
            else return fail("bad --color '" + when + "' (auto, always or never)");
            o.given |= qxvw3::host::kUsesColor;
            break;
        }
        case kModule: o.module = optarg; break;
        case kCharset:
            // An empty argument, as from an unset variable in a script, is refused here, where the
            // message can still name the option.
            if (*optarg == '\0') return fail("--charset needs a character set name (iconv -l lists them)");
            o.writer.charset = optarg;
            o.given |= qxvw3::host::kUsesCharset;
            break;
        case kNoWrap:
            o.writer.wrap = false;
            o.given |= qxvw3::host::kUsesWrap;
            break;
        case kCommands:
            o.writer.commands = true;
            o.given |= qxvw3::host::kUsesCommands;
            break;
        case kTitle:
        case kAuthor:
            // Metadata is text of the document: an empty one would only make it lose its default.
            if (*optarg == '\0') return fail(std::string(c == kTitle ? "--title" : "--author") + " needs a text");
            (c == kTitle ? o.writer.title : o.writer.author) = optarg;
            o.given |= c == kTitle ? qxvw3::host::kUsesTitle : qxvw3::host::kUsesAuthor;
            break;
        case kLang:
            if (!LanguageTag(optarg)) return fail(std::string("bad --lang '") + optarg + "' (a language tag such as en, de or en-GB)");
            o.writer.lang = optarg;
            o.given |= qxvw3::host::kUsesLang;
            break;
        case kFont: {
            const std::string face = optarg;
            if (face == "fixed") o.writer.font = qxvw3::host::Face::kFixed;
            else if (face == "proportional") o.writer.font = qxvw3::host::Face::kProportional;
            else return fail("bad --font '" + face + "' (fixed or proportional)");
            o.given |= qxvw3::host::kUsesFont;
            break;
        }
        case 'r': o.recursive = true; break;
        case 'L': o.followLinks = true; break;
        case kInclude:
            if (*optarg == '\0') return fail("--include needs a pattern, such as '*.doc' or '*'");
            // Patterns add up when the option is repeated; for options with a single value, such
            // as -o, the last one given wins.
            o.includes.emplace_back(optarg);
            break;
        case kReport:
            if (*optarg == '\0') return fail("--report needs a file name, or - for standard output");
            o.report = optarg;
            break;
        case kUpdate: o.update = true; break;
        case kNull: o.null = true; break;
        case kForce: o.force = true; break;
        // Answers at once: arguments after -h are not read, while an error before it has already
        // ended the parse.
        case 'h': parsed.exitCode = Print(HelpText()); return parsed;
        case 'V': parsed.exitCode = Print(std::string("vw3 (QXVW3) ") + QXVW3_VERSION + "\n"); return parsed;
        // The ':' after the '-' in the option string makes a missing argument come back as ':',
        // apart from the '?' of an unknown option.
        case ':': return fail(std::string("option '") + argv[optind - 1] + "' needs an argument");
        default: return fail(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // A "--" ends the options; what follows are files.
    for (int i = optind; i < argc; ++i) {
        // Reached when "--" comes before any operand: a format is taken only in the loop above, so
        // "vw3 -- text a.vw3" is refused.
        if (o.format == nullptr) return fail("the format must come first");
        o.inputs.emplace_back(argv[i]);
    }
    if (o.format == nullptr) return fail("no format given (" + FormatNames() + ")");
    // A format without a make function, which is info, may run with no files at all.
    if (o.inputs.empty() && o.format->make != nullptr) return fail("no input files (use - for standard input)");
    // A width of 0 means that none was given. This waits until the end because the two options may
    // come in either order.
    if (o.writer.width != 0 && !o.writer.wrap) return fail("--width and --no-wrap exclude each other");
    if (const std::string message = CollectionUsage(o); !message.empty()) return fail(message);
    // An option the format does not use would change nothing: say so rather than ignore it.
    if (const unsigned unused = o.given & ~o.format->uses; unused != 0) {
        std::vector<std::string> names;
        // Goes up from the lowest bit. If the top bit of unused is set, the shift past it makes
        // bit 0, and only the test against 0 then ends the loop, since 0 <= unused always holds.
        for (unsigned bit = 1; bit != 0 && bit <= unused; bit <<= 1)
            if ((unused & bit) != 0) names.push_back(qxvw3::host::OptionName(static_cast<qxvw3::host::Uses>(bit)));
        // Names just the formats that use all the refused options together. When no single format
        // does, the list stays empty and the hint is left out.
        std::vector<std::string> users;
        for (const OutputFormat &f : OutputFormats())
            if ((f.uses & unused) == unused) users.emplace_back(f.name);
        std::string message = qxvw3::host::JoinNames(names, " and ") + (names.size() > 1 ? " are" : " is") +
                              " not used by " + o.format->name;
        if (!users.empty()) message += " (only by " + qxvw3::host::JoinNames(users) + ")";
        return fail(message);
    }
    // With run set, a caller can count on a format that is not null, and on at least one input
    // unless the format has no make function.
    parsed.run = true;
    return parsed;
}

} // namespace vw3

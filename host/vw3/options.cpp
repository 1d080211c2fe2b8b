#include "vw3/options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef QXVW3_VERSION
#define QXVW3_VERSION "unknown"
#endif

namespace vw3 {

namespace {

constexpr const char *kHelp = R"(Usage: vw3 FORMAT [OPTIONS] FILE...
Converts Volkswriter 3 documents through the QXVW3 module.

Formats:
  text      plain text, UTF-8, paragraphs wrapped to their layout
  html      one HTML5 document per input, UTF-8
  trace     the module's output routine calls, one line each
  count     convert and count the calls, one summary line per input (for timing)
  info      the module's information items and routine table; with files, what
            the module makes of each when it opens it

Options:
  -o, --output PATH   write to PATH: a file (one input), a directory (one output
                      per input, named after it with the extension .txt, .html,
                      .trace or .count), or - for standard output (the default)
  -j, --jobs N        convert N inputs at a time (outputs as from one at a time)
      --module PATH   the module to load (default: $QXVW3_MODULE, else the
                      libQXVW3.so beside vw3, else the loader's search path)
      --charset NAME  the documents' character set, any iconv name (default CP437)
      --no-wrap       text: each paragraph on one line
      --commands      show directive and dot-command lines
      --null          convert and render, but write nothing (for timing)
  -h, --help          show this help
  -V, --version       show the version

A FILE of - is standard input.

Exit codes:
  0  ok            every input converted
  1  input failed  some input was missing, unreadable, a directory, too large,
                   not converted or its output not written; the others are
                   converted all the same
  2  usage         bad option, unknown format or character set
  3  module        the module could not be loaded, lacks VwGetRtns, or leaves
                   a routine table position empty that a host calls
)";

int Usage(const std::string &message) {
    std::fprintf(stderr, "vw3: %s\nTry 'vw3 --help' for more information.\n", message.c_str());
    return kExitUsage;
}

} // namespace

const char *Extension(Format format) {
    switch (format) {
    case Format::kText: return ".txt";
    case Format::kHtml: return ".html";
    case Format::kTrace: return ".trace";
    case Format::kCount: return ".count";
    case Format::kInfo: return ".info";
    }
    return "";
}

Parsed Parse(int argc, char **argv) {
    Parsed parsed;
    Options &o = parsed.options;
    enum { kModule = 256, kCharset, kNoWrap, kCommands, kNull };
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},  {"jobs", required_argument, nullptr, 'j'},
        {"module", required_argument, nullptr, kModule}, {"charset", required_argument, nullptr, kCharset},
        {"no-wrap", no_argument, nullptr, kNoWrap},   {"commands", no_argument, nullptr, kCommands},
        {"null", no_argument, nullptr, kNull},        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},       {nullptr, 0, nullptr, 0},
    };
    bool formatSeen = false;
    opterr = 0;
    optind = 1;
    for (;;) {
        // The leading '-' hands every operand over in order, so that the format comes first
        // and options may stand anywhere.
        const int c = getopt_long(argc, argv, "-:o:j:hV", longOptions, nullptr);
        if (c == -1) break;
        switch (c) {
        case 1:
            if (!formatSeen) {
                formatSeen = true;
                const std::string f = optarg;
                if (f == "text") o.format = Format::kText;
                else if (f == "html") o.format = Format::kHtml;
                else if (f == "trace") o.format = Format::kTrace;
                else if (f == "count") o.format = Format::kCount;
                else if (f == "info") o.format = Format::kInfo;
                else {
                    parsed.exitCode = Usage("unknown format '" + f + "' (text, html, trace, count or info)");
                    return parsed;
                }
            } else {
                o.inputs.emplace_back(optarg);
            }
            break;
        case 'o': o.output = optarg; break;
        case 'j': {
            char *end = nullptr;
            const long n = std::strtol(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || n < 1 || n > 1024) {
                parsed.exitCode = Usage(std::string("bad number of jobs '") + optarg + "' (1 to 1024)");
                return parsed;
            }
            o.jobs = static_cast<unsigned>(n);
            break;
        }
        case kModule: o.module = optarg; break;
        case kCharset: o.charset = optarg; break;
        case kNoWrap: o.wrap = false; break;
        case kCommands: o.commands = true; break;
        case kNull: o.null = true; break;
        case 'h': std::fputs(kHelp, stdout); return parsed;
        case 'V': std::printf("vw3 (QXVW3) %s\n", QXVW3_VERSION); return parsed;
        case ':':
            parsed.exitCode = Usage(std::string("option '") + argv[optind - 1] + "' needs an argument");
            return parsed;
        default:
            parsed.exitCode = Usage(std::string("unknown option '") + argv[optind - 1] + "'");
            return parsed;
        }
    }
    // A "--" ends the options; what follows are files.
    for (int i = optind; i < argc; ++i) {
        if (!formatSeen) {
            parsed.exitCode = Usage("the format must come first");
            return parsed;
        }
        o.inputs.emplace_back(argv[i]);
    }
    if (!formatSeen) {
        parsed.exitCode = Usage("no format given (text, html, trace, count or info)");
        return parsed;
    }
    if (o.inputs.empty() && o.format != Format::kInfo) {
        parsed.exitCode = Usage("no input files (use - for standard input)");
        return parsed;
    }
    parsed.run = true;
    return parsed;
}

} // namespace vw3

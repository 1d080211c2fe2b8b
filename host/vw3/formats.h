// The output formats of vw3: one row each. Option parsing, --help, the names of outputs in an
// output directory and the man page all follow this table, so a new writer is one row here and
// one file pair in the host library.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/output/output.h"
#include "lib/driver/sink.h"

namespace vw3 {

// What the command line tells the writers.
struct FormatOptions {
    std::string charset = "CP437";
    bool wrap = true;     // text: wrap paragraphs to their layout
    int width = 0;        // text: wrap at this many columns at most (0: the document's own)
    int widest = 0;       // text: the document's widest right boundary, in columns, when width is set
    bool commands = false; // show directive and dot-command lines, comments and rulers
    bool color = false;   // text: attributes as terminal escapes
    // Long conversions (the packages) tell here where they stand after the document's end, for a
    // progress line ("writing 12 MiB", "compressing 40%"); empty: nobody asks.
    std::function<void(const std::string &)> progress;
};

struct OutputFormat {
    const char *name;      // as given on the command line
    const char *extension; // of outputs written into a directory
    const char *help;      // one line of --help
    bool binary;           // a package, never written to a terminal
    // The sink that converts into out; null for info, which vw3 handles itself.
    std::unique_ptr<qxvw3::host::Sink> (*make)(qxvw3::host::Output &out, const FormatOptions &options);
    // A document format: whole pages may come in one VwStreamRead (the module then sends a
    // paragraph's layout and level only where they change). The others show the module's calls
    // as a host gets them with every break ending a call.
    bool pagesAtOnce = false;
};

std::span<const OutputFormat> OutputFormats();
const OutputFormat *FindFormat(std::string_view name);
// "text, html, ... or info", for messages.
std::string FormatNames();

} // namespace vw3

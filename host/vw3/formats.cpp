/*
 * Builds the sink that turns a converted document into the chosen output format, from a table with
 * one row per format. FindFormat gives the row for a name, and its make function sets up a sink
 * over the caller's output. Text, HTML and Markdown put a writer behind a LayeredSink, the
 * packages take their settings from Packaging, and trace and count receive the calls directly.
 */
#include "vw3/formats.h"

#include "lib/writers/html_writer.h"
#include "lib/document/layered_sink.h"
#include "lib/writers/markdown_writer.h"
#include "lib/writers/text_writer.h"
#include "lib/writers/trace_sink.h"
#include "package/epub_sink.h"
#include "package/odt_sink.h"

namespace vw3 {

namespace host = qxvw3::host;

namespace {

std::unique_ptr<host::Sink> MakeText(host::Output &out, const FormatOptions &o) {
    host::TextOptions t;
    t.wrap = o.wrap;
    t.commands = o.commands;
    t.color = o.color;
    // With colour off the terminal is not asked, and double underline stays off.
    t.doubleUnderline = o.color && host::TerminalDrawsDoubleUnderline();
    t.width = o.width;
    t.widest = o.widest;
    return std::make_unique<host::LayeredSink<host::TextWriter>>(o.charset, o.commands, out, t);
}
std::unique_ptr<host::Sink> MakeHtml(host::Output &out, const FormatOptions &o) {
    return std::make_unique<host::LayeredSink<host::HtmlWriter>>(o.charset, o.commands, out,
                                                                 host::HtmlOptions{o.commands});
}
std::unique_ptr<host::Sink> MakeMarkdown(host::Output &out, const FormatOptions &o) {
    return std::make_unique<host::LayeredSink<host::MarkdownWriter>>(o.charset, o.commands, out,
                                                                     host::MarkdownOptions{o.commands});
}
// The packages: dates from SOURCE_DATE_EPOCH when it is set (a bad value fails the input).
qxvw3::package::PackageOptions Packaging(const FormatOptions &o) {
    qxvw3::package::PackageOptions p = qxvw3::package::PackageOptions::FromEnvironment();
    // An empty hook is not wrapped, because calling an empty std::function throws.
    if (o.progress) {
        // The hook is copied into the lambda, so the callback does not depend on o still being
        // there when the package is written. Bytes are shifted down to whole MiB (12582912 >> 20
        // is 12), and a fraction of 0.5 shows as 50%.
        p.progress = [hook = o.progress](qxvw3::package::Stage stage, double fraction, uint64_t bytes) {
            switch (stage) {
            case qxvw3::package::Stage::kSerialising: hook("writing " + std::to_string(bytes >> 20) + " MiB"); break;
            case qxvw3::package::Stage::kCompressing:
                hook("compressing " + std::to_string(static_cast<int>(fraction * 100)) + "%");
                break;
            case qxvw3::package::Stage::kDone: break;
            }
        };
    }
    return p;
}
std::unique_ptr<host::Sink> MakeOdt(host::Output &out, const FormatOptions &o) {
    return qxvw3::package::MakeOdtSink(out, o.charset, Packaging(o));
}
std::unique_ptr<host::Sink> MakeEpub(host::Output &out, const FormatOptions &o) {
    return qxvw3::package::MakeEpubSink(out, o.charset, Packaging(o));
}
// The options, charset included, have no effect on these sinks.
template <typename T> std::unique_ptr<host::Sink> MakeRaw(host::Output &out, const FormatOptions &) {
    return std::make_unique<T>(out);
}

// Help and messages list the formats in this order. Rows that stop before the last column leave
// pagesAtOnce false.
constexpr OutputFormat kFormats[] = {
    {"text", ".txt", "plain text, UTF-8, paragraphs wrapped to their layout", false, MakeText, true},
    {"html", ".html", "one HTML5 document per input, UTF-8", false, MakeHtml, true},
    {"markdown", ".md", "CommonMark, UTF-8, attributes as emphasis and inline HTML", false, MakeMarkdown, true},
    {"odt", ".odt", "an OpenDocument text package, with headers, footers and page numbers", true, MakeOdt, true},
    {"epub", ".epub", "an EPUB 3 book; headers and footers dropped, page numbers shown as #", true, MakeEpub, true},
    {"trace", ".trace", "the module's output routine calls, one line each", false, MakeRaw<host::TraceSink>},
    {"count", ".count", "convert and count the calls, one summary line per input (for timing)", false,
     MakeRaw<host::CountSink>},
    {"info", ".info", "the module's information items and routine table; with files, what the module makes of each",
     false, nullptr},
};

} // namespace

std::span<const OutputFormat> OutputFormats() { return kFormats; }

// Matches the whole name, case included. The result points into the static table and stays valid
// for the whole run; null means there is no such format.
const OutputFormat *FindFormat(std::string_view name) {
    for (const OutputFormat &f : kFormats)
        if (name == f.name) return &f;
    return nullptr;
}

std::string FormatNames() {
    std::string s;
    const std::size_t n = std::size(kFormats);
    for (std::size_t i = 0; i < n; ++i) {
        // The last name is joined with " or ", the ones before it with ", ": three names a, b and
        // c give "a, b or c".
        if (i > 0) s += i + 1 == n ? " or " : ", ";
        s += kFormats[i].name;
    }
    return s;
}

} // namespace vw3

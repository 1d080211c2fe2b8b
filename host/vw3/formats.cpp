#include "vw3/formats.h"

#include "lib/html_renderer.h"
#include "lib/text_renderer.h"
#include "lib/trace_sink.h"

namespace vw3 {

namespace host = qxvw3::host;

namespace {

host::RenderOptions Render(const FormatOptions &o) {
    host::RenderOptions r;
    r.charset = o.charset;
    r.wrap = o.wrap;
    r.commands = o.commands;
    return r;
}

template <typename T> std::unique_ptr<host::Sink> MakeRenderer(host::Output &out, const FormatOptions &o) {
    return std::make_unique<T>(out, Render(o));
}
template <typename T> std::unique_ptr<host::Sink> MakeRaw(host::Output &out, const FormatOptions &) {
    return std::make_unique<T>(out);
}

constexpr OutputFormat kFormats[] = {
    {"text", ".txt", "plain text, UTF-8, paragraphs wrapped to their layout", false, MakeRenderer<host::TextRenderer>},
    {"html", ".html", "one HTML5 document per input, UTF-8", false, MakeRenderer<host::HtmlRenderer>},
    {"trace", ".trace", "the module's output routine calls, one line each", false, MakeRaw<host::TraceSink>},
    {"count", ".count", "convert and count the calls, one summary line per input (for timing)", false,
     MakeRaw<host::CountSink>},
    {"info", ".info", "the module's information items and routine table; with files, what the module makes of each",
     false, nullptr},
};

} // namespace

std::span<const OutputFormat> OutputFormats() { return kFormats; }

const OutputFormat *FindFormat(std::string_view name) {
    for (const OutputFormat &f : kFormats)
        if (name == f.name) return &f;
    return nullptr;
}

std::string FormatNames() {
    std::string s;
    const std::size_t n = std::size(kFormats);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) s += i + 1 == n ? " or " : ", ";
        s += kFormats[i].name;
    }
    return s;
}

} // namespace vw3

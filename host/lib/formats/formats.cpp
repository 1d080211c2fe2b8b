/*
 * Holds the table of output formats and turns a chosen row into a working sink. A caller looks a
 * row up by name and hands it to MakeWriter, which first drops an option the format does not use,
 * then scans the document if the format needs measurements, and last calls the row's make
 * function. The info row has no make function, so it must be dealt with before MakeWriter is
 * reached.
 */
#include "lib/formats/formats.h"

#include "lib/document/layered_sink.h"
#include "lib/document/page_model.h"
#include "lib/writers/html_writer.h"
#include "lib/writers/markdown_writer.h"
#include "lib/writers/text_writer.h"
#include "lib/writers/trace_sink.h"

namespace qxvw3::host {

namespace {

// Each instantiation is a plain function of the type OutputFormat::make expects, so a table row
// can name it directly. The character set and the commands switch go to the layer, and the
// writer's options travel along whole.
template <typename Writer> std::unique_ptr<Sink> Layered(Output &out, const WriterOptions &o) {
    return std::make_unique<LayeredSink<Writer>>(o.charset, o.commands, out, o);
}
std::unique_ptr<Sink> MakeOdt(Output &out, const WriterOptions &o) { return MakePackageSink(PackageKind::kOdt, out, o); }
std::unique_ptr<Sink> MakeEpub(Output &out, const WriterOptions &o) {
    return MakePackageSink(PackageKind::kEpub, out, o);
}
// Ignores the options, which agrees with the 0 in the uses column of its rows.
template <typename T> std::unique_ptr<Sink> Raw(Output &out, const WriterOptions &) { return std::make_unique<T>(out); }

constexpr unsigned kText = kUsesCharset | kUsesCommands | kUsesWidth | kUsesWrap | kUsesColor;
// Leaves out kUsesCommands, so MakeWriter turns commands off for odt and epub; the html row adds
// the bit back.
constexpr unsigned kPage = kUsesCharset | kUsesTitle | kUsesAuthor | kUsesLang | kUsesFont;

// The last four columns are make, uses, pagesAtOnce and pageModel. Row order is also the order of
// the names FormatNames lists.
constexpr OutputFormat kFormats[] = {
    {"text", ".txt", "plain text, UTF-8, paragraphs wrapped to their layout", "text/plain;charset=utf-8", "Text",
     false, Layered<TextWriter>, kText, true, false},
    {"html", ".html", "one HTML5 document per input, UTF-8", "text/html;charset=utf-8", "HTML", false,
     Layered<HtmlWriter>, kPage | kUsesCommands, true, true},
    {"markdown", ".md", "CommonMark, UTF-8, attributes as emphasis and inline HTML, drawn blocks as code blocks",
     "text/markdown;charset=utf-8", "Markdown", false, Layered<MarkdownWriter>, kUsesCharset | kUsesCommands, true,
     false},
    {"odt", ".odt", "an OpenDocument text package, with headers, footers and page numbers",
     "application/vnd.oasis.opendocument.text", nullptr, true, MakeOdt, kPage, true, true},
    {"epub", ".epub", "an EPUB 3 book; headers and footers dropped, page numbers shown as #", "application/epub+zip",
     nullptr, true, MakeEpub, kPage, true, true},
    {"trace", ".trace", "the module's output routine calls, one line each", "text/plain;charset=utf-8", "Call trace",
     false, Raw<TraceSink>, 0, false, false},
    {"count", ".count", "convert and count the calls, one summary line per input (for timing)",
     "text/plain;charset=utf-8", nullptr, false, Raw<CountSink>, 0, false, false},
    {"info", ".info", "the module's information items and routine table; with files, what the module makes of each",
     "text/plain;charset=utf-8", nullptr, false, nullptr, 0, false, false},
};

} // namespace

std::span<const OutputFormat> OutputFormats() { return kFormats; }

// The match is exact, case included. The pointer leads into the static table, so it stays valid
// and must not be freed.
const OutputFormat *FindFormat(std::string_view name) {
    for (const OutputFormat &f : kFormats)
        if (name == f.name) return &f;
    return nullptr;
}

std::string JoinNames(std::span<const std::string> names, const char *last) {
    std::string s;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last separator replaces the comma: text, html, odt gives "text, html or odt". One
        // name gets no separator, and none gives "".
        if (i > 0) s += i + 1 == names.size() ? last : ", ";
        s += names[i];
    }
    return s;
}

std::string FormatNames() {
    std::vector<std::string> names;
    for (const OutputFormat &f : kFormats) names.emplace_back(f.name);
    return JoinNames(names);
}

// Takes a single bit; a combination of bits matches no case and gives "?".
std::string OptionName(Uses option) {
    switch (option) {
    case kUsesCharset: return "--charset";
    case kUsesCommands: return "--commands";
    case kUsesWidth: return "--width";
    case kUsesWrap: return "--no-wrap";
    case kUsesColor: return "--color";
    case kUsesTitle: return "--title";
    case kUsesAuthor: return "--author";
    case kUsesLang: return "--lang";
    case kUsesFont: return "--font";
    }
    return "?";
}

std::unique_ptr<Sink> MakeWriter(const OutputFormat &format, const Module &module, InputFile &file, Output &out,
                                 WriterOptions options) {
    // Done before the scan, so that the scan and the writer treat commands alike. options is a
    // copy, so the caller's stays as it was.
    if ((format.uses & kUsesCommands) == 0) options.commands = false;
    // The widest boundary of a text with a width, and the page of the document formats, are known
    // only from a first pass over the whole document.
    const bool scaled = (format.uses & kUsesWidth) != 0 && options.width > 0;
    // Text with width 0 and markdown skip the scan, and so read the document once less.
    if (format.pageModel || scaled) {
        // A scan that throws does so before out has been handed to any writer.
        auto page = std::make_shared<PageModel>(ScanPageModel(module, file, options.charset, options.commands));
        // Read before the move below empties page. For text only this number is kept, and the
        // model is freed at the end of the block.
        options.widest = page->widest;
        if (format.pageModel) options.page = std::move(page);
    }
    return format.make(out, options);
}

} // namespace qxvw3::host

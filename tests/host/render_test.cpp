// The text and HTML writers on small documents, through the real module and the document layer.
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "lib/conversion.h"
#include "lib/html_writer.h"
#include "lib/layered_sink.h"
#include "lib/module.h"
#include "lib/output.h"
#include "lib/text_writer.h"

namespace qxvw3::hosttest {
namespace {

using namespace qxvw3::host;
using namespace std::string_literals; // documents hold zero bytes

const Module &TheModule() {
    static Module module(QXVW3_MODULE_PATH);
    return module;
}

struct RenderOptions {
    std::string charset = "CP437";
    bool wrap = true;
    bool commands = false;
};

template <typename W> std::string Render(const std::string &doc, const RenderOptions &options) {
    auto file = InputFile::FromBytes({doc.begin(), doc.end()}, "doc");
    StringOutput out;
    if constexpr (std::is_same_v<W, TextWriter>) {
        LayeredSink<TextWriter> sink(options.charset, options.commands, out, TextOptions{options.wrap, options.commands});
        Convert(TheModule(), *file, sink);
    } else {
        LayeredSink<HtmlWriter> sink(options.charset, options.commands, out, HtmlOptions{options.commands});
        Convert(TheModule(), *file, sink);
    }
    return out.text();
}

RenderOptions Opts(bool wrap = true, bool commands = false, const char *charset = "CP437") {
    RenderOptions o;
    o.wrap = wrap;
    o.commands = commands;
    o.charset = charset;
    return o;
}

// A ruler: "\" in column left, "#" in column hash, "/" in column right, ended by code 20.
std::string Ruler(int left, int hash, int right) {
    std::string r(static_cast<std::size_t>(right + 1), '-');
    r[static_cast<std::size_t>(left)] = '\\';
    if (hash >= 0) r[static_cast<std::size_t>(hash)] = '#';
    r[static_cast<std::size_t>(right)] = '/';
    return "\xFA" + r + "\x14\r\n";
}

struct TextCase {
    const char *what;
    std::string doc;
    RenderOptions options;
    std::string expected;
};

TEST(TextWriter, Cases) {
    const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen";
    const std::vector<TextCase> cases = {
        {"default layout: 65 columns", words + " fourteen fifteen\x14\r\n", Opts(),
         "one two three four five six seven eight nine ten eleven twelve\nthirteen fourteen fifteen\n"},
        {"soft line ends are blanks; code 20 ends the paragraph; an empty line stays",
         "abc\r\ndef\x14\r\n\r\nghi\x14\r\n", Opts(), "abc def\n\nghi\n"},
        // Layout 1: left indent 4, first line at 4 + 6 = 10, boundary 24 (columns).
        {"ruler layout: first-line and left indents, right boundary; the ruler is hidden",
         Ruler(4, 6, 24) + words + "\x14\r\n", Opts(),
         "          one two three\n    four five six seven\n    eight nine ten\n    eleven twelve\n    thirteen\n"},
        {"the ruler shown with the commands", Ruler(0, -1, 10) + "ab\x14\r\n", Opts(true, true),
         "\xC2\xB7\\---------/\nab\n"},
        {"a word longer than the line is cut at the boundary",
         Ruler(0, -1, 10) + "abcdefghijklmnopqrstuvwxyz end\x14\r\n", Opts(), "abcdefghij\nklmnopqrst\nuvwxyz end\n"},
        {"no wrap: one line per paragraph, first-line indent kept", Ruler(2, 3, 12) + words + "\x14\r\n",
         Opts(false), "     " + words + "\n"},
        {"a page break in the middle is a form-feed line; at the end it is nothing",
         "page one\x14\r\n\x1a\x1aLpage two\x14\r\n\x1a\x1aL", Opts(), "page one\n\f\npage two\n"},
        {"a page break inside a paragraph ends its line; the paragraph goes on after it",
         Ruler(3, 5, 40) + "first half \x1a\x1aLsecond half\x14\r\n", Opts(), "        first half\n\f\n   second half\n"},
        {"..PAGE: a page break, the command line itself hidden and leaving no empty line",
         "one\x14\r\n..PAGE\x14\r\ntwo\x14\r\n", Opts(), "one\n\f\ntwo\n"},
        {"commands on lines of their own when shown", "one\r\n..LAYOUT000\r\ntwo\x14\r\n..PAGE\x14\r\n", Opts(true, true),
         "one\n..LAYOUT000\ntwo\n..PAGE\n"},
        {"a comment line is a command as a whole", "...a note\x14\r\ntext\x14\r\n", Opts(), "text\n"},
        {"comment shown", "...a note\x14\r\ntext\x14\r\n", Opts(true, true), "...a note\ntext\n"},
        {"a header stands at the top of its page, centred in the line, not where its command is",
         "..HEAD1OC Title\x14\r\nbody\x14\r\n", Opts(), std::string(30, ' ') + "Title\n\nbody\n"},
        {"byte 250 starting a word without a ruler marker is text", "a \xFA b \xFA-- \xFAx\x14\r\n", Opts(),
         "a \xC2\xB7 b \xC2\xB7-- \xC2\xB7x\n"},
        {"code 0 is the page number, counting page breaks", "page \x00\x14\r\n\x1a\x1aLpage \x00\x14\r\n"s, Opts(),
         "page 1\n\f\npage 2\n"},
        {"code 22 is a hard space: the two words stay together",
         Ruler(0, -1, 10) + "abcdef gh\x16ij\x14\r\n", Opts(), "abcdef\ngh ij\n"},
        {"blanks at a paragraph's end are dropped", "ab  \x14\r\n", Opts(), "ab\n"},
        {"control codes send nothing; attributes do not show in text",
         "\x12" "bold\x12 \x1f" "under\x1f \x1d" "it\x1d \x18up\x18 \x19" "down\x19 \x1c" "x\x1c \x07mark\x03\x14\r\n", Opts(),
         "bold under it up down x mark\n"},
        {"CP437 letters", "caf\x82 \x9c" "5\x14\r\n", Opts(), "caf\xC3\xA9 \xC2\xA3" "5\n"},
        {"another character set", "caf\xE9 \xA4" "5\x14\r\n", Opts(true, false, "ISO-8859-15"), "caf\xC3\xA9 \xE2\x82\xAC" "5\n"},
    };
    for (const TextCase &c : cases) EXPECT_EQ(Render<TextWriter>(c.doc, c.options), c.expected) << c.what;
}

// Headers and footers: each on the pages its command names (E even, O odd, neither every page),
// from the page it stands on when no text of that page came before it, else from the next.
TEST(TextWriter, HeadersAndFootersOnTheirPages) {
    const std::vector<TextCase> cases = {
        {"every page, and even pages only, with the page number filled in",
         "..HEAD Head \x00\x14\r\n..FOOTE Even\x14\r\none\x14\r\n\x1a\x1aLtwo\x14\r\n\x1a\x1aLthree\x14\r\n"s, Opts(),
         "Head 1\n\none\n\f\nHead 2\n\ntwo\n\nEven\n\f\nHead 3\n\nthree\n"},
        {"after text of its page, from the next page on", "one\x14\r\n..HEAD Late\x14\r\n\x1a\x1aLtwo\x14\r\n", Opts(),
         "one\n\f\nLate\n\ntwo\n"},
        {"after a page break but before the page's text, on that page", "one\x14\r\n..PAGE\x14\r\n..FOOTER p\x00\x14\r\ntwo\x14\r\n"s,
         Opts(), "one\n\f\ntwo\n\n" + std::string(63, ' ') + "p2\n"},
        {"a later command of the same side replaces it", "..HEADO A\x14\r\nx\x14\r\n\x1a\x1aLy\x14\r\n..HEADO B\x14\r\n\x1a\x1aLz\x14\r\n",
         Opts(), "A\n\nx\n\f\ny\n\f\nB\n\nz\n"},
        {"the break that ends the document makes no page", "..FOOT f\x14\r\nx\x14\r\n\x1a\x1aL", Opts(), "x\n\nf\n"},
        {"header attributes do not leak into the body", "..HEAD \x12" "B\x12\x14\r\nbody\x14\r\n", Opts(), "B\n\nbody\n"},
        {"shown commands keep their lines; the header is still at the page top", "..HEAD T\x14\r\nbody\x14\r\n",
         Opts(true, true), "..HEAD \nT\n\nbody\n"},
    };
    for (const TextCase &c : cases) EXPECT_EQ(Render<TextWriter>(c.doc, c.options), c.expected) << c.what;
}

// The body of an HTML document: between <body> and </body>.
std::string Body(const std::string &html) {
    const std::size_t from = html.find("<body>\n"), to = html.rfind("</body>\n");
    if (from == std::string::npos || to == std::string::npos) return "(no body) " + html;
    return html.substr(from + 7, to - from - 7);
}

const std::string kP = "<p style=\"margin-left:0pt;margin-right:144pt;text-indent:0pt\">";

struct HtmlCase {
    const char *what;
    std::string doc;
    RenderOptions options;
    std::string body;
};

TEST(HtmlWriter, Cases) {
    const std::vector<HtmlCase> cases = {
        {"paragraphs and an empty line", "ab\r\ncd\x14\r\n\r\nef\x14\r\n", Opts(),
         kP + "ab cd</p>\n<p class=\"empty\"></p>\n" + kP + "ef</p>\n"},
        {"attributes that end out of order are closed and reopened",
         "\x12" "a\x1f" "b\x12" "c\x1f" "d\x14\r\n", Opts(), kP + "<b>a<u>b</u></b><u>c</u>d</p>\n"},
        {"each attribute's element", "\x12" "b\x12\x1f" "u\x1f\x1d" "i\x1d\x1c" "x\x1c\x19" "lo\x19\x18" "hi\x18\x14\r\n", Opts(),
         kP + "<b>b</b><u>u</u><i>i</i><span class=\"attr-12\">x</span><sub>lo</sub><sup>hi</sup></p>\n"},
        {"attributes end with the paragraph; an element opens only around text", "\x12\x1f" "a\x14\r\n\x1d\x1dz\x14\r\n", Opts(),
         kP + "<b><u>a</u></b></p>\n" + kP + "z</p>\n"},
        {"a mark from code 7 to the paragraph end", "x\x07y\x12z\x14\r\nw\x14\r\n", Opts(),
         kP + "x<span class=\"mark\">y<b>z</b></span></p>\n" + kP + "w</p>\n"},
        {"text is escaped", "<a & \"b\">\x14\r\n", Opts(), kP + "&lt;a &amp; &quot;b&quot;&gt;</p>\n"},
        {"header alignment from the letter after O or E; a page's header and footer at its edges",
         "..HEAD1OC Title\x14\r\n..FOOTER Foot\x14\r\nbody\x14\r\n\x1a\x1aLtwo\x14\r\n", Opts(),
         "<div class=\"command\">..HEAD1OC</div>\n<div class=\"command\">..FOOTER</div>\n"
         "<div class=\"page-header\"><p class=\"header align-center\" style=\"margin-left:0pt;margin-right:144pt\">Title</p></div>\n" +
         kP + "body</p>\n<div class=\"page-break\"></div>\n" + kP + "two</p>\n"
         "<div class=\"page-footer\"><p class=\"footer align-right\" style=\"margin-left:0pt;margin-right:144pt\">Foot</p></div>\n"},
        {"code 7 after a dot command that takes no alignment is a mark", "..X\x07y\x14\r\n", Opts(),
         "<div class=\"command\">..X</div>\n" + kP + "<span class=\"mark\">y</span></p>\n"},
        {"a layout directive stands before the paragraph it lays out",
         Ruler(10, 15, 50) + "..LAYOUT001\r\nText\x14\r\n", Opts(),
         "<div class=\"ruler\">\xC2\xB7----------\\----#" + std::string(34, '-') + "/</div>\n"
         "<div class=\"command\">..LAYOUT001</div>\n"
         "<p style=\"margin-left:72pt;margin-right:252pt;text-indent:108pt\">Text</p>\n"},
        {"levels: on the paragraph, and inside it when they change", "\x04Head\x14\r\nbody \x05more\x03\x14\r\n", Opts(),
         "<p class=\"level-2\" style=\"margin-left:0pt;margin-right:144pt;text-indent:0pt\">Head</p>\n"
         "<p class=\"level-2\" style=\"margin-left:0pt;margin-right:144pt;text-indent:0pt\">body <span class=\"level-3\">more</span></p>\n"},
        {"a page break inside bold text closes and reopens it", "\x12" "ab\x1a\x1aL" "cd\x12\x14\r\n", Opts(),
         kP + "<b>ab</b></p>\n<div class=\"page-break\"></div>\n" + kP + "<b>cd</b></p>\n"},
        {"page number and hard space", "page\x16\x00\x14\r\n"s, Opts(), kP + "page&#160;<span class=\"page-number\">1</span></p>\n"},
        {"bytes that are not UTF-8 become U+FFFD", "\xC3(\xFF\x14\r\n", Opts(true, false, "UTF-8"),
         kP + "\xEF\xBF\xBD(\xEF\xBF\xBD</p>\n"},
        {"control characters become U+FFFD", "a\x7F" "b\x14\r\n", Opts(), kP + "a\xEF\xBF\xBD" "b</p>\n"},
    };
    for (const HtmlCase &c : cases) EXPECT_EQ(Body(Render<HtmlWriter>(c.doc, c.options)), c.body) << c.what;
}

TEST(HtmlWriter, StyleSheetShowsCommandsOnlyWhenAsked) {
    const std::string hidden = Render<HtmlWriter>("..PAGE\x14\r\n", Opts());
    const std::string shown = Render<HtmlWriter>("..PAGE\x14\r\n", Opts(true, true));
    EXPECT_NE(hidden.find(".command, .ruler { display: none; }"), std::string::npos);
    EXPECT_NE(shown.find(".command, .ruler { display: block;"), std::string::npos);
    EXPECT_NE(hidden.find("<title>doc</title>"), std::string::npos);
}

} // namespace
} // namespace qxvw3::hosttest

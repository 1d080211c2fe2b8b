// The text and HTML writers on small documents, through the real module and the document layer.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/documents.h"
#include "lib/charset/utf8.h"
#include "lib/driver/conversion.h"
#include "lib/writers/html_writer.h"
#include "lib/document/layered_sink.h"
#include "lib/driver/module.h"
#include "lib/output/output.h"
#include "lib/writers/text_writer.h"
#include "lib/document/page_model.h"
#include "lib/formats/formats.h"

namespace qxvw3::hosttest {
namespace {

using namespace qxvw3::host;
using namespace std::string_literals; // documents hold zero bytes

// The base part holds what the writers themselves take, and a RenderOptions is passed on where
// WriterOptions are expected. The added flag is read by Render alone, and there only for the text
// writer: with HtmlWriter a false scan has no effect, because that path goes through MakeWriter
// either way.
struct RenderOptions : WriterOptions {
    // With a width: the widest boundary from the factory's first pass, as vw3 gets it; false: the
    // writer made without it.
    bool scan = true;
};

// The document through the writer factory, as vw3 converts it (the same file object is converted
// twice where the format needs a first pass).
template <typename W> std::string Render(const std::string &doc, const RenderOptions &options) {
    // Building the byte vector from an iterator pair keeps the zero bytes of the page-number code.
    // The name "doc" is not arbitrary: the HTML title falls back to it when a document has no
    // text, and StyleSheetShowsCommandsOnlyWhenAsked expects it there.
    auto file = InputFile::FromBytes({doc.begin(), doc.end()}, "doc");
    StringOutput out;
    // This is a constant, but the branches below are plain ifs, so both are compiled for either
    // writer type. Code put into one of them has to compile with W as HtmlWriter too, even where
    // it would not run.
    constexpr bool kText = std::is_same_v<W, TextWriter>;
    // Making the sink by hand skips the factory's first pass, so the writer does not learn the
    // document's widest boundary. A given width then cuts the boundary instead of scaling the
    // layout, which is what the Width cases with a false second argument look at.
    if (kText && !options.scan) {
        LayeredSink<TextWriter> sink(options.charset, options.commands, out, options);
        Convert(TheModule(), *file, sink);
    } else {
        // MakeWriter may run its first pass over the same file object that Convert reads again two
        // lines below, so the order matters: the writer is complete, with what it learned from the
        // scan, before the real conversion sends it anything. The writer refers to out, which is
        // declared earlier and therefore outlives it.
        const std::unique_ptr<Sink> sink =
            MakeWriter(*FindFormat(kText ? "text" : "html"), TheModule(), *file, out, options);
        Convert(TheModule(), *file, *sink);
    }
    // Either sink has gone out of scope by now, so the text is read after the writer's destructor
    // has run and not while it could still hold something back.
    return out.text();
}

// CP437 is the default because the byte values in the documents here, such as box-drawing
// characters and accented letters, are written for it. Colour and Width build on this function, so
// a changed default reaches nearly all cases in the file.
RenderOptions Opts(bool wrap = true, bool commands = false, const char *charset = "CP437") {
    RenderOptions o;
    o.wrap = wrap;
    o.commands = commands;
    o.charset = charset;
    return o;
}

// The fields are filled by position in the tables below. The expected text is compared byte for
// byte, so it includes the final newline and the UTF-8 form of characters that are one byte in the
// document.
struct TextCase {
    const char *what;
    std::string doc;
    RenderOptions options;
    std::string expected;
};

TEST(TextWriter, Cases) {
    // Up to "twelve" these words take 62 columns and "thirteen" would bring them to 71, so the
    // default layout of 65 breaks between the two. Changing a word moves the line ends in several
    // expected texts.
    const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen";
    // Literals are split after a code, as in "\x12" "bold", because a hex escape takes in every
    // hex digit that follows: unsplit, the b would become part of the number. A document with code
    // 0 needs the s suffix, since a plain literal turned into a string would end at its first zero
    // byte. The centred header has 30 blanks before it, from (65 - 5) / 2 for the five letters of
    // "Title".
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
    // Take the case of the replaced header: A stands on page 1, page 2 is even and has no header,
    // and B, which comes after the text of page 2, first shows on page 3. A header is followed by
    // an empty line and a footer preceded by one. The right-aligned "p2" has 63 blanks before it,
    // the 65 columns less its own two.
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

// ---- Colour ---------------------------------------------------------------------------------

std::string Sgr(const char *codes) { return "\x1b[" + std::string(codes) + "m"; }

// The order of the flags differs from that of Opts: here the second is the double underline and
// the third the commands, while in Opts the second is the commands. All are bool, so the compiler
// does not notice a mix-up.
RenderOptions Colour(bool wrap = true, bool doubleUnderline = false, bool commands = false) {
    RenderOptions o = Opts(wrap, commands);
    o.color = true;
    o.doubleUnderline = doubleUnderline;
    return o;
}

TEST(TextWriter, ColourEscapes) {
    // Code 24 ends both the single and the double underline, so going from one to the other sends
    // "24;21" or "24;4", off before on. Within a line an attribute ends with its own off code; one
    // still on at the last character is ended by 0. In the wrapped case, Ruler(2, 3, 14) starts
    // the first line at column 5: "one two" ends at 12, and "three" would end at 18, past 14. The
    // next line starts at 2, and bold opens again after those two blanks.
    const std::vector<TextCase> cases = {
        {"each attribute, each ended by its own off code; sub- and superscript plain",
         "\x12" "b\x12 \x1f" "u\x1f \x1d" "i\x1d \x1c" "x\x1c \x19" "lo\x19 \x18" "hi\x18\x14\r\n", Colour(),
         Sgr("1") + "b" + Sgr("22") + " " + Sgr("4") + "u" + Sgr("24") + " " + Sgr("3") + "i" + Sgr("23") + " " + Sgr("4") +
             "x" + Sgr("24") + " lo hi\n"},
        {"double underline as 21 where the terminal draws it", "\x1c" "x\x1c y\x14\r\n", Colour(true, true),
         Sgr("21") + "x" + Sgr("24") + " y\n"},
        {"an underline inside a double underline, and back; the line ends reset", "\x1f" "a\x1c" "b\x1c" "c\x1f\x14\r\n",
         Colour(true, true), Sgr("4") + "a" + Sgr("24;21") + "b" + Sgr("24;4") + "c" + Sgr("0") + "\n"},
        {"attributes that end out of order: only what changes is sent", "\x12" "a\x1f" "b\x12" "c\x1f" "d\x14\r\n", Colour(),
         Sgr("1") + "a" + Sgr("4") + "b" + Sgr("22") + "c" + Sgr("24") + "d\n"},
        {"two on and off at once", "x \x12\x1d" "ab\x1d\x12 c\x14\r\n", Colour(), "x " + Sgr("1;3") + "ab" + Sgr("22;23") + " c\n"},
        {"a mark is reverse video to the paragraph's end", "x\x07y\x12z\x14\r\nw\x14\r\n", Colour(),
         "x" + Sgr("7") + "y" + Sgr("1") + "z" + Sgr("0") + "\nw\n"},
        {"blanks inside an attribute have it, the blank after it not", "\x1f" "a b\x1f c\x14\r\n", Colour(),
         Sgr("4") + "a b" + Sgr("24") + " c\n"},
        {"bold across wrapped lines: reset at each line's end, opened again after the indent",
         Ruler(2, 3, 14) + "\x12one two three four\x12 five\x14\r\n", Colour(),
         "     " + Sgr("1") + "one two" + Sgr("0") + "\n  " + Sgr("1") + "three four" + Sgr("0") + "\n  five\n"},
        {"a word moved to the next line takes its attributes along", Ruler(0, -1, 10) + "123456 ab\x12" "cd\x12" "ef\x14\r\n",
         Colour(), "123456\nab" + Sgr("1") + "cd" + Sgr("22") + "ef\n"},
        {"a word cut at the boundary: each piece opens the attribute again",
         Ruler(0, -1, 10) + "\x1d" "abcdefghijklmno\x1d end\x14\r\n", Colour(),
         Sgr("3") + "abcdefghij" + Sgr("0") + "\n" + Sgr("3") + "klmno" + Sgr("23") + " end\n"},
        {"an empty line holds no escape", "\x12" "a\x14\r\n\r\n\x12" "b\x12\x14\r\n", Colour(),
         Sgr("1") + "a" + Sgr("0") + "\n\n" + Sgr("1") + "b" + Sgr("0") + "\n"},
        {"no wrap: the same escapes on the paragraph's one line", "\x12" "a b\x12 c \x07" "d\x14\r\n", Colour(false),
         Sgr("1") + "a b" + Sgr("22") + " c " + Sgr("7") + "d" + Sgr("0") + "\n"},
        {"no wrap: bold blanks at the end are dropped with their escape", "\x12" "a  \x14\r\n", Colour(false),
         Sgr("1") + "a" + Sgr("0") + "\n"},
        {"a bold header, centred: the padding comes before the escape", "..HEAD1OC \x12Title\x12\x14\r\nbody\x14\r\n",
         Colour(), std::string(30, ' ') + Sgr("1") + "Title" + Sgr("0") + "\n\nbody\n"},
        {"a footer with a bold page number", "..FOOT \x12p\x00\x12 end\x14\r\nx\x14\r\n"s, Colour(),
         "x\n\n" + Sgr("1") + "p1" + Sgr("22") + " end\n"},
        {"shown command lines carry no escapes; the bold goes on after them", "\x12" "a\r\n..LAYOUT000\r\nb\x12\x14\r\n",
         Colour(true, false, true), Sgr("1") + "a" + Sgr("0") + "\n..LAYOUT000\n" + Sgr("1") + "b" + Sgr("0") + "\n"},
        {"no wrap, shown commands: the same", "\x12" "a\r\n..LAYOUT000\r\nb\x12\x14\r\n", Colour(false, false, true),
         Sgr("1") + "a" + Sgr("0") + "\n..LAYOUT000\n" + Sgr("1") + "b" + Sgr("0") + "\n"},
    };
    for (const TextCase &c : cases) EXPECT_EQ(Render<TextWriter>(c.doc, c.options), c.expected) << c.what;
}

// What a pager or grep needs of every line: it opens what it uses after its indent, at text, and
// ends with everything off; a line without text has no escape at all.
std::string LineFault(const std::string &line) {
    // These flags follow what a terminal would have switched on at the current character, starting
    // from nothing, since a line has to make sense without the one before it. An empty result
    // means the line keeps the rules; otherwise the first broken rule is returned as words for the
    // test's message.
    bool bold = false, italic = false, underline = false, reverse = false;
    bool text = false, escaped = false;
    // The loop head has no increment because the step varies: one byte for text, a whole escape
    // otherwise. A blank does not count as text, so an indent leaves the text flag false and the
    // rule about where an escape may stand still applies after it.
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != '\x1b') {
            if (line[i] != ' ') text = true;
            ++i;
            continue;
        }
        if (line.compare(i, 2, "\x1b[") != 0) return "ESC without [";
        const std::size_t m = line.find('m', i);
        // This has to come before m is used: adding one to npos gives 0, and the check below would
        // then look at the start of the line. That check also refuses two escapes in a row before
        // the first text, so several attributes must open in one escape, as "1;3" and not as "1"
        // followed by "3".
        if (m == std::string::npos) return "an escape without its end";
        // Attributes that go on from the line before open at its first text, not in the indent.
        if (!text && (m + 1 >= line.size() || line[m + 1] == ' ' || line[m + 1] == '\x1b'))
            return "an escape before the line's first text, not at it";
        escaped = true;
        std::string codes = line.substr(i + 2, m - i - 2);
        // The loop runs while at is equal to the size too, so an empty list still gives one empty
        // code, which is reported as unknown. For "1;3" the codes are taken at 0 and 2; then at
        // becomes 4, past the size of 3, and the loop ends.
        for (std::size_t at = 0; at <= codes.size();) {
            std::size_t semi = codes.find(';', at);
            if (semi == std::string::npos) semi = codes.size();
            const std::string code = codes.substr(at, semi - at);
            // Codes 4 and 21 share one flag because 24 ends either of them. The list holds the
            // codes the writer is expected to use and nothing else, so a new attribute in the
            // writer needs its on and off codes here or the sample tests fail with an unknown
            // code.
            if (code == "0") bold = italic = underline = reverse = false;
            else if (code == "1") bold = true;
            else if (code == "22") bold = false;
            else if (code == "3") italic = true;
            else if (code == "23") italic = false;
            else if (code == "4" || code == "21") underline = true;
            else if (code == "24") underline = false;
            else if (code == "7") reverse = true;
            else if (code == "27") reverse = false;
            else return "unknown code " + code;
            at = semi + 1;
        }
        i = m + 1;
    }
    if (escaped && !text) return "escapes on a line without text";
    if (bold || italic || underline || reverse) return "attributes still on at the line's end";
    return "";
}

// Binary mode keeps the control codes and line ends as they are in the sample. A file that cannot
// be opened gives an empty string and no error, so a test that uses a sample has to notice
// emptiness itself, as ColourLinesStandOnTheirOwn does with its ASSERT_FALSE.
std::string ReadSample(const std::string &name) {
    std::ifstream in(std::string(QXVW3_SOURCE_DIR "/samples/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sample added here must meet what two tests take for granted: it has attributes that show as
// colour escapes, and, rendered without a width, a line longer than 45 columns both with and
// without its commands.
const char *const kSamples[] = {"short.vw3", "letter.vw3", "report.vw3"};

TEST(TextWriter, ColourLinesStandOnTheirOwn) {
    // With the scan left on, width 30 scales the layouts and makes many more line breaks, and so
    // more places where attributes must be closed and opened again than the samples' own
    // boundaries give.
    RenderOptions narrow = Colour(true, true, true);
    narrow.width = 30;
    const std::vector<std::pair<const char *, RenderOptions>> options = {
        {"wrapped", Colour(true, true)}, {"no wrap", Colour(false)}, {"commands shown", Colour(true, false, true)},
        {"width 30", narrow}};
    for (const char *sample : kSamples) {
        const std::string doc = ReadSample(sample);
        ASSERT_FALSE(doc.empty()) << sample;
        for (const auto &[what, o] : options) {
            const std::string text = Render<TextWriter>(doc, o);
            EXPECT_NE(text.find('\x1b'), std::string::npos) << sample << ", " << what << ": the samples have attributes";
            std::size_t from = 0, n = 1;
            // The number n starts at 1 so that a failure names the line as an editor counts it.
            // The loop takes lines that end in a newline; anything after the last newline is not
            // looked at.
            for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1, ++n) {
                const std::string line = text.substr(from, nl - from);
                const std::string fault = LineFault(line);
                EXPECT_EQ(fault, "") << sample << ", " << what << ", line " << n << ": " << line;
            }
            // Without the escapes, the text is the text without colour.
            std::string plain;
            // At an escape, i jumps to its closing m and the loop's own increment steps past it,
            // so "a", an escape and "b" leave "ab".
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\x1b') i = text.find('m', i);
                else plain += text[i];
            }
            // Everything but the colour stays the same, width and shown commands included. The
            // comparison therefore fails if escapes are counted as columns when lines are wrapped,
            // centred or cut, because the breaks or the padding would then differ.
            RenderOptions off = o;
            off.color = false;
            EXPECT_EQ(plain, Render<TextWriter>(doc, off)) << sample << ", " << what;
        }
    }
}

// ---- Width ----------------------------------------------------------------------------------

RenderOptions Width(int width, bool scan = true, bool commands = false) {
    // With the scan, columns are scaled by the width over the widest boundary; without it they are
    // kept and cut at the width. Wrapping is always on here, and the commands flag comes third,
    // after scan.
    RenderOptions o = Opts(true, commands);
    o.width = width;
    o.scan = scan;
    return o;
}

// These words take 48 columns, so they fit on one line of the default layout and need several in
// the narrower layouts below.
const std::string kTenWords = "one two three four five six seven eight nine ten";
// The two rulers come first and define layouts 1 and 2 in that order; the LAYOUT commands then
// choose them by number. The wide layout is used before the narrow one, so a scan that kept the
// last boundary it saw would give 30 instead of 60.
const std::string kTwoLayouts = Ruler(0, -1, 60) + Ruler(10, -1, 30) +
                                "..LAYOUT001\r\naaaa bbbb cccc dddd eeee ffff gggg\x14\r\n..LAYOUT002\r\nhhhh iiii jjjj\x14\r\n";

TEST(WidestRightBoundary, OverTheDocumentsLayouts) {
    struct Case {
        const char *what;
        std::string doc;
        int expected;
    };
    // The result comes from the layout and not from the length of the text: the ten words take 48
    // columns, yet the first case gives 65. Zero stands for a document without a paragraph, so
    // code that divides by this value has to treat that case apart.
    const std::vector<Case> cases = {
        {"the default layout", kTenWords + "\x14\r\n", 65},
        {"a ruler's layout", Ruler(4, 6, 40) + kTenWords + "\x14\r\n", 40},
        {"the wider of two layouts, the first one in the document", kTwoLayouts, 60},
        {"only empty lines: no paragraph", "\r\n\r\n", 0},
        {"the report sample: its table's layout", ReadSample("report.vw3"), 70},
    };
    for (const Case &c : cases) {
        auto file = InputFile::FromBytes({c.doc.begin(), c.doc.end()}, "doc");
        EXPECT_EQ(WidestRightBoundary(TheModule(), *file), c.expected) << c.what;
    }
}

TEST(TextWriter, WidthScalesTheLayout) {
    // In kTwoLayouts the widest boundary is 60, so width 30 halves both layouts: the second goes
    // from 10 and 30 to 5 and 15, where "hhhh iiii" ends at 14 and "jjjj" no longer fits. Headers
    // and shown commands are cut in the middle of a word instead of being wrapped. In the last
    // case, without the scan, indent 30 lies past width 20 and is brought back to 19, so each line
    // holds one letter.
    const std::vector<TextCase> cases = {
        {"half the widest boundary: indents and boundary halved", Ruler(4, 6, 40) + kTenWords + "\x14\r\n", Width(20),
         "     one two three\n  four five six\n  seven eight nine\n  ten\n"},
        {"columns rounded down: 5 and 11 of 40 are 3 and 8 of 30", Ruler(5, 6, 40) + kTenWords + "\x14\r\n", Width(30),
         "        one two three four\n   five six seven eight nine\n   ten\n"},
        {"the widest of the layouts sets the scale for all", kTwoLayouts, Width(30),
         "aaaa bbbb cccc dddd eeee ffff\ngggg\n     hhhh iiii\n     jjjj\n"},
        {"header centred and footer right-aligned in the scaled line",
         "..HEAD1OC Title\x14\r\n..FOOT1OR p\x00\x14\r\nbody\x14\r\n"s, Width(30),
         std::string(12, ' ') + "Title\n\nbody\n\n" + std::string(28, ' ') + "p1\n"},
        {"a header longer than the width is cut at it", "..HEAD A long header text\x14\r\nbody\x14\r\n", Width(10),
         "A long hea\nder text\n\nbody\n"},
        {"shown command lines are cut at the width", "...a comment line\x14\r\ntext\x14\r\n", Width(10, true, true),
         "...a comme\nnt line\ntext\n"},
        {"width without the widest boundary: the boundary is cut at the width",
         "one two three four five six seven eight nine ten eleven twelve thirteen\x14\r\n", Width(20, false),
         "one two three four\nfive six seven eight\nnine ten eleven\ntwelve thirteen\n"},
        {"an indent past the width still leaves one column", Ruler(30, -1, 60) + "ab\x14\r\n", Width(20, false),
         std::string(19, ' ') + "a\n" + std::string(19, ' ') + "b\n"},
    };
    for (const TextCase &c : cases) EXPECT_EQ(Render<TextWriter>(c.doc, c.options), c.expected) << c.what;
}

TEST(TextWriter, WidthThatFitsChangesNothing) {
    // The widths equal the widest boundary except for kTwoLayouts, whose boundary is 60. Together
    // with the second check at 20 more, this pins the rule that a layout is scaled down and never
    // stretched, with the equal width on the unchanged side. The 70 has to agree with the report
    // sample's value in the WidestRightBoundary cases.
    const std::vector<std::pair<std::string, int>> cases = {
        {kTenWords + " eleven twelve thirteen fourteen fifteen\x14\r\n", 65},
        {Ruler(4, 6, 40) + kTenWords + "\x14\r\n", 40},
        {kTwoLayouts, 80},
        {ReadSample("report.vw3"), 70},
    };
    for (const auto &[doc, width] : cases) {
        const std::string unscaled = Render<TextWriter>(doc, Opts());
        // Without this, two empty texts would compare equal and the checks below would pass on a
        // sample that could not be read.
        ASSERT_NE(unscaled, "");
        EXPECT_EQ(Render<TextWriter>(doc, Width(width)), unscaled) << "width " << width;
        EXPECT_EQ(Render<TextWriter>(doc, Width(width + 20)), unscaled) << "width " << width + 20;
    }
}

// Lines are measured with Columns and not by their size in bytes, because the output is UTF-8: the
// middle dot that starts a shown ruler line is two bytes long. A text without a newline gives 0.
int LongestLine(const std::string &text) {
    int longest = 0;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        longest = std::max(longest, Columns(std::string_view(text).substr(from, nl - from)));
    return longest;
}

TEST(TextWriter, NoLinePassesTheWidth) {
    for (const char *sample : kSamples) {
        const std::string doc = ReadSample(sample);
        // Width 10 is short enough that long words have to be cut as well as wrapped. The largest
        // value here sets how long the longest line of each sample must be, since the first check
        // wants a longer line when no width is given.
        for (const int width : {10, 24, 45}) {
            for (const bool commands : {false, true}) {
                const char *what = commands ? ", commands shown" : "";
                // Without the width some line is longer: the check is not empty.
                EXPECT_GT(LongestLine(Render<TextWriter>(doc, Opts(true, commands))), width) << sample << what;
                EXPECT_LE(LongestLine(Render<TextWriter>(doc, Width(width, true, commands))), width)
                    << sample << ", width " << width << what;
            }
        }
    }
}

// The body of an HTML document: between <body> and </body>.
std::string Body(const std::string &html) {
    // The 7 below is the length of the opening tag with its newline. If either tag is missing, the
    // whole document comes back with a note in front, so the comparison fails and its message
    // shows what was written.
    const std::size_t from = html.find("<body>\n"), to = html.rfind("</body>\n");
    if (from == std::string::npos || to == std::string::npos) return "(no body) " + html;
    return html.substr(from + 7, to - from - 7);
}

// The default layout: from column 0 to column 65.
const std::string kP = "<p style=\"margin-left:0ch;max-width:65ch;text-indent:0ch\">";

// The body field is compared with what Body cuts out, so these cases say nothing about the head or
// the style sheet; the tests further down look at those.
struct HtmlCase {
    const char *what;
    std::string doc;
    RenderOptions options;
    std::string body;
};

TEST(HtmlWriter, Cases) {
    // Elements must nest where attributes need not: when bold ends inside an underline, the u is
    // closed, then the b, and the u is opened again. In the ruler case, layout 10, 15, 50 gives a
    // margin of 10ch and a width of 50 - 10 = 40ch; text-indent counts from the margin, so the
    // first line begins at column 25. Command lines are in the body even with commands off,
    // because hiding them is left to the style sheet.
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
         "<div class=\"page-header\"><p class=\"header align-center\" style=\"margin-left:0ch;max-width:65ch\">Title</p></div>\n" +
         kP + "body</p>\n<div class=\"page-break\"></div>\n" + kP + "two</p>\n"
         "<div class=\"page-footer\"><p class=\"footer align-right\" style=\"margin-left:0ch;max-width:65ch\">Foot</p></div>\n"},
        {"code 7 after a dot command that takes no alignment is a mark", "..X\x07y\x14\r\n", Opts(),
         "<div class=\"command\">..X</div>\n" + kP + "<span class=\"mark\">y</span></p>\n"},
        {"a layout directive stands before the paragraph it lays out",
         Ruler(10, 15, 50) + "..LAYOUT001\r\nText\x14\r\n", Opts(),
         "<div class=\"ruler\">\xC2\xB7----------\\----#" + std::string(34, '-') + "/</div>\n"
         "<div class=\"command\">..LAYOUT001</div>\n"
         "<p style=\"margin-left:10ch;max-width:40ch;text-indent:15ch\">Text</p>\n"},
        {"levels: on the paragraph, and inside it when they change", "\x04Head\x14\r\nbody \x05more\x03\x14\r\n", Opts(),
         "<p class=\"level-2\" style=\"margin-left:0ch;max-width:65ch;text-indent:0ch\">Head</p>\n"
         "<p class=\"level-2\" style=\"margin-left:0ch;max-width:65ch;text-indent:0ch\">body <span class=\"level-3\">more</span></p>\n"},
        {"a page break inside bold text closes and reopens it", "\x12" "ab\x1a\x1aL" "cd\x12\x14\r\n", Opts(),
         kP + "<b>ab</b></p>\n<div class=\"page-break\"></div>\n" + kP + "<b>cd</b></p>\n"},
        {"page number and hard space", "page\x16\x00\x14\r\n"s, Opts(), kP + "page&#160;<span class=\"page-number\">1</span></p>\n"},
        {"a header on each page carries that page's number, and a new header its own text",
         "..HEAD page \x00\x14\r\none\x14\r\n\x1a\x1aLtwo\x14\r\n..HEAD \x12no. \x00\x12 of 4\x14\r\n\x1a\x1aLthree\x14\r\n\x1a\x1aLfour\x14\r\n"s,
         Opts(),
         "<div class=\"command\">..HEAD </div>\n"
         "<div class=\"page-header\"><p class=\"header\" style=\"margin-left:0ch;max-width:65ch\">page "
         "<span class=\"page-number\">1</span></p></div>\n" + kP + "one</p>\n<div class=\"page-break\"></div>\n"
         "<div class=\"page-header\"><p class=\"header\" style=\"margin-left:0ch;max-width:65ch\">page "
         "<span class=\"page-number\">2</span></p></div>\n" + kP + "two</p>\n"
         "<div class=\"command\">..HEAD </div>\n<div class=\"page-break\"></div>\n"
         "<div class=\"page-header\"><p class=\"header\" style=\"margin-left:0ch;max-width:65ch\"><b>no. "
         "<span class=\"page-number\">3</span></b> of 4</p></div>\n" + kP + "three</p>\n<div class=\"page-break\"></div>\n"
         "<div class=\"page-header\"><p class=\"header\" style=\"margin-left:0ch;max-width:65ch\"><b>no. "
         "<span class=\"page-number\">4</span></b> of 4</p></div>\n" + kP + "four</p>\n"},
        {"bytes that are not UTF-8 become U+FFFD", "\xC3(\xFF\x14\r\n", Opts(true, false, "UTF-8"),
         kP + "\xEF\xBF\xBD(\xEF\xBF\xBD</p>\n"},
        {"control characters become U+FFFD", "a\x7F" "b\x14\r\n", Opts(), kP + "a\xEF\xBF\xBD" "b</p>\n"},
        {"a drawn box with an empty line inside is one drawn block; prose around it is not",
         "Prose.\x14\r\n\xDA\xC4\xBF\x14\r\n\r\n\xC0\xC4\xD9\x14\r\n\r\nMore.\x14\r\n", Opts(),
         kP + "Prose.</p>\n<div class=\"drawn\">\n" + kP + "\u250C\u2500\u2510</p>\n<p class=\"empty\"></p>\n" + kP +
             "\u2514\u2500\u2518</p>\n</div>\n<p class=\"empty\"></p>\n" + kP + "More.</p>\n"},
        {"a list lined up by blanks is drawn; the block ends at a page break and at the document's end",
         "a  1\x14\r\n\x1a\x1aLb  2\x14\r\n", Opts(),
         "<div class=\"drawn\">\n" + kP + "a  1</p>\n</div>\n<div class=\"page-break\"></div>\n<div class=\"drawn\">\n" + kP +
             "b  2</p>\n</div>\n"},
        {"the proportional face: prose in a span of its own, drawn lines not",
         [] { return std::string("Words.\x14\r\n\xB3 x \xB3\x14\r\n"); }(), [] {
             // With the default face no such span is written, which is why the other cases have
             // their text directly in the paragraph. A drawn line goes without it here too, as its
             // columns would not line up in a proportional face.
             RenderOptions o = Opts();
             o.font = Face::kProportional;
             return o;
         }(),
         kP + "<span class=\"prose\">Words.</span></p>\n<div class=\"drawn\">\n" + kP + "\u2502 x \u2502</p>\n</div>\n"},
    };
    for (const HtmlCase &c : cases) EXPECT_EQ(Body(Render<HtmlWriter>(c.doc, c.options)), c.body) << c.what;
}

TEST(HtmlWriter, StyleSheetShowsCommandsOnlyWhenAsked) {
    // The document holds a command and no text, so there is no first line to make a title from,
    // and the title checked below is the name that Render gave the file.
    const std::string hidden = Render<HtmlWriter>("..PAGE\x14\r\n", Opts());
    const std::string shown = Render<HtmlWriter>("..PAGE\x14\r\n", Opts(true, true));
    EXPECT_NE(hidden.find(".command, .ruler { display: none; }"), std::string::npos);
    EXPECT_NE(shown.find(".command, .ruler { display: block;"), std::string::npos);
    EXPECT_NE(hidden.find("<title>doc</title>"), std::string::npos);
}

// The head is checked by pieces that must or must not occur in it, so its style sheet can gain
// rules without breaking a case. A piece in hasNot should be specific, since a match anywhere in
// the head counts.
struct HeadCase {
    const char *what;
    std::string doc;
    RenderOptions options;
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
};

// What the head says: language, viewport, title, author, and the page model's widths and print
// size.
TEST(HtmlWriter, Head) {
    const auto with = [](auto set) {
        // Starting from Opts for each case keeps a setting of one case from reaching the next.
        RenderOptions o = Opts();
        set(o);
        return o;
    };
    // The print sizes follow from the page: 612pt less two margins of 72pt leaves 468pt. At 12pt a
    // column is 0.6 em, or 7.2pt, so the default 65 columns fill it exactly. The 100-column layout
    // would need 720pt at that size; at 7.2pt a column is 4.32pt and the line takes 432pt. In the
    // first case the soft line end becomes a blank, so the title is the whole paragraph and not
    // its first line in the file.
    const std::vector<HeadCase> cases = {
        {"defaults: English, the first line for a title, no author, the widest layout for the body",
         "The first line &\r\nthe second.\x14\r\n", Opts(),
         {"<html lang=\"en\">", "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>",
          "<title>The first line &amp; the second.</title>", "body { max-width: 65ch; }", "@page { size: 612pt 792pt; margin: 72pt; }",
          "font-size: 12pt;", "'Liberation Mono', 'DejaVu Sans Mono', 'Courier New', monospace"},
         {"name=\"author\"", ".prose"}},
        {"given title, author and language, escaped", "Words\x14\r\n",
         with([](RenderOptions &o) {
             o.title = "A <b> \"title\"";
             o.author = "H. Lef\xC3\xA8vre & Co";
             o.lang = "fr";
         }),
         {"<html lang=\"fr\">", "<title>A &lt;b&gt; &quot;title&quot;</title>",
          "<meta name=\"author\" content=\"H. Lef\xC3\xA8vre &amp; Co\"/>"},
         {"<title>Words"}},
        {"a title that is not UTF-8 has U+FFFD", "Words\x14\r\n", with([](RenderOptions &o) { o.title = "a\xFF"; }),
         {"<title>a\xEF\xBF\xBD</title>"}, {}},
        {"a 100-column layout: the body is 100 columns wide, printed condensed",
         Ruler(0, -1, 100) + "Wide\x14\r\n", Opts(), {"body { max-width: 100ch; }", "font-size: 7.2pt;"}, {}},
        {"the proportional face is declared", "Words\x14\r\n", with([](RenderOptions &o) { o.font = Face::kProportional; }),
         {".prose { font-family: 'Liberation Sans'"}, {}},
    };
    for (const HeadCase &c : cases) {
        const std::string html = Render<HtmlWriter>(c.doc, c.options);
        // The search stops at the body tag because the document's words and class names occur in
        // the body too, where they could satisfy a has entry or break a hasNot entry.
        const std::string head = html.substr(0, html.find("<body>"));
        for (const std::string &h : c.has) EXPECT_NE(head.find(h), std::string::npos) << c.what << ": " << h << "\n" << head;
        for (const std::string &h : c.hasNot) EXPECT_EQ(head.find(h), std::string::npos) << c.what << ": " << h << "\n" << head;
    }
}

// A page number in a header or footer is part of its line: the style sheet gives it no look of
// its own.
TEST(HtmlWriter, PageNumberLooksLikeTheTextAroundIt) {
    // The code stands both in the footer and in the body text, and the s suffix keeps the document
    // from ending at the first of the two zero bytes.
    const std::string html = Render<HtmlWriter>("..FOOT page \x00\x14\r\nbody \x00\x14\r\n"s, Opts());
    EXPECT_NE(html.find("<span class=\"page-number\">1</span>"), std::string::npos) << html;
    // The class name does occur in the page, on the spans themselves, so the search for a rule has
    // to be limited to the style element.
    const std::size_t style = html.find("<style>"), end = html.find("</style>");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(html.substr(style, end - style).find(".page-number"), std::string::npos) << html;
}

} // namespace
} // namespace qxvw3::hosttest

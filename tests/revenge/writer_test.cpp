// RevengeWriter driven by hand, in the event order lib/document/document.h gives, against the recording
// text interface: the mapping of paragraphs, spans, blanks, pages, headers and footers.
#include <algorithm>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_document.h"
#include "revenge/revenge_writer.h"

namespace qxvw3::revengetest {
namespace {

using host::Align;
using host::Page;
using host::Pages;
using host::Paragraph;
using host::ParagraphKind;
using host::Region;
using host::Span;
using revenge::RevengeWriter;

// Left and first line at 0 and the right boundary at 6.5 inches, so nothing is left over on either
// side. Region paragraphs and empty paragraphs in the tests below come out as this same line, so
// body paragraphs that must be told apart from them use another first-line indent.
const char *const kDefaultParagraph =
    "openParagraph fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-indent=0.0000in";
// The page expected without a page model: 8.5 by 11 inches with 1-inch margins, which leaves a
// text block of 6.5 inches, or 65 columns of a tenth of an inch. The properties stand in
// alphabetical order of their names, here and in every expected line, and the comparison is on the
// whole string.
const char *const kPageSpan = "openPageSpan fo:margin-bottom=1.0000in fo:margin-left=1.0000in fo:margin-right=1.0000in "
                              "fo:margin-top=1.0000in fo:page-height=11.0000in fo:page-width=8.5000in "
                              "style:print-orientation=portrait";

// Measures are 1440 to the inch, so a column of a tenth of an inch is 144. left and first count
// from the left edge of the text, but right counts from the far side of an 8.5-inch page: the
// right boundary is at 12240 - right. With right = 2880 that is 9360, or 6.5 inches; with 3600 it
// is 8640, or column 60.
Paragraph Layout(ParagraphKind kind, int32_t left, int32_t right, int32_t first) {
    Paragraph p;
    p.kind = kind;
    p.left = left;
    p.right = right;
    p.first = first;
    return p;
}

// The defaults give the 65-column layout that kDefaultParagraph describes. A larger right makes
// the lines shorter, and one below 2880 reaches past the 6.5-inch text block.
Paragraph Body(int32_t left = 0, int32_t right = 2880, int32_t first = 0) {
    return Layout(ParagraphKind::kBody, left, right, first);
}

// A header or footer holding one word.
Region MakeRegion(ParagraphKind kind, Align align, Pages pages, const std::string &word, uint64_t serial) {
    // Page refers to regions by pointer, so a test has to keep the returned Region alive for as
    // long as a writer may use the page that points to it.
    Region r;
    r.paragraph = Layout(kind, 0, 2880, 0);
    r.paragraph.align = align;
    r.paragraph.pages = pages;
    // The second member is a set of span bits, one bit per Span value; 0 means plain text.
    // RegionsKeepTheirSpansAndPageNumber fills it in.
    r.items.push_back({Region::Item::Type::kText, 0, 0, word});
    // The serial tells one header or footer command from another even when their text is equal.
    // Two regions that are to count as different need different serials; PageBreaksAndPageSpans
    // depends on this.
    r.serial = serial;
    return r;
}

// The lines from the first that starts with 'from' up to the first after it that starts with 'to'.
std::vector<std::string> Between(const std::vector<std::string> &lines, const std::string &from, const std::string &to) {
    // Both end lines are part of the result. If no line starts with 'from' the result is empty,
    // and if 'to' never follows it runs to the last line, so callers check the size before they
    // use front() or an index.
    std::vector<std::string> out;
    bool on = false;
    for (const std::string &line : lines) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. Once on is set, later lines that start with 'from' are ordinary content.
        if (!on && line.rfind(from, 0) == 0) on = true;
        if (on) out.push_back(line);
        // The size check keeps the opening line from ending the range itself, should 'to' be a
        // prefix of it as well.
        if (on && out.size() > 1 && line.rfind(to, 0) == 0) break;
    }
    return out;
}

// One page, one paragraph: what the body of the paragraph became.
std::vector<std::string> OneParagraph(const Paragraph &p, const std::function<void(RevengeWriter &)> &body) {
    // The calls follow the order the writer expects: document, page, paragraph, content, then the
    // same closed in reverse. The lines are read after EndDocument, when the writer has nothing
    // left to send.
    RecordingDocument doc;
    RevengeWriter w(doc);
    Page page;
    w.StartDocument({});
    w.StartPage(page);
    w.OpenParagraph(p);
    body(w);
    w.CloseParagraph();
    w.EndPage(page);
    w.EndDocument();
    // Paragraphs without a header before them are assumed: the range starts at the first
    // openParagraph of the document, and with a region on the page that would be the region's
    // paragraph.
    return Between(doc.lines, "openParagraph", "closeParagraph");
}

// Each case checks the one openParagraph line. Left margin is left / 1440, right margin is (right
// - 2880) / 1440 but not below 0, and the text indent is (first - left) / 1440, all in inches.
TEST(RevengeWriter, ParagraphIndentsFromThePageMargins) {
    struct Case {
        const char *what;
        Paragraph p;
        std::string expected;
    };
    // Same numbers as the plain ruler case, so the flag alone must turn the indent of (2160 - 720)
    // / 1440 = 1 inch into 0.
    Paragraph continued = Body(720, 3600, 2160);
    continued.continued = true;
    // first differs from left on purpose: a body paragraph with these numbers is indented by 1
    // inch, and the header must drop that while it keeps both margins.
    Paragraph centred = Layout(ParagraphKind::kHeader, 720, 3600, 2160);
    centred.align = Align::kCenter;
    Paragraph right = Layout(ParagraphKind::kFooter, 0, 2880, 0);
    right.align = Align::kRight;
    Paragraph left = Layout(ParagraphKind::kHeader, 0, 2880, 0);
    left.align = Align::kLeft;
    // Three cases are at the limits. With right = 2160 the boundary is 10080, 0.5 inch past the
    // text block, so the right margin stays 0. With left = 8640 and first = 9360 the indent would
    // be 0.5 inch and leave no line at all; it is held at 0.4 so that one column of 0.1 inch
    // remains. With first = 720 below left = 1440 the indent is negative, -0.5 inch, which is
    // allowed.
    const std::vector<Case> cases = {
        {"the default layout fills the 6.5-inch text block", Body(), kDefaultParagraph},
        {"a ruler with left 5 columns, first line at 15, right boundary 60", Body(720, 3600, 2160),
         "openParagraph fo:margin-left=0.5000in fo:margin-right=0.5000in fo:text-indent=1.0000in"},
        {"a layout wider than the text block, without a page model for it: cut at the text block, never a "
         "negative margin",
         Body(1440, 2160, 1440), "openParagraph fo:margin-left=1.0000in fo:margin-right=0.0000in fo:text-indent=0.0000in"},
        {"indents past the boundary: a column of line is left", Body(8640, 2880, 9360),
         "openParagraph fo:margin-left=6.0000in fo:margin-right=0.0000in fo:text-indent=0.4000in"},
        {"a hanging first line", Body(1440, 2880, 720),
         "openParagraph fo:margin-left=1.0000in fo:margin-right=0.0000in fo:text-indent=-0.5000in"},
        {"the part after a page break starts with a continuation line", continued,
         "openParagraph fo:margin-left=0.5000in fo:margin-right=0.5000in fo:text-indent=0.0000in"},
        {"an empty line keeps its layout", Layout(ParagraphKind::kEmptyLine, 288, 3024, 432),
         "openParagraph fo:margin-left=0.2000in fo:margin-right=0.1000in fo:text-indent=0.1000in"},
        {"a centred header: its alignment, no first-line indent", centred,
         "openParagraph fo:margin-left=0.5000in fo:margin-right=0.5000in fo:text-align=center fo:text-indent=0.0000in"},
        {"a footer to the right", right,
         "openParagraph fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-align=right fo:text-indent=0.0000in"},
        {"a header to the left", left,
         "openParagraph fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-align=left fo:text-indent=0.0000in"},
    };
    for (const Case &c : cases) {
        const auto lines = OneParagraph(c.p, [](RevengeWriter &w) { w.Text("x"); });
        // front() on an empty vector is undefined, so the test stops here if no paragraph came
        // out.
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.front(), c.expected) << c.what;
    }
}

// What a writer with a page model and a face sends: the calls from openPageSpan on.
std::vector<std::string> WithModel(const host::PageModel &model, host::Face font, RevengeWriter::Faces faces,
                                   const std::function<void(RevengeWriter &)> &body) {
    RecordingDocument doc;
    // The page model is handed over as a shared pointer to a const copy, so the options own what
    // they point to and the caller's model may be a temporary, as it is in
    // PaperAndIndentsFromThePageModel.
    host::WriterOptions options;
    options.page = std::make_shared<const host::PageModel>(model);
    options.font = font;
    RevengeWriter w(doc, {}, options, faces);
    Page page;
    w.StartDocument({});
    w.StartPage(page);
    body(w);
    w.EndPage(page);
    w.EndDocument();
    // Unlike OneParagraph this keeps the page span's own lines, since the paper size is part of
    // what the page model decides. Callers that want the paragraphs alone take off the first and
    // last line.
    return Between(doc.lines, "openPageSpan", "closePageSpan");
}

// A paragraph's measures are in columns of 144 whatever the pitch; the page model decides how wide
// a column is printed. The expected margins are therefore column counts times the chosen column
// width, taken from the text block of the chosen page.
TEST(RevengeWriter, PaperAndIndentsFromThePageModel) {
    struct Case {
        const char *what;
        // The widest layout of the document, in columns. ChoosePage picks pitch and paper from it,
        // so the same paragraph can get different margins in different documents.
        int widest;
        Paragraph p;
        std::string page, paragraph;
    };
    const std::string portrait = kPageSpan;
    const std::string landscape = "openPageSpan fo:margin-bottom=1.0000in fo:margin-left=1.0000in "
                                  "fo:margin-right=1.0000in fo:margin-top=1.0000in fo:page-height=8.5000in "
                                  "fo:page-width=11.0000in style:print-orientation=landscape";
    // At 70 columns a column is 1/12 inch: left 5 columns is 0.4167, the boundary at 60 is 5
    // inches and leaves 1.5 of 6.5, the indent of 10 is 0.8333. At 132 columns of 0.06 inch the
    // text takes 7.92 of a landscape block of 9 inches, leaving 1.08. At 200 it takes 12 inches,
    // so with two 1-inch margins the page becomes 14 wide. The last three give right as 12240 -
    // columns * 144, which is negative there.
    const std::vector<Case> cases = {
        {"65 columns: 10 characters per inch, a column a tenth of an inch", 65, Body(720, 3600, 2160), portrait,
         "openParagraph fo:margin-left=0.5000in fo:margin-right=0.5000in fo:text-indent=1.0000in"},
        {"70 columns: 12 characters per inch, every layout scaled by 5/6", 70, Body(720, 3600, 2160), portrait,
         "openParagraph fo:margin-left=0.4167in fo:margin-right=1.5000in fo:text-indent=0.8333in"},
        {"the 70-column layout itself fits the text block at 12", 70, Body(0, 2160, 0), portrait,
         "openParagraph fo:margin-left=0.0000in fo:margin-right=0.6667in fo:text-indent=0.0000in"},
        {"100 columns: condensed, 0.06 inch a column", 100, Body(0, 12240 - 14400, 0), portrait,
         "openParagraph fo:margin-left=0.0000in fo:margin-right=0.5000in fo:text-indent=0.0000in"},
        {"132 columns: condensed on a landscape page, turned already", 132, Body(0, 12240 - 132 * 144, 0), landscape,
         "openParagraph fo:margin-left=0.0000in fo:margin-right=1.0800in fo:text-indent=0.0000in"},
        {"200 columns: a landscape page widened to hold them", 200, Body(0, 12240 - 200 * 144, 0),
         "openPageSpan fo:margin-bottom=1.0000in fo:margin-left=1.0000in fo:margin-right=1.0000in "
         "fo:margin-top=1.0000in fo:page-height=8.5000in fo:page-width=14.0000in style:print-orientation=landscape",
         "openParagraph fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-indent=0.0000in"},
    };
    for (const Case &c : cases) {
        // Fixed face in the package's way puts no font spans between the lines, so the paragraph
        // directly follows the page span and can be checked by index.
        const auto lines = WithModel(host::ChoosePage(c.widest), host::Face::kFixed, RevengeWriter::Faces::kPackage,
                                     [&](RevengeWriter &w) {
                                         w.OpenParagraph(c.p);
                                         w.Text("x");
                                         w.CloseParagraph();
                                     });
        // The page has no header or footer, so index 0 is the page span and index 1 the paragraph;
        // both must exist before they are read.
        ASSERT_GE(lines.size(), 2u) << c.what;
        EXPECT_EQ(lines[0], c.page) << c.what;
        EXPECT_EQ(lines[1], c.paragraph) << c.what;
    }
}

// The face: in the package's way only a paragraph whose face differs from the document's gets
// spans naming it; in the caller's way every run has one. Column-dependent paragraphs (the page
// model's marks, counted over body and empty-line paragraphs only) stay in the fixed face.
TEST(RevengeWriter, FacesByParagraph) {
    // The pitch also sets the size of the fixed face: the expected monospaced spans are 10pt,
    // while the proportional face is expected at 12pt.
    host::PageModel model = host::ChoosePage(70); // 12 characters per inch: 10pt
    model.fixed = {false, true, true, false};     // prose, a drawn line, an empty line inside the block, prose
    const std::string mono = "openSpan fo:font-size=10.0000pt style:font-family-generic=modern "
                             "style:font-name=Liberation Mono style:font-pitch=fixed";
    const std::string serif = "openSpan fo:font-size=12.0000pt style:font-family-generic=roman "
                              "style:font-name=Liberation Serif style:font-pitch=variable";
    // Weight and face share one span. A bold run in a paragraph that names its face must not be a
    // bold span nested in a font span.
    const std::string monoBold = "openSpan fo:font-size=10.0000pt fo:font-weight=bold style:font-family-generic=modern "
                                 "style:font-name=Liberation Mono style:font-pitch=fixed";
    const auto body = [](RevengeWriter &w) {
        // This paragraph is here to shift the count if it were included. The marks would then move
        // by one, "prose" would take the true meant for the drawn line, and the proportional cases
        // would fail.
        Paragraph command;
        command.kind = ParagraphKind::kCommand;
        w.OpenParagraph(command); // not counted
        w.CloseParagraph();
        w.OpenParagraph(Body());
        w.Text("prose");
        w.CloseParagraph();
        w.OpenParagraph(Body());
        w.Text("|");
        w.OpenSpan(Span::kBold, 0);
        w.Text("b");
        w.CloseSpan(Span::kBold);
        w.CloseParagraph();
        // An empty line takes up a place in the marks but has no run of text, so even in the
        // caller's way no span is expected between its openParagraph and closeParagraph.
        Paragraph empty = Body();
        empty.kind = ParagraphKind::kEmptyLine;
        w.OpenParagraph(empty);
        w.CloseParagraph();
        w.OpenParagraph(Body());
        w.Text("more");
        w.CloseParagraph();
    };
    // The default 65-column layout at 12 characters per inch: 5.4167 of the text block's 6.5 inches.
    const std::string p = "openParagraph fo:margin-left=0.0000in fo:margin-right=1.0833in fo:text-indent=0.0000in";
    struct Case {
        const char *what;
        host::Face font;
        RevengeWriter::Faces faces;
        std::vector<std::string> expected;
    };
    // The four cases are the two faces crossed with the two ways. The paragraph lines are the same
    // p throughout: the choice of face changes spans and leaves margins alone, since those come
    // from the page model's column width.
    const std::vector<Case> cases = {
        {"fixed, the package's way: no face on any span", host::Face::kFixed, RevengeWriter::Faces::kPackage,
         {p, "insertText \"prose\"", "closeParagraph", p, "insertText \"|\"", "openSpan fo:font-weight=bold",
          "insertText \"b\"", "closeSpan", "closeParagraph", p, "closeParagraph", p, "insertText \"more\"",
          "closeParagraph"}},
        {"fixed, the caller's way: every run in the fixed face", host::Face::kFixed, RevengeWriter::Faces::kSpans,
         {p, mono, "insertText \"prose\"", "closeSpan", "closeParagraph", p, mono, "insertText \"|\"", "closeSpan",
          monoBold, "insertText \"b\"", "closeSpan", "closeParagraph", p, "closeParagraph", p, mono,
          "insertText \"more\"", "closeSpan", "closeParagraph"}},
        {"proportional, the package's way: the drawn line alone names the fixed face", host::Face::kProportional,
         RevengeWriter::Faces::kPackage,
         {p, "insertText \"prose\"", "closeParagraph", p, mono, "insertText \"|\"", "closeSpan", monoBold,
          "insertText \"b\"", "closeSpan", "closeParagraph", p, "closeParagraph", p, "insertText \"more\"",
          "closeParagraph"}},
        {"proportional, the caller's way: prose in the proportional face", host::Face::kProportional,
         RevengeWriter::Faces::kSpans,
         {p, serif, "insertText \"prose\"", "closeSpan", "closeParagraph", p, mono, "insertText \"|\"", "closeSpan",
          monoBold, "insertText \"b\"", "closeSpan", "closeParagraph", p, "closeParagraph", p, serif,
          "insertText \"more\"", "closeSpan", "closeParagraph"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> lines = WithModel(model, c.font, c.faces, body);
        ASSERT_GE(lines.size(), 2u) << c.what;
        // Takes off openPageSpan and closePageSpan, which the size check above has shown to be
        // there, and leaves the paragraphs to compare.
        lines.erase(lines.begin());
        lines.pop_back();
        EXPECT_EQ(lines, c.expected) << c.what;
    }
}

TEST(RevengeWriter, EachAttributeIsASpanProperty) {
    struct Case {
        const char *what;
        std::vector<Span> on;
        std::string span; // "" for no span
    };
    // Underline and text position are single properties, so two attributes that both want one must
    // be settled: the double underline is kept over the single, and of sub- and superscript the
    // one opened last is kept. Attributes with different properties are merged into one span.
    const std::vector<Case> cases = {
        {"bold", {Span::kBold}, "openSpan fo:font-weight=bold"},
        {"italic", {Span::kItalic}, "openSpan fo:font-style=italic"},
        {"underline", {Span::kUnderline}, "openSpan style:text-underline-style=solid style:text-underline-type=single"},
        {"double underline", {Span::kDoubleUnderline},
         "openSpan style:text-underline-style=solid style:text-underline-type=double"},
        {"superscript", {Span::kSuperscript}, "openSpan style:text-position=super 58%"},
        {"subscript", {Span::kSubscript}, "openSpan style:text-position=sub 58%"},
        {"a mark is a highlight", {Span::kMark}, "openSpan fo:background-color=#ffff00"},
        {"bold italic in one span", {Span::kBold, Span::kItalic}, "openSpan fo:font-style=italic fo:font-weight=bold"},
        {"both underlines: the double one", {Span::kUnderline, Span::kDoubleUnderline},
         "openSpan style:text-underline-style=solid style:text-underline-type=double"},
        {"sub- and superscript: the inner one", {Span::kSubscript, Span::kSuperscript},
         "openSpan style:text-position=super 58%"},
        {"a marked bold word", {Span::kMark, Span::kBold}, "openSpan fo:background-color=#ffff00 fo:font-weight=bold"},
        {"a level change alone has no properties", {Span::kLevel}, ""},
    };
    for (const Case &c : cases) {
        const auto lines = OneParagraph(Body(), [&](RevengeWriter &w) {
            w.Text("a");
            w.Space();
            // The second argument is the level, which matters for kLevel alone; the others pass 0.
            for (Span s : c.on) w.OpenSpan(s, s == Span::kLevel ? 2 : 0);
            w.Text("word");
            // Closed in the reverse of the order they were opened, so that the calls nest
            // properly.
            for (auto s = c.on.rbegin(); s != c.on.rend(); ++s) w.CloseSpan(*s);
            w.Space();
            w.Text("b");
        });
        // The blank before the span belongs to the text before it and the one after to the text
        // after it, so a span holds its word and no blank around it.
        std::vector<std::string> expected = {kDefaultParagraph, "insertText \"a \""};
        if (c.span.empty()) {
            expected.push_back("insertText \"a word b\"");
            // With no properties there is no span to split the text, so all of it must arrive as
            // one insertText. The "a " put in above is removed again, and the whole phrase takes
            // its place.
            expected.erase(expected.begin() + 1);
        } else {
            expected.insert(expected.end(), {c.span, "insertText \"word\"", "closeSpan", "insertText \" b\""});
        }
        expected.push_back("closeParagraph");
        EXPECT_EQ(lines, expected) << c.what;
    }
}

// The recorded spans are flat: a change of attributes closes the open span and opens one with the
// full new set. Going from bold to bold italic gives closeSpan and then a span with both
// properties, never a span inside a span.
TEST(RevengeWriter, NestedAttributesBecomeOneSpanAtATime) {
    // Bold, then italic inside it, then bold ends while italic goes on (the layer reopens italic).
    const auto lines = OneParagraph(Body(), [](RevengeWriter &w) {
        w.OpenSpan(Span::kBold, 0);
        w.Text("b");
        w.OpenSpan(Span::kItalic, 0);
        w.Text("bi");
        // Between here and the italic text the set goes from bold italic to bold, to none, to
        // italic. No text falls in the steps between, and none of them may leave an empty span in
        // the output.
        w.CloseSpan(Span::kItalic);
        w.CloseSpan(Span::kBold);
        w.OpenSpan(Span::kItalic, 0);
        w.Text("i");
        w.CloseSpan(Span::kItalic);
    });
    const std::vector<std::string> expected = {
        kDefaultParagraph,
        "openSpan fo:font-weight=bold", "insertText \"b\"", "closeSpan",
        "openSpan fo:font-style=italic fo:font-weight=bold", "insertText \"bi\"", "closeSpan",
        "openSpan fo:font-style=italic", "insertText \"i\"", "closeSpan",
        "closeParagraph",
    };
    EXPECT_EQ(lines, expected);
}

// Consecutive blanks written as plain text may be collapsed by a consumer of the text interface,
// so a run has its first blank in the text and the others as insertSpace calls.
TEST(RevengeWriter, BlanksHardSpacesAndPageNumbers) {
    struct Case {
        const char *what;
        std::function<void(RevengeWriter &)> body;
        std::vector<std::string> expected; // between openParagraph and closeParagraph
    };
    // The expected field carries a number format and no number. The 7 given to PageNumber appears
    // nowhere, as the consumer numbers its own pages.
    const std::string field = "insertField librevenge:field-type=text:page-number style:num-format=1";
    // What ends a run of blanks decides the form of the next one. A span boundary does not, so the
    // blank inside the bold span is an insertSpace. A hard space or a page number does, so the
    // blank after it is ordinary text again. "\xC2\xA0" is the UTF-8 form of U+00A0.
    const std::vector<Case> cases = {
        {"one blank is in the text",
         [](RevengeWriter &w) { w.Text("a"); w.Space(); w.Text("b"); },
         {"insertText \"a b\""}},
        {"every blank after the first of a run is an insertSpace",
         [](RevengeWriter &w) { w.Text("a"); w.Space(); w.Space(); w.Space(); w.Text("b"); w.Space(); w.Text("c"); },
         {"insertText \"a \"", "insertSpace", "insertSpace", "insertText \"b c\""}},
        {"a run of blanks goes on across a span boundary",
         [](RevengeWriter &w) { w.Text("a"); w.Space(); w.OpenSpan(Span::kBold, 0); w.Space(); w.Text("b"); w.CloseSpan(Span::kBold); },
         {"insertText \"a \"", "openSpan fo:font-weight=bold", "insertSpace", "insertText \"b\"", "closeSpan"}},
        {"a hard space is U+00A0 and ends a run of blanks",
         [](RevengeWriter &w) { w.Text("a"); w.Space(); w.HardSpace(); w.Space(); w.Text("b"); },
         {"insertText \"a \xC2\xA0 b\""}},
        {"the page number is a field, whatever the number",
         [](RevengeWriter &w) { w.Text("page"); w.Space(); w.PageNumber(7); w.Space(); w.Text("of"); },
         {"insertText \"page \"", field, "insertText \" of\""}},
        {"blanks at the start and end of a paragraph are kept",
         [](RevengeWriter &w) { w.Space(); w.Text("a"); w.Space(); w.Space(); },
         {"insertText \" a \"", "insertSpace"}},
    };
    for (const Case &c : cases) {
        // A copy without const, because the paragraph's own two lines are checked and then taken
        // off before the content is compared.
        auto lines = OneParagraph(Body(), c.body);
        ASSERT_GE(lines.size(), 2u) << c.what;
        EXPECT_EQ(lines.front(), kDefaultParagraph) << c.what;
        EXPECT_EQ(lines.back(), "closeParagraph") << c.what;
        lines.erase(lines.begin());
        lines.pop_back();
        EXPECT_EQ(lines, c.expected) << c.what;
    }
}

TEST(RevengeWriter, CommandsAndRulersSendNothing) {
    RecordingDocument doc;
    RevengeWriter w(doc);
    Page page;
    w.StartDocument({});
    // These come before StartPage, where no page span is open. The expected output has
    // startDocument followed at once by openPageSpan, so text in such paragraphs must be dropped
    // and must not open a page.
    for (ParagraphKind kind : {ParagraphKind::kCommand, ParagraphKind::kComment, ParagraphKind::kRuler}) {
        w.OpenParagraph(Layout(kind, 0, 2880, 0));
        w.Text("..HEAD1 x");
        w.CloseParagraph();
    }
    w.StartPage(page);
    w.OpenParagraph(Body());
    w.Text("before");
    // Here the dropped text sits in the middle of a visible paragraph. "before", the blank and
    // "after" must still come out as a single insertText: a hidden span neither sends its text nor
    // splits the text around it.
    w.OpenSpan(Span::kCommand, 0);
    w.Text("..PAGE");
    w.CloseSpan(Span::kCommand);
    w.OpenSpan(Span::kRuler, 0);
    w.Text("\xC2\xB7\\----/");
    w.CloseSpan(Span::kRuler);
    w.Space();
    w.Text("after");
    w.CloseParagraph();
    // On an open page a command paragraph must leave no trace either, not even an empty paragraph,
    // which would show up as a blank line.
    w.OpenParagraph(Layout(ParagraphKind::kCommand, 0, 2880, 0));
    w.Text("..LAYOUT001");
    w.CloseParagraph();
    w.EndPage(page);
    w.EndDocument();
    const std::vector<std::string> expected = {
        "startDocument", kPageSpan, kDefaultParagraph, "insertText \"before after\"", "closeParagraph",
        "closePageSpan", "endDocument",
    };
    EXPECT_EQ(doc.lines, expected);
}

// The header and footer calls right after openPageSpan, for the regions of the sides.
TEST(RevengeWriter, HeadersAndFootersWithTheirOccurrences) {
    // Four regions with four serials. The words differ so that the expected lines show which
    // region was placed on which side.
    const Region all = MakeRegion(ParagraphKind::kHeader, Align::kNone, Pages::kAll, "H", 1);
    const Region odd = MakeRegion(ParagraphKind::kHeader, Align::kNone, Pages::kOdd, "Odd", 2);
    const Region even = MakeRegion(ParagraphKind::kHeader, Align::kNone, Pages::kEven, "Even", 3);
    const Region oddFoot = MakeRegion(ParagraphKind::kFooter, Align::kNone, Pages::kOdd, "Foot", 4);
    const std::string h = kDefaultParagraph;
    struct Case {
        const char *what;
        // Index 0 is the side of odd pages and index 1 that of even pages; null means nothing on
        // that side.
        const Region *headers[2];
        const Region *footers[2];
        std::vector<std::string> expected; // from openPageSpan to the first body paragraph
    };
    // The same region on both sides gives one call with occurrence=all, and null on both gives
    // none. Otherwise both sides are sent, odd first, and a side without a region gets one with an
    // empty paragraph. Headers and footers are settled separately, with the headers first.
    const std::vector<Case> cases = {
        {"none", {nullptr, nullptr}, {nullptr, nullptr}, {kPageSpan}},
        {"one for every page", {&all, &all}, {nullptr, nullptr},
         {kPageSpan, "openHeader librevenge:occurrence=all", h, "insertText \"H\"", "closeParagraph", "closeHeader"}},
        {"odd pages only: the even side gets an empty one", {&odd, nullptr}, {nullptr, nullptr},
         {kPageSpan, "openHeader librevenge:occurrence=odd", h, "insertText \"Odd\"", "closeParagraph", "closeHeader",
          "openHeader librevenge:occurrence=even", h, "closeParagraph", "closeHeader"}},
        {"even pages only: the odd side gets an empty one", {nullptr, &even}, {nullptr, nullptr},
         {kPageSpan, "openHeader librevenge:occurrence=odd", h, "closeParagraph", "closeHeader",
          "openHeader librevenge:occurrence=even", h, "insertText \"Even\"", "closeParagraph", "closeHeader"}},
        {"one of each side", {&odd, &even}, {nullptr, nullptr},
         {kPageSpan, "openHeader librevenge:occurrence=odd", h, "insertText \"Odd\"", "closeParagraph", "closeHeader",
          "openHeader librevenge:occurrence=even", h, "insertText \"Even\"", "closeParagraph", "closeHeader"}},
        {"an odd header and an odd footer", {&odd, nullptr}, {&oddFoot, nullptr},
         {kPageSpan, "openHeader librevenge:occurrence=odd", h, "insertText \"Odd\"", "closeParagraph", "closeHeader",
          "openHeader librevenge:occurrence=even", h, "closeParagraph", "closeHeader",
          "openFooter librevenge:occurrence=odd", h, "insertText \"Foot\"", "closeParagraph", "closeFooter",
          "openFooter librevenge:occurrence=even", h, "closeParagraph", "closeFooter"}},
    };
    for (const Case &c : cases) {
        RecordingDocument doc;
        RevengeWriter w(doc);
        Page page;
        for (int s = 0; s < 2; ++s) {
            page.headers[s] = c.headers[s];
            page.footers[s] = c.footers[s];
        }
        // header and footer are set from the odd side. In the even-only case header is thus null
        // while the even header is still expected, so the result has to come from the two-element
        // arrays.
        page.header = page.headers[0];
        page.footer = page.footers[0];
        w.StartDocument({});
        w.StartPage(page);
        // The indent of 720 / 1440 = 0.5 inch makes this paragraph's line differ from those of the
        // regions, which have 0. Between below can then stop at the body and not at the first
        // header paragraph.
        w.OpenParagraph(Body(0, 2880, 720));
        w.Text("body");
        w.CloseParagraph();
        w.EndPage(page);
        w.EndDocument();
        auto lines = Between(doc.lines, "openPageSpan",
                             "openParagraph fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-indent=0.5000in");
        ASSERT_FALSE(lines.empty()) << c.what;
        // The last line is the body paragraph that ended the range; it is not part of the page
        // span's header and footer calls.
        lines.pop_back();
        EXPECT_EQ(lines, c.expected) << c.what;
    }
}

TEST(RevengeWriter, RegionsKeepTheirSpansAndPageNumber) {
    Region footer;
    footer.paragraph = Layout(ParagraphKind::kFooter, 0, 2880, 0);
    footer.paragraph.align = Align::kCenter;
    footer.serial = 9;
    // A region's items store their attributes as a mask in which bit n stands for the Span of
    // value n, unlike body text, where OpenSpan and CloseSpan bracket it.
    const uint32_t bold = 1u << static_cast<unsigned>(Span::kBold);
    // The word and the blank share the bold bit, so they join into one text, "Page ", in one span.
    // The page number has no bits, so the span must close before the field.
    footer.items = {{Region::Item::Type::kText, bold, 0, "Page"},
                    {Region::Item::Type::kSpace, bold, 0, ""},
                    {Region::Item::Type::kPageNumber, 0, 0, ""}};
    RecordingDocument doc;
    RevengeWriter w(doc);
    Page page;
    page.footers[0] = page.footers[1] = page.footer = &footer;
    w.StartDocument({});
    // The page ends with no body paragraph and the document ends with it. closePageSpan follows
    // closeFooter directly: no empty paragraph is expected here, while the empty pages in
    // PageBreaksAndPageSpans that get one are each followed by another page.
    w.StartPage(page);
    w.EndPage(page);
    w.EndDocument();
    const std::vector<std::string> expected = {
        "startDocument", kPageSpan, "openFooter librevenge:occurrence=all",
        "openParagraph fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-align=center fo:text-indent=0.0000in",
        "openSpan fo:font-weight=bold", "insertText \"Page \"", "closeSpan",
        "insertField librevenge:field-type=text:page-number style:num-format=1", "closeParagraph", "closeFooter",
        "closePageSpan", "endDocument",
    };
    EXPECT_EQ(doc.lines, expected);
}

// Pages: a break inside a span is fo:break-before on the next paragraph; a change of header or
// footer opens a new span instead; a page with nothing on it keeps an empty paragraph.
TEST(RevengeWriter, PageBreaksAndPageSpans) {
    // The regions are declared outside the loop over the cases, because the case table and each
    // Page hold pointers to them.
    const Region first = MakeRegion(ParagraphKind::kHeader, Align::kNone, Pages::kAll, "First", 1);
    const Region second = MakeRegion(ParagraphKind::kHeader, Align::kNone, Pages::kAll, "Second", 2);
    // Same text, new command: a new serial, so a new span.
    const Region again = MakeRegion(ParagraphKind::kHeader, Align::kNone, Pages::kAll, "Second", 3);
    struct PageSpec {
        const Region *header;
        int paragraphs;
    };
    struct Case {
        const char *what;
        std::vector<PageSpec> pages;
        std::vector<std::string> expected; // the lines but the document's and the regions' own
    };
    // Body paragraphs here have a first-line indent of 0.5 inch, so they can be told from the
    // empty paragraphs put on empty pages, which have 0.
    const std::string p = "openParagraph fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-indent=0.5000in";
    const std::string broken =
        "openParagraph fo:break-before=page fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-indent=0.5000in";
    const std::string empty = kDefaultParagraph;
    const std::string emptyBroken =
        "openParagraph fo:break-before=page fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-indent=0.0000in";
    // A new page span starts a new page by itself, so the first paragraph in it must not carry
    // fo:break-before as well, or there would be one page too many. Within a span the break goes
    // on the first paragraph of each later page, and an empty page needs a paragraph of its own to
    // hold its break.
    const std::vector<Case> cases = {
        {"one page", {{nullptr, 2}}, {kPageSpan, p, p, "closePageSpan"}},
        {"three pages, one span: the break goes on the next paragraph",
         {{nullptr, 2}, {nullptr, 1}, {nullptr, 1}},
         {kPageSpan, p, p, broken, broken, "closePageSpan"}},
        {"the header changes on page 2: a new span, no break",
         {{&first, 1}, {&second, 1}, {&second, 1}},
         {kPageSpan, "H First", p, "closePageSpan", kPageSpan, "H Second", p, broken, "closePageSpan"}},
        {"a header command again with the same text is a new span",
         {{&second, 1}, {&again, 1}},
         {kPageSpan, "H Second", p, "closePageSpan", kPageSpan, "H Second", p, "closePageSpan"}},
        {"the header goes on page 3: pages 1 and 2 share a span",
         {{nullptr, 1}, {nullptr, 1}, {&first, 1}},
         {kPageSpan, p, broken, "closePageSpan", kPageSpan, "H First", p, "closePageSpan"}},
        {"an empty page between two: an empty paragraph that carries the break",
         {{nullptr, 1}, {nullptr, 0}, {nullptr, 1}},
         {kPageSpan, p, emptyBroken, broken, "closePageSpan"}},
        {"an empty first page", {{nullptr, 0}, {nullptr, 1}}, {kPageSpan, empty, broken, "closePageSpan"}},
        {"an empty page that starts a span", {{&first, 1}, {&second, 0}, {&second, 1}},
         {kPageSpan, "H First", p, "closePageSpan", kPageSpan, "H Second", empty, broken, "closePageSpan"}},
    };
    for (const Case &c : cases) {
        RecordingDocument doc;
        RevengeWriter w(doc);
        w.StartDocument({});
        for (std::size_t i = 0; i < c.pages.size(); ++i) {
            Page page;
            page.number = i + 1;
            // The same region on both sides gives one openHeader per span, so the reduction below
            // finds a single "H" entry for it.
            page.header = page.headers[0] = page.headers[1] = c.pages[i].header;
            // The break comes after EndPage of one page and before StartPage of the next. The
            // writer first sees the next page's header in StartPage, so whether this becomes a
            // paragraph property or a new span cannot be settled earlier.
            if (i > 0) w.PageBreak();
            w.StartPage(page);
            for (int n = 0; n < c.pages[i].paragraphs; ++n) {
                w.OpenParagraph(Body(0, 2880, 720));
                w.Text("t");
                w.CloseParagraph();
            }
            w.EndPage(page);
        }
        w.EndDocument();
        // Reduce: a header becomes "H <its text>", the body paragraphs' own lines go.
        std::vector<std::string> got;
        bool inHeader = false;
        for (const std::string &line : doc.lines) {
            if (line == "startDocument" || line == "endDocument" || line == "insertText \"t\"" || line == "closeParagraph")
                continue;
            // The occurrence is dropped here, since HeadersAndFootersWithTheirOccurrences checks
            // it. The entry starts as "H" and the header's text is added when its line comes.
            if (line.rfind("openHeader", 0) == 0) {
                inHeader = true;
                got.push_back("H");
                continue;
            }
            if (line == "closeHeader") {
                inHeader = false;
                continue;
            }
            if (inHeader) {
                // insertText and its opening quote take 12 characters and the closing quote one
                // more. For insertText "First", 18 long, substr(12, 5) gives First.
                if (line.rfind("insertText \"", 0) == 0) got.back() += " " + line.substr(12, line.size() - 13);
                continue;
            }
            got.push_back(line);
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(RevengeWriter, DocumentMetadata) {
    struct Case {
        const char *what;
        // Plain pairs, put into an RVNGPropertyList for each case, as the caller of the writer
        // would supply them.
        std::vector<std::pair<const char *, const char *>> given;
        // Seconds since 1970 in UTC. 0 stands for no known time and gives no date, which is why
        // the first case expects no call.
        int64_t mtime;
        std::string expected; // the setDocumentMetaData line, "" for none
    };
    // The file's time fills in dc:date only where the caller gave none. 0x7fffffff is 2147483647
    // seconds, the last second a signed 32-bit time can hold, so its date also shows that the
    // conversion works at that limit.
    const std::vector<Case> cases = {
        {"nothing to say: no call", {}, 0, ""},
        {"the given list", {{"dc:identifier", "urn:uuid:x"}, {"dc:title", "Memo"}}, 0,
         "setDocumentMetaData dc:identifier=urn:uuid:x dc:title=Memo"},
        // 668,740,800 s after the epoch.
        {"the input's modification time is its date", {{"dc:identifier", "urn:uuid:x"}}, 668740800,
         "setDocumentMetaData dc:date=1991-03-12T01:20:00Z dc:identifier=urn:uuid:x"},
        {"a date given wins over the file's", {{"dc:date", "2001-01-01T00:00:00Z"}}, 668740800,
         "setDocumentMetaData dc:date=2001-01-01T00:00:00Z"},
        {"the date alone", {}, 0x7fffffff, "setDocumentMetaData dc:date=2038-01-19T03:14:07Z"},
    };
    for (const Case &c : cases) {
        librevenge::RVNGPropertyList meta;
        for (const auto &[key, value] : c.given) meta.insert(key, value);
        RecordingDocument doc;
        RevengeWriter w(doc, meta);
        host::DocumentInfo info;
        info.mtime = c.mtime;
        // The list goes in through the constructor and the time through StartDocument, so the two
        // can first be merged here. The call is expected right after startDocument and before any
        // page.
        w.StartDocument(info);
        Page page;
        w.StartPage(page);
        w.EndPage(page);
        w.EndDocument();
        ASSERT_GE(doc.lines.size(), 2u) << c.what;
        EXPECT_EQ(doc.lines.front(), "startDocument") << c.what;
        const auto n = std::count_if(doc.lines.begin(), doc.lines.end(),
                                     [](const std::string &l) { return l.rfind("setDocumentMetaData", 0) == 0; });
        if (c.expected.empty()) {
            EXPECT_EQ(n, 0) << c.what;
        } else {
            EXPECT_EQ(n, 1) << c.what;
            EXPECT_EQ(doc.lines[1], c.expected) << c.what;
        }
    }
}

TEST(ContentIdentifier, StableAndDifferentForDifferentBytes) {
    // The fixed 8 that opens the third group is the UUID version for custom content, and the 8, 9,
    // a or b that opens the fourth is the standard variant. All digits must be lower case.
    const std::regex form("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // The inputs are close to one another on purpose. Empty, one zero byte and two zero bytes
    // differ in length alone, "ab" and "ba" in order, the two thanks in one byte, and the long
    // pair in one byte at the end. The zero bytes need the counted constructor, because a literal
    // would stop at the first one.
    const std::vector<std::string> docs = {
        "", std::string(1, '\0'), std::string(2, '\0'), "a", "b", "ab", "ba", "Thank you.\x14\r\n",
        "Thank you,\x14\r\n", std::string(100000, 'x'), std::string(100000, 'x') + "y",
    };
    std::set<std::string> seen;
    for (const std::string &d : docs) {
        // For the empty document the size is 0 and data() is still a valid pointer, so this covers
        // no bytes but not a null pointer.
        const auto *bytes = reinterpret_cast<const uint8_t *>(d.data());
        const std::string id = revenge::ContentIdentifier(bytes, d.size());
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        EXPECT_EQ(id, revenge::ContentIdentifier(bytes, d.size())) << "not stable";
        // insert reports false in second when the identifier is already in the set, so each
        // document is compared with all those before it.
        EXPECT_TRUE(seen.insert(id).second) << "same identifier for two documents: " << id;
    }
}

} // namespace
} // namespace qxvw3::revengetest

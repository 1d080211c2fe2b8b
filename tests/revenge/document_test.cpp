// VW3Document through the real module: small documents made here, the samples and seeded random
// documents, parsed from librevenge streams into the recording interface and librevenge's own
// generators; every Result; streams parsed twice; documents on parallel threads.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <librevenge-generators/librevenge-generators.h>
#include <librevenge-stream/librevenge-stream.h>
#include <qxvw3/revenge.h>

#include "tests/host/documents.h"
#include "lib/driver/conversion.h"
#include "lib/document/document_layer.h"
#include "lib/driver/input_file.h"
#include "lib/driver/module.h"
#include "lib/output/output.h"
#include "lib/writers/text_writer.h"
#include "recording_document.h"
#include "tests/host/random_document.h"

namespace qxvw3::revengetest {
namespace {

using namespace std::string_literals; // documents hold zero bytes
using hosttest::Ruler;

// This is the paragraph call of the default layout. Its 65 columns of 144 twips make 9360 twips,
// or 6.5 inches, which is just what a page of 8.5 inches leaves between two margins of 1 inch, so
// both paragraph margins are zero. Tests compare recorded lines as whole strings, so the order of
// the properties and the four decimals matter.
const char *const kDefaultParagraph =
    "openParagraph fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-indent=0.0000in";
// Body tests compare with this line for equality, and Regions turns it into "#". If the recorded
// form of the field changes, both depend on this one constant.
const char *const kPageNumber = "insertField librevenge:field-type=text:page-number style:num-format=1";

// Opened in binary mode so that CR LF pairs, zero bytes and byte 26 arrive unchanged. A file that
// cannot be opened has its fail bit set without the end bit, so the check below reports its name;
// the test then goes on with an empty string.
std::string ReadSample(const std::string &name) {
    std::ifstream in(std::string(QXVW3_SOURCE_DIR) + "/samples/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return s.str();
}

// The size is passed along because documents hold zero bytes, which would end a C string early.
// Callers keep the result in a named variable, since parse takes a pointer to the stream.
librevenge::RVNGStringStream Stream(const std::string &doc) {
    return librevenge::RVNGStringStream(reinterpret_cast<const unsigned char *>(doc.data()),
                                        static_cast<unsigned>(doc.size()));
}

// One parse as the tests look at it. Parse fills lines from raw through WithoutFaces, so the two
// differ in nothing but the face properties and the spans that carried nothing else.
struct Parsed {
    Result result;
    std::vector<std::string> lines; // without the face on the spans (see WithoutFaces)
    std::vector<std::string> raw;   // as the document was given them
};

// The calls with the face each span names taken out, and a span that named nothing else with its
// closeSpan: the face is checked on the raw calls by its own test (FacesOnEverySpan).
std::vector<std::string> WithoutFaces(const std::vector<std::string> &lines) {
    // The leading blank belongs to the match, so a span that named just its face shrinks to
    // exactly "openSpan", while "openSpan fo:font-size=12.0000pt fo:font-weight=bold" becomes
    // "openSpan fo:font-weight=bold". A font name outside the two listed stays in the line and
    // makes an exact comparison fail. The expression is built once and then just read, so the
    // parallel test can share it.
    static const std::regex kFace(" (fo:font-size=[0-9.]+pt|style:font-family-generic=[a-z]+|"
                                  "style:font-name=Liberation (Mono|Serif)|style:font-pitch=[a-z]+)");
    std::vector<std::string> out;
    bool dropClose = false;
    for (const std::string &l : lines) {
        if (l.rfind("openSpan", 0) == 0) {
            const std::string rest = std::regex_replace(l, kFace, "");
            // Set anew at each openSpan, so it always speaks of the latest one. A single flag is
            // enough because spans do not nest; nested spans would need a stack to match each
            // closeSpan to its opening.
            dropClose = rest == "openSpan";
            if (!dropClose) out.push_back(rest);
        } else if (l == "closeSpan" && dropClose) {
            dropClose = false;
        } else {
            out.push_back(l);
        }
    }
    return out;
}

// Runs one conversion with a fresh stream and recorder. The result is handed back unchecked, so
// each test can expect success or failure for itself; after a failure the lines are whatever calls
// came before it. Without force, the document must be recognised on its own bytes.
Parsed Parse(const std::string &doc, const char *charset = nullptr, bool force = false) {
    auto in = Stream(doc);
    RecordingDocument rec;
    const Result r = VW3Document::parse(&in, &rec, charset, QXVW3_MODULE_PATH, force);
    return {r, WithoutFaces(rec.lines), rec.lines};
}

// Counts lines that begin with the prefix: "openParagraph" counts paragraphs of whatever shape,
// while a line given in full also counts lines that carry further properties after it. Searching
// backwards from position 0 looks at the start of the line and nowhere else.
std::size_t Count(const std::vector<std::string> &lines, const std::string &prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

// The whole line must be equal, unlike in Count, so an extra property on the call makes this
// false.
bool Has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The body's lines: without the header and footer calls, the document's frame and metadata.
std::vector<std::string> Body(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    // True from a header's or footer's opening to its close. The paragraphs, spans and fields
    // inside look just like the body's, so this flag is the one thing that keeps them out of the
    // result.
    bool region = false;
    for (const std::string &l : lines) {
        if (l.rfind("openHeader", 0) == 0 || l.rfind("openFooter", 0) == 0) region = true;
        else if (l == "closeHeader" || l == "closeFooter") region = false;
        else if (!region && l != "startDocument" && l != "endDocument" && l.rfind("setDocumentMetaData", 0) != 0 &&
                 l.rfind("openPageSpan", 0) != 0 && l != "closePageSpan")
            out.push_back(l);
    }
    return out;
}

// Checks that the calls nest as librevenge wants them: one document; page spans one after the
// other; headers and footers right after openPageSpan; paragraphs inside a span or a region, not
// nested; spans and content inside paragraphs, spans not nested; no empty text.
void ExpectWellFormed(const std::vector<std::string> &lines, const std::string &what) {
    // Guards front() and back() on the next lines. A fatal failure here returns from this helper
    // alone, and the calling test carries on after it.
    ASSERT_GE(lines.size(), 2u) << what;
    EXPECT_EQ(lines.front(), "startDocument") << what;
    EXPECT_EQ(lines.back(), "endDocument") << what;
    // These four flags and bodySeen are the state of a small machine that each call is checked
    // against and then moves. A failed check still updates the state, so later lines are judged as
    // if the call had been accepted.
    bool pageSpan = false, region = false, paragraph = false, span = false, bodySeen = false;
    // The first and last lines were checked above, so the loop runs over those between them; with
    // exactly two lines it does nothing, and a document without page spans passes.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string &l = lines[i];
        const std::string where = what + ", line " + std::to_string(i) + ": " + l;
        // Matches the bare name or the name followed by a blank and its properties, so a longer
        // call name that merely starts the same way is not taken for it.
        const auto is = [&](const char *name) { return l == name || l.rfind(std::string(name) + " ", 0) == 0; };
        if (is("setDocumentMetaData")) {
            // Metadata is accepted as the second call and nowhere else; the title and identifier
            // tests rely on finding it at index 1.
            EXPECT_EQ(i, 1u) << where;
        } else if (is("openPageSpan")) {
            EXPECT_FALSE(pageSpan || paragraph) << where;
            pageSpan = true;
            bodySeen = false;
        } else if (is("closePageSpan")) {
            EXPECT_TRUE(pageSpan && !region && !paragraph) << where;
            pageSpan = false;
        } else if (is("openHeader") || is("openFooter")) {
            // bodySeen makes a header or footer wrong once the span has a body paragraph:
            // librevenge needs them before the content of the pages they belong to.
            EXPECT_TRUE(pageSpan && !region && !paragraph && !bodySeen) << where;
            region = true;
        } else if (is("closeHeader") || is("closeFooter")) {
            EXPECT_TRUE(region && !paragraph) << where;
            region = false;
        } else if (is("openParagraph")) {
            EXPECT_TRUE(pageSpan && !paragraph) << where;
            paragraph = true;
            // A paragraph inside a header is not body text, so a footer may still follow a header
            // that has paragraphs of its own.
            if (!region) bodySeen = true;
        } else if (is("closeParagraph")) {
            EXPECT_TRUE(paragraph && !span) << where;
            paragraph = false;
        } else if (is("openSpan")) {
            EXPECT_TRUE(paragraph && !span) << where;
            EXPECT_NE(l, "openSpan") << "a span without properties: " << where;
            span = true;
        } else if (is("closeSpan")) {
            EXPECT_TRUE(span) << where;
            span = false;
        } else if (is("insertText") || is("insertSpace") || is("insertField")) {
            // Just the paragraph is required, not a span: in the lines without faces, plain text
            // has lost the span around it.
            EXPECT_TRUE(paragraph) << where;
            EXPECT_NE(l, "insertText \"\"") << where;
        } else {
            // A call this chain does not know is a failure, so when the converter starts to send a
            // new kind of call, its nesting rule has to be added here.
            ADD_FAILURE() << "unexpected call: " << where;
        }
    }
    // A missing close at the very end has no later call that would expose it, so the flags are
    // checked once more after the loop.
    EXPECT_FALSE(pageSpan || region || paragraph || span) << what << ": something left open";
}

// ---- Small documents ----------------------------------------------------------------------------

TEST(VW3Document, ParagraphIndentsFromRulers) {
    // The page model's pitch for the widest layout, the columns scaled to it: 144 twips a column
    // at 10 characters per inch, 120 at 12, 86.4 at 16.7; past 108 columns a landscape page.
    const std::string portrait = "openPageSpan fo:margin-bottom=1.0000in fo:margin-left=1.0000in "
                                 "fo:margin-right=1.0000in fo:margin-top=1.0000in fo:page-height=11.0000in "
                                 "fo:page-width=8.5000in style:print-orientation=portrait";
    // Landscape swaps the two page sizes and keeps the margins, which leaves 9 inches, or 12960
    // twips, for the text.
    const std::string landscape = "openPageSpan fo:margin-bottom=1.0000in fo:margin-left=1.0000in "
                                  "fo:margin-right=1.0000in fo:margin-top=1.0000in fo:page-height=8.5000in "
                                  "fo:page-width=11.0000in style:print-orientation=landscape";
    struct Case {
        const char *what;
        std::string doc;
        std::string paragraph;
        // A reference to one of the two strings above, which are declared before the cases and so
        // outlive them.
        const std::string &page;
    };
    // The right margin is what the text block has left after the right boundary. At 75 columns of
    // 120 twips it is 9360 - 9000 = 360 twips, or 0.25 inch; at 100 columns of 86.4 it is 9360 -
    // 8640 = 720, or 0.5 inch. At 132 columns the landscape block leaves 12960 - 11404.8 = 1555.2,
    // or 1.08 inches. The limit of 108 is the last count that fits a portrait page: 108 x 86.4 =
    // 9331.2 twips, and one column more makes 9417.6.
    const std::vector<Case> cases = {
        {"the default layout: 65 columns, the whole text block", "abc\x14\r\n", kDefaultParagraph, portrait},
        {"a ruler with left 5 columns = 720 twips", Ruler(5, -1, 65) + "abc\x14\r\n",
         "openParagraph fo:margin-left=0.5000in fo:margin-right=0.0000in fo:text-indent=0.0000in", portrait},
        {"first line 10 columns in, right boundary 60", Ruler(5, 10, 60) + "abc\x14\r\n",
         "openParagraph fo:margin-left=0.5000in fo:margin-right=0.5000in fo:text-indent=1.0000in", portrait},
        {"75 columns: 12 characters per inch, within the text block", Ruler(0, -1, 75) + "abc\x14\r\n",
         "openParagraph fo:margin-left=0.0000in fo:margin-right=0.2500in fo:text-indent=0.0000in", portrait},
        {"100 columns: condensed, within the text block", Ruler(5, 10, 100) + "abc\x14\r\n",
         "openParagraph fo:margin-left=0.3000in fo:margin-right=0.5000in fo:text-indent=0.6000in", portrait},
        {"132 columns: condensed on a landscape page", Ruler(0, -1, 132) + "abc\x14\r\n",
         "openParagraph fo:margin-left=0.0000in fo:margin-right=1.0800in fo:text-indent=0.0000in", landscape},
    };
    for (const Case &c : cases) {
        const Parsed p = Parse(c.doc);
        // This pattern recurs in the tables below: a wrong Result ends the test, as comparing the
        // lines would then say little, while a wrong line is reported and the next case still
        // runs.
        ASSERT_EQ(p.result, Result::Ok) << c.what;
        const std::vector<std::string> expected = {c.paragraph, "insertText \"abc\"", "closeParagraph"};
        EXPECT_EQ(Body(p.lines), expected) << c.what;
        // Looked up in the full lines, because Body drops the page span calls.
        EXPECT_TRUE(Has(p.lines, c.page)) << c.what;
    }
}

// The import library's caller gets the face on every run of text, as no package filter of ours
// reaches its generator: Liberation Mono, fixed pitch, at the size whose advance is one column.
TEST(VW3Document, FacesOnEverySpan) {
    struct Case {
        const char *what;
        std::string doc;
        // The advance of this face is 0.6 of its size, so the size is the column width divided by
        // 0.6. A column of 144 twips is 7.2 points and gives 12; 120 twips are 6 points and give
        // 10; 86.4 twips are 4.32 points and give 7.2.
        const char *size;
    };
    // A hex escape in a C++ literal takes in as many hex digits as follow it, so the literal is
    // split before "bold", whose b would otherwise join the \x12. The same split appears further
    // down before "February", "5" and "1,800". The last case mixes bold text with a run of blanks,
    // so both insertText and insertSpace are looked at inside their spans.
    const std::vector<Case> cases = {
        {"the memo: 10 characters per inch", ReadSample("short.vw3"), "12.0000pt"},
        {"the report's 70-column table: 12", ReadSample("report.vw3"), "10.0000pt"},
        {"a 100-column page: condensed", Ruler(0, -1, 100) + "a \x12" "bold\x12 \xb3  \xb3 end\x14\r\n", "7.2000pt"},
    };
    for (const Case &c : cases) {
        const Parsed p = Parse(c.doc);
        ASSERT_EQ(p.result, Result::Ok) << c.what;
        const std::string face = std::string("fo:font-size=") + c.size;
        // Counts the content calls, so that a document which produced no text at all cannot pass
        // just because the loop had nothing to check.
        std::size_t content = 0;
        bool span = false;
        // The raw calls are needed here, since the other list has had these very properties taken
        // out.
        for (const std::string &l : p.raw) {
            if (l.rfind("openSpan", 0) == 0) {
                span = true;
                EXPECT_NE(l.find(face), std::string::npos) << c.what << ": " << l;
                // Each property is searched for on its own, so further ones such as bold may stand
                // between them.
                for (const char *property : {"style:font-name=Liberation Mono", "style:font-pitch=fixed",
                                             "style:font-family-generic=modern"})
                    EXPECT_NE(l.find(property), std::string::npos) << c.what << ": " << l;
            } else if (l == "closeSpan") {
                span = false;
            } else if (l.rfind("insertText", 0) == 0 || l == "insertSpace" || l.rfind("insertField", 0) == 0) {
                ++content;
                EXPECT_TRUE(span) << c.what << ": " << l << " is in no span";
            }
        }
        EXPECT_GT(content, 0u) << c.what;
    }
}

// The title: the document's first line of words.
TEST(VW3Document, TitleFromTheFirstLine) {
    // The first line is made of frame characters and has no words, so it is passed over. The
    // second loses its frame characters and its double blank shrinks to one, which gives "Site
    // notes".
    const Parsed p = Parse("\xc9\xcd\xcd\xbb\x14\r\n\xba Site  notes \xba\x14\r\nmore\x14\r\n");
    ASSERT_EQ(p.result, Result::Ok);
    ASSERT_GE(p.lines.size(), 2u);
    // The metadata call carries the identifier as well, so the title is searched for within the
    // line rather than compared with all of it.
    EXPECT_NE(p.lines[1].find(" dc:title=Site notes"), std::string::npos) << p.lines[1];
}

TEST(VW3Document, AttributeCodesAndMarks) {
    struct Case {
        const char *what;
        std::string code;
        std::string span;
    };
    // Each code is a switch: its first appearance opens the attribute and its second closes it,
    // which is why the loop below puts the same byte on both sides of the word.
    const std::vector<Case> cases = {
        {"code 18: bold", "\x12", "openSpan fo:font-weight=bold"},
        {"code 29: italic", "\x1d", "openSpan fo:font-style=italic"},
        {"code 31: underline", "\x1f", "openSpan style:text-underline-style=solid style:text-underline-type=single"},
        {"code 28: double underline", "\x1c",
         "openSpan style:text-underline-style=solid style:text-underline-type=double"},
        {"code 24: superscript", "\x18", "openSpan style:text-position=super 58%"},
        {"code 25: subscript", "\x19", "openSpan style:text-position=sub 58%"},
    };
    for (const Case &c : cases) {
        const Parsed p = Parse("a " + c.code + "word" + c.code + " b\x14\r\n");
        ASSERT_EQ(p.result, Result::Ok) << c.what;
        // The blanks next to the word stay in the plain text on either side of the span, and the
        // codes themselves leave no character behind.
        const std::vector<std::string> expected = {kDefaultParagraph, "insertText \"a \"", c.span, "insertText \"word\"",
                                                   "closeSpan", "insertText \" b\"", "closeParagraph"};
        EXPECT_EQ(Body(p.lines), expected) << c.what;
    }
    // Code 7 opens a mark that the paragraph's end closes.
    const Parsed mark = Parse("plain \x07marked text\x14\r\nnext\x14\r\n");
    ASSERT_EQ(mark.result, Result::Ok);
    // The second paragraph has no background span, which shows that the mark ended with its
    // paragraph and did not carry over.
    const std::vector<std::string> expected = {
        kDefaultParagraph, "insertText \"plain \"", "openSpan fo:background-color=#ffff00", "insertText \"marked text\"",
        "closeSpan", "closeParagraph", kDefaultParagraph, "insertText \"next\"", "closeParagraph"};
    EXPECT_EQ(Body(mark.lines), expected);
}

TEST(VW3Document, BlanksHardSpacesAndPageNumbers) {
    struct Case {
        const char *what;
        std::string doc;
        std::vector<std::string> content; // between openParagraph and closeParagraph
    };
    // The first blank of a run stays in the text and each further one becomes insertSpace: three
    // blanks after "a" give one in the text and two calls, two after "b" give one and one. The
    // case with code 0 needs the s suffix, as a string made from a plain literal would end at the
    // zero byte and the field would never be reached.
    const std::vector<Case> cases = {
        {"every blank of a run is kept", "a   b  c\x14\r\n",
         {"insertText \"a \"", "insertSpace", "insertSpace", "insertText \"b \"", "insertSpace", "insertText \"c\""}},
        {"a soft line end is one blank", "one\r\ntwo\x14\r\n", {"insertText \"one two\""}},
        {"code 22 is a hard space", "21\x16" "February\x14\r\n", {"insertText \"21\xC2\xA0" "February\""}},
        {"code 0 is the page number field", "page \x00 of\x14\r\n"s,
         {"insertText \"page \"", kPageNumber, "insertText \" of\""}},
        {"CP437 letters", "caf\x82 \x9c" "5\x14\r\n", {"insertText \"caf\xC3\xA9 \xC2\xA3" "5\""}},
    };
    for (const Case &c : cases) {
        const Parsed p = Parse(c.doc);
        ASSERT_EQ(p.result, Result::Ok) << c.what;
        std::vector<std::string> expected = {kDefaultParagraph};
        expected.insert(expected.end(), c.content.begin(), c.content.end());
        expected.push_back("closeParagraph");
        EXPECT_EQ(Body(p.lines), expected) << c.what;
    }
}

TEST(VW3Document, CommandsCommentsAndRulersAreNotText) {
    // Of the ruler, the comment and the two commands, none produces text or a paragraph. The ruler
    // shows in the indent, 5 columns x 144 twips = 0.5 inch, and still holds for the paragraph
    // after the page break; the page command shows as the break property of the next paragraph.
    const std::string doc = Ruler(0, 5, 65) + "...a comment\x14\r\n..LAYOUT001\x14\r\n" + "text\x14\r\n" +
                            "..PAGE\x14\r\n" + "more\x14\r\n";
    const Parsed p = Parse(doc);
    ASSERT_EQ(p.result, Result::Ok);
    const std::string para = "openParagraph fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-indent=0.5000in";
    const std::vector<std::string> expected = {
        para, "insertText \"text\"", "closeParagraph",
        "openParagraph fo:break-before=page fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-indent=0.5000in",
        "insertText \"more\"", "closeParagraph"};
    EXPECT_EQ(Body(p.lines), expected);
}

TEST(VW3Document, PageBreaks) {
    const std::string broken = "openParagraph fo:break-before=page fo:margin-left=0.0000in fo:margin-right=0.0000in "
                               "fo:text-indent=0.0000in";
    struct Case {
        const char *what;
        std::string doc;
        std::vector<std::string> body;
    };
    // A page break has no call of its own: it waits for the next paragraph and becomes that
    // paragraph's property. With no paragraph to follow it disappears, and with a second break to
    // follow it needs an empty paragraph to carry it, or the blank page would be lost.
    const std::vector<Case> cases = {
        {"26 26 76 between two paragraphs", "one\x14\r\n\x1a\x1aLtwo\x14\r\n",
         {kDefaultParagraph, "insertText \"one\"", "closeParagraph", broken, "insertText \"two\"", "closeParagraph"}},
        {"the break that ends the document is no page", "one\x14\r\n\x1a\x1aL",
         {kDefaultParagraph, "insertText \"one\"", "closeParagraph"}},
        {"two breaks: the page between them is an empty paragraph", "one\x14\r\n..PAGE\x14\r\n..PAGE\x14\r\ntwo\x14\r\n",
         {kDefaultParagraph, "insertText \"one\"", "closeParagraph", broken, "closeParagraph", broken,
          "insertText \"two\"", "closeParagraph"}},
    };
    for (const Case &c : cases) {
        const Parsed p = Parse(c.doc);
        ASSERT_EQ(p.result, Result::Ok) << c.what;
        // A plain break stays inside the current page span; a second span is opened when the
        // headers or footers change.
        EXPECT_EQ(Count(p.lines, "openPageSpan"), 1u) << c.what;
        EXPECT_EQ(Body(p.lines), c.body) << c.what;
    }
}

// The header and footer calls of each page span, reduced to "span", "header <occurrence> <text>"
// and "footer <occurrence> <text>".
std::vector<std::string> Regions(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    bool region = false;
    for (const std::string &l : lines) {
        if (l.rfind("openPageSpan", 0) == 0) out.push_back("span");
        if (l.rfind("openHeader", 0) == 0 || l.rfind("openFooter", 0) == 0) {
            region = true;
            // The fifth letter tells "openHeader" from "openFooter", and what follows the first
            // equals sign is the occurrence: a call that ends in "=odd" becomes "header odd". A
            // further property on the call would end up in the result too.
            out.push_back((l[4] == 'H' ? "header " : "footer ") + l.substr(l.find('=') + 1));
        } else if (l == "closeHeader" || l == "closeFooter") {
            region = false;
        } else if (region && l.rfind("insertText \"", 0) == 0) {
            // The call name, a blank and the opening quote take 12 characters, and the closing
            // quote is the thirteenth to drop: insertText "Top" has 16, so 3 are kept from
            // position 12. out.back() exists here, as region becomes true together with a push.
            out.back() += " " + l.substr(12, l.size() - 13);
        } else if (region && l == kPageNumber) {
            // No blank is added, as the text before the field brings its own: "Even " followed by
            // code 0 gives "footer even Even #".
            out.back() += "#";
        }
    }
    return out;
}

TEST(VW3Document, HeadersAndFootersPerPageSpan) {
    struct Case {
        const char *what;
        std::string doc;
        std::vector<std::string> regions;
    };
    // A header for one side of the sheet brings an empty one for the other side. Spans split where
    // the set of regions changes: in the case with two headers, page 3 keeps the header of page 2
    // and so shares its span. In the last case page 1 already has text when the header comes, so
    // its span has none and the header begins with the span of page 2.
    const std::vector<Case> cases = {
        {"every page", "..HEAD1 Title\x14\r\nbody\x14\r\n", {"span", "header all Title"}},
        {"odd pages: an empty even one", "..HEAD1O Odd\x14\r\nbody\x14\r\n", {"span", "header odd Odd", "header even"}},
        {"even pages: an empty odd one", "..FOOT1E Even \x00\x14\r\nbody\x14\r\n"s,
         {"span", "footer odd", "footer even Even #"}},
        {"both sides", "..HEAD1O Odd\x14\r\n..HEAD1E Even\x14\r\nbody\x14\r\n",
         {"span", "header odd Odd", "header even Even"}},
        {"a header and a footer", "..HEAD1 Top\x14\r\n..FOOT1 Bottom\x14\r\nbody\x14\r\n",
         {"span", "header all Top", "footer all Bottom"}},
        {"a new header from page 2 on: a second span",
         "..HEAD1 First\x14\r\none\x14\r\n\x1a\x1aL..HEAD1 Second\x14\r\ntwo\x14\r\n\x1a\x1aLthree\x14\r\n",
         {"span", "header all First", "span", "header all Second"}},
        {"a header after text counts from the next page",
         "one\x14\r\n..HEAD1 Late\x14\r\nstill one\x14\r\n\x1a\x1aLtwo\x14\r\n", {"span", "span", "header all Late"}},
    };
    for (const Case &c : cases) {
        const Parsed p = Parse(c.doc);
        ASSERT_EQ(p.result, Result::Ok) << c.what;
        EXPECT_EQ(Regions(p.lines), c.regions) << c.what;
        ExpectWellFormed(p.lines, c.what);
    }
    // The second span starts a page of its own: its first paragraph carries no break.
    const Parsed two = Parse(cases[5].doc);
    // The document has three pages: page 2 opens the second span, which already starts a new page,
    // and page 3 begins with the one break counted here. The case is picked by its index, so a new
    // case put in front of it shifts the number.
    EXPECT_EQ(Count(two.lines, "openParagraph fo:break-before=page"), 1u) << "only the break inside the second span";
}

// ---- The samples --------------------------------------------------------------------------------

TEST(VW3Document, Samples) {
    for (const char *name : {"short.vw3", "letter.vw3", "report.vw3"}) {
        const Parsed p = Parse(ReadSample(name));
        ASSERT_EQ(p.result, Result::Ok) << name;
        ExpectWellFormed(p.lines, name);
        EXPECT_EQ(Count(p.lines, "openPageSpan"), 1u) << name << ": headers and footers never change";
        const std::string page = "openPageSpan fo:margin-bottom=1.0000in fo:margin-left=1.0000in fo:margin-right=1.0000in "
                                 "fo:margin-top=1.0000in fo:page-height=11.0000in fo:page-width=8.5000in "
                                 "style:print-orientation=portrait";
        EXPECT_TRUE(Has(p.lines, page)) << name;
        // The title and other properties may follow the identifier, so just the start of the line
        // is compared.
        EXPECT_EQ(p.lines[1].rfind("setDocumentMetaData dc:identifier=urn:uuid:", 0), 0u) << name;
        // No command, comment or ruler shows: their marks never start a text.
        for (const std::string &l : Body(p.lines)) {
            // A command line that leaked into the text would show its two dots right after the
            // opening quote. Dots inside a sentence do not match.
            EXPECT_EQ(l.find("insertText \"..", 0), std::string::npos) << name << ": " << l;
            EXPECT_EQ(l.find("\xC2\xB7\\"), std::string::npos) << name << ": " << l;
            EXPECT_EQ(l.find("\xC2\xB7."), std::string::npos) << name << ": " << l;
            EXPECT_EQ(l.find("LAYOUT"), std::string::npos) << name << ": " << l;
            EXPECT_EQ(l.find("TWFMT"), std::string::npos) << name << ": " << l;
        }
    }
}

TEST(VW3Document, ShortSample) {
    const Parsed p = Parse(ReadSample("short.vw3"));
    ASSERT_EQ(p.result, Result::Ok);
    const std::vector<std::string> body = Body(p.lines);
    // The memo's ruler: left indent at column 5, first line at 15, right boundary at 60.
    const std::string para = "openParagraph fo:margin-left=0.5000in fo:margin-right=0.5000in fo:text-indent=1.0000in";
    // The two counts together say that both paragraphs follow the memo's ruler: the first finds
    // paragraphs of whatever shape, the second those with these indents. The first-line indent is
    // measured from the left margin, so columns 5 and 15 give 10 columns, or 1 inch.
    EXPECT_EQ(Count(body, "openParagraph"), 2u);
    EXPECT_EQ(Count(body, para), 2u);
    const auto bold = std::find(body.begin(), body.end(), "openSpan fo:font-weight=bold");
    ASSERT_NE(bold, body.end());
    // Makes sure that the two lines after the span exist before they are read by index.
    ASSERT_LT(bold + 2, body.end());
    EXPECT_EQ(bold[1], "insertText \"do not\"");
    EXPECT_EQ(bold[2], "closeSpan");
    EXPECT_TRUE(Regions(p.lines) == std::vector<std::string>{"span"});
}

TEST(VW3Document, LetterSample) {
    const Parsed p = Parse(ReadSample("letter.vw3"));
    ASSERT_EQ(p.result, Result::Ok);
    // ..HEAD1EC: even pages, centred; ..FOOT1OR: odd pages, to the right.
    const std::vector<std::string> regions = {"span", "header odd", "header even Harwood & Finch, Chartered Surveyors",
                                              "footer odd Harwood & Finch, 14 Mill Lane, Bristol BS1 4DJ", "footer even"};
    EXPECT_EQ(Regions(p.lines), regions);
    // Searched in the full lines, not the body, because these two paragraphs belong to the even
    // header and the odd footer, which Body leaves out.
    EXPECT_TRUE(Has(p.lines, "openParagraph fo:margin-left=0.0000in fo:margin-right=0.5000in fo:text-align=center "
                             "fo:text-indent=0.0000in"));
    EXPECT_TRUE(Has(p.lines, "openParagraph fo:margin-left=0.0000in fo:margin-right=0.5000in fo:text-align=right "
                             "fo:text-indent=0.0000in"));
    const std::vector<std::string> body = Body(p.lines);
    // Two body pages in one page span: the second begins with a paragraph that carries the break.
    EXPECT_EQ(Count(body, "openParagraph fo:break-before=page"), 1u);
    // Layout 1 (right boundary 60) for the address, layout 2 (65, first line 5 in) for the body.
    EXPECT_TRUE(Has(body, "openParagraph fo:margin-left=0.0000in fo:margin-right=0.5000in fo:text-indent=0.0000in"));
    EXPECT_TRUE(Has(body, "openParagraph fo:margin-left=0.0000in fo:margin-right=0.0000in fo:text-indent=0.5000in"));
    // Each attribute occurs once in the letter, so a count of exactly one catches a lost span as
    // well as one that was split in two.
    for (const char *span : {"openSpan style:text-underline-style=solid style:text-underline-type=single",
                                    "openSpan style:text-position=super 58%", "openSpan fo:font-weight=bold",
                                    "openSpan style:text-underline-style=solid style:text-underline-type=double",
                                    "openSpan style:text-position=sub 58%", "openSpan fo:font-style=italic"})
        EXPECT_EQ(Count(body, span), 1u) << span;
    EXPECT_TRUE(Has(body, "insertText \"\xC2\xA3" "1,800 and \xC2\xA3" "2,400\""));
}

TEST(VW3Document, ReportSample) {
    const Parsed p = Parse(ReadSample("report.vw3"));
    ASSERT_EQ(p.result, Result::Ok);
    // An odd header and an even footer: both get their empty other side; the footer's code 0 is
    // the page number field.
    const std::vector<std::string> regions = {"span", "header odd Damp survey: the Old Granary, Falmouth", "header even",
                                              "footer odd", "footer even - draft for comment - page #"};
    EXPECT_EQ(Regions(p.lines), regions);
    const std::vector<std::string> body = Body(p.lines);
    EXPECT_EQ(Count(body, "openParagraph fo:break-before=page"), 1u) << "..PAGE";
    // A ruler line holds zero bytes of its own, and code 0 is a page number in text. Were the
    // ruler read as text, each of them would show up here as a field.
    EXPECT_EQ(Count(body, kPageNumber), 0u) << "the zero bytes in the ruler are no page numbers";
    EXPECT_EQ(Count(body, "openSpan fo:background-color=#ffff00"), 1u) << "the mark of code 7";
    // The phrase sits inside a longer text call, so it is searched for rather than compared.
    // Finding it in one piece also shows that neither the hard space nor the degree sign splits
    // the text.
    const std::string hardSpace = "21\xC2\xA0" "February 1991 at an outside temperature of 4\xC2\xB0" "C.";
    EXPECT_EQ(std::count_if(body.begin(), body.end(),
                            [&](const std::string &l) { return l.find(hardSpace) != std::string::npos; }),
              1);
    // Layout 2 (left 10, right 60) and layout 3 (left 5, right 70) for the table: 70 columns do
    // not fit the 65 of 10 characters per inch, so every layout is set at 12 (120 twips a
    // column), the table within the text block.
    EXPECT_TRUE(Has(body, "openParagraph fo:margin-left=0.8333in fo:margin-right=1.5000in fo:text-indent=0.0000in"));
    // Worked out at 120 twips a column: left 5 is 600 twips, or 0.4167 inch, and the right margin
    // is 9360 - 70 x 120 = 960 twips, or 0.6667 inch. Layout 2 above gives 1200 twips for the left
    // and 2160 for the right in the same way.
    EXPECT_TRUE(Has(body, "openParagraph fo:margin-left=0.4167in fo:margin-right=0.6667in fo:text-indent=0.0000in"));
    // The table's runs of blanks: "| Height      |" is a blank, then five more.
    const auto row = std::find(body.begin(), body.end(), "insertText \"\xE2\x94\x82 Height \"");
    ASSERT_NE(row, body.end());
    ASSERT_LT(row + 6, body.end());
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(row[i], "insertSpace");
    // Single blanks do not end a text, so the cells that follow come as one call up to the next
    // run of blanks.
    EXPECT_EQ(row[6], "insertText \"\xE2\x94\x82 Reading \xE2\x94\x82 Error \"");
}

// ---- Against librevenge's generators and the text writer ----------------------------------------

// The text generator without headers and footers: what the comparison with the body text wants.
class BodyTextGenerator : public librevenge::RVNGTextTextGenerator {
  public:
    using RVNGTextTextGenerator::RVNGTextTextGenerator;
    // The base class is not called: opening a region just raises the flag that the text, space and
    // paragraph-end calls below look at, and closing it lowers the flag again.
    void openHeader(const librevenge::RVNGPropertyList &) override { region_ = true; }
    void closeHeader() override { region_ = false; }
    void openFooter(const librevenge::RVNGPropertyList &) override { region_ = true; }
    void closeFooter() override { region_ = false; }
    void insertText(const librevenge::RVNGString &t) override {
        if (!region_) RVNGTextTextGenerator::insertText(t);
    }
    void insertSpace() override {
        if (!region_) RVNGTextTextGenerator::insertSpace();
    }
    // The end of a header's paragraph is held back along with its text, so the region leaves no
    // line end in the output.
    void closeParagraph() override {
        if (!region_) RVNGTextTextGenerator::closeParagraph();
    }

  private:
    bool region_ = false;
};

// vw3 text --no-wrap, but without headers, footers and the page number's digits.
class BodyTextWriter : public host::TextWriter {
  public:
    using TextWriter::TextWriter;
    void StartPage(const host::Page &) override {}
    void EndPage(const host::Page &) override {}
    void PageNumber(uint64_t) override {}
};

// Cuts a text into words at white space. The two outputs compared with it may break lines and
// space words differently, so just the words and their order count. The text is taken by value
// because the hard spaces are replaced in place.
std::vector<std::string> Words(std::string text) {
    // A hard space is a blank to the text writer.
    for (std::size_t at; (at = text.find("\xC2\xA0")) != std::string::npos;) text.replace(at, 2, " ");
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::vector<std::string> TextWriterWords(const std::string &doc) {
    // Loaded at the first call and kept for the rest of the run, so the loop over random documents
    // does not load it for each seed.
    static const host::Module module(QXVW3_MODULE_PATH);
    auto file = host::InputFile::FromBytes({doc.begin(), doc.end()}, "doc");
    host::StringOutput out;
    host::WriterOptions options;
    // Line wrapping is switched off, so the writer does not break the text to a line width before
    // it is cut into words.
    options.wrap = false;
    BodyTextWriter writer(out, options);
    // The chain runs from Convert through the layer to the writer and into out, so the text is
    // taken once Convert has returned.
    host::DocumentLayer layer(writer);
    host::Convert(module, *file, layer);
    return Words(out.text());
}

// The same document through the library and a librevenge generator, for comparison with
// TextWriterWords. It is forced, since random documents need not be recognised; the samples would
// pass without that.
std::vector<std::string> GeneratorWords(const std::string &doc) {
    auto in = Stream(doc);
    librevenge::RVNGString text;
    BodyTextGenerator generator(text);
    EXPECT_EQ(VW3Document::parse(&in, &generator, nullptr, QXVW3_MODULE_PATH, true), Result::Ok);
    return Words(text.cstr());
}

TEST(VW3Document, TextGeneratorHasTheWordsOfTheTextWriter) {
    for (const char *name : {"short.vw3", "letter.vw3", "report.vw3"}) {
        const std::string doc = ReadSample(name);
        const auto words = GeneratorWords(doc);
        // Two empty lists would be equal as well, so the samples must first yield a fair number of
        // words.
        EXPECT_GT(words.size(), 50u) << name;
        EXPECT_EQ(words, TextWriterWords(doc)) << name;
    }
}

TEST(VW3Document, RandomDocumentsAreWellFormedAndLoseNoWord) {
    // The seed alone fixes the document, so the number in a failure message is enough to make the
    // same document again.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const std::vector<uint8_t> bytes = hosttest::RandomDocument(seed);
        const std::string doc(bytes.begin(), bytes.end());
        // Forced, because this test is about converting whatever comes, not about recognising it.
        const Parsed p = Parse(doc, nullptr, true);
        ASSERT_EQ(p.result, Result::Ok) << "seed " << seed;
        ExpectWellFormed(p.lines, "seed " + std::to_string(seed));
        EXPECT_EQ(GeneratorWords(doc), TextWriterWords(doc)) << "seed " << seed;
        if (::testing::Test::HasFailure()) break; // one seed's report is enough
    }
}

TEST(VW3Document, HtmlGenerator) {
    auto in = Stream(ReadSample("short.vw3"));
    librevenge::RVNGString html;
    librevenge::RVNGHTMLTextGenerator generator(html);
    ASSERT_EQ(VW3Document::parse(&in, &generator, nullptr, QXVW3_MODULE_PATH), Result::Ok);
    const std::string out = html.cstr();
    EXPECT_NE(out.find("To all staff on the third floor"), std::string::npos);
    EXPECT_NE(out.find("font-weight: bold"), std::string::npos);
    // The tag right before and right after the words shows that the bold span holds exactly these
    // two words, without the blanks around them.
    const std::size_t notAt = out.find(">do not</span>");
    EXPECT_NE(notAt, std::string::npos);
    EXPECT_EQ(out.find("\\----"), std::string::npos) << "the ruler is not shown";
}

// ---- Results ------------------------------------------------------------------------------------

// A stream that delivers its first bytes and then fails: nothing more, and not at its end.
class FailingStream : public librevenge::RVNGInputStream {
  public:
    explicit FailingStream(std::string head) : head_(std::move(head)) {}
    bool isStructured() override { return false; }
    unsigned subStreamCount() override { return 0; }
    const char *subStreamName(unsigned) override { return nullptr; }
    bool existsSubStream(const char *) override { return false; }
    librevenge::RVNGInputStream *getSubStreamByName(const char *) override { return nullptr; }
    librevenge::RVNGInputStream *getSubStreamById(unsigned) override { return nullptr; }
    // Gives at most what is left and returns a pointer into head_, which stays valid as long as
    // the stream does. With 100 bytes held, a request for 4096 gets 100; the next gets none and a
    // null pointer.
    const unsigned char *read(unsigned long n, unsigned long &got) override {
        got = std::min<unsigned long>(n, head_.size() - pos_);
        const auto *at = reinterpret_cast<const unsigned char *>(head_.data()) + pos_;
        pos_ += got;
        return got != 0 ? at : nullptr;
    }
    int seek(long offset, librevenge::RVNG_SEEK_TYPE type) override {
        // Positions count from the start, and one beyond the held bytes is refused with a nonzero
        // value. Seeking to the end is refused too, so the stream's size cannot be learned that
        // way.
        if (type != librevenge::RVNG_SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > head_.size()) return 1;
        pos_ = static_cast<std::size_t>(offset);
        return 0;
    }
    long tell() override { return static_cast<long>(pos_); }
    // Never true, even when the bytes have run out. This is what makes an empty read a failure
    // rather than the ordinary end of a document.
    bool isEnd() override { return false; }

  private:
    std::string head_;
    std::size_t pos_ = 0;
};

// Gives the same bytes on each platform: the standard fixes the sequence of mt19937, and the low
// byte is taken directly because the results of the standard distributions may differ between
// libraries.
std::string RandomBytes(uint32_t seed, std::size_t n) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

TEST(VW3Document, EachResult) {
    const std::string memo = ReadSample("short.vw3");
    struct Case {
        const char *what;
        // The call is stored, not made, so the loop below can hand each case a fresh recorder and
        // look at what it received.
        std::function<Result(RecordingDocument &)> run;
        Result expected;
        bool sendsNothing;
    };
    const auto parse = [](const std::string &doc, RecordingDocument &rec, const char *charset, const char *module,
                          bool force = false) {
        auto in = Stream(doc);
        return VW3Document::parse(&in, &rec, charset, module, force);
    };
    // The failing cases each expect an untouched document: the stream, the character set and the
    // module are dealt with before the first call goes out. The random bytes appear twice with the
    // same seed, so force is the one difference between NotADocument and Ok. A library that exists
    // but is another one gives the same result as a missing file.
    const std::vector<Case> cases = {
        {"a document", [&](RecordingDocument &r) { return parse(memo, r, nullptr, QXVW3_MODULE_PATH); }, Result::Ok,
         false},
        {"another character set", [&](RecordingDocument &r) { return parse(memo, r, "CP850", QXVW3_MODULE_PATH); },
         Result::Ok, false},
        {"random bytes are no document",
         [&](RecordingDocument &r) { return parse(RandomBytes(7, 8192), r, nullptr, QXVW3_MODULE_PATH); },
         Result::NotADocument, true},
        {"an image is no document",
         [&](RecordingDocument &r) { return parse("\x89PNG\r\n\x1a\n" + RandomBytes(8, 100), r, nullptr, QXVW3_MODULE_PATH); },
         Result::NotADocument, true},
        {"forced, random bytes convert",
         [&](RecordingDocument &r) { return parse(RandomBytes(7, 8192), r, nullptr, QXVW3_MODULE_PATH, true); },
         Result::Ok, false},
        {"a module path that does not exist",
         [&](RecordingDocument &r) { return parse(memo, r, nullptr, "/nonexistent/libQXVW3.so"); },
         Result::ModuleNotFound, true},
        {"a library that is not the module", [&](RecordingDocument &r) { return parse(memo, r, nullptr, "libm.so.6"); },
         Result::ModuleNotFound, true},
        {"a bad character set",
         [&](RecordingDocument &r) { return parse(memo, r, "NO-SUCH-CHARSET-42", QXVW3_MODULE_PATH); },
         Result::BadCharset, true},
        {"a stream that fails reading",
         [&](RecordingDocument &r) {
             // The first 100 bytes are a genuine start of the memo, so the expected ReadError
             // comes from the reading that stops and not from the content.
             FailingStream in(memo.substr(0, 100));
             return VW3Document::parse(&in, &r, nullptr, QXVW3_MODULE_PATH);
         },
         Result::ReadError, true},
        {"no stream",
         [&](RecordingDocument &r) { return VW3Document::parse(nullptr, &r, nullptr, QXVW3_MODULE_PATH); },
         Result::ReadError, true},
        {"no document", [&](RecordingDocument &) {
             auto in = Stream(memo);
             return VW3Document::parse(&in, nullptr, nullptr, QXVW3_MODULE_PATH);
         },
         Result::WriterFailed, true},
    };
    for (const Case &c : cases) {
        RecordingDocument rec;
        EXPECT_EQ(c.run(rec), c.expected) << c.what;
        // A failure must leave nothing half sent, and a success must reach the closing call.
        if (c.sendsNothing) EXPECT_TRUE(rec.lines.empty()) << c.what << ": " << rec.Joined();
        else EXPECT_EQ(rec.lines.back(), "endDocument") << c.what;
    }
}

TEST(VW3Document, AThrowingDocumentIsWriterFailed) {
    const std::string memo = ReadSample("short.vw3");
    // The undisturbed run gives the reference: which call stands at which index, and how many
    // there are.
    RecordingDocument whole;
    auto in = Stream(memo);
    ASSERT_EQ(VW3Document::parse(&in, &whole, nullptr, QXVW3_MODULE_PATH), Result::Ok);
    const long n = static_cast<long>(whole.lines.size());
    ASSERT_GT(n, 10);
    // The first call, one inside a paragraph (while the module is converting), and the last.
    const long inside = static_cast<long>(std::find(whole.lines.begin(), whole.lines.end(), "insertText \"do not\"") -
                                          whole.lines.begin());
    // When the text is not found, the search ends at the end of the list and inside equals n, so
    // this also checks that the call exists.
    ASSERT_LT(inside, n);
    for (long at : {0L, 1L, inside, n - 1}) {
        RecordingDocument rec;
        // The index of the call that throws. The calls before it are recorded and it is not, so
        // the recorder must end with exactly that many lines; for 0 that is none, and for n - 1
        // all but endDocument.
        rec.throwAt = at;
        // The same stream serves each round without a seek in between, which works because parse
        // reads from the start wherever the stream stands.
        EXPECT_EQ(VW3Document::parse(&in, &rec, nullptr, QXVW3_MODULE_PATH), Result::WriterFailed) << "at " << at;
        EXPECT_EQ(static_cast<long>(rec.lines.size()), at) << "nothing after the failed call";
        EXPECT_TRUE(std::equal(rec.lines.begin(), rec.lines.end(), whole.lines.begin())) << "at " << at;
    }
    // The library is in order afterwards.
    RecordingDocument again;
    // Four failed runs came before this one, one of them stopped in the middle of a conversion.
    // Equal lines show that nothing of them remains in the library.
    EXPECT_EQ(VW3Document::parse(&in, &again, nullptr, QXVW3_MODULE_PATH), Result::Ok);
    EXPECT_EQ(again.lines, whole.lines);
}

TEST(VW3Document, DescribesEveryResult) {
    std::vector<std::string> seen;
    // The list is written by hand, so a new Result has to be added here to have its text checked.
    // Texts must be present and different from one another, but their wording is free.
    for (Result r : {Result::Ok, Result::NotADocument, Result::ModuleNotFound, Result::ReadError, Result::BadCharset,
                     Result::WriterFailed}) {
        const std::string text = VW3Document::describe(r);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
        seen.push_back(text);
    }
}

// ---- isSupported, streams, the module's place, threads -----------------------------------------

TEST(VW3Document, IsSupported) {
    struct Case {
        const char *what;
        std::string doc;
        Confidence expected;
    };
    // The samples count as certain, plain text and even an empty stream as likely, and binary data
    // as none. The UTF-16 case needs the s suffix: its first zero byte comes after three
    // characters, and a plain literal would end there.
    const std::vector<Case> cases = {
        {"short sample", ReadSample("short.vw3"), Confidence::Certain},
        {"letter sample", ReadSample("letter.vw3"), Confidence::Certain},
        {"report sample", ReadSample("report.vw3"), Confidence::Certain},
        {"plain text", "Dear John, see you on Monday.", Confidence::Likely},
        {"an empty stream", "", Confidence::Likely},
        {"random bytes", RandomBytes(3, 8192), Confidence::None},
        {"a zip archive", "PK\x03\x04" + RandomBytes(4, 200), Confidence::None},
        {"UTF-16 text", "\xFF\xFEH\0e\0l\0l\0o\0"s, Confidence::None},
    };
    for (const Case &c : cases) {
        auto in = Stream(c.doc);
        EXPECT_EQ(VW3Document::isSupported(&in), c.expected) << c.what;
    }
    EXPECT_EQ(VW3Document::isSupported(nullptr), Confidence::None);
    // Eleven readable bytes arrive before the stream fails, and they must not count as an answer.
    FailingStream failing("..LAYOUT001");
    EXPECT_EQ(VW3Document::isSupported(&failing), Confidence::None) << "a stream that cannot be read";
}

TEST(VW3Document, ReadsFromTheStartAndPutsThePositionBack) {
    const std::string doc = ReadSample("report.vw3");
    auto in = Stream(doc);
    RecordingDocument first;
    ASSERT_EQ(VW3Document::parse(&in, &first, nullptr, QXVW3_MODULE_PATH), Result::Ok);
    EXPECT_EQ(in.tell(), 0);
    // One byte in, somewhere in the middle, and at the very end, where reading on from the current
    // position would find nothing. Each time the lines must equal those of the first run and the
    // position must be back where it was.
    for (long at : {1L, 1000L, static_cast<long>(doc.size())}) {
        ASSERT_EQ(in.seek(at, librevenge::RVNG_SEEK_SET), 0);
        EXPECT_EQ(VW3Document::isSupported(&in), Confidence::Certain) << "from " << at;
        EXPECT_EQ(in.tell(), at);
        RecordingDocument again;
        ASSERT_EQ(VW3Document::parse(&in, &again, nullptr, QXVW3_MODULE_PATH), Result::Ok) << "from " << at;
        EXPECT_EQ(again.lines, first.lines) << "from " << at;
        EXPECT_EQ(in.tell(), at);
    }
}

TEST(VW3Document, FileStreams) {
    const std::string path = std::string(QXVW3_SOURCE_DIR) + "/samples/letter.vw3";
    librevenge::RVNGFileStream in(path.c_str());
    RecordingDocument fromFile;
    ASSERT_EQ(VW3Document::parse(&in, &fromFile, nullptr, QXVW3_MODULE_PATH), Result::Ok);
    RecordingDocument twice;
    // No seek comes before the second parse, so equal lines show that it starts over by itself on
    // a file stream too.
    ASSERT_EQ(VW3Document::parse(&in, &twice, nullptr, QXVW3_MODULE_PATH), Result::Ok);
    EXPECT_EQ(twice.lines, fromFile.lines);
    // The raw lines include the metadata, so the identifier too has to be the same whether the
    // bytes come from a file or from memory.
    EXPECT_EQ(Parse(ReadSample("letter.vw3")).raw, fromFile.lines);
}

// The identifier is the bytes': the same document gives the same one, another another.
TEST(VW3Document, IdentifierFollowsTheBytes) {
    // Index 1 is the metadata call. A parse that sent nothing makes at() throw, which fails the
    // test instead of reading past the end.
    const auto id = [](const std::string &doc) { return Parse(doc).lines.at(1); };
    EXPECT_EQ(id("abc\x14\r\n"), id("abc\x14\r\n"));
    EXPECT_NE(id("abc\x14\r\n"), id("abd\x14\r\n"));
    // The line of words is the same here and just a closing byte 26 is added, so the difference
    // cannot come from the title.
    EXPECT_NE(id("abc\x14\r\n"), id("abc\x14\r\n\x1a"));
}

// setenv in a test: this one puts the environment back before it returns.
class ScopedEnv {
  public:
    // The old value is copied before setenv runs, as the pointer from getenv may not survive the
    // change. had_ tells a variable that was empty from one that was not set, so the destructor
    // can bring back either state. A null value removes the variable for the scope.
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old, had_ = true;
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // Runs on an early return from a fatal check as well. The environment belongs to the whole
    // process, so an object of this class must not live while other threads read it.
    ~ScopedEnv() {
        if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

  private:
    std::string name_, old_;
    bool had_ = false;
};

TEST(VW3Document, WhereTheModuleIsFound) {
    const std::string memo = ReadSample("short.vw3");
    // Parses the memo with a given module path and returns just the result, so the blocks below
    // differ in the path and the variable alone.
    const auto run = [&](const char *modulePath) {
        auto in = Stream(memo);
        RecordingDocument rec;
        return VW3Document::parse(&in, &rec, nullptr, modulePath);
    };
    {
        // Neither a path nor the variable: the module beside this library (both are in the build
        // tree's top directory).
        ScopedEnv env("QXVW3_MODULE", nullptr);
        EXPECT_EQ(run(nullptr), Result::Ok);
        // An empty path counts as no path, just like null.
        EXPECT_EQ(run(""), Result::Ok);
    }
    {
        ScopedEnv env("QXVW3_MODULE", "/nonexistent/libQXVW3.so");
        EXPECT_EQ(run(nullptr), Result::ModuleNotFound) << "the variable comes before the library's directory";
        EXPECT_EQ(run(QXVW3_MODULE_PATH), Result::Ok) << "the path given comes first";
    }
    {
        ScopedEnv env("QXVW3_MODULE", QXVW3_MODULE_PATH);
        EXPECT_EQ(run(nullptr), Result::Ok);
        // The argument wins even when it is wrong and the variable is right: the search stops at
        // the first place that is named and does not fall back to the next.
        EXPECT_EQ(run("/nonexistent/libQXVW3.so"), Result::ModuleNotFound);
    }
}

TEST(VW3Document, SeparateDocumentsOnParallelThreads) {
    constexpr int kThreads = 8, kRounds = 4;
    std::vector<std::string> docs;
    std::vector<std::vector<std::string>> serial;
    // The expected lines are made one after the other before the first thread starts, so the
    // comparison is with runs that nothing could disturb.
    for (uint32_t i = 0; i < kThreads; ++i) {
        const auto bytes = hosttest::RandomDocument(1000 + i, 20000);
        docs.emplace_back(bytes.begin(), bytes.end());
        serial.push_back(Parse(docs.back(), nullptr, true).lines);
    }
    // Sized before the threads start, so each one appends to its own element and the outer vector
    // never moves. No lock is needed for that reason.
    std::vector<std::vector<std::vector<std::string>>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the vectors are captured by
        // reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) got[t].push_back(Parse(docs[t], nullptr, true).lines);
        });
    }
    // The results may be read once the threads have ended. The comparison is made here on the main
    // thread, and each of the 8 x 4 parses must match its serial run.
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < kThreads; ++t)
        for (int r = 0; r < kRounds; ++r) EXPECT_EQ(got[t][r], serial[t]) << "thread " << t << ", round " << r;
}

} // namespace
} // namespace qxvw3::revengetest

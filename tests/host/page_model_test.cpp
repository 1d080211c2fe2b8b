// The page model: the pitch and paper chosen for a document's widest layout, the judgement of
// which paragraphs depend on their columns, and the first pass that gathers both.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/document/page_model.h"
#include "lib/driver/input_file.h"
#include "tests/host/documents.h"

namespace qxvw3::host {
namespace {

using hosttest::Ruler;
using hosttest::TheModule;

TEST(PageModel, PitchAndPaperForTheWidestLayout) {
    struct Case {
        const char *what;
        int widest;
        double cpi;
        bool landscape;
        int32_t paperWidth;
    };
    const Case cases[] = {
        {"no layout at all", 0, 10.0, false, kPageWidth},
        {"the default layout", 65, 10.0, false, kPageWidth},
        {"one column past 10 cpi", 66, 12.0, false, kPageWidth},
        {"80 columns: 12 cpi", 78, 12.0, false, kPageWidth},
        {"just past 12 cpi", 79, kCondensed.cpi, false, kPageWidth},
        {"100 columns: condensed", 100, kCondensed.cpi, false, kPageWidth},
        {"the widest a portrait page holds", 108, kCondensed.cpi, false, kPageWidth},
        {"132 columns: landscape", 132, kCondensed.cpi, true, kPaperHeight},
        {"150 columns fill a landscape line", 150, kCondensed.cpi, true, kPaperHeight},
        {"wider still: the paper grows", 200, kCondensed.cpi, true, 200 * 864 / 10 + 2 * kPaperMargin},
    };
    for (const Case &c : cases) {
        const PageModel m = ChoosePage(c.widest);
        EXPECT_DOUBLE_EQ(m.pitch.cpi, c.cpi) << c.what;
        EXPECT_EQ(m.landscape, c.landscape) << c.what;
        EXPECT_EQ(m.paperWidth, c.paperWidth) << c.what;
        // Whatever was chosen, the widest layout lies within the text area, and a face whose
        // advance is 0.6 em at this size is one column wide.
        EXPECT_LE(c.widest * m.pitch.columnTwips, m.TextWidth() + 0.5) << c.what;
        EXPECT_NEAR(m.pitch.fontPoints * 0.6 * 20, m.pitch.columnTwips, 1e-9) << c.what;
        if (c.landscape) {
            EXPECT_GT(m.paperWidth, m.paperHeight) << c.what;
        }
    }
    EXPECT_DOUBLE_EQ(ChoosePage(100).Scaled(1440), 864.0) << "ten columns at 16.7 cpi";
}

TEST(PageModel, ColumnDependentParagraphs) {
    struct Case {
        const char *what;
        std::string utf8;
        bool dependent;
    };
    const std::vector<Case> cases = {
        {"prose", "The roof needs ordinary repairs, and the store is damp.", false},
        {"a box's border", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97", true},
        {"a table row", "\xE2\x94\x82 1.5 m \xE2\x94\x82 12 % \xE2\x94\x82", true},
        {"a block character alone", "level \xE2\x96\x88", true},
        {"a shade", "\xE2\x96\x91", true},
        {"the last block element", "\xE2\x96\x9F", true},
        {"past the block elements", "\xE2\x96\xA0 a square", false},
        {"words lined up by blanks", "Height   Reading   Error", true},
        {"two blanks between words", "name  value", true},
        {"two blanks after a sentence", "It is damp.  The drain is blocked.", false},
        {"after a question and a quote", "Why?\"  Because.", false},
        {"after a colon", "Note:  dry it first.", false},
        {"three blanks after a sentence", "It is damp.   The drain", true},
        {"leading blanks are the line's", "   indented text", false},
        {"trailing blanks line nothing up", "end of line   ", false},
        {"an accented word", "H\xC3\xA9l\xC3\xA8ne Lef\xC3\xA8vre", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ColumnDependent(c.utf8), c.dependent) << c.what;
        // The same judgement a piece at a time, blanks as blanks, as a writer is sent the text.
        ColumnScan scan;
        std::size_t from = 0;
        for (std::size_t i = 0; i <= c.utf8.size(); ++i) {
            if (i < c.utf8.size() && c.utf8[i] != ' ') continue;
            if (i > from) scan.Text(std::string_view(c.utf8).substr(from, i - from));
            if (i < c.utf8.size()) scan.Blank();
            from = i + 1;
        }
        EXPECT_EQ(scan.dependent(), c.dependent) << c.what << ", in pieces";
    }
}

PageModel Scan(const std::string &doc) {
    auto file = InputFile::FromBytes({doc.begin(), doc.end()}, "doc.vw3");
    return ScanPageModel(TheModule(), *file);
}

TEST(PageModel, FirstPassOverADocument) {
    // A box, an empty line, prose, a table of two rows around an empty line, prose; code page 437.
    const std::string box = "\xC9\xCD\xCD\xBB\x14\r\n\xBA  TITLE OF IT  \xBA\x14\r\n\xC8\xCD\xCD\xBC\x14\r\n";
    const std::string doc = box + "\r\nSome prose here.\x14\r\n\xB3 a \xB3 b \xB3\x14\r\n\r\n\xB3 c \xB3 d \xB3\x14\r\n"
                                  "\r\nMore prose.\x14\r\n";
    const PageModel m = Scan(doc);
    const std::vector<bool> expected = {true, true, true, false, false, true, true, true, false, false};
    EXPECT_EQ(m.fixed, expected);
    EXPECT_EQ(m.firstLine, "TITLE OF IT") << "the border has no words; the drawing characters are dropped";
    EXPECT_EQ(m.widest, 65) << "the default layout";
    EXPECT_DOUBLE_EQ(m.pitch.cpi, 10.0);

    // A 100-column layout is set condensed on a portrait page.
    const PageModel wide = Scan(Ruler(0, -1, 100) + "Wide words here.\x14\r\n");
    EXPECT_EQ(wide.widest, 100);
    EXPECT_DOUBLE_EQ(wide.pitch.cpi, kCondensed.cpi);
    EXPECT_FALSE(wide.landscape);
    EXPECT_EQ(wide.firstLine, "Wide words here.");

    EXPECT_TRUE(Scan("").fixed.empty());
    EXPECT_EQ(Scan("").firstLine, "");
}

} // namespace
} // namespace qxvw3::host

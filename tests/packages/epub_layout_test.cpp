// The EPUB as a reader lays it out: the book's chapters, unzipped with their stylesheet, in
// headless Chromium at a desktop width (1000 px) and a phone's (390 px). Drawn boxes and tables
// keep each row on one line with their bars at one x, a list lined up by blanks keeps its
// columns, the page itself never scrolls sideways (prose wraps, a wide drawn block scrolls as
// one piece), and the last word of a 100-column page can be scrolled into view and is seen.
// epubcheck validates the same books. The phone screenshots stay in the build tree
// (tests/packages/artefacts/).
//
// QXVW3_EPUB_VW3 names another vw3 to make the books with (to measure another build's
// output); the spreads measured are printed either way.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "package_reader.h"
#include "tests/host/documents.h"
#include "tests/host/consumers.h"

namespace qxvw3::packagetest {
namespace {

namespace fs = std::filesystem;
using hosttest::HorizontalOnly;
using hosttest::OnPath;
using hosttest::ReadFile;
using hosttest::Result;
using hosttest::Ruler;
using hosttest::WriteFile;

const fs::path kArtefacts = QXVW3_ARTEFACTS;
const std::string kSamples = std::string(QXVW3_SOURCE_DIR) + "/samples/";
// Each run at most 90 s; without scroll bars, which would take from the width a chapter lays
// out in and show in the screenshots.
const hosttest::Headless kHeadless{90, true};

std::string Vw3Program() {
    const char *other = std::getenv("QXVW3_EPUB_VW3");
    return other != nullptr && *other != '\0' ? other : hosttest::Vw3Path();
}

// ---- The documents ----------------------------------------------------------------------------

std::string Line(const std::string &bytes) { return bytes + "\x14\r\n"; }
std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// Made here, in code page 437: a double-lined box, a single-lined table, a list lined up by
// blanks, and a page of 100 columns (set condensed) whose rows end in a word of their own.
std::string DrawnDocument() {
    std::string d;
    d += Line("\xC9" + Repeat('\xCD', 24) + "\xBB");
    d += Line("\xBA   Quarterly stock take \xBA");
    d += Line("\xC8" + Repeat('\xCD', 24) + "\xBC");
    d += Line("");
    d += Line("A short paragraph of prose between the drawings, long enough to wrap on a phone's "
              "screen into several lines of its own.");
    d += Line("");
    d += Line("\xDA" + Repeat('\xC4', 10) + "\xC2" + Repeat('\xC4', 7) + "\xC2" + Repeat('\xC4', 9) + "\xBF");
    d += Line("\xB3 Item     \xB3 Count \xB3 Shelf   \xB3");
    d += Line("\xC3" + Repeat('\xC4', 10) + "\xC5" + Repeat('\xC4', 7) + "\xC5" + Repeat('\xC4', 9) + "\xB4");
    d += Line("\xB3 Bolts    \xB3   120 \xB3 A-4     \xB3");
    d += Line("\xB3 Washers  \xB3  3400 \xB3 A-5     \xB3");
    d += Line("\xC0" + Repeat('\xC4', 10) + "\xC1" + Repeat('\xC4', 7) + "\xC1" + Repeat('\xC4', 9) + "\xD9");
    d += Line("");
    d += Line("Apples      12    red");
    d += Line("Pears        7    green");
    d += Line("Quinces    140    yellow");
    return d;
}

// Ten rows of 100 columns: words lined up by blanks, the last one ending in column 100.
std::string WideDocument() {
    std::string d = Ruler(0, -1, 100);
    d += Line("Wide ledger, set on a page of one hundred columns.");
    for (int row = 0; row < 10; ++row) {
        std::string line = "Row " + std::to_string(row);
        for (int col = 1; col < 9; ++col) {
            line.resize(static_cast<std::size_t>(col * 11), ' ');
            line += "v" + std::to_string(row * 10 + col);
        }
        const std::string last = row == 9 ? "ZENITH" : "end" + std::to_string(row);
        line.resize(100 - last.size(), ' ');
        d += Line(line + last);
    }
    return d;
}

// ---- Chromium ---------------------------------------------------------------------------------

// Writes, into the page, one line per paragraph ("P index drawn top bottom") and one per
// character of each paragraph in a drawn block or holding a drawing character ("C paragraph
// index code left top"), then, for the word window.lastWord, scrolls it into view ("W found
// visible left right viewport"), and the page's own width ("S scrollWidth innerWidth").
constexpr const char *kMeasure = R"(
(function () {
  var out = [];
  var ps = document.querySelectorAll('p');
  for (var i = 0; i < ps.length; ++i) {
    var p = ps[i];
    var drawn = !!p.closest('.drawn') || /[\u2500-\u259f]/.test(p.textContent);
    var r = p.getBoundingClientRect();
    out.push('P ' + i + ' ' + (drawn ? 1 : 0) + ' ' + r.top + ' ' + r.bottom);
    if (!drawn) continue;
    var walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    var index = 0;
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      for (var k = 0; k < node.data.length; ++k, ++index) {
        var c = node.data.charCodeAt(k);
        if (c === 32 || c === 0xa0) continue;
        var range = document.createRange();
        range.setStart(node, k);
        range.setEnd(node, k + 1);
        var b = range.getBoundingClientRect();
        out.push('C ' + i + ' ' + index + ' ' + c.toString(16) + ' ' + b.left + ' ' + b.top);
      }
    }
  }
  var word = document.documentElement.getAttribute('data-last-word');
  if (word) {
    var found = null;
    var all = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (var n = all.nextNode(); n; n = all.nextNode()) if (n.data.indexOf(word) >= 0) found = n;
    if (!found) {
      out.push('W 0 0 0 0 ' + window.innerWidth);
    } else {
      var at = found.data.lastIndexOf(word);
      var wr = document.createRange();
      wr.setStart(found, at);
      wr.setEnd(found, at + word.length);
      found.parentNode.scrollIntoView({block: 'center'});
      var box = found.parentNode.closest('.drawn');
      var rect = wr.getBoundingClientRect();
      if (box) {
        var br = box.getBoundingClientRect();
        if (rect.right > br.right) box.scrollLeft += rect.right - br.right + 2;
        rect = wr.getBoundingClientRect();
      }
      var hit = document.elementFromPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
      var inside = rect.left >= 0 && rect.right <= window.innerWidth &&
                   (!box || (rect.left >= box.getBoundingClientRect().left &&
                             rect.right <= box.getBoundingClientRect().right));
      var seen = inside && hit !== null && found.parentNode.contains(hit) || hit === found.parentNode;
      out.push('W 1 ' + (seen ? 1 : 0) + ' ' + rect.left + ' ' + rect.right + ' ' + window.innerWidth);
      window.scrollTo(0, 0);
    }
  }
  out.push('S ' + document.documentElement.scrollWidth + ' ' + window.innerWidth);
  var pre = document.createElement('pre');
  pre.id = 'measured';
  pre.textContent = out.join('\n');
  document.body.appendChild(pre);
})();
)";

struct Char {
    int index;
    unsigned code;
    double left, top;
};
struct Para {
    bool drawn = false;
    double top = 0, bottom = 0;
    std::vector<Char> chars;
};
struct Measured {
    std::vector<Para> paras;
    bool wordFound = false, wordSeen = false;
    double wordLeft = 0, wordRight = 0, viewport = 0;
    double pageWidth = 0, innerWidth = 0;
};

Measured Parse(const std::string &text) {
    Measured m;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string kind;
        f >> kind;
        if (kind == "P") {
            std::size_t i;
            int drawn;
            Para p;
            f >> i >> drawn >> p.top >> p.bottom;
            p.drawn = drawn != 0;
            if (m.paras.size() <= i) m.paras.resize(i + 1);
            m.paras[i] = p;
        } else if (kind == "C") {
            std::size_t i;
            Char c{};
            std::string hex;
            f >> i >> c.index >> hex >> c.left >> c.top;
            c.code = static_cast<unsigned>(std::stoul(hex, nullptr, 16));
            if (i < m.paras.size()) m.paras[i].chars.push_back(c);
        } else if (kind == "W") {
            int found, seen;
            f >> found >> seen >> m.wordLeft >> m.wordRight >> m.viewport;
            m.wordFound = found != 0;
            m.wordSeen = seen != 0;
        } else if (kind == "S") {
            f >> m.pageWidth >> m.innerWidth;
        }
    }
    return m;
}

bool Drawing(unsigned c) { return c >= 0x2500 && c <= 0x259F; }

// Consecutive paragraphs of a drawn block (or holding drawing characters): their indices.
std::vector<std::vector<std::size_t>> Blocks(const Measured &m) {
    std::vector<std::vector<std::size_t>> blocks;
    bool in = false;
    for (std::size_t i = 0; i < m.paras.size(); ++i) {
        if (!m.paras[i].drawn) {
            in = false;
            continue;
        }
        if (!in) blocks.emplace_back();
        blocks.back().push_back(i);
        in = true;
    }
    return blocks;
}

// The strokes of a drawing, row by row: the x of each character with a vertical stroke.
std::vector<std::vector<double>> Strokes(const Measured &m, const std::vector<std::size_t> &block) {
    std::vector<std::vector<double>> rows;
    for (std::size_t i : block) {
        std::vector<double> row;
        for (const Char &c : m.paras[i].chars)
            if (Drawing(c.code) && !HorizontalOnly(c.code)) row.push_back(c.left);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// The most that one stroke's x differs between the rows (strokes counted from the left).
double Spread(const std::vector<std::vector<double>> &rows) {
    double spread = 0;
    for (std::size_t s = 0; !rows.empty() && s < rows.front().size(); ++s) {
        double lo = rows.front()[s], hi = lo;
        for (const std::vector<double> &row : rows) {
            if (s >= row.size()) continue;
            lo = std::min(lo, row[s]);
            hi = std::max(hi, row[s]);
        }
        spread = std::max(spread, hi - lo);
    }
    return spread;
}

// ---- The test ---------------------------------------------------------------------------------

struct Book {
    const char *stem;
    std::vector<std::string> options; // vw3's
    // The drawn blocks expected, in order: rows with strokes, strokes a row, rows lined up by
    // blanks alone.
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> drawings;
    const char *lastWord; // to be scrolled into view; null for none
};

class EpubInChromium : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        chromium_ = hosttest::FindChromium();
        fs::remove_all(kArtefacts);
        fs::create_directories(kArtefacts / "in");
        WriteFile(kArtefacts / "in/drawn.vw3", DrawnDocument());
        WriteFile(kArtefacts / "in/wide.vw3", WideDocument());
    }

    // Converts the book and unpacks its chapters and stylesheet under artefacts/NAME, each
    // chapter with the measuring script; returns the chapters' paths.
    std::vector<fs::path> Unpack(const std::string &name, const fs::path &input, const std::vector<std::string> &options) {
        const fs::path epub = kArtefacts / (name + ".epub");
        std::vector<std::string> args = {"epub", "--force"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-o", epub.string(), input.string()});
        const Result r = hosttest::Run(Vw3Program(), args);
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<fs::path> chapters;
        for (const Entry &e : ReadZip(ReadFile(epub))) {
            const fs::path to = kArtefacts / name / e.name;
            fs::create_directories(to.parent_path());
            std::string data = e.data;
            WriteFile(to, data);
            if (e.name.rfind("OEBPS/sections/", 0) == 0) {
                chapters.push_back(to);
                WriteFile(to.parent_path() / "measure.js", kMeasure);
            }
        }
        std::sort(chapters.begin(), chapters.end());
        return chapters;
    }

    Measured Measure(const fs::path &chapter, int width, const char *lastWord) {
        // The chapter with the script, and the word it scrolls to as an attribute of the root.
        std::string data = ReadFile(chapter);
        const std::size_t body = data.rfind("</body>");
        EXPECT_NE(body, std::string::npos) << chapter;
        if (body == std::string::npos) return {};
        data.insert(body, "<script src=\"measure.js\"></script>");
        const std::size_t html = data.find("<html");
        if (lastWord != nullptr && html != std::string::npos)
            data.insert(html + 5, std::string(" data-last-word=\"") + lastWord + "\"");
        const fs::path page = chapter.parent_path() / (chapter.stem().string() + ".measure.xhtml");
        WriteFile(page, data);
        const Result run =
            hosttest::RunChromium(chromium_, {"--dump-dom", "--window-size=" + std::to_string(width) + ",900"}, page, kHeadless);
        EXPECT_EQ(run.code, 0) << run.err;
        const std::string open = "id=\"measured\">";
        const std::size_t from = run.out.find(open), to = run.out.find("</pre>", from);
        EXPECT_NE(from, std::string::npos) << "the page's script left no measurements:\n" << run.out << run.err;
        if (from == std::string::npos || to == std::string::npos) return {};
        return Parse(run.out.substr(from + open.size(), to - from - open.size()));
    }

    void Screenshot(const fs::path &chapter, const fs::path &png, int width) {
        std::error_code ignored;
        fs::remove(png, ignored);
        const Result run = hosttest::RunChromium(
            chromium_, {"--screenshot=" + png.string(), "--window-size=" + std::to_string(width) + ",1400"}, chapter, kHeadless);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(ReadFile(png).substr(0, 8), "\x89PNG\r\n\x1a\n") << png << " not written:\n" << run.err;
    }

    static std::string chromium_;
};
std::string EpubInChromium::chromium_;

TEST_F(EpubInChromium, DrawnRowsWholeAndAlignedProseWrapsWideWordsReachable) {
    if (chromium_.empty()) GTEST_SKIP() << "Chromium not found (set QXVW3_CHROMIUM, or install chromium)";
    const std::vector<Book> books = {
        {"report", {}, {{3, 2, 0}, {7, 4, 0}}, nullptr},
        {"report-proportional", {"--font", "proportional"}, {{3, 2, 0}, {7, 4, 0}}, nullptr},
        // The table and the list after it, an empty line between, are one block.
        {"drawn", {}, {{3, 2, 0}, {6, 4, 3}}, nullptr},
        {"wide", {}, {{0, 0, 10}}, "ZENITH"},
    };
    for (const Book &book : books) {
        const std::string stem = book.stem;
        const fs::path input = stem.rfind("report", 0) == 0 ? fs::path(kSamples + "report.vw3")
                                                            : kArtefacts / "in" / (stem + ".vw3");
        const std::vector<fs::path> chapters = Unpack(stem, input, book.options);
        ASSERT_FALSE(chapters.empty()) << stem;
        for (const int width : {1000, 390}) {
            SCOPED_TRACE(stem + " at " + std::to_string(width) + " px");
            // The drawings of every chapter, in order; the last word in whichever has it.
            std::vector<std::vector<std::vector<double>>> strokes;
            std::vector<const Para *> rows;
            std::vector<std::size_t> linedRows; // a block's rows lined up by blanks
            std::vector<Measured> all;
            all.reserve(chapters.size());
            bool wordFound = false;
            for (const fs::path &chapter : chapters) {
                all.push_back(Measure(chapter, width, book.lastWord));
                const Measured &m = all.back();
                // The page never scrolls sideways: prose wraps, drawn blocks scroll inside.
                EXPECT_LE(m.pageWidth, m.innerWidth) << chapter.filename();
                if (book.lastWord != nullptr && m.wordFound) {
                    wordFound = true;
                    EXPECT_TRUE(m.wordSeen) << book.lastWord << " at x " << m.wordLeft << " to " << m.wordRight
                                            << " of a " << m.viewport << " px view";
                }
                for (const std::vector<std::size_t> &block : Blocks(m)) {
                    strokes.push_back(Strokes(m, block));
                    // The block's rows without drawing (a list or a ledger lined up by blanks):
                    // each column of characters stands at one x in every one of them.
                    std::map<int, std::pair<double, double>> columns;
                    std::size_t lined = 0;
                    for (std::size_t i : block) {
                        rows.push_back(&m.paras[i]);
                        const std::vector<Char> &chars = m.paras[i].chars;
                        if (chars.empty() || std::any_of(chars.begin(), chars.end(), [](const Char &c) { return Drawing(c.code); }))
                            continue;
                        ++lined;
                        for (const Char &c : chars) {
                            auto [it, fresh] = columns.try_emplace(c.index, c.left, c.left);
                            it->second.first = std::min(it->second.first, c.left);
                            it->second.second = std::max(it->second.second, c.left);
                        }
                    }
                    double spread = 0;
                    for (const auto &[index, range] : columns) spread = std::max(spread, range.second - range.first);
                    linedRows.push_back(lined);
                    EXPECT_LT(spread, 0.01) << "block " << linedRows.size() << ": columns lined up by blanks";
                }
            }
            if (book.lastWord != nullptr) {
                EXPECT_TRUE(wordFound) << book.lastWord << " is in no chapter";
            }
            // Each drawn row on one line: all its characters at one top.
            for (const Para *p : rows) {
                if (p->chars.empty()) continue;
                double lo = p->chars.front().top, hi = lo;
                for (const Char &c : p->chars) lo = std::min(lo, c.top), hi = std::max(hi, c.top);
                EXPECT_LT(hi - lo, 0.5) << "a drawn row wrapped: its characters from top " << lo << " to " << hi;
            }
            ASSERT_EQ(strokes.size(), book.drawings.size());
            for (std::size_t d = 0; d < strokes.size(); ++d) {
                const auto [rowCount, strokeCount, lined] = book.drawings[d];
                EXPECT_EQ(strokes[d].size(), rowCount) << "drawing " << d;
                EXPECT_EQ(linedRows[d], lined) << "drawing " << d;
                if (strokeCount == 0) continue;
                for (const std::vector<double> &row : strokes[d]) EXPECT_EQ(row.size(), strokeCount) << "drawing " << d;
                const double spread = Spread(strokes[d]);
                std::printf("%s at %d px, drawing %zu: bars' x spread %.2f px\n", book.stem, width, d, spread);
                EXPECT_LT(spread, 0.01) << "drawing " << d << ": its bars stand at one x";
            }
        }
        // The phone's view, for people to look at.
        for (std::size_t c = 0; c < chapters.size(); ++c)
            Screenshot(chapters[c], kArtefacts / (stem + "-" + std::to_string(c + 1) + "-390.png"), 390);
    }
}

// What the package says of the book and its type: the metadata from the options (shared with
// the ODT), the contents named by the sections' first words, and a stylesheet that keeps blanks,
// sets fixed pitch (prose proportional when asked) and measures no indent in fixed inches.
TEST(EpubLayoutBooks, MetadataContentsAndStylesheet) {
    hosttest::ScratchDir dir;
    struct Case {
        const char *what;
        std::vector<std::string> options;
        std::string title, author, lang; // author empty: none may be written
        bool proportional;
    };
    const Case cases[] = {
        {"defaults: the first line, no author, English", {}, "DAMP SURVEY: THE OLD GRANARY", "", "en", false},
        {"given", {"--title", "Survey & <notes>", "--author", "J. Weiß", "--lang", "de", "--font", "proportional"},
         "Survey &amp; &lt;notes&gt;", "J. Weiß", "de", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> files;
        for (const char *format : {"epub", "odt"}) {
            const std::string out = dir / (std::string("book.") + format);
            std::vector<std::string> args = {format};
            for (const std::string &o : c.options)
                if (std::string(format) == "epub" || (o != "--font" && o != "proportional")) args.push_back(o);
            args.insert(args.end(), {"-o", out, kSamples + "report.vw3"});
            const Result made = hosttest::Run(Vw3Program(), args);
            ASSERT_EQ(made.code, 0) << made.err;
            for (const Entry &e : ReadZip(ReadFile(out))) files[e.name] = e.data;
        }
        const std::string &opf = files["OEBPS/content.opf"], &odf = files["meta.xml"];
        for (const std::string *meta : {&opf, &odf}) {
            EXPECT_NE(meta->find("<dc:title>" + c.title + "</dc:title>"), std::string::npos) << *meta;
            EXPECT_NE(meta->find("<dc:language>" + c.lang + "</dc:language>"), std::string::npos) << *meta;
            EXPECT_EQ(meta->find("Unknown"), std::string::npos) << *meta;
            if (c.author.empty()) {
                EXPECT_EQ(meta->find("creator"), std::string::npos) << *meta;
            }
        }
        if (!c.author.empty()) {
            EXPECT_NE(opf.find("<dc:creator>" + c.author + "</dc:creator>"), std::string::npos) << opf;
            EXPECT_NE(odf.find(">" + c.author + "</meta:initial-creator>"), std::string::npos) << odf;
        }
        // Every XHTML file in the book's language.
        for (const auto &[name, data] : files) {
            if (name.size() > 6 && name.substr(name.size() - 6) == ".xhtml") {
                EXPECT_NE(data.find("<html lang=\"" + c.lang + "\" xml:lang=\"" + c.lang + "\""), std::string::npos) << name;
            }
        }
        // The contents: each section by its first words, in both lists.
        for (const char *toc : {"OEBPS/toc.xhtml", "OEBPS/toc.ncx"}) {
            const std::string &t = files[toc];
            EXPECT_EQ(t.find("Section "), std::string::npos) << t;
            EXPECT_NE(t.find(">DAMP SURVEY: THE OLD GRANARY<"), std::string::npos) << t;
            EXPECT_NE(t.find(">Recommendations<"), std::string::npos) << t;
        }
        const std::string &css = files["OEBPS/styles/stylesheet.css"];
        const std::size_t body = css.find("body {"), drawn = css.find(".drawn {");
        ASSERT_NE(body, std::string::npos) << css;
        ASSERT_NE(drawn, std::string::npos) << css;
        const std::string bodyRule = css.substr(body, css.find('}', body) - body);
        const std::string drawnRule = css.substr(drawn, css.find('}', drawn) - drawn);
        const std::string fixed = "'Liberation Mono', 'DejaVu Sans Mono', 'Courier New', monospace";
        EXPECT_NE(bodyRule.find("white-space: pre-wrap"), std::string::npos) << bodyRule;
        EXPECT_EQ(bodyRule.find(fixed) == std::string::npos, c.proportional) << bodyRule;
        EXPECT_NE(drawnRule.find(fixed), std::string::npos) << drawnRule;
        EXPECT_NE(drawnRule.find("overflow-x: auto"), std::string::npos) << drawnRule;
        EXPECT_EQ(css.find("in;"), std::string::npos) << "no length in inches:\n" << css;
        EXPECT_EQ(css.find("in "), std::string::npos) << "no length in inches:\n" << css;
        // The report's indented paragraph: its left indent in columns.
        EXPECT_NE(css.find("ch;"), std::string::npos) << css;
    }
}

// The same books, and the samples, as epubcheck reads them: no error and no warning.
TEST(EpubLayoutBooks, EpubcheckFindsNothing) {
    const std::string jar = "/usr/share/java/epubcheck.jar";
    if (OnPath({"java"}).empty() || !fs::exists(jar)) GTEST_SKIP() << "epubcheck (and java) is not installed";
    hosttest::ScratchDir dir;
    WriteFile(dir / "drawn.vw3", DrawnDocument());
    WriteFile(dir / "wide.vw3", WideDocument());
    struct Case {
        std::string what, input;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"drawn", dir / "drawn.vw3", {}},
        {"wide", dir / "wide.vw3", {}},
        {"report proportional, with metadata", kSamples + "report.vw3",
         {"--font", "proportional", "--title", "A <title> & more", "--author", "J. Weiß", "--lang", "de"}},
        {"letter", kSamples + "letter.vw3", {}},
        {"short", kSamples + "short.vw3", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string epub = dir / "book.epub";
        std::vector<std::string> args = {"epub", "--force"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", epub, c.input});
        const Result made = hosttest::Run(Vw3Program(), args);
        ASSERT_EQ(made.code, 0) << made.err;
        const Result r = hosttest::Run("java", {"-jar", jar, epub});
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("0 fatals / 0 errors / 0 warnings / 0 infos"), std::string::npos) << r.out << r.err;
    }
}

} // namespace
} // namespace qxvw3::packagetest

// The HTML writer's output as a browser lays it out, in headless Chromium at a desktop's width
// (1000 px) and a phone's (390 px): the report sample and fixtures of our own (a drawn box, a drawn
// table, a list lined up by blanks, a 100-column page). Each drawn row stays on one line with its
// strokes at one x on every row, a list's columns line up, prose wraps within the screen, the page
// never scrolls sideways as a whole, and the wide page's last word can be scrolled into view. The
// pages and screenshots of them stay in the build tree.
//
// Chromium is found as $QXVW3_CHROMIUM, else chromium, chromium-browser or google-chrome on the
// PATH; without it the tests are skipped.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/driver/conversion.h"
#include "lib/driver/module.h"
#include "lib/formats/formats.h"
#include "lib/output/output.h"
#include "lib/writers/writer_options.h"
#include "tests/host/consumers.h"

namespace qxvw3::browsertest {
namespace {

namespace fs = std::filesystem;
using namespace qxvw3::host;
using hosttest::HorizontalOnly;
using hosttest::Result;

// Each run at most a minute; without scroll bars, which would take from the width measured and
// show in the screenshots.
const hosttest::Headless kHeadless{60, true};

const fs::path kArtefacts = BROWSER_TEST_ARTEFACTS;

// A document as vw3 html converts it: through the writer factory, with its page model.
std::string HtmlOf(const std::string &bytes, const std::string &name, const WriterOptions &options = {}) {
    static Module module(QXVW3_MODULE_PATH);
    auto file = InputFile::FromBytes({bytes.begin(), bytes.end()}, name);
    StringOutput out;
    const std::unique_ptr<Sink> sink = MakeWriter(*FindFormat("html"), module, *file, out, options);
    Convert(module, *file, *sink);
    return out.text();
}

std::string ReadBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReportBytes() { return ReadBytes(QXVW3_SOURCE_DIR "/samples/report.vw3"); }

// Code page 437's line-drawing bytes.
std::string Line(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }
const std::string kEnd = "\x14\r\n"; // a hard return

// A ruler as a layout line: "\\" in column left, "/" in column right, ended by a hard return.
std::string Ruler(int left, int right) {
    std::string r(static_cast<std::size_t>(right + 1), '-');
    r[static_cast<std::size_t>(left)] = '\\';
    r[static_cast<std::size_t>(right)] = '/';
    return "\xFA" + r + kEnd;
}

const std::string kProse =
    "This paragraph is prose: it is written to be read and not to be lined up, so a narrow screen\r\n"
    "may wrap its words wherever it likes. It runs on for long enough to need several lines even on\r\n"
    "a wide screen, and many more on a phone held upright." + kEnd;

// A drawn box, a drawn table and a list lined up by blanks, in the default layout, between prose.
std::string FixtureBytes() {
    std::string d = kProse + "\r\n";
    // The box: 2 vertical strokes a row.
    d += "\xC9" + Line('\xCD', 30) + "\xBB" + kEnd;
    d += "\xBA A BOX DRAWN WITH DOUBLE LINES\xBA" + kEnd;
    d += "\xC8" + Line('\xCD', 30) + "\xBC" + kEnd;
    d += "\r\nBetween the box and the table, a short line of prose." + kEnd + "\r\n";
    // The table: 4 a row.
    d += "     \xDA" + Line('\xC4', 12) + "\xC2" + Line('\xC4', 9) + "\xC2" + Line('\xC4', 9) + "\xBF" + kEnd;
    d += "     \xB3 Item       \xB3 Count   \xB3 Colour  \xB3" + kEnd;
    d += "     \xC3" + Line('\xC4', 12) + "\xC5" + Line('\xC4', 9) + "\xC5" + Line('\xC4', 9) + "\xB4" + kEnd;
    d += "     \xB3 Apples     \xB3     12  \xB3 red     \xB3" + kEnd;
    d += "     \xB3 Pears      \xB3    140  \xB3 green   \xB3" + kEnd;
    d += "     \xC0" + Line('\xC4', 12) + "\xC1" + Line('\xC4', 9) + "\xC1" + Line('\xC4', 9) + "\xD9" + kEnd;
    d += "\r\n";
    // The list: its second and third fields at offsets 14 and 22 of every row.
    d += "Apples        12      red" + kEnd;
    d += "Pears         140     green" + kEnd;
    d += "Plums         7       blue" + kEnd;
    d += "\r\n" + kProse;
    return d;
}

// A 100-column layout: prose, and a table that fills all 100 columns, its last word just before
// the last bar.
std::string WideBytes() {
    std::string d = Ruler(0, 100) + kProse + "\r\n";
    d += "\xDA" + Line('\xC4', 98) + "\xBF" + kEnd;
    std::string row = " The first word of this row is far from its last";
    row += std::string(98 - row.size() - 9, ' ') + "Zanzibar ";
    d += "\xB3" + row + "\xB3" + kEnd;
    d += "\xC0" + Line('\xC4', 98) + "\xD9" + kEnd;
    return d;
}

void Write(const fs::path &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    ASSERT_TRUE(f.good()) << path;
}

// Measures the page as laid out and writes the figures into it, one per line, for the dump:
//   page <client width> <scroll width>                    of the whole page
//   p <paragraph> <drawn 0/1> <lines> <right>             a paragraph with text: how many lines
//                                                         its characters take, its rightmost edge
//   bar <paragraph> <code point, hex> <left>              each box-drawing character
//   col <paragraph> <offset> <left>                       each word after two or more blanks
//   last <left> <right> <seen 0/1>                        the word "Zanzibar", after scrolling
//                                                         it into view: whether it is what the
//                                                         page shows at its middle
// Edges come from Range.getClientRects of one character, relative to the window.
constexpr const char *kMeasure = R"(<script>
(function () {
  var lines = [];
  var root = document.scrollingElement;
  lines.push('page ' + root.clientWidth + ' ' + root.scrollWidth);
  var paragraphs = document.querySelectorAll('p');
  var last = null;
  function rect(node, k) {
    var range = document.createRange();
    range.setStart(node, k);
    range.setEnd(node, k + 1);
    var rects = range.getClientRects();
    return rects.length ? rects[0] : null;
  }
  for (var i = 0; i < paragraphs.length; ++i) {
    var p = paragraphs[i];
    if (p.getClientRects().length === 0) continue; // hidden
    var tops = {}, count = 0, right = -1e9, blanks = 0, offset = 0;
    var walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      var at = node.data.indexOf('Zanzibar');
      if (at >= 0) last = { node: node, at: at, p: p };
      for (var k = 0; k < node.data.length; ++k, ++offset) {
        var c = node.data.charCodeAt(k);
        if (c === 32) { ++blanks; continue; }
        var r = rect(node, k);
        if (r === null) continue;
        if (!(Math.round(r.top) in tops)) { tops[Math.round(r.top)] = 1; ++count; }
        right = Math.max(right, r.right);
        if (c >= 0x2500 && c <= 0x257F) lines.push('bar ' + i + ' ' + c.toString(16) + ' ' + r.left);
        else if (blanks >= 2) lines.push('col ' + i + ' ' + offset + ' ' + r.left);
        blanks = 0;
      }
    }
    if (count > 0) lines.push('p ' + i + ' ' + (p.closest('div.drawn') ? 1 : 0) + ' ' + count + ' ' + right);
  }
  if (last !== null) {
    var scroller = last.p.closest('div.drawn');
    if (scroller) scroller.scrollLeft = scroller.scrollWidth;
    var range = document.createRange();
    range.setStart(last.node, last.at);
    range.setEnd(last.node, last.at + 8);
    range.startContainer.parentElement.scrollIntoView({ block: 'center', inline: 'nearest' });
    var box = range.getBoundingClientRect();
    var hit = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    lines.push('last ' + box.left + ' ' + box.right + ' ' + (hit !== null && last.p.contains(hit) ? 1 : 0));
  }
  // Into the page that holds this one in a frame, whose DOM is dumped.
  var target = window.parent !== window ? window.parent.document : document;
  var result = target.createElement('pre');
  result.id = 'measured';
  result.style.display = 'none';
  result.textContent = lines.join('\n');
  target.body.appendChild(result);
})();
</script>
)";

// Scrolls every drawn block to its right end, for a screenshot that shows the ends of the lines;
// again when the window is resized, as headless Chromium does to a narrow one after the load.
constexpr const char *kScrollRight = R"(<script>
(function () {
  function right() { document.querySelectorAll('div.drawn').forEach(function (d) { d.scrollLeft = d.scrollWidth; }); }
  right();
  window.addEventListener('load', right);
  window.addEventListener('resize', right);
})();
</script>
)";

std::string WithScript(std::string html, const char *script) {
    const std::size_t end = html.rfind("</body>");
    if (end != std::string::npos) html.insert(end, script);
    return html;
}

struct Paragraph {
    bool drawn = false;
    int lines = 0;
    double right = 0;
    std::vector<double> strokes;         // the x of each character with a vertical stroke
    std::map<int, double> columns;       // a word's offset after 2+ blanks: its x
};

// One drawing: consecutive paragraphs holding box-drawing characters.
struct Drawing {
    std::vector<int> paragraphs;
    std::vector<std::vector<double>> rows;
};

struct Measured {
    double clientWidth = 0, scrollWidth = 0;
    std::map<int, Paragraph> paragraphs;
    std::vector<Drawing> drawings;
    bool hasLast = false;
    double lastLeft = 0, lastRight = 0;
    bool lastSeen = false;
    // Of all drawings: how far a stroke stands from the same stroke of the drawing's first row.
    double Spread() const {
        double spread = 0;
        for (const Drawing &d : drawings)
            for (const std::vector<double> &row : d.rows)
                for (std::size_t s = 0; s < row.size() && s < d.rows.front().size(); ++s)
                    spread = std::max(spread, std::fabs(row[s] - d.rows.front()[s]));
        return spread;
    }
};

Measured Parse(const std::string &text) {
    Measured m;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string kind;
        f >> kind;
        if (kind == "page") {
            f >> m.clientWidth >> m.scrollWidth;
        } else if (kind == "p") {
            int i, drawn;
            Paragraph &p = m.paragraphs[(f >> i, i)];
            f >> drawn >> p.lines >> p.right;
            p.drawn = drawn != 0;
        } else if (kind == "bar") {
            int i;
            std::string hex;
            double left;
            f >> i >> hex >> left;
            if (!HorizontalOnly(static_cast<unsigned>(std::stoul(hex, nullptr, 16)))) m.paragraphs[i].strokes.push_back(left);
        } else if (kind == "col") {
            int i, offset;
            double left;
            f >> i >> offset >> left;
            m.paragraphs[i].columns[offset] = left;
        } else if (kind == "last") {
            int seen;
            f >> m.lastLeft >> m.lastRight >> seen;
            m.hasLast = true;
            m.lastSeen = seen != 0;
        }
    }
    int previous = -2;
    for (const auto &[i, p] : m.paragraphs) {
        if (p.strokes.empty()) continue;
        if (i != previous + 1) m.drawings.emplace_back();
        m.drawings.back().paragraphs.push_back(i);
        m.drawings.back().rows.push_back(p.strokes);
        previous = i;
    }
    return m;
}

class Chromium : public ::testing::Test {
  protected:
    void SetUp() override {
        chromium_ = hosttest::FindChromium();
        if (chromium_.empty()) GTEST_SKIP() << "Chromium not found (set QXVW3_CHROMIUM, or install chromium)";
        fs::create_directories(kArtefacts);
    }

    // The page laid out width pixels wide, measured. Headless Chromium makes no window narrower
    // than 500 px for --dump-dom, so the page is laid out in a frame of that width, from srcdoc,
    // which leaves the page the frame's origin.
    Measured Measure(const std::string &html, const std::string &name, int width) {
        const fs::path page = kArtefacts / (name + "." + std::to_string(width) + ".measure.html");
        std::string frame = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/></head><body style=\"margin:0\">"
                            "<iframe style=\"display:block;border:0;width:" +
                            std::to_string(width) + "px;height:900px\" srcdoc=\"";
        for (const char c : WithScript(html, kMeasure)) frame += c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
        frame += "\"></iframe></body></html>\n";
        Write(page, frame);
        const Result run = hosttest::RunChromium(chromium_, {"--dump-dom", "--window-size=1000,900"}, page, kHeadless);
        EXPECT_EQ(run.code, 0) << run.err;
        const std::string open = "<pre id=\"measured\" style=\"display: none;\">";
        const std::size_t from = run.out.find(open), to = run.out.find("</pre>", from);
        if (from == std::string::npos || to == std::string::npos) {
            ADD_FAILURE() << name << " at " << width << " px: the page's script left no measurements:\n" << run.out << run.err;
            return {};
        }
        return Parse(run.out.substr(from + open.size(), to - from - open.size()));
    }

    // A screenshot for people to look at (kept in the build tree), of a window width pixels wide
    // with every drawn block scrolled to its right end when scrolled; the test checks that one
    // was written, of the window's size.
    void Screenshot(const std::string &html, const std::string &name, int width, bool scrolled = false) {
        const fs::path page = kArtefacts / (name + ".html");
        Write(page, scrolled ? WithScript(html, kScrollRight) : html);
        const fs::path png = kArtefacts / (name + ".png");
        std::error_code ignored;
        fs::remove(png, ignored);
        const int height = 1500;
        const Result run = hosttest::RunChromium(
            chromium_, {"--screenshot=" + png.string(), "--window-size=" + std::to_string(width) + "," + std::to_string(height)}, page, kHeadless);
        ASSERT_EQ(run.code, 0) << run.err;
        std::ifstream in(png, std::ios::binary);
        std::string head(24, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        ASSERT_TRUE(in.good()) << png << " not written:\n" << run.err;
        EXPECT_EQ(head.substr(0, 8), "\x89PNG\r\n\x1a\n");
        const auto be32 = [&head](std::size_t at) {
            uint32_t v = 0;
            for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(head[at + i]);
            return v;
        };
        EXPECT_EQ(head.substr(12, 4), "IHDR");
        EXPECT_EQ(be32(16), static_cast<uint32_t>(width));
        EXPECT_EQ(be32(20), static_cast<uint32_t>(height));
    }

    std::string chromium_;
};

// A drawing the page must show: its rows, and the vertical strokes of each row.
struct ExpectedDrawing {
    const char *what;
    std::size_t rows;
    std::size_t strokes;
};

struct PageCase {
    const char *what;
    std::string html;
    std::vector<ExpectedDrawing> drawings;
    std::size_t lists = 0;  // paragraphs lined up by blanks outside drawings
    bool wide = false;      // has the last word "Zanzibar" in a drawn block
};

std::vector<PageCase> Pages() {
    WriterOptions proportional;
    proportional.font = Face::kProportional;
    const std::vector<ExpectedDrawing> report = {{"box", 3, 2}, {"table", 7, 4}};
    const std::vector<ExpectedDrawing> fixture = {{"box", 3, 2}, {"table", 6, 4}};
    return {
        {"report", HtmlOf(ReportBytes(), "report.vw3"), report},
        {"report-proportional", HtmlOf(ReportBytes(), "report.vw3", proportional), report},
        {"fixture", HtmlOf(FixtureBytes(), "fixture.vw3"), fixture, 3},
        {"fixture-proportional", HtmlOf(FixtureBytes(), "fixture.vw3", proportional), fixture, 3},
        {"wide", HtmlOf(WideBytes(), "wide.vw3"), {{"table", 3, 2}}, 0, true},
    };
}

TEST_F(Chromium, DrawnRowsWholeAndLinedUpProseWithinTheScreen) {
    for (const PageCase &c : Pages()) {
        for (const int width : {1000, 390}) {
            const std::string what = std::string(c.what) + " at " + std::to_string(width) + " px";
            const Measured m = Measure(c.html, c.what, width);
            // The frame's width, less a scroll bar when the page is taller than the frame.
            ASSERT_GT(m.clientWidth, width - 20) << what;
            ASSERT_LE(m.clientWidth, width) << what;
            // Nothing makes the page itself wider than the window: drawn blocks scroll inside it.
            EXPECT_LE(m.scrollWidth, m.clientWidth) << what;
            int wrapped = 0;
            for (const auto &[i, p] : m.paragraphs) {
                if (p.lines == 0) continue;
                if (p.drawn) {
                    EXPECT_EQ(p.lines, 1) << what << ": drawn paragraph " << i << " broke into lines";
                } else {
                    EXPECT_LE(p.right, m.clientWidth + 0.5) << what << ": prose paragraph " << i << " reaches past the screen";
                    if (p.lines > 1) ++wrapped;
                }
            }
            EXPECT_GT(wrapped, 0) << what << ": some prose wraps";
            ASSERT_EQ(m.drawings.size(), c.drawings.size()) << what;
            for (std::size_t d = 0; d < m.drawings.size(); ++d) {
                const Drawing &drawing = m.drawings[d];
                const ExpectedDrawing &e = c.drawings[d];
                const std::string of = what + ", " + e.what;
                ASSERT_EQ(drawing.rows.size(), e.rows) << of;
                for (const int i : drawing.paragraphs) EXPECT_TRUE(m.paragraphs.at(i).drawn) << of << ": paragraph " << i;
                const std::vector<double> &first = drawing.rows.front();
                ASSERT_EQ(first.size(), e.strokes) << of;
                for (std::size_t s = 1; s < first.size(); ++s)
                    EXPECT_GT(first[s], first[s - 1] + 1) << of << ": strokes of the first row in order";
                for (std::size_t r = 1; r < drawing.rows.size(); ++r) {
                    const std::vector<double> &row = drawing.rows[r];
                    ASSERT_EQ(row.size(), first.size()) << of << ", row " << r;
                    for (std::size_t s = 0; s < row.size(); ++s)
                        EXPECT_LT(std::fabs(row[s] - first[s]), 0.01)
                            << of << ", row " << r << ", stroke " << s << ": x " << row[s] << ", first row " << first[s];
                }
            }
            // A list lined up by blanks: each field at one x on every row.
            std::map<int, std::vector<double>> fields;
            std::size_t lists = 0;
            for (const auto &[i, p] : m.paragraphs) {
                if (p.columns.empty() || !p.strokes.empty()) continue;
                ++lists;
                EXPECT_TRUE(p.drawn) << what << ": list paragraph " << i;
                for (const auto &[offset, x] : p.columns) fields[offset].push_back(x);
            }
            EXPECT_EQ(lists, c.lists) << what;
            for (const auto &[offset, xs] : fields)
                for (const double x : xs)
                    EXPECT_LT(std::fabs(x - xs.front()), 0.01) << what << ": the field at offset " << offset;
            if (c.wide) {
                ASSERT_TRUE(m.hasLast) << what;
                EXPECT_GE(m.lastLeft, -0.5) << what;
                EXPECT_LE(m.lastRight, m.clientWidth + 0.5) << what;
                EXPECT_TRUE(m.lastSeen) << what << ": the last word, scrolled into view, is not what the page shows there";
            }
            if (std::string(c.what) == "report") {
                std::cout << "report at " << width << " px: strokes' x spread " << m.Spread() << " px\n";
                RecordProperty("report_spread_" + std::to_string(width), std::to_string(m.Spread()));
            }
        }
    }
}

// The proportional face reaches prose only: a drawn row keeps the fixed face.
TEST_F(Chromium, ProportionalFaceForProseOnly) {
    WriterOptions proportional;
    proportional.font = Face::kProportional;
    std::string html = HtmlOf(FixtureBytes(), "fixture.vw3", proportional);
    html = WithScript(html, R"(<script>
var out = [];
document.querySelectorAll('p').forEach(function (p) {
  var inner = p.firstElementChild || p;
  if (!p.textContent) return;
  out.push((p.closest('div.drawn') ? 'drawn ' : 'prose ') + getComputedStyle(inner).fontFamily.split(',')[0]);
});
var pre = document.createElement('pre');
pre.id = 'faces';
pre.textContent = out.join('\n');
document.body.appendChild(pre);
</script>
)");
    const fs::path page = kArtefacts / "faces.html";
    Write(page, html);
    const Result run = hosttest::RunChromium(chromium_, {"--dump-dom"}, page, kHeadless);
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string open = "<pre id=\"faces\">";
    const std::size_t from = run.out.find(open), to = run.out.find("</pre>", from);
    ASSERT_NE(from, std::string::npos) << run.out;
    ASSERT_NE(to, std::string::npos) << run.out;
    std::istringstream in(run.out.substr(from + open.size(), to - from - open.size()));
    // The first face of each list, as the style sheet names it.
    std::map<std::string, std::set<std::string>> faces;
    for (std::string kind, face; in >> kind && std::getline(in, face);) faces[kind].insert(face);
    EXPECT_EQ(faces["drawn"], std::set<std::string>{" \"Liberation Mono\""});
    EXPECT_EQ(faces["prose"], std::set<std::string>{" \"Liberation Sans\""});
}

TEST_F(Chromium, Screenshots) {
    Screenshot(HtmlOf(ReportBytes(), "report.vw3"), "report", 1000);
    Screenshot(HtmlOf(ReportBytes(), "report.vw3"), "report.390", 390);
    Screenshot(HtmlOf(FixtureBytes(), "fixture.vw3"), "fixture.390", 390);
    Screenshot(HtmlOf(WideBytes(), "wide.vw3"), "wide.390", 390);
    Screenshot(HtmlOf(WideBytes(), "wide.vw3"), "wide.390.scrolled", 390, true);
}

} // namespace
} // namespace qxvw3::browsertest

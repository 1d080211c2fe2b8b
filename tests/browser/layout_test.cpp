// The HTML writer's output as a browser lays it out, in headless Chromium: the report sample's
// drawn box and table keep their runs of blanks, so that their border characters stand at the
// same x on every row. The test also keeps a screenshot of the report in the build tree.
//
// Chromium is found as $QXVW3_CHROMIUM, else chromium, chromium-browser or google-chrome on the
// PATH; without it the tests are skipped.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/driver/conversion.h"
#include "lib/writers/html_writer.h"
#include "lib/document/layered_sink.h"
#include "lib/driver/module.h"
#include "lib/output/output.h"

namespace qxvw3::browsertest {
namespace {

namespace fs = std::filesystem;
using namespace qxvw3::host;

const fs::path kArtefacts = BROWSER_TEST_ARTEFACTS;

std::string FindChromium() {
    if (const char *given = std::getenv("QXVW3_CHROMIUM"); given != nullptr && *given != '\0') return given;
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::vector<std::string> list;
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty()) list.push_back(dir);
    for (const char *name : {"chromium", "chromium-browser", "google-chrome"})
        for (const std::string &dir : list) {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    return "";
}

std::string Quoted(const std::string &s) {
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReportHtml() {
    static Module module(QXVW3_MODULE_PATH);
    auto file = InputFile::Open(QXVW3_SOURCE_DIR "/samples/report.vw3");
    StringOutput out;
    LayeredSink<HtmlWriter> sink(kDefaultCharset, false, out, WriterOptions{});
    Convert(module, *file, sink);
    return out.text();
}

void Write(const fs::path &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    ASSERT_TRUE(f.good()) << path;
}

struct BrowserRun {
    int status = -1;
    std::string out;
    std::string log; // standard error
};

// Runs headless Chromium on a file of the build tree with its own fresh profile, bounded in time.
BrowserRun RunChromium(const std::string &chromium, const std::vector<std::string> &args, const fs::path &page) {
    std::string profile = (kArtefacts / "profile.XXXXXX").string();
    BrowserRun run;
    if (::mkdtemp(profile.data()) == nullptr) {
        run.log = "mkdtemp failed";
        return run;
    }
    const fs::path log = fs::path(profile).string() + ".log";
    std::string command = "timeout -k 5 60 " + Quoted(chromium) +
                          " --headless --disable-gpu --disable-background-networking --disable-component-update"
                          " --disable-sync --no-first-run --hide-scrollbars --user-data-dir=" +
                          Quoted(profile);
    if (::geteuid() == 0) command += " --no-sandbox"; // the sandbox refuses to run as root
    for (const std::string &a : args) command += " " + Quoted(a);
    command += " " + Quoted("file://" + fs::absolute(page).string()) + " 2>" + Quoted(log.string());
    if (FILE *p = ::popen(command.c_str(), "r"); p != nullptr) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) run.out.append(buffer, n);
        run.status = ::pclose(p);
    }
    std::ifstream in(log);
    run.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::error_code ignored;
    fs::remove_all(profile, ignored);
    fs::remove(log, ignored);
    return run;
}

// Measures, in the page, every box-drawing character of every paragraph: its paragraph's index
// and its left edge, from Range.getBoundingClientRect, written into the page as lines
// "<paragraph> <code point, hex> <left>". The page is then dumped.
constexpr const char *kMeasure = R"(<script>
(function () {
  var lines = [];
  var paragraphs = document.querySelectorAll('p');
  for (var i = 0; i < paragraphs.length; ++i) {
    var walker = document.createTreeWalker(paragraphs[i], NodeFilter.SHOW_TEXT);
    for (var node = walker.nextNode(); node; node = walker.nextNode()) {
      for (var k = 0; k < node.data.length; ++k) {
        var c = node.data.charCodeAt(k);
        if (c < 0x2500 || c > 0x257F) continue;
        var range = document.createRange();
        range.setStart(node, k);
        range.setEnd(node, k + 1);
        lines.push(i + ' ' + c.toString(16) + ' ' + range.getBoundingClientRect().left);
      }
    }
  }
  var result = document.createElement('pre');
  result.id = 'measured';
  result.textContent = lines.join('\n');
  document.body.appendChild(result);
})();
</script>
)";

// The characters of a border that are only a horizontal line: every other one has a vertical
// stroke in the middle of its cell, which must meet the strokes of the rows above and below.
bool HorizontalOnly(unsigned c) {
    switch (c) {
    case 0x2500: case 0x2501: case 0x2504: case 0x2505: case 0x2508: case 0x2509: case 0x254C: case 0x254D:
    case 0x2550: return true;
    default: return false;
    }
}

// One drawing: consecutive paragraphs holding box-drawing characters, each row the x of its
// characters that have a vertical stroke.
struct Drawing {
    std::vector<int> paragraphs;
    std::vector<std::vector<double>> rows;
};

std::vector<Drawing> Drawings(const std::string &measured) {
    std::map<int, std::vector<double>> rows;
    std::istringstream in(measured);
    int paragraph;
    std::string hex;
    double left;
    while (in >> paragraph >> hex >> left) {
        std::vector<double> &row = rows[paragraph];
        if (!HorizontalOnly(static_cast<unsigned>(std::stoul(hex, nullptr, 16)))) row.push_back(left);
    }
    std::vector<Drawing> drawings;
    int previous = -2;
    for (const auto &[p, xs] : rows) {
        if (p != previous + 1) drawings.emplace_back();
        drawings.back().paragraphs.push_back(p);
        drawings.back().rows.push_back(xs);
        previous = p;
    }
    return drawings;
}

class Chromium : public ::testing::Test {
  protected:
    void SetUp() override {
        chromium_ = FindChromium();
        if (chromium_.empty()) GTEST_SKIP() << "Chromium not found (set QXVW3_CHROMIUM, or install chromium)";
        fs::create_directories(kArtefacts);
    }
    std::string chromium_;
};

TEST_F(Chromium, ReportBoxAndTableBordersLineUp) {
    std::string html = ReportHtml();
    const std::size_t end = html.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    html.insert(end, kMeasure);
    const fs::path page = kArtefacts / "report.measure.html";
    Write(page, html);

    const BrowserRun run = RunChromium(chromium_, {"--dump-dom"}, page);
    ASSERT_EQ(run.status, 0) << run.log;
    const std::string open = "<pre id=\"measured\">";
    const std::size_t from = run.out.find(open), to = run.out.find("</pre>", from);
    ASSERT_NE(from, std::string::npos) << "the page's script left no measurements:\n" << run.out << run.log;
    ASSERT_NE(to, std::string::npos);
    const std::vector<Drawing> drawings = Drawings(run.out.substr(from + open.size(), to - from - open.size()));

    // The report draws a double-lined box (top, title, bottom) and then a table (top, head,
    // rule, three rows, bottom): 2 and 4 vertical strokes a row.
    struct Expected {
        const char *what;
        std::size_t rows;
        std::size_t strokes;
    };
    const Expected expected[] = {{"box", 3, 2}, {"table", 7, 4}};
    ASSERT_EQ(drawings.size(), std::size(expected)) << run.out.substr(from);
    for (std::size_t d = 0; d < drawings.size(); ++d) {
        const Drawing &drawing = drawings[d];
        const Expected &e = expected[d];
        ASSERT_EQ(drawing.rows.size(), e.rows) << e.what;
        const std::vector<double> &first = drawing.rows.front();
        ASSERT_EQ(first.size(), e.strokes) << e.what;
        for (std::size_t s = 1; s < first.size(); ++s)
            EXPECT_GT(first[s], first[s - 1] + 1) << e.what << ": strokes of the first row in order";
        for (std::size_t r = 1; r < drawing.rows.size(); ++r) {
            const std::vector<double> &row = drawing.rows[r];
            ASSERT_EQ(row.size(), first.size()) << e.what << ", row " << r;
            for (std::size_t s = 0; s < row.size(); ++s)
                EXPECT_LT(std::fabs(row[s] - first[s]), 0.01)
                    << e.what << ", row " << r << ", stroke " << s << ": x " << row[s] << ", first row " << first[s];
        }
    }
}

// The screenshot is an artefact for people to look at; the test checks that one was written, of
// the window's size.
TEST_F(Chromium, ReportScreenshot) {
    const fs::path page = kArtefacts / "report.html";
    Write(page, ReportHtml());
    const fs::path png = kArtefacts / "report.png";
    std::error_code ignored;
    fs::remove(png, ignored);
    const BrowserRun run = RunChromium(chromium_, {"--screenshot=" + png.string(), "--window-size=1000,1500"}, page);
    ASSERT_EQ(run.status, 0) << run.log;
    std::ifstream in(png, std::ios::binary);
    std::string head(24, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    ASSERT_TRUE(in.good()) << png << " not written:\n" << run.log;
    EXPECT_EQ(head.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const auto be32 = [&head](std::size_t at) {
        uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(head[at + i]);
        return v;
    };
    EXPECT_EQ(head.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), 1000u);
    EXPECT_EQ(be32(20), 1500u);
}

} // namespace
} // namespace qxvw3::browsertest

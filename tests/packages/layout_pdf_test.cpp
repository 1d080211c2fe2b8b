// The page as its author laid it out, in the PDF that LibreOffice prints from vw3's ODT, and from
// the DOCX that LibreOffice makes of that ODT: drawn boxes and tables keep their columns (each
// column's bars at one x), a border ends at the last bar, a list lined up by blanks stays lined
// up, no word leaves the paper, and the face is Liberation Mono.
//
// The PDFs are read back with pdftotext -bbox: a word's box, and inside a word of drawing
// characters each character's share of it. soffice exits 0 even when it could not load a file,
// so every run is judged by what it wrote. One soffice run converts all the files of a step.
// The report sample's PDF and a PNG of its first page stay in the build tree for a look.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/documents.h"
#include "tests/host/consumers.h"

namespace qxvw3::packagetest {
namespace {

namespace fs = std::filesystem;
using hosttest::OnPath;
using hosttest::ReadFile;
using hosttest::Result;
using hosttest::Ruler;
using hosttest::ScratchDir;
using hosttest::Vw3;
using hosttest::WriteFile;

const std::string kSamples = std::string(QXVW3_SOURCE_DIR) + "/samples/";
constexpr double kTolerance = 1.0; // points

// ---- The documents --------------------------------------------------------------------------

// Code page 437's line-drawing characters.
std::string Repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }
const std::string kLine = "\x14\r\n";

// A double-lined box around a title, in the middle of the default layout.
std::string BoxDocument() {
    return "A title in a box:" + kLine + "\xC9" + Repeat('\xCD', 30) + "\xBB" + kLine + "\xBA" + Repeat(' ', 9) +
           "ANNUAL  REPORT" + Repeat(' ', 7) + "\xBA" + kLine + "\xC8" + Repeat('\xCD', 30) + "\xBC" + kLine +
           "And prose after it, long enough to wrap at the end of the line of the layout in force here." + kLine;
}

// A drawn table, single lines, a row of headings and a rule under it.
std::string TableDocument() {
    const auto row = [](const std::string &a, const std::string &b, const std::string &c) {
        const auto cell = [](const std::string &s, int w) { return " " + s + Repeat(' ', w - 1 - static_cast<int>(s.size())); };
        return "\xB3" + cell(a, 12) + "\xB3" + cell(b, 8) + "\xB3" + cell(c, 10) + "\xB3" + kLine;
    };
    const auto rule = [](char l, char m, char r) {
        return std::string(1, l) + Repeat('\xC4', 12) + m + Repeat('\xC4', 8) + m + Repeat('\xC4', 10) + r + kLine;
    };
    return "Readings:" + kLine + rule('\xDA', '\xC2', '\xBF') + row("Room", "Damp", "Note") + rule('\xC3', '\xC5', '\xB4') +
           row("Kitchen", "12 %", "dry") + row("Store", "28 %", "wet wall") + row("Office WWW", "9 %", "mmmmmmm") +
           rule('\xC0', '\xC1', '\xD9');
}

// A list lined up by blanks: the second column at 16, the third at 28.
std::string ListDocument() {
    const auto line = [](const std::string &a, const std::string &b, const std::string &c) {
        return a + Repeat(' ', 16 - static_cast<int>(a.size())) + b + Repeat(' ', 12 - static_cast<int>(b.size())) + c + kLine;
    };
    return "Stock:" + kLine + line("Apples", "12", "0.40") + line("Wide Mangoes", "3", "1.25") +
           line("iiiiiiii", "WWWW", "mmmm") + line("Plums", "150", "0.05");
}

// A 100-column page: a ruler to column 100, a table filling it, a line of words to its end.
std::string WideDocument() {
    std::string words;
    for (int i = 1; words.size() + 8 <= 92; ++i) words += "word" + std::to_string(i) + " ";
    words += Repeat('x', 99 - static_cast<int>(words.size()) - 5) + " LAST";
    return Ruler(0, -1, 100) + "\xDA" + Repeat('\xC4', 48) + "\xC2" + Repeat('\xC4', 49) + "\xBF" + kLine + "\xB3" +
           Repeat(' ', 48) + "\xB3" + Repeat(' ', 46) + "END\xB3" + kLine + "\xC0" + Repeat('\xC4', 48) + "\xC1" +
           Repeat('\xC4', 49) + "\xD9" + kLine + words + kLine;
}

// ---- Reading the PDF back ------------------------------------------------------------------------

struct Word {
    double xMin, yMin, xMax, yMax;
    std::string text;
};
struct PdfPage {
    double width = 0, height = 0;
    std::vector<Word> words;
};

std::string Unescaped(std::string s) {
    for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
        for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    }
    return s;
}

std::vector<PdfPage> ReadPdf(const std::string &pdf) {
    const Result r = hosttest::Run("pdftotext", {"-bbox", pdf, "-"});
    EXPECT_EQ(r.code, 0) << r.err;
    static const std::regex kPage(R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re");
    static const std::regex kWord(
        R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
    std::vector<PdfPage> pages;
    std::size_t start = 0;
    while (true) {
        const std::size_t line = r.out.find('\n', start);
        const std::string l = r.out.substr(start, line == std::string::npos ? std::string::npos : line - start);
        std::smatch m;
        if (std::regex_search(l, m, kPage)) {
            pages.push_back({std::stod(m[1]), std::stod(m[2]), {}});
        } else if (std::regex_search(l, m, kWord) && !pages.empty()) {
            pages.back().words.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), Unescaped(m[5])});
        }
        if (line == std::string::npos) break;
        start = line + 1;
    }
    return pages;
}

std::vector<std::string> CodePoints(const std::string &utf8) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.push_back(utf8.substr(i, n));
        i += n;
    }
    return out;
}

// A drawing character with a vertical stroke: a column of a box or table.
bool Bar(const std::string &cp) {
    static const std::vector<std::string> kBars = {"│", "┤", "├", "┼", "┌", "┐", "└", "┘", "┬", "┴",
                                                   "║", "╣", "╠", "╬", "╔", "╗", "╚", "╝", "╦", "╩"};
    return std::find(kBars.begin(), kBars.end(), cp) != kBars.end();
}

// The words of a page by line (the same yMin within a point), top to bottom, left to right.
std::vector<std::vector<Word>> Lines(const PdfPage &page) {
    std::vector<Word> words = page.words;
    std::stable_sort(words.begin(), words.end(), [](const Word &a, const Word &b) { return a.yMin < b.yMin; });
    std::vector<std::vector<Word>> lines;
    for (const Word &w : words) {
        if (lines.empty() || std::fabs(lines.back().front().yMin - w.yMin) > 1.0) lines.emplace_back();
        lines.back().push_back(w);
    }
    for (auto &l : lines) std::sort(l.begin(), l.end(), [](const Word &a, const Word &b) { return a.xMin < b.xMin; });
    return lines;
}

// A drawn block: consecutive lines with the same number of bars; the x of each bar's middle,
// row by row, and the right end of each row's last word.
struct Block {
    std::vector<std::vector<double>> bars; // [row][column]
    std::vector<double> rightEnds;
    std::string first; // the first row's text, to name the block
};

std::vector<Block> Blocks(const PdfPage &page) {
    std::vector<Block> blocks;
    bool open = false;
    for (const std::vector<Word> &line : Lines(page)) {
        std::vector<double> bars;
        std::string text;
        for (const Word &w : line) {
            const std::vector<std::string> cps = CodePoints(w.text);
            const double advance = (w.xMax - w.xMin) / static_cast<double>(cps.size());
            for (std::size_t k = 0; k < cps.size(); ++k)
                if (Bar(cps[k])) bars.push_back(w.xMin + (static_cast<double>(k) + 0.5) * advance);
            text += w.text + " ";
        }
        if (bars.size() < 2) {
            open = false;
            continue;
        }
        if (!open || blocks.back().bars.front().size() != bars.size()) blocks.push_back({{}, {}, text});
        open = true;
        blocks.back().bars.push_back(bars);
        blocks.back().rightEnds.push_back(line.back().xMax);
    }
    return blocks;
}

// The largest spread of one column's bars over the rows of the block, in points.
double Spread(const Block &b) {
    double worst = 0;
    for (std::size_t c = 0; c < b.bars.front().size(); ++c) {
        double lo = 1e9, hi = -1e9;
        for (const auto &row : b.bars) {
            lo = std::min(lo, row[c]);
            hi = std::max(hi, row[c]);
        }
        worst = std::max(worst, hi - lo);
    }
    return worst;
}

// ---- The conversions ---------------------------------------------------------------------------

struct Document {
    std::string stem, path;
};

// The conversions are made once, for all the checks (one test: ctest runs each test in a process
// of its own).
class LayoutPdf : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        if (OnPath({"soffice"}).empty() || OnPath({"pdftotext"}).empty() || OnPath({"pdffonts"}).empty()) return;
        dir_ = new ScratchDir;
        const fs::path d = dir_->path();
        docs_ = {{"short", kSamples + "short.vw3"}, {"letter", kSamples + "letter.vw3"}, {"report", kSamples + "report.vw3"}};
        for (const auto &[stem, bytes] : std::vector<std::pair<std::string, std::string>>{
                 {"box", BoxDocument()}, {"table", TableDocument()}, {"list", ListDocument()}, {"wide", WideDocument()}}) {
            WriteFile(d / (stem + ".vw3"), bytes);
            docs_.push_back({stem, d / (stem + ".vw3")});
        }
        std::vector<std::string> args = {"odt", "--force", "-o", d / "odt"};
        for (const Document &doc : docs_) args.push_back(doc.path);
        fs::create_directories(d / "odt");
        const Result made = Vw3(args);
        ASSERT_EQ(made.code, 0) << made.err;
        // The reading choice: prose proportional, the box and the table still in fixed pitch.
        const Result proportional =
            Vw3({"odt", "--font", "proportional", "-o", d / "odt/report-proportional.odt", kSamples + "report.vw3"});
        ASSERT_EQ(proportional.code, 0) << proportional.err;
        docs_.push_back({"report-proportional", kSamples + "report.vw3"});
        std::vector<std::string> odts, docxs;
        for (const Document &doc : docs_) {
            odts.push_back(d / ("odt/" + doc.stem + ".odt"));
            docxs.push_back(d / ("docx/" + doc.stem + ".docx"));
        }
        ASSERT_NO_FATAL_FAILURE(LibreOffice("pdf", odts, d / "pdf"));
        ASSERT_NO_FATAL_FAILURE(LibreOffice("docx", odts, d / "docx"));
        ASSERT_NO_FATAL_FAILURE(LibreOffice("pdf", docxs, d / "docx-pdf"));

        // The report's page for a look, beside the test in the build tree.
        const fs::path keep = QXVW3_ARTEFACT_DIR;
        fs::create_directories(keep);
        for (const char *from : {"pdf", "docx-pdf"}) {
            const fs::path pdf = d / (std::string(from) + "/report.pdf");
            if (!fs::exists(pdf)) continue;
            const std::string name = std::string("report-") + from;
            fs::copy_file(pdf, keep / (name + ".pdf"), fs::copy_options::overwrite_existing);
            hosttest::Run("pdftoppm", {"-r", "80", "-png", "-f", "1", "-l", "1", "-singlefile", pdf, keep / name});
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        if (dir_ == nullptr) GTEST_SKIP() << "soffice or poppler-utils (pdftotext, pdffonts) is not installed";
    }

    static void LibreOffice(const std::string &filter, const std::vector<std::string> &files, const fs::path &outDir) {
        const Result r = hosttest::ConvertWithSoffice(filter, files, outDir, dir_->path() / "profile");
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }

    // The PDF of a document by way of "pdf" (the ODT printed) or "docx-pdf" (the DOCX printed).
    static fs::path Pdf(const std::string &way, const std::string &stem) { return dir_->path() / (way + "/" + stem + ".pdf"); }

    static ScratchDir *dir_;
    static std::vector<Document> docs_;
};

ScratchDir *LayoutPdf::dir_ = nullptr;
std::vector<Document> LayoutPdf::docs_;

const std::vector<std::string> kWays = {"pdf", "docx-pdf"};

void EveryColumnOfEveryDrawnBlockAtOneX() {
    // The blocks each document must show, at least: its boxes and tables.
    const std::map<std::string, std::size_t> blocksAtLeast = {
        {"report", 2}, {"report-proportional", 2}, {"box", 1}, {"table", 1}, {"wide", 1}};
    for (const std::string &way : kWays) {
        for (const Document &doc : LayoutPdf::docs_) {
            SCOPED_TRACE(way + " " + doc.stem);
            ASSERT_TRUE(fs::exists(LayoutPdf::Pdf(way, doc.stem))) << "LibreOffice made no PDF";
            std::size_t blocks = 0;
            for (const PdfPage &page : ReadPdf(LayoutPdf::Pdf(way, doc.stem))) {
                for (const Block &b : Blocks(page)) {
                    ++blocks;
                    const double spread = Spread(b);
                    std::printf("%s %s block %zu: %zu rows, %zu columns, bars' x spread %.2f pt\n", way.c_str(),
                                doc.stem.c_str(), blocks, b.bars.size(), b.bars.front().size(), spread);
                    EXPECT_LE(spread, kTolerance) << b.first;
                    // The border's right end meets the last bar: every row ends at one x.
                    const auto [lo, hi] = std::minmax_element(b.rightEnds.begin(), b.rightEnds.end());
                    EXPECT_LE(*hi - *lo, kTolerance) << "rows end apart: " << b.first;
                }
            }
            const auto want = blocksAtLeast.find(doc.stem);
            if (want != blocksAtLeast.end()) {
                EXPECT_GE(blocks, want->second);
            }
        }
    }
}

void AListLinedUpByBlanksStaysLinedUp() {
    for (const std::string &way : kWays) {
        SCOPED_TRACE(way);
        const std::vector<PdfPage> pages = ReadPdf(LayoutPdf::Pdf(way, "list"));
        ASSERT_FALSE(pages.empty());
        // The rows: their first words; the second and third columns' words start at one x.
        const std::vector<std::string> firsts = {"Apples", "Wide", "iiiiiiii", "Plums"};
        std::vector<double> second, third;
        for (const std::vector<Word> &line : Lines(pages[0])) {
            if (std::find(firsts.begin(), firsts.end(), line.front().text) == firsts.end()) continue;
            const std::size_t skip = line.front().text == "Wide" ? 1 : 0; // "Wide Mangoes"
            ASSERT_EQ(line.size(), 3 + skip) << line.front().text;
            second.push_back(line[1 + skip].xMin);
            third.push_back(line[2 + skip].xMin);
        }
        ASSERT_EQ(second.size(), firsts.size());
        for (const auto *column : {&second, &third}) {
            const auto [lo, hi] = std::minmax_element(column->begin(), column->end());
            EXPECT_LE(*hi - *lo, kTolerance);
        }
        // Twelve columns between the second and the third: at 10 characters per inch, 86.4 pt.
        EXPECT_NEAR(third[0] - second[0], 86.4, kTolerance);
    }
}

void EveryWordOnThePaperAndTheWidePageWhole() {
    for (const std::string &way : kWays) {
        SCOPED_TRACE(way);
        for (const Document &doc : LayoutPdf::docs_) {
            SCOPED_TRACE(doc.stem);
            const std::vector<PdfPage> pages = ReadPdf(LayoutPdf::Pdf(way, doc.stem));
            ASSERT_FALSE(pages.empty());
            for (const PdfPage &page : pages) {
                for (const Word &w : page.words) {
                    EXPECT_GE(w.xMin, 0.0) << w.text;
                    EXPECT_LE(w.xMax, page.width) << w.text;
                }
            }
        }
        // The 100 columns condensed in the text area of a portrait page: the last word of the
        // long line on the line itself, within the right margin. A column is 0.6 em of the face:
        // 4.32 pt at 7.2 pt; DOCX holds sizes in half points, so its 7.2 pt comes back as 7 (the
        // columns still one face's, narrower).
        const double column = way == "pdf" ? 4.32 : 4.2;
        const std::vector<PdfPage> wide = ReadPdf(LayoutPdf::Pdf(way, "wide"));
        ASSERT_FALSE(wide.empty());
        EXPECT_LT(wide[0].width, wide[0].height) << "portrait";
        bool found = false;
        for (const std::vector<Word> &line : Lines(wide[0])) {
            if (line.back().text != "LAST") continue;
            found = true;
            EXPECT_EQ(line.front().text, "word1") << "the line did not wrap";
            EXPECT_LE(line.back().xMax, wide[0].width - 72 + kTolerance);
            // 99 columns from the left margin.
            EXPECT_NEAR(line.back().xMax - line.front().xMin, 99 * column, kTolerance);
        }
        EXPECT_TRUE(found) << "no line ends with LAST";
    }
}

void SetInLiberationMono() {
    for (const std::string &way : kWays) {
        for (const Document &doc : LayoutPdf::docs_) {
            SCOPED_TRACE(way + " " + doc.stem);
            const Result r = hosttest::Run("pdffonts", {LayoutPdf::Pdf(way, doc.stem)});
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_NE(r.out.find("LiberationMono"), std::string::npos) << r.out;
            // No other face in fixed pitch; the prose in the proportional one when chosen.
            if (doc.stem == "report-proportional") {
                EXPECT_NE(r.out.find("LiberationSerif"), std::string::npos) << r.out;
            } else {
                EXPECT_EQ(r.out.find("Serif"), std::string::npos) << r.out;
            }
        }
    }
}

TEST_F(LayoutPdf, PrintedFromTheOdtAndFromItsDocx) {
    {
        SCOPED_TRACE("EveryColumnOfEveryDrawnBlockAtOneX");
        EveryColumnOfEveryDrawnBlockAtOneX();
    }
    {
        SCOPED_TRACE("AListLinedUpByBlanksStaysLinedUp");
        AListLinedUpByBlanksStaysLinedUp();
    }
    {
        SCOPED_TRACE("EveryWordOnThePaperAndTheWidePageWhole");
        EveryWordOnThePaperAndTheWidePageWhole();
    }
    {
        SCOPED_TRACE("SetInLiberationMono");
        SetInLiberationMono();
    }
}

} // namespace
} // namespace qxvw3::packagetest

// The packages as their readers see them, made by the vw3 tool as a user runs it: LibreOffice
// (headless) opens every ODT, its HTML export holds the document's words, attributes and indents,
// its PDF shows each header and footer on the pages it names with the page numbers filled in;
// epubcheck validates every EPUB. And the tool's side: -o DIR with the right extensions, -j,
// standard input, SOURCE_DATE_EPOCH.
//
// soffice exits 0 even when it could not load a file, so every run is judged by what it wrote.
// Each run has a profile of its own (runs on one profile at the same time fail), and converts
// all its files at once.
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/documents.h"
#include "package/zip_archive.h"
#include "package_reader.h"
#include "tests/host/random_document.h"
#include "tests/host/consumers.h"

namespace qxvw3::packagetest {
namespace {

namespace fs = std::filesystem;
using hosttest::OnPath;
using hosttest::ReadFile;
using hosttest::Ruler;
using hosttest::Result;
using hosttest::ScratchDir;
using hosttest::Vw3;
using hosttest::WriteFile;
using namespace std::string_literals; // documents hold zero bytes

// The path ends in a slash because sample names are appended to it directly: "report.vw3" gives
// SOURCE_DIR/samples/report.vw3.
const std::string kSamples = std::string(QXVW3_SOURCE_DIR) + "/samples/";

// The documents every test converts: the samples, a few made here, seeded random ones.
struct Inputs {
    // Both lists are filled in step, so stems[i] belongs to paths[i]. All outputs of a run land in
    // one directory, so no two stems may be the same.
    std::vector<std::string> paths; // to convert
    std::vector<std::string> stems; // their output names
};

const std::map<std::string, std::string> &Fixtures() {
    // Some literals are split because a hex escape takes every hex digit that follows: "\x12bold"
    // would swallow the b, and "\x1cdouble" the d. The pages text needs its s suffix, since a
    // plain literal would be cut at its first zero byte, right after "Odd head ". Every marked
    // word of the attributes text occurs once, and the attribute checks count on that.
    static const std::map<std::string, std::string> fixtures = {
        {"attributes", "plain \x12" "bold\x12 \x1d" "italic\x1d \x1f" "under\x1f x\x18" "sup\x18 y\x19" "sub\x19 \x1c"
                       "double\x1c end\x14\r\n"},
        {"layout", Ruler(4, 6, 24) + "one two three four five six seven eight nine ten\x14\r\n"},
        {"pages", "..HEADO Odd head \x00\x14\r\n..HEADE Even head \x00\x14\r\n..FOOT Foot page \x00 end\x14\r\n"
                  "first \x00\x14\r\n\x1a\x1aLsecond\x14\r\n\x1a\x1aLthird\x14\r\n..PAGE\x14\r\nfourth\x14\r\n"s},
    };
    return fixtures;
}

// Gives ten documents: three samples read where they stand in the source tree, three fixtures and
// four random ones written into dir. The paths point into dir, so the ScratchDir must outlive
// every conversion that uses them.
Inputs MakeInputs(const ScratchDir &dir) {
    Inputs in;
    for (const char *name : {"short", "letter", "report"}) {
        in.paths.push_back(kSamples + name + ".vw3");
        in.stems.push_back(name);
    }
    for (const auto &[name, bytes] : Fixtures()) {
        WriteFile(dir / (name + ".vw3"), bytes);
        in.paths.push_back(dir / (name + ".vw3"));
        in.stems.push_back(name);
    }
    // Fixed seeds give names such as random3 and random19; the LibreOffice test recognises these
    // documents by the "random" prefix, so keep it when adding more.
    for (uint32_t seed : {3u, 7u, 11u, 19u}) {
        const std::string name = "random" + std::to_string(seed);
        WriteFile(dir / (name + ".vw3"), hosttest::RandomDocument(seed, 4000));
        in.paths.push_back(dir / (name + ".vw3"));
        in.stems.push_back(name);
    }
    return in;
}

// vw3 FORMAT [extra] -o DIR inputs...; every output named after its input with the extension.
void ConvertAll(const std::string &format, const Inputs &in, const std::string &outDir,
                const std::vector<std::string> &extra = {}, const std::vector<std::string> &env = {}) {
    fs::create_directories(outDir);
    std::vector<std::string> args = {format};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--force", "-o", outDir});
    args.insert(args.end(), in.paths.begin(), in.paths.end());
    const Result r = Vw3(args, "", env);
    // A fatal failure returns from this helper only, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE; without that they would go on to read
    // outputs that were never written.
    ASSERT_EQ(r.code, 0) << r.err;
    for (const std::string &stem : in.stems) {
        const std::string extension = format == "html" ? ".html" : "." + format;
        EXPECT_TRUE(fs::is_regular_file(outDir + "/" + stem + extension)) << stem << extension;
    }
}

// soffice --convert-to filter over all the files at once, with a profile of its own.
void LibreOffice(const std::string &filter, const std::vector<std::string> &files, const std::string &outDir,
                 const std::string &profile) {
    const Result r = hosttest::ConvertWithSoffice(filter, files, outDir, profile);
    // Its status says nothing about the files; a failure to start at all it does show.
    ASSERT_EQ(r.code, 0) << r.out << r.err;
}

// ---- Text of documents ------------------------------------------------------------------------

bool HasClass(xmlNodePtr node, const std::set<std::string> &classes) {
    // xmlGetProp returns a copy that the caller owns, or null when there is no class attribute.
    // The text is moved into a std::string at once so that the copy can be freed before any return
    // below.
    xmlChar *value = xmlGetProp(node, BAD_CAST "class");
    if (value == nullptr) return false;
    const std::string list(reinterpret_cast<const char *>(value));
    xmlFree(value);
    std::size_t start = 0;
    while (start < list.size()) {
        const std::size_t end = std::min(list.find(' ', start), list.size());
        // Whole names are compared, not parts of them: class "page-header first" matches
        // "page-header", while "subheader" does not match "header". Two blanks in a row give an
        // empty name, which matches only if the set holds one.
        if (classes.count(list.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

// Text without any white space (blanks, hard spaces, line ends) in it.
std::string Squeezed(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed, and then the byte 0xC2 would be negative and never equal the
        // constant below. The cast makes the comparison work on every platform.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
        // A hard space is the two bytes C2 A0 in UTF-8, and both must go. C2 alone also begins
        // other characters, so it is dropped only when A0 follows; the bound check covers a C2 at
        // the very end of the text.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
            ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// The runs of body text of vw3's HTML, in order, white space removed: headers, footers, page
// numbers, commands and rulers left out (the ODT has no commands; LibreOffice's HTML shows the
// headers of one page only and fills in page numbers its own way).
void BodyRuns(xmlNodePtr node, std::vector<std::string> &runs) {
    static const std::set<std::string> kLeftOut = {"page-header", "page-footer", "header", "footer",
                                                   "command",     "ruler",       "page-number"};
    // Walks a node and its following siblings and recurses into children, which gives the runs in
    // document order. Each text node makes one run, so a word split by an attribute becomes two
    // runs; MissingRuns still finds them, as white space is gone from both sides.
    for (xmlNodePtr n = node; n != nullptr; n = n->next) {
        if (n->type == XML_TEXT_NODE) {
            const std::string run = Squeezed(reinterpret_cast<const char *>(n->content));
            if (!run.empty()) runs.push_back(run);
        } else if (n->type == XML_ELEMENT_NODE && !HasClass(n, kLeftOut)) {
            BodyRuns(n->children, runs);
        } else if (n->type == XML_ELEMENT_NODE) {
            // The empty run only marks the gap: MissingRuns passes over it, and it adds nothing to
            // the count of letters.
            runs.emplace_back(); // a boundary: what LibreOffice shows there may run into the next word
        }
    }
}

xmlNodePtr Body(xmlDocPtr doc) {
    // The loop starts at null for a document without a root, so such a document gives null, as
    // does one without a body. htmlDocPtr and xmlDocPtr are the same type in libxml2, so this
    // serves both parsers.
    for (xmlNodePtr n = xmlDocGetRootElement(doc) ? xmlDocGetRootElement(doc)->children : nullptr; n != nullptr; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST "body") == 0) return n;
    return nullptr;
}

// Joins the text of all descendants, which lets a phrase be found even when elements split it.
// xmlNodeGetContent allocates its result, so it is copied and then freed here.
std::string NodeText(xmlNodePtr node) {
    xmlChar *text = xmlNodeGetContent(node);
    std::string out = text != nullptr ? reinterpret_cast<const char *>(text) : "";
    xmlFree(text);
    return out;
}

htmlDocPtr ReadHtml(const std::string &html) {
    // The HTML parser accepts markup that is not well-formed XML and gives element names in lower
    // case, which the comparisons with "p", "b" or "body" need. The caller owns the document and
    // frees it with xmlFreeDoc.
    return htmlReadMemory(html.data(), static_cast<int>(html.size()), "lo.html", "UTF-8",
                          HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
}

// Where the runs of the reference are missing from text, in order: empty when all are there.
std::string MissingRuns(const std::vector<std::string> &runs, const std::string &text) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].empty()) continue;
        // Each search starts where the last match ended, so the runs must appear in order and may
        // not share letters. For runs "ab" and "b" in the text "ab", the first match moves at to 2
        // and the second run is reported missing. Extra text between runs is allowed.
        const std::size_t found = text.find(runs[i], at);
        if (found == std::string::npos) {
            std::string context = text.substr(at, 120);
            return "run " + std::to_string(i) + " '" + runs[i] + "' not found after: '" + context + "'";
        }
        at = found + runs[i].size();
    }
    return {};
}

// The names of the elements around each occurrence of word in the body.
void Ancestors(xmlNodePtr node, const std::string &word, std::vector<std::string> &path,
               std::vector<std::set<std::string>> &found) {
    // path works as a stack during the walk: a name is pushed before its children are visited and
    // popped after, so at a text node it holds exactly the elements around it, below the node
    // where the caller started. A text node that holds the word twice is still recorded once.
    for (xmlNodePtr n = node; n != nullptr; n = n->next) {
        if (n->type == XML_TEXT_NODE && std::string(reinterpret_cast<const char *>(n->content)).find(word) != std::string::npos) {
            // The names are copied as a set because path changes as soon as the walk goes on.
            // Order and repeats are lost, which is enough for asking whether the word is inside an
            // element.
            found.emplace_back(path.begin(), path.end());
        } else if (n->type == XML_ELEMENT_NODE) {
            path.emplace_back(reinterpret_cast<const char *>(n->name));
            Ancestors(n->children, word, path, found);
            path.pop_back();
        }
    }
}

// The paragraph that holds word: its style attribute, as lengths in inches by property.
std::map<std::string, double> ParagraphStyle(xmlNodePtr node, const std::string &word) {
    // Searches depth first and returns the first paragraph that has both the word and lengths in
    // inches. An empty map means not found, so a matching paragraph nested in another element, but
    // without such lengths, does not stop the search among the siblings that follow.
    for (xmlNodePtr n = node; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcmp(n->name, BAD_CAST "p") == 0 && NodeText(n).find(word) != std::string::npos) {
            std::map<std::string, double> lengths;
            xmlChar *style = xmlGetProp(n, BAD_CAST "style");
            const std::string s = style != nullptr ? reinterpret_cast<const char *>(style) : "";
            xmlFree(style);
            // Only values in inches are picked up: "margin-left: 0.5in; color: red" gives
            // margin-left 0.5 and nothing else. If the export used another unit the map would lack
            // the property, and the indent test would fail on its count checks rather than compare
            // wrong numbers.
            static const std::regex kLength("([a-z-]+):\\s*(-?[0-9.]+)in");
            for (std::sregex_iterator it(s.begin(), s.end(), kLength), end; it != end; ++it)
                lengths[(*it)[1]] = std::stod((*it)[2]);
            return lengths;
        }
        std::map<std::string, double> inner = ParagraphStyle(n->children, word);
        if (!inner.empty()) return inner;
    }
    return {};
}

// ---- LibreOffice: words, attributes, indents ---------------------------------------------------

TEST(LibreOffice, OpensEveryPackageWithItsWordsAttributesAndIndents) {
    if (OnPath({"soffice"}).empty()) GTEST_SKIP() << "soffice (libreoffice-writer-nogui) is not installed";
    ScratchDir dir;
    const Inputs in = MakeInputs(dir);
    ASSERT_NO_FATAL_FAILURE(ConvertAll("odt", in, dir / "odt", {"-j", "4"}));
    ASSERT_NO_FATAL_FAILURE(ConvertAll("html", in, dir / "reference"));
    std::vector<std::string> odts;
    for (const std::string &stem : in.stems) odts.push_back(dir / ("odt/" + stem + ".odt"));
    ASSERT_NO_FATAL_FAILURE(LibreOffice("html", odts, dir / "lo", dir / "profile"));

    std::map<std::string, htmlDocPtr> exported;
    for (const std::string &stem : in.stems) {
        SCOPED_TRACE(stem);
        const fs::path html = dir / ("lo/" + stem + ".html");
        ASSERT_TRUE(fs::is_regular_file(html)) << "LibreOffice did not load " << stem << ".odt";
        htmlDocPtr lo = ReadHtml(ReadFile(html));
        ASSERT_NE(lo, nullptr);
        exported[stem] = lo;
        ASSERT_NE(Body(lo), nullptr);

        const std::string reference = ReadFile(dir / ("reference/" + stem + ".html"));
        xmlDocPtr ref = xmlReadMemory(reference.data(), static_cast<int>(reference.size()), "ref.html", "UTF-8",
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        ASSERT_NE(ref, nullptr);
        std::vector<std::string> runs;
        BodyRuns(Body(ref)->children, runs);
        xmlFreeDoc(ref);
        std::size_t letters = 0;
        for (const std::string &r : runs) letters += r.size();
        if (stem.rfind("random", 0) != 0) {
            EXPECT_GT(letters, 10u);
        }
        EXPECT_EQ(MissingRuns(runs, Squeezed(NodeText(Body(lo)))), "");
    }

    struct Attribute {
        const char *word, *element;
    };
    const htmlDocPtr attributes = exported.at("attributes");
    for (const Attribute &a : {Attribute{"bold", "b"}, Attribute{"italic", "i"}, Attribute{"under", "u"},
                               Attribute{"sup", "sup"}, Attribute{"sub", "sub"}, Attribute{"double", "u"}}) {
        std::vector<std::string> path;
        std::vector<std::set<std::string>> found;
        Ancestors(Body(attributes)->children, a.word, path, found);
        ASSERT_EQ(found.size(), 1u) << a.word;
        EXPECT_TRUE(found[0].count(a.element)) << a.word << " is not inside <" << a.element << ">";
        for (const char *other : {"b", "i", "u", "sup", "sub"})
            if (std::string(other) != a.element) {
                EXPECT_FALSE(found[0].count(other)) << a.word << " inside <" << other << ">";
            }
    }
    {
        std::vector<std::string> path;
        std::vector<std::set<std::string>> found;
        Ancestors(Body(attributes)->children, "plain", path, found);
        ASSERT_EQ(found.size(), 1u);
        for (const char *other : {"b", "i", "u", "sup", "sub"}) EXPECT_FALSE(found[0].count(other)) << other;
    }

    // Indents in inches, a column being 144 twips (a tenth of an inch): the memo's ruler puts the
    // left indent at column 5, the first line at 15 and the boundary at 60 (so 8.5 - 6.0 - 1 - 1
    // inches of page and margins on the right); the layout fixture's at 4, 10 and 24.
    struct Indents {
        const char *stem, *word;
        double left, indent, right;
    };
    for (const Indents &c : {Indents{"short", "coffee", 0.5, 1.0, 0.5}, Indents{"layout", "one two", 0.4, 0.6, 4.1}}) {
        SCOPED_TRACE(c.stem);
        const std::map<std::string, double> style = ParagraphStyle(Body(exported.at(c.stem))->children, c.word);
        ASSERT_TRUE(style.count("margin-left") && style.count("text-indent") && style.count("margin-right"))
            << "no indents on the paragraph of '" << c.word << "'";
        EXPECT_NEAR(style.at("margin-left"), c.left, 0.01);
        EXPECT_NEAR(style.at("text-indent"), c.indent, 0.01);
        EXPECT_NEAR(style.at("margin-right"), c.right, 0.01);
    }
    for (auto &[stem, doc] : exported) xmlFreeDoc(doc);
}

// ---- LibreOffice: pages, headers, footers, page numbers -----------------------------------------

std::string Collapsed(const std::string &text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // A blank is only remembered here and written when the next visible character arrives.
            // Leading blanks are dropped because out is still empty, trailing ones because nothing
            // follows: "  a \n b " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

// pdftotext's text of each page, blanks collapsed.
std::vector<std::string> Pages(const std::string &pdf) {
    const Result r = hosttest::Run("pdftotext", {pdf, "-"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> pages;
    std::size_t start = 0;
    // pdftotext ends every page with a form feed, the last one included, so each form feed closes
    // one page and the text after the last is not counted as a page. An empty page still gives an
    // entry, which keeps the index equal to the page number less one.
    for (std::size_t ff; (ff = r.out.find('\f', start)) != std::string::npos; start = ff + 1)
        pages.push_back(Collapsed(r.out.substr(start, ff - start)));
    return pages;
}

TEST(LibreOffice, HeadersAndFootersOnThePagesTheyNameWithTheirPageNumbers) {
    if (OnPath({"soffice"}).empty()) GTEST_SKIP() << "soffice (libreoffice-writer-nogui) is not installed";
    if (OnPath({"pdftotext"}).empty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    ScratchDir dir;
    const Inputs in = MakeInputs(dir);
    ASSERT_NO_FATAL_FAILURE(ConvertAll("odt", in, dir / "odt"));
    const std::vector<std::string> stems = {"report", "letter", "pages"};
    std::vector<std::string> odts;
    for (const std::string &stem : stems) odts.push_back(dir / ("odt/" + stem + ".odt"));
    ASSERT_NO_FATAL_FAILURE(LibreOffice("pdf", odts, dir / "pdf", dir / "profile"));

    struct PageCase {
        const char *stem;
        std::size_t page; // from 1
        std::vector<std::string> shown, notShown;
    };
    const std::string reportHead = "Damp survey: the Old Granary, Falmouth";
    const std::string letterHead = "Harwood & Finch, Chartered Surveyors";
    const std::string letterFoot = "Harwood & Finch, 14 Mill Lane, Bristol BS1 4DJ";
    const std::vector<PageCase> cases = {
        // The report: its header on odd pages, its footer on even ones, with the page number.
        {"report", 1, {reportHead, "DAMP SURVEY: THE OLD GRANARY", "Summary"}, {"draft for comment"}},
        {"report", 2, {"- draft for comment - page 2", "Recommendations"}, {reportHead, "Summary"}},
        // The letter: a centred header on even pages, a footer on odd ones.
        {"letter", 1, {letterFoot, "Dear Ms. Whitcombe,"}, {letterHead}},
        {"letter", 2, {letterHead}, {letterFoot}},
        // Every page its footer with its own number; odd and even headers; body on its page.
        {"pages", 1, {"Odd head 1", "first 1", "Foot page 1 end"}, {"Even head", "second"}},
        {"pages", 2, {"Even head 2", "second", "Foot page 2 end"}, {"Odd head", "first", "third"}},
        {"pages", 3, {"Odd head 3", "third", "Foot page 3 end"}, {"Even head", "second", "fourth"}},
        {"pages", 4, {"Even head 4", "fourth", "Foot page 4 end"}, {"Odd head", "third"}},
    };
    const std::map<std::string, std::size_t> pageCount = {{"report", 2}, {"letter", 2}, {"pages", 4}};
    std::map<std::string, std::vector<std::string>> pages;
    for (const std::string &stem : stems) {
        const fs::path pdf = dir / ("pdf/" + stem + ".pdf");
        ASSERT_TRUE(fs::is_regular_file(pdf)) << "LibreOffice did not load " << stem << ".odt";
        pages[stem] = Pages(pdf);
        EXPECT_EQ(pages[stem].size(), pageCount.at(stem)) << stem;
    }
    for (const PageCase &c : cases) {
        SCOPED_TRACE(std::string(c.stem) + " page " + std::to_string(c.page));
        ASSERT_LE(c.page, pages[c.stem].size());
        const std::string &text = pages[c.stem][c.page - 1];
        for (const std::string &s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << s << "\nin: " << text;
        for (const std::string &s : c.notShown) EXPECT_EQ(text.find(s), std::string::npos) << s << "\nin: " << text;
    }
}

// ---- epubcheck ------------------------------------------------------------------------------

TEST(Epubcheck, ValidatesEveryBook) {
    const std::string jar = "/usr/share/java/epubcheck.jar";
    if (OnPath({"java"}).empty() || !fs::exists(jar)) GTEST_SKIP() << "epubcheck (and java) is not installed";
    ScratchDir dir;
    const Inputs in = MakeInputs(dir);
    ASSERT_NO_FATAL_FAILURE(ConvertAll("epub", in, dir / "epub", {"-j", "4"}));
    // One Java process per book, four at a time.
    std::vector<std::future<Result>> runs;
    std::vector<Result> results;
    for (const std::string &stem : in.stems) {
        runs.push_back(std::async(std::launch::async, [&, stem] {
            return hosttest::Run("java", {"-jar", jar, dir / ("epub/" + stem + ".epub")});
        }));
        if (runs.size() == 4) {
            for (auto &r : runs) results.push_back(r.get());
            runs.clear();
        }
    }
    for (auto &r : runs) results.push_back(r.get());
    ASSERT_EQ(results.size(), in.stems.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(in.stems[i]);
        EXPECT_EQ(results[i].code, 0) << results[i].out << results[i].err;
        const std::string all = results[i].out + results[i].err;
        EXPECT_NE(all.find("0 fatals / 0 errors / 0 warnings"), std::string::npos) << all;
    }
}

// ---- The tool ---------------------------------------------------------------------------------

std::vector<std::string> Formats() { return {"odt", "epub"}; }

// Three runs over the same untouched inputs must agree byte for byte. This would fail if the order
// in which parallel jobs finish, or the time of the run, found its way into a package.
TEST(Vw3Packages, SameBytesSerialInParallelAndAgain) {
    ::unsetenv("SOURCE_DATE_EPOCH");
    ScratchDir dir;
    const Inputs in = MakeInputs(dir);
    for (const std::string &f : Formats()) {
        SCOPED_TRACE(f);
        ASSERT_NO_FATAL_FAILURE(ConvertAll(f, in, dir / (f + "-serial")));
        ASSERT_NO_FATAL_FAILURE(ConvertAll(f, in, dir / (f + "-parallel"), {"-j", "4"}));
        ASSERT_NO_FATAL_FAILURE(ConvertAll(f, in, dir / (f + "-again")));
        for (const std::string &stem : in.stems) {
            const std::string name = "/" + stem + "." + f;
            const std::string serial = ReadFile(dir / (f + "-serial") + name);
            // Two broken outputs could be equal too, so the serial one must first read as an
            // archive with at least one entry.
            EXPECT_FALSE(ReadZip(serial).empty()) << stem;
            EXPECT_EQ(ReadFile(dir / (f + "-parallel") + name), serial) << stem;
            EXPECT_EQ(ReadFile(dir / (f + "-again") + name), serial) << stem;
        }
    }
}

TEST(Vw3Packages, StandardInputAndStandardOutput) {
    ::unsetenv("SOURCE_DATE_EPOCH");
    ScratchDir dir;
    const std::string report = kSamples + "report.vw3";
    for (const std::string &f : Formats()) {
        SCOPED_TRACE(f);
        const std::string fromFile = dir / ("file." + f), fromStdin = dir / ("stdin." + f), piped = dir / ("piped." + f);
        ASSERT_EQ(Vw3({f, "-o", fromFile, report}).code, 0);
        const Result in = Vw3({f, "-o", fromStdin, "-"}, report);
        ASSERT_EQ(in.code, 0) << in.err;
        hosttest::Spawn spawn;
        spawn.stdinPath = report;
        spawn.stdoutPath = piped;
        const Result out = Vw3({f, "-"}, spawn);
        ASSERT_EQ(out.code, 0) << out.err;
        EXPECT_EQ(ReadFile(piped), ReadFile(fromStdin)) << "standard output and -o give the same package";
        // The same document: only the dates tell a file from standard input; both are titled
        // by the document's first line.
        const std::vector<Entry> a = ReadZip(ReadFile(fromFile)), b = ReadZip(ReadFile(fromStdin));
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].name, b[i].name);
            if (a[i].name == "meta.xml" || a[i].name == "OEBPS/content.opf") {
                for (const Entry *e : {&a[i], &b[i]})
                    EXPECT_NE(e->data.find("<dc:title>DAMP SURVEY: THE OLD GRANARY</dc:title>"), std::string::npos)
                        << e->data;
                continue;
            }
            if (f == "odt") {
                EXPECT_EQ(a[i].data, b[i].data) << a[i].name;
            }
        }
        // A document without a line of words is titled by its file name, here standard input's.
        const std::string blank = dir / ("blank." + f);
        WriteFile(dir / "blank.vw3", "\x14\r\n\x14\r\n");
        const Result none = Vw3({f, "--force", "-o", blank, "-"}, dir / "blank.vw3");
        ASSERT_EQ(none.code, 0) << none.err;
        bool titled = false;
        for (const Entry &e : ReadZip(ReadFile(blank)))
            if (e.name == "meta.xml" || e.name == "OEBPS/content.opf")
                titled = e.data.find("<dc:title>standard input</dc:title>") != std::string::npos;
        EXPECT_TRUE(titled);
    }
}

TEST(Vw3Packages, DatesFromSourceDateEpochElseTheFilesTime) {
    ::unsetenv("SOURCE_DATE_EPOCH");
    ScratchDir dir;
    const std::string memo = dir / "memo.vw3";
    WriteFile(memo, std::string("A memo.\x14\r\n"));
    // The file gets a fixed modification time, so the expected dates do not depend on when the
    // test runs.
    const struct utimbuf times{1234567890, 1234567890};
    ASSERT_EQ(::utime(memo.c_str(), &times), 0);
    struct Case {
        std::vector<std::string> env;
        int64_t seconds;
        const char *iso;
    };
    // The three cases fix the rule: a set variable wins over the file's time, and an empty one
    // counts as not set. The same moment is given as seconds for the zip headers and as ISO text
    // for the metadata.
    const std::vector<Case> cases = {
        {{}, 1234567890, "2009-02-13T23:31:30Z"},
        {{"SOURCE_DATE_EPOCH=1000000000"}, 1000000000, "2001-09-09T01:46:40Z"},
        {{"SOURCE_DATE_EPOCH="}, 1234567890, "2009-02-13T23:31:30Z"},
    };
    for (const Case &c : cases) {
        for (const std::string &f : Formats()) {
            SCOPED_TRACE(f + (c.env.empty() ? "" : " " + c.env[0]));
            const std::string out = dir / ("memo." + f);
            const Result r = Vw3({f, "-o", out, memo}, "", c.env);
            ASSERT_EQ(r.code, 0) << r.err;
            const std::string bytes = ReadFile(out);
            // Zip headers store time in steps of two seconds, so the wanted value goes through the
            // same conversion instead of being compared as seconds. Every entry must carry it, not
            // just the first.
            const package::DosTime want = package::ToDosTime(c.seconds);
            for (const LocalHeader &h : LocalHeaders(bytes)) {
                EXPECT_EQ(h.time, want.time) << h.name;
                EXPECT_EQ(h.date, want.date) << h.name;
            }
            const std::vector<Entry> entries = ReadZip(bytes);
            const Entry *meta = Find(entries, f == "odt" ? "meta.xml" : "OEBPS/content.opf");
            ASSERT_NE(meta, nullptr);
            // The search text runs from the end of the opening tag to the "<" of the closing one,
            // so the element must hold exactly this date, with no fraction of a second or other
            // zone after it.
            EXPECT_NE(meta->data.find(std::string(f == "odt" ? "<dc:date>" : "\"dcterms:modified\">") + c.iso + "<"),
                      std::string::npos)
                << meta->data;
        }
    }
}

TEST(Vw3Packages, ABadSourceDateEpochFailsTheInputAndWritesNothing) {
    ScratchDir dir;
    for (const std::string &f : Formats()) {
        // A word, a negative number and an exponent form: each must be refused as a whole. A
        // parser that stopped at the first odd character would read "1e9" as 1 and wrongly
        // succeed.
        for (const char *value : {"yesterday", "-1", "1e9"}) {
            SCOPED_TRACE(f + " " + value);
            const std::string out = dir / ("bad." + f);
            const Result r = Vw3({f, "-o", out, kSamples + "short.vw3"}, "", {std::string("SOURCE_DATE_EPOCH=") + value});
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("SOURCE_DATE_EPOCH"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(value), std::string::npos) << r.err;
            // All three values use the same output path, so a file left by any one of them fails
            // the test at that point.
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

} // namespace
} // namespace qxvw3::packagetest

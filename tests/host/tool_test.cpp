// vw3 end to end: the real tool, the real module, files on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/random_document.h"
#include "tests/host/tool_runner.h"

namespace qxvw3::hosttest {
namespace {

namespace fs = std::filesystem;

// The trailing slash on both directories matters, since file names are appended by plain
// concatenation. QXVW3_SOURCE_DIR must expand to a string literal, because it is joined to its
// neighbour by the preprocessor's literal pasting.
const std::string kSamples = QXVW3_SOURCE_DIR "/samples/";
const std::string kExpected = QXVW3_SOURCE_DIR "/tests/host/expected/";

// Takes the bare name: Sample("letter") gives kSamples + "letter.vw3". Tests also compare this
// path with what the tool prints, so it must be passed to the tool unchanged.
std::string Sample(const std::string &name) { return kSamples + name + ".vw3"; }

// ---- The samples, rendered and traced -----------------------------------------------------

struct SampleCase {
    const char *sample;
    std::vector<std::string> args; // format and options
    const char *expected;          // file under tests/host/expected
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a parameter. Without it
// the struct would be dumped as raw bytes, pointers included.
void PrintTo(const SampleCase &c, std::ostream *os) { *os << c.expected; }

// Carries only the parameter type; there is no set-up, because each case is a single run of the
// tool.
class SampleOutput : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleOutput, IsTheCheckedOutput) {
    const SampleCase &c = GetParam();
    // GetParam returns a const reference, so the arguments are copied before the sample's path is
    // added behind the format and options.
    std::vector<std::string> args = c.args;
    args.push_back(Sample(c.sample));
    const Result r = Vw3(args);
    EXPECT_EQ(r.code, 0) << r.err;
    // Exit code 0 is not enough: a warning or hint on standard error for one of the samples fails
    // the test as well.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, ReadFile(kExpected + c.expected)) << "vw3 " << ::testing::PrintToString(args);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SampleOutput,
    ::testing::Values(SampleCase{"short", {"text"}, "short.txt"}, SampleCase{"letter", {"text"}, "letter.txt"},
                      SampleCase{"report", {"text"}, "report.txt"},
                      SampleCase{"report", {"text", "--commands"}, "report.commands.txt"},
                      SampleCase{"letter", {"text", "--no-wrap"}, "letter.nowrap.txt"},
                      SampleCase{"short", {"html"}, "short.html"}, SampleCase{"letter", {"html"}, "letter.html"},
                      SampleCase{"report", {"html"}, "report.html"}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, and the
        // names must differ. The expected file serves as the source because no two cases share
        // one: "report.commands.txt" becomes "report_commands_txt". Two files differing only in
        // punctuation would collide.
        std::string name = std::string(info.param.expected);
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold.
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// vw3 trace prints the samples' committed traces byte for byte.
TEST(SampleTrace, IsTheCommittedTrace) {
    // The format is fixed here, so the name alone selects both files: "short" is read from
    // short.vw3 and compared with short.trace beside it.
    for (const char *name : {"short", "letter", "report"}) {
        const Result r = Vw3({"trace", Sample(name)});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, ReadFile(kSamples + name + ".trace")) << name;
    }
}

TEST(SampleTrace, StandardInputAndOutputAsDash) {
    const Result file = Vw3({"trace", Sample("letter")});
    // The second argument of Vw3 is the path of the file fed to standard input, not its contents.
    // The dash after -o stands for standard output and the last one for standard input. Equal
    // outputs also mean that the trace does not depend on the name of its input.
    const Result piped = Vw3({"trace", "-o", "-", "-"}, Sample("letter"));
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, file.out);
}

// ---- HTML is well-formed for any input ----------------------------------------------------

// Both of xmllint's parsers: the HTML one (which reports what HTML does not know, such as
// mis-nested elements, without failing) and the XML one, which allows no slip at all.
void ExpectWellFormed(const std::vector<std::string> &files) {
    // "--nonet" does not choose a parser: it leaves xmllint in its default XML mode and only bars
    // network access. It fills the mode's place in the argument list, so both rounds can be built
    // alike.
    for (const char *mode : {"--html", "--nonet"}) {
        std::vector<std::string> args{mode, "--noout"};
        args.insert(args.end(), files.begin(), files.end());
        const Result r = Run("xmllint", args);
        EXPECT_EQ(r.code, 0) << mode << "\n" << r.err;
        // For the --html round this is the deciding check, since mis-nesting is reported on
        // standard error while the exit code stays 0.
        EXPECT_EQ(r.err, "") << mode;
    }
}

TEST(Html, SamplesAreWellFormed) {
    ScratchDir dir;
    const Result r = Vw3({"html", "-o", dir.path().string(), Sample("short"), Sample("letter"), Sample("report")});
    // A fatal assertion, because after a failed conversion the three files named below might not
    // exist and xmllint would only report that.
    ASSERT_EQ(r.code, 0) << r.err;
    ExpectWellFormed({dir / "short.html", dir / "letter.html", dir / "report.html"});
}

TEST(Html, RandomDocumentsAreWellFormedUnderEveryOption) {
    ScratchDir dir;
    std::vector<std::string> inputs;
    // The range must match the loop further down that rebuilds the output names from the same
    // seeds. Naming the file after its seed lets a failure be traced back to the document.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        const std::string path = dir / ("random" + std::to_string(seed) + ".vw3");
        WriteFile(path, RandomDocument(seed));
        inputs.push_back(path);
    }
    const std::vector<std::vector<std::string>> variants = {{}, {"--commands"}, {"--charset", "UTF-8"}, {"--charset", "SHIFT_JIS"}};
    // Each set of options writes into its own directory, out0 to out3. The output names are the
    // same for all four, so in a shared directory a file left by one set could stand in for one
    // that the next failed to write.
    for (std::size_t v = 0; v < variants.size(); ++v) {
        const fs::path out = dir.path() / ("out" + std::to_string(v));
        fs::create_directory(out);
        // Random bytes on purpose: converted even where they do not look like a document.
        std::vector<std::string> args{"html", "--force", "-o", out.string()};
        args.insert(args.end(), variants[v].begin(), variants[v].end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        const Result r = Vw3(args);
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> outputs;
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            const std::string file = (out / ("random" + std::to_string(seed) + ".html")).string();
            const std::string html = ReadFile(file);
            // rfind with position 0 can match only at the very start, so this is a prefix test
            // that does not scan the rest of the file. The same idiom is used for messages further
            // down.
            EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u) << file;
            EXPECT_TRUE(html.ends_with("</body>\n</html>\n")) << file;
            outputs.push_back(file);
        }
        // xmllint's messages name a file but not the options that produced it; this adds them to
        // failures from the call below.
        SCOPED_TRACE(::testing::PrintToString(variants[v]));
        ExpectWellFormed(outputs);
    }
}

// ---- Parallel runs ------------------------------------------------------------------------

TEST(Jobs, ParallelOutputsEqualSerialOnes) {
    ScratchDir dir;
    std::vector<std::string> inputs{Sample("short"), Sample("letter"), Sample("report")};
    // Together with the three samples these 30 documents make 33 inputs. Their names must not
    // clash with the samples' or with each other, because several inputs share one output
    // directory.
    for (uint32_t seed = 100; seed < 130; ++seed) {
        const std::string path = dir / ("doc" + std::to_string(seed) + ".vw3");
        WriteFile(path, RandomDocument(seed, 20000));
        inputs.push_back(path);
    }
    for (const char *format : {"text", "html", "trace"}) {
        SCOPED_TRACE(format);
        const fs::path serial = dir.path() / (std::string(format) + ".serial");
        const fs::path parallel = dir.path() / (std::string(format) + ".parallel");
        fs::create_directory(serial);
        fs::create_directory(parallel);
        // The two argument lists may differ only in -j and the output directory; otherwise a
        // difference in the files would not be down to the parallel run.
        std::vector<std::string> a{format, "--force", "-o", serial.string()},
            b{format, "--force", "-j", "6", "-o", parallel.string()};
        a.insert(a.end(), inputs.begin(), inputs.end());
        b.insert(b.end(), inputs.begin(), inputs.end());
        const Result ra = Vw3(a), rb = Vw3(b);
        ASSERT_EQ(ra.code, 0) << ra.err;
        ASSERT_EQ(rb.code, 0) << rb.err;
        std::size_t files = 0;
        // The serial directory leads the walk, and each file in it is compared with the one of the
        // same name from the parallel run.
        for (const auto &entry : fs::directory_iterator(serial)) {
            ++files;
            EXPECT_EQ(ReadFile(entry.path()), ReadFile(parallel / entry.path().filename())) << entry.path();
        }
        // Guards the loop above against passing on too little: with an empty serial directory
        // nothing would be compared. One output per input is required, 33 here.
        EXPECT_EQ(files, inputs.size());

        // To standard output the documents come in the order given.
        std::vector<std::string> c{format, "--force"}, d{format, "--force", "--jobs", "5"};
        c.insert(c.end(), inputs.begin(), inputs.end());
        d.insert(d.end(), inputs.begin(), inputs.end());
        const Result rc = Vw3(c), rd = Vw3(d);
        EXPECT_EQ(rc.code, 0);
        EXPECT_EQ(rd.code, 0);
        // Two empty outputs would be equal too, so the comparison below means something only if
        // there is output.
        EXPECT_FALSE(rc.out.empty());
        // Equality of the whole stream covers order as well as content: a document finished early
        // by one of the 5 jobs must wait for those before it.
        EXPECT_EQ(rc.out, rd.out);
    }
}

// ---- Modes without conversion output ------------------------------------------------------

TEST(Modes, CountNullAndInfo) {
    const Result count = Vw3({"count", Sample("short")});
    EXPECT_EQ(count.code, 0);
    // 371 OutChar calls (367 bytes from 32 up and 4 line ends), one chunk per break.
    EXPECT_NE(count.out.find(" 371 characters,"), std::string::npos) << count.out;

    const Result null = Vw3({"html", "--null", Sample("letter"), Sample("report")});
    EXPECT_EQ(null.code, 0) << null.err;
    EXPECT_EQ(null.out, "");

    const Result info = Vw3({"info", Sample("letter")});
    EXPECT_EQ(info.code, 0) << info.err;
    // Each string ends in its newline, so a value has to match to the end of its line: "size
    // 20\n" is not found in a line that says 200. The text is looked for anywhere in the report,
    // so the order of lines is not checked.
    for (const char *line : {"  1  SaveData size  20\n", "  7  file type ids  1020\n", "  8  build date     \"Sep  2 1995\"\n",
                             "  9  build time     \"10:15:10\"\n", "  12 check value    0x51585733 (as expected)\n",
                             "  3  VwStreamRead        filled\n", "  16 (reserved)          null\n",
                             "  19 VwDoSpecial         filled\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    // The path is expected exactly as it was given on the command line. The size is that of the
    // sample file, so editing letter.vw3 means updating this line along with the expected outputs.
    EXPECT_NE(info.out.find(kSamples + "letter.vw3: 2252 bytes, type 120 \"Volkswriter\", fixed word 1, 2 layout lines\n"),
              std::string::npos)
        << info.out;
}

// --width: the document's columns scaled so that its widest boundary fits; a document that fits
// already is written as without it.
TEST(Width, ScalesTheLayoutToFit) {
    // Counts characters of UTF-8 text, not bytes, by skipping continuation bytes, whose top two
    // bits are 10. For C3 A9, C3 & 0xC0 is 0xC0 and counts, A9 & 0xC0 is 0x80 and does not, which
    // gives one column.
    auto columns = [](const std::string &line) {
        int n = 0;
        for (const char ch : line) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        return n;
    };
    for (const char *name : {"short", "letter", "report"}) {
        const std::string plain = Vw3({"text", Sample(name)}).out;
        // 300 columns is more than these samples need, so the output must be identical: the option
        // may narrow a layout but not widen it.
        EXPECT_EQ(Vw3({"text", "--width", "300", Sample(name)}).out, plain) << name;
        // Both widths have to be narrower than the layout of each sample, or the check below that
        // the output differs from the plain one would fail.
        for (const int width : {20, 40}) {
            const Result r = Vw3({"text", "--width", std::to_string(width), Sample(name)});
            ASSERT_EQ(r.code, 0) << r.err;
            std::size_t from = 0, lines = 0;
            // Walks the lines by their newlines: from is the start of the current line, nl its
            // end, and the count is raised after the body, hence lines + 1 in the message. Text
            // after the last newline is not measured.
            for (std::size_t nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1, ++lines)
                EXPECT_LE(columns(r.out.substr(from, nl - from)), width) << name << " line " << lines + 1;
            // Without a newline in the output the loop body would not run and no width would have
            // been checked.
            EXPECT_GT(lines, 0u);
            EXPECT_NE(r.out, plain) << name;
        }
    }
    // The memo's ruler puts the first line at column 15 and the others at column 5 of 60: at 30
    // columns they are at columns 7 and 2.
    const Result half = Vw3({"text", "--width", "30", Sample("short")});
    // 13 characters are seven blanks and the six of "To all". Column 15 of 60 scales to 15 * 30 /
    // 60 = 7.5 and is cut to 7, not rounded up to 8.
    EXPECT_EQ(half.out.substr(0, 13), "       To all") << half.out;
    const std::size_t second = half.out.find('\n') + 1;
    EXPECT_EQ(half.out.substr(second, 2), "  ") << half.out;
    // Together with the two blanks before it this pins the indent to exactly 2: 5 * 30 / 60 = 2.5,
    // cut down. Without this check an indent of 3 would pass as well.
    EXPECT_NE(half.out[second + 2], ' ') << half.out;
}

TEST(Modes, HelpListsOptionsAndExitCodes) {
    const Result r = Vw3({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char *text : {"-o, --output", "-j, --jobs", "--module", "--charset", "--force", "--width N", "--no-wrap",
                             "--color WHEN", "--commands", "--null", "Exit codes:", "  0  ok ", "  1  input failed ",
                             "  2  usage ", "  3  module "})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    // The whole output is compared, so a new version number has to be entered here too.
    EXPECT_EQ(Vw3({"--version"}).out, "vw3 (QXVW3) 1.0.0\n");
}

// The README's table of package groups names every package that tools/install-packages installs
// for the groups it shows (the build and test groups at least), so that a reader on another
// system knows what to get.
TEST(Setup, TheReadmeNamesEveryPackageOfItsGroups) {
    const std::string readme = ReadFile(QXVW3_SOURCE_DIR "/README.md");
    const std::string list = ReadFile(QXVW3_SOURCE_DIR "/tools/packages.txt");
    std::vector<std::string> shown;
    // A group starts with its name in brackets at the beginning of a line, and the search includes
    // the newline before it. In "\n[build]" at is 0 and end is 7, so the name starts at 2 and has
    // 7 - 0 - 2 = 5 characters.
    for (std::size_t at = 0; (at = list.find("\n[", at)) != std::string::npos;) {
        const std::size_t end = list.find(']', at);
        const std::string group = list.substr(at + 2, end - at - 2);
        // Must come before the continue below: it moves the search past this header, and without
        // it a group that has no README row would be found again endlessly.
        at = end;
        // Looks for the table row whose first cell is the group's name in backquotes. The position
        // found is that of the newline before the row. A group without a row is passed over, as
        // the README need not show them all.
        const std::size_t row = readme.find("\n| `" + group + "` |");
        if (row == std::string::npos) continue;
        shown.push_back(group);
        SCOPED_TRACE(group);
        // The row alone, without its newlines. The package names are searched only here, so a
        // mention elsewhere in the README does not count.
        const std::string line = readme.substr(row + 1, readme.find('\n', row + 1) - row - 1);
        // The installer script itself is asked for the packages, one per line, rather than reading
        // them from packages.txt, so the README is held against what the script really resolves.
        const Result r = hosttest::Run(QXVW3_SOURCE_DIR "/tools/install-packages", {"--list", group});
        ASSERT_EQ(r.code, 0) << r.err;
        std::size_t packages = 0;
        for (std::size_t from = 0, eol; (eol = r.out.find('\n', from)) != std::string::npos; from = eol + 1, ++packages) {
            const std::string name = r.out.substr(from, eol - from);
            // The backquotes on both sides force a whole name: a package called "zip" is not
            // satisfied by a cell that lists only `libzip-dev`.
            EXPECT_NE(line.find("`" + name + "`"), std::string::npos) << name << " is not in\n" << line;
        }
        // A group for which the script lists nothing would otherwise pass without a single
        // comparison.
        EXPECT_GT(packages, 0u);
    }
    // The loop skips groups it finds no row for, so a change in the table's layout could make it
    // check nothing. These two groups must have been reached.
    for (const char *group : {"build", "test"})
        EXPECT_NE(std::find(shown.begin(), shown.end(), group), shown.end()) << "no README row for " << group;
}

// ---- count: pages as a reader sees them ---------------------------------------------------

std::size_t FormFeeds(const std::string &text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\f')); }

TEST(Count, PagesAsAReaderSeesThemInSingularAndPlural) {
    struct Case {
        const char *what;
        std::string bytes;
        std::string line; // after "doc.vw3: "
        // Checked against the text output, and repeated in words at the end of line, so the two
        // must be changed together.
        std::size_t pages;
    };
    const std::vector<Case> cases = {
        {"one page, one character", "x", "1 chunk, 6 calls, 1 character, 0 command characters, 0 paragraph breaks, 1 page", 1},
        {"one page", "Hello world.\r\n",
         "1 chunk, 18 calls, 13 characters, 0 command characters, 0 paragraph breaks, 1 page", 1},
        {"a page break", "First page.\r\n\x1a\x1aLSecond page.\r\n",
         "2 chunks, 34 calls, 25 characters, 0 command characters, 0 paragraph breaks, 2 pages", 2},
        {"a page break with nothing after it", "Only page.\r\n\x1a\x1aL",
         "2 chunks, 20 calls, 11 characters, 0 command characters, 0 paragraph breaks, 1 page", 1},
        {"a page break and an empty line", "A\r\n\x1a\x1aL\x14",
         "3 chunks, 15 calls, 2 characters, 0 command characters, 1 paragraph break, 2 pages", 2},
        {"the page command", "First.\r\n..PAGE\r\nSecond.\r\n",
         "2 chunks, 31 calls, 15 characters, 6 command characters, 1 paragraph break, 2 pages", 2},
        {"three pages", "A\r\n\x1a\x1aLB\r\n\x1a\x1aLC",
         "3 chunks, 18 calls, 5 characters, 0 command characters, 0 paragraph breaks, 3 pages", 3},
        {"an empty document", "", "1 chunk, 5 calls, 0 characters, 0 command characters, 0 paragraph breaks, 1 page", 1},
    };
    ScratchDir dir;
    // One path is rewritten for each case. The tool prints it in front of the counts, so it is
    // kept as a string to build the expected line.
    const std::string doc = dir / "doc.vw3";
    for (const Case &c : cases) {
        WriteFile(doc, c.bytes);
        // --force keeps the recognition of documents out of this test: fragments as short as these
        // are counted whatever they look like.
        const Result count = Vw3({"count", "--force", doc});
        EXPECT_EQ(count.code, 0) << c.what << "\n" << count.err;
        EXPECT_EQ(count.out, doc + ": " + c.line + "\n") << c.what;
        // The text shows the same pages: one form feed between two of them.
        const Result text = Vw3({"text", "--force", doc});
        // A page break with nothing after it must put out no form feed: "Only page." gives 0 + 1 =
        // 1. An empty document likewise has no form feed and counts as one page.
        EXPECT_EQ(FormFeeds(text.out) + 1, c.pages) << c.what << "\n" << text.out;
    }
}

TEST(Count, SamplesAndTheirLayoutLines) {
    // The 371 characters are the same figure that the test of the modes looks for; a change to the
    // memo affects both.
    EXPECT_EQ(Vw3({"count", Sample("short")}).out,
              Sample("short") + ": 4 chunks, 390 calls, 371 characters, 0 command characters, 3 paragraph breaks, 1 page\n");
    for (const char *name : {"letter", "report"}) {
        const Result count = Vw3({"count", Sample(name)});
        // Only the end of the line is fixed, with the plural and the page count. The text below
        // must agree: two pages have one form feed between them.
        EXPECT_TRUE(count.out.ends_with(" paragraph breaks, 2 pages\n")) << count.out;
        EXPECT_EQ(FormFeeds(Vw3({"text", Sample(name)}).out), 1u) << name;
    }
    // The memo has one ruler.
    EXPECT_NE(Vw3({"info", Sample("short")}).out.find(Sample("short") + ": 386 bytes, type 120 \"Volkswriter\", fixed word 1, 1 layout line\n"),
              std::string::npos);
}

// ---- Standard input -----------------------------------------------------------------------

TEST(StandardInput, IsCalledSoInMessagesAndDocuments) {
    const std::string memo = Sample("short");
    // With "-" as input the tool has no path to print, so a fixed name takes its place wherever a
    // path would stand.
    EXPECT_TRUE(Vw3({"count", "-"}, memo).out.starts_with("standard input: 4 chunks, "));
    EXPECT_NE(Vw3({"info", "-"}, memo).out.find("\nstandard input: 386 bytes, "), std::string::npos);
    ScratchDir dir;
    // A document without a line of words is named after its file.
    WriteFile(dir / "no-words", "..PAGE\x14\r\n");
    EXPECT_NE(Vw3({"html", "-"}, dir / "no-words").out.find("<title>standard input</title>"), std::string::npos);
    // The length 16 is given because the header holds zero bytes, at the first of which a plain
    // literal would end. The literal is split after \x7F because E is a hexadecimal digit and
    // would otherwise be read as part of the escape.
    WriteFile(dir / "binary", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16) + std::string(200, 'x'));
    const Result binary = Vw3({"text", "-"}, dir / "binary");
    EXPECT_EQ(binary.code, 1);
    EXPECT_EQ(binary.err, "vw3: standard input: does not look like a Volkswriter 3 document (use --force to convert it anyway)\n");
    // The refusal comes before any conversion, so nothing may reach standard output.
    EXPECT_EQ(binary.out, "");
}

// ---- What is not a document ---------------------------------------------------------------

// Files that are clearly something else, by their first bytes.
std::vector<std::pair<std::string, std::string>> NonDocuments() {
    // Random bytes from a fixed seed. The standard defines the sequence of mt19937, so each call
    // returns the same files; the test relies on this, as it calls the function three times.
    std::string noise(8192, '\0');
    std::mt19937 rng(7);
    for (char &c : noise) c = static_cast<char>(rng() & 0xFF);
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character is followed by a zero byte, which is UTF-16 in little-endian order,
    // matching the mark FF FE. The braces are essential: std::string(c, '\0') would make c zero
    // bytes instead of these two.
    for (const char c : std::string("A letter, in UTF-16.\r\n")) utf16 += std::string{c, '\0'};
    // The headers contain zero bytes, so their lengths, 8, 8 and 16, are spelled out and have to
    // be changed with the literals. Noise follows the archive and picture headers in place of
    // compressed data.
    return {
        {"program.vw3", std::string("\x7F" "ELF\x02\x01\x01\0", 8) + std::string(500, '\0')},
        {"archive.vw3", std::string("\x1F\x8B\x08\0\0\0\0\0", 8) + noise.substr(0, 1000)},
        {"picture.vw3", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + noise.substr(0, 300)},
        {"utf16.vw3", utf16},
        {"noise.vw3", noise},
    };
}

TEST(NonDocuments, AreSkippedUnlessForced) {
    ScratchDir dir;
    // A directory apart from the inputs is necessary: plain.txt converts to plain.txt, and the
    // tool refuses to write over an input.
    const std::string out = dir / "out";
    fs::create_directory(out);
    std::vector<std::string> args{"text", "-o", out, Sample("short")};
    std::string expected;
    for (const auto &[name, bytes] : NonDocuments()) {
        WriteFile(dir / name, bytes);
        args.push_back(dir / name);
        // Compared as a whole further down, so the messages must come in the order of the
        // arguments, and no other message may appear between them.
        expected += "vw3: " + dir / name + ": does not look like a Volkswriter 3 document (use --force to convert it anyway)\n";
    }
    // Plain text is no Volkswriter 3 document for sure, but converts as one.
    WriteFile(dir / "plain.txt", std::string("Just a few words of plain text.\n"));
    args.push_back(dir / "plain.txt");

    const Result skipped = Vw3(args);
    // One input that is not converted is enough for exit code 1, even though the documents around
    // it are written.
    EXPECT_EQ(skipped.code, 1);
    EXPECT_EQ(skipped.err, expected);
    EXPECT_EQ(ReadFile(out + "/short.txt"), ReadFile(kExpected + "short.txt"));
    EXPECT_EQ(ReadFile(out + "/plain.txt"), "Just a few words of plain text.\n");
    // Cutting four characters removes ".vw3", so "program.vw3" is looked for as program.txt. A
    // skipped input must not leave even an empty file behind.
    for (const auto &[name, bytes] : NonDocuments())
        EXPECT_FALSE(fs::exists(out + "/" + name.substr(0, name.size() - 4) + ".txt")) << name;

    // Goes right behind the format, which has to stay first. The -j added below lands behind the
    // inputs, which shows that options are accepted there too.
    args.insert(args.begin() + 1, "--force");
    args.push_back("-j");
    args.push_back("3");
    const Result forced = Vw3(args);
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(forced.err.find("does not look like"), std::string::npos) << forced.err;
    // The first run showed that these files were missing, so finding them now proves that the
    // forced run wrote them. short.txt and plain.txt are left from before and prove nothing.
    for (const auto &[name, bytes] : NonDocuments())
        EXPECT_TRUE(fs::exists(out + "/" + name.substr(0, name.size() - 4) + ".txt")) << name;
}

TEST(NonDocuments, Utf8TextGetsOneHintPerRun) {
    ScratchDir dir;
    const std::string a = dir / "a.vw3", b = dir / "b.vw3";
    WriteFile(a, std::string("Caf\xC3\xA9 cr\xC3\xA8me, \xC3\xA0 la carte.\r\n"));
    WriteFile(b, std::string("Na\xC3\xAFve r\xC3\xA9sum\xC3\xA9.\r\n"));
    const Result both = Vw3({"text", a, b});
    EXPECT_EQ(both.code, 0);
    // Both files are UTF-8, and the whole of standard error is compared: one line naming the first
    // file, nothing for the second. The hint does not change the exit code.
    EXPECT_EQ(both.err, "vw3: " + a + " looks like UTF-8 text: --charset UTF-8 may be wanted\n");
    EXPECT_EQ(Vw3({"text", "-"}, b).err, "vw3: standard input looks like UTF-8 text: --charset UTF-8 may be wanted\n");
    // A character set given, even the default one, is what the user wants.
    for (const char *charset : {"UTF-8", "CP437"}) {
        const Result given = Vw3({"text", "--charset", charset, a, b});
        EXPECT_EQ(given.code, 0);
        EXPECT_EQ(given.err, "") << charset;
    }
    EXPECT_EQ(Vw3({"text", "--charset", "UTF-8", a}).out, "Caf\xC3\xA9 cr\xC3\xA8me, \xC3\xA0 la carte.\n");
}

// ---- Finding the module -------------------------------------------------------------------

std::string RealPath(const std::string &path) {
    char buffer[PATH_MAX];
    // Falls back to the path as given when it cannot be resolved. The buffer needs PATH_MAX bytes,
    // as realpath writes up to that many into it.
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

TEST(ModuleSearch, BesideTheToolThenEnvironmentThenOption) {
    // info without an input still loads the module and reports on it, which makes it a cheap way
    // to ask which one was found.
    const Result beside = Vw3({"info"});
    EXPECT_EQ(beside.code, 0) << beside.err;
    // A module found beside the tool is reported by its resolved path, so the expected path has to
    // have its symbolic links resolved as well. Only the first line is compared.
    EXPECT_EQ(beside.out.substr(0, beside.out.find('\n')), "module " + RealPath(QXVW3_MODULE_PATH));

    // The environment over the default is the host library's search (driver_test.cpp); that the
    // option reaches it and wins is vw3's.
    const Result option = Vw3({"info", "--module", QXVW3_MODULE_PATH}, "", {"QXVW3_MODULE=/nonexistent/env/libQXVW3.so"});
    EXPECT_EQ(option.code, 0) << option.err;
    // A path given by option is reported as it was given, hence no RealPath here.
    EXPECT_EQ(option.out.substr(0, option.out.find('\n')), std::string("module ") + QXVW3_MODULE_PATH);
}

// ---- The package library ------------------------------------------------------------------

// The libraries of the package writers, as the loader names them when it maps them.
bool LoadsPackageLibraries(const std::string &loaderLog) {
    // The loader writes a library either as "file=NAME", when another one needs it, or with its
    // directory. Matching only the start of the name leaves the version open: "libodfgen" also
    // finds libodfgen-0.1.so.1. A single hit is enough.
    for (const char *name : {"libodfgen", "libepubgen", "librevenge", "libzip", "libqxvw3-packages"})
        if (loaderLog.find(std::string("file=") + name) != std::string::npos ||
            loaderLog.find(std::string("/") + name) != std::string::npos)
            return true;
    return false;
}

TEST(PackageLibrary, LoadedOnlyForPackagesAndItsFailureIsTheSetups) {
    ScratchDir dir;
    // What the loader maps: the package formats' libraries, and only for them.
    for (const char *format : {"text", "html", "markdown", "trace", "count"}) {
        // LD_DEBUG=files makes the glibc loader log what it maps to standard error, so here r.err
        // holds that log and cannot be expected to be empty.
        const Result r = Vw3({format, Sample("report")}, "", {"LD_DEBUG=files"});
        EXPECT_EQ(r.code, 0) << format;
        EXPECT_FALSE(LoadsPackageLibraries(r.err)) << format << " loads a package library:\n" << r.err;
    }
    // Also the counter-check to the loop above: if the log were missing or worded differently,
    // finding no library there would prove nothing.
    for (const char *format : {"odt", "epub"}) {
        const Result r = Vw3({format, "-o", dir / (std::string("report.") + format), Sample("report")}, "", {"LD_DEBUG=files"});
        EXPECT_EQ(r.code, 0) << format;
        EXPECT_TRUE(LoadsPackageLibraries(r.err)) << format;
    }

    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string library; // QXVW3_PACKAGES
        int code;
        // Expected at the start of standard error. Empty means that nothing at all may be written
        // there.
        std::string message; // part of standard error
    };
    const std::string missing = "/nonexistent/libqxvw3-packages.so";
    // The package rows fail with 3, the code for a broken installation, not 1 for a bad input.
    // With --null the writers are still needed. The last two rows name an unusable library and
    // must succeed, which shows that it is not opened.
    const std::vector<Case> cases = {
        {"odt, no library", {"odt", "-o", dir / "a.odt", Sample("short")}, missing, 3,
         "vw3: cannot load the package writers " + missing + ": "},
        {"epub --null, no library", {"epub", "--null", Sample("short")}, missing, 3,
         "vw3: cannot load the package writers " + missing + ": "},
        {"odt, a library without the entry point", {"odt", "--null", Sample("short")}, DUMMY_NO_ENTRY, 3,
         std::string("vw3: package library ") + DUMMY_NO_ENTRY + " lacks entry point QXVW3PackageSink\n"},
        {"text never opens it", {"text", Sample("short")}, missing, 0, ""},
        {"count never opens it", {"count", Sample("short")}, DUMMY_NO_ENTRY, 0, ""},
    };
    for (const Case &c : cases) {
        const Result r = Vw3(c.args, "", {"QXVW3_PACKAGES=" + c.library});
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
        // The messages for a missing library end in ": " because the loader's own wording follows,
        // and that is left unchecked.
        if (c.message.empty()) EXPECT_EQ(r.err, "") << c.what;
        else EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.what << ": expected\n  " << c.message << "\nat the start of\n  " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "a.odt")) << "no package is begun without its writers";
}

// ---- Errors -------------------------------------------------------------------------------

struct ErrorCase {
    const char *what;
    std::vector<std::string> args;
    int code;
    std::string message; // part of standard error
};

TEST(Errors, ReportedByNameWithTheirExitCodes) {
    ScratchDir dir;
    const std::string copy = dir / "copy.vw3";
    fs::copy_file(Sample("short"), copy);
    // One snapshot serves for both files, as both are copies of the same sample.
    const std::string copyBytes = ReadFile(copy);
    const std::string asText = dir / "memo.txt"; // converting it into its own directory names the output memo.txt
    fs::copy_file(Sample("short"), asText);
    const std::string empty = dir / "empty";
    fs::create_directory(empty);

    // Code 1 stands for an input or output that failed, 2 for a wrong command line and 3 for an
    // unusable module. A module that loads but runs out of memory is a failure of the input, 1.
    // The rows share one scratch directory and run in this order, so files written by one are
    // there for the next.
    const std::vector<ErrorCase> cases = {
        {"missing file", {"text", dir / "missing.vw3"}, 1, "vw3: cannot open " + dir / "missing.vw3" + ": No such file or directory\n"},
        {"directory", {"text", dir.path().string()}, 1, "vw3: " + dir.path().string() + ": is a directory (-r converts the files in it)\n"},
        // The loader's own messages are the host library's (driver_test.cpp); here, that vw3 passes
        // them on under its name with the right exit code.
        {"bad module path", {"text", "--module", "/nonexistent/libQXVW3.so", Sample("short")}, 3,
         "vw3: cannot load module /nonexistent/libQXVW3.so"},
        {"module without entry point", {"text", "--module", DUMMY_NO_ENTRY, Sample("short")}, 3,
         std::string("vw3: module ") + DUMMY_NO_ENTRY},
        {"module with an empty table", {"text", "--module", DUMMY_EMPTY_TABLE, Sample("short")}, 3,
         std::string("vw3: module ") + DUMMY_EMPTY_TABLE},
        {"module out of memory", {"text", "--module", DUMMY_OUT_OF_MEMORY, Sample("short")}, 1,
         "vw3: " + Sample("short") + ": "},
        {"unknown charset", {"text", "--charset", "NO-SUCH-CHARSET", Sample("short")}, 2,
         "vw3: unknown character set 'NO-SUCH-CHARSET'"},
        {"output onto the input", {"text", "-o", copy, copy}, 1,
         "vw3: refusing to write " + copy + ": it is the input " + copy + "\n"},
        {"output directory holding the input's output name", {"text", "-o", dir.path().string(), asText}, 1,
         "vw3: refusing to write " + dir.path().string() + "/memo.txt: it is the input " + asText + "\n"},
        {"two inputs of one output name", {"trace", "-o", empty, Sample("short"), copy, dir / "sub/../copy.vw3"}, 1,
         "vw3: refusing to write " + empty + "/copy.trace again"},
        {"output file for several inputs", {"text", "-o", dir / "one.txt", Sample("short"), Sample("letter")}, 2,
         "with several inputs, -o names an existing directory"},
        {"packages of several inputs into one stream", {"odt", Sample("short"), Sample("letter")}, 2,
         "vw3: odt writes one package per input: with several inputs, -o names an existing directory\n"},
        {"packages of several inputs into one stream, in parallel", {"epub", "-j", "2", "-", Sample("letter")}, 2,
         "vw3: epub writes one package per input: with several inputs, -o names an existing directory\n"},
        {"unknown format", {"pdf", Sample("short")}, 2, "vw3: unknown format 'pdf'"},
        {"unknown option", {"text", "--wrap-at", "60", Sample("short")}, 2, "vw3: unknown option '--wrap-at'"},
        {"no input", {"html"}, 2, "vw3: no input files"},
        {"bad job count", {"text", "-j", "0", Sample("short")}, 2, "vw3: bad number of jobs '0'"},
        {"output directory that does not exist", {"text", "-o", dir / "nosuchdir/", Sample("short")}, 1,
         "vw3: cannot write " + dir / "nosuchdir/" + ": no such directory\n"},
        {"output directory that does not exist, several inputs", {"text", "-o", dir / "nosuchdir/", Sample("short"), copy}, 1,
         "vw3: cannot write " + dir / "nosuchdir/" + ": no such directory\n"},
        {"output directory that is a file", {"text", "-o", copy + "/", Sample("short")}, 1,
         "vw3: cannot write " + copy + "/: not a directory\n"},
        {"output file in a directory that does not exist", {"text", "-o", dir / "nosuchdir/memo.txt", Sample("short")}, 1,
         "vw3: cannot write " + dir / "nosuchdir/memo.txt" + ": directory " + dir / "nosuchdir" + " does not exist\n"},
        {"info into a directory", {"info", "-o", empty, Sample("short")}, 2,
         "vw3: -o " + empty + ": info writes one report, to a file or standard output, not into a directory\n"},
        {"info onto its input", {"info", "-o", copy, copy}, 1, "vw3: refusing to write " + copy + ": it is the input " + copy + "\n"},
        {"empty character set", {"text", "--charset=", Sample("short")}, 2, "vw3: --charset needs a character set name"},
        {"bad colour", {"text", "--color=sometimes", Sample("short")}, 2, "vw3: bad --color 'sometimes' (auto, always or never)\n"},
        {"colour without a value", {"text", Sample("short"), "--color"}, 2, "vw3: option '--color' needs an argument\n"},
        {"width too small", {"text", "--width", "9", Sample("short")}, 2, "vw3: bad width '9' (10 to 1000 columns)\n"},
        {"width too large", {"text", "--width=1001", Sample("short")}, 2, "vw3: bad width '1001' (10 to 1000 columns)\n"},
        {"width not a number", {"text", "--width", "60x", Sample("short")}, 2, "vw3: bad width '60x' (10 to 1000 columns)\n"},
        {"width with no wrapping", {"text", "--width", "60", "--no-wrap", Sample("short")}, 2,
         "vw3: --width and --no-wrap exclude each other\n"},
    };
    // Needed for the row with "sub/../copy.vw3": the path resolves only if sub exists. It is a
    // second spelling of copy.vw3, and both would produce copy.trace.
    fs::create_directory(dir.path() / "sub");
    for (const ErrorCase &c : cases) {
        const Result r = Vw3(c.args);
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.err;
        // Searched for anywhere, not compared whole, because more text can follow, such as the
        // pointer to --help after a usage error.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": expected\n  " << c.message << "\nin\n  " << r.err;
    }
    // Checked after the whole table, so it covers all the rows that aim an output at one of these
    // files.
    EXPECT_EQ(ReadFile(copy), copyBytes) << "an input was written over";
    EXPECT_EQ(ReadFile(asText), copyBytes) << "an input was written over";
    EXPECT_TRUE(fs::exists(empty + "/short.trace")) << "the other inputs of the batch are converted";
    EXPECT_FALSE(fs::exists(dir / "nosuchdir")) << "a missing output directory is not created";
    // The counterpart to the rejected values: a width and a colour setting that are valid pass
    // together.
    EXPECT_EQ(Vw3({"text", "--width", "60", "--color=never", Sample("short")}).code, 0);
    EXPECT_EQ(Vw3({"odt", Sample("short"), Sample("letter")}).out, "") << "no package is written at all";
    // The limit to one package per stream applies only when something is written, so two inputs
    // are accepted here.
    EXPECT_EQ(Vw3({"odt", "--null", Sample("short"), Sample("letter")}).code, 0) << "--null writes nothing";
}

TEST(Errors, BadInputsLeaveTheRestOfTheBatch) {
    ScratchDir dir;
    const std::string out = dir / "out";
    fs::create_directory(out);
    const std::string big = dir / "big.vw3";
    {
        // 4 GiB, sparse: the module's 32-bit positions cannot cover it.
        WriteFile(big, std::string());
        // 2^32 = 4294967296 is one more than a 32-bit number can hold. The 1 has to be a 64-bit
        // value, as shifting an int by 32 is undefined. The file is created empty first because
        // resize_file works only on an existing one.
        fs::resize_file(big, uint64_t{1} << 32);
    }
    // Bad inputs stand before, between and after good ones, so stopping at the first failure would
    // lose a sample. With two jobs the order of messages is not relied on; each is searched for by
    // itself.
    const Result r = Vw3({"text", "-j", "2", "-o", out, dir / "missing.vw3", Sample("short"), dir.path().string(), big, Sample("letter")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("vw3: cannot open " + dir / "missing.vw3" + ": No such file or directory\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vw3: " + dir.path().string() + ": is a directory (-r converts the files in it)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vw3: " + big + ": too large (4294967296 bytes)"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out + "/short.txt"), ReadFile(kExpected + "short.txt"));
    EXPECT_EQ(ReadFile(out + "/letter.txt"), ReadFile(kExpected + "letter.txt"));
    EXPECT_FALSE(fs::exists(out + "/missing.txt"));
    EXPECT_FALSE(fs::exists(out + "/big.txt"));
}

TEST(Errors, UnreadableFile) {
    // Permission bits do not stop root from reading, so the failure could not be provoked.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    ScratchDir dir;
    const std::string locked = dir / "locked.vw3";
    fs::copy_file(Sample("short"), locked);
    chmod(locked.c_str(), 0);
    const Result r = Vw3({"text", locked});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("vw3: cannot open " + locked + ": Permission denied\n"), std::string::npos) << r.err;
}

// ---- Character sets -----------------------------------------------------------------------

TEST(Charset, AnyIconvNameAndReplacementCharacters) {
    ScratchDir dir;
    const std::string doc = dir / "chars.vw3";
    // 0x80: C-cedilla in CP437, the euro sign in CP1252; 0x81 has no character in CP1252;
    // C3 A9 is e-acute in UTF-8, C3 28 is no UTF-8 at all.
    WriteFile(doc, std::string("\x80\x81 \xC3\xA9 \xC3(\x14\r\n"));
    // No option is given, so CP437 applies, in which each byte stands for a character: C3 and A9
    // come out as two box-drawing and sign characters, not as one letter. The closing \x14 and
    // line end give a single newline.
    EXPECT_EQ(Vw3({"text", doc}).out, "\xC3\x87\xC3\xBC \xE2\x94\x9C\xE2\x8C\x90 \xE2\x94\x9C(\n");
    // 81 becomes U+FFFD, written EF BF BD, and the characters after it are unaffected.
    EXPECT_EQ(Vw3({"text", "--charset", "CP1252", doc}).out, "\xE2\x82\xAC\xEF\xBF\xBD \xC3\x83\xC2\xA9 \xC3\x83(\n");
    // 80 and 81 cannot start a character and are replaced one by one. In C3 28 only the C3 is
    // replaced: the parenthesis that breaks the sequence must survive as itself.
    EXPECT_EQ(Vw3({"text", "--charset", "UTF-8", doc}).out, "\xEF\xBF\xBD\xEF\xBF\xBD \xC3\xA9 \xEF\xBF\xBD(\n");
}

} // namespace
} // namespace qxvw3::hosttest

namespace qxvw3::hosttest {
namespace {

// An option the chosen format does not use is refused in one line, never silently ignored; one
// it does use goes through. Every row of the format table is tried with every such option.
TEST(Tool, RefusesAnOptionItsFormatDoesNotUse) {
    const std::string memo = std::string(QXVW3_SOURCE_DIR) + "/samples/short.vw3";
    struct Option {
        std::vector<std::string> args;
        // The formats that accept the option. Each format not named here must refuse it, so a new
        // format or a wider use of an option has to be entered.
        std::set<std::string> users;
    };
    // The values are all valid ones, so that a refusal can only be due to the format. The first
    // argument is the option's name, which the message is expected to quote.
    const std::vector<Option> options = {
        {{"--width", "40"}, {"text"}},
        {{"--no-wrap"}, {"text"}},
        {{"--color", "never"}, {"text"}},
        {{"--commands"}, {"text", "html", "markdown"}},
        {{"--charset", "CP850"}, {"text", "html", "markdown", "odt", "epub"}},
        {{"--title", "A title"}, {"html", "odt", "epub"}},
        {{"--author", "H. Lefevre"}, {"html", "odt", "epub"}},
        {{"--lang", "de"}, {"html", "odt", "epub"}},
        {{"--font", "proportional"}, {"html", "odt", "epub"}},
    };
    // 7 formats with 9 options make 63 runs of the tool. trace and count appear in no set of
    // users, so they must refuse all nine.
    for (const char *format : {"text", "html", "markdown", "odt", "epub", "trace", "count"}) {
        for (const Option &o : options) {
            // --null suppresses the output, so the package formats need no output file and only
            // the exit code and messages matter.
            std::vector<std::string> args = {format, "--null"};
            args.insert(args.end(), o.args.begin(), o.args.end());
            args.push_back(memo);
            const Result r = Vw3(args);
            const std::string what = std::string(format) + " " + o.args[0];
            if (o.users.count(format) != 0) {
                EXPECT_EQ(r.code, 0) << what << ": " << r.err;
            } else {
                EXPECT_EQ(r.code, 2) << what;
                EXPECT_EQ(r.err.rfind("vw3: " + o.args[0] + " is not used by " + format, 0), 0u) << what << ": " << r.err;
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << what << ": the line and the pointer to --help";
            }
        }
    }
    // html does use --lang, so this refusal is about the value: blanks cannot occur in a language
    // tag.
    const Result bad = Vw3({"html", "--lang", "not a tag", memo});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("bad --lang"), std::string::npos) << bad.err;
}

} // namespace
} // namespace qxvw3::hosttest

// Whole conversions into packages through the real module and the document layer: every XML file
// well-formed for the samples and random documents, the same input giving the same bytes (also
// on several threads at once), the dates each package carries, the EPUB's identifier, and the
// progress a long conversion reports.
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/driver/conversion.h"
#include "lib/driver/input_file.h"
#include "lib/driver/module.h"
#include "lib/output/output.h"
#include "package/epub_sink.h"
#include "package/odt_sink.h"
#include "package/zip_archive.h"
#include "package_reader.h"
#include "tests/host/documents.h"
#include "tests/host/random_document.h"
#include "tests/host/tool_runner.h"

namespace qxvw3::packagetest {
namespace {

using namespace std::string_literals; // documents hold zero bytes

using hosttest::TheModule;

// Drives documents held in memory or on disk through the host converter into an ODT or EPUB sink,
// then reads the resulting zip back and checks its entries. The two Convert overloads are the way
// in for the tests: one takes an open input file, the other wraps plain bytes and passes them on.
// Package options carry what a test varies, mostly the source date, which At() pins so that
// outputs can be compared byte for byte. Documents() supplies the shared corpus for the
// well-formedness and determinism tests, while the later tests write small inputs of their own and
// look for exact text in the XML.
enum class Format { kOdt, kEpub };
const char *Name(Format f) { return f == Format::kOdt ? "odt" : "epub"; }
constexpr Format kFormats[] = {Format::kOdt, Format::kEpub};

// Returns the package as a string of raw bytes. The output object is declared before the sink that
// writes to it, so it outlives the sink. The text is taken while the sink still exists, so the
// package has to be complete when host::Convert returns, not when the sink is destroyed.
std::string Convert(Format f, host::InputFile &file, package::PackageOptions options = {}) {
    host::StringOutput out;
    // Only the chosen branch of the conditional runs, so options is moved from once although the
    // move is written twice.
    const std::unique_ptr<host::Sink> sink = f == Format::kOdt ? package::MakeOdtSink(out, host::WriterOptions{}, std::move(options))
                                                               : package::MakeEpubSink(out, host::WriterOptions{}, std::move(options));
    host::Convert(TheModule(), file, *sink);
    return out.text();
}

// The input file is named doc.vw3 and owned here until the conversion ends. It comes from memory
// and so has no modification time: unless options sets a source date, the package has no date to
// take.
std::string Convert(Format f, const std::string &doc, package::PackageOptions options = {}) {
    auto file = host::InputFile::FromBytes({doc.begin(), doc.end()}, "doc.vw3");
    return Convert(f, *file, std::move(options));
}

package::PackageOptions At(int64_t seconds) {
    package::PackageOptions o;
    // Setting the optional, even to 0, counts as a date; leaving it unset lets the input's own
    // time decide.
    o.sourceDate = seconds;
    return o;
}

// The name only labels failures. The bytes may contain zeros, so they must be handled by length
// and not as a C string.
struct Document {
    std::string name, bytes;
};

// Gives 66 documents in a fixed order: three samples, sixty random ones, three edge cases. The
// determinism test keeps a prefix of this list, so reordering it changes what that test covers.
std::vector<Document> Documents() {
    std::vector<Document> docs;
    for (const char *name : {"short", "letter", "report"}) {
        std::ifstream in(std::string(QXVW3_SOURCE_DIR) + "/samples/" + name + ".vw3", std::ios::binary);
        docs.push_back({name, std::string(std::istreambuf_iterator<char>(in), {})});
        // A stream that failed to open reads as an empty string, so this is what reveals a missing
        // sample; without it the tests would go on with an empty document.
        EXPECT_FALSE(docs.back().bytes.empty()) << name;
    }
    // The seeds are fixed, so a failure can be repeated from its name. Seeds 10, 20 and so on up
    // to 60 ask for the larger size, the other 54 for the smaller.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        const std::vector<uint8_t> d = hosttest::RandomDocument(seed, seed % 10 == 0 ? 20000 : 3000);
        docs.push_back({"random " + std::to_string(seed), std::string(d.begin(), d.end())});
    }
    // Edge cases: no input at all, a page break with no line around it, and text that breaks XML
    // unless escaped. The last puts its markup in a header as well as the body, because the two
    // may end up in different XML files.
    docs.push_back({"empty", ""});
    docs.push_back({"only a page break", "\x1a\x1aL"});
    docs.push_back({"markup characters and a header of them", "..HEAD <&>\"' ]]>\x14\r\n<p>&amp;</p> ]]> \x14\r\n"});
    return docs;
}

// Every href of the package document's manifest names an entry, and every spine item one of
// the manifest's ids.
void CheckManifest(const std::vector<Entry> &entries, const std::string &opf) {
    // The pattern expects href before id within an item, so it depends on the attribute order the
    // writer uses. The blank after "<item" keeps it from matching itemref elements.
    static const std::regex kItem("<item [^>]*href=\"([^\"]+)\"[^>]*id=\"([^\"]+)\"");
    static const std::regex kRef("<itemref idref=\"([^\"]+)\"");
    std::set<std::string> ids;
    for (std::sregex_iterator it(opf.begin(), opf.end(), kItem), end; it != end; ++it) {
        // An href is relative to the package document, which lies in OEBPS, hence the prefix
        // before looking the entry up.
        EXPECT_NE(Find(entries, "OEBPS/" + (*it)[1].str()), nullptr) << (*it)[1];
        ids.insert((*it)[2]);
    }
    // Guards against a pattern that matches nothing, in which case the loop above would check
    // nothing and pass.
    EXPECT_FALSE(ids.empty()) << opf;
    std::size_t refs = 0;
    for (std::sregex_iterator it(opf.begin(), opf.end(), kRef), end; it != end; ++it, ++refs)
        EXPECT_TRUE(ids.count((*it)[1])) << (*it)[1];
    // An empty spine would also pass the loop, so at least one reference is required.
    EXPECT_GT(refs, 0u) << opf;
}

TEST(Convert, EveryXmlFileWellFormedForSamplesAndRandomDocuments) {
    for (const Document &d : Documents()) {
        SCOPED_TRACE(d.name);
        const std::vector<Entry> odt = ReadZip(Convert(Format::kOdt, d.bytes, At(1000000000)));
        std::vector<std::string> names;
        for (const Entry &e : odt) names.push_back(e.name);
        // Compares the whole list, so an extra, missing or reordered entry fails. The mimetype
        // entry has to come first for the file type to be recognised from the leading bytes.
        EXPECT_EQ(names,
                  (std::vector<std::string>{"mimetype", "content.xml", "styles.xml", "meta.xml", "META-INF/manifest.xml"}));
        for (const Entry &e : odt) {
            if (e.name == "mimetype") continue;
            std::string why;
            EXPECT_TRUE(WellFormed(e.data, &why)) << e.name << ": " << why;
        }

        const std::vector<Entry> epub = ReadZip(Convert(Format::kEpub, d.bytes, At(1000000000)));
        // Must stop the test here, since the next lines index the first entry.
        ASSERT_FALSE(epub.empty());
        EXPECT_EQ(epub[0].name, "mimetype");
        EXPECT_EQ(epub[0].data, "application/epub+zip");
        std::size_t sections = 0;
        for (const Entry &e : epub) {
            // The mimetype entry and style sheets are not XML; the rest must parse.
            if (e.name == "mimetype" || e.name.ends_with(".css")) continue;
            std::string why;
            EXPECT_TRUE(WellFormed(e.data, &why)) << e.name << ": " << why;
            // Adds 1 for a section file and 0 otherwise. The check after the loop thus demands a
            // section even for the empty document.
            sections += e.name.starts_with("OEBPS/sections/");
        }
        EXPECT_GE(sections, 1u);
        const Entry *opf = Find(epub, "OEBPS/content.opf");
        ASSERT_NE(opf, nullptr);
        CheckManifest(epub, opf->data);
    }
}

TEST(Convert, SameInputSameBytesAlsoOnSeveralThreadsAtOnce) {
    std::vector<Document> docs = Documents();
    // Keeps the three samples and random documents 1 to 9, since each is converted three times per
    // format.
    docs.resize(12);
    for (Format f : kFormats) {
        SCOPED_TRACE(Name(f));
        std::vector<std::string> serial;
        for (const Document &d : docs) serial.push_back(Convert(f, d.bytes, At(1000000000)));
        // A second pass in the same process catches state left behind by the first.
        for (std::size_t i = 0; i < docs.size(); ++i)
            EXPECT_EQ(Convert(f, docs[i].bytes, At(1000000000)), serial[i]) << docs[i].name;
        // Sized before the threads start, so the vector never reallocates while they write to it.
        std::vector<std::string> parallel(docs.size());
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Thread t takes documents t, t+4 and t+8, for example 1, 5 and 9. No two threads
                // touch the same element, so no lock is needed; the results are compared only
                // after the joins.
                for (std::size_t i = t; i < docs.size(); i += 4) parallel[i] = Convert(f, docs[i].bytes, At(1000000000));
            });
        for (std::thread &t : threads) t.join();
        for (std::size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(parallel[i], serial[i]) << docs[i].name;
    }
}

// Runs of blanks draw the document's tables and boxes: the book keeps every blank of a run, in a
// form that a reading system does not collapse (at most one plain blank in a row, the others
// no-break spaces), as vw3 html keeps them with its style sheet.
TEST(Convert, TheBookKeepsRunsOfBlanks) {
    const std::string doc = "Height \xb3   12 %  \xb3\x14\r\nwords  and   more    blanks\x14\r\n"s;
    std::string xhtml;
    for (const Entry &e : ReadZip(Convert(Format::kEpub, doc, At(1000000000))))
        if (e.name.starts_with("OEBPS/sections/")) xhtml += e.data;
    const std::string nbsp = "\u00a0";
    // Between each pair of neighbours: that many blanks, none of them collapsible.
    struct Gap {
        const char *before, *after;
        std::size_t blanks;
    };
    // The counts are the blanks typed in the document, for example three between the first box
    // line and 12. The search below finds the first occurrence of the left word, so a new pair
    // needs a left word that does not appear earlier in the sections.
    for (const Gap g : {Gap{"Height", "\u2502", 1}, Gap{"\u2502", "12", 3}, Gap{"%", "\u2502", 2}, Gap{"words", "and", 2},
                        Gap{"and", "more", 3}, Gap{"more", "blanks", 4}}) {
        SCOPED_TRACE(std::string(g.before) + " .. " + g.after);
        const std::size_t at = xhtml.find(g.before);
        ASSERT_NE(at, std::string::npos) << xhtml;
        std::size_t i = at + std::strlen(g.before), blanks = 0;
        bool lastPlain = false, collapsible = false;
        // Ends at the first thing that is not a blank, including the end of the string, where
        // compare sees an empty piece and reports a difference.
        for (;;) {
            if (xhtml.compare(i, 1, " ") == 0) {
                // Trips only when a plain blank directly follows another: plain, no-break, plain
                // passes, while plain, plain, no-break fails.
                collapsible |= lastPlain;
                lastPlain = true;
                i += 1;
            } else if (xhtml.compare(i, nbsp.size(), nbsp) == 0) {
                lastPlain = false;
                i += nbsp.size();
            } else {
                break;
            }
            ++blanks;
        }
        EXPECT_EQ(blanks, g.blanks) << xhtml;
        EXPECT_FALSE(collapsible) << "two plain blanks in a row: " << xhtml;
        // The right word must follow the blanks at once, so markup between them fails too.
        EXPECT_EQ(xhtml.compare(i, std::strlen(g.after), g.after), 0) << xhtml.substr(at, 40);
    }
}

// The text of the first element named tag, or "(none)".
std::string ElementText(const std::string &xml, const std::string &open) {
    // Takes the complete start tag, attributes included, and matches it literally. The text ends
    // at the next "<", so a child element would cut it short.
    const std::size_t at = xml.find(open);
    if (at == std::string::npos) return "(none)";
    const std::size_t start = at + open.size();
    return xml.substr(start, xml.find('<', start) - start);
}

TEST(Convert, DatesFromSourceDateEpochElseTheInputsModificationTime) {
    hosttest::ScratchDir dir;
    const std::string path = dir / "memo.vw3";
    hosttest::WriteFile(path, std::string("A memo.\x14\r\n"));
    constexpr int64_t kMtime = 1234567890; // 2009-02-13 23:31:30 UTC
    const struct utimbuf times{kMtime, kMtime};
    // Has to come after the write, which sets the modification time to now.
    ASSERT_EQ(::utime(path.c_str(), &times), 0);

    struct Case {
        const char *what;
        std::optional<int64_t> sourceDate;
        bool onDisk;           // else the same bytes from memory, which have no time
        // Zip's DOS dates begin in 1980. 315532800 is 3652 days of 86400 seconds, or 1980-01-01
        // 00:00 UTC, and is the time expected when there is no date or an earlier one.
        int64_t zipSeconds;    // every entry's time
        const char *date;      // the document's date, "(none)" for none
    };
    const std::vector<Case> cases = {
        {"the file's modification time", std::nullopt, true, kMtime, "2009-02-13T23:31:30Z"},
        {"SOURCE_DATE_EPOCH wins over it", 1000000000, true, 1000000000, "2001-09-09T01:46:40Z"},
        {"SOURCE_DATE_EPOCH for input without a time", 1000000000, false, 1000000000, "2001-09-09T01:46:40Z"},
        {"no time at all: the zip's first moment, no date", std::nullopt, false, 315532800, "(none)"},
        {"a date before zip's first moment is kept in the document", 86400, false, 315532800, "1970-01-02T00:00:00Z"},
    };
    for (const Case &c : cases) {
        for (Format f : kFormats) {
            SCOPED_TRACE(std::string(c.what) + ", " + Name(f));
            package::PackageOptions o;
            // Copied as an optional, so an unset value stays unset and the file's time is tried.
            o.sourceDate = c.sourceDate;
            std::unique_ptr<host::InputFile> file =
                c.onDisk ? host::InputFile::Open(path) : host::InputFile::FromBytes({'A', '.', 0x14, '\r', '\n'}, "-");
            const std::string bytes = Convert(f, *file, o);
            const package::DosTime want = package::ToDosTime(c.zipSeconds);
            const std::vector<LocalHeader> headers = LocalHeaders(bytes);
            // Makes sure the loop below has headers to check.
            ASSERT_GE(headers.size(), 4u);
            for (const LocalHeader &h : headers) {
                EXPECT_EQ(h.time, want.time) << h.name;
                EXPECT_EQ(h.date, want.date) << h.name;
            }
            const std::vector<Entry> entries = ReadZip(bytes);
            // Only the wholly undated case differs between the formats: ODT leaves the element
            // out, EPUB falls back to 1980. The 1970 date is expected unchanged in both.
            if (f == Format::kOdt) {
                EXPECT_EQ(ElementText(Find(entries, "meta.xml")->data, "<dc:date>"), c.date);
            } else {
                // EPUB must have a date: without one, the zip's.
                const std::string expected = std::string(c.date) == "(none)" ? "1980-01-01T00:00:00Z" : c.date;
                EXPECT_EQ(ElementText(Find(entries, "OEBPS/content.opf")->data, "<meta property=\"dcterms:modified\">"),
                          expected);
            }
        }
    }
}

std::string Identifier(const std::string &book) {
    const std::vector<Entry> entries = ReadZip(book);
    const Entry *opf = Find(entries, "OEBPS/content.opf");
    return opf == nullptr ? "(none)" : ElementText(opf->data, "<dc:identifier id=\"unique-identifier\">");
}

TEST(Convert, TheBooksIdentifierFollowsItsContentNotItsDate) {
    const std::string memo = "The coffee machine is replaced on Monday.\x14\r\n";
    const std::string id = Identifier(Convert(Format::kEpub, memo, At(1000000000)));
    // The 8 that opens the third group is the UUID version, and 8, 9, a or b opening the fourth is
    // its variant.
    EXPECT_TRUE(std::regex_match(id, std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_EQ(Identifier(Convert(Format::kEpub, memo, At(2000000000))), id);
    // Here no date is given at all, and the identifier must still match.
    EXPECT_EQ(Identifier(Convert(Format::kEpub, memo)), id);
    // Three kinds of change must each give a new identifier: one word, an attribute with the words
    // untouched, and an added page.
    for (const std::string &other : {"The coffee machine is replaced on Tuesday.\x14\r\n"s,
                                     "The coffee machine is \x12replaced\x12 on Monday.\x14\r\n"s,
                                     "The coffee machine is replaced on Monday.\x14\r\n\x1a\x1aLx\x14\r\n"s})
        EXPECT_NE(Identifier(Convert(Format::kEpub, other, At(1000000000))), id) << other;
}

// Headers, footers and page numbers: the ODT declares each on its side; the EPUB drops headers and
// footers and shows the page-number field as "#".
TEST(Convert, WhatEachPackageKeepsOfHeadersFootersAndPageNumbers) {
    // The s suffix keeps the whole literal; as a C string it would end at the zero byte after
    // "body one", which stands for the page number.
    const std::string doc =
        "..HEADO Odd head\x14\r\n..HEADE Even head\x14\r\n..FOOT Foot text\x14\r\nbody one \x00\x14\r\n\x1a\x1aLbody two\x14\r\n"s;
    const std::vector<Entry> odt = ReadZip(Convert(Format::kOdt, doc, At(1000000000)));
    // These references point into odt, which must stay alive and unchanged while they are used.
    const std::string &styles = Find(odt, "styles.xml")->data;
    const std::string &content = Find(odt, "content.xml")->data;
    EXPECT_NE(styles.find("<style:header>"), std::string::npos);
    EXPECT_NE(styles.find("<style:header-left>"), std::string::npos) << "even pages have a header of their own";
    for (const char *text : {"Odd head", "Even head", "Foot text"}) EXPECT_NE(styles.find(text), std::string::npos) << text;
    // The field must stand exactly where the zero byte was, right after the blank.
    EXPECT_NE(content.find("body one <text:page-number"), std::string::npos) << content;
    EXPECT_NE(content.find("fo:break-before=\"page\""), std::string::npos);

    std::string xhtml;
    for (const Entry &e : ReadZip(Convert(Format::kEpub, doc, At(1000000000))))
        if (e.name.starts_with("OEBPS/sections/")) xhtml += e.data;
    for (const char *text : {"Odd head", "Even head", "Foot text"}) EXPECT_EQ(xhtml.find(text), std::string::npos) << text;
    EXPECT_NE(xhtml.find("body one #"), std::string::npos) << xhtml;
    EXPECT_NE(xhtml.find("body two"), std::string::npos);
}

TEST(Convert, ALongConversionReportsItsWayToTheEnd) {
    // Repeats a 23-byte line until 3 MiB is reached, so that several reports are due. The literals
    // are split because "ab" and "ef" would otherwise be read as further digits of the hex escapes
    // before them.
    std::string doc;
    while (doc.size() < (std::size_t{3} << 20)) doc += "\x12" "ab\x12 cd \x1d" "ef\x1d gh \x1f" "ij\x1f\x14\r\n";
    for (Format f : kFormats) {
        SCOPED_TRACE(Name(f));
        struct Report {
            package::Stage stage;
            double fraction;
            uint64_t bytes;
        };
        std::vector<Report> reports;
        package::PackageOptions o = At(1000000000);
        // Appends to the local vector without a lock, so the reports must arrive one at a time and
        // before the vector goes out of scope.
        o.progress = [&](package::Stage s, double fraction, uint64_t bytes) { reports.push_back({s, fraction, bytes}); };
        const std::string bytes = Convert(f, doc, o);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().stage, package::Stage::kDone);
        std::size_t serialising = 0, compressing = 0, done = 0;
        uint64_t lastBytes = 0;
        double lastFraction = 0;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const Report &r = reports[i];
            switch (r.stage) {
            case package::Stage::kSerialising:
                ++serialising;
                EXPECT_EQ(compressing, 0u) << "serialising after compressing began";
                // Strictly more than the last, starting from 0: a report of no bytes, or the same
                // count twice, fails. The compressing fraction below may repeat but not fall.
                EXPECT_GT(r.bytes, lastBytes);
                lastBytes = r.bytes;
                break;
            case package::Stage::kCompressing:
                ++compressing;
                EXPECT_GE(r.fraction, lastFraction);
                EXPECT_LE(r.fraction, 1.0);
                lastFraction = r.fraction;
                break;
            case package::Stage::kDone: ++done; break;
            }
        }
        // The generators write their whole document at its end: several reports on the way.
        EXPECT_GE(serialising, 2u);
        EXPECT_GE(compressing, 2u);
        // Holds the fraction of the last compressing report, so compression itself must reach 1
        // before the single final report.
        EXPECT_DOUBLE_EQ(lastFraction, 1.0);
        EXPECT_EQ(done, 1u);
        EXPECT_FALSE(ReadZip(bytes).empty());
    }
}

} // namespace
} // namespace qxvw3::packagetest

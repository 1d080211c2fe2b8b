// The packaging pieces on their own: XML text, zip archives, the dates, and the two generators'
// packages driven by hand with a few librevenge calls.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/error.h"
#include "lib/output/output.h"
#include "package/epub_sink.h"
#include "package/odt_sink.h"
#include "package/package_writer.h"
#include "package/xml_text.h"
#include "package/zip_archive.h"
#include "package_reader.h"

namespace qxvw3::packagetest {
namespace {

using package::XmlText;

// Expected at the very start of the text from XmlText, before the first element. The cases below
// leave it out of their expected strings and the loop adds it.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Builds a librevenge property list inline, so a call can take its attributes as a temporary. Both
// halves of a pair are C strings, so numbers are passed as text too, as in {"style:num-format",
// "1"}.
librevenge::RVNGPropertyList Props(std::initializer_list<std::pair<const char *, const char *>> items) {
    librevenge::RVNGPropertyList p;
    for (const auto &[k, v] : items) p.insert(k, v);
    return p;
}

// ---- XML text -------------------------------------------------------------------------------

struct XmlCase {
    const char *what;
    XmlText::Empty empty;
    // Drives a new XmlText from its first Open to its last Close. It must close what it opens,
    // because the text is taken straight afterwards and has to parse as a whole document.
    std::function<void(XmlText &)> events;
    std::string expected; // after the declaration
};

TEST(XmlText, Cases) {
    using E = XmlText::Empty;
    // In the inputs, "\x01" "b" is split because a hex escape would otherwise swallow the b as
    // another digit. The control character case passes a length of 7 so that the NUL inside it is
    // not taken for the end. Replacement is counted per byte: the surrogate ED A0 80 is three
    // bytes and gives three U+FFFD, and F4 90 80 80, just above U+10FFFF, gives four.
    const std::vector<XmlCase> cases = {
        {"an element without content closes itself", E::kSelfClose,
         [](XmlText &x) { x.Open("a", {}); x.Close("a"); }, "<a/>"},
        {"XHTML: an empty paragraph gets its end tag, a line break does not", E::kVoidOnly,
         [](XmlText &x) {
             x.Open("div", {});
             // Under kVoidOnly the two empty elements part ways: br is written as <br/>, while the
             // second p, equally empty, must come out as <p></p>.
             x.Open("p", {}); x.Open("br", {}); x.Close("br"); x.Close("p"); x.Open("p", {}); x.Close("p");
             x.Close("div");
         },
         "<div><p><br/></p><p></p></div>"},
        {"attributes in name order, whatever order they were given in", E::kSelfClose,
         [](XmlText &x) { x.Open("e", Props({{"z", "1"}, {"a", "2"}, {"m:n", "3"}})); x.Close("e"); },
         "<e a=\"2\" m:n=\"3\" z=\"1\"/>"},
        {"attribute values: markup, quotes and white space escaped", E::kSelfClose,
         [](XmlText &x) { x.Open("e", Props({{"v", "\"<a & b>\"\t\n\r'"}})); x.Close("e"); },
         "<e v=\"&quot;&lt;a &amp; b&gt;&quot;&#9;&#10;&#13;'\"/>"},
        {"character data: markup escaped, quotes and tabs kept", E::kSelfClose,
         [](XmlText &x) { x.Open("t", {}); x.Characters("a<b & c>d \"q\"\tx\ny\r"); x.Close("t"); },
         "<t>a&lt;b &amp; c&gt;d \"q\"\tx\ny&#13;</t>"},
        {"control characters become U+FFFD", E::kSelfClose,
         [](XmlText &x) { x.Open("t", {}); x.Characters(std::string("a\x01" "b\x1f" "c\0d", 7)); x.Close("t"); },
         "<t>a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d</t>"},
        {"well-formed UTF-8 passes: two, three and four bytes", E::kSelfClose,
         [](XmlText &x) { x.Open("t", {}); x.Characters("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"); x.Close("t"); },
         "<t>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD</t>"},
        {"broken UTF-8, surrogates and U+FFFE / U+FFFF become U+FFFD byte by byte", E::kSelfClose,
         [](XmlText &x) { x.Open("t", {}); x.Characters("\xC3|\xC0\xAF|\xED\xA0\x80|\xEF\xBF\xBE|\xF8"); x.Close("t"); },
         "<t>\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
         "\xEF\xBF\xBD</t>"},
        {"XML takes C1 controls and noncharacters but U+FFFE and U+FFFF; overlong forms and beyond U+10FFFF "
         "become U+FFFD byte by byte",
         E::kSelfClose,
         [](XmlText &x) { x.Open("t", {}); x.Characters("\xC2\x85|\xEF\xB7\x90|\xF4\x8F\xBF\xBD|\xE0\x9F\xBF|\xF4\x90\x80\x80"); x.Close("t"); },
         "<t>\xC2\x85|\xEF\xB7\x90|\xF4\x8F\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD</t>"},
        {"a start tag waits for its content; nesting kept", E::kSelfClose,
         [](XmlText &x) {
             // The text "x" completes the start tag of a, while b gets no content and closes
             // itself. The empty Characters call after it must leave no trace in the output.
             x.Open("a", Props({{"k", "v"}})); x.Characters("x"); x.Open("b", {}); x.Close("b"); x.Characters(""); x.Close("a");
         },
         "<a k=\"v\">x<b/></a>"},
    };
    for (const XmlCase &c : cases) {
        SCOPED_TRACE(c.what);
        XmlText x(c.empty);
        c.events(x);
        const std::string text = x.Take();
        EXPECT_EQ(text, std::string(kDeclaration) + c.expected);
        std::string why;
        // A check on the table as much as on the writer: an expected string that matches but is
        // not XML would still fail here.
        EXPECT_TRUE(WellFormed(text, &why)) << why;
        // Taking the text starts a new document.
        EXPECT_EQ(x.Take(), kDeclaration);
    }
}

// ---- Dates ----------------------------------------------------------------------------------

TEST(ZipTime, UtcInTwoSecondStepsClampedToWhatZipHolds) {
    struct Case {
        int64_t seconds;
        uint16_t time, date;
    };
    // Packs a time as a zip header holds it: hours from bit 11, minutes from bit 5, seconds halved
    // in the low five bits. T(1, 46, 40) is 2048 + 1472 + 20 = 3540. Halving is why 01:46:41 has
    // the same value as 01:46:40.
    const auto T = [](int h, int m, int s) { return static_cast<uint16_t>(h << 11 | m << 5 | s / 2); };
    // Packs a date: years since 1980 from bit 9, months from bit 5, days in the low five bits.
    // D(2001, 9, 9) is 10752 + 288 + 9 = 11049. Seven bits for the year reach 127, hence 2107 as
    // the last year.
    const auto D = [](int y, int mo, int d) { return static_cast<uint16_t>((y - 1980) << 9 | mo << 5 | d); };
    // Clamping replaces the whole moment, not just the year: 9999999999 falls in 2286 at 17:46:39,
    // yet 23:59:58 on the last day of 2107 is expected.
    const std::vector<Case> cases = {
        {315532800, T(0, 0, 0), D(1980, 1, 1)},       // the first moment a zip header holds
        {0, T(0, 0, 0), D(1980, 1, 1)},               // before it: clamped
        {-86400, T(0, 0, 0), D(1980, 1, 1)},
        {1000000000, T(1, 46, 40), D(2001, 9, 9)},    // 2001-09-09 01:46:40 UTC
        {1000000001, T(1, 46, 40), D(2001, 9, 9)},    // odd seconds go down
        {951868799, T(23, 59, 58), D(2000, 2, 29)},   // a leap day, the last second of it
        {4354819198, T(23, 59, 58), D(2107, 12, 31)}, // the last moment
        {9999999999, T(23, 59, 58), D(2107, 12, 31)}, // after it: clamped
    };
    for (const Case &c : cases) {
        const package::DosTime d = package::ToDosTime(c.seconds);
        EXPECT_EQ(d.time, c.time) << c.seconds;
        EXPECT_EQ(d.date, c.date) << c.seconds;
    }
}

TEST(SourceDate, DecimalSecondsOrAClearError) {
    struct Case {
        // Null stands for a variable that is not set.
        const char *value;
        // An empty optional without an error means that no date was given, which differs from "0",
        // a real date. When error is true this field is not looked at.
        std::optional<int64_t> expected;
        bool error;
    };
    // The upper limit is tried from both sides: 253402300799 is the last second of year 9999, and
    // one more would need a year of five digits. Signs, blanks and trailing characters are
    // refused, not skipped, while leading zeros are accepted.
    const std::vector<Case> cases = {
        {nullptr, std::nullopt, false},
        {"", std::nullopt, false},
        {"0", 0, false},
        {"1000000000", 1000000000, false},
        {"0001", 1, false},
        {"253402300799", 253402300799, false}, // 9999-12-31 23:59:59
        {"253402300800", std::nullopt, true},
        {"99999999999999999999999", std::nullopt, true}, // would overflow
        {"-5", std::nullopt, true},
        {" 5", std::nullopt, true},
        {"5 ", std::nullopt, true},
        {"12a", std::nullopt, true},
        {"1.5", std::nullopt, true},
        {"now", std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.error) {
            // Caught by hand, as the message matters too: it has to name the variable and repeat
            // the rejected value, so that a user can find the wrong setting.
            try {
                package::ParseSourceDate(c.value);
                ADD_FAILURE() << "accepted";
            } catch (const host::Error &e) {
                EXPECT_NE(std::string(e.what()).find("SOURCE_DATE_EPOCH"), std::string::npos) << e.what();
                // This search needs a non-null value, so a row with error set must give a string.
                // The null row expects no error and does not get here.
                EXPECT_NE(std::string(e.what()).find(c.value), std::string::npos) << e.what();
            }
        } else {
            EXPECT_EQ(package::ParseSourceDate(c.value), c.expected);
        }
    }
    // The same limits as above, now written out: the start of 1970, the last second of 9999, and
    // the moment the package tests below use as their date.
    EXPECT_EQ(package::Iso8601(1000000000), "2001-09-09T01:46:40Z");
    EXPECT_EQ(package::Iso8601(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(package::Iso8601(253402300799), "9999-12-31T23:59:59Z");
}

// ---- Zip archives ---------------------------------------------------------------------------

std::string Zip(const std::vector<std::tuple<std::string, std::string, bool>> &entries, int64_t seconds) {
    package::ZipArchive zip(seconds);
    // Entries are added in the order of the list, and that order is part of what the tests check.
    // The third member of the tuple asks for an entry to be stored without compression.
    for (const auto &[name, data, stored] : entries) zip.Add(name, data, stored);
    host::StringOutput out;
    zip.WriteTo(out);
    return out.text();
}

TEST(ZipArchive, EntriesInOrderMimetypeFirstAndStoredNoExtraFieldsOneTime) {
    // One repeated character deflates to almost nothing, so the size check at the end of the test
    // can tell compressed data from stored data by a wide margin.
    const std::string big(100000, 'x');
    // Beyond the usual package parts there are two edge cases: an entry without data, which must
    // still be marked as deflated, and a name with a letter outside ASCII.
    const std::vector<std::tuple<std::string, std::string, bool>> entries = {
        {"mimetype", "application/vnd.oasis.opendocument.text", true},
        {"content.xml", "<a>" + big + "</a>", false},
        {"empty", "", false},
        {"META-INF/manifest.xml", "<m/>", false},
        {"b/\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9", false},
    };
    const std::string bytes = Zip(entries, 1000000000);

    const std::vector<Entry> read = ReadZip(bytes);
    ASSERT_EQ(read.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(read[i].name, std::get<0>(entries[i]));
        EXPECT_EQ(read[i].data, std::get<1>(entries[i]));
        EXPECT_EQ(read[i].method, std::get<2>(entries[i]) ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << read[i].name;
    }
    // The type can be read at a fixed offset: name at 30, content at 38, nothing between.
    const FirstHeader first = ReadFirstHeader(bytes);
    EXPECT_TRUE(first.signature);
    EXPECT_EQ(first.name, "mimetype");
    EXPECT_EQ(first.method, 0);
    EXPECT_EQ(first.extraLength, 0);
    // The fixed part of a local header is 30 bytes and the name takes 8, so the data starts at 38
    // if there is no extra field. The type is 39 characters long.
    EXPECT_EQ(bytes.substr(38, 39), "application/vnd.oasis.opendocument.text");

    const package::DosTime when = package::ToDosTime(1000000000);
    const std::vector<LocalHeader> headers = LocalHeaders(bytes);
    // The walk through the headers stops at the first place without a signature. A header that
    // gave no sizes would end it early, so a full count shows that the sizes are filled in.
    ASSERT_EQ(headers.size(), entries.size());
    for (const LocalHeader &h : headers) {
        EXPECT_EQ(h.extra, 0) << h.name;
        // Bit 3 of the flags, value 8, announces a data descriptor after the entry's data.
        EXPECT_EQ(h.flags & 8, 0) << h.name << ": no data descriptor";
        EXPECT_EQ(h.time, when.time) << h.name;
        EXPECT_EQ(h.date, when.date) << h.name;
    }
    // Deflated: the large entry takes far less than its size.
    EXPECT_LT(bytes.size(), big.size() / 10);
}

TEST(ZipArchive, SameEntriesSameBytesAndTheTimeIsAllThatDiffers) {
    const std::vector<std::tuple<std::string, std::string, bool>> entries = {
        {"mimetype", "application/epub+zip", true}, {"a.xml", std::string(5000, 'q') + "end", false}};
    const std::string one = Zip(entries, 1000000000);
    EXPECT_EQ(Zip(entries, 1000000000), one);
    // Exactly one day later, so the time field stays the same and only the date moves, from 0x2B29
    // to 0x2B2A.
    const std::string later = Zip(entries, 1000000000 + 86400);
    // Has to hold before the loop below, which indexes both archives with the length of the first.
    ASSERT_EQ(later.size(), one.size());
    EXPECT_NE(later, one);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < one.size(); ++i) differing += one[i] != later[i];
    // The date field (2 bytes) in two local and two central headers, at most.
    EXPECT_LE(differing, 8u);
}

TEST(ZipArchive, ProgressRisesToTheEnd) {
    package::ZipArchive zip(1000000000);
    zip.Add("mimetype", "application/epub+zip", true);
    std::string data;
    // Multiplying and taking the remainder scatters the numbers, so the text, over a megabyte,
    // does not shrink to nothing and leaves work to report progress on. The largest product is
    // 199999 * 7919 = 1583792081, which still fits an int; the product would overflow once i
    // passed 271181.
    for (int i = 0; i < 200000; ++i) data += std::to_string(i * 7919 % 1000003) + " ";
    zip.Add("big.txt", data);
    std::vector<double> seen;
    host::StringOutput out;
    zip.WriteTo(out, [&](double f) { seen.push_back(f); });
    ASSERT_FALSE(seen.empty());
    // Equal neighbours are allowed: progress may stand still but not go back.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_GE(seen.front(), 0.0);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    EXPECT_EQ(ReadZip(out.text()).at(1).data, data);
}

// ---- The packages, their generators driven by hand --------------------------------------------

std::vector<Entry> CheckedEntries(const std::string &bytes) {
    // Reads the package and parses each entry whose suffix marks it as XML. A malformed one is
    // reported by name without stopping, so one run shows all of them.
    std::vector<Entry> entries = ReadZip(bytes);
    for (const Entry &e : entries) {
        if (e.name.ends_with(".xml") || e.name.ends_with(".xhtml") || e.name.ends_with(".opf") || e.name.ends_with(".ncx")) {
            std::string why;
            EXPECT_TRUE(WellFormed(e.data, &why)) << e.name << ": " << why;
        }
    }
    return entries;
}

// Keeps the order of the archive, so a comparison with a list checks the order of the entries as
// well as their presence.
std::vector<std::string> Names(const std::vector<Entry> &entries) {
    std::vector<std::string> names;
    for (const Entry &e : entries) names.push_back(e.name);
    return names;
}

TEST(OdtPackage, TheFourStreamsBehindAStoredMimetype) {
    package::OdtPackage odt;
    // A reference obtained from the package, so odt has to stay alive while g is used. The calls
    // nest as librevenge expects, and endDocument comes before WriteTo.
    librevenge::RVNGTextInterface &g = odt.generator();
    g.startDocument({});
    g.setDocumentMetaData(Props({{"dc:title", "T <1> & \"2\""}, {"dc:date", "2001-09-09T01:46:40Z"}}));
    g.openPageSpan({});
    // The header is opened inside the page span but belongs to the page's style, so its text is
    // looked for in styles.xml and not in content.xml.
    g.openHeader(Props({{"librevenge:occurrence", "odd"}}));
    g.openParagraph({});
    g.insertText("Head ");
    g.insertField(Props({{"librevenge:field-type", "text:page-number"}, {"style:num-format", "1"}}));
    g.closeParagraph();
    g.closeHeader();
    g.openParagraph({});
    g.openSpan(Props({{"fo:font-weight", "bold"}}));
    g.insertText("a < b & c");
    g.closeSpan();
    g.insertSpace();
    g.insertText("\xC3\xA9t\xC3\xA9");
    g.closeParagraph();
    g.closePageSpan();
    g.endDocument();
    host::StringOutput out;
    // The same moment as the dc:date given above, 2001-09-09 01:46:40 UTC.
    odt.WriteTo(out, 1000000000);

    const std::vector<Entry> entries = CheckedEntries(out.text());
    EXPECT_EQ(Names(entries),
              (std::vector<std::string>{"mimetype", "content.xml", "styles.xml", "meta.xml", "META-INF/manifest.xml"}));
    // Stops the test here if a stream is missing, since the lines below index up to entries[4].
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].data, "application/vnd.oasis.opendocument.text");
    EXPECT_EQ(entries[0].method, ZIP_CM_STORE);
    const std::string &content = entries[1].data, &styles = entries[2].data, &meta = entries[3].data,
                      &manifest = entries[4].data;
    // The search starts at the > that ends the span's start tag, so it does not depend on the
    // style name given to the bold text. insertSpace has to appear as <text:s/> between the two
    // texts.
    EXPECT_NE(content.find(">a &lt; b &amp; c</text:span><text:s/>\xC3\xA9t\xC3\xA9</text:p>"), std::string::npos) << content;
    EXPECT_NE(styles.find("<style:header><text:p"), std::string::npos) << styles;
    EXPECT_NE(styles.find(">Head <text:page-number"), std::string::npos) << styles;
    EXPECT_NE(meta.find("<dc:title>T &lt;1&gt; &amp; \"2\"</dc:title>"), std::string::npos) << meta;
    EXPECT_NE(meta.find("<dc:date>2001-09-09T01:46:40Z</dc:date>"), std::string::npos) << meta;
    // Each string continues right after manifest:full-path=, with its own quotes. The first one
    // runs on into the next attribute, so it also ties the media type to the root entry "/".
    for (const char *path : {"\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\"", "\"content.xml\"",
                             "\"styles.xml\"", "\"meta.xml\""})
        EXPECT_NE(manifest.find(std::string("manifest:full-path=") + path), std::string::npos) << path << "\n" << manifest;
}

// A small book: two paragraphs, the second on a new page (so in a section file of its own).
std::string Book(const std::string &first, const std::string &second, bool identifier = true) {
    package::EpubPackage epub;
    epub.SetTitle("The <title>");
    librevenge::RVNGTextInterface &g = epub.generator();
    g.startDocument({});
    librevenge::RVNGPropertyList meta = Props({{"dc:title", "The <title>"}, {"dc:date", "2001-09-09T01:46:40Z"}});
    // The placeholder marks where the identifier computed from the content goes. Leaving it out is
    // how the last test provokes the refusal.
    if (identifier) meta.insert("dc:identifier", package::EpubPackage::kPlaceholderIdentifier);
    g.setDocumentMetaData(meta);
    g.openPageSpan({});
    g.openParagraph({});
    g.insertText(first.c_str());
    g.closeParagraph();
    // The page break is what makes the generator begin a second section file.
    g.openParagraph(Props({{"fo:break-before", "page"}}));
    g.insertText(second.c_str());
    g.closeParagraph();
    g.closePageSpan();
    g.endDocument();
    host::StringOutput out;
    epub.WriteTo(out, 1000000000);
    return out.text();
}

std::string Identifier(const std::string &book) {
    const std::vector<Entry> entries = ReadZip(book);
    const Entry *opf = Find(entries, "OEBPS/content.opf");
    if (opf == nullptr) return "(no package document)";
    // The tag is searched without its closing > because it may carry attributes; the value then
    // runs from after that > to the next <.
    const std::size_t open = opf->data.find("<dc:identifier");
    const std::size_t start = opf->data.find('>', open) + 1;
    return opf->data.substr(start, opf->data.find('<', start) - start);
}

TEST(EpubPackage, OurMimetypeFirstTitlesEverywhereTheDateGiven) {
    const std::string book = Book("one & two", "three");
    const FirstHeader first = ReadFirstHeader(book);
    EXPECT_EQ(first.name, "mimetype");
    EXPECT_EQ(first.method, 0);
    EXPECT_EQ(first.extraLength, 0);
    // The type is 20 characters long. Being stored and without an extra field, it follows the name
    // directly as plain text.
    EXPECT_EQ(first.dataStart.substr(0, 20), "application/epub+zip");

    const std::vector<Entry> entries = CheckedEntries(book);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].data, "application/epub+zip");
    EXPECT_EQ(entries[1].name, "META-INF/container.xml");
    std::size_t mimetypes = 0;
    for (const Entry &e : entries) mimetypes += e.name == "mimetype";
    EXPECT_EQ(mimetypes, 1u);

    // Pointers into entries, which is not changed after this, so they stay valid.
    std::vector<const Entry *> sections;
    for (const Entry &e : entries) {
        // The title is checked in all .xhtml entries, but only those under sections/ are collected
        // as the text of the book.
        if (!e.name.ends_with(".xhtml")) continue;
        EXPECT_EQ(Count(e.data, "<title>"), 1u) << e.name;
        EXPECT_NE(e.data.find("<title>The &lt;title&gt;</title></head>"), std::string::npos) << e.name;
        if (e.name.find("sections/") != std::string::npos) sections.push_back(&e);
    }
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_NE(sections[0]->data.find("one &amp; two"), std::string::npos);
    EXPECT_NE(sections[1]->data.find("three"), std::string::npos);

    const Entry *opf = Find(entries, "OEBPS/content.opf");
    ASSERT_NE(opf, nullptr);
    EXPECT_NE(opf->data.find("<meta property=\"dcterms:modified\">2001-09-09T01:46:40Z</meta>"), std::string::npos)
        << opf->data;
}

TEST(EpubPackage, TheIdentifierComesFromTheContent) {
    const std::string id = Identifier(Book("alpha", "beta"));
    EXPECT_TRUE(id.starts_with("urn:uuid:")) << id;
    // Nine characters of "urn:uuid:" and 36 of the UUID, which are 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 9u + 36u) << id;
    EXPECT_NE(id, package::EpubPackage::kPlaceholderIdentifier);
    EXPECT_EQ(Identifier(Book("alpha", "beta")), id);
    struct Other {
        const char *first, *second;
    };
    // Four ways to be a different book: one letter changed, the same letters with the page break
    // moved, the two parts swapped, and a blank added. "alphabeta" with an empty second part reads
    // the same as the original when joined, so the identifier must also depend on where the text
    // is divided. The date is the same in each book and cannot cause the difference.
    for (const Other &o : {Other{"alpha", "betb"}, Other{"alphabeta", ""}, Other{"beta", "alpha"}, Other{"alpha ", "beta"}})
        EXPECT_NE(Identifier(Book(o.first, o.second)), id) << o.first << " / " << o.second;
}

// The false leaves dc:identifier out of the metadata. Another type of exception would fail the
// test as much as no exception.
TEST(EpubPackage, RefusesABookWhoseIdentifierIsNotOurs) {
    // Without the placeholder libepubgen draws a random identifier, which would make every
    // package different: the package is refused rather than written so.
    EXPECT_THROW(Book("alpha", "beta", false), host::OutputError);
}

} // namespace
} // namespace qxvw3::packagetest

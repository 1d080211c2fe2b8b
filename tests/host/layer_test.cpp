// The document layer through the real module: the events it promises every writer, for the
// samples and random documents, under any chunking; and the structure it reads from the calls.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/documents.h"
#include "lib/driver/conversion.h"
#include "lib/document/document_layer.h"
#include "lib/driver/module.h"
#include "tests/host/layer_checker.h"
#include "tests/host/random_document.h"

namespace qxvw3::hosttest {
namespace {

using namespace qxvw3::host;
using namespace std::string_literals; // documents hold zero bytes

// Runs documents through the real module and DocumentLayer into a LayerChecker and judges what it
// recorded. Events does one conversion and hands back the event lines and the first broken rule.
// The first test sweeps samples, an empty document and seeded random ones over charset, command
// setting and two chunkings, which must give the same events. The second converts small
// handwritten documents and compares the whole event text with the expected one.
struct LayerRun {
    std::string events;
    std::string violation;
};

// everyBreak: each OutBreak ends a chunk; else only the kind-2 ones (page breaks and the end), so
// that the module re-sends its state at other places.
LayerRun Events(const std::vector<uint8_t> &doc, const std::string &charset = "CP437", bool commands = false,
           bool everyBreak = true) {
    auto file = InputFile::FromBytes(doc, "doc");
    LayerChecker checker;
    DocumentLayer layer(checker, charset, commands);
    ConvertOptions options;
    // A policy that returns 1 ends the chunk and one that returns 0 lets it run on, so here only
    // kind 2 ends one.
    if (!everyBreak) options.breakPolicy = [](int32_t kind) -> int16_t { return kind == 2 ? 1 : 0; };
    Convert(TheModule(), *file, layer, options);
    // Both accessors return references into the local checker, so the strings must be copied into
    // the result before it goes.
    return {checker.events(), checker.violation()};
}

// Copies by the string's length, so zero bytes survive, provided the string itself was built with
// them.
std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> Sample(const char *name) {
    // Binary mode keeps the CR LF pairs as they are on platforms that would translate them.
    std::ifstream in(std::string(QXVW3_SOURCE_DIR "/samples/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DocumentLayer, KeepsItsPromisesForAnyDocumentAndChunking) {
    // The last entry is an empty document. It too must give a page, because the checker refuses a
    // document of no page.
    std::vector<std::vector<uint8_t>> docs = {Sample("short.vw3"), Sample("letter.vw3"), Sample("report.vw3"), {}};
    // Three samples and the empty document come first, so "document i" in a failure message is
    // seed i - 3: document 45 is seed 42.
    for (uint32_t seed = 1; seed <= 400; ++seed) docs.push_back(RandomDocument(seed));
    for (std::size_t i = 0; i < docs.size(); ++i) {
        for (const char *charset : {"CP437", "UTF-8"}) {
            for (const bool commands : {false, true}) {
                const LayerRun chunked = Events(docs[i], charset, commands, true);
                EXPECT_EQ(chunked.violation, "") << "document " << i << " " << charset << "\n" << chunked.events;
                // The state the module sends again at each chunk's start changes nothing.
                const LayerRun whole = Events(docs[i], charset, commands, false);
                EXPECT_EQ(whole.violation, "") << "document " << i;
                // The chunk ends are the only difference between the two runs, so any difference
                // in the events comes from state sent again at a chunk's start.
                EXPECT_EQ(whole.events, chunked.events) << "document " << i << " " << charset;
            }
        }
    }
}

struct StructureCase {
    const char *what;
    std::string doc;
    std::string events; // between StartDocument and EndDocument
};

TEST(DocumentLayer, ReadsTheStructure) {
    // In the checker's order: kind 0, left 0, right 2880, first 0, level 0, align 0, pages 0.
    const std::string p = "OpenParagraph 0 0 2880 0 0 0 0\n"; // a body paragraph of the default layout
    // Literals are split after a hex escape because the escape takes every hex digit that follows:
    // "\x12a" would be one character, not code 18 and an "a". Literals holding \x00 carry the s
    // suffix, as a std::string made from a plain literal would stop at the zero.
    const std::vector<StructureCase> cases = {
        {"an attribute that ends inside another closes and reopens it once",
         "\x12" "a\x1f" "b\x12" "c\x1f\x14\r\n",
         "StartPage 1\n" + p + "OpenSpan 4 0\nText a\nOpenSpan 5 0\nText b\nCloseSpan 5\nCloseSpan 4\nOpenSpan 5 0\n"
         "Text c\nCloseSpan 5\nCloseParagraph\nEndPage 1\n"},
        {"blanks are Space, every one of a run", "a  b\x14\r\n",
         "StartPage 1\n" + p + "Text a\nSpace\nSpace\nText b\nCloseParagraph\nEndPage 1\n"},
        {"an empty line; the break that ends the document is no page", "a\x14\r\n\r\n\x1a\x1aL",
         "StartPage 1\n" + p + "Text a\nCloseParagraph\nOpenParagraph 1 0 2880 0 0 0 0\nCloseParagraph\nEndPage 1\n"},
        {"a page break inside a paragraph: it goes on, continued, on the next page",
         "ab\x1a\x1aL" "cd\x14\r\n",
         "StartPage 1\n" + p + "Text ab\nCloseParagraph\nEndPage 1\nPageBreak\nStartPage 2\n"
         "OpenParagraph 0 0 2880 0 0 continued 0 0\nText cd\nCloseParagraph\nEndPage 2\n"},
        {"a command line before a paragraph is a paragraph of its own, a comment one of its kind",
         "..X\x14\r\n...note\x14\r\nt\x14\r\n",
         "OpenParagraph 2 0 2880 0 0 0 0\nText ..X\nCloseParagraph\nOpenParagraph 3 0 2880 0 0 0 0\nText ...\n"
         "Text note\nCloseParagraph\nStartPage 1\n" + p + "Text t\nCloseParagraph\nEndPage 1\n"},
        {"a command inside a paragraph is a span", "a\r\n..X\x14\r\n",
         "StartPage 1\n" + p + "Text a\nSpace\nOpenSpan 0 0\nText ..X\nCloseSpan 0\nCloseParagraph\nEndPage 1\n"},
        {"a header is no text where it stands; the page starts at the first text",
         "..HEAD1OC T \x00\x14\r\nbody\x14\r\n"s,
         "OpenParagraph 2 0 2880 0 0 0 0\nText ..H\nText EAD1OC\nCloseParagraph\n"
         "StartPage 1\n"
         "OpenParagraph 5 0 2880 0 0 3 1\nText T\nSpace\nPageNumber 1\nCloseParagraph\n" + p +
         "Text body\nCloseParagraph\nEndPage 1\n"},
        {"a header's text holds no ruler: byte 250 at its start is a character",
         "..HEAD \xFA-#- x\x14\r\nbody\x14\r\n"s,
         "OpenParagraph 2 0 2880 144 0 0 0\nText ..H\nText EAD \nCloseParagraph\nStartPage 1\n"
         "OpenParagraph 5 0 2880 144 0 0 0\nText \xC2\xB7-#-\nSpace\nText x\nCloseParagraph\n"
         "OpenParagraph 0 0 2880 144 0 0 0\nText body\nCloseParagraph\nEndPage 1\n"},
        {"a header after text: the paragraph it stands in still has its text when the header ends, and "
         "the header is the next page's",
         "a\r\n..HEAD T\x14\r\n\x1a\x1aL" "b\x14\r\n"s,
         "StartPage 1\n" + p + "Text a\nSpace\nOpenSpan 0 0\nText ..H\nText EAD \nCloseSpan 0\nCloseParagraph\nEndPage 1\n"
         "PageBreak\nStartPage 2\nOpenParagraph 5 0 2880 0 0 0 0\nText T\nCloseParagraph\n" + p +
         "Text b\nCloseParagraph\nEndPage 2\n"},
        {"a header's text waits for no page break: one before the header's command goes out at the next "
         "text, and the page after it has the header",
         "a\x14\r\n\x1a\x1aL..HEAD T\x14\r\n..X\x14\r\nb\x14\r\n"s,
         "StartPage 1\n" + p + "Text a\nCloseParagraph\nOpenParagraph 2 0 2880 0 0 0 0\nText ..H\nText EAD \nCloseParagraph\n"
         "OpenParagraph 2 0 2880 0 0 0 0\nText ..X\nCloseParagraph\nEndPage 1\nPageBreak\nStartPage 2\n"
         "OpenParagraph 5 0 2880 0 0 0 0\nText T\nCloseParagraph\n" + p + "Text b\nCloseParagraph\nEndPage 2\n"},
        {"a level change inside a paragraph is a span; a mark opened inside it nests in it",
         "\x04" "a \x05" "b\x07" "c\x14\r\n",
         "StartPage 1\nOpenParagraph 0 0 2880 0 2 0 0\nText a\nSpace\nOpenSpan 3 3\nText b\nOpenSpan 2 0\nText c\n"
         "CloseSpan 2\nCloseSpan 3\nCloseParagraph\nEndPage 1\n"},
    };
    for (const StructureCase &c : cases) {
        // Runs with the defaults, so commands is false. The expected events still hold the command
        // paragraphs: the layer sends them either way, and showing them is up to the writer.
        const LayerRun run = Events(Bytes(c.doc));
        EXPECT_EQ(run.violation, "") << c.what;
        // Each case must be the whole stream between the two document events, so an extra event
        // fails as surely as a lost one.
        EXPECT_EQ(run.events, "StartDocument\n" + c.events + "EndDocument\n") << c.what;
    }
}

} // namespace
} // namespace qxvw3::hosttest

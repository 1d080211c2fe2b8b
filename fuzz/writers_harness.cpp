/*
 * Runs one fuzz input through the document layer and four writer set-ups, aborting at the first
 * check that fails. CheckWriters takes the options from the first byte, then converts the
 * remaining bytes five times: into a checker behind the layer, then into text, HTML and two
 * Markdown sinks. Each pass has its own sink, and each writer pass its own output.
 */
#include "fuzz/writers_harness.h"

#include <libxml/parser.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/driver/conversion.h"
#include "lib/document/document_layer.h"
#include "lib/writers/html_writer.h"
#include "lib/document/layered_sink.h"
#include "lib/writers/markdown_writer.h"
#include "lib/driver/module.h"
#include "lib/output/output.h"
#include "lib/writers/text_writer.h"
#include "tests/host/documents.h"
#include "tests/host/layer_checker.h"

namespace qxvw3::fuzz {

namespace {

using namespace qxvw3::host;
using hosttest::TheModule;

// Aborting makes libFuzzer report a crash and keep the input. As this never returns, callers go on
// knowing their check held.
[[noreturn]] void Fail(const char *writer, const std::string &what) {
    std::fprintf(stderr, "writers: %s: %s\n", writer, what.c_str());
    std::abort();
}

// Single-byte charsets take the glyph table, UTF-8 the decoder a byte at a time.
constexpr const char *kCharsets[] = {"CP437", "UTF-8", "ISO-8859-1", "CP850"};

struct Options {
    const char *charset;
    bool wrap;
    bool commands;
};

template <typename Sink> void Convert(const std::vector<uint8_t> &doc, Sink &sink) {
    auto file = InputFile::FromBytes(doc, "fuzz");
    host::Convert(TheModule(), *file, sink);
}

void CheckUtf8(const char *writer, const std::string &out) {
    if (!hosttest::LayerChecker::ValidUtf8(out)) Fail(writer, "output that is not UTF-8");
}

// Without XML_PARSE_RECOVER, libxml2 returns null for a document that is not well-formed, so the
// pointer alone decides.
void CheckXml(const char *writer, const std::string &out) {
    xmlDocPtr doc = xmlReadMemory(out.data(), static_cast<int>(out.size()), "out.xml", "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) Fail(writer, "output that is not well-formed XML");
    xmlFreeDoc(doc);
}

} // namespace

void CheckWriters(const uint8_t *data, std::size_t size) {
    if (size == 0) return;
    // Byte 6 gives ISO-8859-1 (6 & 3 is 2), no wrapping (bit 4 turns it off) and no commands (bit
    // 8 is clear). The upper four bits are ignored, so 0 to 15 cover every choice.
    const Options o{kCharsets[data[0] & 3], (data[0] & 4) == 0, (data[0] & 8) != 0};
    // An input of one byte leaves an empty document, which is still converted.
    const std::vector<uint8_t> doc(data + 1, data + size);

    hosttest::LayerChecker checker;
    DocumentLayer layer(checker, o.charset, o.commands);
    Convert(doc, layer);
    // Checked before any writer runs, so a broken layer is reported as such.
    if (!checker.violation().empty()) Fail("layer", checker.violation());

    {
        StringOutput out;
        WriterOptions t;
        // Only this pass uses wrap.
        t.wrap = o.wrap;
        t.commands = o.commands;
        LayeredSink<TextWriter> sink(o.charset, o.commands, out, t);
        Convert(doc, sink);
        CheckUtf8("text", out.text());
    }
    {
        StringOutput out;
        LayeredSink<HtmlWriter> sink(o.charset, o.commands, out, hosttest::Commands(o.commands));
        Convert(doc, sink);
        CheckUtf8("html", out.text());
        CheckXml("html", out.text());
    }
    {
        StringOutput out;
        LayeredSink<MarkdownParagraphs> sink(o.charset, o.commands, out, hosttest::Commands(o.commands));
        Convert(doc, sink);
        CheckUtf8("markdown", out.text());
    }
    {
        // As vw3 writes it: the drawn blocks, judged as the paragraphs come, as code blocks.
        StringOutput out;
        LayeredSink<MarkdownWriter> sink(o.charset, o.commands, out, hosttest::Commands(o.commands));
        Convert(doc, sink);
        CheckUtf8("markdown, laid out", out.text());
    }
}

} // namespace qxvw3::fuzz

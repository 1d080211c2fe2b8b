// The host's fast paths against its full ones. With the fast paths on, the driver gathers the
// characters of running text for the sink (TextGathering), the layer hands them on in runs with
// their blanks, and the text and HTML writers take those runs in bulk (the text writer without
// colour, which shows no attribute, has its runs go on across attributes, marks and levels); with
// them off every character is a call, every writer gets Text and Space alone and every span. Every output must be the same,
// byte for byte, on the samples, on random and on generated documents, in every character set and
// under any chunking; and the layer's events must be the same but for where a text is cut.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/documents.h"
#include "lib/driver/conversion.h"
#include "lib/document/document_layer.h"
#include "lib/writers/html_writer.h"
#include "lib/document/layered_sink.h"
#include "lib/writers/markdown_writer.h"
#include "lib/driver/module.h"
#include "lib/output/output.h"
#include "lib/writers/text_writer.h"
#include "lib/writers/trace_sink.h"
#include "lib/document/page_model.h"
#include "tests/host/documents.h"
#include "tests/host/layer_checker.h"
#include "tests/host/random_document.h"

namespace qxvw3::hosttest {
namespace {

using namespace qxvw3::host;
using namespace std::string_literals; // documents hold zero bytes

using Bytes = std::vector<uint8_t>;

Bytes Sample(const char *name) {
    std::ifstream in(std::string(QXVW3_SOURCE_DIR "/samples/") + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes Of(const std::string &s) { return {s.begin(), s.end()}; }

// Long paragraphs of running text, with what may stop a fast path anywhere in them: words of 1 to
// 90 letters (longer than many a line), runs of blanks, letters of several bytes in UTF-8, byte 250
// inside and at the start of words (a ruler there, now and then), hard spaces, page numbers,
// attributes, a header or footer, page breaks inside paragraphs, and rulers that change the
// layout.
Bytes RunningText(uint32_t seed, std::size_t size) {
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::string d;
    while (d.size() < size) {
        const std::size_t what = pick(100);
        if (what < 60) {
            const std::size_t n = pick(10) == 0 ? 1 + pick(90) : 1 + pick(9);
            for (std::size_t i = 0; i < n; ++i) d += pick(12) == 0 ? static_cast<char>(0x80 + pick(128)) : static_cast<char>('a' + pick(26));
        } else if (what < 82) {
            d.append(pick(8) == 0 ? 1 + pick(40) : 1, ' ');
        } else if (what < 85) {
            d += "\r\n"; // a soft line end: a blank
        } else if (what < 87) {
            d += '\xFA'; // a word that starts, or goes on, with byte 250
            if (pick(3) == 0) d += "--#--/";
        } else if (what < 89) {
            d += pick(2) ? '\x16' : '\0'; // hard space, page number
        } else if (what < 93) {
            static const char kAttributes[] = {'\x12', '\x1f', '\x1d', '\x1c', '\x18', '\x19', '\x07'};
            d += kAttributes[pick(sizeof kAttributes)];
        } else if (what < 96) {
            d += "\x14\r\n"; // the paragraph's end
        } else if (what < 97) {
            d += "\x1a\x1aL";
        } else if (what < 98) {
            d += pick(2) ? "\r\n..HEAD1OC A header \0 of its own\x14\r\n"s : "\r\n..FOOT Footer text\x14\r\n"s;
        } else if (what < 99) {
            // A ruler: left indent, first-line indent, right boundary.
            std::string r(static_cast<std::size_t>(20 + pick(100)), '-');
            r[pick(8)] = '\\';
            r[8 + pick(8)] = '#';
            r.back() = '/';
            d += "\r\n\xFA" + r + "\x14\r\n";
        } else {
            d += "\r\n..LAYOUT" + std::to_string(pick(4)) + "\r\n";
        }
    }
    d.resize(size);
    return Of(d);
}

// The documents every comparison runs on.
std::vector<Bytes> Documents() {
    std::vector<Bytes> docs = {Sample("short.vw3"), Sample("letter.vw3"), Sample("report.vw3"), {}};
    // Runs that fill the layer's batch and the driver's gathering: one word, one run of blanks,
    // one 250 after 4095 letters, across a batch's end.
    docs.push_back(Of(std::string(20000, 'x') + "\x14\r\n"));
    docs.push_back(Of("a" + std::string(9000, ' ') + "b\x14\r\n"));
    docs.push_back(Of(std::string(4095, 'y') + "\xFA" + "z " + std::string(4090, 'w') + " \xFA\\--#--/ q\x14\r\n"));
    // Words that end exactly at the line's boundary, and one column before and after it.
    for (const std::size_t n : {64u, 65u, 66u})
        docs.push_back(Of(std::string(n, 'a') + " b " + std::string(n - 2, 'c') + " dd e\x14\r\n"));
    // A runaway header, far past what a header keeps, its words of several bytes in UTF-8: the
    // cap falls inside a word.
    std::string header = "..HEAD ";
    for (int i = 0; header.size() < 70000; ++i) header += std::string(1 + i % 13, static_cast<char>(i % 3 ? 'h' : 0x82)) + ' ';
    docs.push_back(Of(header + "\x14\r\nbody\x14\r\n\x1a\x1aLnext page\x14\r\n"));
    // Comment lines, the driver gathering their text: with what comes inside them (attributes, a
    // page number, a hard space, byte 250, a page command), one longer than the layer's batch, one
    // right after another.
    std::string comments = "text\x14\r\n... a comment \x12" "bold\x12 \xFA--#--/ \x00 \x16 page\x14\r\n"s;
    comments += "..." + std::string(9000, 'c') + "\x82\x14\r\n...\x14\r\n... second\r\n...third\x14\r\nafter\x14\r\n";
    comments += "a ... not at a line start\x14\r\n...page \x1a\x1aL in it\x14\r\nend\x14\r\n";
    docs.push_back(Of(comments));
    for (uint32_t seed = 1; seed <= 150; ++seed) docs.push_back(RandomDocument(seed));
    for (uint32_t seed = 1; seed <= 40; ++seed) docs.push_back(RunningText(seed, 2000 + 500 * seed));
    return docs;
}

enum class Format { kText, kHtml, kMarkdown, kCount, kTrace };

struct Variant {
    const char *name;
    Format format;
    WriterOptions text; // kText
    bool commands = false;
};

WriterOptions Text(bool wrap, bool commands, bool color = false, int width = 0) {
    WriterOptions t;
    t.wrap = wrap;
    t.commands = commands;
    t.color = color;
    t.width = width;
    return t;
}

const std::vector<Variant> &Variants() {
    static const std::vector<Variant> variants = {
        {"text", Format::kText, Text(true, false)},
        {"text --no-wrap", Format::kText, Text(false, false)},
        {"text --commands", Format::kText, Text(true, true), true},
        {"text --no-wrap --commands", Format::kText, Text(false, true), true},
        {"text --color", Format::kText, Text(true, false, true)},
        {"text --width 30", Format::kText, Text(true, false, false, 30)},
        {"text --width 10 --commands", Format::kText, Text(true, true, false, 10), true},
        {"html", Format::kHtml, {}},
        {"html --commands", Format::kHtml, {}, true},
        {"markdown", Format::kMarkdown, {}},
        {"markdown --commands", Format::kMarkdown, {}, true},
        {"count", Format::kCount, {}},
        {"trace", Format::kTrace, {}},
    };
    return variants;
}

// The text writer on the full path: it says it shows every span, so the layer sends them all and
// ends a run at every call that changes one, as it does for the writers that show them.
class FullTextWriter final : public TextWriter {
  public:
    using TextWriter::TextWriter;
    bool ShowsInlineSpans() const override { return true; }
};

std::unique_ptr<Sink> MakeSink(const Variant &v, const std::string &charset, int widest, Output &out, bool fast) {
    switch (v.format) {
    case Format::kText: {
        WriterOptions t = v.text;
        t.widest = widest;
        if (!fast) {
            auto sink = std::make_unique<LayeredSink<FullTextWriter>>(charset, v.commands, out, t);
            sink->SetFastPaths(false);
            return sink;
        }
        auto sink = std::make_unique<LayeredSink<TextWriter>>(charset, v.commands, out, t);
        return sink;
    }
    case Format::kHtml: {
        auto sink = std::make_unique<LayeredSink<HtmlWriter>>(charset, v.commands, out, hosttest::Commands(v.commands));
        sink->SetFastPaths(fast);
        return sink;
    }
    case Format::kMarkdown: {
        auto sink = std::make_unique<LayeredSink<MarkdownWriter>>(charset, v.commands, out, hosttest::Commands(v.commands));
        sink->SetFastPaths(fast);
        return sink;
    }
    case Format::kCount: {
        auto sink = std::make_unique<CountSink>(out);
        sink->SetFastPaths(fast);
        return sink;
    }
    case Format::kTrace: {
        auto sink = std::make_unique<TraceSink>(out);
        sink->SetFastPaths(fast);
        return sink;
    }
    }
    return nullptr;
}

// everyBreak: each OutBreak ends a chunk, as in vw3; else only the kind-2 ones, so that whole
// pages come in one VwStreamRead.
ConvertOptions Chunking(bool everyBreak) {
    ConvertOptions options;
    if (!everyBreak) options.breakPolicy = [](int32_t kind) -> int16_t { return kind == 2 ? 1 : 0; };
    return options;
}

std::string Convert(const Bytes &doc, const Variant &v, const std::string &charset, bool fast, bool everyBreak) {
    auto file = InputFile::FromBytes(doc, "doc.vw3");
    const int widest = v.text.width > 0 ? WidestRightBoundary(TheModule(), *file, charset) : 0;
    StringOutput out;
    const std::unique_ptr<Sink> sink = MakeSink(v, charset, widest, out, fast);
    host::Convert(TheModule(), *file, *sink, Chunking(everyBreak));
    return out.text();
}

// The first byte where two outputs differ, with what stands around it, for a message.
std::string Difference(const std::string &a, const std::string &b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    const std::size_t from = i < 40 ? 0 : i - 40;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
           std::to_string(i) + ":\n  fast: " + a.substr(from, 80) + "\n  full: " + b.substr(from, 80);
}

void ExpectSameOutputs(const std::vector<Bytes> &docs, const std::vector<std::string> &charsets) {
    for (std::size_t i = 0; i < docs.size(); ++i)
        for (const std::string &charset : charsets)
            for (const Variant &v : Variants())
                for (const bool everyBreak : {true, false}) {
                    const std::string fast = Convert(docs[i], v, charset, true, everyBreak);
                    const std::string full = Convert(docs[i], v, charset, false, everyBreak);
                    ASSERT_TRUE(fast == full) << "document " << i << ", " << v.name << ", " << charset
                                              << (everyBreak ? "" : ", pages in one call") << ": "
                                              << Difference(fast, full);
                }
}

TEST(FastPaths, EveryWriterWritesTheSameAsWithoutThem) {
    ExpectSameOutputs(Documents(), {"CP437"});
}

// ISO-8859-1 sends C1 controls to U+FFFD and takes two bytes for every letter above 127;
// CP850 has other letters in other places; UTF-8 is no single-byte set, so there is no table.
TEST(FastPaths, SameInOtherCharacterSets) {
    std::vector<Bytes> docs = Documents();
    docs.resize(60);
    ExpectSameOutputs(docs, {"ISO-8859-1", "CP850", "UTF-8"});
}

// The benchmark's generated documents, 4 MiB of running text and of control-heavy text.
TEST(FastPaths, SameOnGeneratedDocuments) {
    const std::vector<Bytes> docs = {bench::MakeDocument(bench::DocumentKind::Text, 4 << 20),
                                     bench::MakeDocument(bench::DocumentKind::Control, 4 << 20)};
    for (std::size_t i = 0; i < docs.size(); ++i)
        for (const Variant &v : Variants()) {
            const std::string fast = Convert(docs[i], v, "CP437", true, true);
            const std::string full = Convert(docs[i], v, "CP437", false, true);
            ASSERT_TRUE(fast == full) << "document " << i << ", " << v.name << ": " << Difference(fast, full);
            ASSERT_GT(fast.size(), v.format == Format::kCount ? 0u : std::size_t{1} << 20) << v.name;
        }
}

// The same at 64 MiB, where whole processes are timed: a few minutes, so only when asked for.
TEST(FastPaths, SameOnLargeGeneratedDocuments) {
    const char *big = std::getenv("QXVW3_LARGE_DOCUMENTS");
    if (big == nullptr || std::string(big) != "1") GTEST_SKIP() << "set QXVW3_LARGE_DOCUMENTS=1 to compare on 64 MiB documents";
    for (const bench::DocumentKind kind : {bench::DocumentKind::Text, bench::DocumentKind::Control}) {
        const Bytes doc = bench::MakeDocument(kind, 64 << 20);
        for (const Variant &v : Variants()) {
            const std::string fast = Convert(doc, v, "CP437", true, true);
            const std::string full = Convert(doc, v, "CP437", false, true);
            ASSERT_TRUE(fast == full) << bench::KindName(kind) << ", " << v.name << ": " << Difference(fast, full);
        }
    }
}

// The layer's events, with every run of Text calls as one: the fast paths cut text at other
// places (a run's blanks go in it), nothing else may change. The promises of lib/document/document.h
// hold both ways.
class MergedEvents : public LayerChecker {
  public:
    void Text(std::string_view utf8) override {
        LayerChecker::Text(utf8);
        if (!lastText_) merged_ += "\nText ";
        merged_ += utf8;
        lastText_ = true;
    }
    void TextWithBlanks(std::string_view utf8) override {
        ++bulk_;
        DocumentWriter::TextWithBlanks(utf8); // as Text and Space
    }
    const std::string &merged() const { return merged_; }
    int bulk() const { return bulk_; }

    // Every other event, with its arguments.
    void StartDocument(const DocumentInfo &info) override {
        LayerChecker::StartDocument(info);
        merged_ += "\nStartDocument";
        lastText_ = false;
    }
    void StartPage(const Page &page) override {
        LayerChecker::StartPage(page);
        merged_ += "\nStartPage " + std::to_string(page.number);
        lastText_ = false;
    }
    void EndPage(const Page &page) override {
        LayerChecker::EndPage(page);
        merged_ += "\nEndPage " + std::to_string(page.number);
        lastText_ = false;
    }
    void OpenParagraph(const Paragraph &p) override {
        LayerChecker::OpenParagraph(p);
        merged_ += "\nOpenParagraph " + std::to_string(static_cast<int>(p.kind)) + " " + std::to_string(p.left) + " " +
                   std::to_string(p.right) + " " + std::to_string(p.first) + " " + std::to_string(p.level);
        lastText_ = false;
    }
    void OpenSpan(Span s, int value) override {
        LayerChecker::OpenSpan(s, value);
        merged_ += "\nOpenSpan " + std::to_string(static_cast<int>(s)) + " " + std::to_string(value);
        lastText_ = false;
    }
    void CloseSpan(Span s) override {
        LayerChecker::CloseSpan(s);
        merged_ += "\nCloseSpan " + std::to_string(static_cast<int>(s));
        lastText_ = false;
    }
    void PageNumber(uint64_t page) override {
        LayerChecker::PageNumber(page);
        merged_ += "\nPageNumber " + std::to_string(page);
        lastText_ = false;
    }
    void EndDocument() override {
        LayerChecker::EndDocument();
        Event("EndDocument");
    }
    void PageBreak() override {
        LayerChecker::PageBreak();
        Event("PageBreak");
    }
    void CloseParagraph() override {
        LayerChecker::CloseParagraph();
        Event("CloseParagraph");
    }
    void Space() override {
        LayerChecker::Space();
        Event("Space");
    }
    void HardSpace() override {
        LayerChecker::HardSpace();
        Event("HardSpace");
    }

  private:
    void Event(const std::string &line) {
        merged_ += "\n" + line;
        lastText_ = false;
    }

    std::string merged_;
    bool lastText_ = false;
    int bulk_ = 0;
};

struct Events {
    std::string merged, violation;
    int bulk = 0;
};

Events LayerEvents(const Bytes &doc, const std::string &charset, bool commands, bool fast, bool everyBreak) {
    auto file = InputFile::FromBytes(doc, "doc");
    MergedEvents writer;
    DocumentLayer layer(writer, charset, commands);
    layer.SetFastPaths(fast);
    host::Convert(TheModule(), *file, layer, Chunking(everyBreak));
    return {writer.merged(), writer.violation(), writer.bulk()};
}

TEST(FastPaths, TheLayerSendsTheSameEvents) {
    const std::vector<Bytes> docs = Documents();
    int bulk = 0;
    for (std::size_t i = 0; i < docs.size(); ++i)
        for (const char *charset : {"CP437", "ISO-8859-1"})
            for (const bool commands : {false, true})
                for (const bool everyBreak : {true, false}) {
                    const Events fast = LayerEvents(docs[i], charset, commands, true, everyBreak);
                    const Events full = LayerEvents(docs[i], charset, commands, false, everyBreak);
                    EXPECT_EQ(fast.violation, "") << "document " << i;
                    EXPECT_EQ(full.violation, "") << "document " << i;
                    ASSERT_EQ(fast.merged, full.merged) << "document " << i << ", " << charset;
                    EXPECT_EQ(full.bulk, 0) << "without the fast paths every text is a Text";
                    bulk += fast.bulk;
                }
    EXPECT_GT(bulk, 1000) << "the fast paths were taken";
}

// What reaches the writer when the document's text is long runs: runs with their blanks, each
// once, as long as the layer's batch.
TEST(FastPaths, RunsOfTextReachTheWriterInBulk) {
    const Bytes doc = Of(std::string(3000, 'a') + " " + std::string(3000, 'b') + "\x14\r\n");
    struct Bulk : DocumentWriter {
        std::vector<std::string> runs;
        std::string text;
        void TextWithBlanks(std::string_view utf8) override { runs.emplace_back(utf8); DocumentWriter::TextWithBlanks(utf8); }
        void Text(std::string_view utf8) override { text += utf8; }
        void Space() override { text += '_'; }
    } writer;
    auto file = InputFile::FromBytes(doc, "doc");
    DocumentLayer layer(writer);
    host::Convert(TheModule(), *file, layer);
    EXPECT_EQ(writer.text, std::string(3000, 'a') + "_" + std::string(3000, 'b'));
    // Two batches of about 4 KiB, the blank inside the first.
    ASSERT_EQ(writer.runs.size(), 2u);
    EXPECT_EQ(writer.runs[0] + writer.runs[1], std::string(3000, 'a') + " " + std::string(3000, 'b'));
    EXPECT_GE(writer.runs[0].size(), 4096u);
}

// ---- The driver around a gathering sink ------------------------------------------------------

// A sink that runs a whole conversion of another document from inside one of its routines: the
// inner conversion has the thread to itself and gives it back, and the outer one's gathered
// characters are neither lost nor counted twice.
TEST(FastPaths, AConversionInsideARoutineLeavesTheOuterOneAsItWas) {
    const Bytes outer = RunningText(7, 20000), inner = RunningText(8, 30000);
    auto Count = [](const Bytes &doc, const char *name) {
        auto file = InputFile::FromBytes(doc, name);
        StringOutput out;
        CountSink sink(out);
        host::Convert(TheModule(), *file, sink);
        return out.text();
    };
    struct Nesting : CountSink {
        Nesting(Output &out, const Bytes &inner) : CountSink(out), inner_(inner) {}
        void Break(int32_t kind, int32_t zero) override {
            CountSink::Break(kind, zero);
            if (++breaks_ % 10 != 3) return;
            auto file = InputFile::FromBytes(inner_, "inner");
            CountSink sink(innerOut);
            host::Convert(TheModule(), *file, sink);
        }
        const Bytes &inner_;
        int breaks_ = 0;
        StringOutput innerOut;
    };
    auto file = InputFile::FromBytes(outer, "doc");
    StringOutput out;
    Nesting sink(out, inner);
    host::Convert(TheModule(), *file, sink);
    ASSERT_GT(sink.breaks_, 20);
    EXPECT_EQ(out.text(), Count(outer, "doc"));
    std::string expected;
    for (int i = 3; i <= sink.breaks_; i += 10) expected += Count(inner, "inner");
    EXPECT_EQ(sink.innerOut.text(), expected);
}

// A writer that throws: the exception comes back from Convert, and nothing more reaches the
// writer, however many characters the module still sends before the chunk ends.
TEST(FastPaths, AWriterThatThrowsHearsNothingMore) {
    struct Throwing : DocumentWriter {
        int texts = 0, after = 0;
        bool thrown = false;
        void Text(std::string_view) override { Count(); }
        void TextWithBlanks(std::string_view) override { Count(); }
        void Space() override { Count(); }
        void Count() {
            if (thrown) {
                ++after;
            } else if (++texts == 3) {
                thrown = true;
                throw std::runtime_error("writer failed");
            }
        }
    };
    for (const bool everyBreak : {true, false}) {
        Throwing writer;
        DocumentLayer layer(writer);
        auto file = InputFile::FromBytes(RunningText(3, 50000), "doc");
        EXPECT_THROW(host::Convert(TheModule(), *file, layer, Chunking(everyBreak)), std::runtime_error);
        EXPECT_TRUE(writer.thrown);
        EXPECT_EQ(writer.after, 0);
    }
}

// The read-ahead between the module and a file on disk: the same outputs as from memory, also
// when the conversion is saved and resumed in fresh records at every chunk.
TEST(FastPaths, ADiskFileReadsAsTheSameBytesInMemory) {
    const Bytes doc = RunningText(11, 150000); // more than two of the read-ahead's windows
    const std::string path = ::testing::TempDir() + "fast_path_disk.vw3";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(doc.data()), static_cast<std::streamsize>(doc.size()));
    }
    const Variant &text = Variants()[0];
    auto Render = [&](InputFile &file, bool resume) {
        StringOutput out;
        const std::unique_ptr<Sink> sink = MakeSink(text, "CP437", 0, out, true);
        sink->Begin({file.name(), file.size(), 0});
        // Chunks end at page breaks, so that the resumed run opens the document a few hundred times.
        const BreakPolicy pages = [](int32_t kind) -> int16_t { return kind == 2 ? 1 : 0; };
        auto conversion = std::make_unique<Conversion>(TheModule(), file, *sink);
        conversion->SetBreakPolicy(pages);
        conversion->Section();
        for (int chunks = 0; chunks < 100000; ++chunks) {
            conversion->ReadChunk();
            if (conversion->AtEnd()) break;
            if (resume) {
                const SavePoint point = conversion->Save();
                conversion = std::make_unique<Conversion>(TheModule(), file, *sink);
                conversion->SetBreakPolicy(pages);
                conversion->Restore(point);
            }
        }
        sink->End();
        return out.text();
    };
    auto memory = InputFile::FromBytes(doc, "doc");
    const std::string expected = Render(*memory, false);
    ASSERT_GT(expected.size(), 100000u);
    auto disk = InputFile::Open(path);
    EXPECT_EQ(Render(*disk, false), expected);
    auto again = InputFile::Open(path);
    EXPECT_EQ(Render(*again, true), expected);
    std::remove(path.c_str());
}

// The output's buffer: writes of every size, single bytes and repeats, across its 64 KiB edges,
// reach Emit in order, whole, and never as an empty piece; a write error is kept, not thrown, and
// reported by Finish, and nothing more reaches Emit after it.
TEST(FastPaths, TheOutputBufferPassesEveryByteOnInOrder) {
    class Recording : public Output {
      public:
        std::string bytes;
        int emits = 0, empty = 0;
        std::size_t failAfter = SIZE_MAX; // bytes accepted before the "disk" is full

      protected:
        void Emit(const char *data, std::size_t size) override {
            ++emits;
            if (size == 0) ++empty;
            if (!error().empty()) return;
            if (bytes.size() + size > failAfter) {
                Fail("disk full");
                return;
            }
            bytes.append(data, size);
        }
    };
    std::mt19937 random(7);
    Recording out;
    std::string expected;
    const std::size_t sizes[] = {0, 1, 7, 65535, 65536, 65537, 200000};
    for (int step = 0; step < 3000; ++step) {
        const char c = static_cast<char>('a' + random() % 26);
        switch (random() % 4) {
        case 0: {
            // Mostly small writes, now and then one of the sizes at the buffer's edges.
            const std::size_t n = random() % 40 == 0 ? sizes[random() % std::size(sizes)] : random() % 100;
            const std::string s(n, c);
            out.Write(s);
            expected += s;
            break;
        }
        case 1:
            out.Put(c);
            expected += c;
            break;
        case 2: {
            const std::size_t n = random() % 20 == 0 ? sizes[random() % std::size(sizes)] : random() % 50;
            out.Repeat(c, n);
            expected.append(n, c);
            break;
        }
        default: {
            // Distinct bytes, so that a piece out of place shows.
            std::string s;
            for (std::size_t i = 0, n = random() % 300; i < n; ++i) s += static_cast<char>(random());
            out.Write(s);
            expected += s;
            break;
        }
        }
    }
    ASSERT_TRUE(out.Finish());
    EXPECT_EQ(out.bytes.size(), expected.size());
    EXPECT_TRUE(out.bytes == expected);
    EXPECT_EQ(out.empty, 0);
    EXPECT_GT(out.emits, 2);

    Recording full;
    full.failAfter = 100000;
    std::string offered;
    for (int i = 0; i < 5000; ++i) {
        const std::string line = "line " + std::to_string(i) + " of the text\n";
        full.Write(line);
        offered += line;
    }
    full.Repeat(' ', 70000);
    full.Put('x');
    EXPECT_FALSE(full.Finish());
    EXPECT_EQ(full.error(), "disk full");
    // What got through is the start of what was written.
    EXPECT_GT(full.bytes.size(), 0u);
    EXPECT_LE(full.bytes.size(), 100000u);
    EXPECT_EQ(offered.compare(0, full.bytes.size(), full.bytes), 0);
    EXPECT_FALSE(full.Close());
}

} // namespace
} // namespace qxvw3::hosttest

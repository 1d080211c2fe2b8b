#include "lib/document/page_model.h"

#include <algorithm>
#include <cmath>

#include "lib/charset/utf8.h"
#include "lib/document/layered_sink.h"
#include "lib/driver/conversion.h"

namespace qxvw3::host {

namespace {

// The code point at s[i], and how many bytes it takes; a byte that starts no whole sequence is
// a character of its own (the layer hands on well-formed UTF-8 only).
char32_t CodePointAt(std::string_view s, std::size_t i, std::size_t &length) {
    const Utf8Sequence q = DecodeUtf8(reinterpret_cast<const unsigned char *>(s.data()) + i, s.size() - i);
    length = q.size != 0 ? q.size : 1;
    return q.size != 0 ? q.codePoint : static_cast<unsigned char>(s[i]);
}

bool Drawing(char32_t c) { return c >= 0x2500 && c <= 0x259F; }
bool SentenceEnd(char32_t c) { return c == '.' || c == '!' || c == '?' || c == ':'; }
bool Closing(char32_t c) { return c == '"' || c == '\'' || c == ')' || c == ']' || c == 0x201D || c == 0x2019; }

// The text of a paragraph that may name the document: its drawing characters dropped, runs of
// blanks made one, cut at a word end to fit width columns.
std::string TitleLine(std::string_view utf8, int width) {
    std::string line;
    bool blank = true;
    int columns = 0, cutColumns = 0;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n = 1;
        const char32_t c = CodePointAt(utf8, i, n);
        if (c == ' ' || Drawing(c) || c == 0xA0) {
            if (!blank) {
                cut = line.size();
                cutColumns = columns;
                line.push_back(' ');
                ++columns;
            }
            blank = true;
        } else {
            if (columns >= width) break;
            line.append(utf8.substr(i, n));
            ++columns;
            blank = false;
        }
        i += n;
    }
    if (columns >= width && cut > 0 && cutColumns > 0) line.resize(cut);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Reads the document's paragraphs as every writer will be sent them.
class PageScan final : public DocumentWriter {
  public:
    int widest = 0;
    std::vector<bool> fixed, empty;
    std::string firstLine;

    // Attributes, marks and levels change no column.
    bool ShowsInlineSpans() const override { return false; }
    void StartPage(const Page &page) override { Take(page.header); }
    void EndPage(const Page &page) override { Take(page.footer); }
    void OpenParagraph(const Paragraph &p) override {
        inParagraph_ = p.kind == ParagraphKind::kBody || p.kind == ParagraphKind::kEmptyLine;
        if (!inParagraph_) return;
        if (p.kind == ParagraphKind::kBody) widest = std::max(widest, BoundaryColumns(p));
        scan_ = ColumnScan();
        empty.push_back(p.kind == ParagraphKind::kEmptyLine);
        gathering_ = firstLine.empty() && p.kind == ParagraphKind::kBody;
        if (gathering_) {
            text_.clear();
            firstWidth_ = std::max(20, BoundaryColumns(p) - (p.continued ? p.left : p.first) / kTwipsPerColumn);
        }
    }
    void CloseParagraph() override {
        if (!inParagraph_) return;
        inParagraph_ = false;
        fixed.push_back(scan_.dependent());
        if (gathering_) firstLine = TitleLine(text_, firstWidth_);
        gathering_ = false;
    }
    void Text(std::string_view utf8) override {
        if (!inParagraph_) return;
        scan_.Text(utf8);
        Gather(utf8);
    }
    void Space() override {
        if (!inParagraph_) return;
        scan_.Blank();
        Gather(" ");
    }
    void TextWithBlanks(std::string_view utf8) override {
        if (!inParagraph_) return;
        scan_.Text(utf8);
        Gather(utf8);
    }
    // The bytes judged as they are, through their classes: nothing is decoded but the first
    // paragraph's words.
    void TextBytes(const ByteRun &run) override {
        if (!inParagraph_) return;
        if (run.decoder != classesOf_) {
            classes_ = ColumnScan::ClassesOf(*run.decoder);
            classesOf_ = run.decoder;
        }
        scan_.Bytes(run.begin, run.end, classes_);
        if (gathering_) Gather(run.Utf8());
    }
    void HardSpace() override { Space(); }
    void PageNumber(uint64_t page) override { Text(std::to_string(page)); }

  private:
    void Take(const Region *region) {
        if (region != nullptr) widest = std::max(widest, BoundaryColumns(region->paragraph));
    }
    void Gather(std::string_view utf8) {
        // Enough for a title line of any layout.
        if (gathering_ && text_.size() < 4096) text_.append(utf8);
    }

    bool inParagraph_ = false;
    ColumnScan scan_;
    const ByteDecoder *classesOf_ = nullptr;
    ColumnScan::Classes classes_{};
    bool gathering_ = false;
    std::string text_;
    int firstWidth_ = 0;
};

} // namespace

ColumnScan::Class ColumnScan::ClassOf(char32_t c) {
    if (c == ' ') return kBlank;
    if (Drawing(c)) return kDrawing;
    if (SentenceEnd(c)) return kSentenceEnd;
    if (Closing(c)) return kClosing;
    return kLetter;
}

ColumnScan::Classes ColumnScan::ClassesOf(const ByteDecoder &decoder) {
    Classes classes;
    for (int b = 0; b < 256; ++b) {
        char utf8[8];
        const char *end = decoder.Put(static_cast<uint8_t>(b), utf8);
        std::size_t n = 1;
        const std::string_view s(utf8, static_cast<std::size_t>(end - utf8));
        classes.of[b] = s.empty() ? kLetter : ClassOf(CodePointAt(s, 0, n));
    }
    return classes;
}

void ColumnScan::Text(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size() && !dependent_;) {
        std::size_t n = 1;
        const Class c = ClassOf(CodePointAt(utf8, i, n));
        i += n;
        // Running text's blanks come as blanks; a command's text may hold them.
        if (c == kBlank) ++blanks_;
        else Take(c);
    }
}

void ColumnScan::Bytes(const uint8_t *p, const uint8_t *end, const Classes &classes) {
    for (; p < end && !dependent_; ++p) {
        const Class c = classes.of[*p];
        if (c == kBlank) {
            ++blanks_;
        } else if (c != kLetter || blanks_ != 0 || last_ != kLetter) {
            Take(c);
        } else {
            // A letter after a letter: only the first one of a word needs the rule.
            textSeen_ = true;
        }
    }
}

bool ColumnDependent(std::string_view utf8) {
    ColumnScan scan;
    scan.Text(utf8);
    return scan.dependent();
}

PageModel ChoosePage(int widest) {
    PageModel m;
    m.widest = widest;
    const double columns = std::max(widest, 0);
    for (const Pitch &pitch : {kPica, kElite, kCondensed}) {
        m.pitch = pitch;
        if (columns * pitch.columnTwips <= m.TextWidth() + 0.5) return m;
    }
    // Even condensed the layout is wider than a portrait page: turn it, then widen it.
    m.landscape = true;
    m.paperWidth = kPaperHeight;
    m.paperHeight = kPageWidth;
    const double needed = columns * kCondensed.columnTwips;
    if (needed > m.TextWidth()) m.paperWidth = static_cast<int32_t>(std::ceil(needed)) + 2 * m.margin;
    return m;
}

PageModel ScanPageModel(const Module &module, InputFile &file, const std::string &charset, bool commandsShown) {
    LayeredSink<PageScan> sink(charset, commandsShown);
    Convert(module, file, sink);
    PageScan &scan = sink.writer();
    PageModel m = ChoosePage(scan.widest);
    // An empty line between two column-dependent paragraphs belongs to their block.
    const std::size_t n = scan.fixed.size();
    for (std::size_t i = 0; i < n;) {
        if (!scan.empty[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < n && scan.empty[end]) ++end;
        const bool inside = i > 0 && scan.fixed[i - 1] && end < n && scan.fixed[end];
        for (std::size_t k = i; k < end; ++k) scan.fixed[k] = inside;
        i = end;
    }
    m.fixed = std::move(scan.fixed);
    m.firstLine = std::move(scan.firstLine);
    return m;
}

int WidestRightBoundary(const Module &module, InputFile &file, const std::string &charset) {
    return ScanPageModel(module, file, charset).widest;
}

} // namespace qxvw3::host

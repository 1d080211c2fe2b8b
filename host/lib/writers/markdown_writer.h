// CommonMark, UTF-8, on the document layer. Every block stands on one line of its own, with an
// empty line between two blocks:
//
//   paragraph            one line (no wrapping); its left, right and first-line indents are not
//                        shown: Markdown has no way to place a paragraph
//   empty line           a paragraph holding &nbsp;, so that it stays an empty line (Markdown
//                        takes any number of empty lines for one paragraph break)
//   page break           a thematic break, ---
//   header / footer      a paragraph at the top / bottom of each page it is for, the page
//                        number filled in; its alignment is not shown
//   attribute 2          **bold**             8   _italic_
//             4          <u>                 12   <u style="text-decoration-style:double">
//             10         <sub>               11   <sup>
//   mark (code 7)        <mark>
//   level                not shown
//   hard space           &nbsp;
//   page number          the number
//   blanks               one blank as a blank; a run of n as n - 1 &nbsp; and a blank, so that a
//                        renderer, which collapses blanks, still shows all of them and may break
//                        the line after the run; at a line's start as n &nbsp; (leading blanks
//                        would be dropped, or make a code block); at a paragraph's end none
//   command, ruler       hidden; with WriterOptions::commands a code span: a paragraph of its own
//                        for a command line, inside the paragraph for a command that stands in one
//   drawn block          a run of paragraphs whose meaning depends on their columns (drawn boxes
//                        and tables, lists lined up by blanks: ColumnDependent, and an empty line
//                        between two such paragraphs), as one fenced code block of the lines
//                        the text writer lays them out in: indents as leading blanks, wrapped at
//                        the layout's right boundary, every blank kept, nothing escaped and no
//                        attribute shown. The fence is longer than any run of backticks inside.
//                        MarkdownParagraphs writes paragraphs as it is told (DrawNext);
//                        MarkdownWriter tells it, judging each paragraph as it comes
//
// Text is escaped so that any input reads back as the same characters: the characters with an
// inline meaning anywhere (\ ` * _ [ ] < &), and at a line's start those that would open a block
// (# > - + ~, and the "." or ")" after leading digits: "1990. A" is no list). Unicode blanks
// and control characters are written as character references: a delimiter next to them would
// not be taken as one.
//
// Emphasis follows the document's spans exactly, for any input: the blanks at a span's edges go
// outside it ("word** bold**" could not be bold), and where the character before an opening
// delimiter or after a closing one would keep CommonMark from taking it as one (a letter,
// say: "x**"q"**"), an empty HTML comment stands between them. Bold and italic use different
// delimiter characters, so their runs never merge.
//
// Running text of a single-byte character set is escaped from its bytes, through a table of what
// each byte is written as once a line has started; only a line's first characters, and the
// first after a closing delimiter, go through the escaping of UTF-8.
//
// Memory: the spans open, for a command shown its text, the byte tables (8 KiB), and the drawn
// block being laid out (up to kDrawnHeld bytes of it; a longer one goes out as it comes, its
// fence made longer, in a new block, where a later line holds a longer run of backticks).
// MarkdownWriter also holds the events of what it has not judged yet (see there).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/document/document.h"
#include "lib/document/page_model.h"
#include "lib/output/output.h"
#include "lib/writers/writer_options.h"

namespace qxvw3::host {

class TextWriter;

// The paragraphs as they are told: each body or empty-line paragraph is prose unless DrawNext(true)
// came just before it opened.
class MarkdownParagraphs : public DocumentWriter {
  public:
    MarkdownParagraphs(Output &out, const WriterOptions &options);
    ~MarkdownParagraphs() override;

    // Whether the next body or empty-line paragraph belongs to a drawn block.
    void DrawNext(bool drawn) { drawNext_ = drawn; }

    void StartDocument(const DocumentInfo &info) override;

    void StartPage(const Page &page) override;
    void EndPage(const Page &page) override;
    void PageBreak() override;
    void OpenParagraph(const Paragraph &p) override;
    void CloseParagraph() override;
    void OpenSpan(Span span, int value) override;
    void CloseSpan(Span span) override;
    void Text(std::string_view utf8) override;
    void Space() override;
    void TextWithBlanks(std::string_view utf8) override;
    void TextBytes(const ByteRun &run) override;
    void HardSpace() override;
    void PageNumber(uint64_t page) override;
    void EndDocument() override;

    // The most bytes of a drawn block held before it goes out.
    static constexpr std::size_t kDrawnHeld = std::size_t{1} << 18;

  private:
    enum class Mode : uint8_t { kNone, kInline, kEmpty, kCode, kHidden, kDrawn };
    // How far the line's start is from opening a block: nothing written yet, only digits
    // written (a "." or ")" now would make an ordered list), or safe.
    enum class LineStart : uint8_t { kStart, kDigits, kOther };

    void BeginBlock();
    void BeginLine();
    // Brings the written spans to the wanted ones and writes the blanks in between: before
    // each piece of content.
    void Sync();
    void WriteBlanks();
    void Open(Span span);
    void Close(Span span);
    void Markup(std::string_view s); // written as it is
    void Escaped(std::string_view utf8);
    std::size_t EscapedWords(std::string_view utf8, bool words);
    void CodeSpan(std::string_view code);
    // The tables for a run's decoder; false where its bytes cannot be escaped from the tables.
    bool Prepare(const ByteDecoder *decoder);
    // [p, end) in a line that has started, after no closing delimiter; end - 1 is no blank.
    void EscapedBytes(const uint8_t *p, const uint8_t *end);

    Output &out_;
    const WriterOptions options_;
    bool blockWritten_ = false;
    Mode mode_ = Mode::kNone;
    bool lineOpen_ = false;     // the paragraph's line has something
    LineStart start_ = LineStart::kStart;
    char last_ = 0;             // the line's last character written, 0 at its start
    bool closerPending_ = false; // the last thing written closes emphasis
    uint64_t blanks_ = 0;       // blanks waiting for the next content
    std::vector<Span> wanted_;  // the spans the layer has open, that Markdown shows
    std::vector<Span> written_; // the spans open in the output
    bool spansChanged_ = false; // wanted_ may differ from written_
    enum class Inline : uint8_t { kNone, kCode, kHidden } inline_ = Inline::kNone; // a command span
    std::string code_;          // a shown command's text
    std::string escaped_;       // a character reference being written, kept for its capacity
    struct ByteTables;
    std::unique_ptr<ByteTables> tables_; // for source_, made at the first run of bytes
    const ByteDecoder *source_ = nullptr;
    bool bytesEscaped_ = false; // source_'s bytes go through the tables

    // Drawn blocks: the held lines go out behind a fence long enough for them; EndDrawn also
    // closes the fence, before anything else is written.
    void WriteDrawn();
    void EndDrawn();
    bool drawNext_ = false;          // see DrawNext
    bool drawing_ = false;           // a drawn block is being written
    std::size_t fence_ = 0;          // the backticks of its open fence; 0: none written yet
    StringOutput held_;              // its lines not yet written
    std::unique_ptr<TextWriter> drawn_; // lays them out
};

// Markdown of a document in one pass: each body paragraph is judged (ColumnScan) as its events
// come, and they are held until it is known to be drawn (ColumnDependent) or not, at its end or
// at the first character that makes it so. An empty line after a drawn paragraph is held with
// everything after it (commands, pages, more empty lines) until the next body paragraph is
// judged: it is in the block when that one is drawn too; at the document's end it is prose. The
// judgement is made once, over body and empty-line paragraphs only, exactly as PageModel::fixed.
//
// Memory: at most about kHeld bytes held, the text and a record of each call. What is held when
// that much is reached is judged at once as it stands: a paragraph not yet found drawn is prose
// whatever follows (it took over ten thousand words with no column of blanks and no drawing
// character), and held empty lines are prose, as is the rest of their run (thousands of them
// after a drawn paragraph). What follows goes out as it comes. No realistic document holds that
// much; the output is then the same as with the page model.
class MarkdownWriter : public DocumentWriter {
  public:
    MarkdownWriter(Output &out, const WriterOptions &options);
    ~MarkdownWriter() override;

    void StartDocument(const DocumentInfo &info) override;
    void StartPage(const Page &page) override;
    void EndPage(const Page &page) override;
    void PageBreak() override;
    void OpenParagraph(const Paragraph &p) override;
    void CloseParagraph() override;
    void OpenSpan(Span span, int value) override;
    void CloseSpan(Span span) override;
    void Text(std::string_view utf8) override;
    void Space() override;
    void TextWithBlanks(std::string_view utf8) override;
    void TextBytes(const ByteRun &run) override;
    void HardSpace() override;
    void PageNumber(uint64_t page) override;
    void EndDocument() override;

    static constexpr std::size_t kDrawnHeld = MarkdownParagraphs::kDrawnHeld;
    // The most bytes of text held before a judgement is forced (see above).
    static constexpr std::size_t kHeld = std::size_t{1} << 20;

  private:
    enum class Op : uint8_t {
        kStartPage, kEndPage, kPageBreak, kOpen, kClose, kOpenSpan, kCloseSpan,
        kText, kSpace, kTextWithBlanks, kTextBytes, kHardSpace, kPageNumber,
    };
    struct Event {
        Op op;
        Span span;         // kOpenSpan, kCloseSpan
        int value;         // kOpenSpan
        uint64_t number;   // kPageNumber; the index into paragraphs_ or pages_
        std::size_t at;    // the text in bytes_
        std::size_t size;
        const ByteDecoder *decoder; // kTextBytes
    };
    // A page with its own copies of its regions.
    struct HeldPage {
        Page page;
        std::vector<std::unique_ptr<Region>> regions;
    };

    bool Holding() const { return !events_.empty(); }
    Event &Hold(Op op, std::string_view text = {});
    void HoldPage(Op op, const Page &page);
    // Writes what is held: the body paragraph held (if any) drawn or not, the empty lines before
    // it drawn when it and the paragraph before them are.
    void Release(bool bodyDrawn);
    // After something is held: the judgement, when it is known or forced.
    void Judge();
    const ColumnScan::Classes &ClassesOf(const ByteDecoder *decoder);

    MarkdownParagraphs paragraphs_;
    std::vector<Event> events_;
    std::string bytes_;
    std::vector<Paragraph> held_;
    std::vector<HeldPage> pages_;
    std::vector<char> decoded_;   // room for a held run of bytes decoded
    bool heldBody_ = false;       // the last paragraph held is a body paragraph
    bool scanning_ = false;       // a held body paragraph is open, its judgement not made
    bool lastDrawn_ = false;      // the last body paragraph judged is drawn
    ColumnScan scan_;
    const ByteDecoder *classesOf_ = nullptr;
    ColumnScan::Classes classes_{};
};

} // namespace qxvw3::host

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
//                        and tables, lists lined up by blanks: PageModel::Fixed, counted over the
//                        body and empty-line paragraphs), as one fenced code block of the lines
//                        the text writer lays them out in: indents as leading blanks, wrapped at
//                        the layout's right boundary, every blank kept, nothing escaped and no
//                        attribute shown. The fence is longer than any run of backticks inside.
//                        Without WriterOptions::page every paragraph is a paragraph as above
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
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/document/document.h"
#include "lib/output/output.h"
#include "lib/writers/writer_options.h"

namespace qxvw3::host {

class TextWriter;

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
    std::size_t counted_ = 0;        // body and empty-line paragraphs opened, for PageModel::Fixed
    bool drawing_ = false;           // a drawn block is being written
    std::size_t fence_ = 0;          // the backticks of its open fence; 0: none written yet
    StringOutput held_;              // its lines not yet written
    std::unique_ptr<TextWriter> drawn_; // lays them out
};

} // namespace qxvw3::host

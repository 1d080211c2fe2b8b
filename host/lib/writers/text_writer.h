// Plain text, UTF-8. Each paragraph is wrapped to its layout: the first line starts at the
// first-line indent, the others at the left indent, and no line passes the right boundary
// (columns of 144 twips, a tenth of an inch). A word longer than a line is cut at the boundary.
// With wrap off, a paragraph is one line. An empty line of the document is an empty line.
//
// A page is written as it prints: its header (if it has one) at the top and its footer at the
// bottom, each set off from the body by an empty line and aligned left, right or centred within
// the layout's line, the page number filled in; a page break is a line holding a form feed.
// Command lines and rulers are hidden, or, when shown, stand on lines of their own.
//
// Colour (for a terminal, the way a pager shows a manual page): the attributes become SGR
// escapes, bold 1, italic 3, underline 4, double underline 21 (or 4 where the terminal does not
// draw it: WriterOptions::doubleUnderline), a mark reverse video 7; sub- and superscript stay
// plain. Escapes take no columns. Each line stands on its own: it ends with the attributes reset
// and the next line opens them again at its first text, so a pager or grep can take any line
// alone; a line without text holds no escape. Headers and footers have their attributes too;
// command lines and rulers never have any.
//
// Width: with WriterOptions::width, no line is longer than that many columns. When the document's
// widest right boundary (WriterOptions::widest, from WidestRightBoundary in lib/document/page_model.h) is
// beyond it, every column position (indents, boundaries, the lines headers and footers are
// aligned in) is scaled by width / widest, rounding down; a document that fits is unchanged.
// Shown command lines and headers or footers longer than their line are cut at width.
//
// Memory: the line being filled and the word being read, nothing more.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/document/document.h"
#include "lib/output/output.h"
#include "lib/writers/writer_options.h"

namespace qxvw3::host {


class TextWriter : public DocumentWriter {
  public:
    static constexpr int kTwipsPerColumn = host::kTwipsPerColumn;
    static constexpr int kMaxIndent = 255; // columns; a layout line has fewer

    TextWriter(Output &out, const WriterOptions &options);

    void StartPage(const Page &page) override;
    void EndPage(const Page &page) override;
    void PageBreak() override;
    void OpenParagraph(const Paragraph &p) override;
    void CloseParagraph() override;
    void OpenSpan(Span span, int value) override;
    void CloseSpan(Span span) override;
    bool ShowsInlineSpans() const override { return options_.color; }
    void Text(std::string_view utf8) override;
    void Space() override;
    void TextWithBlanks(std::string_view utf8) override;
    void TextBytes(const ByteRun &run) override;
    void HardSpace() override { Text(" "); }
    void PageNumber(uint64_t page) override { Text(std::to_string(page)); }

  private:
    enum class Mode { kNone, kBody, kCommand, kRegion };

    // The bytes of a line or a word, appended to in place: a word costs a copy, no more.
    class Bytes {
      public:
        Bytes() : data_(new char[kInitial]), capacity_(kInitial) {}
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        operator std::string_view() const { return {data_.get(), size_}; }
        void clear() { size_ = 0; }
        Bytes &operator+=(std::string_view s) {
            if (!s.empty()) std::memcpy(Grow(s.size()), s.data(), s.size());
            return *this;
        }
        void append(std::size_t n, char c) {
            if (n != 0) std::memset(Grow(n), c, n);
        }
        // Room for n more bytes at the end, made in place; Commit(end) keeps them up to end.
        char *Room(std::size_t n) {
            if (capacity_ - size_ < n) Reserve(size_ + n);
            return data_.get() + size_;
        }
        void Commit(const char *end) { size_ = static_cast<std::size_t>(end - data_.get()); }
        void erase_front(std::size_t n) {
            std::memmove(data_.get(), data_.get() + n, size_ - n);
            size_ -= n;
        }

      private:
        static constexpr std::size_t kInitial = 512;
        char *Grow(std::size_t n) {
            if (capacity_ - size_ < n) Reserve(size_ + n);
            char *at = data_.get() + size_;
            size_ += n;
            return at;
        }
        void Reserve(std::size_t n);
        std::unique_ptr<char[]> data_;
        std::size_t size_ = 0, capacity_;
    };

    // Text with the SGR state (see text_writer.cpp) of each byte, as runs: runs[i].sgr holds from
    // runs[i].at to the next run. Without colour every state is 0 and runs stays empty.
    struct Attributed {
        struct Run {
            std::size_t at;
            uint8_t sgr;
        };
        Bytes text;
        std::vector<Run> runs;
        void Append(std::string_view bytes, uint8_t sgr) {
            Enter(sgr);
            text += bytes;
        }
        void AppendBlanks(std::size_t n, uint8_t sgr) {
            Enter(sgr);
            text.append(n, ' ');
        }
        // The state of the bytes appended next.
        void Enter(uint8_t sgr) {
            if (runs.empty() ? sgr != 0 : runs.back().sgr != sgr) NewRun(sgr);
        }
        void NewRun(uint8_t sgr);
        void EraseFront(std::size_t n);
        void Clear() {
            text.clear();
            runs.clear();
        }
    };

    // A column position of the document's layout as written: scaled, see WriterOptions::width.
    int Scale(int column) const;
    void StartParagraph(const Paragraph &p);
    int Indent() const { return lines_ == 0 ? firstIndent_ : leftIndent_; }
    int Width() const { return boundary_ - Indent() > 1 ? boundary_ - Indent() : 1; }
    void PlaceWord();
    // Running text without colour, read as R says (text_writer.cpp: UTF-8, or bytes of one
    // column each): wrapped, or without wrap one line per paragraph.
    template <class R> void Run(const char *p, const char *end, const R &reading);
    template <class R> void Unwrapped(const char *p, const char *end, const R &reading);
    // Wrap without colour: [p, e), a word or a piece of one, of these columns, into the word in
    // progress.
    template <class R> void WordPiece(const char *p, const char *e, std::size_t columns, const R &reading);
    // Wrap without colour, at a word's start with no word in progress: lays out the text
    // [p, end) a line at a time, as the word-by-word wrap would, written straight from it; what
    // is left of the last line becomes the line in progress. Returns end.
    template <class R> const char *FitLines(const char *p, const char *end, const R &reading);
    // The line in progress and [p, e) as a line.
    template <class R> void WriteFitted(const char *p, const char *e, const R &reading);
    // [p, end) into the line in progress.
    template <class R> void TakeRest(const char *p, const char *end, const R &reading);
    void Blanks(std::size_t n); // n blanks to the output
    void CutLongWord();
    void EmitLine();
    void EndLine();
    void EndParagraph();
    void WriteRegion(const Paragraph &p);
    void CommandText(std::string_view utf8);
    // Writes text's bytes [from, to) with the escapes that bring the terminal to their states.
    void WriteAttributed(const Attributed &text, std::size_t from, std::size_t to);
    void ResetAttributes(); // at a line's end, when any is on

    Output &out_;
    const WriterOptions options_;
    Mode mode_ = Mode::kNone;
    bool commandSpan_ = false; // a command inside a body paragraph
    Paragraph region_;         // the header or footer being replayed
    Attributed regionText_;
    int commandColumns_ = 0;   // of the shown command line being written, for the width

    uint32_t spans_ = 0;  // the spans open, bits by Span
    uint8_t sgr_ = 0;     // their SGR state, for the text that comes
    uint8_t written_ = 0; // the SGR state the output is in

    int firstIndent_ = 0, leftIndent_ = 0, boundary_ = 65;
    int lines_ = 0;          // lines of the paragraph written so far
    // Wrap: the line being filled, without its indent, and after it the word being read, built
    // in place: line_ holds the line's bytes, the blanks before the word (when the line has
    // text), then the word from wordAt_ on. Without a word, both ends are the string's end.
    Attributed line_;
    std::size_t lineBytes_ = 0;
    std::size_t wordAt_ = 0;
    int lineColumns_ = 0;
    bool lineStarted_ = false; // no wrap: the indent is written
    bool inWord_ = false;      // wrap: a word is being read (it has bytes)
    int wordColumns_ = 0;
    int spaces_ = 0;           // blanks waiting to go before the next word
    // Their SGR states, as runs of equal ones (empty without colour).
    struct BlankRun {
        int count;
        uint8_t sgr;
    };
    std::vector<BlankRun> blanks_;
    void AddBlank() {
        ++spaces_;
        if (options_.color) AddBlankState();
    }
    void AddBlankState();
    void ClearBlanks() {
        spaces_ = 0;
        blanks_.clear();
    }
};

} // namespace qxvw3::host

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
// Memory: the line being filled and the word being read, nothing more.
#pragma once

#include <string>
#include <string_view>

#include "lib/document.h"
#include "lib/output.h"

namespace qxvw3::host {

struct TextOptions {
    bool wrap = true;      // wrap paragraphs to their layout
    bool commands = false; // show command lines, comments and rulers
};

class TextWriter : public DocumentWriter {
  public:
    static constexpr int kTwipsPerColumn = 144;
    static constexpr int kMaxIndent = 255; // columns; a layout line has fewer

    TextWriter(Output &out, const TextOptions &options) : out_(out), options_(options) {}

    void StartPage(const Page &page) override;
    void EndPage(const Page &page) override;
    void PageBreak() override;
    void OpenParagraph(const Paragraph &p) override;
    void CloseParagraph() override;
    void OpenSpan(Span span, int value) override;
    void CloseSpan(Span span) override;
    void Text(std::string_view utf8) override;
    void Space() override;
    void HardSpace() override { Text(" "); }
    void PageNumber(uint64_t page) override { Text(std::to_string(page)); }

  private:
    enum class Mode { kNone, kBody, kCommand, kRegion };

    void StartParagraph(const Paragraph &p);
    int Indent() const { return lines_ == 0 ? firstIndent_ : leftIndent_; }
    int Width() const;
    void PlaceWord();
    void CutLongWord();
    void EmitLine();
    void EndLine();
    void EndParagraph();
    void WriteRegion(const Paragraph &p);

    Output &out_;
    const TextOptions options_;
    Mode mode_ = Mode::kNone;
    bool commandSpan_ = false; // a command inside a body paragraph
    Paragraph region_;         // the header or footer being replayed
    std::string regionText_;

    int firstIndent_ = 0, leftIndent_ = 0, boundary_ = 65;
    int lines_ = 0;          // lines of the paragraph written so far
    // Wrap: the line being filled, without its indent, and after it the word being read, built
    // in place: line_ holds the line's bytes, the blanks before the word (when the line has
    // text), then the word from wordAt_ on. Without a word, both ends are the string's end.
    std::string line_;
    std::size_t lineBytes_ = 0;
    std::size_t wordAt_ = 0;
    int lineColumns_ = 0;
    bool lineStarted_ = false; // no wrap: the indent is written
    bool inWord_ = false;      // wrap: a word is being read (it has bytes)
    int wordColumns_ = 0;
    int spaces_ = 0;         // blanks waiting to go before the next word
};

} // namespace qxvw3::host

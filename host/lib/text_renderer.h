// Plain text, UTF-8. Each paragraph is wrapped to its layout: the first line starts at the
// first-line indent, the others at the left indent, and no line passes the right boundary
// (columns of 144 twips, a tenth of an inch). A word longer than a line is cut at the boundary.
// With wrap off, a paragraph is one line. An empty line of the document is an empty line; a page
// break is a line holding a form feed. Command lines and rulers are hidden, or, when shown, stand
// on lines of their own.
//
// Memory: the line being filled and the word being read, nothing more.
#pragma once

#include <string>
#include <string_view>

#include "lib/renderer.h"

namespace qxvw3::host {

class TextRenderer : public Renderer {
  public:
    static constexpr int kTwipsPerColumn = 144;
    static constexpr int kMaxIndent = 255; // columns; a layout line has fewer

    TextRenderer(Output &out, const RenderOptions &options) : Renderer(out, options) {}

  protected:
    void OnText(std::string_view utf8) override;
    void OnSpace() override;
    void OnHardSpace() override;
    void OnPageNumber(uint64_t page) override { OnText(std::to_string(page)); }
    void OnCommandBegin() override;
    void OnCommandText(std::string_view utf8) override;
    void OnCommandEnd() override;
    void OnRuler(std::string_view utf8) override;
    void OnParagraphEnd(ParagraphEnd kind) override;
    void OnPageBreak() override;
    void OnEnd() override;

  private:
    void StartParagraph();
    int Indent() const { return lines_ == 0 ? firstIndent_ : leftIndent_; }
    int Width() const;
    void PlaceWord();
    void CutLongWord();
    void EmitLine();
    void EndLine();
    void EndParagraph();

    bool paragraph_ = false; // a paragraph has started and not ended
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

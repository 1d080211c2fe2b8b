#include "lib/text_renderer.h"

#include <algorithm>

namespace qxvw3::host {

namespace {

int ToColumns(int32_t twips, int max) {
    return std::clamp<int32_t>(twips / TextRenderer::kTwipsPerColumn, 0, max);
}

// The byte length of the first n code points of utf8.
std::size_t PrefixBytes(std::string_view utf8, int n) {
    std::size_t i = 0;
    for (; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && n-- == 0) break;
    return i;
}

} // namespace

void TextRenderer::StartParagraph() {
    if (paragraph_) return;
    paragraph_ = true;
    lines_ = 0;
    firstIndent_ = ToColumns(indentFirst(), kMaxIndent);
    leftIndent_ = ToColumns(indentLeft(), kMaxIndent);
    boundary_ = ToColumns(rightBoundary(), 1 << 20);
}

int TextRenderer::Width() const { return std::max(1, boundary_ - Indent()); }

void TextRenderer::EmitLine() {
    out_.Repeat(' ', static_cast<std::size_t>(Indent()));
    out_.Write(std::string_view(line_).substr(0, lineBytes_));
    out_.Put('\n');
    line_.erase(0, wordAt_); // the word, if any, goes on to the next line, without the blanks
    lineBytes_ = 0;
    wordAt_ = inWord_ ? 0 : line_.size();
    lineColumns_ = 0;
    spaces_ = 0;
    ++lines_;
}

void TextRenderer::CutLongWord() {
    // A word that cannot fit any line goes on lines of its own, cut at the boundary.
    if (lineColumns_ > 0) EmitLine();
    while (wordColumns_ > Width()) {
        line_.erase(0, wordAt_); // a piece of the word is the whole line
        const std::size_t cut = PrefixBytes(line_, Width());
        lineBytes_ = cut;
        wordAt_ = cut;
        wordColumns_ -= Width();
        EmitLine();
    }
}

void TextRenderer::PlaceWord() {
    if (!inWord_) return;
    if (lineColumns_ > 0 && lineColumns_ + spaces_ + wordColumns_ > Width()) EmitLine();
    if (wordColumns_ > Width()) CutLongWord();
    // The blanks are in place already when the line still has text.
    lineColumns_ += (lineColumns_ > 0 ? spaces_ : 0) + wordColumns_;
    lineBytes_ = line_.size();
    wordAt_ = line_.size();
    inWord_ = false;
    wordColumns_ = 0;
    spaces_ = 0;
}

void TextRenderer::OnText(std::string_view utf8) {
    StartParagraph();
    if (!options_.wrap) {
        if (!lineStarted_) {
            out_.Repeat(' ', static_cast<std::size_t>(Indent()));
            lineStarted_ = true;
        }
        out_.Repeat(' ', static_cast<std::size_t>(spaces_));
        spaces_ = 0;
        out_.Write(utf8);
        return;
    }
    if (utf8.empty()) return;
    if (!inWord_) {
        // Blanks at the start of a line are dropped.
        if (lineColumns_ > 0) line_.append(static_cast<std::size_t>(spaces_), ' ');
        wordAt_ = line_.size();
        inWord_ = true;
    }
    line_ += utf8;
    wordColumns_ += Columns(utf8);
    if (wordColumns_ > Width()) CutLongWord();
}

void TextRenderer::OnSpace() {
    if (!options_.wrap) {
        if (lineStarted_) ++spaces_;
        return;
    }
    PlaceWord();
    if (lineColumns_ > 0) ++spaces_; // blanks at the start of a line are dropped
}

void TextRenderer::OnHardSpace() { OnText(" "); }

void TextRenderer::OnCommandBegin() {
    if (!options_.commands) return;
    // The command gets a line of its own; the paragraph, if any, goes on after it.
    EndLine();
}

void TextRenderer::OnCommandText(std::string_view utf8) {
    if (options_.commands) out_.Write(utf8);
}

void TextRenderer::OnCommandEnd() {
    if (options_.commands) out_.Put('\n');
}

void TextRenderer::OnRuler(std::string_view utf8) {
    OnCommandBegin();
    OnCommandText(utf8);
    OnCommandEnd();
}

// Writes out what the current line holds; the paragraph, if it goes on, goes on a new line.
void TextRenderer::EndLine() {
    if (options_.wrap) {
        PlaceWord();
        if (lineColumns_ > 0) EmitLine();
    } else if (lineStarted_) {
        out_.Put('\n');
        lineStarted_ = false;
        spaces_ = 0;
        ++lines_;
    }
}

void TextRenderer::EndParagraph() {
    EndLine();
    lineStarted_ = false;
    spaces_ = 0;
    paragraph_ = false;
}

void TextRenderer::OnParagraphEnd(ParagraphEnd kind) {
    const bool wrote = paragraph_ && (options_.wrap ? (lineColumns_ > 0 || inWord_ || lines_ > 0)
                                                    : (lineStarted_ || lines_ > 0));
    EndParagraph();
    // A paragraph of blanks, or one whose text was all written already, still ends with a line;
    // a line that held only a command leaves none.
    if (kind == ParagraphEnd::kEmptyLine || (kind == ParagraphEnd::kText && !wrote)) out_.Put('\n');
}

void TextRenderer::OnPageBreak() {
    // The paragraph goes on after the break, on continuation lines.
    EndLine();
    out_.Write("\f\n");
}

void TextRenderer::OnEnd() { EndParagraph(); }

} // namespace qxvw3::host

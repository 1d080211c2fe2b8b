#include "lib/text_writer.h"

#include <algorithm>

#include "lib/charset.h"

namespace qxvw3::host {

namespace {

int ToColumns(int32_t twips, int max) {
    return std::clamp<int32_t>(twips / TextWriter::kTwipsPerColumn, 0, max);
}

// The byte length of the first n code points of utf8.
std::size_t PrefixBytes(std::string_view utf8, int n) {
    std::size_t i = 0;
    for (; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && n-- == 0) break;
    return i;
}

} // namespace

void TextWriter::StartPage(const Page &page) {
    if (page.header == nullptr) return;
    ReplayRegion(*page.header, page.number, *this);
    out_.Put('\n');
}

void TextWriter::EndPage(const Page &page) {
    if (page.footer == nullptr) return;
    out_.Put('\n');
    ReplayRegion(*page.footer, page.number, *this);
}

void TextWriter::PageBreak() { out_.Write("\f\n"); }

void TextWriter::StartParagraph(const Paragraph &p) {
    lines_ = p.continued ? 1 : 0;
    firstIndent_ = ToColumns(p.first, kMaxIndent);
    leftIndent_ = ToColumns(p.left, kMaxIndent);
    boundary_ = ToColumns(kPageWidth - p.right, 1 << 20);
}

void TextWriter::OpenParagraph(const Paragraph &p) {
    switch (p.kind) {
    case ParagraphKind::kBody:
        mode_ = Mode::kBody;
        StartParagraph(p);
        break;
    case ParagraphKind::kEmptyLine: mode_ = Mode::kNone; out_.Put('\n'); break;
    case ParagraphKind::kCommand:
    case ParagraphKind::kComment:
    case ParagraphKind::kRuler: mode_ = Mode::kCommand; break;
    case ParagraphKind::kHeader:
    case ParagraphKind::kFooter:
        mode_ = Mode::kRegion;
        region_ = p;
        regionText_.clear();
        break;
    }
}

void TextWriter::CloseParagraph() {
    switch (mode_) {
    case Mode::kBody: {
        const bool wrote = options_.wrap ? (lineColumns_ > 0 || inWord_ || lines_ > 0) : (lineStarted_ || lines_ > 0);
        EndParagraph();
        // A paragraph whose text was all written already still ends with a line.
        if (!wrote) out_.Put('\n');
        break;
    }
    case Mode::kCommand:
        if (options_.commands) out_.Put('\n');
        break;
    case Mode::kRegion: WriteRegion(region_); break;
    case Mode::kNone: break;
    }
    mode_ = Mode::kNone;
}

// A header or footer line, aligned within the layout's line; one longer than the line starts at
// its left indent.
void TextWriter::WriteRegion(const Paragraph &p) {
    const int left = ToColumns(p.left, kMaxIndent);
    const int right = std::max(left, ToColumns(kPageWidth - p.right, 1 << 20));
    const int columns = Columns(regionText_);
    const int room = std::max(0, right - left - columns);
    int pad = left;
    if (p.align == Align::kRight) pad += room;
    else if (p.align == Align::kCenter) pad += room / 2;
    out_.Repeat(' ', static_cast<std::size_t>(pad));
    out_.Write(regionText_);
    out_.Put('\n');
}

void TextWriter::OpenSpan(Span span, int) {
    if (span != Span::kCommand && span != Span::kRuler) return;
    commandSpan_ = true;
    // The command gets a line of its own; the paragraph goes on after it.
    if (options_.commands) EndLine();
}

void TextWriter::CloseSpan(Span span) {
    if (span != Span::kCommand && span != Span::kRuler) return;
    commandSpan_ = false;
    if (options_.commands) out_.Put('\n');
}

int TextWriter::Width() const { return std::max(1, boundary_ - Indent()); }

void TextWriter::EmitLine() {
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

void TextWriter::CutLongWord() {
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

void TextWriter::PlaceWord() {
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

void TextWriter::Text(std::string_view utf8) {
    if (mode_ == Mode::kRegion) {
        regionText_ += utf8;
        return;
    }
    if (mode_ == Mode::kCommand || commandSpan_) {
        if (options_.commands) out_.Write(utf8);
        return;
    }
    if (mode_ != Mode::kBody) return;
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

void TextWriter::Space() {
    if (mode_ == Mode::kRegion) {
        regionText_ += ' ';
        return;
    }
    if (mode_ != Mode::kBody || commandSpan_) return;
    if (!options_.wrap) {
        if (lineStarted_) ++spaces_;
        return;
    }
    PlaceWord();
    if (lineColumns_ > 0) ++spaces_; // blanks at the start of a line are dropped
}

// Writes out what the current line holds; the paragraph, if it goes on, goes on a new line.
void TextWriter::EndLine() {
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

void TextWriter::EndParagraph() {
    EndLine();
    lineStarted_ = false;
    spaces_ = 0;
}

} // namespace qxvw3::host

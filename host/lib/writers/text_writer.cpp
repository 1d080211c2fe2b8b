#include "lib/writers/text_writer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "lib/charset/scan.h"
#include "lib/charset/utf8.h"
#include "lib/document/span_stack.h"

namespace qxvw3::host {

namespace {

int ToColumns(int32_t twips, int max) {
    return std::clamp<int32_t>(twips / TextWriter::kTwipsPerColumn, 0, max);
}

// The SGR state of text: what the terminal is asked to show. Underline is one of none, single
// and double.
constexpr uint8_t kSgrBold = 1;
constexpr uint8_t kSgrItalic = 2;
constexpr uint8_t kSgrUnderline = 4;
constexpr uint8_t kSgrDoubleUnderline = 8;
constexpr uint8_t kSgrUnderlines = kSgrUnderline | kSgrDoubleUnderline;
constexpr uint8_t kSgrReverse = 16;

// A run of blanks, however long, is one run per state change; past this many runs (only a
// document that switches attributes between every two blanks) they take the last one's state.
constexpr std::size_t kMaxBlankRuns = 64;

constexpr const char *kReset = "\x1b[0m";

// Indents and blanks are written from here, a block at a time.
constexpr std::string_view kBlanks = "                                                                "
                                     "                                                                ";

// n blanks at out, where out has room for n and kBlankBlock more: most are an indent or a few
// blanks between words, one block of fixed size stored whole.
constexpr std::size_t kBlankBlock = 64;
char *PutBlanks(char *out, std::size_t n) {
    if (n <= kBlankBlock) std::memcpy(out, kBlanks.data(), kBlankBlock);
    else std::memset(out, ' ', n);
    return out + n;
}

uint8_t SgrOf(uint32_t spans, bool doubleUnderline) {
    uint8_t s = 0;
    if (spans & SpanBit(Span::kBold)) s |= kSgrBold;
    if (spans & SpanBit(Span::kItalic)) s |= kSgrItalic;
    // Both underlines on: the double one shows.
    if (spans & SpanBit(Span::kDoubleUnderline)) s |= doubleUnderline ? kSgrDoubleUnderline : kSgrUnderline;
    else if (spans & SpanBit(Span::kUnderline)) s |= kSgrUnderline;
    if (spans & SpanBit(Span::kMark)) s |= kSgrReverse;
    return s;
}

// The escape that takes the terminal from one state to another, with the precise off codes, so
// that what stays on is not sent again.
std::string Transition(uint8_t from, uint8_t to) {
    std::string p;
    const auto add = [&p](const char *code) {
        if (!p.empty()) p += ';';
        p += code;
    };
    const uint8_t changed = from ^ to;
    if (changed & kSgrBold) add(to & kSgrBold ? "1" : "22");
    if (changed & kSgrItalic) add(to & kSgrItalic ? "3" : "23");
    if (changed & kSgrUnderlines) {
        // 24 ends either underline; a change from one to the other ends the first.
        if (from & kSgrUnderlines) add("24");
        if (to & kSgrUnderline) add("4");
        if (to & kSgrDoubleUnderline) add("21");
    }
    if (changed & kSgrReverse) add(to & kSgrReverse ? "7" : "27");
    return "\x1b[" + p + "m";
}

} // namespace

void TextWriter::Bytes::Reserve(std::size_t n) {
    const std::size_t capacity = std::max(n, 2 * capacity_);
    std::unique_ptr<char[]> data(new char[capacity]);
    std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
}

void TextWriter::Attributed::NewRun(uint8_t sgr) {
    if (!runs.empty() && runs.back().at == text.size()) {
        runs.back().sgr = sgr; // the run before took no bytes
        if (runs.size() >= 2 && runs[runs.size() - 2].sgr == sgr) runs.pop_back();
        return;
    }
    if (runs.empty() && !text.empty()) runs.push_back({0, 0});
    runs.push_back({text.size(), sgr});
}

void TextWriter::Attributed::EraseFront(std::size_t n) {
    text.erase_front(n);
    std::size_t k = 0;
    while (k + 1 < runs.size() && runs[k + 1].at <= n) ++k;
    runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(k));
    for (Run &r : runs) r.at = r.at > n ? r.at - n : 0;
}

TextWriter::TextWriter(Output &out, const WriterOptions &options) : out_(out), options_(options) {}

int TextWriter::Scale(int column) const {
    if (options_.width <= 0 || options_.widest <= options_.width) return column;
    return static_cast<int>(int64_t{column} * options_.width / options_.widest);
}

void TextWriter::WriteAttributed(const Attributed &text, std::size_t from, std::size_t to) {
    const std::string_view bytes = text.text;
    std::size_t at = from;
    for (std::size_t i = 0; at < to; ++i) {
        // Bytes before the first run, and every byte without colour, are in state 0.
        const uint8_t sgr = i == 0 ? 0 : text.runs[i - 1].sgr;
        const std::size_t end = std::min(to, i < text.runs.size() ? text.runs[i].at : to);
        if (end <= at) continue;
        if (sgr != written_) {
            out_.Write(Transition(written_, sgr));
            written_ = sgr;
        }
        out_.Write(bytes.substr(at, end - at));
        at = end;
    }
}

void TextWriter::Blanks(std::size_t n) {
    if (n <= kBlankBlock) {
        out_.Commit(PutBlanks(out_.Room(kBlankBlock), n));
        return;
    }
    for (; n > kBlanks.size(); n -= kBlanks.size()) out_.Write(kBlanks);
    out_.Write(kBlanks.substr(0, n));
}

void TextWriter::ResetAttributes() {
    if (written_ == 0) return;
    out_.Write(kReset);
    written_ = 0;
}

void TextWriter::AddBlankState() {
    if (!blanks_.empty() && (blanks_.back().sgr == sgr_ || blanks_.size() >= kMaxBlankRuns)) {
        ++blanks_.back().count;
        blanks_.back().sgr = sgr_;
    } else {
        blanks_.push_back({1, sgr_});
    }
}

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
    firstIndent_ = Scale(ToColumns(p.first, kMaxIndent));
    leftIndent_ = Scale(ToColumns(p.left, kMaxIndent));
    boundary_ = Scale(BoundaryColumns(p));
    if (options_.width > 0) {
        // An indent at or past the boundary still leaves one column on the line.
        boundary_ = std::min(boundary_, options_.width);
        firstIndent_ = std::min(firstIndent_, options_.width - 1);
        leftIndent_ = std::min(leftIndent_, options_.width - 1);
    }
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
    case ParagraphKind::kRuler:
        mode_ = Mode::kCommand;
        commandColumns_ = 0;
        break;
    case ParagraphKind::kHeader:
    case ParagraphKind::kFooter:
        mode_ = Mode::kRegion;
        region_ = p;
        regionText_.Clear();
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
// its left indent, and with a width it goes on lines of its own, cut at the width.
void TextWriter::WriteRegion(const Paragraph &p) {
    int left = Scale(ToColumns(p.left, kMaxIndent));
    int right = Scale(BoundaryColumns(p));
    if (options_.width > 0) {
        right = std::min(right, options_.width);
        left = std::min(left, options_.width - 1);
    }
    right = std::max(left, right);
    const std::string_view text = regionText_.text;
    const int columns = Columns(text);
    if (options_.width > 0 && left + columns > options_.width) {
        const int room = options_.width - left;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = FittingBytes(text.substr(at), static_cast<std::size_t>(room));
            Blanks(static_cast<std::size_t>(left));
            WriteAttributed(regionText_, at, at + n);
            ResetAttributes();
            out_.Put('\n');
            at += n;
        }
        return;
    }
    const int room = std::max(0, right - left - columns);
    int pad = left;
    if (p.align == Align::kRight) pad += room;
    else if (p.align == Align::kCenter) pad += room / 2;
    Blanks(static_cast<std::size_t>(pad));
    WriteAttributed(regionText_, 0, text.size());
    ResetAttributes();
    out_.Put('\n');
}

void TextWriter::OpenSpan(Span span, int) {
    if (span != Span::kCommand && span != Span::kRuler) {
        spans_ |= SpanBit(span);
        if (options_.color) sgr_ = SgrOf(spans_, options_.doubleUnderline);
        return;
    }
    commandSpan_ = true;
    commandColumns_ = 0;
    // The command gets a line of its own; the paragraph goes on after it.
    if (options_.commands) EndLine();
}

void TextWriter::CloseSpan(Span span) {
    if (span != Span::kCommand && span != Span::kRuler) {
        spans_ &= ~SpanBit(span);
        if (options_.color) sgr_ = SgrOf(spans_, options_.doubleUnderline);
        return;
    }
    commandSpan_ = false;
    if (options_.commands) out_.Put('\n');
}

// A shown command line as it stands; with a width, cut into lines of that many columns.
void TextWriter::CommandText(std::string_view utf8) {
    if (options_.width <= 0) {
        out_.Write(utf8);
        return;
    }
    // A line ends where a character would go past the width.
    for (;;) {
        const auto room = static_cast<std::size_t>(options_.width - commandColumns_);
        const char *end = utf8.data() + utf8.size();
        const char *e = ColumnsEnd(utf8.data(), end, room);
        if (e == nullptr || e == end) {
            commandColumns_ += e == nullptr ? Columns(utf8) : static_cast<int>(room);
            out_.Write(utf8);
            return;
        }
        const auto n = static_cast<std::size_t>(e - utf8.data());
        out_.Write(utf8.substr(0, n));
        out_.Put('\n');
        utf8.remove_prefix(n);
        commandColumns_ = 0;
    }
}

void TextWriter::EmitLine() {
    const auto indent = static_cast<std::size_t>(Indent());
    if (const std::size_t most = indent + lineBytes_ + kBlankBlock + 1; line_.runs.empty() && written_ == 0 && most <= Output::kRoom) {
        // No colour in the line: made in place in one piece.
        char *out = PutBlanks(out_.Room(most), indent);
        std::memcpy(out, std::string_view(line_.text).data(), lineBytes_);
        out[lineBytes_] = '\n';
        out_.Commit(out + lineBytes_ + 1);
    } else {
        Blanks(indent);
        WriteAttributed(line_, 0, lineBytes_);
        ResetAttributes();
        out_.Put('\n');
    }
    line_.EraseFront(wordAt_); // the word, if any, goes on to the next line, without the blanks
    lineBytes_ = 0;
    wordAt_ = inWord_ ? 0 : line_.text.size();
    lineColumns_ = 0;
    ClearBlanks();
    ++lines_;
}

void TextWriter::CutLongWord() {
    // A word that cannot fit any line goes on lines of its own, cut at the boundary.
    if (lineColumns_ > 0) EmitLine();
    while (wordColumns_ > Width()) {
        line_.EraseFront(wordAt_); // a piece of the word is the whole line
        const std::size_t cut = FittingBytes(line_.text, static_cast<std::size_t>(Width()));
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
    lineBytes_ = line_.text.size();
    wordAt_ = line_.text.size();
    inWord_ = false;
    wordColumns_ = 0;
    ClearBlanks();
}

void TextWriter::Text(std::string_view utf8) {
    if (mode_ == Mode::kRegion) {
        regionText_.Append(utf8, sgr_);
        return;
    }
    if (mode_ == Mode::kCommand || commandSpan_) {
        if (options_.commands) CommandText(utf8);
        return;
    }
    if (mode_ != Mode::kBody) return;
    if (!options_.wrap) {
        if (!lineStarted_) {
            Blanks(static_cast<std::size_t>(Indent()));
            lineStarted_ = true;
        }
        if (blanks_.empty()) {
            Blanks(static_cast<std::size_t>(spaces_));
        } else {
            for (const BlankRun &run : blanks_) {
                if (run.sgr != written_) {
                    out_.Write(Transition(written_, run.sgr));
                    written_ = run.sgr;
                }
                Blanks(static_cast<std::size_t>(run.count));
            }
        }
        ClearBlanks();
        if (sgr_ != written_) {
            out_.Write(Transition(written_, sgr_));
            written_ = sgr_;
        }
        out_.Write(utf8);
        return;
    }
    if (!inWord_) {
        // Blanks at the start of a line are dropped.
        if (!options_.color) {
            if (lineColumns_ > 0) line_.text.append(static_cast<std::size_t>(spaces_), ' ');
        } else {
            if (lineColumns_ > 0)
                for (const BlankRun &run : blanks_) line_.AppendBlanks(static_cast<std::size_t>(run.count), run.sgr);
            blanks_.clear(); // spaces_ still counts them, for placing the word
        }
        wordAt_ = line_.text.size();
        inWord_ = true;
    }
    // Without colour there are no runs: every byte is in state 0.
    if (options_.color) line_.Append(utf8, sgr_);
    else line_.text += utf8;
    wordColumns_ += Columns(utf8);
    if (wordColumns_ > Width()) CutLongWord();
}

namespace {

// The first blank in [p, end), else end: the end of the word at p.
const char *NextBlank(const char *p, const char *end) {
    using S = scan::Native;
    for (; end - p >= 16; p += 16)
        if (const unsigned m = S::Mask(S::Equal(S::Load(p), ' ')); m != 0) return p + std::countr_zero(m);
    while (p < end && *p != ' ') ++p;
    return p;
}

// The last blank in (p, x), else p: the blank that ends a line that reaches up to x.
const char *LastBlank(const char *p, const char *x) {
    const char *b = x - 1;
    using S = scan::Native;
    for (; b - p >= 16; b -= 16)
        if (const unsigned m = S::Mask(S::Equal(S::Load(b - 15), ' ')); m != 0)
            return b - 15 + (31 - std::countl_zero(m));
    while (b > p && *b != ' ') --b;
    return b;
}

// How the layout reads running text. UTF-8: a character's columns are its code points, counted
// from the continuation bytes.
struct Utf8Reading {
    static const char *WordEnd(const char *p, const char *end, std::size_t &columns) {
        const char *e = NextBlank(p, end);
        columns = host::Columns(p, e);
        return e;
    }
    static const char *End(const char *p, const char *end, std::size_t n) { return ColumnsEnd(p, end, n); }
    static std::size_t Columns(const char *p, const char *e) { return host::Columns(p, e); }
    template <class To> void Copy(To &to, const char *p, const char *e) const {
        to.Write(std::string_view(p, static_cast<std::size_t>(e - p)));
    }
    // The most bytes [p, e) makes, and those bytes at out.
    static std::size_t Most(const char *p, const char *e) { return static_cast<std::size_t>(e - p); }
    static char *CopyTo(char *out, const char *p, const char *e) {
        std::memcpy(out, p, static_cast<std::size_t>(e - p));
        return out + (e - p);
    }
};

// The bytes of a single-byte character set: one column each, decoded where they are written.
struct ByteReading {
    const ByteDecoder *decoder;
    static const char *WordEnd(const char *p, const char *end, std::size_t &columns) {
        const auto *e = static_cast<const char *>(std::memchr(p, ' ', static_cast<std::size_t>(end - p)));
        if (e == nullptr) e = end;
        columns = static_cast<std::size_t>(e - p);
        return e;
    }
    static const char *End(const char *p, const char *end, std::size_t n) {
        return static_cast<std::size_t>(end - p) < n ? nullptr : p + n;
    }
    static std::size_t Columns(const char *p, const char *e) { return static_cast<std::size_t>(e - p); }
    // A run is at most a batch of the layer's (4 KiB), which fits an output's room.
    template <class To> void Copy(To &to, const char *p, const char *e) const {
        to.Commit(CopyTo(to.Room(Most(p, e)), p, e));
    }
    std::size_t Most(const char *p, const char *e) const {
        return decoder->maxBytes() * static_cast<std::size_t>(e - p) + ByteDecoder::kSlack;
    }
    char *CopyTo(char *out, const char *p, const char *e) const {
        const auto *b = reinterpret_cast<const uint8_t *>(p);
        return decoder->Decode(b, b + (e - p), out);
    }
};

// Appends to a line's bytes as Copy writes to an output.
template <class B> struct Appender {
    B &bytes;
    void Write(std::string_view s) { bytes += s; }
    char *Room(std::size_t n) { return bytes.Room(n); }
    void Commit(const char *end) { bytes.Commit(end); }
};

} // namespace

// The line goes to the output as it is made: the indent, the line in progress, the blanks, the
// text.
template <class R> void TextWriter::WriteFitted(const char *p, const char *e, const R &reading) {
    const auto indent = static_cast<std::size_t>(Indent());
    const std::size_t prefix = lineColumns_ > 0 ? lineBytes_ : 0;
    const std::size_t blanks = lineColumns_ > 0 && p != e ? static_cast<std::size_t>(spaces_) : 0;
    // Most lines are short: made in place in one piece.
    if (const std::size_t most = indent + prefix + blanks + reading.Most(p, e) + 2 * kBlankBlock + 1; most <= Output::kRoom) {
        char *out = PutBlanks(out_.Room(most), indent);
        if (prefix != 0) {
            std::memcpy(out, std::string_view(line_.text).data(), prefix);
            out = PutBlanks(out + prefix, blanks);
        }
        out = reading.CopyTo(out, p, e);
        *out++ = '\n';
        out_.Commit(out);
    } else {
        Blanks(indent);
        out_.Write(std::string_view(line_.text).substr(0, prefix));
        Blanks(blanks);
        reading.Copy(out_, p, e);
        out_.Put('\n');
    }
    ++lines_;
    line_.Clear();
    lineBytes_ = wordAt_ = 0;
    lineColumns_ = 0;
    ClearBlanks();
}

// What the word-by-word wrap leaves after [p, end) when all of it fits the line: the line's
// bytes, then the blanks before the word in progress and that word, if the text ends inside one;
// else the blanks after the last word wait for the next.
template <class R> void TextWriter::TakeRest(const char *p, const char *end, const R &reading) {
    if (lineColumns_ > 0) line_.text.append(static_cast<std::size_t>(spaces_), ' ');
    const int before = lineColumns_ > 0 ? lineColumns_ + spaces_ : 0; // columns up to p
    const char *t = end;
    while (t > p && t[-1] == ' ') --t;
    Appender<Bytes> line{line_.text};
    const char *w = t; // the word in progress
    if (t == end)
        while (w > p && w[-1] != ' ') --w;
    // The bytes before the word in progress, then the word, each where it lands in the line.
    reading.Copy(line, p, w);
    const std::size_t wordAt = line_.text.size();
    reading.Copy(line, w, t);
    if (t < end) {
        lineColumns_ = before + static_cast<int>(R::Columns(p, t));
        lineBytes_ = wordAt_ = line_.text.size();
        spaces_ = static_cast<int>(end - t);
        return;
    }
    if (w > p) {
        const char *e = w;
        while (e[-1] == ' ') --e;
        lineColumns_ = before + static_cast<int>(R::Columns(p, e));
        lineBytes_ = wordAt - static_cast<std::size_t>(w - e); // the blanks are one byte each
        spaces_ = static_cast<int>(w - e);
    }
    wordAt_ = wordAt;
    inWord_ = true;
    wordColumns_ = static_cast<int>(R::Columns(w, end));
}

template <class R> const char *TextWriter::FitLines(const char *p, const char *end, const R &reading) {
    while (p < end) {
        const std::ptrdiff_t room = std::ptrdiff_t{Width()} - (lineColumns_ > 0 ? lineColumns_ + spaces_ : 0);
        if (room < 1) { // no word fits after the line's blanks
            WriteFitted(p, p, reading);
            continue;
        }
        // The line ends at the last blank within its room, when the character past the room is
        // here to say that the word after that blank does not fit.
        const char *x = R::End(p, end, static_cast<std::size_t>(room) + 1);
        if (x == nullptr) {
            TakeRest(p, end, reading);
            return end;
        }
        const char *blank = LastBlank(p, x);
        if (blank == p) { // the word at p does not fit: the line ends before it,
            if (lineColumns_ > 0) {
                WriteFitted(p, p, reading);
                continue;
            }
            // or, longer than a line, it is cut at the boundary; the rest goes on as a word.
            const char *cut = R::End(p, end, static_cast<std::size_t>(Width()));
            WriteFitted(p, cut, reading);
            p = cut;
            continue;
        }
        const char *e = blank;
        while (e[-1] == ' ') --e;
        WriteFitted(p, e, reading);
        // Blanks at the start of a line are dropped.
        for (p = blank; p < end && *p == ' ';) ++p;
    }
    return p;
}

template <class R> void TextWriter::WordPiece(const char *p, const char *e, std::size_t columns, const R &reading) {
    if (!inWord_) {
        if (lineColumns_ > 0) line_.text.append(static_cast<std::size_t>(spaces_), ' ');
        wordAt_ = line_.text.size();
        inWord_ = true;
    }
    Appender<Bytes> line{line_.text};
    reading.Copy(line, p, e);
    wordColumns_ += static_cast<int>(columns);
    if (wordColumns_ > Width()) CutLongWord();
}

// One line per paragraph: the run as it stands, but the blanks at the line's start (dropped) and
// at the run's end (waiting for more text).
template <class R> void TextWriter::Unwrapped(const char *p, const char *end, const R &reading) {
    for (; p < end && *p == ' '; ++p)
        if (lineStarted_) ++spaces_;
    if (p == end) return;
    const char *t = end;
    while (t[-1] == ' ') --t;
    if (!lineStarted_) {
        Blanks(static_cast<std::size_t>(Indent()));
        lineStarted_ = true;
    }
    Blanks(static_cast<std::size_t>(spaces_));
    reading.Copy(out_, p, t);
    spaces_ = static_cast<int>(end - t);
}

// Wrapped body text without colour, the common case, a line at a time where it can, else word by
// word with the columns counted in the scan for the blanks.
template <class R> void TextWriter::Run(const char *p, const char *end, const R &reading) {
    if (!options_.wrap) {
        Unwrapped(p, end, reading);
        return;
    }
    while (p < end) {
        if (!inWord_ && *p != ' ') {
            if (const char *q = FitLines(p, end, reading); q != p) {
                p = q;
                continue;
            }
        }
        if (*p == ' ') {
            PlaceWord();
            if (lineColumns_ > 0) ++spaces_; // blanks at the start of a line are dropped
            ++p;
            continue;
        }
        std::size_t columns = 0;
        const char *e = R::WordEnd(p, end, columns);
        WordPiece(p, e, columns, reading);
        p = e;
    }
}

// Body text without colour takes the layout above; the rest goes as Text and Space.
void TextWriter::TextWithBlanks(std::string_view utf8) {
    if (mode_ != Mode::kBody || commandSpan_ || options_.color) {
        DocumentWriter::TextWithBlanks(utf8);
        return;
    }
    Run(utf8.data(), utf8.data() + utf8.size(), Utf8Reading{});
}

void TextWriter::TextBytes(const ByteRun &run) {
    if (mode_ != Mode::kBody || commandSpan_ || options_.color) {
        DocumentWriter::TextWithBlanks(run.Utf8());
        return;
    }
    const auto *p = reinterpret_cast<const char *>(run.begin);
    Run(p, p + (run.end - run.begin), ByteReading{run.decoder});
}

void TextWriter::Space() {
    if (mode_ == Mode::kRegion) {
        regionText_.Append(" ", sgr_);
        return;
    }
    if (mode_ != Mode::kBody || commandSpan_) return;
    if (!options_.wrap) {
        if (lineStarted_) AddBlank();
        return;
    }
    PlaceWord();
    if (lineColumns_ > 0) AddBlank(); // blanks at the start of a line are dropped
}

// Writes out what the current line holds; the paragraph, if it goes on, goes on a new line.
void TextWriter::EndLine() {
    if (options_.wrap) {
        PlaceWord();
        if (lineColumns_ > 0) EmitLine();
    } else if (lineStarted_) {
        ResetAttributes();
        out_.Put('\n');
        lineStarted_ = false;
        ClearBlanks();
        ++lines_;
    }
}

void TextWriter::EndParagraph() {
    EndLine();
    lineStarted_ = false;
    ClearBlanks();
}

} // namespace qxvw3::host

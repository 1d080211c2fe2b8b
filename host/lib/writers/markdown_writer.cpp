#include "lib/writers/markdown_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "lib/charset/scan.h"
#include "lib/charset/utf8.h"

#include "lib/document/page_model.h"
#include "lib/writers/text_writer.h"

namespace qxvw3::host {

namespace {

// Stands between a delimiter and a neighbour that would keep it from opening or closing: it
// renders as nothing, and its "<" and ">" are punctuation, which lets any delimiter run work.
constexpr std::string_view kGuard = "<!---->";
constexpr std::string_view kNbsp = "&nbsp;";

bool AsciiPunctuation(char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// A character next to which a delimiter run opens (the character before it) or closes (the
// character after it) whatever stands on its other side: a line's edge, a blank, ASCII
// punctuation. Anything else (a letter, a digit, any non-ASCII character, whose class depends on
// the CommonMark version) needs the guard.
bool Neutral(char c) { return c == 0 || c == ' ' || c == '\n' || AsciiPunctuation(c); }

// What CommonMark takes for a blank besides ASCII ones (it decides whether a delimiter opens or
// closes): written as a character reference, so that it never stands next to one as itself.
bool UnicodeBlank(uint32_t cp) {
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The bytes that Escaped writes as they are once the line has started: printable ASCII but the
// characters with an inline meaning anywhere.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = true;
    for (const char c : {'\\', '`', '*', '_', '[', ']', '<', '&'}) plain[static_cast<unsigned char>(c)] = false;
    return plain;
}();

struct SpanMarkup {
    std::string_view open;
    std::string_view close;
    bool emphasis; // a delimiter run, subject to CommonMark's flanking rules
};
// By Span. Commands, rulers and levels are not written as spans.
constexpr SpanMarkup kSpanMarkup[] = {
    {"", "", false},
    {"", "", false},
    {"<mark>", "</mark>", false},
    {"", "", false},
    {"**", "**", true},
    {"<u>", "</u>", false},
    {"_", "_", true},
    {"<u style=\"text-decoration-style:double\">", "</u>", false},
    {"<sub>", "</sub>", false},
    {"<sup>", "</sup>", false},
};
const SpanMarkup &MarkupOf(Span s) { return kSpanMarkup[static_cast<unsigned>(s)]; }

bool Shown(Span s) { return s != Span::kCommand && s != Span::kRuler && s != Span::kLevel; }

void AppendReference(uint32_t cp, std::string &s) {
    if (cp == 0xA0) {
        s += kNbsp;
        return;
    }
    static const char kHex[] = "0123456789ABCDEF";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kHex[cp & 15];
        cp >>= 4;
    } while (cp != 0);
    s += "&#x";
    while (n > 0) s += digits[--n];
    s += ';';
}

// A character's UTF-8 as Escaped writes it once the line has started: the characters with an
// inline meaning after a backslash, control characters and Unicode blanks as references.
void AppendEscapedInLine(std::string_view s, std::string &out) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // A whole sequence, well-formed or not: only a blank's code point matters here.
            const Utf8Sequence u = DecodeUtf8(reinterpret_cast<const unsigned char *>(s.data()) + i, s.size() - i);
            if (u.size == 0) {
                out += s[i];
                continue;
            }
            if (UnicodeBlank(u.codePoint)) AppendReference(u.codePoint, out);
            else out.append(s.substr(i, u.size));
            i += u.size - 1;
        } else if (c < 0x20 || c == 0x7F) {
            AppendReference(c, out);
        } else {
            if (!kPlain[c]) out += '\\';
            out += static_cast<char>(c);
        }
    }
}

// A byte's text in a table, padded so that it is copied as one block of sixteen.
struct Piece {
    char text[15];
    uint8_t size;
};
constexpr std::size_t kMaxPiece = sizeof(Piece::text);

} // namespace

struct MarkdownParagraphs::ByteTables {
    Piece utf8[256];    // what the byte decodes to
    Piece escaped[256]; // what it is written as once the line has started
};

MarkdownParagraphs::MarkdownParagraphs(Output &out, const WriterOptions &options) : out_(out), options_(options) {}
MarkdownParagraphs::~MarkdownParagraphs() = default;

// ---- Writing ----------------------------------------------------------------------------------

void MarkdownParagraphs::BeginBlock() {
    if (blockWritten_) out_.Put('\n');
    blockWritten_ = true;
    start_ = LineStart::kStart;
    last_ = 0;
    closerPending_ = false;
}

void MarkdownParagraphs::BeginLine() {
    if (lineOpen_) return;
    BeginBlock();
    lineOpen_ = true;
}

void MarkdownParagraphs::Markup(std::string_view s) {
    if (s.empty()) return;
    if (closerPending_ && !Neutral(s.front())) out_.Write(kGuard);
    closerPending_ = false;
    out_.Write(s);
    last_ = s.back();
    start_ = LineStart::kOther;
}

void MarkdownParagraphs::Escaped(std::string_view s) { EscapedWords(s, false); }

// Escapes straight into the output, a run of plain bytes as one write. With words, stops at a
// blank that another blank or the end of s follows (what is before it has only single blanks).
std::size_t MarkdownParagraphs::EscapedWords(std::string_view s, bool words) {
    if (s.empty()) return 0;
    bool first = true;
    char last = 0;
    // The first byte written decides on a guard after a closing delimiter, as Markup does.
    const auto put = [&](std::string_view piece) {
        if (first) {
            if (closerPending_ && !Neutral(piece.front())) out_.Write(kGuard);
            closerPending_ = false;
            first = false;
        }
        out_.Write(piece);
        last = piece.back();
    };
    const std::size_t size = s.size();
    // A blank that ends the words: the last byte, or one before another blank.
    const auto endsWords = [&](std::size_t at) { return words && (at + 1 >= size || s[at + 1] == ' '); };
    std::size_t i = 0;
    for (; i < size; ++i) {
        if (s[i] == ' ' && endsWords(i)) break;
        // Past the line's start, a run of printable ASCII that has no inline meaning goes as it is.
        if (start_ == LineStart::kOther && kPlain[static_cast<unsigned char>(s[i])]) {
            const std::size_t from = i;
            while (i + 1 < size && kPlain[static_cast<unsigned char>(s[i + 1])] && !(s[i + 1] == ' ' && endsWords(i + 1)))
                ++i;
            put(s.substr(from, i + 1 - from));
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // A whole UTF-8 sequence (the layer sends nothing else; a stray byte goes through).
            const Utf8Sequence u = DecodeUtf8(reinterpret_cast<const unsigned char *>(s.data()) + i, size - i);
            if (u.size == 0) {
                put(s.substr(i, 1));
            } else {
                if (UnicodeBlank(u.codePoint)) {
                    escaped_.clear();
                    AppendReference(u.codePoint, escaped_);
                    put(escaped_);
                } else {
                    put(s.substr(i, u.size));
                }
                i += u.size - 1;
            }
            start_ = LineStart::kOther;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            escaped_.clear();
            AppendReference(c, escaped_);
            put(escaped_);
            start_ = LineStart::kOther;
            continue;
        }
        bool escape = false;
        switch (c) {
        case '\\': case '`': case '*': case '_': case '[': case ']': case '<': case '&': escape = true; break;
        case '#': case '>': case '-': case '+': case '~': escape = start_ == LineStart::kStart; break;
        case '.': case ')': escape = start_ == LineStart::kDigits; break;
        default: break;
        }
        const char pair[2] = {'\\', static_cast<char>(c)};
        put(escape ? std::string_view(pair, 2) : s.substr(i, 1));
        const bool digit = c >= '0' && c <= '9';
        start_ = digit && start_ != LineStart::kOther ? LineStart::kDigits : LineStart::kOther;
    }
    if (!first) last_ = last;
    return i;
}

void MarkdownParagraphs::CodeSpan(std::string_view code) {
    std::size_t longest = 0, run = 0;
    for (const char c : code) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const std::string fence(longest + 1, '`');
    // CommonMark takes one blank off each end of a code span that has one at both and is not
    // all blanks: pad such a span, and one that starts or ends with a backtick, by one.
    const bool allBlanks = code.find_first_not_of(' ') == std::string_view::npos;
    const bool pad = code.front() == '`' || code.back() == '`' || (!allBlanks && code.front() == ' ' && code.back() == ' ');
    std::string s = fence;
    if (pad) s += ' ';
    // A line end would split the paragraph; the layer sends no control character as text.
    for (const char c : code) {
        if (static_cast<unsigned char>(c) < 0x20) s += "\xEF\xBF\xBD";
        else s += c;
    }
    if (pad) s += ' ';
    s += fence;
    // Two code spans in a row would run together into one.
    if (last_ == '`') Markup(kGuard);
    Markup(s);
}

void MarkdownParagraphs::Open(Span span) {
    const SpanMarkup &m = MarkupOf(span);
    if (m.emphasis && !Neutral(last_)) Markup(kGuard);
    Markup(m.open);
}

void MarkdownParagraphs::Close(Span span) {
    const SpanMarkup &m = MarkupOf(span);
    Markup(m.close);
    closerPending_ = m.emphasis;
}

void MarkdownParagraphs::WriteBlanks() {
    if (blanks_ == 0) return;
    const bool atStart = last_ == 0;
    if (blanks_ == 1 && !atStart) {
        // The common case: a blank needs no guard, and stands as itself.
        out_.Put(' ');
        closerPending_ = false;
        start_ = LineStart::kOther;
        last_ = ' ';
        blanks_ = 0;
        return;
    }
    // Through Markup for the first, which decides on a guard after a closing delimiter.
    Markup(atStart || blanks_ > 1 ? kNbsp : " ");
    for (uint64_t i = 1; i < blanks_; ++i) out_.Write(atStart || i + 1 < blanks_ ? kNbsp : " ");
    last_ = atStart ? ';' : ' ';
    blanks_ = 0;
}

void MarkdownParagraphs::Sync() {
    BeginLine();
    if (!spansChanged_) {
        WriteBlanks();
        return;
    }
    spansChanged_ = false;
    std::size_t keep = 0;
    while (keep < written_.size() && keep < wanted_.size() && written_[keep] == wanted_[keep]) ++keep;
    // Spans end before the blanks that follow them and start after those that precede them.
    while (written_.size() > keep) {
        Close(written_.back());
        written_.pop_back();
    }
    WriteBlanks();
    for (std::size_t i = keep; i < wanted_.size(); ++i) {
        Open(wanted_[i]);
        written_.push_back(wanted_[i]);
    }
}

// ---- Events -----------------------------------------------------------------------------------

void MarkdownParagraphs::StartDocument(const DocumentInfo &) {
    source_ = nullptr; // a document's runs come from its own layer's decoder
}

void MarkdownParagraphs::StartPage(const Page &page) {
    EndDrawn();
    if (page.header != nullptr) ReplayRegion(*page.header, page.number, *this);
}

void MarkdownParagraphs::EndPage(const Page &page) {
    EndDrawn();
    if (page.footer != nullptr) ReplayRegion(*page.footer, page.number, *this);
}

void MarkdownParagraphs::PageBreak() {
    EndDrawn();
    BeginBlock();
    out_.Write("---\n");
}

void MarkdownParagraphs::OpenParagraph(const Paragraph &p) {
    const bool counted = p.kind == ParagraphKind::kBody || p.kind == ParagraphKind::kEmptyLine;
    const bool drawn = counted && drawNext_;
    if (counted) drawNext_ = false;
    if (drawn) {
        if (drawn_ == nullptr) {
            // The lines as `vw3 text` lays them out, a shown command on a line of its own.
            WriterOptions text;
            text.commands = options_.commands;
            drawn_ = std::make_unique<TextWriter>(held_, text);
        }
        drawing_ = true;
        mode_ = Mode::kDrawn;
        drawn_->OpenParagraph(p);
        return;
    }
    // A hidden command line between two drawn paragraphs leaves their block whole.
    if (counted || options_.commands || p.kind == ParagraphKind::kHeader || p.kind == ParagraphKind::kFooter)
        EndDrawn();
    switch (p.kind) {
    case ParagraphKind::kBody:
    case ParagraphKind::kHeader:
    case ParagraphKind::kFooter: mode_ = Mode::kInline; break;
    case ParagraphKind::kEmptyLine: mode_ = Mode::kEmpty; break;
    case ParagraphKind::kCommand:
    case ParagraphKind::kComment:
    case ParagraphKind::kRuler: mode_ = options_.commands ? Mode::kCode : Mode::kHidden; break;
    }
    lineOpen_ = false;
    blanks_ = 0;
    wanted_.clear();
    written_.clear();
    spansChanged_ = false;
    inline_ = Inline::kNone;
    code_.clear();
}

void MarkdownParagraphs::CloseParagraph() {
    if (mode_ == Mode::kDrawn) {
        drawn_->CloseParagraph();
        mode_ = Mode::kNone;
        if (held_.text().size() >= kDrawnHeld) WriteDrawn();
        return;
    }
    switch (mode_) {
    case Mode::kInline:
        while (!written_.empty()) {
            Close(written_.back());
            written_.pop_back();
        }
        // A paragraph that shows nothing is still a line of the document.
        if (!lineOpen_) {
            BeginBlock();
            Markup(kNbsp);
        }
        out_.Put('\n');
        break;
    case Mode::kEmpty:
        BeginBlock();
        Markup(kNbsp);
        out_.Put('\n');
        break;
    case Mode::kCode:
        if (!code_.empty()) {
            BeginBlock();
            CodeSpan(code_);
            out_.Put('\n');
        }
        break;
    case Mode::kHidden:
    case Mode::kDrawn:
    case Mode::kNone: break;
    }
    mode_ = Mode::kNone;
    lineOpen_ = false;
    blanks_ = 0;
    wanted_.clear();
    spansChanged_ = !written_.empty();
    inline_ = Inline::kNone;
    code_.clear();
}

void MarkdownParagraphs::OpenSpan(Span span, int value) {
    if (mode_ == Mode::kDrawn) {
        drawn_->OpenSpan(span, value);
        return;
    }
    if (span == Span::kCommand || span == Span::kRuler) {
        inline_ = options_.commands ? Inline::kCode : Inline::kHidden;
        code_.clear();
        return;
    }
    if (Shown(span)) {
        wanted_.push_back(span);
        spansChanged_ = true;
    }
}

void MarkdownParagraphs::CloseSpan(Span span) {
    if (mode_ == Mode::kDrawn) {
        drawn_->CloseSpan(span);
        return;
    }
    if (span == Span::kCommand || span == Span::kRuler) {
        const Inline was = inline_;
        inline_ = Inline::kNone;
        if (was == Inline::kCode && !code_.empty() && mode_ == Mode::kInline) {
            Sync();
            CodeSpan(code_);
        }
        code_.clear();
        return;
    }
    if (!Shown(span)) return;
    const auto it = std::find(wanted_.rbegin(), wanted_.rend(), span);
    if (it != wanted_.rend()) {
        wanted_.erase(std::next(it).base());
        spansChanged_ = true;
    }
}

void MarkdownParagraphs::Text(std::string_view utf8) {
    if (mode_ == Mode::kDrawn) {
        drawn_->Text(utf8);
        return;
    }
    if (mode_ == Mode::kCode || inline_ == Inline::kCode) {
        code_ += utf8;
        return;
    }
    if (mode_ != Mode::kInline || inline_ == Inline::kHidden || utf8.empty()) return;
    Sync();
    Escaped(utf8);
}

void MarkdownParagraphs::Space() {
    if (mode_ == Mode::kDrawn) {
        drawn_->Space();
        return;
    }
    if (mode_ == Mode::kCode || inline_ == Inline::kCode) {
        code_ += ' ';
        return;
    }
    if (mode_ != Mode::kInline || inline_ == Inline::kHidden) return;
    ++blanks_;
}

// Running text in a paragraph's line, with its blanks: words with one blank between them are
// escaped as one text (a single blank is written as itself, and the spans cannot change inside
// the run); a run of blanks, and those at the run's ends, go as Space does.
void MarkdownParagraphs::TextWithBlanks(std::string_view utf8) {
    if (mode_ == Mode::kDrawn) {
        drawn_->TextWithBlanks(utf8);
        return;
    }
    if (mode_ != Mode::kInline || inline_ != Inline::kNone) {
        DocumentWriter::TextWithBlanks(utf8);
        return;
    }
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        for (; i < n && utf8[i] == ' '; ++i) ++blanks_;
        if (i == n) return;
        Sync();
        i += EscapedWords(utf8.substr(i), true);
    }
}

// The tables hold each byte's text as the decoder gives it and as it is escaped. The blocks of
// sixteen in EscapedBytes take printable ASCII but the characters with an inline meaning as
// they are: that needs those bytes to decode to themselves, and a blank to be byte 32 alone
// (and every byte to be something), as the layer's runs have it.
bool MarkdownParagraphs::Prepare(const ByteDecoder *decoder) {
    source_ = decoder;
    bytesEscaped_ = false;
    if (tables_ == nullptr) tables_ = std::make_unique<ByteTables>();
    uint8_t bytes[256 + ByteDecoder::kSlack] = {};
    for (int b = 0; b < 256; ++b) bytes[b] = static_cast<uint8_t>(b);
    char decoded[64];
    std::string text;
    for (int b = 0; b < 256; ++b) {
        const char *e = decoder->Decode(bytes + b, bytes + b + 1, decoded);
        const std::string_view utf8(decoded, static_cast<std::size_t>(e - decoded));
        if (utf8.empty() || utf8.size() > kMaxPiece) return false;
        if (b == ' ' ? utf8 != " " : utf8.find(' ') != std::string_view::npos) return false;
        if (b > 0x20 && b < 0x7F && utf8 != std::string_view(reinterpret_cast<const char *>(bytes + b), 1))
            return false;
        text.clear();
        AppendEscapedInLine(utf8, text);
        if (text.size() > kMaxPiece) return false;
        Piece &u = tables_->utf8[b];
        Piece &m = tables_->escaped[b];
        std::memcpy(u.text, utf8.data(), utf8.size());
        u.size = static_cast<uint8_t>(utf8.size());
        std::memcpy(m.text, text.data(), text.size());
        m.size = static_cast<uint8_t>(text.size());
    }
    // A blank reaches the table only before another one (see EscapedBytes).
    std::memcpy(tables_->escaped[uint8_t{' '}].text, kNbsp.data(), kNbsp.size());
    tables_->escaped[uint8_t{' '}].size = static_cast<uint8_t>(kNbsp.size());
    bytesEscaped_ = true;
    return true;
}

// Running text as its bytes: the same as TextWithBlanks of their UTF-8. Blanks at the run's ends
// wait for the next content as Space's do; the first characters after them go through Escaped
// until the line has started and no delimiter is waiting for its neighbour, and the rest through
// the tables.
void MarkdownParagraphs::TextBytes(const ByteRun &run) {
    if (mode_ == Mode::kDrawn) {
        drawn_->TextBytes(run);
        return;
    }
    if (mode_ != Mode::kInline || inline_ != Inline::kNone ||
        !(run.decoder == source_ ? bytesEscaped_ : Prepare(run.decoder))) {
        TextWithBlanks(run.Utf8());
        return;
    }
    const uint8_t *p = run.begin;
    const uint8_t *end = run.end;
    while (end > p && end[-1] == ' ') --end;
    while (p < end) {
        for (; *p == ' '; ++p) ++blanks_; // end - 1 is no blank
        Sync();
        for (; p < end && *p != ' ' && (start_ != LineStart::kOther || closerPending_); ++p) {
            const Piece &u = tables_->utf8[*p];
            Escaped(std::string_view(u.text, u.size));
        }
        // A blank before the line has started is written by WriteBlanks, as any run of them.
        if (p < end && start_ == LineStart::kOther && !closerPending_) {
            EscapedBytes(p, end);
            break;
        }
    }
    blanks_ += static_cast<uint64_t>(run.end - end);
}

// Each byte's text from the table; a blank as itself, or as &nbsp; where another follows (a
// run of n blanks is n - 1 &nbsp; and a blank, as WriteBlanks writes it after content). Sixteen
// bytes at a time: the block is stored as it is, and from each byte that does not stand as
// itself on, its text and the rest of the block.
void MarkdownParagraphs::EscapedBytes(const uint8_t *p, const uint8_t *end) {
    const Piece *escaped = tables_->escaped;
    constexpr std::size_t kChunk = 2048;
    char *o = nullptr;
    while (p < end) {
        const uint8_t *stop = static_cast<std::size_t>(end - p) > kChunk ? p + kChunk : end;
        // Each byte's text is copied as a block of sixteen.
        o = out_.Room(static_cast<std::size_t>(stop - p) * sizeof(Piece) + 2 * ByteDecoder::kSlack);
        using S = scan::Native;
        while (p < stop) {
            // The bytes up to 16 past the run's end are readable; those past stop count as others.
            const S::Bytes v = S::Load(p);
            const S::Bytes next = S::Load(p + 1);
            S::Store(o, v);
            // [ \ ] ^ _ `: all but ^ have an inline meaning; ^ goes through the table as itself.
            const S::Flags other = S::NotPrintableAscii(v) | (S::Equal(v, '&') | S::Equal(v, '*')) |
                                   (S::Equal(v, '<') | S::InRange<'[', '`'>(v)) | (S::Equal(v, ' ') & S::Equal(next, ' '));
            unsigned mask = S::Mask(other);
            const std::ptrdiff_t left = stop - p;
            if (left < 16) mask |= ~0u << left;
            if (mask == 0) {
                p += 16;
                o += 16;
                continue;
            }
            const uint8_t *block = p;
            const uint8_t *blockEnd = left < 16 ? stop : p + 16;
            do {
                const uint8_t *at = block + std::countr_zero(mask);
                if (at >= blockEnd) break;
                o += at - p;
                std::memcpy(o, &escaped[*at], sizeof(Piece));
                o += escaped[*at].size;
                p = at + 1;
                S::Store(o, S::Load(p));
                mask &= mask - 1;
            } while (mask != 0);
            o += blockEnd - p;
            p = blockEnd;
        }
        out_.Commit(o);
    }
    // Every byte wrote something, the last no blank.
    if (o != nullptr) last_ = o[-1];
}

void MarkdownParagraphs::HardSpace() {
    if (mode_ == Mode::kDrawn) {
        drawn_->HardSpace();
        return;
    }
    if (mode_ == Mode::kCode || inline_ == Inline::kCode) {
        code_ += "\xC2\xA0";
        return;
    }
    if (mode_ != Mode::kInline || inline_ == Inline::kHidden) return;
    Sync();
    Markup(kNbsp);
}

void MarkdownParagraphs::PageNumber(uint64_t page) {
    if (mode_ == Mode::kDrawn) {
        drawn_->PageNumber(page);
        return;
    }
    const std::string digits = std::to_string(page);
    if (mode_ == Mode::kCode || inline_ == Inline::kCode) {
        code_ += digits;
        return;
    }
    if (mode_ != Mode::kInline || inline_ == Inline::kHidden) return;
    Sync();
    Escaped(digits);
}

void MarkdownParagraphs::EndDocument() { EndDrawn(); }

// ---- Drawn blocks -----------------------------------------------------------------------------

namespace {

// The longest run of backticks in text: a fence must be longer, so that no line inside can close
// it.
std::size_t LongestBackticks(std::string_view text) {
    std::size_t longest = 0;
    for (std::size_t at = text.find('`'); at != std::string_view::npos; at = text.find('`', at)) {
        const std::size_t end = std::min(text.find_first_not_of('`', at), text.size());
        longest = std::max(longest, end - at);
        at = end;
    }
    return longest;
}

} // namespace

void MarkdownParagraphs::WriteDrawn() {
    std::string &lines = held_.text();
    if (lines.empty()) return;
    // A part of a long block that the fence already open would not hold starts a block of its own.
    if (const std::size_t longest = LongestBackticks(lines); fence_ == 0 || longest >= fence_) {
        if (fence_ != 0) {
            out_.Repeat('`', fence_);
            out_.Put('\n');
        }
        fence_ = std::max<std::size_t>(3, longest + 1);
        BeginBlock();
        out_.Repeat('`', fence_);
        out_.Put('\n');
    }
    out_.Write(lines);
    lines.clear();
}

void MarkdownParagraphs::EndDrawn() {
    if (!drawing_) return;
    WriteDrawn();
    if (fence_ != 0) {
        out_.Repeat('`', fence_);
        out_.Put('\n');
    }
    drawing_ = false;
    fence_ = 0;
}

// ---- Judging as it comes ------------------------------------------------------------------------

MarkdownWriter::MarkdownWriter(Output &out, const WriterOptions &options) : paragraphs_(out, options) {}
MarkdownWriter::~MarkdownWriter() = default;

inline MarkdownWriter::Event &MarkdownWriter::Hold(Op op, std::string_view text) {
    Event &e = events_.emplace_back(Event{op, Span::kCommand, 0, 0, bytes_.size(), text.size(), nullptr});
    if (!text.empty()) bytes_.append(text);
    return e;
}

void MarkdownWriter::HoldPage(Op op, const Page &page) {
    HeldPage held{page, {}};
    // The layer's regions may change before the page is written: each one copied once.
    const Region *from[6] = {page.header, page.footer, page.headers[0], page.headers[1], page.footers[0], page.footers[1]};
    const Region **to[6] = {&held.page.header, &held.page.footer, &held.page.headers[0], &held.page.headers[1],
                            &held.page.footers[0], &held.page.footers[1]};
    for (int i = 0; i < 6; ++i) {
        if (from[i] == nullptr) continue;
        int same = 0;
        while (same < i && from[same] != from[i]) ++same;
        if (same == i) held.regions.push_back(std::make_unique<Region>(*from[i]));
        *to[i] = same == i ? held.regions.back().get() : *to[same];
    }
    events_.push_back(Event{op, Span::kCommand, 0, pages_.size(), 0, 0, nullptr});
    pages_.push_back(std::move(held));
}

const ColumnScan::Classes &MarkdownWriter::ClassesOf(const ByteDecoder *decoder) {
    if (decoder != classesOf_) {
        classes_ = ColumnScan::ClassesOf(*decoder);
        classesOf_ = decoder;
    }
    return classes_;
}

void MarkdownWriter::Judge() {
    if (scanning_ && scan_.dependent()) Release(true);
    else if (bytes_.size() + events_.size() * sizeof(Event) >= kHeld) Release(false);
}

void MarkdownWriter::Release(bool bodyDrawn) {
    const bool body = heldBody_;
    // The empty lines held are inside a block only between two drawn paragraphs.
    const bool emptiesDrawn = body && bodyDrawn && lastDrawn_;
    // A judgement forced on empty lines alone makes the rest of their run prose too.
    lastDrawn_ = body && bodyDrawn;
    scanning_ = false;
    heldBody_ = false;
    // Held runs of bytes are read up to kSlack bytes past their end.
    bytes_.append(ByteDecoder::kSlack, '\0');
    const char *text = bytes_.data();
    for (const Event &e : events_) {
        const std::string_view s(text + e.at, e.size);
        switch (e.op) {
        case Op::kStartPage: paragraphs_.StartPage(pages_[e.number].page); break;
        case Op::kEndPage: paragraphs_.EndPage(pages_[e.number].page); break;
        case Op::kPageBreak: paragraphs_.PageBreak(); break;
        case Op::kOpen: {
            const Paragraph &p = held_[e.number];
            paragraphs_.DrawNext(p.kind == ParagraphKind::kBody ? bodyDrawn : emptiesDrawn);
            paragraphs_.OpenParagraph(p);
            break;
        }
        case Op::kClose: paragraphs_.CloseParagraph(); break;
        case Op::kOpenSpan: paragraphs_.OpenSpan(e.span, e.value); break;
        case Op::kCloseSpan: paragraphs_.CloseSpan(e.span); break;
        case Op::kText: paragraphs_.Text(s); break;
        case Op::kSpace: paragraphs_.Space(); break;
        case Op::kTextWithBlanks: paragraphs_.TextWithBlanks(s); break;
        case Op::kTextBytes: {
            const std::size_t room = e.size * e.decoder->maxBytes() + ByteDecoder::kSlack;
            if (decoded_.size() < room) decoded_.resize(room);
            const auto *begin = reinterpret_cast<const uint8_t *>(s.data());
            paragraphs_.TextBytes(ByteRun{begin, begin + e.size, e.decoder, decoded_.data()});
            break;
        }
        case Op::kHardSpace: paragraphs_.HardSpace(); break;
        case Op::kPageNumber: paragraphs_.PageNumber(e.number); break;
        }
    }
    events_.clear();
    bytes_.clear();
    held_.clear();
    pages_.clear();
}

void MarkdownWriter::StartDocument(const DocumentInfo &info) {
    events_.clear();
    bytes_.clear();
    held_.clear();
    pages_.clear();
    heldBody_ = scanning_ = lastDrawn_ = false;
    classesOf_ = nullptr;
    paragraphs_.StartDocument(info);
}

void MarkdownWriter::EndDocument() {
    // Empty lines held to the end are no block's.
    if (Holding()) Release(false);
    paragraphs_.EndDocument();
}

void MarkdownWriter::StartPage(const Page &page) {
    if (!Holding()) return paragraphs_.StartPage(page);
    HoldPage(Op::kStartPage, page);
    Judge();
}

void MarkdownWriter::EndPage(const Page &page) {
    if (!Holding()) return paragraphs_.EndPage(page);
    HoldPage(Op::kEndPage, page);
    Judge();
}

void MarkdownWriter::PageBreak() {
    if (!Holding()) return paragraphs_.PageBreak();
    Hold(Op::kPageBreak);
    Judge();
}

void MarkdownWriter::OpenParagraph(const Paragraph &p) {
    const bool body = p.kind == ParagraphKind::kBody;
    // An empty line after prose is prose; after a drawn paragraph it waits for the next one.
    const bool hold = body || Holding() || (p.kind == ParagraphKind::kEmptyLine && lastDrawn_);
    if (!hold) {
        paragraphs_.DrawNext(false);
        return paragraphs_.OpenParagraph(p);
    }
    if (body) {
        scan_ = ColumnScan();
        scanning_ = true;
        heldBody_ = true;
    }
    events_.push_back(Event{Op::kOpen, Span::kCommand, 0, held_.size(), 0, 0, nullptr});
    held_.push_back(p);
    Judge();
}

void MarkdownWriter::CloseParagraph() {
    if (!Holding()) return paragraphs_.CloseParagraph();
    Hold(Op::kClose);
    if (scanning_) Release(scan_.dependent());
    else Judge();
}

void MarkdownWriter::OpenSpan(Span span, int value) {
    if (!Holding()) return paragraphs_.OpenSpan(span, value);
    Event &e = Hold(Op::kOpenSpan);
    e.span = span;
    e.value = value;
    Judge();
}

void MarkdownWriter::CloseSpan(Span span) {
    if (!Holding()) return paragraphs_.CloseSpan(span);
    Hold(Op::kCloseSpan).span = span;
    Judge();
}

void MarkdownWriter::Text(std::string_view utf8) {
    if (!Holding()) return paragraphs_.Text(utf8);
    Hold(Op::kText, utf8);
    if (scanning_) scan_.Text(utf8);
    Judge();
}

void MarkdownWriter::Space() {
    if (!Holding()) return paragraphs_.Space();
    Hold(Op::kSpace);
    if (scanning_) scan_.Blank();
    Judge();
}

void MarkdownWriter::TextWithBlanks(std::string_view utf8) {
    if (!Holding()) return paragraphs_.TextWithBlanks(utf8);
    Hold(Op::kTextWithBlanks, utf8);
    if (scanning_) scan_.Text(utf8);
    Judge();
}

void MarkdownWriter::TextBytes(const ByteRun &run) {
    if (!Holding()) return paragraphs_.TextBytes(run);
    Hold(Op::kTextBytes, std::string_view(reinterpret_cast<const char *>(run.begin), static_cast<std::size_t>(run.end - run.begin)))
        .decoder = run.decoder;
    if (scanning_) scan_.Bytes(run.begin, run.end, ClassesOf(run.decoder));
    Judge();
}

// A hard space is a blank to the judgement, a page number its digits.
void MarkdownWriter::HardSpace() {
    if (!Holding()) return paragraphs_.HardSpace();
    Hold(Op::kHardSpace);
    if (scanning_) scan_.Blank();
    Judge();
}

void MarkdownWriter::PageNumber(uint64_t page) {
    if (!Holding()) return paragraphs_.PageNumber(page);
    Hold(Op::kPageNumber).number = page;
    if (scanning_) scan_.Text(std::to_string(page));
    Judge();
}

} // namespace qxvw3::host

#include "lib/document/document_layer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include "lib/document/span_stack.h"

namespace qxvw3::host {

namespace {

bool Is(uint8_t byte, char upper) { return byte == static_cast<uint8_t>(upper) || byte == static_cast<uint8_t>(upper + 32); }

// Attributes 2, 4, 8, 12, 10, 11, in the order of their spans.
int AttrIndex(int32_t attr) {
    switch (attr) {
    case 2: return 0;
    case 4: return 1;
    case 8: return 2;
    case 12: return 3;
    case 10: return 4;
    case 11: return 5;
    default: return -1;
    }
}
constexpr unsigned kAttrShift = static_cast<unsigned>(Span::kBold);

// Running text handed on at a time, at most; a command's text goes to the writer in pieces of this size.
constexpr std::size_t kTextBatch = 4096;
constexpr std::size_t kMaxRuler = 300; // the module reads a ruler for at most 260 columns
// The highest paragraph level a writer is given. The module sends levels 0 to 4, from its level
// codes, and they pass unchanged; the bound (and 0 below) only keeps a value that no document makes
// the module send, but that OutLevel's int32 could carry, from reaching every writer as it came (a
// negative level, or one of ten digits in a class name or a span's value). Up to 9 a level is one
// digit.
constexpr int32_t kMaxLevel = 9;
// A header or footer is one line of a page; a runaway one (no break for megabytes) keeps this much.
constexpr std::size_t kMaxRegionBytes = 64 * 1024;

// For each byte: bit 1, a ruler's character; bit 2, one of its markers.
constexpr std::array<uint8_t, 256> kRulerBytes = [] {
    std::array<uint8_t, 256> t{};
    for (const char c : std::string_view("-.+!|:=_0123456789")) t[static_cast<uint8_t>(c)] = 1;
    for (const char c : std::string_view("\\/#")) t[static_cast<uint8_t>(c)] = 3;
    t[250] = 1;
    return t;
}();

bool RulerByte(uint8_t b) { return (kRulerBytes[b] & 1) != 0; }

// Recognises, from their characters, the commands that change the reading of what follows.
class CommandScanner {
  public:
    enum class Kind { kOther, kHeader, kFooter };
    void Reset() {
        head_.clear();
        state_ = State::kDot1;
        kind_ = Kind::kOther;
        keyPos_ = 0;
        pages_ = Pages::kAll;
    }
    void Put(uint8_t byte);
    Kind kind() const { return state_ == State::kOther ? Kind::kOther : kind_; }
    // A header or footer command ("..HEAD", "..FOOT" and what may follow).
    bool headerOrFooter() const { return kind() != Kind::kOther && state_ >= State::kTail; }
    Pages pages() const { return pages_; }
    // The command ended in its "O" or "E" (and perhaps an alignment letter): an OutMark with its
    // alignment follows.
    bool alignmentFollows() const { return state_ == State::kAfterOE || state_ == State::kAfterLetter; }
    bool comment() const { return state_ == State::kComment; } // three dots
    // Whether comment() can still change: fewer than three bytes seen.
    bool undecided() const { return head_.size() < 3 && state_ != State::kOther; }
    // A layout directive ("..LAYOUT" or "..TWFMT "): it takes its own line end with it, so a
    // break that comes while it is the last command stands for the empty lines after it.
    bool layoutDirective() const { return head_ == "..LAYOUT" || head_ == "..TWFMT "; }

  private:
    enum class State { kDot1, kDot2, kKeyword, kTail, kAfterDigitEnd, kAfterOE, kAfterLetter, kComment, kOther };
    State state_ = State::kDot1;
    Kind kind_ = Kind::kOther;
    int keyPos_ = 0;
    Pages pages_ = Pages::kAll;
    std::string head_; // the first 8 bytes
};

void CommandScanner::Put(uint8_t byte) {
    if (head_.size() < 8) head_.push_back(static_cast<char>(byte));
    switch (state_) {
    case State::kDot1: state_ = byte == '.' ? State::kDot2 : State::kOther; break;
    case State::kDot2: state_ = byte == '.' ? State::kKeyword : State::kOther; break;
    case State::kKeyword: {
        if (keyPos_ == 0) {
            if (byte == '.') {
                state_ = State::kComment;
                break;
            }
            if (Is(byte, 'H')) kind_ = Kind::kHeader;
            else if (Is(byte, 'F')) kind_ = Kind::kFooter;
            else {
                state_ = State::kOther;
                break;
            }
        } else {
            const char *word = kind_ == Kind::kHeader ? "HEAD" : "FOOT";
            if (!Is(byte, word[keyPos_])) {
                state_ = State::kOther;
                break;
            }
        }
        if (++keyPos_ == 4) state_ = State::kTail;
        break;
    }
    case State::kTail:
        if (byte >= '0' && byte <= '9') break;
        if (Is(byte, 'O') || Is(byte, 'E')) {
            state_ = State::kAfterOE;
            pages_ = Is(byte, 'O') ? Pages::kOdd : Pages::kEven;
        } else {
            state_ = State::kAfterDigitEnd;
        }
        break;
    case State::kAfterOE:
        if (Is(byte, 'L') || Is(byte, 'R') || Is(byte, 'C') || Is(byte, 'A') || Is(byte, 'M'))
            state_ = State::kAfterLetter;
        else state_ = State::kAfterDigitEnd;
        break;
    case State::kAfterDigitEnd:
    case State::kAfterLetter:
    case State::kComment:
    case State::kOther: break;
    }
}

} // namespace

// The layer's state, kept by how long each part lives: what the layer reads with (its life); the
// text batch (until the next call of another kind); the command being read (from its first
// character to the next call of another kind); the ruler run held back (until a byte or call
// decides it); the module's state (until the module sends it again); the paragraph being read
// and the body paragraph the writer has open (until the next paragraph break); the page and the
// document (its life).
struct DocumentLayer::State {
    State(DocumentWriter &w, const std::string &charset, bool commandsShown)
        : writer(w), decoder(charset), glyphs(decoder.glyphs()), packed(decoder.packedGlyphs()),
          commandsShown(commandsShown) {
        // A run of running text reaches the writer with its blanks in it, each a byte 32: only
        // where no other byte decodes to one.
        blanksInText = glyphs != nullptr && glyphs[32].size == 1 && glyphs[32].utf8[0] == ' ';
        for (int b = 0; b < 256 && blanksInText; ++b)
            if (b != 32 && std::memchr(glyphs[b].utf8, ' ', glyphs[b].size) != nullptr) blanksInText = false;
        if (packed != nullptr) byteDecoder = ByteDecoder(packed);
        SetFast(true);
    }
    void SetFast(bool on) { fast = on && blanksInText; }

    // ---- The command being read ---------------------------------------------------------------
    struct Command {
        bool reading = false;
        bool opened = false;     // its paragraph or span is open
        bool inlineSpan = false; // ... a span of the body paragraph, not a paragraph of its own
        // Its last call was one of its characters: a mark now is the alignment of a header or
        // footer whose command asks for one (CommandScanner::alignmentFollows). Set by each of
        // them, cleared by the calls after which a mark is a mark (Prologue) and when the command
        // ends: never set while no command is read, which the fast paths count on.
        bool alignmentPending = false;
        Align align = Align::kNone;
        CommandScanner scanner;
        std::string head; // its first bytes, until its kind is known
        std::string text; // its text since, for the writer

        void Start() {
            reading = true;
            opened = false;
            align = Align::kNone;
            head.clear();
            scanner.Reset();
        }
    };

    // ---- The ruler run ------------------------------------------------------------------------
    // A run that starts with byte 250 at a word's start, held back until it is known to be a
    // ruler or text.
    struct RulerRun {
        bool active = false;
        bool marker = false; // it has one of \ / #
        std::string bytes;   // 0 stands for code 0
        std::string text;    // a ruler's, decoded
        bool room() const { return bytes.size() < kMaxRuler; }
    };

    // ---- The module's state -------------------------------------------------------------------
    // What the module last sent of each, in force until it sends it again.
    struct ModuleState {
        uint32_t attrs = 0; // bit i: attribute of AttrIndex i
        bool markOpen = false;
        int level = 0;
        int32_t indents[3] = {0, 2880, 0};
        int32_t margin[2] = {0, kPageWidth};

        Paragraph Layout(ParagraphKind kind) const {
            Paragraph p;
            p.kind = kind;
            p.left = margin[0] + indents[0];
            p.right = indents[1] + (kPageWidth - margin[1]);
            p.first = margin[0] + indents[2];
            p.level = level;
            return p;
        }
    };

    // ---- The paragraph ------------------------------------------------------------------------
    // The paragraph being read: the document's, or a header's or footer's pushed over it (see
    // PushRegion).
    struct ParagraphReading {
        bool content = false;    // it has text
        bool wordStart = true;   // the next character starts a word
        bool hadCommand = false; // it has a command
        std::shared_ptr<Region> region; // the header's or footer's it is; null: the document's
        std::size_t recordedBytes = 0;  // the region's so far, against kMaxRegionBytes
    };
    // The document's body paragraph as the writer has it.
    struct BodyParagraph {
        bool open = false;  // the writer has it open
        bool ready = false; // ... and the spans the state wants: text goes straight to the writer
        bool continued = false;
        Paragraph layout;
        int level = 0;
        SpanStack spans;
    };

    // ---- The page and the document ------------------------------------------------------------
    struct PageState {
        uint64_t pending = 0; // page breaks read, waiting for what follows them
        uint64_t number = 1;
        bool started = false;
        // [0] odd pages, [1] even pages: the current ones, and those of the page in progress.
        std::array<std::shared_ptr<const Region>, 2> headers, footers, pageHeaders, pageFooters;
        uint64_t regionSerial = 0;

        Page Make() const {
            Page page;
            page.number = number;
            const int side = number % 2 == 1 ? 0 : 1;
            page.header = pageHeaders[side].get();
            page.footer = pageFooters[side].get();
            for (int s = 0; s < 2; ++s) {
                page.headers[s] = pageHeaders[s].get();
                page.footers[s] = pageFooters[s].get();
            }
            return page;
        }
    };

    // ---- The text batch -----------------------------------------------------------------------
    // Text of a single-byte character set is gathered here as its bytes and handed on a run at a
    // time, decoded through the table: before any other call reaches the layer, and so before
    // anything changes that goes along with the text. In running text the driver gathers for the
    // layer (see TextGathering), blanks included, armed by the first character; a run then
    // reaches the writer as one TextBytes, or decoded as one TextWithBlanks.
    //
    // Between calls its pointers are in order, bytes <= gathered <= next <= end <= bytes +
    // kTextBatch: [bytes, gathered) the run the layer has taken, [gathered, next) what the driver
    // gathered and the layer has not settled yet, [next, end) where the driver may store. Armed,
    // end is the batch's end; disarmed, end is next. Check asserts it (Debug builds) wherever they
    // change: the driver's stores, and the fast paths that take them as they are, count on it.
    struct TextBatch {
        TextBatch() : utf8(new char[(kTextBatch + 1) * sizeof(Glyph) + ByteDecoder::kSlack]) {}
        void Check() const {
            assert(bytes <= gathered && gathered <= gathering.next && gathering.next <= gathering.end &&
                   gathering.end <= bytes + kTextBatch);
            assert(gathering.end == gathering.next || gathering.end == bytes + kTextBatch);
        }
        TextGathering gathering{bytes, bytes};
        uint8_t *gathered = bytes; // the driver's bytes start here
        std::unique_ptr<char[]> utf8; // the run decoded
        // The run's bytes; Char appends one past the driver's end, and the decoder reads past it.
        uint8_t bytes[kTextBatch + 1 + ByteDecoder::kSlack] = {};
        uint8_t replay[kTextBatch];
    };
    // Checks the batch where a function that moves its pointers is entered and where it is left.
    struct CheckedBatch {
        explicit CheckedBatch(const TextBatch &b) : batch(b) { batch.Check(); }
        ~CheckedBatch() { batch.Check(); }
        CheckedBatch(const CheckedBatch &) = delete;
        CheckedBatch &operator=(const CheckedBatch &) = delete;
        const TextBatch &batch;
    };

    // ---- Text batching ------------------------------------------------------------------------
    // A byte the layer has taken: nothing about it is left to settle. The caller arms the
    // gathering after it or keeps it disarmed.
    void AppendText(uint8_t byte) {
        // At most one past the driver's end, which the batch has room for; a full one goes out.
        assert(batch.gathering.next <= batch.bytes + kTextBatch);
        *batch.gathering.next++ = byte;
        batch.gathered = batch.gathering.next;
        if (batch.gathering.next >= batch.bytes + kTextBatch) HandOverText();
    }
    void Arm() {
        batch.gathering.end = batch.bytes + kTextBatch;
        batch.gathered = batch.gathering.next;
        batch.Check();
    }
    // After a call inside running text (an attribute, a mark, a level, a hard space, ...): the
    // characters that follow it take Char's fast path, so the driver may gather them at once.
    void ArmForText() {
        assert(command.reading || !command.alignmentPending);
        if (fast && !command.reading && !ruler.active && (para.region || (para.content && pages.pending == 0))) Arm();
    }
    // The bytes the driver gathered are characters of running text, each what Char's fast path
    // makes of it, but for a byte 250 at a word's start, which may open a ruler: from there on
    // they are the calls they stand for (see Replay). While such a run is held back, the driver
    // gathers for it too, and its bytes are taken a stretch at a time.
    void Settle() {
        const CheckedBatch checked(batch);
        TextGathering &g = batch.gathering;
        if (batch.gathered == g.next) return;
        assert(fast); // the driver gathers only for the fast paths
        assert(!(command.reading && ruler.active));
        if (command.reading) {
            SettleComment();
            return;
        }
        // Most often: no byte 250 among them, nothing held back.
        if (!ruler.active && std::memchr(batch.gathered, 250, static_cast<std::size_t>(g.next - batch.gathered)) == nullptr) {
            para.wordStart = g.next[-1] == 32;
            batch.gathered = g.next;
            return;
        }
        SettleAll();
    }
    [[gnu::noinline]] void SettleAll() {
        TextGathering &g = batch.gathering;
        while (batch.gathered != g.next) {
            if (ruler.active) {
                SettleRuler();
                continue;
            }
            uint8_t *from = batch.gathered;
            uint8_t *at = nullptr;
            for (;;) {
                at = static_cast<uint8_t *>(std::memchr(from, 250, static_cast<std::size_t>(g.next - from)));
                // Inside a word or a header's text it is a character like any other.
                if (at == nullptr || (ReadsRulers() && (at != batch.bytes ? at[-1] == 32 : para.wordStart))) break;
                from = at + 1;
            }
            if (at == nullptr) {
                para.wordStart = g.next[-1] == 32;
                batch.gathered = g.next;
                return;
            }
            if (at != batch.bytes) para.wordStart = at[-1] == 32;
            Replay(at, at);
        }
    }
    // The rest of a comment line, gathered by the driver (see SlowChar): its text, a character
    // each, as Decode would take them one by one.
    [[gnu::noinline]] void SettleComment() {
        // Gathered only once the comment is open and its bytes have a table (see SlowChar): each
        // goes straight into its text, none through Decode.
        assert(command.opened && glyphs != nullptr);
        for (const uint8_t *p = batch.gathered; p < batch.gathering.next; ++p) CommandByte(*p);
        batch.gathering.next = batch.gathered;
    }
    void SettleRuler() {
        TextGathering &g = batch.gathering;
        uint8_t *const from = batch.gathered;
        uint8_t *p = from;
        const std::size_t room = ruler.room() ? kMaxRuler - ruler.bytes.size() : 0;
        uint8_t *const limit = static_cast<std::size_t>(g.next - p) < room ? g.next : p + room;
        uint8_t kinds = 0;
        for (; p < limit && (kRulerBytes[*p] & 1) != 0; ++p) kinds |= kRulerBytes[*p];
        ruler.bytes.append(reinterpret_cast<const char *>(from), static_cast<std::size_t>(p - from));
        ruler.marker = ruler.marker || (kinds & 2) != 0;
        // The run's bytes are not the batch's.
        if (p == g.next) g.next = from;
        else Replay(p, from);
    }
    // Takes [at, next) back out of the batch, and [to, at) with it: each byte as the Char call it
    // stands for, until the gathering goes on after one; the rest are then gathered again, for
    // Settle to take up.
    void Replay(uint8_t *at, uint8_t *to) {
        TextGathering &g = batch.gathering;
        assert(batch.bytes <= to && to <= at && at <= g.next);
        const auto rest = static_cast<std::size_t>(g.next - at);
        std::memcpy(batch.replay, at, rest);
        g.next = g.end = batch.gathered = to;
        for (std::size_t i = 0; i < rest;) {
            Char(batch.replay[i++]);
            const std::size_t left = rest - i;
            if (left != 0 && g.next < g.end && batch.gathered == g.next && static_cast<std::size_t>(g.end - g.next) >= left) {
                std::memcpy(g.next, batch.replay + i, left);
                g.next += left;
                batch.Check();
                return;
            }
        }
        batch.Check();
    }
    // Every call but a character of running text starts here: the gathering stops with it.
    void FlushText() {
        Settle();
        batch.gathering.end = batch.gathering.next;
        if (batch.gathering.next != batch.bytes) HandOverText();
        batch.Check();
    }
    [[gnu::noinline]] void HandOverText() {
        uint8_t *const bytes = batch.bytes;
        const std::size_t n = static_cast<std::size_t>(batch.gathering.next - bytes);
        assert(n > 0 && n <= kTextBatch + 1);
        batch.gathering.next = batch.gathering.end = batch.gathered = bytes;
        batch.Check();
        if (packed != nullptr && fast && !para.region) {
            // Each byte one character: the writer decodes what it writes.
            BeginContent();
            writer.TextBytes(ByteRun{bytes, bytes + n, &byteDecoder, batch.utf8.get()});
            return;
        }
        HandOverDecoded(n);
    }
    // The other cases, out of the common one's way.
    [[gnu::noinline]] void HandOverDecoded(std::size_t n) {
        const std::string_view run = Decoded(n);
        if (fast && para.region) {
            RecordRun(run);
            return;
        }
        // Blanks come in a run only through the driver's gathering, which is not armed without
        // the fast paths.
        if (!fast) {
            EmitText(run);
            return;
        }
        BeginContent();
        writer.TextWithBlanks(run);
    }
    // The first n bytes, decoded into utf8.
    std::string_view Decoded(std::size_t n) {
        const uint8_t *const bytes = batch.bytes;
        char *const utf8 = batch.utf8.get();
        if (packed != nullptr) return ByteRun{bytes, bytes + n, &byteDecoder, utf8}.Utf8();
        char *out = utf8;
        for (std::size_t i = 0; i < n; ++i) {
            const Glyph &g = glyphs[bytes[i]];
            std::memcpy(out, g.utf8, Glyph::kMaxBytes);
            out += g.size;
        }
        return {utf8, static_cast<std::size_t>(out - utf8)};
    }
    // A header's or footer's text, its characters and blanks recorded as their calls would be:
    // a word at a time, or a character at a time where the cap may fall inside it.
    void RecordRun(std::string_view run) {
        const uint8_t *b = batch.bytes;
        std::size_t i = 0;
        while (i < run.size()) {
            if (run[i] == ' ') {
                Record(Region::Item::Type::kSpace, {});
                ++i;
                ++b;
                continue;
            }
            std::size_t e = i, characters = 0;
            for (; e < run.size() && run[e] != ' '; ++b) {
                e += glyphs[*b].size;
                ++characters;
            }
            const std::string_view word = run.substr(i, e - i);
            if (para.recordedBytes + word.size() + characters <= kMaxRegionBytes) {
                Record(Region::Item::Type::kText, word, characters);
            } else {
                for (const uint8_t *c = b - characters; c < b; ++c) EmitText(std::string_view(glyphs[*c].utf8, glyphs[*c].size));
            }
            i = e;
        }
    }

    // ---- Structure ----------------------------------------------------------------------------
    void StartPage() {
        if (pages.started) return;
        pages.started = true;
        for (int side = 0; side < 2; ++side) {
            pages.pageHeaders[side] = pages.headers[side];
            pages.pageFooters[side] = pages.footers[side];
        }
        writer.StartPage(pages.Make());
    }
    // The body paragraph, opened at its first content, with the layout in force then, and the
    // spans of the attributes, mark and level in force. Most text comes where they are already.
    void BeginContent() {
        if (!body.ready) OpenContent();
    }
    uint32_t Wanted() const {
        if (!inlineSpansShown) return 0;
        return module.attrs << kAttrShift | (module.markOpen ? SpanBit(Span::kMark) : 0) |
               (module.level != body.level ? SpanBit(Span::kLevel) : 0);
    }
    [[gnu::noinline]] void OpenContent() {
        if (!body.open) {
            StartPage();
            // A paragraph keeps the layout it started with, also past a page break.
            if (body.continued) {
                body.layout.continued = true;
            } else {
                body.layout = module.Layout(ParagraphKind::kBody);
            }
            body.continued = false;
            writer.OpenParagraph(body.layout);
            body.open = true;
            body.level = body.layout.level;
        }
        body.spans.To(Wanted(), module.level, writer);
        body.ready = true;
    }
    void CloseBody() {
        if (!body.open) return;
        body.spans.CloseAll(writer);
        writer.CloseParagraph();
        body.open = false;
        body.ready = false;
    }
    void FlushPages() {
        for (; pages.pending > 0; --pages.pending) {
            FlushText();
            // A paragraph that a page break cuts goes on, on the next page, with its continuation lines.
            if (body.open) body.continued = true;
            CloseBody();
            StartPage();
            writer.EndPage(pages.Make());
            writer.PageBreak();
            ++pages.number;
            pages.started = false;
        }
    }

    // Text comes in the paragraph being read: the body paragraph has content from here, and the
    // page breaks that wait for it go out first. A header's or footer's text waits for no page.
    void TextComes() {
        if (para.region) return;
        FlushPages();
        para.content = true;
    }
    // An item of running text: into the header or footer being read, else to the writer, in the
    // body paragraph with the spans in force.
    [[gnu::always_inline]] void Put(Region::Item::Type type, std::string_view utf8 = {}) {
        if (para.region) {
            Record(type, utf8);
            return;
        }
        BeginContent();
        switch (type) {
        case Region::Item::Type::kText: writer.Text(utf8); break;
        case Region::Item::Type::kSpace: writer.Space(); break;
        case Region::Item::Type::kHardSpace: writer.HardSpace(); break;
        case Region::Item::Type::kPageNumber: writer.PageNumber(pages.number); break;
        }
    }
    void EmitText(std::string_view utf8) {
        if (!utf8.empty()) Put(Region::Item::Type::kText, utf8);
    }
    void EmitSpace() { Put(Region::Item::Type::kSpace); }
    // What an incomplete multi-byte sequence leaves at a boundary: U+FFFD, text like any other.
    void FlushDecoder() {
        scratch.clear();
        decoder.Flush(scratch);
        if (scratch.empty()) return;
        TextComes();
        EmitText(scratch);
    }

    // ---- Commands -----------------------------------------------------------------------------
    // A command before any content of a paragraph is a paragraph of its own; inside one it is a
    // span. Which kind of paragraph is known after three bytes ("..." is a comment).
    void CommandText(std::string_view utf8) {
        if (utf8.empty()) return;
        if (!command.opened) {
            command.head += utf8;
            if (!command.scanner.undecided()) OpenCommand();
            return;
        }
        // Nothing else reaches the writer until the command ends: its text goes in pieces of
        // some size, not a character at a time.
        command.text += utf8;
        if (command.text.size() >= kTextBatch) FlushCommandText();
    }
    // A character of the command's text, decoded: straight into it once its paragraph or span is
    // open and the character set has a table, else through Decode.
    [[gnu::always_inline]] void CommandByte(uint8_t byte) {
        if (!command.opened || glyphs == nullptr) {
            Decode(byte, true);
            return;
        }
        command.text.append(glyphs[byte].utf8, glyphs[byte].size);
        if (command.text.size() >= kTextBatch) FlushCommandText();
    }
    void FlushCommandText() {
        if (command.text.empty()) return;
        writer.Text(command.text);
        command.text.clear();
    }
    void OpenCommand() {
        command.opened = true;
        if (body.open) {
            command.inlineSpan = true;
            body.spans.To(SpanBit(Span::kCommand), 0, writer);
            body.ready = false;
        } else {
            command.inlineSpan = false;
            writer.OpenParagraph(module.Layout(command.scanner.comment() ? ParagraphKind::kComment : ParagraphKind::kCommand));
        }
        if (!command.head.empty()) writer.Text(command.head);
        command.head.clear();
    }
    void EndCommand() {
        FlushText();
        if (!command.reading) return;
        scratch.clear();
        decoder.Flush(scratch);
        if (!command.opened) OpenCommand();
        command.text += scratch;
        FlushCommandText();
        if (command.inlineSpan) body.spans.CloseAll(writer);
        else writer.CloseParagraph();
        command.reading = false;
        command.alignmentPending = false;
        para.wordStart = true; // a command stands at a line start: what follows it starts a word
        const CommandScanner &scanner = command.scanner;
        if (scanner.headerOrFooter())
            PushRegion(scanner.kind() == CommandScanner::Kind::kHeader ? ParagraphKind::kHeader : ParagraphKind::kFooter,
                       command.align, scanner.pages());
    }

    // ---- Headers and footers ------------------------------------------------------------------
    // A header's or footer's text, from the end of its command to the next break or command, is a
    // paragraph of its own, read the way a small document inside the document would be: a fresh
    // reading is pushed over the document's paragraph here and popped in EndRegion, and nothing
    // read into it changes the document's (its content, its commands, where its words start).
    // While it is pushed its text goes into the region (Put, Record, RecordRun), not to the writer;
    // it waits for no page break (TextComes) and holds no ruler (ReadsRulers). The page, the body
    // paragraph the writer has open and the module's state are the document's and go on as they
    // were.
    void PushRegion(ParagraphKind kind, Align align, Pages of) {
        assert(!para.region && !ruler.active);
        auto region = std::make_shared<Region>();
        region->paragraph = module.Layout(kind);
        region->paragraph.level = 0;
        region->paragraph.align = align;
        region->paragraph.pages = of;
        documentParagraph = std::move(para);
        para = ParagraphReading{};
        para.region = std::move(region);
    }
    // Rulers are read in the document's paragraphs: in a header's or footer's text byte 250 is a
    // character like any other.
    bool ReadsRulers() const { return !para.region; }
    // characters: how many utf8 stands for; each counts one byte more against the cap.
    void Record(Region::Item::Type type, std::string_view utf8, std::size_t characters = 1) {
        std::vector<Region::Item> &items = para.region->items;
        // Blanks before the text are the line's, not the header's.
        if (type == Region::Item::Type::kSpace && items.empty()) return;
        if (para.recordedBytes > kMaxRegionBytes) return;
        para.recordedBytes += utf8.size() + characters;
        uint32_t on = 0;
        if (inlineSpansShown) {
            on = module.attrs << kAttrShift;
            if (module.markOpen) on |= SpanBit(Span::kMark);
        }
        // Text after text in the same spans is one item: a header comes a character at a time.
        if (type == Region::Item::Type::kText && !items.empty() && items.back().type == type && items.back().spans == on) {
            items.back().utf8 += utf8;
            return;
        }
        items.push_back({type, on, 0, std::string(utf8)});
    }
    // The header or footer ends at the next break or command: it replaces the current one of its
    // pages, and the document's paragraph is read on. The page in progress keeps the regions it
    // started with.
    void EndRegion() {
        FlushText();
        const std::shared_ptr<Region> &region = para.region;
        if (!region) return;
        region->serial = ++pages.regionSerial;
        const bool header = region->paragraph.kind == ParagraphKind::kHeader;
        auto &sides = header ? pages.headers : pages.footers;
        const Pages of = region->paragraph.pages;
        if (of != Pages::kEven) sides[0] = region;
        if (of != Pages::kOdd) sides[1] = region;
        para = std::move(documentParagraph);
    }

    // ---- Characters ---------------------------------------------------------------------------
    void Decode(uint8_t byte, bool isCommand) {
        if (!isCommand && glyphs != nullptr) {
            // Only ever after the gathering has stopped (FlushText), which it stays.
            assert(batch.gathering.next == batch.gathering.end);
            AppendText(byte);
            batch.gathering.end = batch.gathering.next;
            batch.Check();
            return;
        }
        FlushText();
        scratch.clear();
        decoder.Put(byte, scratch);
        if (scratch.empty()) return;
        if (isCommand) CommandText(scratch);
        else EmitText(scratch);
    }
    void TextChar(uint8_t byte) {
        if (byte == 32) {
            FlushText();
            // Blanks before a paragraph's first text come from the line ends after rulers and
            // commands: they are no text of their own.
            para.wordStart = true;
            if (!para.content && !para.region) return;
            EmitSpace();
            return;
        }
        TextComes();
        para.wordStart = false;
        Decode(byte, false);
    }
    // A page number (code 0) or a hard space (code 22): text of its own, no character.
    void Field(Region::Item::Type type) {
        FlushText();
        para.wordStart = false;
        TextComes();
        Put(type);
    }
    // A change of spans the writer does not show, where running text may go on: nothing waits
    // to be decided but the bytes gathered (a byte 250 among them may start a ruler, which this
    // call would end), so the run goes on across it. Else the call takes its full path.
    bool QuietSpanChange() {
        if (inlineSpansShown || command.alignmentPending) return false;
        Settle();
        if (ruler.active) return false;
        ArmForText();
        return true;
    }
    // What every call but a character starts with: the text gathered so far goes out, and a
    // held-back run that may be a ruler is decided, before anything it goes along with changes.
    void EndText() {
        FlushText();
        ResolveRuler();
    }
    // The same for a call that a header's or footer's alignment does not follow: a mark after it
    // is a mark.
    void Prologue() {
        EndText();
        command.alignmentPending = false;
    }
    // The held-back run starting with byte 250: a ruler, or text after all.
    void ResolveRuler() {
        if (!ruler.active) return;
        ruler.active = false;
        if (!ruler.marker) {
            for (const char b : ruler.bytes) {
                if (b == 0) Field(Region::Item::Type::kPageNumber);
                else TextChar(static_cast<uint8_t>(b));
            }
            FlushText();
            return;
        }
        if (commandsShown) FlushPages();
        para.hadCommand = true;
        para.wordStart = false;
        std::string &text = ruler.text;
        text.clear();
        if (packed != nullptr) {
            text.resize(byteDecoder.maxBytes() * ruler.bytes.size() + sizeof(uint64_t));
            char *out = text.data();
            for (const char b : ruler.bytes)
                if (b != 0) out = byteDecoder.Put(static_cast<uint8_t>(b), out); // 0 stands for code 0
            text.resize(static_cast<std::size_t>(out - text.data()));
        } else {
            for (const char b : ruler.bytes)
                if (b != 0) decoder.Put(static_cast<uint8_t>(b), text);
            decoder.Flush(text);
        }
        FlushText();
        if (body.open) {
            body.spans.To(SpanBit(Span::kRuler), 0, writer);
            body.ready = false;
            if (!text.empty()) writer.Text(text);
            body.spans.CloseAll(writer);
        } else {
            writer.OpenParagraph(module.Layout(ParagraphKind::kRuler));
            if (!text.empty()) writer.Text(text);
            writer.CloseParagraph();
        }
    }
    // Most calls: a character or blank of running text, with nothing pending and nothing to
    // resolve. This is what SlowChar does for them; the driver then gathers what follows, until
    // another call.
    void Char(uint8_t byte) {
        assert(command.reading || !command.alignmentPending);
        if (fast && para.region && !command.reading && !ruler.active) {
            // A header's or footer's text: no ruler there, no page waits for it.
            para.wordStart = byte == 32;
            AppendText(byte);
            Arm();
            return;
        }
        if (fast && !command.reading && !ruler.active && pages.pending == 0 && byte != 250 && !para.region) {
            if (byte != 32) {
                para.content = true;
            } else if (!para.content) {
                para.wordStart = true; // blanks before a paragraph's first text are none of its own
                return;
            }
            para.wordStart = byte == 32;
            AppendText(byte);
            Arm();
            return;
        }
        SlowChar(byte);
    }
    [[gnu::noinline]] void SlowChar(uint8_t byte) {
        FlushText();
        if (command.reading && command.scanner.comment()) { // the rest of a comment line
            CommandByte(byte);
            // What follows up to the next call is more of it: the driver may gather it.
            if (fast && command.opened && glyphs != nullptr) Arm();
            return;
        }
        EndCommand();
        if (ruler.active) {
            if (RulerByte(byte) && ruler.room()) {
                ruler.bytes.push_back(static_cast<char>(byte));
                ruler.marker = ruler.marker || byte == '\\' || byte == '/' || byte == '#';
                if (fast) Arm();
                return;
            }
            ResolveRuler();
        }
        if (byte == 250 && para.wordStart && ReadsRulers()) {
            ruler.active = true;
            ruler.marker = false;
            ruler.bytes.assign(1, static_cast<char>(byte));
            if (fast) Arm(); // the batch is empty: what the driver gathers now is the run's
            return;
        }
        TextChar(byte);
    }

    // ---- What the layer reads with ------------------------------------------------------------
    DocumentWriter &writer;
    Decoder decoder;
    const Glyph *glyphs;   // the decoder's table, or null: text goes through the decoder
    const uint32_t *packed; // the same, packed, or null
    const bool commandsShown;
    bool inlineSpansShown = true; // the writer's ShowsInlineSpans, asked at the document's start
    bool blanksInText = false; // see the constructor
    bool fast = false;         // the fast paths are on: the driver gathers, runs keep their blanks
    ByteDecoder byteDecoder;   // over packed
    std::string scratch;

    Command command;
    RulerRun ruler;
    ModuleState module;
    ParagraphReading para;
    ParagraphReading documentParagraph; // while a region's is pushed over it
    BodyParagraph body;
    PageState pages;
    TextBatch batch;
};

DocumentLayer::DocumentLayer(DocumentWriter &writer, const std::string &charset, bool commandsShown)
    : s_(std::make_unique<State>(writer, charset, commandsShown)) {}

DocumentLayer::~DocumentLayer() = default;

TextGathering *DocumentLayer::Gathering() { return s_->fast ? &s_->batch.gathering : nullptr; }

void DocumentLayer::SetFastPaths(bool on) { s_->SetFast(on); }

void DocumentLayer::Begin(const DocumentInfo &info) {
    s_->FlushText();
    s_->inlineSpansShown = s_->writer.ShowsInlineSpans();
    s_->writer.StartDocument(info);
}

void DocumentLayer::ChunkBoundary() { s_->FlushText(); }

void DocumentLayer::Char(int16_t c) {
    State &s = *s_;
    s.Settle();
    s.Char(static_cast<uint8_t>(c));
}

void DocumentLayer::CharKind(int16_t c, int32_t /*kind*/) {
    State &s = *s_;
    State::Command &command = s.command;
    s.EndText();
    if (!command.reading) {
        if (s.commandsShown) s.FlushPages();
        s.FlushDecoder();
        s.EndRegion();
        command.Start();
        s.para.hadCommand = true;
    }
    const auto byte = static_cast<uint8_t>(c);
    command.scanner.Put(byte);
    command.alignmentPending = true;
    // -1 also stands for the end of the file; line ends and other controls show as nothing.
    if (c == -1 || byte < 32) {
        if (!command.opened && !command.scanner.undecided()) s.OpenCommand();
        return;
    }
    s.CommandByte(byte);
}

void DocumentLayer::Special(int32_t kind, int32_t /*count*/) {
    State &s = *s_;
    if (kind == 4) { // the page command; its characters came just before
        s.Prologue();
        ++s.pages.pending;
        return;
    }
    s.FlushText();
    if (s.command.reading && s.command.scanner.comment()) return;
    s.EndCommand();
    if (kind == 6 && s.ruler.active && s.ruler.room()) { // code 0 inside a ruler
        s.ruler.bytes.push_back('\0');
        return;
    }
    s.ResolveRuler();
    if (kind == 6) s.Field(Region::Item::Type::kPageNumber);
    else if (kind == 3) s.Field(Region::Item::Type::kHardSpace);
    s.ArmForText();
}

void DocumentLayer::Attr(int32_t attr, int32_t state) {
    State &s = *s_;
    const int i = AttrIndex(attr);
    uint32_t &attrs = s.module.attrs;
    const auto set = [&] {
        if (i >= 0) attrs = state != 0 ? attrs | 1u << i : attrs & ~(1u << i);
    };
    if (s.QuietSpanChange()) {
        set();
        return;
    }
    s.Prologue();
    if (i < 0) return;
    set();
    s.body.ready = false;
    s.ArmForText();
}

void DocumentLayer::Mark(int32_t kind) {
    State &s = *s_;
    const auto set = [&] {
        if (kind == 3) s.module.markOpen = true;
        else if (kind == 1) s.module.markOpen = false;
    };
    if (s.QuietSpanChange()) {
        set();
        return;
    }
    s.EndText();
    // Right after a header's or footer's command: its alignment.
    if (std::exchange(s.command.alignmentPending, false) && s.command.scanner.alignmentFollows()) {
        s.command.align = kind == 2 ? Align::kRight : kind == 3 ? Align::kCenter : Align::kLeft;
        return;
    }
    set();
    s.body.ready = false;
    s.ArmForText();
}

void DocumentLayer::Indents(int32_t left, int32_t right, int32_t first) {
    State &s = *s_;
    s.Prologue();
    s.module.indents[0] = left;
    s.module.indents[1] = right;
    s.module.indents[2] = first;
    s.ArmForText();
}

void DocumentLayer::Margins(int32_t left, int32_t right) {
    State &s = *s_;
    s.Prologue();
    s.module.margin[0] = left;
    s.module.margin[1] = right;
}

void DocumentLayer::Level(int32_t level) {
    State &s = *s_;
    const int clamped = std::clamp<int32_t>(level, 0, kMaxLevel);
    // Once the paragraph is open its level is set: a level then only changes spans.
    if (s.body.open && s.QuietSpanChange()) {
        s.module.level = clamped;
        return;
    }
    s.Prologue();
    s.module.level = clamped;
    s.body.ready = false;
    s.ArmForText();
}

void DocumentLayer::Break(int32_t kind, int32_t /*zero*/) {
    State &s = *s_;
    s.EndText();
    const bool emptyLinesAfterDirective = kind == 1 && s.command.reading && s.command.scanner.layoutDirective();
    s.EndCommand();
    s.FlushDecoder();
    s.EndRegion();
    s.para.wordStart = true;
    if (kind != 1) {
        ++s.pages.pending;
        return;
    }
    // A line that held only commands is no content: a page break waits for what follows it.
    const bool commandsOnly = !s.para.content && s.para.hadCommand && !emptyLinesAfterDirective;
    if (!commandsOnly) s.FlushPages();
    if (s.para.content) {
        s.CloseBody();
    } else if (!commandsOnly) {
        s.StartPage();
        s.writer.OpenParagraph(s.module.Layout(ParagraphKind::kEmptyLine));
        s.writer.CloseParagraph();
    }
    s.body.continued = false;
    s.para.content = false;
    s.para.wordStart = true;
    s.para.hadCommand = false;
}

void DocumentLayer::End() {
    State &s = *s_;
    s.EndText();
    s.EndCommand();
    s.FlushDecoder();
    s.EndRegion();
    s.pages.pending = 0; // nothing follows them
    s.CloseBody();
    s.StartPage();
    s.writer.EndPage(s.pages.Make());
    s.writer.EndDocument();
}

} // namespace qxvw3::host

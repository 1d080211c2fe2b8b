#include "lib/document/document_layer.h"

#include <array>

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

constexpr std::size_t kMaxRuler = 300; // the module reads a ruler for at most 260 columns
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

struct DocumentLayer::State {
    State(DocumentWriter &w, const std::string &charset, bool commandsShown)
        : writer(w), decoder(charset), glyphs(decoder.glyphs()), packed(decoder.packedGlyphs()),
          commandsShown(commandsShown),
          utf8(new char[(kTextBatch + 1) * sizeof(Glyph) + ByteDecoder::kSlack]) {
        // A run of running text reaches the writer with its blanks in it, each a byte 32: only
        // where no other byte decodes to one.
        blanksInText = glyphs != nullptr && glyphs[32].size == 1 && glyphs[32].utf8[0] == ' ';
        for (int b = 0; b < 256 && blanksInText; ++b)
            if (b != 32 && std::memchr(glyphs[b].utf8, ' ', glyphs[b].size) != nullptr) blanksInText = false;
        if (packed != nullptr) byteDecoder = ByteDecoder(packed);
        SetFast(true);
    }
    void SetFast(bool on) { fast = on && blanksInText; }

    // ---- Text batching ------------------------------------------------------------------------
    // Text of a single-byte character set is gathered here as its bytes and handed on a run at a
    // time, decoded through the table: before any other call reaches the layer, and so before
    // anything changes that goes along with the text. In running text the driver gathers for the
    // layer (see TextGathering), blanks included, armed by the first character; a run then
    // reaches the writer as one TextBytes, or decoded as one TextWithBlanks.
    //
    // A byte the layer has taken: nothing about it is left to settle.
    void AppendText(uint8_t byte) {
        *gathering.next++ = byte;
        gathered = gathering.next;
        if (gathering.next >= bytes + kTextBatch) HandOverText();
    }
    void Arm() {
        gathering.end = bytes + kTextBatch;
        gathered = gathering.next;
    }
    // After a call inside running text (an attribute, a mark, a level, a hard space, ...): the
    // characters that follow it take Char's fast path, so the driver may gather them at once.
    void ArmForText() {
        if (fast && !inCommand && !rulerRun && !alignmentPending && (recording || (content && pendingPages == 0))) Arm();
    }
    // The bytes the driver gathered are characters of running text, each what Char's fast path
    // makes of it, but for a byte 250 at a word's start, which may open a ruler: from there on
    // they are the calls they stand for (see Replay). While such a run is held back, the driver
    // gathers for it too, and its bytes are taken a stretch at a time.
    void Settle() {
        if (gathered == gathering.next) return;
        if (inCommand) {
            SettleComment();
            return;
        }
        // Most often: no byte 250 among them, nothing held back.
        if (!rulerRun && std::memchr(gathered, 250, static_cast<std::size_t>(gathering.next - gathered)) == nullptr) {
            wordStart = gathering.next[-1] == 32;
            gathered = gathering.next;
            return;
        }
        SettleAll();
    }
    [[gnu::noinline]] void SettleAll() {
        while (gathered != gathering.next) {
            if (rulerRun) {
                SettleRuler();
                continue;
            }
            uint8_t *from = gathered;
            uint8_t *at = nullptr;
            for (;;) {
                at = static_cast<uint8_t *>(std::memchr(from, 250, static_cast<std::size_t>(gathering.next - from)));
                // Inside a word or a header's text it is a character like any other.
                if (at == nullptr || (!recording && (at != bytes ? at[-1] == 32 : wordStart))) break;
                from = at + 1;
            }
            if (at == nullptr) {
                wordStart = gathering.next[-1] == 32;
                gathered = gathering.next;
                return;
            }
            if (at != bytes) wordStart = at[-1] == 32;
            Replay(at, at);
        }
    }
    // The rest of a comment line, gathered by the driver (see SlowChar): its text, a character
    // each, as Decode would take them one by one.
    [[gnu::noinline]] void SettleComment() {
        for (const uint8_t *p = gathered; p < gathering.next; ++p) CommandByte(*p);
        gathering.next = gathered;
    }
    void SettleRuler() {
        uint8_t *p = gathered;
        const std::size_t room = rulerBytes.size() < kMaxRuler ? kMaxRuler - rulerBytes.size() : 0;
        uint8_t *const limit = static_cast<std::size_t>(gathering.next - p) < room ? gathering.next : p + room;
        uint8_t kinds = 0;
        for (; p < limit && (kRulerBytes[*p] & 1) != 0; ++p) kinds |= kRulerBytes[*p];
        rulerBytes.append(reinterpret_cast<const char *>(gathered), static_cast<std::size_t>(p - gathered));
        rulerMarker = rulerMarker || (kinds & 2) != 0;
        // The run's bytes are not the batch's.
        if (p == gathering.next) gathering.next = gathered;
        else Replay(p, gathered);
    }
    // Takes [at, next) back out of the batch, and [to, at) with it: each byte as the Char call it
    // stands for, until the gathering goes on after one; the rest are then gathered again, for
    // Settle to take up.
    void Replay(uint8_t *at, uint8_t *to) {
        const auto rest = static_cast<std::size_t>(gathering.next - at);
        std::memcpy(replay, at, rest);
        gathering.next = gathering.end = gathered = to;
        for (std::size_t i = 0; i < rest;) {
            Char(replay[i++]);
            const std::size_t left = rest - i;
            if (left != 0 && gathering.next < gathering.end && gathered == gathering.next &&
                static_cast<std::size_t>(gathering.end - gathering.next) >= left) {
                std::memcpy(gathering.next, replay + i, left);
                gathering.next += left;
                return;
            }
        }
    }
    // Every call but a character of running text starts here: the gathering stops with it.
    void FlushText() {
        Settle();
        gathering.end = gathering.next;
        if (gathering.next != bytes) HandOverText();
    }
    [[gnu::noinline]] void HandOverText() {
        const std::size_t n = static_cast<std::size_t>(gathering.next - bytes);
        gathering.next = gathering.end = gathered = bytes;
        if (packed != nullptr && fast && !recording) {
            // Each byte one character: the writer decodes what it writes.
            BeginContent();
            writer.TextBytes(ByteRun{bytes, bytes + n, &byteDecoder, utf8.get()});
            return;
        }
        HandOverDecoded(n);
    }
    // The other cases, out of the common one's way.
    [[gnu::noinline]] void HandOverDecoded(std::size_t n) {
        const std::string_view run = Decoded(n);
        if (fast && recording) {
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
        if (packed != nullptr) return ByteRun{bytes, bytes + n, &byteDecoder, utf8.get()}.Utf8();
        char *out = utf8.get();
        for (std::size_t i = 0; i < n; ++i) {
            const Glyph &g = glyphs[bytes[i]];
            std::memcpy(out, g.utf8, Glyph::kMaxBytes);
            out += g.size;
        }
        return {utf8.get(), static_cast<std::size_t>(out - utf8.get())};
    }
    // A header's or footer's text, its characters and blanks recorded as their calls would be:
    // a word at a time, or a character at a time where the cap may fall inside it.
    void RecordRun(std::string_view run) {
        const uint8_t *b = bytes;
        std::size_t i = 0;
        while (i < run.size()) {
            if (run[i] == ' ') {
                EmitSpace();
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
            if (recordedBytes + word.size() + characters <= kMaxRegionBytes) {
                Record(Region::Item::Type::kText, word, characters);
            } else {
                for (const uint8_t *c = b - characters; c < b; ++c) EmitText(std::string_view(glyphs[*c].utf8, glyphs[*c].size));
            }
            i = e;
        }
    }

    // ---- Structure ----------------------------------------------------------------------------
    Paragraph Layout(ParagraphKind kind) const {
        Paragraph p;
        p.kind = kind;
        p.left = margin[0] + indents[0];
        p.right = indents[1] + (kPageWidth - margin[1]);
        p.first = margin[0] + indents[2];
        p.level = level;
        return p;
    }
    void StartPage() {
        if (pageStarted) return;
        pageStarted = true;
        for (int side = 0; side < 2; ++side) {
            pageHeaders[side] = headers[side];
            pageFooters[side] = footers[side];
        }
        writer.StartPage(MakePage());
    }
    Page MakePage() const {
        Page page;
        page.number = this->page;
        const int side = this->page % 2 == 1 ? 0 : 1;
        page.header = pageHeaders[side].get();
        page.footer = pageFooters[side].get();
        for (int s = 0; s < 2; ++s) {
            page.headers[s] = pageHeaders[s].get();
            page.footers[s] = pageFooters[s].get();
        }
        return page;
    }
    // The body paragraph, opened at its first content, with the layout in force then, and the
    // spans of the attributes, mark and level in force. Most text comes where they are already.
    void BeginContent() {
        if (!ready) OpenContent();
    }
    uint32_t Wanted() const {
        if (!inlineSpansShown) return 0;
        return attrs << kAttrShift | (markOpen ? SpanBit(Span::kMark) : 0) |
               (level != paragraphLevel ? SpanBit(Span::kLevel) : 0);
    }
    [[gnu::noinline]] void OpenContent() {
        if (!bodyOpen) {
            StartPage();
            // A paragraph keeps the layout it started with, also past a page break.
            if (continued) {
                lastBody.continued = true;
            } else {
                lastBody = Layout(ParagraphKind::kBody);
            }
            continued = false;
            writer.OpenParagraph(lastBody);
            bodyOpen = true;
            paragraphLevel = lastBody.level;
        }
        spans.To(Wanted(), level, writer);
        ready = true;
    }
    void CloseBody() {
        if (!bodyOpen) return;
        spans.CloseAll(writer);
        writer.CloseParagraph();
        bodyOpen = false;
        ready = false;
    }
    void FlushPages() {
        for (; pendingPages > 0; --pendingPages) {
            FlushText();
            // A paragraph that a page break cuts goes on, on the next page, with its continuation lines.
            if (bodyOpen) continued = true;
            CloseBody();
            StartPage();
            writer.EndPage(MakePage());
            writer.PageBreak();
            ++page;
            pageStarted = false;
        }
    }

    void EmitText(std::string_view utf8) {
        if (utf8.empty()) return;
        if (recording) {
            Record(Region::Item::Type::kText, utf8);
            return;
        }
        BeginContent();
        writer.Text(utf8);
    }
    // What an incomplete multi-byte sequence leaves at a boundary: U+FFFD, text like any other.
    void FlushDecoder() {
        scratch.clear();
        decoder.Flush(scratch);
        if (scratch.empty()) return;
        if (!recording) {
            FlushPages();
            content = true;
        }
        EmitText(scratch);
    }
    void EmitSpace() {
        if (recording) {
            Record(Region::Item::Type::kSpace, {});
            return;
        }
        BeginContent();
        writer.Space();
    }

    // ---- Commands -----------------------------------------------------------------------------
    // A command before any content of a paragraph is a paragraph of its own; inside one it is a
    // span. Which kind of paragraph is known after three bytes ("..." is a comment).
    void CommandText(std::string_view utf8) {
        if (utf8.empty()) return;
        if (!commandOpened) {
            commandHead += utf8;
            if (!scanner.undecided()) OpenCommand();
            return;
        }
        // Nothing else reaches the writer until the command ends: its text goes in pieces of
        // some size, not a character at a time.
        commandText += utf8;
        if (commandText.size() >= kTextBatch) FlushCommandText();
    }
    // A character of the command's text, decoded: straight into it once its paragraph or span is
    // open and the character set has a table, else through Decode.
    [[gnu::always_inline]] void CommandByte(uint8_t byte) {
        if (!commandOpened || glyphs == nullptr) {
            Decode(byte, true);
            return;
        }
        commandText.append(glyphs[byte].utf8, glyphs[byte].size);
        if (commandText.size() >= kTextBatch) FlushCommandText();
    }
    void FlushCommandText() {
        if (commandText.empty()) return;
        writer.Text(commandText);
        commandText.clear();
    }
    void OpenCommand() {
        commandOpened = true;
        if (bodyOpen) {
            commandInline = true;
            spans.To(SpanBit(Span::kCommand), 0, writer);
            ready = false;
        } else {
            commandInline = false;
            writer.OpenParagraph(Layout(scanner.comment() ? ParagraphKind::kComment : ParagraphKind::kCommand));
        }
        if (!commandHead.empty()) writer.Text(commandHead);
        commandHead.clear();
    }
    void EndCommand() {
        FlushText();
        alignmentPending = false;
        if (!inCommand) return;
        scratch.clear();
        decoder.Flush(scratch);
        if (!commandOpened) OpenCommand();
        commandText += scratch;
        FlushCommandText();
        if (commandInline) spans.CloseAll(writer);
        else writer.CloseParagraph();
        inCommand = false;
        wordStart = true; // a command stands at a line start: what follows it starts a word
        if (scanner.headerOrFooter()) {
            recording = std::make_shared<Region>();
            recording->paragraph = Layout(scanner.kind() == CommandScanner::Kind::kHeader ? ParagraphKind::kHeader
                                                                                          : ParagraphKind::kFooter);
            recording->paragraph.level = 0;
            recording->paragraph.align = align;
            recording->paragraph.pages = scanner.pages();
            recordedBytes = 0;
        }
    }

    // ---- Headers and footers ------------------------------------------------------------------
    // characters: how many utf8 stands for; each counts one byte more against the cap.
    void Record(Region::Item::Type type, std::string_view utf8, std::size_t characters = 1) {
        // Blanks before the text are the line's, not the header's.
        if (type == Region::Item::Type::kSpace && recording->items.empty()) return;
        if (recordedBytes > kMaxRegionBytes) return;
        recordedBytes += utf8.size() + characters;
        uint32_t on = 0;
        if (inlineSpansShown) {
            on = attrs << kAttrShift;
            if (markOpen) on |= SpanBit(Span::kMark);
        }
        // Text after text in the same spans is one item: a header comes a character at a time.
        std::vector<Region::Item> &items = recording->items;
        if (type == Region::Item::Type::kText && !items.empty() && items.back().type == type && items.back().spans == on) {
            items.back().utf8 += utf8;
            return;
        }
        items.push_back({type, on, 0, std::string(utf8)});
    }
    // The header or footer ends at the next break or command: it replaces the current one of its
    // pages. The page in progress keeps the regions it started with.
    void EndRegion() {
        FlushText();
        align = Align::kNone;
        if (!recording) return;
        recording->serial = ++regionSerial;
        const bool header = recording->paragraph.kind == ParagraphKind::kHeader;
        auto &sides = header ? headers : footers;
        const Pages pages = recording->paragraph.pages;
        if (pages != Pages::kEven) sides[0] = recording;
        if (pages != Pages::kOdd) sides[1] = recording;
        recording.reset();
    }

    // ---- Characters ---------------------------------------------------------------------------
    void Decode(uint8_t byte, bool command) {
        if (!command && glyphs != nullptr) {
            AppendText(byte);
            return;
        }
        FlushText();
        scratch.clear();
        decoder.Put(byte, scratch);
        if (scratch.empty()) return;
        if (command) CommandText(scratch);
        else EmitText(scratch);
    }
    void TextChar(uint8_t byte) {
        if (byte == 32) {
            FlushText();
            // Blanks before a paragraph's first text come from the line ends after rulers and
            // commands: they are no text of their own.
            wordStart = true;
            if (!content && !recording) return;
            EmitSpace();
            return;
        }
        if (!recording) {
            FlushPages();
            content = true;
        }
        wordStart = false;
        Decode(byte, false);
    }
    void PageNumber() {
        FlushText();
        wordStart = false;
        if (recording) {
            Record(Region::Item::Type::kPageNumber, {});
            return;
        }
        FlushPages();
        content = true;
        BeginContent();
        writer.PageNumber(page);
    }
    void HardSpace() {
        FlushText();
        wordStart = false;
        if (recording) {
            Record(Region::Item::Type::kHardSpace, {});
            return;
        }
        FlushPages();
        content = true;
        BeginContent();
        writer.HardSpace();
    }
    // A change of spans the writer does not show, where running text may go on: nothing waits
    // to be decided but the bytes gathered (a byte 250 among them may start a ruler, which this
    // call would end), so the run goes on across it. Else the call takes its full path.
    bool QuietSpanChange() {
        if (inlineSpansShown || alignmentPending) return false;
        Settle();
        if (rulerRun) return false;
        ArmForText();
        return true;
    }
    // What every call but a character starts with: the text gathered so far goes out, and a
    // held-back run that may be a ruler is decided, before anything it goes along with changes.
    void Prologue() {
        FlushText();
        ResolveRuler();
    }
    // The held-back run starting with byte 250: a ruler, or text after all.
    void ResolveRuler() {
        if (!rulerRun) return;
        rulerRun = false;
        if (!rulerMarker) {
            for (const char b : rulerBytes) {
                if (b == 0) PageNumber();
                else TextChar(static_cast<uint8_t>(b));
            }
            FlushText();
            return;
        }
        if (commandsShown) FlushPages();
        hadCommand = true;
        wordStart = false;
        std::string &ruler = rulerText;
        ruler.clear();
        if (packed != nullptr) {
            ruler.resize(byteDecoder.maxBytes() * rulerBytes.size() + sizeof(uint64_t));
            char *out = ruler.data();
            for (const char b : rulerBytes)
                if (b != 0) out = byteDecoder.Put(static_cast<uint8_t>(b), out); // 0 stands for code 0
            ruler.resize(static_cast<std::size_t>(out - ruler.data()));
        } else {
            for (const char b : rulerBytes)
                if (b != 0) decoder.Put(static_cast<uint8_t>(b), ruler);
            decoder.Flush(ruler);
        }
        FlushText();
        if (bodyOpen) {
            spans.To(SpanBit(Span::kRuler), 0, writer);
            ready = false;
            if (!ruler.empty()) writer.Text(ruler);
            spans.CloseAll(writer);
        } else {
            writer.OpenParagraph(Layout(ParagraphKind::kRuler));
            if (!ruler.empty()) writer.Text(ruler);
            writer.CloseParagraph();
        }
    }
    // Most calls: a character or blank of running text, with nothing pending and nothing to
    // resolve. This is what SlowChar does for them; the driver then gathers what follows, until
    // another call.
    void Char(uint8_t byte) {
        if (fast && recording && !inCommand && !rulerRun) {
            // A header's or footer's text: no ruler there, no page waits for it.
            alignmentPending = false;
            wordStart = byte == 32;
            AppendText(byte);
            Arm();
            return;
        }
        if (fast && !inCommand && !rulerRun && pendingPages == 0 && byte != 250 && !recording) {
            alignmentPending = false;
            if (byte != 32) {
                content = true;
            } else if (!content) {
                wordStart = true; // blanks before a paragraph's first text are none of its own
                return;
            }
            wordStart = byte == 32;
            AppendText(byte);
            Arm();
            return;
        }
        SlowChar(byte);
    }
    [[gnu::noinline]] void SlowChar(uint8_t byte) {
        FlushText();
        if (inCommand && scanner.comment()) { // the rest of a comment line
            CommandByte(byte);
            // What follows up to the next call is more of it: the driver may gather it.
            if (fast && commandOpened && glyphs != nullptr) Arm();
            return;
        }
        EndCommand();
        if (rulerRun) {
            if (RulerByte(byte) && rulerBytes.size() < kMaxRuler) {
                rulerBytes.push_back(static_cast<char>(byte));
                rulerMarker = rulerMarker || byte == '\\' || byte == '/' || byte == '#';
                if (fast) Arm();
                return;
            }
            ResolveRuler();
        }
        if (byte == 250 && wordStart && !recording) {
            rulerRun = true;
            rulerMarker = false;
            rulerBytes.assign(1, static_cast<char>(byte));
            if (fast) Arm(); // the batch is empty: what the driver gathers now is the run's
            return;
        }
        TextChar(byte);
    }

    static constexpr std::size_t kTextBatch = 4096;
    DocumentWriter &writer;
    Decoder decoder;
    const Glyph *glyphs;   // the decoder's table, or null: text goes through the decoder
    const uint32_t *packed; // the same, packed, or null
    const bool commandsShown;
    bool inlineSpansShown = true; // the writer's ShowsInlineSpans, asked at the document's start
    bool blanksInText = false; // see the constructor
    ByteDecoder byteDecoder;   // over packed
    bool fast = false;         // the fast paths are on: the driver gathers, runs keep their blanks
    // The run's bytes; Char appends one past the driver's end, and the decoder reads past it.
    uint8_t bytes[kTextBatch + 1 + ByteDecoder::kSlack] = {};
    TextGathering gathering{bytes, bytes};
    uint8_t *gathered = bytes; // the driver's bytes start here
    uint8_t replay[kTextBatch];
    std::unique_ptr<char[]> utf8; // the run decoded
    std::string scratch;

    CommandScanner scanner;
    bool inCommand = false;
    bool commandOpened = false; // its paragraph or span is open
    bool commandInline = false;
    std::string commandHead; // its first bytes, until its kind is known
    std::string commandText; // its text since, for the writer
    bool alignmentPending = false;
    Align align = Align::kNone;

    uint32_t attrs = 0; // bit i: attribute of AttrIndex i
    bool markOpen = false;
    int level = 0;
    int32_t indents[3] = {0, 2880, 0};
    int32_t margin[2] = {0, kPageWidth};

    bool bodyOpen = false; // the writer has the body paragraph open
    bool ready = false;    // ... and the spans the state wants: text goes straight to the writer
    bool continued = false;
    Paragraph lastBody;
    int paragraphLevel = 0;
    SpanStack spans;
    bool content = false;   // the document's paragraph has text
    bool wordStart = true;  // the next character starts a word
    bool hadCommand = false; // the paragraph has a command

    bool rulerRun = false; // holding back a run that may be a ruler
    bool rulerMarker = false;
    std::string rulerBytes; // its bytes; 0 stands for code 0
    std::string rulerText;  // a ruler's, decoded

    uint64_t pendingPages = 0;
    uint64_t page = 1;
    bool pageStarted = false;
    // [0] odd pages, [1] even pages: the current ones, and those of the page in progress.
    std::array<std::shared_ptr<const Region>, 2> headers, footers, pageHeaders, pageFooters;
    std::shared_ptr<Region> recording; // the header or footer being read
    std::size_t recordedBytes = 0;
    uint64_t regionSerial = 0;
};

DocumentLayer::DocumentLayer(DocumentWriter &writer, const std::string &charset, bool commandsShown)
    : s_(std::make_unique<State>(writer, charset, commandsShown)) {}

DocumentLayer::~DocumentLayer() = default;

TextGathering *DocumentLayer::Gathering() { return s_->fast ? &s_->gathering : nullptr; }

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
    s.Prologue();
    if (!s.inCommand) {
        s.alignmentPending = false;
        if (s.commandsShown) s.FlushPages();
        s.FlushDecoder();
        s.EndRegion();
        s.inCommand = true;
        s.commandOpened = false;
        s.commandHead.clear();
        s.hadCommand = true;
        s.scanner.Reset();
    }
    const auto byte = static_cast<uint8_t>(c);
    s.scanner.Put(byte);
    s.alignmentPending = true;
    // -1 also stands for the end of the file; line ends and other controls show as nothing.
    if (c == -1 || byte < 32) {
        if (!s.commandOpened && !s.scanner.undecided()) s.OpenCommand();
        return;
    }
    s.CommandByte(byte);
}

void DocumentLayer::Special(int32_t kind, int32_t /*count*/) {
    State &s = *s_;
    s.FlushText();
    if (kind == 4) { // the page command; its characters came just before
        s.alignmentPending = false;
        s.ResolveRuler();
        ++s.pendingPages;
        return;
    }
    if (s.inCommand && s.scanner.comment()) return;
    s.EndCommand();
    if (kind == 6 && s.rulerRun && s.rulerBytes.size() < kMaxRuler) { // code 0 inside a ruler
        s.rulerBytes.push_back('\0');
        return;
    }
    s.ResolveRuler();
    if (kind == 6) s.PageNumber();
    else if (kind == 3) s.HardSpace();
    s.ArmForText();
}

void DocumentLayer::Attr(int32_t attr, int32_t state) {
    State &s = *s_;
    const int i = AttrIndex(attr);
    const auto set = [&] {
        if (i >= 0) s.attrs = state != 0 ? s.attrs | 1u << i : s.attrs & ~(1u << i);
    };
    if (s.QuietSpanChange()) {
        set();
        return;
    }
    s.Prologue();
    s.alignmentPending = false;
    if (i < 0) return;
    set();
    s.ready = false;
    s.ArmForText();
}

void DocumentLayer::Mark(int32_t kind) {
    State &s = *s_;
    const auto set = [&] {
        if (kind == 3) s.markOpen = true;
        else if (kind == 1) s.markOpen = false;
    };
    if (s.QuietSpanChange()) {
        set();
        return;
    }
    s.Prologue();
    if (s.alignmentPending && s.scanner.alignmentFollows()) {
        s.alignmentPending = false;
        s.align = kind == 2 ? Align::kRight : kind == 3 ? Align::kCenter : Align::kLeft;
        return;
    }
    s.alignmentPending = false;
    set();
    s.ready = false;
    s.ArmForText();
}

void DocumentLayer::Indents(int32_t left, int32_t right, int32_t first) {
    State &s = *s_;
    s.Prologue();
    s.alignmentPending = false;
    s.indents[0] = left;
    s.indents[1] = right;
    s.indents[2] = first;
    s.ArmForText();
}

void DocumentLayer::Margins(int32_t left, int32_t right) {
    State &s = *s_;
    s.Prologue();
    s.alignmentPending = false;
    s.margin[0] = left;
    s.margin[1] = right;
}

void DocumentLayer::Level(int32_t level) {
    State &s = *s_;
    const int clamped = level < 0 ? 0 : level > 9 ? 9 : level;
    // Once the paragraph is open its level is set: a level then only changes spans.
    if (s.bodyOpen && s.QuietSpanChange()) {
        s.level = clamped;
        return;
    }
    s.Prologue();
    s.alignmentPending = false;
    s.level = clamped;
    s.ready = false;
    s.ArmForText();
}

void DocumentLayer::Break(int32_t kind, int32_t /*zero*/) {
    State &s = *s_;
    s.Prologue();
    const bool emptyLinesAfterDirective = kind == 1 && s.inCommand && s.scanner.layoutDirective();
    s.EndCommand();
    s.FlushDecoder();
    s.EndRegion();
    s.wordStart = true;
    if (kind != 1) {
        ++s.pendingPages;
        return;
    }
    // A line that held only commands is no content: a page break waits for what follows it.
    const bool commandsOnly = !s.content && s.hadCommand && !emptyLinesAfterDirective;
    if (!commandsOnly) s.FlushPages();
    if (s.content) {
        s.CloseBody();
    } else if (!commandsOnly) {
        s.StartPage();
        s.writer.OpenParagraph(s.Layout(ParagraphKind::kEmptyLine));
        s.writer.CloseParagraph();
    }
    s.continued = false;
    s.content = false;
    s.wordStart = true;
    s.hadCommand = false;
}

void DocumentLayer::End() {
    State &s = *s_;
    s.Prologue();
    s.EndCommand();
    s.FlushDecoder();
    s.EndRegion();
    s.pendingPages = 0; // nothing follows them
    s.CloseBody();
    s.StartPage();
    s.writer.EndPage(s.MakePage());
    s.writer.EndDocument();
}

} // namespace qxvw3::host

/*
 * Turns a stream of calls about a document (characters, command bytes, attributes, marks, breaks)
 * into On... events for a concrete renderer. Three things are held back until a later call settles
 * them: gathered text, a run of bytes that may be a ruler, and page breaks. The handlers therefore
 * flush text and resolve the ruler before they change state, so that earlier text is delivered
 * under the state it arrived in. Command bytes pass through CommandScanner, whose findings set the
 * header or footer region and tell Mark and Break how to read what follows. End must be the last
 * call, since it settles whatever is still held.
 */
#include "lib/renderer.h"

namespace qxvw3::host {

namespace {

// Adding 32 gives the lower-case ASCII letter, so upper must be a capital letter: 'H' accepts 72
// and 104.
bool Is(uint8_t byte, char upper) { return byte == static_cast<uint8_t>(upper) || byte == static_cast<uint8_t>(upper + 32); }

// Gives the bit number in attrs_, which does not follow the order of the codes: 12 has bit 3, but
// 10 has bit 4. Codes without a bit give -1, and Attr ignores them.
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

} // namespace

// Recognises a command one byte at a time. From kDot1, "..HEAD12OC" passes the two dots, matches
// the word in either case, skips the digits, takes the O and ends in kAfterLetter; a third dot in
// place of the word gives kComment.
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
            // kind_ is set on the first letter, before the word is proved: "..HX" ends in kOther
            // with kind_ still kHeader, so kind_ means nothing without the state.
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
        // Digits keep the state, so a number of any length, or none, may stand between the word
        // and the letter after it.
        if (byte >= '0' && byte <= '9') break;
        state_ = Is(byte, 'O') || Is(byte, 'E') ? State::kAfterOE : State::kAfterDigitEnd;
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

// Members are initialised in the order of their declaration, so decoder_ has to be declared before
// glyphs_, which is taken from it.
Renderer::Renderer(Output &out, const RenderOptions &options)
    : out_(out), options_(options), decoder_(options.charset), glyphs_(decoder_.glyphs()) {}

void Renderer::Begin(const DocumentInfo &info) {
    FlushText();
    OnBegin(info);
}

void Renderer::ChunkBoundary() { FlushText(); }

// Passes a view into text_, not a copy. The size is reset first, so the gathering already counts
// as empty while OnText runs.
void Renderer::HandOverText() {
    const std::string_view text(text_, gathering_.size);
    gathering_.size = 0;
    OnText(text);
}

// With a glyph table, plain text is only gathered. Otherwise the byte goes through the decoder,
// which may give nothing for it yet; what it still holds comes out at the Flush calls where a
// command, ruler or paragraph ends.
void Renderer::Decode(uint8_t byte, bool command) {
    if (!command && glyphs_ != nullptr) {
        AppendText(byte);
        return;
    }
    FlushText();
    scratch_.clear();
    decoder_.Put(byte, scratch_);
    if (scratch_.empty()) return;
    if (command) OnCommandText(scratch_);
    else OnText(scratch_);
}

// Does nothing more than flush when no command is open, so callers need not check. The decoder is
// emptied before OnCommandEnd, so that its remainder still belongs to the command and not to the
// text after it.
void Renderer::EndCommand() {
    FlushText();
    alignmentPending_ = false;
    if (!inCommand_) return;
    scratch_.clear();
    decoder_.Flush(scratch_);
    if (!scratch_.empty()) OnCommandText(scratch_);
    OnCommandEnd();
    inCommand_ = false;
    wordStart_ = true; // a command stands at a line start: what follows it starts a word
    if (scanner_.headerOrFooter())
        region_ = scanner_.kind() == CommandScanner::Kind::kHeader ? Region::kHeader : Region::kFooter;
}

void Renderer::EndRegion() {
    FlushText();
    region_ = Region::kNone;
    align_ = Align::kNone;
}

// Breaks are counted and sent only when something follows them. page_ grows after each event: with
// two pending on page 3, OnPageBreak runs with page_ at 3 and 4, and the text then stands on page
// 5.
void Renderer::FlushPages() {
    for (; pendingPages_ > 0; --pendingPages_) {
        FlushText();
        OnPageBreak();
        ++page_;
    }
}

namespace {

constexpr std::size_t kMaxRuler = 300; // the module reads a ruler for at most 260 columns

bool RulerByte(uint8_t b) {
    switch (b) {
    case '-': case '.': case '+': case '!': case '|': case ':': case '=': case '_':
    case '\\': case '/': case '#': case 250: return true;
    default: return b >= '0' && b <= '9';
    }
}

} // namespace

// A blank returns before FlushPages, so blanks alone never release a waiting page break.
void Renderer::TextChar(uint8_t byte) {
    if (byte == 32) {
        // Blanks before a paragraph's first text come from the line ends after rulers and
        // commands: they are no text of their own.
        wordStart_ = true;
        if (!content_) return;
        FlushText();
        OnSpace();
        return;
    }
    FlushPages();
    content_ = true;
    wordStart_ = false;
    Decode(byte, false);
}

void Renderer::PageNumber() {
    // Must come before the number is shown: with one break pending and page_ at 4, the number is
    // 5.
    FlushPages();
    content_ = true;
    wordStart_ = false;
    FlushText();
    OnPageNumber(page_);
}

// Decides what the held run was. With a backslash, slash or # in it, it is a ruler and goes to
// OnRuler whole; without one it was ordinary text, such as byte 250 followed by "12", and is
// replayed byte by byte. A stored 0 stands for a page number code: it is replayed as a page
// number, but left out of a ruler.
void Renderer::ResolveRuler() {
    if (!rulerRun_) return;
    rulerRun_ = false;
    if (!rulerMarker_) {
        for (const char b : rulerBytes_) {
            if (b == 0) PageNumber();
            else TextChar(static_cast<uint8_t>(b));
        }
        FlushText();
        return;
    }
    // When commands are not shown, the ruler is no reason to release page breaks; they go on
    // waiting for content.
    if (options_.commands) FlushPages();
    hadCommand_ = true;
    wordStart_ = false;
    std::string text;
    for (const char b : rulerBytes_)
        if (b != 0) decoder_.Put(static_cast<uint8_t>(b), text);
    decoder_.Flush(text);
    FlushText();
    OnRuler(text);
}

void Renderer::Char(int16_t c) {
    // Only the low eight bits count, so -6 and 250 both give byte 250.
    const auto byte = static_cast<uint8_t>(c);
    // Most calls: one more character of a word in running text, or the blank after a word. This
    // is what the rest of Char does for them, with nothing pending and nothing to resolve.
    if (glyphs_ != nullptr && !inCommand_ && !rulerRun_ && pendingPages_ == 0 && byte != 250) {
        alignmentPending_ = false;
        if (byte != 32) {
            content_ = true;
            wordStart_ = false;
            AppendText(byte);
            gathering_.glyphs = glyphs_; // until another call: the rest of the word
        } else {
            wordStart_ = true;
            if (!content_) return;
            FlushText();
            OnSpace();
        }
        return;
    }
    SlowChar(byte);
}

// The order matters: a comment keeps its command open and takes the byte, any other command ends
// here, and a held ruler run is continued or resolved before the byte is judged on its own.
void Renderer::SlowChar(uint8_t byte) {
    FlushText();
    if (inCommand_ && scanner_.comment()) { // the rest of a comment line
        Decode(byte, true);
        return;
    }
    EndCommand();
    if (rulerRun_) {
        // At 300 bytes the run is resolved even if the byte would fit in a ruler, which bounds
        // what a long line can hold back.
        if (RulerByte(byte) && rulerBytes_.size() < kMaxRuler) {
            rulerBytes_.push_back(static_cast<char>(byte));
            rulerMarker_ = rulerMarker_ || byte == '\\' || byte == '/' || byte == '#';
            return;
        }
        ResolveRuler();
    }
    // Only at the start of a word can byte 250 open a ruler; within a word it is text. A resolved
    // run leaves wordStart_ false, so a 250 right after it opens no second ruler.
    if (byte == 250 && wordStart_) {
        rulerRun_ = true;
        rulerMarker_ = false;
        rulerBytes_.assign(1, static_cast<char>(byte));
        return;
    }
    TextChar(byte);
}

// The first byte opens the command. Before OnCommandBegin the old region ends and the decoder's
// remainder goes out as text, since it belongs to what came before.
void Renderer::CharKind(int16_t c, int32_t /*kind*/) {
    FlushText();
    ResolveRuler();
    if (!inCommand_) {
        alignmentPending_ = false;
        if (options_.commands) FlushPages();
        EndRegion();
        scratch_.clear();
        decoder_.Flush(scratch_);
        if (!scratch_.empty()) OnText(scratch_);
        inCommand_ = true;
        hadCommand_ = true;
        scanner_.Reset();
        OnCommandBegin();
    }
    const auto byte = static_cast<uint8_t>(c);
    // The scanner gets control bytes as well, before the test below keeps them from being shown.
    scanner_.Put(byte);
    // Set again with each command byte and cleared by most other calls, so that Mark sees it only
    // when it directly follows the command.
    alignmentPending_ = true;
    // -1 also stands for the end of the file; line ends and other controls show as nothing.
    if (c == -1 || byte < 32) return;
    Decode(byte, true);
}

void Renderer::Special(int32_t kind, int32_t /*count*/) {
    FlushText();
    if (kind == 4) { // the page command; its characters came just before
        alignmentPending_ = false;
        ResolveRuler();
        ++pendingPages_;
        return;
    }
    if (inCommand_ && scanner_.comment()) return;
    EndCommand();
    // The code is kept in its place in the run, because it is not yet known whether the run is
    // text, where it becomes a page number.
    if (kind == 6 && rulerRun_ && rulerBytes_.size() < kMaxRuler) { // code 0 inside a ruler
        rulerBytes_.push_back('\0');
        return;
    }
    ResolveRuler();
    if (kind == 6) {
        PageNumber();
    } else if (kind == 3) {
        FlushPages();
        content_ = true;
        wordStart_ = false;
        OnHardSpace();
    }
}

// Each known attribute is one bit: code 8 has index 2, so a non-zero state sets the value 4 in
// attrs_ and zero clears it. Text is flushed first, so that it goes out under the old attributes.
void Renderer::Attr(int32_t attr, int32_t state) {
    FlushText();
    ResolveRuler();
    alignmentPending_ = false;
    const int i = AttrIndex(attr);
    if (i < 0) return;
    if (state != 0) attrs_ |= 1u << i;
    else attrs_ &= ~(1u << i);
}

// The same kinds have two meanings. Right after a command that the scanner says takes an
// alignment, 2 is right, 3 is centre and the rest left; elsewhere 3 opens a mark and 1 closes it.
void Renderer::Mark(int32_t kind) {
    FlushText();
    ResolveRuler();
    if (alignmentPending_ && scanner_.alignmentFollows()) {
        alignmentPending_ = false;
        align_ = kind == 2 ? Align::kRight : kind == 3 ? Align::kCenter : Align::kLeft;
        return;
    }
    alignmentPending_ = false;
    if (kind == 3) markOpen_ = true;
    else if (kind == 1) markOpen_ = false;
}

void Renderer::Indents(int32_t left, int32_t right, int32_t first) {
    FlushText();
    ResolveRuler();
    alignmentPending_ = false;
    indents_[0] = left;
    indents_[1] = right;
    indents_[2] = first;
}

void Renderer::Margins(int32_t left, int32_t right) {
    FlushText();
    ResolveRuler();
    alignmentPending_ = false;
    margin_[0] = left;
    margin_[1] = right;
}

void Renderer::Level(int32_t level) {
    FlushText();
    ResolveRuler();
    alignmentPending_ = false;
    // Levels are held to 0 to 9: -1 becomes 0 and 12 becomes 9.
    level_ = level < 0 ? 0 : level > 9 ? 9 : level;
}

void Renderer::Break(int32_t kind, int32_t /*zero*/) {
    FlushText();
    ResolveRuler();
    // Has to be read before EndCommand, which clears inCommand_.
    const bool emptyLinesAfterDirective = kind == 1 && inCommand_ && scanner_.layoutDirective();
    EndCommand();
    EndRegion();
    wordStart_ = true;
    // Any kind but 1 is a page break. It leaves content_ and hadCommand_ alone, so a paragraph
    // that runs across the page is still ended as one paragraph.
    if (kind != 1) {
        ++pendingPages_;
        return;
    }
    // A remainder in the decoder is text of this paragraph, so it must go out and set content_
    // before the paragraph is classified below.
    scratch_.clear();
    decoder_.Flush(scratch_);
    if (!scratch_.empty()) {
        FlushPages();
        OnText(scratch_);
        content_ = true;
    }
    // A line that held only commands is no content: a page break waits for what follows it.
    const bool commandsOnly = !content_ && hadCommand_ && !emptyLinesAfterDirective;
    if (!commandsOnly) FlushPages();
    // A line with text ends as kText, a line with only a command as kCommandsOnly with its page
    // breaks still waiting, and a blank line as kEmptyLine after releasing them.
    OnParagraphEnd(content_ ? ParagraphEnd::kText : commandsOnly ? ParagraphEnd::kCommandsOnly : ParagraphEnd::kEmptyLine);
    content_ = false;
    wordStart_ = true;
    hadCommand_ = false;
}

// Settles what is held in the order it arrived: text, ruler, command, region, then the decoder's
// remainder. OnEnd comes last, so a renderer gets no text after it from here.
void Renderer::End() {
    FlushText();
    ResolveRuler();
    EndCommand();
    EndRegion();
    scratch_.clear();
    decoder_.Flush(scratch_);
    if (!scratch_.empty()) OnText(scratch_);
    pendingPages_ = 0; // nothing follows them
    OnEnd();
}

} // namespace qxvw3::host

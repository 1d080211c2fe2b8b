// What the text and HTML renderers share: the reading of the module's calls as a document.
//
//   OutChar            text; 32 is a blank (word space)
//   OutCharKind        the characters of a directive or dot-command line (a "command"); a run of
//                      them is one command, ended by the next call of any other kind but OutMark
//                      and OutSpecial(4)
//   OutSpecial 6       code 0: the page number (1, and one more after each page break)
//   OutSpecial 3       code 22: a hard (non-breaking) space
//   OutSpecial 4       a page command (..PAGE): a page break
//   OutBreak 1         the end of a paragraph, or an empty line when the paragraph had nothing;
//                      after a line that held only commands, nothing (the command's own line
//                      end), except right after a layout directive, which takes its line end
//                      with it: there the break is the empty line that follows
//   OutBreak 2         a page break (26, 26, 76), or the end of the document
//   OutAttr            attributes 2, 4, 8, 10, 11, 12 on and off
//                      A comment ("..." and the rest of its line, up to the next break) is a
//                      command as a whole.
//   OutMark 3 / 1      a mark opened by code 7 / closed at the paragraph end; but right after a
//                      "..HEAD" or "..FOOT" command the alignment of that header or footer line
//                      (1 left, 2 right, 3 centre), whose text follows as ordinary characters
//                      until the next break or command
//   OutIndents         the paragraph layout in twips; a paragraph keeps the one it started with
//   OutMargins         the page margins in twips
//   OutLevel           the paragraph level, 0 to 4
//
// A page break is held back until something follows it: the module ends every document with
// OutBreak(2), and a break with nothing after it starts no page.
//
// A ruler is a layout line: the module's open reads it for the paragraph layouts, and the
// conversion then sends its bytes as ordinary characters. A run of characters that starts with
// byte 250 at the start of a word, holds only ruler characters (- . + ! | : = _ digits, 250,
// code 0) and at least one of the markers \ / #, and ends at a blank or any other call, is taken
// for a ruler and shown like a command line; any other such run is text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/charset.h"
#include "lib/output.h"
#include "lib/sink.h"

namespace qxvw3::host {

struct RenderOptions {
    std::string charset = kDefaultCharset;
    bool wrap = true;      // text: wrap paragraphs to their layout
    bool commands = false; // show directive and dot-command lines
};

// Recognises the commands that change the reading of what follows, from their characters.
class CommandScanner {
  public:
    enum class Kind { kOther, kHeader, kFooter };
    void Reset() {
        head_.clear();
        state_ = State::kDot1;
        kind_ = Kind::kOther;
        keyPos_ = 0;
    }
    void Put(uint8_t byte);
    // A header or footer command ("..HEAD", "..FOOT" and what may follow).
    Kind kind() const { return state_ == State::kOther ? Kind::kOther : kind_; }
    bool headerOrFooter() const { return kind() != Kind::kOther && state_ >= State::kTail; }
    // The command ended in its "O" or "E" (and perhaps an alignment letter): an OutMark with its
    // alignment follows.
    bool alignmentFollows() const { return state_ == State::kAfterOE || state_ == State::kAfterLetter; }
    // A comment: three dots.
    bool comment() const { return state_ == State::kComment; }
    // A layout directive ("..LAYOUT" or "..TWFMT "): it takes its own line end with it, so a
    // break that comes while it is the last command stands for the empty lines after it.
    bool layoutDirective() const { return head_ == "..LAYOUT" || head_ == "..TWFMT "; }

  private:
    enum class State { kDot1, kDot2, kKeyword, kTail, kAfterDigitEnd, kAfterOE, kAfterLetter, kComment, kOther };
    State state_ = State::kDot1;
    Kind kind_ = Kind::kOther;
    int keyPos_ = 0;
    std::string head_; // the first 8 bytes
};

class Renderer : public Sink {
  public:
    Renderer(Output &out, const RenderOptions &options);
    Renderer(const Renderer &) = delete; // the gathering points into the renderer
    Renderer &operator=(const Renderer &) = delete;

    void Begin(const DocumentInfo &info) final;
    void ChunkBoundary() final;
    void End() final;
    TextGathering *Gathering() final { return &gathering_; }
    void Char(int16_t c) final;
    void CharKind(int16_t c, int32_t kind) final;
    void Special(int32_t kind, int32_t count) final;
    void Attr(int32_t attr, int32_t state) final;
    void Mark(int32_t kind) final;
    void Indents(int32_t left, int32_t right, int32_t first) final;
    void Margins(int32_t left, int32_t right) final;
    void Break(int32_t kind, int32_t zero) final;
    void Level(int32_t level) final;

  protected:
    enum class Region { kNone, kHeader, kFooter };
    enum class Align { kNone, kLeft, kRight, kCenter };
    enum class ParagraphEnd { kText, kEmptyLine, kCommandsOnly };

    // Attribute bits, in the order the renderers nest them.
    static constexpr int kAttrCount = 6;
    static constexpr int kAttrNumbers[kAttrCount] = {2, 4, 8, 12, 10, 11};

    virtual void OnBegin(const DocumentInfo &) {}
    virtual void OnText(std::string_view utf8) = 0; // decoded document characters, no blanks
    virtual void OnSpace() = 0;
    virtual void OnHardSpace() = 0;
    virtual void OnPageNumber(uint64_t page) = 0;
    virtual void OnCommandBegin() = 0;
    virtual void OnCommandText(std::string_view utf8) = 0;
    virtual void OnCommandEnd() = 0;
    virtual void OnRuler(std::string_view utf8) = 0; // a ruler's characters
    virtual void OnParagraphEnd(ParagraphEnd kind) = 0;
    virtual void OnPageBreak() = 0;
    virtual void OnEnd() = 0;

    bool AttrOn(int index) const { return (attrs_ >> index & 1u) != 0; }
    uint32_t attrs() const { return attrs_; }
    bool markOpen() const { return markOpen_; }
    int level() const { return level_; }
    bool inCommand() const { return inCommand_; }
    Region region() const { return region_; }
    Align align() const { return align_; }
    int32_t indentLeft() const { return margin_[0] + indents_[0]; }   // twips from the page edge
    int32_t indentFirst() const { return margin_[0] + indents_[2]; }  // twips from the page edge
    int32_t rightBoundary() const { return margin_[1] - indents_[1]; } // twips from the page edge
    int32_t rightIndent() const { return indents_[1] + (12240 - margin_[1]); }

    Output &out_;
    const RenderOptions options_;

  private:
    // Text of a single-byte character set is gathered here, a table copy per byte, and handed to
    // OnText a run at a time: before any other call reaches the renderer, and so before anything
    // changes that a renderer reads along with the text. Inside a word the driver gathers for
    // the renderer (see TextGathering), armed by the word's first character.
    void AppendText(uint8_t byte) {
        std::memcpy(text_ + gathering_.size, glyphs_[byte].utf8, Glyph::kMaxBytes);
        gathering_.size += glyphs_[byte].size;
        if (gathering_.size >= kTextBatch) HandOverText();
    }
    // Every call but a character inside a word starts here: the gathering stops with it.
    void FlushText() {
        gathering_.glyphs = nullptr;
        if (gathering_.size != 0) HandOverText();
    }
    void HandOverText();
    void SlowChar(uint8_t byte);

    void EndCommand();
    void EndRegion();
    void FlushPages();
    void Decode(uint8_t byte, bool command);
    void TextChar(uint8_t byte);
    void PageNumber();
    void ResolveRuler(); // the held-back run starting with byte 250: a ruler, or text after all

    Decoder decoder_;
    const Glyph *glyphs_; // the decoder's table, or null: no gathering
    static constexpr std::size_t kTextBatch = 4096;
    char text_[kTextBatch + Glyph::kMaxBytes]; // room for a whole slot past the batch size
    // Its limit keeps the size under the batch size, so that Char still hands the text over.
    TextGathering gathering_{nullptr, text_, 0, kTextBatch - Glyph::kMaxBytes};
    std::string scratch_;
    CommandScanner scanner_;
    uint32_t attrs_ = 0;
    bool markOpen_ = false;
    int level_ = 0;
    bool inCommand_ = false;
    bool alignmentPending_ = false;
    Region region_ = Region::kNone;
    Align align_ = Align::kNone;
    int32_t indents_[3] = {0, 2880, 0};
    int32_t margin_[2] = {0, 12240};
    uint64_t pendingPages_ = 0;
    uint64_t page_ = 1;
    bool content_ = false;     // the paragraph has text
    bool wordStart_ = true;    // the next character starts a word
    bool rulerRun_ = false;    // holding back a run that may be a ruler
    bool rulerMarker_ = false;
    std::string rulerBytes_;   // its bytes; 0 stands for code 0
    bool hadCommand_ = false;  // the paragraph has a command
};

} // namespace qxvw3::host

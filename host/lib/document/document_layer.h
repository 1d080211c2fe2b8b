// The document layer: the one reading of the module's calls as a document, under every writer.
// It is the Sink the driver feeds; it tells its DocumentWriter (lib/document/document.h) where paragraphs,
// spans, pages, headers and footers start and end, and hands it text decoded to UTF-8 once.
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
//   OutMark 3 / 1      a mark opened by code 7 / closed at the paragraph end; but right after a
//                      "..HEAD" or "..FOOT" command the alignment of that header or footer line
//                      (1 left, 2 right, 3 centre), whose text follows as ordinary characters
//                      until the next break or command
//   OutIndents         the paragraph layout in twips; a paragraph keeps the one it started with
//   OutMargins         the page margins in twips
//   OutLevel           the paragraph level, 0 to 4
//
// A comment ("..." and the rest of its line, up to the next break) is a command as a whole.
// A page break is held back until something follows it: the module ends every document with
// OutBreak(2), and a break with nothing after it starts no page.
//
// A ruler is a layout line: the module's open reads it for the paragraph layouts, and the
// conversion then sends its bytes as ordinary characters. A run of characters that starts with
// byte 250 at the start of a word, holds only ruler characters (- . + ! | : = _ digits, 250,
// code 0) and at least one of the markers \ / #, and ends at a blank or any other call, is taken
// for a ruler; any other such run is text.
//
// Headers and footers: "..HEAD" / "..FOOT" with "E" are for even pages, with "O" for odd pages,
// with neither for every page; the text after the command, up to the next break or command, is
// the header's or footer's. It takes effect on the page where it stands when no text of that page
// came before it, else from the next page. Only the current header and footer of each side are
// held.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "lib/charset/charset.h"
#include "lib/document/document.h"
#include "lib/driver/sink.h"

namespace qxvw3::host {

class DocumentLayer : public Sink {
  public:
    // Throws CharsetError when iconv does not know the character set. commandsShown: the writer
    // shows command lines, so a page break before one is flushed before it (else it waits for text).
    explicit DocumentLayer(DocumentWriter &writer, const std::string &charset = kDefaultCharset,
                           bool commandsShown = false);
    ~DocumentLayer() override;
    DocumentLayer(const DocumentLayer &) = delete;
    DocumentLayer &operator=(const DocumentLayer &) = delete;

    void Begin(const DocumentInfo &info) final;
    void ChunkBoundary() final;
    void End() final;
    TextGathering *Gathering() final;
    void Char(int16_t c) final;
    void CharKind(int16_t c, int32_t kind) final;
    void Special(int32_t kind, int32_t count) final;
    void Attr(int32_t attr, int32_t state) final;
    void Mark(int32_t kind) final;
    void Indents(int32_t left, int32_t right, int32_t first) final;
    void Margins(int32_t left, int32_t right) final;
    void Break(int32_t kind, int32_t zero) final;
    void Level(int32_t level) final;

    // The fast paths (on by default): the driver gathers running text for the layer, and the
    // writer gets it in runs with their blanks (TextWithBlanks). Off, every character is a call
    // and the writer gets Text and Space alone; the output is the same. Before Begin.
    void SetFastPaths(bool on);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace qxvw3::host

// One HTML5 document, UTF-8, well-formed for any input: it uses only elements that HTML 4 knows
// as well, and it also parses as XML.
//
//   document             <html lang>, a viewport meta, <title> (the given title, else the
//                        document's first line, else its file name), <meta name="author"> when
//                        one is given; the whole in a fixed-pitch face, so that a column of the
//                        document is 1ch
//   paragraph            <p style="margin-left:Lch;max-width:Wch;text-indent:Ich">, in columns
//                        (144 twips each): the left indent, the layout's width (right boundary
//                        less left indent) and the first line's indent; prose wraps to a narrower
//                        screen. Class "level-N" when the paragraph starts at level N > 0; runs of
//                        blanks are kept (white-space: pre-wrap). With the proportional face, a
//                        prose paragraph's content is in <span class="prose">: its geometry stays
//                        on the grid of the fixed face
//   drawn block          <div class="drawn">…</div> around a run of paragraphs whose meaning
//                        depends on their columns (the page model's Fixed), laid out as their
//                        paragraphs but never wrapped short of their layout (a paragraph as wide
//                        as its longest line, at most the layout's width): the block scrolls
//                        sideways as one piece where the screen is narrower. Always in the fixed
//                        face
//   empty line           <p class="empty"></p>
//   page break           <div class="page-break"></div> (CSS break-after: page)
//   header / footer      at the top / bottom of each page they are for:
//                        <div class="page-header"><p class="header align-A">…</p></div>,
//                        <div class="page-footer"><p class="footer align-A">…</p></div>,
//                        A = left, right, center (or no align class)
//   attribute 2          <b>        4  <u>        8  <i>
//             12         <span class="attr-12"> (a double underline)
//             10         <sub>     11  <sup>
//   mark (code 7)        <span class="mark">, closed at the paragraph end
//   level change         <span class="level-N"> inside a paragraph of another level
//   command line         <div class="command"> between paragraphs, <span class="command"> inside one
//   ruler                <div class="ruler"> or <span class="ruler">, the same way
//                        (commands and rulers are hidden by the style sheet unless shown)
//   hard space           &#160;
//   page number          <span class="page-number">N</span>
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/document/document.h"
#include "lib/output/output.h"
#include "lib/writers/writer_options.h"

namespace qxvw3::host {


class HtmlWriter : public DocumentWriter {
  public:
    HtmlWriter(Output &out, const WriterOptions &options) : out_(&out), options_(options) {}

    void StartDocument(const DocumentInfo &info) override;
    void EndDocument() override;
    void StartPage(const Page &page) override;
    void EndPage(const Page &page) override;
    void PageBreak() override;
    void OpenParagraph(const Paragraph &p) override;
    void CloseParagraph() override;
    void OpenSpan(Span span, int value) override;
    void CloseSpan(Span span) override;
    void Text(std::string_view utf8) override { Escaped(utf8); }
    void Space() override { out_->Put(' '); }
    // A blank needs no escape: the run goes out as it is, escaped.
    void TextWithBlanks(std::string_view utf8) override { Escaped(utf8); }
    // Decoded and escaped in one pass, straight into the output.
    void TextBytes(const ByteRun &run) override;
    void HardSpace() override { out_->Write("&#160;"); }
    void PageNumber(uint64_t page) override;

    // Markup of a fixed text, padded so that it is copied with stores of one size.
    struct Markup {
        char text[32];
        std::size_t size;
    };

  private:
    void Escaped(std::string_view utf8);
    [[gnu::noinline]] void Escaping(const ByteDecoder *decoder);
    void Put(const Markup &m);
    // A header's or footer's paragraph, made once per region and then copied, its page numbers
    // put in.
    void Replay(const Region &region, uint64_t page);
    // Ends the drawn block that is open, if one is.
    void EndDrawn();

    Output *out_; // the output, or where a replay is being recorded
    const WriterOptions options_;
    const Markup *close_ = nullptr; // what ends the open paragraph
    std::size_t paragraphs_ = 0;    // body and empty-line paragraphs so far: the page model's index
    bool drawn_ = false;            // inside a drawn block
    // The layer's decoder with the entities, and the decoder it was made from.
    const ByteDecoder *source_ = nullptr;
    ByteDecoder escaping_;

    // How a body paragraph is set: prose in the fixed face, prose in the proportional face, or
    // in a drawn block.
    enum class Setting : uint8_t { kFixedProse, kProportionalProse, kDrawn };
    // The opening tags of the paragraph layouts seen last, by a hash of the layout.
    struct Layout {
        int32_t left, right, indent;
        int level;
        ParagraphKind kind;
        Align align;
        Setting setting;
        bool operator==(const Layout &) const = default;
    };
    struct OpenTag {
        Layout layout;
        std::size_t size = 0; // 0: none yet
        char text[160];
    };
    static constexpr std::size_t kOpenTags = 64;
    OpenTag openTags_[kOpenTags];

    // Replays of the regions seen last (a region's serial names its content): the markup with the
    // page numbers left out, and where they go.
    struct Recording {
        const Region *region = nullptr;
        uint64_t serial = 0;
        std::string text;
        std::vector<std::size_t> numbers;
        const Markup *close = nullptr;
        uint64_t used = 0; // when last replayed: the least recently is replaced
    };
    // A page has four at most (headers and footers of both sides).
    static constexpr std::size_t kRecordings = 8;
    Recording recordings_[kRecordings];
    uint64_t replays_ = 0;
    Recording *recording_ = nullptr;        // the one being made
    std::unique_ptr<StringOutput> capture_; // and where, kept for the next one
};

} // namespace qxvw3::host

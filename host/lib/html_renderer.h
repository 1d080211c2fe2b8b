// One HTML5 document, UTF-8, well-formed for any input: it uses only elements that HTML 4 knows
// as well, and it also parses as XML.
//
//   paragraph            <p style="margin-left:Lpt;margin-right:Rpt;text-indent:Ipt">, twips / 20;
//                        class "level-N" when the paragraph starts at level N > 0
//   empty line           <p class="empty"></p>
//   page break           <div class="page-break"></div> (CSS break-after: page)
//   attribute 2          <b>        4  <u>        8  <i>
//             12         <span class="attr-12"> (a double underline)
//             10         <sub>     11  <sup>
//   mark (code 7)        <span class="mark">, closed at the paragraph end
//   level change         <span class="level-N"> inside a paragraph of another level
//   header / footer text <span class="header align-A"> / <span class="footer align-A">,
//                        A = left, right, center (or no align class)
//   command line         <div class="command"> before a paragraph, <span class="command"> inside one
//   ruler                <div class="ruler"> or <span class="ruler">, the same way
//                        (commands and rulers are hidden by the style sheet unless shown)
//   hard space           &#160;
//   page number          <span class="page-number">N</span>
//
// Inline elements are opened just before the text they hold and closed in the reverse order;
// when one of them ends while others opened after it are still on, those are closed and opened
// again after it, so the elements always nest.
#pragma once

#include <string>
#include <vector>

#include "lib/renderer.h"

namespace qxvw3::host {

class HtmlRenderer : public Renderer {
  public:
    HtmlRenderer(Output &out, const RenderOptions &options) : Renderer(out, options) {}

  protected:
    void OnBegin(const DocumentInfo &info) override;
    void OnText(std::string_view utf8) override;
    void OnSpace() override;
    void OnHardSpace() override;
    void OnPageNumber(uint64_t page) override;
    void OnCommandBegin() override;
    void OnCommandText(std::string_view utf8) override;
    void OnCommandEnd() override;
    void OnRuler(std::string_view utf8) override;
    void OnParagraphEnd(ParagraphEnd kind) override;
    void OnPageBreak() override;
    void OnEnd() override;

  private:
    struct Element {
        const char *tag;
        std::string cls; // empty: none
        bool operator==(const Element &) const = default;
    };
    std::vector<Element> Wanted() const;
    void Prepare(); // the paragraph open and the inline elements as the state wants them
    void OpenParagraph();
    void CloseParagraph();
    void CloseTo(std::size_t depth);
    void Escaped(std::string_view utf8);

    bool paragraph_ = false;
    bool blockCommand_ = false; // a command line between paragraphs: a div of its own
    int paragraphLevel_ = 0;
    std::vector<Element> open_;
    std::vector<Element> wanted_; // reused
    uint64_t prepared_ = ~uint64_t{0}; // the state the open elements were made for
};

} // namespace qxvw3::host

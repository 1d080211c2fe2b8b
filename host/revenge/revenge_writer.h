// The document layer's events as librevenge text interface calls: the one mapping of a Volkswriter 3
// document onto RVNGTextInterface, shared by the import library (VW3Document::parse) and the
// tools that write through libodfgen or libepubgen:
//
//   RevengeWriter writer(generator, metadata);
//   DocumentLayer layer(writer, charset);
//   Convert(module, file, layer);
//
//   document            startDocument; setDocumentMetaData (the given list, plus dc:date from
//                       the input's modification time when it is known and not given); endDocument
//   pages               openPageSpan: US Letter, fo:page-width 8.5in, fo:page-height 11in, 1in
//                       margins all round, so that the default layout's 6.5-inch line fills the
//                       text block. A new span opens at the first page whose headers or footers
//                       differ from the current span's (Region::serial); a page break inside a
//                       span is fo:break-before = page on the next paragraph (a page without a
//                       paragraph gets an empty one, so that it is not lost)
//   headers, footers    openHeader / openFooter right after openPageSpan, librevenge:occurrence
//                       "all" when both sides have the same one, else "odd" and "even", the side
//                       without one getting an empty one (one side alone would show on every page)
//   paragraph           fo:margin-left, fo:margin-right, fo:text-indent in inches, measured from
//                       the page margins: left = the layout's left indent, right = its right indent
//                       less the 2 inches the page margins take, text-indent = first-line minus
//                       left indent (0 on a paragraph continued after a page break, and in headers
//                       and footers, which carry fo:text-align left, right or center)
//   empty line          an empty paragraph with the same properties
//   attributes          one span at a time with every attribute in force: fo:font-weight bold,
//                       fo:font-style italic, style:text-underline-type single or double (with
//                       style:text-underline-style solid), style:text-position "super 58%" or
//                       "sub 58%"; a mark is fo:background-color #ffff00 (a highlight)
//   blanks              the first blank of a run in the text, every further one insertSpace
//   hard space          U+00A0 in the text
//   page number         insertField, librevenge:field-type text:page-number, style:num-format 1
//   commands, rulers    nothing: directive and dot-command lines, comments and rulers are the
//                       document's own markup
//
// Exceptions thrown by the document pass through: the caller decides what they mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <librevenge/librevenge.h>

#include "lib/document/document.h"

namespace qxvw3::revenge {

class RevengeWriter : public host::DocumentWriter {
  public:
    // document must outlive the writer. metadata goes to setDocumentMetaData as it is (plus
    // dc:date, see above); give a dc:identifier (ContentIdentifier) so that generators that need
    // one (EPUB) do not make up a random one.
    explicit RevengeWriter(librevenge::RVNGTextInterface &document,
                           const librevenge::RVNGPropertyList &metadata = librevenge::RVNGPropertyList());

    void StartDocument(const host::DocumentInfo &info) override;
    void EndDocument() override;
    void StartPage(const host::Page &page) override;
    void EndPage(const host::Page &page) override;
    void PageBreak() override;
    void OpenParagraph(const host::Paragraph &p) override;
    void CloseParagraph() override;
    void OpenSpan(host::Span span, int value) override;
    void CloseSpan(host::Span span) override;
    void Text(std::string_view utf8) override;
    void Space() override;
    void HardSpace() override;
    void PageNumber(uint64_t page) override;

    // Units: the properties' lengths are inches; a twip is 1/1440 of one.
    static constexpr double kTwipsPerInch = 1440.0;
    // The page margins (every side), in twips.
    static constexpr int32_t kPageMargin = 1440;
    static constexpr int32_t kPageHeight = 15840;

  private:
    struct SpanKey {
        uint64_t headers[2] = {0, 0}; // serials, 0 for none: [0] odd pages, [1] even pages
        uint64_t footers[2] = {0, 0};
        bool operator==(const SpanKey &) const = default;
    };

    void OpenPageSpan(const host::Page &page);
    void Regions(const host::Region *odd, const host::Region *even, bool header, uint64_t page);
    void EmitRegion(const host::Region *region, const char *occurrence, bool header, uint64_t page);
    void OpenBody(const host::Paragraph &p, bool breakBefore);
    // Makes the open span the one of the attributes in force, before content.
    void SyncSpan();
    void FlushText();
    bool Hidden() const { return hiddenParagraph_ || hiddenSpans_ > 0; }

    librevenge::RVNGTextInterface &doc_;
    librevenge::RVNGPropertyList metadata_;

    bool spanOpen_ = false;
    SpanKey span_;
    bool pendingBreak_ = false;     // the next body paragraph starts a new page
    bool pageHasParagraph_ = false; // the page in progress has a body paragraph
    bool inRegion_ = false;         // replaying a header or footer

    bool paragraphOpen_ = false;
    bool hiddenParagraph_ = false; // a command, comment or ruler paragraph
    int hiddenSpans_ = 0;          // commands and rulers inside a body paragraph
    uint32_t attributes_ = 0;      // bit i: Span(i) on
    bool rvngSpanOpen_ = false;
    uint32_t rvngSpan_ = 0; // the attributes of the open span
    std::string text_;      // text not yet sent
    bool afterBlank_ = false;
};

// A stable identifier of a document, derived from its bytes only: "urn:uuid:" and a UUID whose
// bits come from a 128-bit hash of them (the same bytes give the same identifier on every run).
std::string ContentIdentifier(const uint8_t *bytes, std::size_t size);

} // namespace qxvw3::revenge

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
//   pages               openPageSpan: the page model's paper (WriterOptions::page, else the
//                       default layout's: US Letter at 10 characters per inch), fo:page-width
//                       and fo:page-height already turned for landscape, style:print-orientation
//                       portrait or landscape, 1in margins all round. A new span opens at the
//                       first page whose headers or footers differ from the current span's
//                       (Region::serial); a page break inside a span is fo:break-before = page on
//                       the next paragraph (a page without a paragraph gets an empty one, so that
//                       it is not lost)
//   headers, footers    openHeader / openFooter right after openPageSpan, librevenge:occurrence
//                       "all" when both sides have the same one, else "odd" and "even", the side
//                       without one getting an empty one (one side alone would show on every page)
//   paragraph           fo:margin-left, fo:margin-right, fo:text-indent in inches, the layout's
//                       columns scaled to the page model's pitch (PageModel::Scaled) and measured
//                       from the text area: left = the left indent, right = the text area's width
//                       less the right boundary, text-indent = first-line minus left indent (0 on
//                       a paragraph continued after a page break, and in headers and footers,
//                       which carry fo:text-align left, right or center). No margin is negative
//                       and no line is narrower than one column: nothing is set past the paper
//   empty line          an empty paragraph with the same properties
//   face                fixed pitch (WriterOptions::font kFixed): 'Liberation Mono' at the size
//                       whose advance is one column of the pitch (12pt at 10 cpi). Proportional
//                       (kProportional): prose in 'Liberation Serif' 12pt, and every paragraph the
//                       page model marks column-dependent (PageModel::Fixed) in the fixed face.
//                       How the face reaches the generator is the caller's choice (Faces):
//                       kPackage, the package declares the document's face and default paragraph
//                       style itself (the ODT package's filter) and only a paragraph whose face
//                       differs from it has its runs in spans naming theirs; kSpans, for a
//                       generator no filter reaches (the import library's caller's), every run
//                       of text is in a span naming its face (style:font-name, fo:font-size,
//                       style:font-pitch, style:font-family-generic)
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
#include <vector>

#include <librevenge/librevenge.h>

#include "lib/document/document.h"
#include "lib/document/page_model.h"
#include "lib/writers/writer_options.h"

namespace qxvw3::revenge {

class RevengeWriter : public host::DocumentWriter {
  public:
    // Where the face is named (see above).
    enum class Faces : unsigned char { kPackage, kSpans };

    // A face as the generators take it.
    struct FaceInfo {
        const char *name;    // style:font-name and the face's family
        const char *generic; // style:font-family-generic
        const char *pitch;   // style:font-pitch
        double points;       // fo:font-size
    };

    // document must outlive the writer. metadata goes to setDocumentMetaData as it is (plus
    // dc:date, see above); give a dc:identifier (ContentIdentifier) so that generators that need
    // one (EPUB) do not make up a random one. options: the face (font) and the page model (page;
    // null: the default layout's page, 10 characters per inch on US Letter).
    explicit RevengeWriter(librevenge::RVNGTextInterface &document,
                           const librevenge::RVNGPropertyList &metadata = librevenge::RVNGPropertyList(),
                           const host::WriterOptions &options = host::WriterOptions(), Faces faces = Faces::kPackage);

    // The fixed-pitch face at a pitch, and the proportional face of prose.
    static FaceInfo FixedFace(const host::Pitch &pitch);
    static FaceInfo ProportionalFace();
    // The face of the document as a whole: what the default paragraph style names.
    static FaceInfo DocumentFace(const host::WriterOptions &options, const host::PageModel &page);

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

    const host::PageModel &page() const { return page_; }

  private:
    struct SpanKey {
        uint64_t headers[2] = {0, 0}; // serials, 0 for none: [0] odd pages, [1] even pages
        uint64_t footers[2] = {0, 0};
        bool operator==(const SpanKey &) const = default;
    };

    void OpenPageSpan(const host::Page &page);
    void Regions(const host::Region *odd, const host::Region *even, bool header, uint64_t page);
    void EmitRegion(const host::Region *region, const char *occurrence, bool header, uint64_t page);
    void Open(const host::Paragraph &p, bool fixed);
    // Makes the open span the one of the attributes in force, before content.
    void SyncSpan();
    // The span properties of a key (SyncSpan's wanted), made once: a list costs far more to
    // build (librevenge parses every string value for a unit) than to copy.
    const librevenge::RVNGPropertyList &SpanList(uint32_t key);
    void FlushText();
    bool Hidden() const { return hiddenParagraph_ || hiddenSpans_ > 0; }

    librevenge::RVNGTextInterface &doc_;
    librevenge::RVNGPropertyList metadata_;
    host::PageModel page_;
    host::Face font_;
    Faces faces_;
    std::size_t bodyParagraphs_ = 0; // kBody and kEmptyLine paragraphs so far: page_.Fixed's index
    bool spanFace_ = false;          // the open paragraph's runs name their face
    FaceInfo face_{};                // and that face
    bool proseFace_ = false;         // face_ is the proportional face, else the fixed one
    struct SpanListEntry {
        uint32_t key;
        librevenge::RVNGPropertyList list;
    };
    std::vector<SpanListEntry> spanLists_; // SpanList's, in the order first used
    librevenge::RVNGPropertyList pageField_; // a page number's, made at the first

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

// "2024-05-01T12:00:00Z", the date of an input's last change as ODF and EPUB take it; empty
// when the time cannot be shown.
std::string Iso8601(int64_t seconds);

// A stable identifier of a document, derived from its bytes only: "urn:uuid:" and a UUID whose
// bits come from a 128-bit hash of them (the same bytes give the same identifier on every run).
std::string ContentIdentifier(const uint8_t *bytes, std::size_t size);

} // namespace qxvw3::revenge

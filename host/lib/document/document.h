// The document as every writer sees it: the module's calls, read once by the document layer
// (lib/document/document_layer.h), become the events of this interface. A writer is told where each
// paragraph, span, page, header and footer starts and ends; it never works out structure itself.
//
// The order of events for one document:
//
//   StartDocument
//     StartPage(1)                 lazily: at the page's first text, or when the page ends
//       OpenParagraph  [OpenSpan ... Text Space HardSpace PageNumber ... CloseSpan]  CloseParagraph
//       ...
//     EndPage(1)
//     PageBreak                    only between two pages: the break that ends every document is no page
//     StartPage(2) ... EndPage(2)
//   EndDocument
//
// Command, comment and ruler paragraphs that stand before a page's first text come before its
// StartPage (a header command must be read before the page it is for starts).
//
// Spans always nest: the layer closes and reopens what an overlapping end needs, and closes every
// span before CloseParagraph. Text is UTF-8, never empty, and holds no blank of running text:
// every blank is a Space (runs of blanks are kept, as many Space calls). Running text may also
// come in bulk, as TextWithBlanks, or before it is decoded, as TextBytes: the same Text and Space
// calls in one. Command, comment and
// ruler paragraphs carry their characters as Text, blanks included, with no spans.
//
// Headers and footers are not sent where their commands stand. The layer keeps the current one
// of each side (odd and even pages) as a Region and hands the page's regions to StartPage and
// EndPage; a writer that prints them per page replays them there with ReplayRegion, a writer
// that declares them once per page style (ODF) compares Region::serial.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/charset/byte_run.h"
#include "lib/driver/sink.h"

namespace qxvw3::host {

// The page the module lays out on: US Letter width, in twips.
inline constexpr int32_t kPageWidth = 12240;
// One column of a layout line: a tenth of an inch, a character at 10 characters per inch.
inline constexpr int32_t kTwipsPerColumn = 144;

enum class ParagraphKind : uint8_t {
    kBody,      // running text
    kEmptyLine, // an empty line of the document: opened and closed at once
    kCommand,   // a directive or dot-command line, as its characters
    kComment,   // a line starting with three dots
    kRuler,     // a layout line
    kHeader,    // header text, only ever from ReplayRegion
    kFooter,    // footer text, only ever from ReplayRegion
};

enum class Align : uint8_t { kNone, kLeft, kRight, kCenter };

// The pages a header or footer is for: its command carries "O", "E" or neither.
enum class Pages : uint8_t { kAll, kOdd, kEven };

// Inline spans, in the order they nest (the first outermost). kCommand and kRuler hold a command
// or ruler that stands inside a body paragraph (never with other spans inside); kLevel holds text
// whose level differs from its paragraph's (value: that level).
enum class Span : uint8_t {
    kCommand,
    kRuler,
    kMark,
    kLevel,
    kBold,            // attribute 2
    kUnderline,       // attribute 4
    kItalic,          // attribute 8
    kDoubleUnderline, // attribute 12
    kSubscript,       // attribute 10
    kSuperscript,     // attribute 11
};

// Span s in a set of spans (Region::Item::spans): bit s.
inline constexpr uint32_t SpanBit(Span s) { return 1u << static_cast<unsigned>(s); }

struct Paragraph {
    ParagraphKind kind = ParagraphKind::kBody;
    // Twips: left and first-line indent from the line's left edge (the page's left edge, where
    // the module puts margin 0); right indent from the line's right edge (kPageWidth).
    int32_t left = 0;
    int32_t right = 2880;
    int32_t first = 0;
    int level = 0;
    // The paragraph goes on from one that a page break cut: its first line is a continuation
    // line (the left indent, not the first-line indent).
    bool continued = false;
    Align align = Align::kNone;  // headers and footers
    Pages pages = Pages::kAll;   // headers and footers
};

// A paragraph's right boundary in columns from the line's left edge, unscaled.
int BoundaryColumns(const Paragraph &p);

// A header's or footer's text as its command left it, kept by the layer for replaying.
struct Region {
    struct Item {
        enum class Type : uint8_t { kText, kSpace, kHardSpace, kPageNumber };
        Type type;
        uint32_t spans; // bit i: Span(i) on
        int level;      // for Span::kLevel
        std::string utf8;
    };
    Paragraph paragraph; // kind kHeader or kFooter, its align and pages, the layout in force
    std::vector<Item> items;
    uint64_t serial = 0; // changes whenever a command replaces the region
};

struct Page {
    uint64_t number = 1; // the page number field's value on this page
    const Region *header = nullptr; // for this page's side, or null
    const Region *footer = nullptr;
    // Both sides, for writers that declare them per page style: [0] odd, [1] even.
    const Region *headers[2] = {nullptr, nullptr};
    const Region *footers[2] = {nullptr, nullptr};
};

class DocumentWriter {
  public:
    virtual ~DocumentWriter() = default;

    virtual void StartDocument(const DocumentInfo &) {}
    virtual void EndDocument() {}
    virtual void StartPage(const Page &) {}
    virtual void EndPage(const Page &) {}
    virtual void PageBreak() {}

    virtual void OpenParagraph(const Paragraph &) {}
    virtual void CloseParagraph() {}
    virtual void OpenSpan(Span, int /*value*/) {}
    virtual void CloseSpan(Span) {}
    // Whether the writer shows the mark, level and attribute spans. One that does not gets none
    // of them (command and ruler spans still come), and its running text goes on across the
    // calls that change them, in longer runs. Asked at the document's start.
    virtual bool ShowsInlineSpans() const { return true; }

    virtual void Text(std::string_view /*utf8*/) {}
    virtual void Space() {}
    // Running text with its blanks, as the layer hands it on in bulk: each byte 32 is a Space,
    // and the bytes between two of them (never cut inside a character) are a Text. It says the
    // same as those calls, which is what the default makes of it; a writer overrides it only to
    // be faster. utf8 is never empty.
    virtual void TextWithBlanks(std::string_view utf8);
    // The same run before it is decoded, from a single-byte character set (see lib/charset/byte_run.h):
    // the default decodes it and takes it as TextWithBlanks.
    virtual void TextBytes(const ByteRun &run) { TextWithBlanks(run.Utf8()); }
    virtual void HardSpace() {}
    virtual void PageNumber(uint64_t /*page*/) {}
};

// Sends a region to a writer as one paragraph of its kind, with the page number of page: its
// spans opened and closed properly nested.
void ReplayRegion(const Region &region, uint64_t page, DocumentWriter &writer);

} // namespace qxvw3::host

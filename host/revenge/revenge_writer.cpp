#include "revenge/revenge_writer.h"

#include <algorithm>
#include <ctime>

namespace qxvw3::revenge {

using host::Align;
using host::Page;
using host::Paragraph;
using host::ParagraphKind;
using host::Span;

namespace {

// The attributes that make a span's properties; marks count, levels and commands do not.
constexpr uint32_t kStyled = host::SpanBit(Span::kMark) | host::SpanBit(Span::kBold) | host::SpanBit(Span::kUnderline) | host::SpanBit(Span::kItalic) |
                             host::SpanBit(Span::kDoubleUnderline) | host::SpanBit(Span::kSubscript) | host::SpanBit(Span::kSuperscript);
// Beside the attributes in a span's key: the span names the paragraph's face; and (in the
// cache's key only) that face is the proportional one.
constexpr uint32_t kFaceBit = 1u << 31;
constexpr uint32_t kProseBit = 1u << 30;
static_assert((kStyled & (kFaceBit | kProseBit)) == 0);

double Inches(double twips) { return twips / RevengeWriter::kTwipsPerInch; }

librevenge::RVNGPropertyList SpanProperties(uint32_t on, const RevengeWriter::FaceInfo &face) {
    librevenge::RVNGPropertyList p;
    if (on & kFaceBit) {
        p.insert("style:font-name", face.name);
        p.insert("fo:font-size", face.points, librevenge::RVNG_POINT);
        p.insert("style:font-pitch", face.pitch);
        p.insert("style:font-family-generic", face.generic);
    }
    if (on & host::SpanBit(Span::kBold)) p.insert("fo:font-weight", "bold");
    if (on & host::SpanBit(Span::kItalic)) p.insert("fo:font-style", "italic");
    if (on & (host::SpanBit(Span::kUnderline) | host::SpanBit(Span::kDoubleUnderline))) {
        p.insert("style:text-underline-type", (on & host::SpanBit(Span::kDoubleUnderline)) ? "double" : "single");
        p.insert("style:text-underline-style", "solid");
    }
    // Attribute 11 nests inside 10: where both are on, the inner one shows.
    if (on & host::SpanBit(Span::kSuperscript)) p.insert("style:text-position", "super 58%");
    else if (on & host::SpanBit(Span::kSubscript)) p.insert("style:text-position", "sub 58%");
    if (on & host::SpanBit(Span::kMark)) p.insert("fo:background-color", "#ffff00");
    return p;
}


} // namespace

// The date of an input's last change, as ODF and EPUB take it.
std::string Iso8601(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // A time whose year does not fit struct tm gives an empty string, and StartDocument then
    // leaves the date out.
    if (::gmtime_r(&t, &tm) == nullptr) return {};
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buffer, n);
}

RevengeWriter::RevengeWriter(librevenge::RVNGTextInterface &document, const librevenge::RVNGPropertyList &metadata,
                             const host::WriterOptions &options, Faces faces)
    : doc_(document), metadata_(metadata), page_(options.page ? *options.page : host::ChoosePage(0)),
      font_(options.font), faces_(faces) {}

RevengeWriter::FaceInfo RevengeWriter::FixedFace(const host::Pitch &pitch) {
    return {"Liberation Mono", "modern", "fixed", pitch.fontPoints};
}

RevengeWriter::FaceInfo RevengeWriter::ProportionalFace() { return {"Liberation Serif", "roman", "variable", 12.0}; }

RevengeWriter::FaceInfo RevengeWriter::DocumentFace(const host::WriterOptions &options, const host::PageModel &page) {
    return options.font == host::Face::kProportional ? ProportionalFace() : FixedFace(page.pitch);
}

void RevengeWriter::StartDocument(const host::DocumentInfo &info) {
    doc_.startDocument(librevenge::RVNGPropertyList());
    librevenge::RVNGPropertyList meta(metadata_);
    // An mtime of 0 counts as unknown, and a dc:date supplied by the caller is kept.
    if (info.mtime != 0 && meta["dc:date"] == nullptr) {
        const std::string date = Iso8601(info.mtime);
        if (!date.empty()) meta.insert("dc:date", date.c_str());
    }
    // Some generators take the last list they are given as the whole: send one, and only one.
    librevenge::RVNGPropertyList::Iter it(meta);
    it.rewind();
    if (it.next()) doc_.setDocumentMetaData(meta);
}

void RevengeWriter::EndDocument() {
    // Closes from the inside out: paragraph, page span, document. A document that never had a page
    // has no span to close.
    if (paragraphOpen_) CloseParagraph();
    if (spanOpen_) doc_.closePageSpan();
    spanOpen_ = false;
    doc_.endDocument();
}

void RevengeWriter::StartPage(const Page &page) {
    SpanKey key;
    for (int side = 0; side < 2; ++side) {
        // Serial 0 stands for no region, so a real region needs another value to be told from
        // none.
        key.headers[side] = page.headers[side] != nullptr ? page.headers[side]->serial : 0;
        key.footers[side] = page.footers[side] != nullptr ? page.footers[side]->serial : 0;
    }
    // With equal serials on pages 1 to 3 and others on page 4, two spans are opened, at pages 1
    // and 4. The first page opens one even if it has no regions, as spanOpen_ is still false.
    if (spanOpen_ && key == span_) return;
    if (spanOpen_) doc_.closePageSpan();
    span_ = key;
    OpenPageSpan(page);
    // The new span starts on a page of its own.
    pendingBreak_ = false;
}

void RevengeWriter::OpenPageSpan(const Page &page) {
    librevenge::RVNGPropertyList p;
    // Already turned for landscape: the generators do not swap width and height themselves.
    p.insert("fo:page-width", Inches(page_.paperWidth), librevenge::RVNG_INCH);
    p.insert("fo:page-height", Inches(page_.paperHeight), librevenge::RVNG_INCH);
    p.insert("style:print-orientation", page_.landscape ? "landscape" : "portrait");
    for (const char *side : {"fo:margin-left", "fo:margin-right", "fo:margin-top", "fo:margin-bottom"})
        p.insert(side, Inches(page_.margin), librevenge::RVNG_INCH);
    doc_.openPageSpan(p);
    spanOpen_ = true;
    Regions(page.headers[0], page.headers[1], true, page.number);
    Regions(page.footers[0], page.footers[1], false, page.number);
}

void RevengeWriter::Regions(const host::Region *odd, const host::Region *even, bool header, uint64_t page) {
    if (odd == nullptr && even == nullptr) return;
    // Compares the pointers; both being null was ruled out above, so "all" always has a real
    // region.
    if (odd == even) {
        EmitRegion(odd, "all", header, page);
        return;
    }
    EmitRegion(odd, "odd", header, page);
    EmitRegion(even, "even", header, page);
}

void RevengeWriter::EmitRegion(const host::Region *region, const char *occurrence, bool header, uint64_t page) {
    librevenge::RVNGPropertyList p;
    p.insert("librevenge:occurrence", occurrence);
    if (header) doc_.openHeader(p);
    else doc_.openFooter(p);
    // The replay comes back into this writer's own OpenParagraph. While this flag is set, a
    // paragraph in the region cannot use up the pending page break or count as the page's body
    // paragraph.
    inRegion_ = true;
    if (region != nullptr) {
        host::ReplayRegion(*region, page, *this);
    } else {
        // The side without one: an empty paragraph, so that no generator drops the region.
        Paragraph empty;
        empty.kind = header ? ParagraphKind::kHeader : ParagraphKind::kFooter;
        OpenParagraph(empty);
        CloseParagraph();
    }
    inRegion_ = false;
    if (header) doc_.closeHeader();
    else doc_.closeFooter();
}

// Sends nothing, because the span may continue on the next page; StartPage or EndDocument closes
// it.
void RevengeWriter::EndPage(const Page &) {}

void RevengeWriter::PageBreak() {
    // A page with nothing on it but commands still is a page of the document.
    if (!pageHasParagraph_) {
        // Not one of the document's paragraphs: the page model does not count it.
        Paragraph empty;
        empty.kind = ParagraphKind::kEmptyLine;
        if (paragraphOpen_) CloseParagraph();
        Open(empty, false);
        CloseParagraph();
    }
    pendingBreak_ = true;
    pageHasParagraph_ = false;
}

void RevengeWriter::OpenParagraph(const Paragraph &p) {
    if (paragraphOpen_) CloseParagraph();
    const bool counted = p.kind == ParagraphKind::kBody || p.kind == ParagraphKind::kEmptyLine;
    Open(p, counted && page_.Fixed(bodyParagraphs_++));
}

void RevengeWriter::Open(const Paragraph &p, bool fixed) {
    switch (p.kind) {
    case ParagraphKind::kCommand:
    case ParagraphKind::kComment:
    case ParagraphKind::kRuler:
        hiddenParagraph_ = true;
        paragraphOpen_ = true;
        return;
    case ParagraphKind::kHeader:
    case ParagraphKind::kFooter:
    case ParagraphKind::kBody:
    case ParagraphKind::kEmptyLine: break;
    }
    const bool region = p.kind == ParagraphKind::kHeader || p.kind == ParagraphKind::kFooter;
    // The layout's columns at the page's pitch, from the text area's left edge (the module's
    // margin 0). Kept on the paper: a column at least between the indents and the boundary.
    const double width = page_.TextWidth();
    const double column = page_.pitch.columnTwips;
    const double left = std::clamp(page_.Scaled(p.left), 0.0, width - column);
    const double boundary = std::clamp(page_.Scaled(host::kPageWidth - p.right), left + column, width);
    const double first = std::clamp(page_.Scaled(p.first), 0.0, boundary - column);
    librevenge::RVNGPropertyList props;
    props.insert("fo:margin-left", Inches(left), librevenge::RVNG_INCH);
    props.insert("fo:margin-right", Inches(width - boundary), librevenge::RVNG_INCH);
    props.insert("fo:text-indent", Inches(region || p.continued ? 0 : first - left), librevenge::RVNG_INCH);
    if (region) {
        switch (p.align) {
        case Align::kLeft: props.insert("fo:text-align", "left"); break;
        case Align::kRight: props.insert("fo:text-align", "right"); break;
        case Align::kCenter: props.insert("fo:text-align", "center"); break;
        case Align::kNone: break;
        }
    } else if (!inRegion_) {
        if (pendingBreak_) props.insert("fo:break-before", "page");
        pendingBreak_ = false;
        pageHasParagraph_ = true;
    }
    doc_.openParagraph(props);
    const bool prose = font_ == host::Face::kProportional && !fixed;
    face_ = prose ? ProportionalFace() : FixedFace(page_.pitch);
    proseFace_ = prose;
    // The package's default style names the document's face; a generator of the caller's none.
    spanFace_ = faces_ == Faces::kSpans || (font_ == host::Face::kProportional && fixed);
    paragraphOpen_ = true;
    hiddenParagraph_ = false;
    hiddenSpans_ = 0;
    attributes_ = 0;
    afterBlank_ = false;
}

void RevengeWriter::CloseParagraph() {
    if (!paragraphOpen_) return;
    paragraphOpen_ = false;
    if (hiddenParagraph_) {
        hiddenParagraph_ = false;
        return;
    }
    // Must come before closeSpan, so that the waiting text lands inside the span it was written
    // under.
    FlushText();
    if (rvngSpanOpen_) doc_.closeSpan();
    rvngSpanOpen_ = false;
    rvngSpan_ = 0;
    attributes_ = 0;
    hiddenSpans_ = 0;
    doc_.closeParagraph();
}

void RevengeWriter::OpenSpan(Span span, int) {
    if (span == Span::kCommand || span == Span::kRuler) ++hiddenSpans_;
    else attributes_ |= host::SpanBit(span);
}

void RevengeWriter::CloseSpan(Span span) {
    if (span == Span::kCommand || span == Span::kRuler) {
        if (hiddenSpans_ > 0) --hiddenSpans_;
    } else {
        attributes_ &= ~host::SpanBit(span);
    }
}

void RevengeWriter::SyncSpan() {
    const uint32_t wanted = (attributes_ & kStyled) | (spanFace_ ? kFaceBit : 0);
    if (wanted == rvngSpan_) return;
    FlushText();
    if (rvngSpanOpen_) doc_.closeSpan();
    rvngSpanOpen_ = wanted != 0;
    rvngSpan_ = wanted;
    if (rvngSpanOpen_) doc_.openSpan(SpanList(wanted));
}

const librevenge::RVNGPropertyList &RevengeWriter::SpanList(uint32_t wanted) {
    // The face is the fixed one at the page's pitch, or the proportional one: with the face bit,
    // which of the two is part of the key.
    const uint32_t key = wanted | ((wanted & kFaceBit) != 0 && proseFace_ ? kProseBit : 0);
    for (const SpanListEntry &e : spanLists_)
        if (e.key == key) return e.list;
    spanLists_.push_back({key, SpanProperties(wanted, face_)});
    return spanLists_.back().list;
}

void RevengeWriter::FlushText() {
    if (text_.empty()) return;
    const librevenge::RVNGString text(text_.c_str());
    text_.clear();
    doc_.insertText(text);
}

void RevengeWriter::Text(std::string_view utf8) {
    if (!paragraphOpen_ || Hidden() || utf8.empty()) return;
    SyncSpan();
    text_.append(utf8);
    afterBlank_ = false;
}

void RevengeWriter::Space() {
    if (!paragraphOpen_ || Hidden()) return;
    SyncSpan();
    // Formats such as ODF collapse a run of blanks in text to one. Three calls therefore put one
    // blank in text_, flush it, and send insertSpace twice. A change of attributes does not end
    // the run.
    if (afterBlank_) {
        FlushText();
        doc_.insertSpace();
    } else {
        text_.push_back(' ');
        afterBlank_ = true;
    }
}

// Going through Text ends a run of blanks, so an ordinary blank after it is written as text again.
void RevengeWriter::HardSpace() { Text("\xC2\xA0"); }

void RevengeWriter::PageNumber(uint64_t) {
    if (!paragraphOpen_ || Hidden()) return;
    SyncSpan();
    FlushText();
    if (pageField_.empty()) {
        pageField_.insert("librevenge:field-type", "text:page-number");
        pageField_.insert("style:num-format", "1");
    }
    doc_.insertField(pageField_);
    afterBlank_ = false;
}

std::string ContentIdentifier(const uint8_t *bytes, std::size_t size) {
    // Two 64-bit FNV-1a hashes from different offsets, the second also over the length: an
    // identifier, not a check against tampering.
    uint64_t a = 0xcbf29ce484222325ull, b = 0x84222325cbf29ce4ull;
    constexpr uint64_t kPrime = 0x100000001b3ull;
    // Both hashes read the same bytes, the second with a constant added modulo 256. With size 0
    // the loop does not touch bytes, and the result depends on the start values and the length
    // alone.
    for (std::size_t i = 0; i < size; ++i) {
        a = (a ^ bytes[i]) * kPrime;
        b = (b ^ static_cast<uint8_t>(bytes[i] + 0x5b)) * kPrime;
    }
    for (int i = 0; i < 8; ++i) b = (b ^ ((size >> (8 * i)) & 0xff)) * kPrime;
    uint8_t u[16];
    for (int i = 0; i < 8; ++i) {
        // The highest byte comes first, taken by shifts, so the text is the same whatever the
        // machine's byte order.
        u[i] = static_cast<uint8_t>(a >> (56 - 8 * i));
        u[8 + i] = static_cast<uint8_t>(b >> (56 - 8 * i));
    }
    // A version-8 (custom) UUID of the variant of RFC 9562.
    u[6] = static_cast<uint8_t>((u[6] & 0x0f) | 0x80);
    // The two masks overwrite six bits, four in u[6] and two in u[8], which leaves 122 bits from
    // the hashes.
    u[8] = static_cast<uint8_t>((u[8] & 0x3f) | 0x80);
    static const char kHex[] = "0123456789abcdef";
    std::string out = "urn:uuid:";
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[u[i] >> 4]);
        out.push_back(kHex[u[i] & 15]);
    }
    return out;
}

} // namespace qxvw3::revenge

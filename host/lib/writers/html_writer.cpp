#include "lib/writers/html_writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/charset/charset.h"
#include "lib/charset/scan.h"
#include "lib/document/page_model.h"

namespace qxvw3::host {

namespace {

// The style sheet, in parts: the body's width and the print size come from the page model.
// One column of the document is 1ch of a fixed-pitch face; the faces listed all advance 0.6em.
constexpr const char *kStyle = R"(html { font-family: 'Liberation Mono', 'DejaVu Sans Mono', 'Courier New', monospace; }
body { margin: 2em auto; padding: 0 1ch; line-height: 1.3; }
p { margin-top: 0; margin-bottom: 0; white-space: pre-wrap; overflow-wrap: break-word; }
p.empty { min-height: 1.3em; }
div.drawn { overflow-x: auto; overflow-y: hidden; line-height: 1.15; }
div.drawn p { width: max-content; overflow-wrap: normal; }
div.drawn p.empty { min-height: 1.15em; }
div.page-break { break-after: page; page-break-after: always; border-top: 1px dashed #aaa; margin: 1em 0; }
div.page-header { margin-bottom: 1.3em; }
div.page-footer { margin-top: 1.3em; }
.header, .footer { color: #555; }
.align-left { text-align: left; }
.align-right { text-align: right; }
.align-center { text-align: center; }
.mark { background: #ff8; }
.attr-12 { text-decoration: underline double; }
)";
constexpr const char *kProseStyle = ".prose { font-family: 'Liberation Sans', 'DejaVu Sans', Arial, sans-serif; }\n";

// v in decimal at o; returns its end. Lengths in points are mostly below 1000.
char *PutUnsigned(char *o, uint32_t v) {
    if (v >= 1000) return std::to_chars(o, o + 10, v).ptr;
    if (v >= 100) {
        *o++ = static_cast<char>('0' + v / 100);
        v %= 100;
        *o++ = static_cast<char>('0' + v / 10);
    } else if (v >= 10) {
        *o++ = static_cast<char>('0' + v / 10);
    }
    *o++ = static_cast<char>('0' + v % 10);
    return o;
}

// A length in twips as points, at most two decimals ("7.2pt", "-36pt"), at o; returns its end.
// A twip is five hundredths of a point: the hundredths are five times what is left of 20.
char *PutPoints(char *o, int32_t twips) {
    uint32_t t = static_cast<uint32_t>(twips);
    if (twips < 0) {
        *o++ = '-';
        t = 0u - t;
    }
    o = PutUnsigned(o, t / 20);
    if (const uint32_t f = t % 20 * 5; f != 0) {
        *o++ = '.';
        *o++ = static_cast<char>('0' + f / 10);
        if (f % 10 != 0) *o++ = static_cast<char>('0' + f % 10);
    }
    *o++ = 'p';
    *o++ = 't';
    return o;
}

// A length in twips as columns of the layout grid, 144 twips each, at most two decimals ("5ch",
// "0.5ch", "-3ch"), at o; returns its end.
char *PutColumns(char *o, int64_t twips) {
    if (twips < 0) {
        *o++ = '-';
        twips = -twips;
    }
    const auto hundredths = static_cast<uint64_t>((twips * 100 + kTwipsPerColumn / 2) / kTwipsPerColumn);
    o = std::to_chars(o, o + 20, hundredths / 100).ptr;
    if (const auto f = static_cast<unsigned>(hundredths % 100); f != 0) {
        *o++ = '.';
        *o++ = static_cast<char>('0' + f / 10);
        if (f % 10 != 0) *o++ = static_cast<char>('0' + f % 10);
    }
    *o++ = 'c';
    *o++ = 'h';
    return o;
}

// A layout's width from its left indent to its right boundary, in twips; a column at least.
int64_t LayoutWidth(int32_t left, int32_t right) {
    const int64_t width = int64_t{kPageWidth} - right - left;
    return width < kTwipsPerColumn ? kTwipsPerColumn : width;
}

char *PutText(char *o, std::string_view s) {
    std::memcpy(o, s.data(), s.size());
    return o + s.size();
}

using Markup = HtmlWriter::Markup;
constexpr Markup MakeMarkup(std::string_view s) {
    Markup m{};
    if (s.size() > sizeof m.text) throw "markup too long for its stores";
    for (std::size_t i = 0; i < s.size(); ++i) m.text[i] = s[i];
    m.size = s.size();
    return m;
}

constexpr Markup kSpanClose = MakeMarkup("</span>");
// By Span; kLevel's class carries its value and is written apart.
constexpr Markup kSpanOpens[] = {
    MakeMarkup("<span class=\"command\">"), MakeMarkup("<span class=\"ruler\">"), MakeMarkup("<span class=\"mark\">"),
    MakeMarkup(""),        MakeMarkup("<b>"),   MakeMarkup("<u>"),
    MakeMarkup("<i>"),     MakeMarkup("<span class=\"attr-12\">"),
    MakeMarkup("<sub>"),   MakeMarkup("<sup>"),
};
constexpr Markup kSpanCloses[] = {
    kSpanClose,           kSpanClose,           kSpanClose,       kSpanClose,           MakeMarkup("</b>"),
    MakeMarkup("</u>"),   MakeMarkup("</i>"),   kSpanClose,       MakeMarkup("</sub>"), MakeMarkup("</sup>"),
};
constexpr Markup kLevelOpen = MakeMarkup("<span class=\"level-");
constexpr Markup kPageNumberOpen = MakeMarkup("<span class=\"page-number\">");
constexpr Markup kEmptyLine = MakeMarkup("<p class=\"empty\">");
constexpr Markup kCommand = MakeMarkup("<div class=\"command\">");
constexpr Markup kRuler = MakeMarkup("<div class=\"ruler\">");
constexpr Markup kParagraphClose = MakeMarkup("</p>\n");
constexpr Markup kRegionParagraphClose = MakeMarkup("</p>");
constexpr Markup kDivClose = MakeMarkup("</div>\n");
constexpr Markup kPageHeader = MakeMarkup("<div class=\"page-header\">");
constexpr Markup kPageFooter = MakeMarkup("<div class=\"page-footer\">");
constexpr Markup kPageBreak = MakeMarkup("<div class=\"page-break\"></div>\n");
constexpr Markup kDrawnOpen = MakeMarkup("<div class=\"drawn\">\n");
constexpr Markup kProseParagraphClose = MakeMarkup("</span></p>\n");

const char *AlignClass(Align a) {
    switch (a) {
    case Align::kLeft: return " align-left";
    case Align::kRight: return " align-right";
    case Align::kCenter: return " align-center";
    case Align::kNone: break;
    }
    return "";
}

// A byte that needs an entity, as the entity: its text from the lowest byte up, its length in
// the top byte.
constexpr uint64_t Packed(std::string_view e) {
    uint64_t v = uint64_t{e.size()} << 56;
    for (std::size_t i = 0; i < e.size(); ++i) v |= uint64_t{static_cast<uint8_t>(e[i])} << (8 * i);
    return v;
}
char *PutEntity(char c, char *o) {
    uint64_t e;
    switch (c) {
    case '&': e = Packed("&amp;"); break;
    case '<': e = Packed("&lt;"); break;
    case '>': e = Packed("&gt;"); break;
    default: e = Packed("&quot;"); break;
    }
    std::memcpy(o, &e, sizeof e);
    return o + (e >> 56);
}

using Scan = scan::Native;

// The bytes of a block that need an entity.
Scan::Flags Entities(Scan::Bytes v) {
    return (Scan::Equal(v, '&') | Scan::Equal(v, '<')) | (Scan::Equal(v, '>') | Scan::Equal(v, '"'));
}

// Where the first of the eight bytes in v (from the lowest) is one that needs an entity; 8 if
// none is.
int FirstEntity(uint64_t v) {
    // The upper eight are zero bytes, which need none.
    return std::countr_zero(Scan::Mask(Entities(Scan::FromWord(v))) | 0x100u);
}

// The r bytes (1 to 7) at p, from the lowest byte up, zero above them (a zero byte needs no
// entity), read without touching a byte past them.
uint64_t LoadFew(const char *p, std::size_t r) {
    if (r >= 4) {
        uint32_t a, b;
        std::memcpy(&a, p, sizeof a);
        std::memcpy(&b, p + r - 4, sizeof b);
        return a | uint64_t{b} << (8 * (r - 4));
    }
    const auto byte = [&](std::size_t i) { return uint64_t{static_cast<uint8_t>(p[i])} << (8 * i); };
    return byte(0) | byte(r / 2) | byte(r - 1);
}

// [p, end) of the text that starts at begin, escaped at o, which has room for six bytes per byte
// and 16; returns its end. Whole blocks are stored as they are and kept up to the first byte
// that needs an entity.
char *EscapeInto(const char *p, const char *end, const char *begin, char *o) {
    while (end - p >= 16) {
        const Scan::Bytes v = Scan::Load(p);
        Scan::Store(o, v);
        const unsigned bits = Scan::Mask(Entities(v));
        if (bits == 0) {
            p += 16;
            o += 16;
            continue;
        }
        const int k = std::countr_zero(bits);
        p += k;
        o += k;
        o = PutEntity(*p++, o);
    }
    // Eight at a time, the last few padded with zero bytes.
    while (p != end) {
        const auto r = static_cast<std::size_t>(end - p);
        std::size_t n = 8;
        uint64_t v;
        if (r >= 8) {
            std::memcpy(&v, p, sizeof v);
        } else {
            n = r;
            if (end - begin >= 8) {
                // The last eight bytes of the text, those before p shifted out.
                std::memcpy(&v, end - 8, sizeof v);
                v >>= 8 * (8 - r);
            } else {
                v = LoadFew(p, r);
            }
        }
        std::memcpy(o, &v, sizeof v);
        const auto k = static_cast<std::size_t>(FirstEntity(v));
        if (k >= n) {
            p += n;
            o += n;
            continue;
        }
        p += k;
        o += k;
        o = PutEntity(*p++, o);
    }
    return o;
}

} // namespace

void HtmlWriter::Put(const Markup &m) {
    char *o = out_->Room(sizeof m.text);
    std::memcpy(o, m.text, sizeof m.text);
    out_->Commit(o + m.size);
}

void HtmlWriter::Escaped(std::string_view s) {
    // In pieces that fit the output's room at six bytes a byte.
    constexpr std::size_t kPiece = 4096;
    const char *p = s.data(), *const end = p + s.size();
    while (p != end) {
        const char *stop = end - p > static_cast<std::ptrdiff_t>(kPiece) ? p + kPiece : end;
        char *o = out_->Room(6 * static_cast<std::size_t>(stop - p) + 16);
        out_->Commit(EscapeInto(p, stop, s.data(), o));
        p = stop;
    }
}

void HtmlWriter::Escaping(const ByteDecoder *decoder) {
    escaping_ = decoder->Replacing({{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}});
    source_ = decoder;
}

void HtmlWriter::TextBytes(const ByteRun &run) {
    // Once per document: out of the way of the runs.
    if (run.decoder != source_) [[unlikely]] Escaping(run.decoder);
    // A run is at most a batch of the layer's (4 KiB), which fits the output's room.
    const auto n = static_cast<std::size_t>(run.end - run.begin);
    out_->Commit(escaping_.Decode(run.begin, run.end, out_->Room(escaping_.maxBytes() * n + ByteDecoder::kSlack)));
}

void HtmlWriter::EndDrawn() {
    if (drawn_) Put(kDivClose);
    drawn_ = false;
}

void HtmlWriter::StartDocument(const DocumentInfo &info) {
    source_ = nullptr; // a document's runs come from its own layer's decoder
    for (Recording &r : recordings_) r = Recording{}; // and its regions from its layer
    paragraphs_ = 0;
    drawn_ = false;
    const PageModel *const page = options_.page.get();
    out_->Write("<!DOCTYPE html>\n<html lang=\"");
    Escaped(options_.lang.empty() ? std::string_view("en") : std::string_view(options_.lang));
    out_->Write("\">\n<head>\n<meta charset=\"utf-8\"/>\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n<title>");
    // The given title, else the document's first line, else the file's name without its
    // directory. The name is bytes from the command line, and so may the options be: what is not
    // UTF-8 in them becomes U+FFFD.
    std::string_view given = options_.title;
    if (given.empty() && page != nullptr) given = page->firstLine;
    std::string name;
    if (given.empty()) {
        const std::size_t slash = info.name.rfind('/');
        name = slash == std::string::npos ? info.name : info.name.substr(slash + 1);
        given = name;
    }
    const auto valid = [](std::string_view bytes) {
        Decoder utf8("UTF-8");
        std::string text;
        for (const char c : bytes) utf8.Put(static_cast<uint8_t>(c), text);
        utf8.Flush(text);
        return text;
    };
    Escaped(valid(given));
    out_->Write("</title>\n");
    if (!options_.author.empty()) {
        out_->Write("<meta name=\"author\" content=\"");
        Escaped(valid(options_.author));
        out_->Write("\"/>\n");
    }
    out_->Write("<style>\n");
    out_->Write(kStyle);
    if (options_.font == Face::kProportional) out_->Write(kProseStyle);
    if (page != nullptr) {
        // As wide as the widest layout, and no wider than the screen; printed at the page model's
        // pitch on its paper.
        char buffer[256];
        char *o = buffer;
        if (page->widest > 0) {
            o = PutText(o, "body { max-width: ");
            o = PutColumns(o, int64_t{page->widest} * kTwipsPerColumn);
            o = PutText(o, "; }\n");
        }
        o = PutText(o, "@page { size: ");
        o = PutPoints(o, page->paperWidth);
        *o++ = ' ';
        o = PutPoints(o, page->paperHeight);
        o = PutText(o, "; margin: ");
        o = PutPoints(o, page->margin);
        o = PutText(o, "; }\n@media print { body { max-width: none; margin: 0; padding: 0; font-size: ");
        // In hundredths of a point ("7.2"): not every library formats a double with a precision.
        const auto hundredths = static_cast<uint32_t>(std::lround(page->pitch.fontPoints * 100));
        o = PutUnsigned(o, hundredths / 100);
        if (const uint32_t f = hundredths % 100; f != 0) {
            *o++ = '.';
            *o++ = static_cast<char>('0' + f / 10);
            if (f % 10 != 0) *o++ = static_cast<char>('0' + f % 10);
        }
        o = PutText(o, "pt; } div.drawn { overflow: visible; } div.page-break { border: 0; margin: 0; } }\n");
        out_->Write(std::string_view(buffer, static_cast<std::size_t>(o - buffer)));
    }
    out_->Write(options_.commands ? ".command, .ruler { display: block; color: #888; }\n"
                                  : ".command, .ruler { display: none; }\n");
    out_->Write("</style>\n</head>\n<body>\n");
}

void HtmlWriter::EndDocument() {
    EndDrawn();
    out_->Write("</body>\n</html>\n");
}

void HtmlWriter::Replay(const Region &region, uint64_t page) {
    // A region the layer did not name (serial 0) is replayed each time.
    if (region.serial == 0 || recording_ != nullptr) {
        ReplayRegion(region, page, *this);
        return;
    }
    Recording *r = nullptr;
    for (Recording &c : recordings_)
        if (c.region == &region && c.serial == region.serial) r = &c;
    if (r == nullptr) {
        r = &recordings_[0];
        for (Recording &c : recordings_)
            if (c.used < r->used) r = &c;
        r->region = nullptr;
        r->numbers.clear();
        if (capture_ == nullptr) capture_ = std::make_unique<StringOutput>();
        Output *const out = out_;
        out_ = capture_.get();
        recording_ = r;
        ReplayRegion(region, page, *this);
        recording_ = nullptr;
        out_ = out;
        std::string &text = capture_->text();
        r->text.assign(text);
        text.clear();
        r->close = close_;
        r->region = &region;
        r->serial = region.serial;
    }
    r->used = ++replays_;
    std::size_t from = 0;
    for (const std::size_t at : r->numbers) {
        out_->Write(std::string_view(r->text).substr(from, at - from));
        char *o = out_->Room(24);
        out_->Commit(std::to_chars(o, o + 24, page).ptr);
        from = at;
    }
    out_->Write(std::string_view(r->text).substr(from));
    close_ = r->close; // as the replay left it
}

void HtmlWriter::StartPage(const Page &page) {
    if (page.header == nullptr) return;
    EndDrawn();
    Put(kPageHeader);
    Replay(*page.header, page.number);
    Put(kDivClose);
}

void HtmlWriter::EndPage(const Page &page) {
    if (page.footer == nullptr) return;
    EndDrawn();
    Put(kPageFooter);
    Replay(*page.footer, page.number);
    Put(kDivClose);
}

void HtmlWriter::PageBreak() {
    EndDrawn();
    Put(kPageBreak);
}

void HtmlWriter::OpenParagraph(const Paragraph &p) {
    Layout layout{p.left, p.right, 0, 0, p.kind, Align::kNone, Setting::kFixedProse};
    if (p.kind == ParagraphKind::kBody || p.kind == ParagraphKind::kEmptyLine) {
        // A run of column-dependent paragraphs is one drawn block.
        const bool fixed = options_.page != nullptr && options_.page->Fixed(paragraphs_++);
        if (fixed != drawn_) Put(fixed ? kDrawnOpen : kDivClose);
        drawn_ = fixed;
        if (fixed) layout.setting = Setting::kDrawn;
        else if (options_.font == Face::kProportional) layout.setting = Setting::kProportionalProse;
    }
    switch (p.kind) {
    case ParagraphKind::kBody:
        // Wrapping as the int arithmetic it stands for.
        layout.indent = p.continued ? 0 : static_cast<int32_t>(int64_t{p.first} - p.left);
        layout.level = p.level;
        close_ = layout.setting == Setting::kProportionalProse ? &kProseParagraphClose : &kParagraphClose;
        break;
    case ParagraphKind::kEmptyLine:
        Put(kEmptyLine);
        close_ = &kParagraphClose;
        return;
    case ParagraphKind::kCommand:
    case ParagraphKind::kComment:
        Put(kCommand);
        close_ = &kDivClose;
        return;
    case ParagraphKind::kRuler:
        Put(kRuler);
        close_ = &kDivClose;
        return;
    case ParagraphKind::kHeader:
    case ParagraphKind::kFooter:
        layout.align = p.align;
        close_ = &kRegionParagraphClose;
        break;
    }
    // A document has few layouts: each one's tag is made once and copied.
    const uint32_t hash = static_cast<uint32_t>(layout.left) * 0x9E3779B1u + static_cast<uint32_t>(layout.right) * 0x85EBCA77u +
                          static_cast<uint32_t>(layout.indent) * 0xC2B2AE3Du + static_cast<uint32_t>(layout.level) * 0x27D4EB2Fu +
                          static_cast<uint32_t>(layout.kind) * 0x165667B1u + static_cast<uint32_t>(layout.align) +
                          static_cast<uint32_t>(layout.setting) * 0x61C88647u;
    OpenTag &tag = openTags_[hash >> 26];
    static_assert(kOpenTags == 64);
    if (tag.size == 0 || !(tag.layout == layout)) {
        char *o = tag.text;
        if (layout.kind == ParagraphKind::kBody) {
            *o++ = '<';
            *o++ = 'p';
            if (layout.level != 0) {
                o = PutText(o, " class=\"level-");
                o = std::to_chars(o, o + 12, layout.level).ptr;
                *o++ = '"';
            }
            o = PutText(o, " style=\"margin-left:");
            o = PutColumns(o, layout.left);
            // Prose wraps to the screen; a drawn block's lines are as long as they are, up to
            // the layout, and it scrolls.
            o = PutText(o, ";max-width:");
            o = PutColumns(o, LayoutWidth(layout.left, layout.right));
            o = PutText(o, ";text-indent:");
            o = PutColumns(o, layout.indent);
        } else {
            o = PutText(o, layout.kind == ParagraphKind::kHeader ? "<p class=\"header" : "<p class=\"footer");
            o = PutText(o, AlignClass(layout.align));
            o = PutText(o, "\" style=\"margin-left:");
            o = PutColumns(o, layout.left);
            o = PutText(o, ";max-width:");
            o = PutColumns(o, LayoutWidth(layout.left, layout.right));
        }
        *o++ = '"';
        *o++ = '>';
        if (layout.setting == Setting::kProportionalProse) o = PutText(o, "<span class=\"prose\">");
        tag.layout = layout;
        tag.size = static_cast<std::size_t>(o - tag.text);
    }
    char *o = out_->Room(sizeof tag.text);
    std::memcpy(o, tag.text, sizeof tag.text);
    out_->Commit(o + tag.size);
}

void HtmlWriter::CloseParagraph() {
    if (close_ != nullptr) Put(*close_);
}

void HtmlWriter::OpenSpan(Span span, int value) {
    if (span == Span::kLevel) {
        char *o = out_->Room(64);
        std::memcpy(o, kLevelOpen.text, sizeof kLevelOpen.text);
        o = std::to_chars(o + kLevelOpen.size, o + 48, value).ptr;
        *o++ = '"';
        *o++ = '>';
        out_->Commit(o);
        return;
    }
    Put(kSpanOpens[static_cast<int>(span)]);
}

void HtmlWriter::CloseSpan(Span span) { Put(kSpanCloses[static_cast<int>(span)]); }

void HtmlWriter::PageNumber(uint64_t page) {
    if (recording_ != nullptr) {
        // Left out of the recording, put in at each replay.
        Put(kPageNumberOpen);
        recording_->numbers.push_back(capture_->text().size());
        Put(kSpanClose);
        return;
    }
    char *o = out_->Room(64);
    std::memcpy(o, kPageNumberOpen.text, sizeof kPageNumberOpen.text);
    o = std::to_chars(o + kPageNumberOpen.size, o + 56, page).ptr;
    std::memcpy(o, kSpanClose.text, 8);
    out_->Commit(o + kSpanClose.size);
}

} // namespace qxvw3::host

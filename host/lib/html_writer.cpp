#include "lib/html_writer.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "lib/charset.h"

namespace qxvw3::host {

namespace {

constexpr const char *kStyle = R"(body { max-width: 612pt; margin: 2em auto; font-family: "Courier New", monospace; line-height: 1.3; }
p { margin-top: 0; margin-bottom: 0; white-space: pre-wrap; }
p.empty { min-height: 1.3em; }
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

// A length in twips as points, at most two decimals ("7.2pt", "-36pt"), written where it is used.
struct Points {
    char text[32];
    std::size_t size;
    explicit Points(int32_t twips) {
        const int64_t hundredths = int64_t{twips} * 5; // twips / 20 * 100
        const int64_t a = hundredths < 0 ? -hundredths : hundredths;
        char *p = text;
        if (hundredths < 0) *p++ = '-';
        p = std::to_chars(p, text + sizeof text, a / 100).ptr;
        if (const int64_t f = a % 100; f != 0) {
            *p++ = '.';
            *p++ = static_cast<char>('0' + f / 10);
            if (f % 10 != 0) *p++ = static_cast<char>('0' + f % 10);
        }
        *p++ = 'p';
        *p++ = 't';
        size = static_cast<std::size_t>(p - text);
    }
    operator std::string_view() const { return {text, size}; }
};

struct SpanElement {
    const char *open;
    const char *close;
};
// By Span; kLevel's class carries its value and is written apart.
constexpr SpanElement kSpanElements[] = {
    {"<span class=\"command\">", "</span>"}, {"<span class=\"ruler\">", "</span>"},
    {"<span class=\"mark\">", "</span>"},    {"", "</span>"},
    {"<b>", "</b>"},                         {"<u>", "</u>"},
    {"<i>", "</i>"},                         {"<span class=\"attr-12\">", "</span>"},
    {"<sub>", "</sub>"},                     {"<sup>", "</sup>"},
};

const char *AlignClass(Align a) {
    switch (a) {
    case Align::kLeft: return " align-left";
    case Align::kRight: return " align-right";
    case Align::kCenter: return " align-center";
    case Align::kNone: break;
    }
    return "";
}

// Whether any of the eight bytes in v is one that needs an entity: a zero byte of v ^ c for one
// of them (the test may see one above a real one, never one where there is none).
bool NeedsEntity(uint64_t v) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
    uint64_t any = 0;
    for (const uint64_t c : {uint64_t{'&'}, uint64_t{'<'}, uint64_t{'>'}, uint64_t{'"'}}) {
        const uint64_t x = v ^ (c * kOnes);
        any |= (x - kOnes) & ~x;
    }
    return (any & kTops) != 0;
}

} // namespace

void HtmlWriter::Escaped(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t from = 0;
    for (std::size_t i = 0; i < n;) {
        // Eight bytes at a time past text that needs no entity.
        uint64_t v;
        while (n - i >= 8) {
            std::memcpy(&v, s.data() + i, sizeof v);
            if (NeedsEntity(v)) break;
            i += 8;
        }
        std::size_t end = i + 8;
        if (n - i < 8) {
            // The last few, padded with zero bytes, which need none (text holds none).
            v = 0;
            std::memcpy(&v, s.data() + i, n - i);
            if (!NeedsEntity(v)) break;
            end = n;
        }
        for (; i < end; ++i) {
            const char *entity = nullptr;
            switch (s[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            default: continue;
            }
            out_.Write(s.substr(from, i - from));
            out_.Write(entity);
            from = i + 1;
        }
    }
    // A single character, as most of a command line's come, is cheaper as one byte.
    if (n - from == 1) out_.Put(s[from]);
    else if (n > from) out_.Write(s.substr(from));
}

void HtmlWriter::TextBytes(const ByteRun &run) {
    if (run.decoder != source_) {
        escaping_ = run.decoder->Replacing({{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}});
        source_ = run.decoder;
    }
    // A run is at most a batch of the layer's (4 KiB), which fits the output's room.
    const auto n = static_cast<std::size_t>(run.end - run.begin);
    out_.Commit(escaping_.Decode(run.begin, run.end, out_.Room(escaping_.maxBytes() * n + ByteDecoder::kSlack)));
}

void HtmlWriter::StartDocument(const DocumentInfo &info) {
    source_ = nullptr; // a document's runs come from its own layer's decoder
    out_.Write("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\"/>\n<title>");
    // The file's name without its directory. It is bytes from the command line: what is not
    // UTF-8 in it becomes U+FFFD.
    const std::size_t slash = info.name.rfind('/');
    const std::string name = slash == std::string::npos ? info.name : info.name.substr(slash + 1);
    Decoder utf8("UTF-8");
    std::string title;
    for (const char c : name) utf8.Put(static_cast<uint8_t>(c), title);
    utf8.Flush(title);
    Escaped(title);
    out_.Write("</title>\n<style>\n");
    out_.Write(kStyle);
    out_.Write(options_.commands ? ".command, .ruler { display: block; color: #888; }\n"
                                 : ".command, .ruler { display: none; }\n");
    out_.Write("</style>\n</head>\n<body>\n");
}

void HtmlWriter::EndDocument() { out_.Write("</body>\n</html>\n"); }

void HtmlWriter::StartPage(const Page &page) {
    if (page.header == nullptr) return;
    out_.Write("<div class=\"page-header\">");
    ReplayRegion(*page.header, page.number, *this);
    out_.Write("</div>\n");
}

void HtmlWriter::EndPage(const Page &page) {
    if (page.footer == nullptr) return;
    out_.Write("<div class=\"page-footer\">");
    ReplayRegion(*page.footer, page.number, *this);
    out_.Write("</div>\n");
}

void HtmlWriter::PageBreak() { out_.Write("<div class=\"page-break\"></div>\n"); }

void HtmlWriter::OpenParagraph(const Paragraph &p) {
    switch (p.kind) {
    case ParagraphKind::kBody:
        out_.Write("<p");
        if (p.level != 0) {
            out_.Write(" class=\"level-");
            out_.Write(std::to_string(p.level));
            out_.Put('"');
        }
        out_.Write(" style=\"margin-left:");
        out_.Write(Points(p.left));
        out_.Write(";margin-right:");
        out_.Write(Points(p.right));
        out_.Write(";text-indent:");
        out_.Write(Points(p.continued ? 0 : p.first - p.left));
        out_.Write("\">");
        close_ = "</p>\n";
        break;
    case ParagraphKind::kEmptyLine:
        out_.Write("<p class=\"empty\">");
        close_ = "</p>\n";
        break;
    case ParagraphKind::kCommand:
    case ParagraphKind::kComment:
        out_.Write("<div class=\"command\">");
        close_ = "</div>\n";
        break;
    case ParagraphKind::kRuler:
        out_.Write("<div class=\"ruler\">");
        close_ = "</div>\n";
        break;
    case ParagraphKind::kHeader:
    case ParagraphKind::kFooter:
        out_.Write(p.kind == ParagraphKind::kHeader ? "<p class=\"header" : "<p class=\"footer");
        out_.Write(AlignClass(p.align));
        out_.Write("\" style=\"margin-left:");
        out_.Write(Points(p.left));
        out_.Write(";margin-right:");
        out_.Write(Points(p.right));
        out_.Write("\">");
        close_ = "</p>";
        break;
    }
}

void HtmlWriter::CloseParagraph() { out_.Write(close_); }

void HtmlWriter::OpenSpan(Span span, int value) {
    if (span == Span::kLevel) {
        out_.Write("<span class=\"level-");
        out_.Write(std::to_string(value));
        out_.Write("\">");
        return;
    }
    out_.Write(kSpanElements[static_cast<int>(span)].open);
}

void HtmlWriter::CloseSpan(Span span) { out_.Write(kSpanElements[static_cast<int>(span)].close); }

void HtmlWriter::PageNumber(uint64_t page) {
    out_.Write("<span class=\"page-number\">");
    out_.Write(std::to_string(page));
    out_.Write("</span>");
}

} // namespace qxvw3::host

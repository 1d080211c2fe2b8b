/*
 * Turns a document's events into one HTML page, written to out_ as they arrive. Accessors such as
 * attrs(), level() and region() give the current state; before inline output Prepare opens a
 * paragraph if none is open, then brings the stack open_ in line with what Wanted() asks for.
 * Commands and rulers that stand between paragraphs bypass Prepare and get a div. Paragraph ends,
 * page breaks and the end of the document go through CloseParagraph, which empties the stack
 * before the paragraph's own end tag. OnBegin has to run first and OnEnd last, since they write
 * the page's frame.
 */
#include "lib/html_renderer.h"

#include <algorithm>

namespace qxvw3::host {

namespace {

// Attributes 2, 4, 8, 12, 10, 11. The documents use code 24 (attribute 11) for raised text such as
// "21st" and "m2", code 25 (attribute 10) for lowered text such as "CO2".
struct AttrElement {
    const char *tag;
    const char *cls;
};
// Indexed by the number passed to AttrOn, so the order matters and the table needs an entry for
// every index below kAttrCount.
constexpr AttrElement kAttrElements[6] = {{"b", ""}, {"u", ""}, {"i", ""}, {"span", "attr-12"}, {"sub", ""}, {"sup", ""}};

// Goes out without Escaped, so it must stay free of '<' and '&' for the page to parse as XML.
constexpr const char *kStyle = R"(body { max-width: 612pt; margin: 2em auto; font-family: "Courier New", monospace; line-height: 1.3; }
p { margin-top: 0; margin-bottom: 0; }
p.empty { min-height: 1.3em; }
div.page-break { break-after: page; page-break-after: always; border-top: 1px dashed #aaa; margin: 1em 0; }
.header, .footer { display: block; color: #555; }
.align-left { text-align: left; }
.align-right { text-align: right; }
.align-center { text-align: center; }
.mark { background: #ff8; }
.attr-12 { text-decoration: underline double; }
.page-number { font-style: italic; }
)";

// A length in twips as points, at most two decimals ("7.2pt", "-36pt").
std::string Points(int32_t twips) {
    // A twip is 5 hundredths of a point, so the integer is exact; 64 bits keep the product and the
    // negation below from overflowing.
    const int64_t hundredths = int64_t{twips} * 5; // twips / 20 * 100
    const int64_t a = hundredths < 0 ? -hundredths : hundredths;
    std::string s = std::to_string(a / 100);
    // The sign is added by hand because a / 100 can be 0: -10 twips give a = 50 and "-0.5pt".
    if (hundredths < 0) s.insert(s.begin(), '-');
    // 144 twips leave f = 20 and give "7.2pt"; 1 twip leaves f = 5 and gives "0.05pt".
    if (const int64_t f = a % 100; f != 0) {
        s += '.';
        s += static_cast<char>('0' + f / 10);
        if (f % 10 != 0) s += static_cast<char>('0' + f % 10);
    }
    return s + "pt";
}

} // namespace

void HtmlRenderer::Escaped(std::string_view s) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char *entity = nullptr;
        switch (s[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        // Continues the for loop, so plain bytes gather from `from` on and go out in one write
        // before the next entity or at the end. Bytes of multi-byte UTF-8 characters never match a
        // case.
        default: continue;
        }
        out_.Write(s.substr(from, i - from));
        out_.Write(entity);
        from = i + 1;
    }
    out_.Write(s.substr(from));
}

void HtmlRenderer::OnBegin(const DocumentInfo &info) {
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
    // Commands and rulers are in the page either way; the option only changes whether they
    // display.
    out_.Write(options_.commands ? ".command, .ruler { display: block; color: #888; }\n"
                                 : ".command, .ruler { display: none; }\n");
    out_.Write("</style>\n</head>\n<body>\n");
}

// Lists elements outermost first. A command hides the header or footer class. The level test needs
// paragraphLevel_ of the current paragraph, so OpenParagraph must have run.
std::vector<HtmlRenderer::Element> HtmlRenderer::Wanted() const {
    std::vector<Element> w;
    if (inCommand()) {
        w.push_back({"span", "command"});
    } else if (region() != Region::kNone) {
        std::string cls = region() == Region::kHeader ? "header" : "footer";
        switch (align()) {
        case Align::kLeft: cls += " align-left"; break;
        case Align::kRight: cls += " align-right"; break;
        case Align::kCenter: cls += " align-center"; break;
        case Align::kNone: break;
        }
        w.push_back({"span", std::move(cls)});
    }
    if (markOpen()) w.push_back({"span", "mark"});
    if (level() != paragraphLevel_) w.push_back({"span", "level-" + std::to_string(level())});
    for (int i = 0; i < kAttrCount; ++i)
        if (AttrOn(i)) w.push_back({kAttrElements[i].tag, kAttrElements[i].cls});
    return w;
}

void HtmlRenderer::OpenParagraph() {
    paragraph_ = true;
    paragraphLevel_ = level();
    out_.Write("<p");
    if (paragraphLevel_ != 0) {
        out_.Write(" class=\"level-");
        out_.Write(std::to_string(paragraphLevel_));
        out_.Put('"');
    }
    out_.Write(" style=\"margin-left:");
    out_.Write(Points(indentLeft()));
    out_.Write(";margin-right:");
    out_.Write(Points(rightIndent()));
    out_.Write(";text-indent:");
    // CSS counts text-indent from the left margin: left 1440 and first 720 give -720 twips, a
    // hanging "-36pt".
    out_.Write(Points(indentFirst() - indentLeft()));
    out_.Write("\">");
}

void HtmlRenderer::CloseTo(std::size_t depth) {
    // Once elements are closed, the remembered state no longer describes open_. Without this
    // reset, text in an unchanged state after a new paragraph or a ruler would lose its elements.
    if (open_.size() > depth) prepared_ = ~uint64_t{0};
    while (open_.size() > depth) {
        out_.Write("</");
        out_.Write(open_.back().tag);
        out_.Put('>');
        open_.pop_back();
    }
}

void HtmlRenderer::CloseParagraph() {
    if (!paragraph_) return;
    CloseTo(0);
    out_.Write("</p>\n");
    paragraph_ = false;
}

void HtmlRenderer::Prepare() {
    if (!paragraph_) OpenParagraph();
    // Most characters come in the state of the one before: then nothing opens or closes.
    const uint64_t state = uint64_t{attrs()} | uint64_t{markOpen()} << 8 | uint64_t(level()) << 9 |
                           uint64_t(paragraphLevel_) << 13 | uint64_t{inCommand()} << 17 |
                           uint64_t(region()) << 18 | uint64_t(align()) << 20;
    if (state == prepared_) return;
    prepared_ = state;
    wanted_ = Wanted();
    // Keep the open elements up to the first that is no longer wanted; open what is missing.
    std::size_t keep = 0;
    while (keep < open_.size() && std::find(wanted_.begin(), wanted_.end(), open_[keep]) != wanted_.end()) ++keep;
    // With b and u open and b switched off, keep is 0: both close and u opens again below.
    CloseTo(keep);
    for (Element &e : wanted_) {
        if (std::find(open_.begin(), open_.end(), e) != open_.end()) continue;
        out_.Put('<');
        out_.Write(e.tag);
        if (!e.cls.empty()) {
            out_.Write(" class=\"");
            out_.Write(e.cls);
            out_.Put('"');
        }
        out_.Put('>');
        // Moving out of wanted_ is fine, as it is rebuilt before its next use.
        open_.push_back(std::move(e));
    }
}

void HtmlRenderer::OnText(std::string_view utf8) {
    Prepare();
    Escaped(utf8);
}

void HtmlRenderer::OnSpace() {
    Prepare();
    out_.Put(' ');
}

void HtmlRenderer::OnHardSpace() {
    Prepare();
    // A numeric reference, because XML does not predefine &nbsp;.
    out_.Write("&#160;");
}

void HtmlRenderer::OnPageNumber(uint64_t page) {
    Prepare();
    // Closed at once, so this span never enters open_.
    out_.Write("<span class=\"page-number\">");
    out_.Write(std::to_string(page));
    out_.Write("</span>");
}

// A command line before any text of a paragraph stands between paragraphs, so that the
// paragraph it introduces takes the layout the command selects.
void HtmlRenderer::OnCommandBegin() {
    // Inside a paragraph the first command text makes Prepare open the span, since Wanted() checks
    // inCommand().
    if (paragraph_) return;
    blockCommand_ = true;
    out_.Write("<div class=\"command\">");
}

void HtmlRenderer::OnCommandText(std::string_view utf8) {
    // In the div Prepare must not run: it would open a paragraph there, with the layout from
    // before the command.
    if (!blockCommand_) Prepare();
    Escaped(utf8);
}

void HtmlRenderer::OnCommandEnd() {
    // An inline command's span is closed by a later Prepare or by the paragraph end.
    if (!blockCommand_) return;
    blockCommand_ = false;
    out_.Write("</div>\n");
}

void HtmlRenderer::OnRuler(std::string_view utf8) {
    if (paragraph_) {
        // Keeps the ruler out of attribute and mark elements; the next text opens them again.
        CloseTo(0);
        out_.Write("<span class=\"ruler\">");
        Escaped(utf8);
        out_.Write("</span>");
    } else {
        out_.Write("<div class=\"ruler\">");
        Escaped(utf8);
        out_.Write("</div>\n");
    }
}

void HtmlRenderer::OnParagraphEnd(ParagraphEnd kind) {
    CloseParagraph();
    if (kind == ParagraphEnd::kEmptyLine) out_.Write("<p class=\"empty\"></p>\n");
}

void HtmlRenderer::OnPageBreak() {
    // A p element cannot contain a div, so the paragraph ends first.
    CloseParagraph();
    out_.Write("<div class=\"page-break\"></div>\n");
}

void HtmlRenderer::OnEnd() {
    CloseParagraph();
    out_.Write("</body>\n</html>\n");
}

} // namespace qxvw3::host

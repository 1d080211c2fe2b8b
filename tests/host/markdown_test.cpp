// The Markdown writer: the exact Markdown for small documents, through the real module and the
// document layer (and by calling the writer where the layer sends nothing like it); and cmark, a
// real CommonMark consumer, reading back the same characters with the same attributes and the same
// paragraphs for the samples and for random documents; laid out, the drawn blocks as code blocks
// holding exactly the lines `vw3 text` lays them out in, for the paragraphs the page model marks
// (the writer judges them itself as they come).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/documents.h"
#include "lib/driver/conversion.h"
#include "lib/document/document_layer.h"
#include "lib/document/layered_sink.h"
#include "lib/document/page_model.h"
#include "lib/writers/markdown_writer.h"
#include "lib/writers/text_writer.h"
#include "lib/driver/module.h"
#include "lib/output/output.h"
#include "tests/host/random_document.h"
#include "tests/host/tool_runner.h"

namespace qxvw3::hosttest {
namespace {

using namespace qxvw3::host;
using namespace std::string_literals; // documents hold zero bytes

// Tests the Markdown writer in two ways: exact cases compare its output with literal text, and the
// others have cmark render it and compare the HTML with what the layer sent. Convert runs one
// conversion whose events Tee passes to the writer, to a Recorder and to DrawnLines. The Recorder
// builds a Shape from the events, HtmlShape builds one from cmark's HTML, and the two must be
// equal. For laid-out runs a PageModel scanned beforehand says which paragraphs belong in code
// blocks, and DrawnLines collects their text.
const std::string kSamples = QXVW3_SOURCE_DIR "/samples/";
const std::string kExpected = QXVW3_SOURCE_DIR "/tests/host/expected/";

std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

// ---- What the layer sent, and what cmark made of the Markdown, in one form ----------------------

// Attributes of a character, as the letters that show them.
enum Attr : unsigned {
    // Each value is one bit, and the bit's position is the index of its letter in kLetters in
    // Shape::Chars: kSub = 16 is bit 4, shown as "v". Reordering the values means reordering the
    // letters.
    kB = 1,     // bold, <strong>
    kI = 2,     // italic, <em>
    kU = 4,     // underline, <u>
    kD = 8,     // double underline, <u style="...double">
    kSub = 16,  // <sub>
    kSup = 32,  // <sup>
    kMark = 64, // <mark>
    kCode = 128 // a command shown, <code>
};

// The blocks ("p", "hr") and, in each, every character that is not a blank, with the attributes
// it has: "{bi}" before a character whose attributes differ from the one before it. Blanks are
// left out: the writer moves them across the edges of emphasis, and a renderer collapses them.
class Shape {
  public:
    // Starting a block puts attrs_ back to 0, so a block's text never depends on the one before
    // it. Two bold paragraphs "a" and "b" give "p:{b}a" and "p:{b}b" on two lines.
    void Block(const char *kind) {
        if (!text_.empty()) text_ += '\n';
        text_ += kind;
        text_ += ':';
        attrs_ = 0;
    }
    void Chars(std::string_view utf8, unsigned attrs) {
        for (std::size_t i = 0; i < utf8.size();) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            // Takes the length from the lead byte without checking the rest. A sequence cut off by
            // the end is not read past it, because substr stops at the end of the view.
            const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
            const std::string_view ch = utf8.substr(i, n);
            i += n;
            // The no-break space has to go as well: the writer turns blanks and hard spaces into
            // &nbsp;, while the Recorder does not record Space or HardSpace. Keeping it would
            // leave the HTML side with extra characters.
            if (ch == " " || ch == "\t" || ch == "\n" || ch == "\r" || ch == "\f" || ch == "\xC2\xA0") continue;
            // The change is written only when a visible character follows, so an attribute around
            // nothing, or around blanks, leaves no trace. Going back to plain text writes "{}": a
            // bold "b" between two plain letters gives "a{b}b{}c".
            if (attrs != attrs_) {
                text_ += '{';
                static const char kLetters[] = "biudv^mc";
                for (unsigned b = 0; b < 8; ++b)
                    if ((attrs & (1u << b)) != 0) text_ += kLetters[b];
                text_ += '}';
                attrs_ = attrs;
            }
            text_ += ch;
        }
    }
    const std::string &str() const { return text_; }

  private:
    std::string text_;
    unsigned attrs_ = 0;
};

// Maps a span to its bit in Attr. Commands and rulers share kCode, since both are shown as code. A
// level has no bit because the writer does not show levels, so a level span must not change the
// shape on the event side either.
unsigned AttrOf(Span s) {
    switch (s) {
    case Span::kBold: return kB;
    case Span::kItalic: return kI;
    case Span::kUnderline: return kU;
    case Span::kDoubleUnderline: return kD;
    case Span::kSubscript: return kSub;
    case Span::kSuperscript: return kSup;
    case Span::kMark: return kMark;
    case Span::kCommand:
    case Span::kRuler: return kCode;
    case Span::kLevel: break;
    }
    return 0;
}

// The shape of what the layer sends, as a reader would see it: the pages' headers and footers
// at their edges, a block per paragraph and page break, commands only when shown. With a page
// model, the paragraphs it marks as column-dependent are left out (they are code blocks).
class Recorder : public DocumentWriter {
  public:
    explicit Recorder(bool commands, const PageModel *page = nullptr) : commands_(commands), page_(page) {}
    const Shape &shape() const { return shape_; }

    void StartPage(const Page &page) override {
        // The region's paragraphs come back into this same object. They are of the header or
        // footer kind, so OpenParagraph gives each a "p" block and counted_ does not move.
        if (page.header != nullptr) ReplayRegion(*page.header, page.number, *this);
    }
    void EndPage(const Page &page) override {
        if (page.footer != nullptr) ReplayRegion(*page.footer, page.number, *this);
    }
    void PageBreak() override { shape_.Block("hr"); }
    void OpenParagraph(const Paragraph &p) override {
        attrs_ = 0;
        hidden_ = false;
        commandBlock_ = false;
        drawn_ = false;
        // The order of the tests matters: counted_ goes up only for body and empty-line
        // paragraphs, and that count is the index Fixed is asked with. DrawnLines counts the same
        // way. Counting a command or header paragraph too would shift all later answers.
        if (page_ != nullptr && (p.kind == ParagraphKind::kBody || p.kind == ParagraphKind::kEmptyLine) &&
            page_->Fixed(counted_++)) {
            // Leaves before a block is begun, and Chars drops the text until the next
            // OpenParagraph clears drawn_. The paragraph is missing from the shape altogether,
            // just as HtmlShape keeps code blocks out of its own.
            drawn_ = true;
            return;
        }
        switch (p.kind) {
        case ParagraphKind::kCommand:
        case ParagraphKind::kComment:
        case ParagraphKind::kRuler:
            hidden_ = !commands_;
            // The block is begun by the first text in Chars, not here, so a shown command
            // paragraph without text adds no empty "p:" to the shape.
            commandBlock_ = commands_; // a block once it has text
            attrs_ = kCode;
            break;
        default: shape_.Block("p"); break;
        }
    }
    void OpenSpan(Span s, int) override {
        // Hides the text of a command that stands inside a paragraph. CloseSpan may simply clear
        // the flag again, because command spans do not nest in the layer's stream.
        if ((s == Span::kCommand || s == Span::kRuler) && !commands_) hidden_ = true;
        attrs_ |= AttrOf(s);
    }
    void CloseSpan(Span s) override {
        if (s == Span::kCommand || s == Span::kRuler) hidden_ = false;
        // One bit per kind is enough, as the layer never has the same span open twice.
        attrs_ &= ~AttrOf(s);
    }
    void Text(std::string_view utf8) override { Chars(utf8); }
    // Goes through Chars like text, so the digits carry the attributes in force, as in the bold or
    // italic page number of the emphasis cases.
    void PageNumber(uint64_t page) override { Chars(std::to_string(page)); }

  private:
    void Chars(std::string_view utf8) {
        if (hidden_ || drawn_) return;
        // Only a shown command paragraph that has had no text yet gets here with the flag set. It
        // is cleared at once, so further pieces of text stay in the same block.
        if (commandBlock_) {
            shape_.Block("p");
            commandBlock_ = false;
        }
        shape_.Chars(utf8, attrs_);
    }
    const bool commands_;
    const PageModel *page_;
    std::size_t counted_ = 0;
    Shape shape_;
    unsigned attrs_ = 0;
    bool hidden_ = false, commandBlock_ = false, drawn_ = false;
};

// Both writers on one layer.
class Tee : public DocumentWriter {
  public:
    // Keeps references, so both writers must outlive the Tee. Each event goes to a first and then
    // to b. A Tee may itself be b, which is how Convert reaches three receivers.
    Tee(DocumentWriter &a, DocumentWriter &b) : a_(a), b_(b) {}
    void StartDocument(const DocumentInfo &i) override { a_.StartDocument(i); b_.StartDocument(i); }
    void EndDocument() override { a_.EndDocument(); b_.EndDocument(); }
    void StartPage(const Page &p) override { a_.StartPage(p); b_.StartPage(p); }
    void EndPage(const Page &p) override { a_.EndPage(p); b_.EndPage(p); }
    void PageBreak() override { a_.PageBreak(); b_.PageBreak(); }
    void OpenParagraph(const Paragraph &p) override { a_.OpenParagraph(p); b_.OpenParagraph(p); }
    void CloseParagraph() override { a_.CloseParagraph(); b_.CloseParagraph(); }
    void OpenSpan(Span s, int v) override { a_.OpenSpan(s, v); b_.OpenSpan(s, v); }
    void CloseSpan(Span s) override { a_.CloseSpan(s); b_.CloseSpan(s); }
    void Text(std::string_view t) override { a_.Text(t); b_.Text(t); }
    void Space() override { a_.Space(); b_.Space(); }
    void HardSpace() override { a_.HardSpace(); b_.HardSpace(); }
    void PageNumber(uint64_t n) override { a_.PageNumber(n); b_.PageNumber(n); }

  private:
    DocumentWriter &a_, &b_;
};

// Appends the UTF-8 form of a code point, without checking that it is a valid one. For 0x2003:
// 0x2003 >> 12 is 2, giving E2; the middle six bits are 0, giving 80; the last six are 3, giving
// 83.
void AppendUtf8(uint32_t cp, std::string &s) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The text of an HTML text node: cmark writes only these references in it.
std::string Unescaped(std::string_view html) {
    // Moves past each reference it has replaced, so the text is decoded once only: "&amp;lt;"
    // gives "&lt;" and not "<".
    std::string text;
    for (std::size_t i = 0; i < html.size(); ++i) {
        bool found = false;
        for (const auto &[ref, c] : {std::pair<std::string_view, char>{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
                                     {"&quot;", '"'}}) {
            if (html.substr(i, ref.size()) != ref) continue;
            text += c;
            // One less than the reference's length, as the loop's own ++i steps over its last
            // character.
            i += ref.size() - 1;
            found = true;
            break;
        }
        if (!found) text += html[i];
    }
    return text;
}

// The shape of cmark's HTML. Every element it may hold is one the writer means: any other (a
// heading, a list, a link, a line break, a code block unless code is given) lands in unexpected.
// With code, each code block's text goes there, and not into the shape.
Shape HtmlShape(const std::string &html, std::string &unexpected, std::vector<std::string> *code = nullptr) {
    Shape shape;
    struct Open {
        std::string name;
        unsigned attr;
    };
    // The attribute elements now open, outermost first; attrs is the union of their bits. The p
    // and hr tags never get in here.
    std::vector<Open> open;
    unsigned attrs = 0;
    std::string text;
    // Hands over the text gathered so far with the attributes it was read under. It must run
    // before attrs changes or a block begins, or the text would get the wrong attributes or land
    // in the wrong block.
    auto flush = [&] {
        shape.Chars(text, attrs);
        text.clear();
    };
    for (std::size_t i = 0; i < html.size();) {
        // Skipped without a flush, so the writer's guard "<!---->" leaves no trace and the text on
        // both sides stays one run. The search from i + 4 also finds the end of an empty comment,
        // whose "-->" begins right there.
        if (html.compare(i, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", i + 4);
            i = end == std::string::npos ? html.size() : end + 3;
            continue;
        }
        // Must come before the general tag branch, which would report "pre" as unexpected and read
        // "code" as a command shown. Without a code vector that is what should happen, as a code
        // block is then an error.
        if (code != nullptr && html.compare(i, 11, "<pre><code>") == 0) {
            flush();
            const std::size_t end = html.find("</code></pre>", i);
            if (end == std::string::npos) {
                unexpected += html.substr(i);
                break;
            }
            // 11 is the length of "<pre><code>" and 13, below, that of "</code></pre>".
            code->push_back(Unescaped(std::string_view(html).substr(i + 11, end - i - 11)));
            i = end + 13;
            continue;
        }
        if (html[i] == '<') {
            flush();
            // A tag with no ">" takes the rest of the input and ends the loop.
            const std::size_t end = html.find('>', i);
            const std::string tag = html.substr(i, end == std::string::npos ? std::string::npos : end - i + 1);
            i = end == std::string::npos ? html.size() : end + 1;
            const bool closing = tag.size() > 1 && tag[1] == '/';
            std::size_t n = closing ? 2 : 1;
            std::string name;
            while (n < tag.size() && std::isalnum(static_cast<unsigned char>(tag[n]))) name += tag[n++];
            unsigned attr = 0;
            // The name alone decides, except for u, where the word "double" in the tag's style
            // tells the double underline from the single one.
            if (name == "strong") attr = kB;
            else if (name == "em") attr = kI;
            else if (name == "u") attr = tag.find("double") != std::string::npos ? kD : kU;
            else if (name == "sub") attr = kSub;
            else if (name == "sup") attr = kSup;
            else if (name == "mark") attr = kMark;
            else if (name == "code") attr = kCode;
            else if (name == "p" || name == "hr") {
                // A closing p adds nothing, since the next block's start ends the one before. The
                // name stops at the first character that is no letter or digit, so "<hr />" is
                // read as "hr".
                if (!closing) shape.Block(name.c_str());
                continue;
            } else {
                unexpected += tag;
                continue;
            }
            if (!closing) {
                open.push_back({name, attr});
                attrs |= attr;
                continue;
            }
            // Looks from the innermost element outwards and removes one by name. For u the name is
            // all there is to go by: its closing tag does not say which underline it ends. A
            // closing tag with no match removes nothing.
            for (std::size_t k = open.size(); k-- > 0;) {
                if (open[k].name != name) continue;
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
                break;
            }
            // Built again from the elements still open instead of clearing one bit, so in
            // "<em>a<em>b</em>c</em>" the "c" stays italic.
            attrs = 0;
            for (const Open &o : open) attrs |= o.attr;
            continue;
        }
        if (html[i] == '&') {
            const std::size_t end = html.find(';', i);
            if (end == std::string::npos) {
                unexpected += html.substr(i);
                break;
            }
            // Four named references and the numeric ones are decoded: "&#x2003;" has the name
            // "#x2003", whose digits are read in base 16. Any other name goes to unexpected, so a
            // reference that is not handled here fails the test instead of vanishing.
            const std::string name = html.substr(i + 1, end - i - 1);
            i = end + 1;
            if (name == "amp") text += '&';
            else if (name == "lt") text += '<';
            else if (name == "gt") text += '>';
            else if (name == "quot") text += '"';
            else if (name.size() > 2 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X'))
                AppendUtf8(static_cast<uint32_t>(std::stoul(name.substr(2), nullptr, 16)), text);
            else if (name.size() > 1 && name[0] == '#')
                AppendUtf8(static_cast<uint32_t>(std::stoul(name.substr(1))), text);
            else unexpected += "&" + name + ";";
            continue;
        }
        text += html[i++];
    }
    flush();
    return shape;
}

// cmark, looked up on PATH; empty when it is not there.
std::string CmarkPath() { return OnPath({"cmark"}); }

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave the helper and let the test run on. It belongs at the top of a test body.
#define REQUIRE_CMARK()                                                                            \
    if (CmarkPath().empty()) GTEST_SKIP() << "cmark (the CommonMark reference renderer) is not on PATH"

// cmark --unsafe's HTML for markdown.
std::string Cmark(const std::string &markdown) {
    ScratchDir dir;
    const std::string file = dir / "in.md";
    WriteFile(file, markdown);
    // Without --unsafe cmark leaves raw HTML out, and the u, sub, sup and mark elements would be
    // missing from the shape.
    const Result r = Run(CmarkPath(), {"--unsafe", file});
    // EXPECT and not ASSERT, as the ASSERT macros work only in functions that return void. After a
    // failure the output goes back as it is.
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
}

// The lines the text writer lays the page model's column-dependent paragraphs out in, one after
// the other: what the Markdown's code blocks must hold between them.
class DrawnLines : public DocumentWriter {
  public:
    // text_ is bound to out_, so out_ has to stay declared before it: members are built in the
    // order of their declaration. The page model is held by reference and must outlive this
    // object.
    DrawnLines(const PageModel &page, bool commands) : page_(page), text_(out_, TextOptions(commands)) {}
    const std::string &lines() const { return lines_; }

    void OpenParagraph(const Paragraph &p) override {
        // Counts as Recorder::OpenParagraph does, command and region paragraphs left out, so that
        // both ask the model about the same paragraph.
        drawn_ = (p.kind == ParagraphKind::kBody || p.kind == ParagraphKind::kEmptyLine) && page_.Fixed(counted_++);
        if (drawn_) text_.OpenParagraph(p);
    }
    void CloseParagraph() override {
        if (!drawn_) return;
        // Closing the paragraph gives its wrapped lines. They are moved to lines_ and the output
        // emptied, so the next drawn paragraph adds its own lines only.
        text_.CloseParagraph();
        lines_ += out_.text();
        out_.text().clear();
        drawn_ = false;
    }
    void OpenSpan(Span s, int v) override {
        if (drawn_) text_.OpenSpan(s, v);
    }
    void CloseSpan(Span s) override {
        if (drawn_) text_.CloseSpan(s);
    }
    void Text(std::string_view t) override {
        if (drawn_) text_.Text(t);
    }
    void Space() override {
        if (drawn_) text_.Space();
    }
    void HardSpace() override {
        if (drawn_) text_.HardSpace();
    }
    void PageNumber(uint64_t n) override {
        if (drawn_) text_.PageNumber(n);
    }

  private:
    static WriterOptions TextOptions(bool commands) {
        WriterOptions o;
        o.commands = commands;
        return o;
    }
    const PageModel &page_;
    StringOutput out_;
    TextWriter text_;
    std::size_t counted_ = 0;
    bool drawn_ = false;
    std::string lines_;
};

// One conversion's result: the Markdown to be judged, and two descriptions of what it should
// contain, taken from the same events. The writer has no part in making the last two.
struct Conversion {
    std::string markdown;
    std::string layerShape; // what the layer sent
    std::string drawnLines; // laid out: the text lines of the column-dependent paragraphs
};

// With laidOut, as vw3 converts: drawn blocks judged by the writer as it goes, and checked
// against the page model's marks. Else every paragraph as prose.
Conversion Convert(const std::vector<uint8_t> &doc, bool commands = false, const std::string &charset = "CP437",
                   bool laidOut = false) {
    auto file = InputFile::FromBytes(doc, "doc");
    StringOutput out;
    WriterOptions options;
    options.commands = commands;
    std::unique_ptr<PageModel> page;
    // A pass of its own over the document, with the same charset and command setting as the
    // conversion below, since its marks are looked up by paragraph index and the two passes must
    // see the same paragraphs.
    if (laidOut) page = std::make_unique<PageModel>(ScanPageModel(TheModule(), *file, charset, commands));
    MarkdownWriter laidOutWriter(out, options);
    MarkdownParagraphs proseWriter(out, options);
    // Both writers exist, but only the chosen one receives events. The cast gives the two arms of
    // the conditional a common type, so the reference is to the writer itself.
    DocumentWriter &writer = laidOut ? static_cast<DocumentWriter &>(laidOutWriter) : proseWriter;
    Recorder recorder(commands, page.get());
    // DrawnLines needs some model to refer to even when nothing is laid out. The Recorder gets a
    // null pointer in that case and treats every paragraph as prose.
    static const PageModel kNoPage;
    DrawnLines drawn(page != nullptr ? *page : kNoPage, commands);
    Tee both(recorder, drawn);
    Tee tee(writer, both);
    DocumentLayer layer(tee, charset, commands);
    // The qualifier is needed: the Convert defined here is found first and hides the one in host.
    host::Convert(TheModule(), *file, layer);
    return {out.text(), recorder.shape().str(), drawn.lines()};
}

// cmark reads back what the layer sent: the same blocks, characters and attributes, and nothing
// Markdown made up.
void ExpectCmarkReadsTheLayer(const Conversion &c, const std::string &what) {
    const std::string html = Cmark(c.markdown);
    std::string unexpected;
    // No code vector is passed, so a paragraph that cmark took for a code block ends up in
    // unexpected and fails the second check.
    const Shape shape = HtmlShape(html, unexpected);
    EXPECT_EQ(shape.str(), c.layerShape) << what << "\n--- markdown:\n" << c.markdown << "--- html:\n" << html;
    EXPECT_EQ(unexpected, "") << what << "\n--- markdown:\n" << c.markdown << "--- html:\n" << html;
}

// The same, laid out: the prose as above, and the code blocks holding, one after the other,
// exactly the text lines of the column-dependent paragraphs.
void ExpectCmarkReadsTheLaidOutLayer(const Conversion &c, const std::string &what) {
    const std::string html = Cmark(c.markdown);
    std::string unexpected;
    std::vector<std::string> code;
    const Shape shape = HtmlShape(html, unexpected, &code);
    // The blocks are joined before they are compared, so only the lines and their order count
    // here, not how the writer split them into blocks.
    std::string joined;
    for (const std::string &block : code) joined += block;
    EXPECT_EQ(shape.str(), c.layerShape) << what << "\n--- markdown:\n" << c.markdown << "--- html:\n" << html;
    EXPECT_EQ(joined, c.drawnLines) << what << "\n--- markdown:\n" << c.markdown << "--- html:\n" << html;
    EXPECT_EQ(unexpected, "") << what << "\n--- markdown:\n" << c.markdown << "--- html:\n" << html;
}

// ---- The exact Markdown -------------------------------------------------------------------------

struct Case {
    // what names the case in a failure message, doc is the raw document and markdown the complete
    // expected output. Most cases leave out commands and so run with commands hidden.
    const char *what;
    std::string doc;
    std::string markdown;
    bool commands = false;
};

// A ruler: "\" in column left, "/" in column right, ended by code 20.
std::string Ruler(int left, int right) {
    // Columns count from 0 and right is the last one: Ruler(4, 10) is eleven characters,
    // "----\-----/". Needs 0 <= left < right.
    std::string r(static_cast<std::size_t>(right + 1), '-');
    r[static_cast<std::size_t>(left)] = '\\';
    r[static_cast<std::size_t>(right)] = '/';
    return "\xFA" + r + "\x14\r\n";
}

void CheckExact(const std::vector<Case> &cases) {
    // Converts with laidOut false, so MarkdownParagraphs writes every paragraph as prose and no
    // column of blanks turns one into a code block.
    for (const Case &c : cases) EXPECT_EQ(Convert(Bytes(c.doc), c.commands).markdown, c.markdown) << c.what;
}

// The cases sit in a function so that the exact test and the cmark test share one table, built at
// the first call.
const std::vector<Case> &EmphasisCases() {
    // Code 18 toggles bold and code 29 italic. The guard "<!---->" appears where a delimiter would
    // otherwise touch a letter: in CommonMark "h_i_j" holds no emphasis, since "_" does not open
    // inside a word, but after the comment's ">" it does. Between a bracket and a quotation mark
    // no guard is expected.
    static const std::vector<Case> cases = {
        {"bold and italic as emphasis", "a \x12" "bold\x12 and \x1d" "italic\x1d words\x14\r\n",
         "a **bold** and _italic_ words\n"},
        {"over several words", "\x12two bold\x12 \x1dthree italic words\x1d\x14\r\n",
         "**two bold** _three italic words_\n"},
        {"a span that starts at a blank opens after it", "word\x12 bold\x12 end\x14\r\n", "word **bold** end\n"},
        {"a span that ends at a blank closes before it", "\x12" "bold \x12" "end\x14\r\n", "**bold** end\n"},
        {"blanks at both edges, several of them", "a\x1d  b  \x1d" "c\x14\r\n", "a&nbsp; _b_&nbsp; c\n"},
        {"a span that stops only at a blank goes on across it", "\x12" "a\x12 \x12" "b\x12\x14\r\n", "**a b**\n"},
        {"inside a word: a guard keeps the delimiters working", "ab\x12" "cd\x12" "ef gh\x1di\x1dj\x14\r\n",
         "ab<!---->**cd**<!---->ef gh<!---->_i_<!---->j\n"},
        {"punctuation inside, letters outside", "x\x12\"q\"\x12y\x14\r\n", "x<!---->**\"q\"**<!---->y\n"},
        {"punctuation inside and outside needs no guard", "(\x12\"q\"\x12).\x14\r\n", "(**\"q\"**).\n"},
        {"a letter that is not ASCII next to a delimiter", "caf\x82\x12s\x12\x82\x14\r\n",
         "caf\xC3\xA9<!---->**s**<!---->\xC3\xA9\n"},
        {"nested", "\x12" "a \x1d" "b\x1d c\x12\x14\r\n", "**a _b_ c**\n"},
        {"both on one word: the runs do not merge", "\x12\x1d" "both\x1d\x12 x\x14\r\n", "**_both_** x\n"},
        {"overlapping: italic closed and reopened around the end of bold", "\x12" "a\x1d" "b\x12" "c\x1d\x14\r\n",
         "**a<!---->_b_**_c_\n"},
        {"emphasis on a hard space and on the page number", "\x12\x16\x12 \x1d\x00\x1d\x14\r\n"s,
         "**&nbsp;** _1_\n"},
        {"emphasis around text that starts with a Unicode blank (byte 255)", "a \x12\xFFx\x12\x14\r\n",
         "a **&nbsp;x**\n"},
        {"an attribute with nothing in it leaves nothing", "a\x12\x12 b\x14\r\n", "a b\n"},
    };
    return cases;
}

TEST(MarkdownWriter, Emphasis) { CheckExact(EmphasisCases()); }

const std::vector<Case> &InlineHtmlForTheOtherAttributesCases() {
    // In the nesting case the underline starts inside bold and outlives it. HTML cannot overlap,
    // so the layer closes and reopens the underline, and the output is "**a<u>b</u>**<u>c</u>"
    // with "b" carrying both attributes.
    static const std::vector<Case> cases = {
        {"underline, double underline, sub- and superscript",
         "\x1fu\x1f \x1c" "dd\x1c CO\x19" "2\x19 21\x18st\x18\x14\r\n",
         "<u>u</u> <u style=\"text-decoration-style:double\">dd</u> CO<sub>2</sub> 21<sup>st</sup>\n"},
        {"a mark from code 7 to the paragraph's end, bold inside it", "x \x07y \x12z\x12\x14\r\nw\x14\r\n",
         "x <mark>y **z**</mark>\n\nw\n"},
        {"emphasis and HTML nest as the layer sends them", "\x12" "a\x1f" "b\x12" "c\x1f\x14\r\n",
         "**a<u>b</u>**<u>c</u>\n"},
        {"levels are not shown", "\x04Head\x14\r\nbody \x05more\x03\x14\r\n", "Head\n\nbody more\n"},
    };
    return cases;
}

TEST(MarkdownWriter, InlineHtmlForTheOtherAttributes) { CheckExact(InlineHtmlForTheOtherAttributesCases()); }

const std::vector<Case> &EscapesCases() {
    // Characters that mean something only at a line's start are escaped only there. "1990. A year"
    // becomes "1990\. A year", as digits, a full stop and a blank would start a list, while "1990
    // was a year" stays as it is. The page-number case gets there in two pieces: the number 1 from
    // the zero byte, then ". p" from the text.
    static const std::vector<Case> cases = {
        {"inline markup characters", "*a* _b_ `c` [d](e) <b> &amp; \\\x14\r\n",
         "\\*a\\* \\_b\\_ \\`c\\` \\[d\\](e) \\<b> \\&amp; \\\\\n"},
        {"a heading", "# no heading\x14\r\n", "\\# no heading\n"},
        {"a block quote", "> no quote\x14\r\n", "\\> no quote\n"},
        {"bullet lists and a thematic break", "- a\x14\r\n+ b\x14\r\n* c\x14\r\n---\x14\r\n",
         "\\- a\n\n\\+ b\n\n\\* c\n\n\\---\n"},
        {"ordered lists", "1990. A year\x14\r\n7) seven\x14\r\n", "1990\\. A year\n\n7\\) seven\n"},
        {"digits that start no list", "1990 was a year. 12.5) and\x14\r\n", "1990 was a year. 12.5) and\n"},
        {"a code fence of tildes", "~~~ x\x14\r\n", "\\~~~ x\n"},
        {"block characters inside the line stay as they are", "a # b > c - d + e 1. f ~\x14\r\n",
         "a # b > c - d + e 1. f ~\n"},
        {"the page number as the number, even where it starts a list", "\x00. p\x14\r\n"s, "1\\. p\n"},
        {"after an opening delimiter no block can start", "\x12# a\x12\x14\r\n", "**# a**\n"},
        {"HTML is escaped, so nothing opens a block of it", "<div>\x14\r\n<!-- x\x14\r\n", "\\<div>\n\n\\<!-- x\n"},
    };
    return cases;
}

TEST(MarkdownWriter, Escapes) { CheckExact(EscapesCases()); }

std::string Repeated(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

const std::vector<Case> &BlanksAndLinesCases() {
    // A run of n blanks becomes n - 1 times &nbsp; and one plain blank, so three give
    // "&nbsp;&nbsp; ". An empty line becomes a paragraph holding just &nbsp;, because Markdown
    // drops empty ones. The long case repeats a six-character piece 1000 times, for 6000
    // characters in one paragraph.
    static const std::vector<Case> cases = {
        {"a run of blanks is kept as &nbsp; and a blank", "a   b\x14\r\n", "a&nbsp;&nbsp; b\n"},
        {"blanks at a paragraph's end are dropped", "ab  \x14\r\n", "ab\n"},
        {"a hard space", "a\x16" "b\x14\r\n", "a&nbsp;b\n"},
        {"one paragraph per paragraph, its soft line ends blanks", "abc\r\ndef\x14\r\nghi\x14\r\n",
         "abc def\n\nghi\n"},
        {"each empty line is kept", "a\x14\r\n\r\n\r\nb\x14\r\n", "a\n\n&nbsp;\n\n&nbsp;\n\nb\n"},
        {"indents are not shown", Ruler(10, 40) + "indented\x14\r\n", "indented\n"},
        // The text is escaped a stretch at a time: a run of blanks and an escape fall across every
        // edge of one somewhere.
        {"a paragraph thousands of characters long", Repeated("ab  *c", 1000) + "\x14\r\n",
         Repeated("ab&nbsp; \\*c", 1000) + "\n"},
    };
    return cases;
}

TEST(MarkdownWriter, BlanksAndLines) { CheckExact(BlanksAndLinesCases()); }

const std::vector<Case> &PagesHeadersAndFootersCases() {
    // The zero byte in the header stands for the page number, so one header command gives "Head
    // 1", "Head 2" and "Head 3". The even footer shows on page 2 only, before the thematic break
    // that follows that page.
    static const std::vector<Case> cases = {
        {"a page break is a thematic break; the one that ends the document none",
         "one\x14\r\n\x1a\x1aLtwo\x14\r\n\x1a\x1aL", "one\n\n---\n\ntwo\n"},
        {"..PAGE", "one\x14\r\n..PAGE\x14\r\ntwo\x14\r\n", "one\n\n---\n\ntwo\n"},
        {"a header on every page, a footer on even pages, at their pages' edges, numbered",
         "..HEAD Head \x00\x14\r\n..FOOTE Even\x14\r\none\x14\r\n\x1a\x1aLtwo\x14\r\n\x1a\x1aLthree\x14\r\n"s,
         "Head 1\n\none\n\n---\n\nHead 2\n\ntwo\n\nEven\n\n---\n\nHead 3\n\nthree\n"},
        {"a header's text is escaped like any other", "..HEAD # \x12" "B\x12\x14\r\nbody\x14\r\n",
         "\\# **B**\n\nbody\n"},
    };
    return cases;
}

TEST(MarkdownWriter, PagesHeadersAndFooters) { CheckExact(PagesHeadersAndFootersCases()); }

const std::vector<Case> &CommandsCases() {
    // The trailing true shows the commands. A code span ends at a run of backticks as long as its
    // fence, so a single backtick inside needs a fence of two. One at the very end needs the
    // padding blanks as well, which CommonMark strips again when there is one on each side.
    static const std::vector<Case> cases = {
        {"hidden", "...note\x14\r\n..LAYOUT001\x14\r\n" + Ruler(0, 10) + "a\r\n..X\x14\r\n", "a\n"},
        {"shown as code spans: a paragraph of its own, or inside the paragraph",
         "..LAYOUT001\x14\r\n" + Ruler(0, 10) + "a\r\n..X\x14\r\n", "`..LAYOUT001`\n\n`\xC2\xB7\\---------/`\n\na `..X`\n", true},
        {"a backtick inside makes the fence longer", "...a `b` c\x14\r\n", "``...a `b` c``\n", true},
        {"a backtick at an end is set off by a blank", "...x`\x14\r\n", "`` ...x` ``\n", true},
        {"a comment's text is not escaped", "... *a* <b> & \\\x14\r\n", "`... *a* <b> & \\`\n", true},
    };
    return cases;
}

TEST(MarkdownWriter, Commands) { CheckExact(CommandsCases()); }

// ---- Drawn blocks -------------------------------------------------------------------------------

// CP437: a double-line box and a single-line table's pieces.
const std::string kBox = "\xC9\xCD\xCD\xBB\x14\r\n\xBA  \xBA\x14\r\n\xC8\xCD\xCD\xBC\x14\r\n";
// The same three lines as kBox in UTF-8, ended by newlines: byte C9 becomes E2 95 94, the corner
// U+2554. The two constants have to change together.
const std::string kBoxUtf8 = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97\n"
                             "\xE2\x95\x91  \xE2\x95\x91\n"
                             "\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x90\xE2\x95\x9D\n";

// Puts the given number of blanks before each line, empty ones included. Each line must end with a
// newline: end is taken as one past it, and that is where the next line starts.
std::string Indented(const std::string &lines, int columns) {
    std::string r;
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = lines.find('\n', at) + 1;
        r += std::string(static_cast<std::size_t>(columns), ' ') + lines.substr(at, end - at);
        at = end;
    }
    return r;
}

// Passes laidOut as true, so MarkdownWriter does the work and decides paragraph by paragraph
// between prose and code block.
void CheckLaidOut(const std::vector<Case> &cases) {
    for (const Case &c : cases)
        EXPECT_EQ(Convert(Bytes(c.doc), c.commands, "CP437", true).markdown, c.markdown) << c.what;
}

const std::vector<Case> &DrawnBlockCases() {
    // The cases mark both sides of the decision: two blanks after a full stop stay prose ("After
    // it.  Then."), two between letters ("X  Y") make a code block. In the wrapped case the
    // ruler's 2 and 6 give 2 + 6 = 8 blanks before the first line and 2 before the others. That
    // ruler is written hosttest::Ruler because the two-argument Ruler here hides it. A run of five
    // backticks calls for a fence of six.
    static const std::vector<Case> cases = {
        {"a drawn box, indented by its layout", Ruler(4, 40) + kBox, "```\n" + Indented(kBoxUtf8, 4) + "```\n"},
        {"prose around it stays paragraphs, escaped as before", "Before *x*.\x14\r\n" + kBox + "After it.  Then.\x14\r\n",
         "Before \\*x\\*.\n\n```\n" + kBoxUtf8 + "```\n\nAfter it.&nbsp; Then.\n"},
        {"a list lined up by blanks, its empty line inside the block",
         "Apples    12\x14\r\n\r\nPears      7\x14\r\n", "```\nApples    12\n\nPears      7\n```\n"},
        {"empty lines at a block's edges are the prose's", "a\x14\r\n\r\nX  Y\x14\r\n\r\nb\x14\r\n",
         "a\n\n&nbsp;\n\n```\nX  Y\n```\n\n&nbsp;\n\nb\n"},
        {"nothing is escaped or marked inside, a hard space is a blank",
         "*a*  <b> & \x12" "bold\x12 # \\\x16_\x14\r\n1)  one\x14\r\n", "```\n*a*  <b> & bold # \\ _\n1)  one\n```\n"},
        {"the fence is longer than any run of backticks inside", "a  ` b\x14\r\nc  ````` d\x14\r\n``  e\x14\r\n",
         "``````\na  ` b\nc  ````` d\n``  e\n``````\n"},
        {"a first-line indent; a line longer than its layout wrapped at the boundary, as text is",
         hosttest::Ruler(2, 6, 20) + "one  two three four five six seven\x14\r\n",
         "```\n        one  two\n  three four five\n  six seven\n```\n"},
        {"a page break closes the block; the next page has its own", "A  B\x14\r\n\x1a\x1aLC  D\x14\r\n",
         "```\nA  B\n```\n\n---\n\n```\nC  D\n```\n"},
        {"a header before the block, a footer after it", "..HEAD Head\x14\r\n..FOOT Foot\x14\r\nA  B\x14\r\n",
         "Head\n\n```\nA  B\n```\n\nFoot\n"},
        {"a hidden command line leaves the block whole", "A  B\x14\r\n...note\x14\r\nC  D\x14\r\n",
         "```\nA  B\nC  D\n```\n"},
        {"a shown command line closes the block, and another follows it", "A  B\x14\r\n...note\x14\r\nC  D\x14\r\n",
         "```\nA  B\n```\n\n`...note`\n\n```\nC  D\n```\n", true},
        {"a shown command inside a drawn paragraph takes a line of its own, as in text", "A  B\r\n..X\x14\r\n",
         "```\nA  B\n..X\n```\n", true},
        // The writer knows a paragraph's kind only at its end, or at the character that decides it, and
        // an empty line's only at the next paragraph.
        {"decided at the paragraph's last characters, its spans dropped like the others'",
         "Bold \x12words\x12 and more words, then a gap  x\x14\r\nprose\x14\r\n",
         "```\nBold words and more words, then a gap  x\n```\n\nprose\n"},
        {"a drawing character in the middle of prose", "a bar \xB3 late in it\x14\r\n\r\nand prose\x14\r\n",
         "```\na bar \xE2\x94\x82 late in it\n```\n\n&nbsp;\n\nand prose\n"},
        {"empty lines on both sides of a page break in a run are the blocks'", "A  B\x14\r\n\r\n\x1a\x1aL\r\nC  D\x14\r\n",
         "```\nA  B\n\n```\n\n---\n\n```\n\nC  D\n```\n"},
        {"empty lines around a hidden command line are the block's", "A  B\x14\r\n\r\n...note\x14\r\n\r\nC  D\x14\r\n",
         "```\nA  B\n\n\nC  D\n```\n"},
        {"and around a shown one, which closes the block", "A  B\x14\r\n\r\n...note\x14\r\n\r\nC  D\x14\r\n",
         "```\nA  B\n\n```\n\n`...note`\n\n```\n\nC  D\n```\n", true},
        {"empty lines after the last block are prose", "A  B\x14\r\n\r\n\r\n", "```\nA  B\n```\n\n&nbsp;\n\n&nbsp;\n"},
    };
    return cases;
}

TEST(MarkdownWriter, DrawnBlocks) { CheckLaidOut(DrawnBlockCases()); }

// A drawn block longer than the writer holds goes out as it comes; a run of backticks after that
// longer than the fence starts a new block with a longer one, so that no line closes a fence early.
TEST(MarkdownWriter, ALongDrawnBlockKeepsItsFencesWhole) {
    REQUIRE_CMARK();
    const std::string line = "|  " + std::string(50, 'x') + "  |";
    // A line takes 57 bytes with its newline (3 + 50 + 3 + 1), so n lines come to about twice
    // kDrawnHeld.
    const std::size_t n = 2 * MarkdownWriter::kDrawnHeld / (line.size() + 1);
    StringOutput out;
    MarkdownWriter writer(out, WriterOptions{});
    std::string expected;
    writer.StartDocument(DocumentInfo{});
    for (std::size_t i = 0; i <= n + 1; ++i) {
        // A line of backticks in the part held first, a longer one in the last part: each would
        // close a shorter fence.
        const std::string text = i == n / 4 ? "|  ````" : i == n ? "|  ``````" : i == n + 1 ? "prose" : line;
        writer.OpenParagraph(Paragraph{});
        writer.TextWithBlanks(text);
        writer.CloseParagraph();
        if (i <= n) expected += text + "\n";
    }
    writer.EndDocument();
    const std::string markdown = out.text();
    std::string unexpected;
    std::vector<std::string> code;
    const Shape shape = HtmlShape(Cmark(markdown), unexpected, &code);
    std::string joined;
    for (const std::string &c : code) joined += c;
    // Megabytes: only where they part is shown.
    const auto [e, j] = std::mismatch(expected.begin(), expected.end(), joined.begin(), joined.end());
    // Both iterators must be at their ends: one at its end alone means that one text is merely the
    // start of the other.
    EXPECT_TRUE(e == expected.end() && j == joined.end())
        << "the code blocks' text differs at byte " << (e - expected.begin()) << " of " << expected.size() << ": "
        << std::string(j, joined.end()).substr(0, 80);
    EXPECT_EQ(code.size(), 2u) << "the backticks after the first part need a longer fence, and only they";
    EXPECT_EQ(shape.str(), "p:prose");
    EXPECT_EQ(unexpected, "");
}

// What the writer holds while it judges is bounded: a paragraph not found drawn within kHeld
// bytes held (its text and a record of each call) is prose whatever comes later, and a run of empty lines held that long after a drawn
// paragraph is prose; either goes out as it comes. Below the bound the same text is judged whole.
TEST(MarkdownWriter, WhatItHoldsToJudgeIsBounded) {
    const std::string words = "words and words ";
    // A piece is 16 bytes, so the paragraph holds about twice kHeld in text alone.
    const std::size_t pieces = 2 * MarkdownWriter::kHeld / words.size();
    struct {
        const char *what;
        std::size_t gapAt; // the piece after which a column of blanks stands
        bool drawn;
    } cases[] = {
        {"a column near the start: drawn", 3, true},
        {"a column an eighth of the bound in: drawn", MarkdownWriter::kHeld / 8 / words.size(), true},
        {"a column past the bound: prose", pieces - 3, false},
    };
    for (const auto &c : cases) {
        StringOutput out;
        MarkdownWriter writer(out, WriterOptions{});
        writer.StartDocument(DocumentInfo{});
        writer.OpenParagraph(Paragraph{});
        std::size_t before = 0; // written before the paragraph's last piece
        for (std::size_t i = 0; i < pieces; ++i) {
            // Taken while the paragraph is still open, so it counts only what the writer let go
            // before it could know how the paragraph ends.
            if (i + 1 == pieces) before = out.text().size();
            writer.TextWithBlanks(words);
            // The piece before already ends in a blank, so this one makes two in a row, the column
            // that marks the paragraph as drawn. It is the only double blank in the text.
            if (i == c.gapAt) writer.Space();
        }
        writer.CloseParagraph();
        writer.EndDocument();
        const std::string &md = out.text();
        EXPECT_EQ(md.starts_with("```\n"), c.drawn) << c.what;
        if (!c.drawn) {
            // Megabytes held whole would all go out at the paragraph's end.
            EXPECT_GT(before, MarkdownWriter::kHeld / 2) << c.what << ": held instead of written";
            StringOutput prose;
            // The same calls go to the writer that judges nothing. A paragraph given up as prose
            // halfway must still come out byte for byte the same, with nothing lost or written
            // twice where the held part meets the rest.
            MarkdownParagraphs paragraphs(prose, WriterOptions{});
            paragraphs.StartDocument(DocumentInfo{});
            paragraphs.OpenParagraph(Paragraph{});
            for (std::size_t i = 0; i < pieces; ++i) {
                paragraphs.TextWithBlanks(words);
                if (i == c.gapAt) paragraphs.Space();
            }
            paragraphs.CloseParagraph();
            paragraphs.EndDocument();
            // EXPECT_TRUE on a comparison, not EXPECT_EQ, so that a failure does not print both
            // texts in full.
            EXPECT_TRUE(md == prose.text()) << c.what << ": not the prose paragraph";
        }
    }

    // Empty lines between two drawn paragraphs: a few are the block's; a run too long to hold is prose.
    for (const std::size_t empties : {std::size_t{3}, MarkdownWriter::kHeld / 8}) {
        StringOutput out;
        MarkdownWriter writer(out, WriterOptions{});
        const auto paragraph = [&](ParagraphKind kind, std::string_view text) {
            Paragraph p;
            p.kind = kind;
            writer.OpenParagraph(p);
            if (!text.empty()) writer.TextWithBlanks(text);
            writer.CloseParagraph();
        };
        writer.StartDocument(DocumentInfo{});
        paragraph(ParagraphKind::kBody, "A  B");
        for (std::size_t i = 0; i < empties; ++i) paragraph(ParagraphKind::kEmptyLine, "");
        // Measured before the second drawn paragraph arrives, which is what would settle the empty
        // lines if they were still held.
        const std::size_t before = out.text().size();
        paragraph(ParagraphKind::kBody, "C  D");
        writer.EndDocument();
        const std::string &md = out.text();
        if (empties == 3) {
            EXPECT_EQ(md, "```\nA  B\n\n\n\nC  D\n```\n");
        } else {
            // An empty line written as prose takes 8 bytes, a newline, &nbsp; and a newline, so
            // more than 4 for each means that over half of them are already out.
            EXPECT_GT(before, empties * 4) << "the empty lines were held";
            const std::string nbsp = "\n&nbsp;\n";
            EXPECT_TRUE(md.starts_with("```\nA  B\n```\n" + nbsp)) << md.substr(0, 60);
            EXPECT_TRUE(md.ends_with(nbsp + "\n```\nC  D\n```\n")) << md.substr(md.size() - 60);
            std::size_t count = 0;
            // Every empty line brings both of its own newlines, so neighbouring matches share no
            // characters and each is counted once.
            for (std::size_t at = md.find(nbsp); at != std::string::npos; at = md.find(nbsp, at + 1)) ++count;
            EXPECT_EQ(count, empties);
        }
    }
}

// What the layer never sends in these forms, by calling the writer itself.
struct CallCase {
    const char *what;
    // Takes any DocumentWriter, so the same calls can go through a Tee to the writer and the
    // Recorder together.
    std::function<void(DocumentWriter &)> calls;
    std::string markdown;
    bool commands = false;
};

const std::vector<CallCase> &CallCases() {
    // Wraps the calls in a plain body paragraph. body is captured by value because the functions
    // made here are kept in the static table, long after this call has returned.
    const auto paragraph = [](std::function<void(DocumentWriter &)> body) {
        return [body](DocumentWriter &w) {
            w.OpenParagraph(Paragraph{});
            body(w);
            w.CloseParagraph();
        };
    };
    static const std::vector<CallCase> cases = {
        {"leading blanks, which would make a code block, are &nbsp;", paragraph([](DocumentWriter &w) {
             for (int i = 0; i < 4; ++i) w.Space();
             w.Text("code");
         }),
         "&nbsp;&nbsp;&nbsp;&nbsp;code\n"},
        {"one leading blank", paragraph([](DocumentWriter &w) {
             w.Space();
             w.OpenSpan(Span::kBold, 0);
             w.Text("b");
             w.CloseSpan(Span::kBold);
         }),
         "&nbsp;**b**\n"},
        {"a list number in two pieces of text", paragraph([](DocumentWriter &w) {
             w.Text("1990");
             w.Text(".");
             w.Space();
             w.Text("A");
         }),
         "1990\\. A\n"},
        {"a tab and Unicode blanks inside text are character references",
         paragraph([](DocumentWriter &w) { w.Text("a\tb\xE2\x80\x83" "c\xC2\xA0" "d"); }), "a&#x9;b&#x2003;c&nbsp;d\n"},
        {"two commands in a row stay two code spans", paragraph([](DocumentWriter &w) {
             w.Text("a");
             w.OpenSpan(Span::kCommand, 0);
             w.Text("..X");
             w.CloseSpan(Span::kCommand);
             w.OpenSpan(Span::kRuler, 0);
             w.Text("\\-/");
             w.CloseSpan(Span::kRuler);
         }),
         "a`..X`<!---->`\\-/`\n", true},
        {"a paragraph that shows nothing is still a line", paragraph([](DocumentWriter &w) {
             w.OpenSpan(Span::kCommand, 0);
             w.Text("..X");
             w.CloseSpan(Span::kCommand);
         }),
         "&nbsp;\n"},
    };
    return cases;
}

Conversion RunCalls(const CallCase &c) {
    StringOutput out;
    MarkdownWriter writer(out, hosttest::Commands(c.commands));
    // Has no page model and so takes every paragraph for prose. Calls that MarkdownWriter would
    // judge as drawn do not fit here: the read-back would find a code block the Recorder knows
    // nothing of.
    Recorder recorder(c.commands);
    Tee tee(writer, recorder);
    tee.StartDocument(DocumentInfo{});
    c.calls(tee);
    tee.EndDocument();
    return {out.text(), recorder.shape().str(), {}};
}

TEST(MarkdownWriter, CallsTheLayerDoesNotMake) {
    for (const CallCase &c : CallCases()) EXPECT_EQ(RunCalls(c).markdown, c.markdown) << c.what;
}

// Text the layer never sends (its text is well-formed UTF-8): a byte that starts no whole
// sequence goes through as it is, and a whole sequence is taken by its code point, well-formed
// or not, so that no form of a Unicode blank stands as itself. Alone and among blanks.
TEST(MarkdownWriter, BytesThatStartNoWholeSequenceGoThroughAsTheyAre) {
    // The overlong cases decode to real blanks: E0 82 A0 is 2 << 6 | 0x20 = 0xA0, the no-break
    // space, and F0 82 80 83 is 2 << 12 | 3 = 0x2003. They are therefore written as references,
    // while bytes that form no whole sequence stay as they are.
    const struct {
        const char *what;
        std::string text, markdown;
    } cases[] = {
        {"a stray continuation byte", "a\x80" "b", "a\x80" "b"},
        {"a sequence cut off by the end", "a\xE2\x80", "a\xE2\x80"},
        {"a sequence broken off by a letter, at the line's start", "\xE2" "#b", "\xE2" "#b"},
        {"bytes no sequence starts with", "\xF8\xFF", "\xF8\xFF"},
        {"a surrogate", "\xED\xA0\x80", "\xED\xA0\x80"},
        {"an overlong no-break space", "a\xE0\x82\xA0" "b", "a&nbsp;b"},
        {"an overlong em space", "a\xF0\x82\x80\x83" "b", "a&#x2003;b"},
    };
    for (const auto &c : cases) {
        // Text and TextWithBlanks are two ways into the writer, so each text is tried through
        // both, the second time with a letter and a blank on either side.
        for (const bool blanks : {false, true}) {
            const CallCase call{c.what, [&](DocumentWriter &w) {
                                    w.OpenParagraph(Paragraph{});
                                    if (blanks) w.TextWithBlanks("x " + c.text + " y");
                                    else w.Text(c.text);
                                    w.CloseParagraph();
                                },
                                ""};
            EXPECT_EQ(RunCalls(call).markdown, blanks ? "x " + c.markdown + " y\n" : c.markdown + "\n")
                << c.what << (blanks ? ", among blanks" : "");
        }
    }
}

// ---- A real consumer ----------------------------------------------------------------------------

// Every case above, read back.
TEST(MarkdownWriter, CmarkReadsEveryCaseBack) {
    REQUIRE_CMARK();
    // The drawn cases are not in this list, because ExpectCmarkReadsTheLayer counts a code block
    // as unexpected. Pointers are used so that the shared tables are not copied.
    for (const auto *cases : {&EmphasisCases(), &InlineHtmlForTheOtherAttributesCases(), &EscapesCases(),
                              &BlanksAndLinesCases(), &PagesHeadersAndFootersCases(), &CommandsCases()})
        for (const Case &c : *cases) ExpectCmarkReadsTheLayer(Convert(Bytes(c.doc), c.commands), c.what);
    for (const CallCase &c : CallCases()) ExpectCmarkReadsTheLayer(RunCalls(c), c.what);
}

std::vector<uint8_t> SampleBytes(const std::string &name) {
    std::ifstream in(kSamples + name + ".vw3", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MarkdownWriter, CmarkReadsTheSamplesBack) {
    REQUIRE_CMARK();
    for (const char *name : {"short", "letter", "report"}) {
        for (const bool commands : {false, true}) {
            const Conversion c = Convert(SampleBytes(name), commands);
            // Keeps the comparison from passing on nothing: two empty shapes would be equal too.
            // It stops the test at once, as a sample without its bold text makes the rest
            // pointless.
            ASSERT_NE(c.layerShape.find("{b}"), std::string::npos) << name << ": every sample has bold text";
            ExpectCmarkReadsTheLayer(c, std::string(name) + (commands ? " --commands" : ""));
        }
    }
}

TEST(MarkdownWriter, CmarkReadsRandomDocumentsBackLaidOut) {
    REQUIRE_CMARK();
    int drawn = 0;
    for (uint32_t seed = 1; seed <= 250; ++seed) {
        // Charset and commands follow from the seed, so any six seeds in a row cover all four
        // pairs: 1 is CP437 hidden, 2 CP437 shown, 3 UTF-8 hidden and 6 UTF-8 shown.
        const char *charset = seed % 3 == 0 ? "UTF-8" : "CP437";
        const bool commands = seed % 2 == 0;
        const Conversion c = Convert(RandomDocument(seed), commands, charset, true);
        // Counts the documents that had a drawn paragraph at all, for the check after the loop.
        // Without one, the comparison of code blocks says nothing about a document.
        drawn += !c.drawnLines.empty();
        ExpectCmarkReadsTheLaidOutLayer(c, "seed " + std::to_string(seed) + " " + charset + (commands ? " --commands" : ""));
        if (HasFailure()) break;
    }
    EXPECT_GT(drawn, 25) << "too few random documents with drawn paragraphs to say anything";
}

TEST(MarkdownWriter, CmarkReadsRandomDocumentsBack) {
    REQUIRE_CMARK();
    for (uint32_t seed = 1; seed <= 250; ++seed) {
        // The same choice by seed as in the laid-out test, so a seed that fails in one can be
        // compared with its run in the other.
        const char *charset = seed % 3 == 0 ? "UTF-8" : "CP437";
        const bool commands = seed % 2 == 0;
        const Conversion c = Convert(RandomDocument(seed), commands, charset);
        ExpectCmarkReadsTheLayer(c, "seed " + std::to_string(seed) + " " + charset + (commands ? " --commands" : ""));
        if (HasFailure()) break; // one document's report is enough to go on
    }
}

// Documents laid out with blanks and line-drawing characters, through vw3 as a user runs it, read
// by cmark: each code block is a stretch of whole lines of `vw3 text` for the same document, every
// line of it that draws (U+2500 to U+259F) and every line named in drawn is inside one, and the
// prose named is in paragraphs, outside every code block.
struct LaidOutDocument {
    const char *what;
    std::string doc;
    std::size_t blocks;              // code blocks
    std::vector<std::string> drawn;  // lines of `vw3 text`, whole
    std::vector<std::string> prose;  // words of a paragraph
};

// Draws one rule of a table: left, then each column's fill followed by cross, with right after the
// last. Widths 12, 9 and 8 give 1 + 12 + 1 + 9 + 1 + 8 + 1 = 33 characters, the same as a Cp437Row
// of those widths.
std::string Cp437Line(char left, char fill, char cross, char right, const std::vector<int> &widths) {
    std::string s(1, left);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        s += std::string(static_cast<std::size_t>(widths[i]), fill);
        s += i + 1 < widths.size() ? cross : right;
    }
    return s + "\x14\r\n";
}

std::string Cp437Row(const std::vector<std::string> &cells, const std::vector<int> &widths) {
    std::string s = "\xB3";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string cell = " " + cells[i];
        // Pads the cell to its column, or cuts it if it is longer, so the bars stay in line. The
        // leading blank counts: in a column of 9, "28 %" becomes a blank, the text and four
        // blanks. cells must not have more entries than widths.
        cell.resize(static_cast<std::size_t>(widths[i]), ' ');
        s += cell + "\xB3";
    }
    return s + "\x14\r\n";
}

const std::vector<LaidOutDocument> &LaidOutDocuments() {
    static const std::vector<LaidOutDocument> docs = [] {
        std::vector<LaidOutDocument> d;
        d.push_back({"the report sample", ReadFile(kSamples + "report.vw3"), 2,
                     {"   \xE2\x95\x91  DAMP SURVEY: THE OLD GRANARY  \xE2\x95\x91"},
                     {"The Old Granary is a three-storey stone warehouse", "Recommendations"}});
        const std::string box = std::string("\xC9") + std::string(30, '\xCD') + "\xBB\x14\r\n" + "\xBA  Quarterly figures, 1991    \xBA\x14\r\n" +
                                "\xC8" + std::string(30, '\xCD') + "\xBC\x14\r\n";
        // Ruler(8, 60) indents the box, so the expected line starts with eight blanks. Ruler(0,
        // 65) sets the layout back for the prose after it.
        d.push_back({"a drawn box between prose, indented by its layout",
                     "The figures follow.\x14\r\n" + Ruler(8, 60) + box + Ruler(0, 65) + "They are provisional.\x14\r\n", 1,
                     {"        \xE2\x95\x91  Quarterly figures, 1991    \xE2\x95\x91"},
                     {"The figures follow.", "They are provisional."}});
        const std::vector<int> w = {12, 9, 8};
        const std::string table = Cp437Line('\xDA', '\xC4', '\xC2', '\xBF', w) +
                                  Cp437Row({"Room", "Reading", "Error"}, w) +
                                  Cp437Line('\xC3', '\xC4', '\xC5', '\xB4', w) + Cp437Row({"Store", "28 %", "2 %"}, w) +
                                  Cp437Row({"Office", "12 %", "1 %"}, w) + Cp437Line('\xC0', '\xC4', '\xC1', '\xD9', w);
        d.push_back({"a drawn table, an empty line and prose after it", "Readings:\x14\r\n" + table + "\r\nAll in dry weather.\x14\r\n", 1,
                     {"\xE2\x94\x82 Store      \xE2\x94\x82 28 %    \xE2\x94\x82 2 %    \xE2\x94\x82"},
                     {"Readings:", "All in dry weather."}});
        // The ruler's left edge of 4 gives the four blanks before each expected line, and byte 9C
        // comes out as the pound sign, C2 A3. The opening sentence has two blanks after its full
        // stop and must still be prose.
        d.push_back({"a list lined up by blanks, its empty line inside the block",
                     "Prices, as quoted.  Each is firm.\x14\r\n" + Ruler(4, 65) +
                         "Slates           40     \x9C 320\x14\r\nLead flashing     1   \x9C 1,100\x14\r\n\r\n"
                         "Total                 \x9C 1,420\x14\r\n" + Ruler(0, 65) + "Prices include carriage.\x14\r\n",
                     1,
                     {"    Slates           40     \xC2\xA3 320", "    Lead flashing     1   \xC2\xA3 1,100",
                      "    Total                 \xC2\xA3 1,420"},
                     {"Prices, as quoted.  Each is firm.", "Prices include carriage."}});
        // 30 + 33 + 33 = 96, and the four bars make it 100.
        const std::vector<int> wide = {30, 33, 33}; // 100 columns with the bars
        std::string page = Ruler(0, 100) + "A wide page, set for condensed print; its table spans all of its hundred columns.\x14\r\n" +
                           Cp437Line('\xDA', '\xC4', '\xC2', '\xBF', wide) +
                           Cp437Row({"Element", "Condition", "Action"}, wide) +
                           Cp437Row({"North slope slates", "forty slipped or cracked", "re-fix, renew flashing"}, wide) +
                           Cp437Line('\xC0', '\xC4', '\xC1', '\xD9', wide) +
                           // Longer than the layout: wrapped at column 100, as text wraps it.
                           "Notes:  " + Repeated("the slates were counted from the scaffold  ", 3) + "\x14\r\n";
        // The expected line is where the text wraps: 8 for "Notes:  ", 43 for each of two repeats
        // and 3 for "the" make 97 columns. The next word with its blank would need 104.
        d.push_back({"a 100-column page", page, 1, {"Notes:  the slates were counted from the scaffold  the slates were counted from the scaffold  the"},
                     {"A wide page, set for condensed print"}});
        return d;
    }();
    return docs;
}

TEST(MarkdownWriter, CmarkShowsTheDrawnLinesInCodeBlocks) {
    REQUIRE_CMARK();
    ScratchDir dir;
    for (const LaidOutDocument &d : LaidOutDocuments()) {
        const std::string file = dir / "doc.vw3";
        WriteFile(file, d.doc);
        // Both commands read the same file, so the text output can serve as the measure for the
        // code blocks in the Markdown.
        const Result md = Vw3({"markdown", file});
        const Result text = Vw3({"text", file});
        ASSERT_EQ(md.code, 0) << d.what << ": " << md.err;
        ASSERT_EQ(text.code, 0) << d.what << ": " << text.err;
        const std::string html = Cmark(md.out);
        std::string unexpected;
        std::vector<std::string> code;
        const Shape shape = HtmlShape(html, unexpected, &code);
        const std::string context = std::string(d.what) + "\n--- markdown:\n" + md.out + "--- text:\n" + text.out;
        EXPECT_EQ(unexpected, "") << context;
        EXPECT_EQ(code.size(), d.blocks) << context;
        std::vector<std::string> codeLines;
        for (const std::string &block : code) {
            // The newline put before both strings makes the match begin at the start of a line. A
            // block that began in the middle of a text line would not be found.
            EXPECT_NE(("\n" + text.out).find("\n" + block), std::string::npos) << "not whole lines of text: " << block << context;
            // Cuts the block into lines and relies on each ending with a newline, since the next
            // line starts at end + 1.
            for (std::size_t at = 0; at < block.size();) {
                const std::size_t end = block.find('\n', at);
                codeLines.push_back(block.substr(at, end - at));
                at = end + 1;
            }
        }
        const auto inCode = [&](const std::string &line) {
            return std::find(codeLines.begin(), codeLines.end(), line) != codeLines.end();
        };
        std::size_t drawing = 0;
        for (std::size_t at = 0; at < text.out.size();) {
            const std::size_t end = text.out.find('\n', at);
            const std::string line = text.out.substr(at, end - at);
            at = end + 1;
            // Looks for the first two bytes of the characters: E2 94 and E2 95 cover U+2500 to
            // U+257F, and E2 96 starts at U+2580.
            if (line.find("\xE2\x94") == std::string::npos && line.find("\xE2\x95") == std::string::npos &&
                line.find("\xE2\x96") == std::string::npos)
                continue;
            ++drawing;
            EXPECT_TRUE(inCode(line)) << "a drawn line outside the code blocks: " << line << "\n" << context;
        }
        // A case with neither a drawing line nor a named one would check nothing inside the code
        // blocks, so it fails here.
        EXPECT_GT(drawing + d.drawn.size(), 0u) << context;
        for (const std::string &line : d.drawn) EXPECT_TRUE(inCode(line)) << line << "\n" << context;
        for (const std::string &words : d.prose) {
            // A Shape holds no blanks, so they are taken out of the words too: "The figures
            // follow." is looked up as "Thefiguresfollow.". The words must not contain a change of
            // attributes, as the shape would have a "{...}" between them.
            std::string letters;
            for (const char c : words)
                if (c != ' ') letters += c;
            EXPECT_NE(shape.str().find(letters), std::string::npos) << words << "\n" << context;
            for (const std::string &block : code) EXPECT_EQ(block.find(words), std::string::npos) << words << "\n" << context;
        }
    }
}

// ---- The tool -----------------------------------------------------------------------------------

TEST(MarkdownWriter, Vw3WritesTheSamples) {
    struct ToolCase {
        std::vector<std::string> args;
        const char *expected;
    };
    // The output must match the stored files byte for byte, so an intended change in the writer's
    // output means changing letter.md and report.commands.md with it. The second case also covers
    // the --commands option.
    for (const ToolCase &c : {ToolCase{{"markdown", kSamples + "letter.vw3"}, "letter.md"},
                              ToolCase{{"markdown", "--commands", kSamples + "report.vw3"}, "report.commands.md"}}) {
        const Result r = Vw3(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, ReadFile(kExpected + c.expected)) << c.expected;
    }
}

} // namespace
} // namespace qxvw3::hosttest

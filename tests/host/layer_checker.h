// A DocumentWriter that checks the order of the document layer's events against what
// lib/document/document.h promises every writer, and records them as text lines, so that two conversions
// can be compared event for event. Used by the layer's tests and by the writers' fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/document/document.h"

namespace qxvw3::hosttest {

// Checks a stream of document events against its ordering rules as it arrives and keeps a text
// line for each event. An override tests its rules through Expect, updates the state flags and
// appends its line, so a broken rule is noted but never stops the recording. StartPage and EndPage
// also send the page's header or footer through ReplayRegion, which calls back into the same
// object while replaying_ is set. A caller reads violation() and events() once the conversion is
// over. Nothing resets the state, so one object serves one document.
class LayerChecker : public host::DocumentWriter {
  public:
    // The first broken promise, or empty.
    const std::string &violation() const { return violation_; }
    const std::string &events() const { return events_; }

    void StartDocument(const host::DocumentInfo &) override {
        Expect(!started_, "StartDocument twice");
        started_ = true;
        Line("StartDocument");
    }
    void EndDocument() override {
        Expect(started_ && !ended_, "EndDocument without StartDocument");
        Expect(!pageOpen_, "EndDocument inside a page");
        Expect(pages_ > 0, "a document of no page");
        Expect(!inParagraph_, "EndDocument inside a paragraph");
        ended_ = true;
        Line("EndDocument");
    }
    void StartPage(const host::Page &page) override {
        Expect(started_ && !ended_, "StartPage outside the document");
        Expect(!pageOpen_, "StartPage inside a page");
        Expect(!inParagraph_ || replaying_, "StartPage inside a paragraph");
        // pages_ still counts the pages before this one, as it is raised further down: the first
        // page must bring 1, the next 2.
        Expect(page.number == pages_ + 1, "pages not numbered 1, 2, 3, ...");
        // PageBreak sets breakSeen_ and the lines below clear it, so a break counts for one page
        // only. The first page is exempt because pages_ is still 0.
        Expect(pages_ == 0 || breakSeen_, "a page after another without a page break");
        CheckRegions(page);
        pageOpen_ = true;
        breakSeen_ = false;
        ++pages_;
        Line("StartPage " + std::to_string(page.number));
        // Comes after the StartPage line, so the header's events stand inside the page in the
        // record.
        Replay(page.header, page.number);
    }
    void EndPage(const host::Page &page) override {
        Expect(pageOpen_, "EndPage without StartPage");
        Expect(!inParagraph_, "EndPage inside a paragraph");
        Expect(page.number == pages_, "EndPage of another page");
        CheckRegions(page);
        pageOpen_ = false;
        Line("EndPage " + std::to_string(page.number));
        // The footer's events follow the EndPage line, with pageOpen_ already false. That breaks
        // no rule, since only body and empty-line paragraphs need an open page.
        Replay(page.footer, page.number);
    }
    void PageBreak() override {
        Expect(!pageOpen_ && pages_ > 0 && !breakSeen_, "PageBreak not between two pages");
        Expect(!inParagraph_, "PageBreak inside a paragraph");
        breakSeen_ = true;
        Line("PageBreak");
    }
    void OpenParagraph(const host::Paragraph &p) override {
        Expect(started_ && !ended_, "OpenParagraph outside the document");
        Expect(!inParagraph_, "paragraphs nested");
        const bool region = p.kind == host::ParagraphKind::kHeader || p.kind == host::ParagraphKind::kFooter;
        // Works both ways: a header or footer paragraph must come from Replay, and during a replay
        // no other kind may come.
        Expect(region == replaying_, "a header or footer paragraph outside ReplayRegion");
        const bool pageBound = p.kind == host::ParagraphKind::kBody || p.kind == host::ParagraphKind::kEmptyLine;
        // Commands, comments and rulers are not page-bound, so they may come before the first
        // StartPage.
        Expect(!pageBound || pageOpen_, "text outside a page");
        Expect(p.level >= 0 && p.level <= 9, "level out of range");
        inParagraph_ = true;
        kind_ = p.kind;
        texts_ = 0;
        // The numbers are kind, left, right, first, level, align and pages, with the word
        // "continued" after the level when it is set. The expected strings of the layer's tests
        // depend on this order.
        Line("OpenParagraph " + std::to_string(static_cast<int>(p.kind)) + " " + std::to_string(p.left) + " " +
             std::to_string(p.right) + " " + std::to_string(p.first) + " " + std::to_string(p.level) +
             (p.continued ? " continued" : "") + " " + std::to_string(static_cast<int>(p.align)) + " " +
             std::to_string(static_cast<int>(p.pages)));
    }
    void CloseParagraph() override {
        Expect(inParagraph_, "CloseParagraph without OpenParagraph");
        Expect(spans_.empty(), "CloseParagraph with spans open");
        Expect(kind_ != host::ParagraphKind::kEmptyLine || texts_ == 0, "an empty line with text");
        inParagraph_ = false;
        Line("CloseParagraph");
    }
    void OpenSpan(host::Span span, int value) override {
        Expect(inParagraph_, "a span outside a paragraph");
        Expect(kind_ != host::ParagraphKind::kCommand && kind_ != host::ParagraphKind::kComment &&
                   kind_ != host::ParagraphKind::kRuler,
               "a span in a command paragraph");
        for (const host::Span s : spans_) Expect(s != span, "a span opened twice");
        // Together with the next check this keeps a command or ruler span alone: nothing opens
        // inside it and it opens inside nothing.
        if (!spans_.empty())
            Expect(spans_.back() != host::Span::kCommand && spans_.back() != host::Span::kRuler,
                   "a span inside a command span");
        if (span == host::Span::kCommand || span == host::Span::kRuler)
            Expect(spans_.empty(), "a command span inside another span");
        spans_.push_back(span);
        Line("OpenSpan " + std::to_string(static_cast<int>(span)) + " " + std::to_string(value));
    }
    void CloseSpan(host::Span span) override {
        Expect(!spans_.empty() && spans_.back() == span, "spans not nested");
        // Expect only records, so a stray close still gets here, and pop_back on an empty vector
        // would be undefined behaviour.
        if (!spans_.empty()) spans_.pop_back();
        Line("CloseSpan " + std::to_string(static_cast<int>(span)));
    }
    void Text(std::string_view utf8) override {
        Content("Text");
        Expect(!utf8.empty(), "empty Text");
        // Command text keeps its blanks in Text, while running text sends them as Space. Looking
        // at the front span is enough, because a command or ruler span has to be the outermost
        // one.
        const bool commandText = kind_ == host::ParagraphKind::kCommand || kind_ == host::ParagraphKind::kComment ||
                                 kind_ == host::ParagraphKind::kRuler ||
                                 (!spans_.empty() && (spans_.front() == host::Span::kCommand ||
                                                      spans_.front() == host::Span::kRuler));
        Expect(commandText || utf8.find(' ') == std::string_view::npos, "a blank of running text inside Text");
        Expect(ValidUtf8(utf8), "Text that is not UTF-8");
        Line("Text " + std::string(utf8));
    }
    void Space() override {
        Content("Space");
        Line("Space");
    }
    void HardSpace() override {
        Content("HardSpace");
        Line("HardSpace");
    }
    void PageNumber(uint64_t page) override {
        Content("PageNumber");
        Expect(page == (replaying_ ? replayPage_ : pages_), "a page number of another page");
        Line("PageNumber " + std::to_string(page));
    }

    static bool ValidUtf8(std::string_view s) {
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A
            // continuation byte such as 0x80, or 0xF8 and above, matches none and gives 0.
            std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
            // Must precede the loop below, which would otherwise read past the end of a cut
            // sequence.
            if (n == 0 || i + n > s.size()) return false;
            uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
            for (std::size_t k = 1; k < n; ++k) {
                const auto d = static_cast<unsigned char>(s[i + k]);
                if ((d & 0xC0) != 0x80) return false;
                cp = cp << 6 | (d & 0x3F);
            }
            // The smallest code point that needs n bytes, indexed by n, so that overlong forms
            // fail: C0 80 decodes to 0, below 0x80. A good pair, C3 A9, gives 3 << 6 | 0x29 = 0xE9
            // and passes.
            static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            i += n;
        }
        return true;
    }

  private:
    void Expect(bool ok, const char *what) {
        // The first broken rule wins, as later ones are often its consequences. Expect runs before
        // Line, so the count is of the events before the offending one.
        if (!ok && violation_.empty()) violation_ = std::string(what) + " (after " + std::to_string(lines_) + " events)";
    }
    void Content(const char *what) {
        Expect(inParagraph_, what);
        Expect(kind_ != host::ParagraphKind::kEmptyLine, "text in an empty line");
        ++texts_;
    }
    void CheckRegions(const host::Page &page) {
        // Odd pages use index 0 and even pages 1: page 3 gives 0, page 4 gives 1. The check
        // compares pointers, so a page without a region needs null in both places.
        const int side = page.number % 2 == 1 ? 0 : 1;
        Expect(page.header == page.headers[side] && page.footer == page.footers[side], "the page's regions are not its side's");
        for (const host::Region *r : {page.headers[0], page.headers[1]})
            Expect(r == nullptr || r->paragraph.kind == host::ParagraphKind::kHeader, "a footer among the headers");
        for (const host::Region *r : {page.footers[0], page.footers[1]})
            Expect(r == nullptr || r->paragraph.kind == host::ParagraphKind::kFooter, "a header among the footers");
    }
    // The regions go through ReplayRegion as a writer that prints them would send them.
    void Replay(const host::Region *region, uint64_t page) {
        if (region == nullptr) return;
        replaying_ = true;
        replayPage_ = page;
        host::ReplayRegion(*region, page, *this);
        replaying_ = false;
    }
    void Line(const std::string &s) {
        ++lines_;
        events_ += s;
        events_ += '\n';
    }

    std::string violation_;
    std::string events_;
    std::size_t lines_ = 0;
    bool started_ = false, ended_ = false, pageOpen_ = false, breakSeen_ = false, inParagraph_ = false;
    bool replaying_ = false;
    uint64_t replayPage_ = 0;
    uint64_t pages_ = 0;
    host::ParagraphKind kind_ = host::ParagraphKind::kBody;
    std::size_t texts_ = 0;
    std::vector<host::Span> spans_;
};

} // namespace qxvw3::hosttest

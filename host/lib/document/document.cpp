/*
 * Breaks bulk text and stored headers or footers down into single DocumentWriter calls, and turns
 * a right indent into a column.
 */
#include "lib/document/document.h"

#include <algorithm>

#include "lib/document/span_stack.h"

namespace qxvw3::host {

// The default right indent of 2880 gives (12240 - 2880) / 144 = 65; one wider than the page gives
// 0.
int BoundaryColumns(const Paragraph &p) { return std::max<int32_t>((kPageWidth - p.right) / kTwipsPerColumn, 0); }

void DocumentWriter::TextWithBlanks(std::string_view utf8) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != ' ') continue;
        // At a leading or repeated blank i equals from: no empty Text goes out.
        if (i > from) Text(utf8.substr(from, i - from));
        Space();
        from = i + 1;
    }
    if (from < utf8.size()) Text(utf8.substr(from));
}

void ReplayRegion(const Region &region, uint64_t page, DocumentWriter &writer) {
    writer.OpenParagraph(region.paragraph);
    SpanStack spans;
    for (const Region::Item &item : region.items) {
        spans.To(item.spans, item.level, writer);
        switch (item.type) {
        case Region::Item::Type::kText: writer.Text(item.utf8); break;
        case Region::Item::Type::kSpace: writer.Space(); break;
        case Region::Item::Type::kHardSpace: writer.HardSpace(); break;
        // The item holds no number, so one region can be replayed on many pages.
        case Region::Item::Type::kPageNumber: writer.PageNumber(page); break;
        }
    }
    spans.CloseAll(writer);
    writer.CloseParagraph();
}

} // namespace qxvw3::host

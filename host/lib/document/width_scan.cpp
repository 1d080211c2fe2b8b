#include "lib/document/width_scan.h"

#include <algorithm>

#include "lib/driver/conversion.h"
#include "lib/document/layered_sink.h"

namespace qxvw3::host {

namespace {

// Only the paragraphs a text writer lays out on lines of their own layout: body text, and the
// headers and footers it aligns (they are sent once per page, with the page).
class BoundaryScan final : public DocumentWriter {
  public:
    int widest = 0;

    void StartPage(const Page &page) override { Take(page.header); }
    void EndPage(const Page &page) override { Take(page.footer); }
    void OpenParagraph(const Paragraph &p) override {
        if (p.kind == ParagraphKind::kBody) widest = std::max(widest, BoundaryColumns(p));
    }

  private:
    void Take(const Region *region) {
        if (region != nullptr) widest = std::max(widest, BoundaryColumns(region->paragraph));
    }
};

} // namespace

int WidestRightBoundary(const Module &module, InputFile &file, const std::string &charset) {
    LayeredSink<BoundaryScan> sink(charset, false);
    Convert(module, file, sink);
    return sink.writer().widest;
}

} // namespace qxvw3::host

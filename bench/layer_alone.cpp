// qxvw3_bench_layer FILE [--quiet-spans] [MODULE]: vw3's driver and document layer with a writer
// that does nothing, as a whole process, for the tool figures. What it adds to the module alone
// is what every writer of the layer pays before it writes a byte: the driver's trampolines, the
// layer's reading of the calls as a document (paragraphs, spans, rulers, commands, headers,
// pages) and the hand-over of each run. With --quiet-spans the writer says it shows no attribute,
// mark or level span, as the text writer without colour does.
//
// It prints how many runs and bytes of text reached the writer, so that the work cannot be left
// out.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "lib/driver/conversion.h"
#include "lib/driver/input_file.h"
#include "lib/document/layered_sink.h"
#include "lib/driver/module.h"
#include "module_path.h"

namespace {

using namespace qxvw3::host;

class NullWriter final : public DocumentWriter {
  public:
    explicit NullWriter(bool spansShown) : spansShown_(spansShown) {}
    bool ShowsInlineSpans() const override { return spansShown_; }
    void Text(std::string_view utf8) override { Take(utf8.size()); }
    void TextWithBlanks(std::string_view utf8) override { Take(utf8.size()); }
    void TextBytes(const ByteRun &run) override { Take(static_cast<std::size_t>(run.end - run.begin)); }
    void OpenSpan(Span, int) override { ++spans; }
    void OpenParagraph(const Paragraph &) override { ++paragraphs; }

    uint64_t runs = 0, bytes = 0, spans = 0, paragraphs = 0;

  private:
    void Take(std::size_t n) {
        ++runs;
        bytes += n;
    }
    const bool spansShown_;
};

} // namespace

int main(int argc, char **argv) {
    bool quiet = false;
    std::string file, modulePath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quiet-spans") == 0) quiet = true;
        else if (file.empty()) file = argv[i];
        else if (modulePath.empty()) modulePath = argv[i];
        else file.clear(), i = argc;
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: %s FILE [--quiet-spans] [MODULE]\n", argv[0]);
        return 2;
    }
    if (modulePath.empty()) modulePath = qxvw3::bench::ModuleBeside(argv[0]);
    try {
        Module module(modulePath);
        auto input = InputFile::Open(file);
        LayeredSink<NullWriter> sink(kDefaultCharset, false, !quiet);
        ConvertOptions options; // a page a chunk, as vw3 converts into the document formats
        options.breakPolicy = [](int32_t kind) -> int16_t { return kind == 2 ? 1 : 0; };
        Convert(module, *input, sink, options);
        const NullWriter &w = sink.writer();
        std::printf("%" PRIu64 " paragraphs, %" PRIu64 " runs of %" PRIu64 " bytes, %" PRIu64 " spans\n",
                    w.paragraphs, w.runs, w.bytes, w.spans);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

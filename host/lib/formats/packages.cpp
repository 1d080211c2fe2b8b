// The package formats of the format table (lib/formats/formats.h): ODT and EPUB through the
// librevenge adapter, their progress told in words.
#include "lib/formats/formats.h"
#include "package/epub_sink.h"
#include "package/odt_sink.h"

namespace qxvw3::host {

namespace {

// Dates from SOURCE_DATE_EPOCH when it is set (a bad value fails the input).
package::PackageOptions Packaging(const WriterOptions &o) {
    package::PackageOptions p = package::PackageOptions::FromEnvironment();
    if (o.progress) {
        p.progress = [hook = o.progress](package::Stage stage, double fraction, uint64_t bytes) {
            switch (stage) {
            case package::Stage::kSerialising: hook("writing " + std::to_string(bytes >> 20) + " MiB"); break;
            case package::Stage::kCompressing:
                hook("compressing " + std::to_string(static_cast<int>(fraction * 100)) + "%");
                break;
            case package::Stage::kDone: break;
            }
        };
    }
    return p;
}

} // namespace

std::unique_ptr<Sink> MakePackageSink(PackageKind kind, Output &out, const WriterOptions &options) {
    return kind == PackageKind::kOdt ? package::MakeOdtSink(out, options, Packaging(options))
                                     : package::MakeEpubSink(out, options, Packaging(options));
}

} // namespace qxvw3::host

// The package library, libqxvw3-packages.so: the ODT and EPUB sinks and what they link
// (libodfgen, libepubgen, librevenge, libzip), which vw3 opens only when a package is written
// (lib/formats/packages.cpp). Its one exported symbol is QXVW3PackageSink.
#include <string>

#include "lib/formats/formats.h"
#include "package/epub_sink.h"
#include "package/odt_sink.h"

#ifndef QXVW3_PACKAGES_BUILD
#error "QXVW3_PACKAGES_BUILD names the build the loader and the library must share"
#endif

namespace qxvw3::host {

namespace {

// Dates from SOURCE_DATE_EPOCH when it is set (a bad value fails the input); progress told in
// words.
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

} // namespace qxvw3::host

extern "C" [[gnu::visibility("default")]] qxvw3::host::Sink *
QXVW3PackageSink(const char *build, qxvw3::host::PackageKind kind, qxvw3::host::Output *out,
                 const qxvw3::host::WriterOptions *options) {
    using namespace qxvw3;
    if (build == nullptr || std::string(build) != QXVW3_PACKAGES_BUILD) return nullptr;
    std::unique_ptr<host::Sink> sink = kind == host::PackageKind::kOdt
                                           ? package::MakeOdtSink(*out, *options, host::Packaging(*options))
                                           : package::MakeEpubSink(*out, *options, host::Packaging(*options));
    return sink.release();
}

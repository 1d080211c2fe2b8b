#include "package/odt_sink.h"

#include "lib/document/layered_sink.h"
#include "package/zip_archive.h"

namespace qxvw3::package {

namespace {

constexpr std::size_t kReportEvery = std::size_t{4} << 20;

} // namespace

void OdfXmlStream::startElement(const char *name, const librevenge::RVNGPropertyList &attributes) {
    xml_.Open(name, attributes);
    Grew();
}

void OdfXmlStream::characters(const librevenge::RVNGString &text) {
    xml_.Characters(std::string_view(text.cstr(), text.size()));
    Grew();
}

void OdfXmlStream::Grew() {
    if (progress_ == nullptr || !*progress_ || xml_.size() - reported_ < kReportEvery) return;
    reported_ = xml_.size();
    (*progress_)(Stage::kSerialising, 0.0, reported_);
}

OdtPackage::OdtPackage(ProgressHook progress)
    : progress_(std::move(progress)), content_(&progress_), styles_(&progress_), meta_(&progress_),
      manifest_(&progress_), generator_(std::make_unique<OdtGenerator>()) {
    generator_->addDocumentHandler(&content_, ODF_CONTENT_XML);
    generator_->addDocumentHandler(&styles_, ODF_STYLES_XML);
    generator_->addDocumentHandler(&meta_, ODF_META_XML);
    generator_->addDocumentHandler(&manifest_, ODF_MANIFEST_XML);
}

OdtPackage::~OdtPackage() = default;

void OdtPackage::WriteTo(host::Output &out, int64_t seconds) {
    // The document the generator held is written out by now: give its memory back before the
    // archive takes as much again.
    generator_.reset();
    ZipArchive zip(seconds);
    zip.Add("mimetype", "application/vnd.oasis.opendocument.text", true);
    zip.Add("content.xml", content_.Take());
    zip.Add("styles.xml", styles_.Take());
    zip.Add("meta.xml", meta_.Take());
    zip.Add("META-INF/manifest.xml", manifest_.Take());
    std::function<void(double)> compressing;
    if (progress_) compressing = [this](double f) { progress_(Stage::kCompressing, f, 0); };
    zip.WriteTo(out, compressing);
}

OdtWriter::OdtWriter(host::Output &out, PackageOptions options, const host::WriterOptions &writer)
    : PackageWriter(out, options, writer), package_(options.progress) {}

std::unique_ptr<host::Sink> MakeOdtSink(host::Output &out, const host::WriterOptions &writer, PackageOptions options) {
    return std::make_unique<host::LayeredSink<OdtWriter>>(writer.charset, false, out, std::move(options), writer);
}

} // namespace qxvw3::package

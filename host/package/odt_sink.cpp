/*
 * Edits libodfgen's XML as it is generated and packs the results into an ODT file. The generator
 * sends each of its four streams as element and character events to an OdfXmlStream of its own;
 * the content and styles streams are also given the faces and change declarations and the default
 * style on the way. Once the document has ended, WriteTo frees the generator and moves the texts
 * into the archive.
 */
#include "package/odt_sink.h"

#include <cstdio>
#include <cstring>

#include "lib/document/layered_sink.h"
#include "lib/document/page_model.h"
#include "package/zip_archive.h"

namespace qxvw3::package {

namespace {

constexpr std::size_t kReportEvery = std::size_t{4} << 20;

bool Is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

bool Attribute(const librevenge::RVNGPropertyList &attributes, const char *name, const char *value) {
    const librevenge::RVNGProperty *p = attributes[name];
    return p != nullptr && p->getStr() == value;
}

// At most six significant digits and no trailing zeros: 12.0 gives 12pt, 10.5 gives 10.5pt.
std::string Points(double points) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%gpt", points);
    return buffer;
}

} // namespace

// The fixed face is declared in every case, the proportional one only when the options choose it.
OdtFaces OdtFaces::For(const host::WriterOptions &options) {
    const host::PageModel page = options.page ? *options.page : host::ChoosePage(0);
    OdtFaces faces;
    faces.declared.push_back(revenge::RevengeWriter::FixedFace(page.pitch));
    if (options.font == host::Face::kProportional) faces.declared.push_back(revenge::RevengeWriter::ProportionalFace());
    faces.document = revenge::RevengeWriter::DocumentFace(options, page);
    return faces;
}

void OdfXmlStream::startElement(const char *name, const librevenge::RVNGPropertyList &attributes) {
    if (faces_ != nullptr && Is(name, "style:font-face")) {
        // The generator's own copy of a face declared below is left out; the flag makes endElement
        // swallow the matching end tag.
        for (const revenge::RevengeWriter::FaceInfo &face : faces_->declared)
            if (Attribute(attributes, "style:name", face.name)) droppedFace_ = true;
        if (droppedFace_) return;
    }
    xml_.Open(name, attributes);
    if (faces_ != nullptr && Is(name, "office:font-face-decls")) {
        // These go straight to xml_, since startElement would drop them as duplicates.
        for (const revenge::RevengeWriter::FaceInfo &face : faces_->declared) {
            librevenge::RVNGPropertyList decl;
            decl.insert("style:name", face.name);
            // One family, quoted: a list here would be read as its first name, or as one name.
            decl.insert("svg:font-family", (std::string("'") + face.name + "'").c_str());
            decl.insert("style:font-family-generic", face.generic);
            decl.insert("style:font-pitch", face.pitch);
            xml_.Open("style:font-face", decl);
            xml_.Close("style:font-face");
        }
    }
    // Set afresh at each default style, so one of another family leaves it false. True also
    // implies that faces_ is not null, which endElement relies on.
    if (faces_ != nullptr && Is(name, "style:default-style")) defaultParagraph_ = Attribute(attributes, "style:family", "paragraph");
    Grew();
}

void OdfXmlStream::endElement(const char *name) {
    if (droppedFace_ && Is(name, "style:font-face")) {
        droppedFace_ = false;
        return;
    }
    // The text properties go in last, after whatever the generator put inside the style.
    if (defaultParagraph_ && Is(name, "style:default-style")) {
        defaultParagraph_ = false;
        librevenge::RVNGPropertyList text;
        text.insert("style:font-name", faces_->document.name);
        text.insert("fo:font-size", Points(faces_->document.points).c_str());
        xml_.Open("style:text-properties", text);
        xml_.Close("style:text-properties");
    }
    xml_.Close(name);
}

void OdfXmlStream::characters(const librevenge::RVNGString &text) {
    xml_.Characters(std::string_view(text.cstr(), text.size()));
    Grew();
}

void OdfXmlStream::Grew() {
    // Counted per stream from its last report: after one at 5 MiB the next comes at 9 MiB or
    // later.
    if (progress_ == nullptr || !*progress_ || xml_.size() - reported_ < kReportEvery) return;
    reported_ = xml_.size();
    (*progress_)(Stage::kSerialising, 0.0, reported_);
}

// The streams keep pointers to progress_ and faces_, and the generator to the streams, so the
// package must stay at one address.
OdtPackage::OdtPackage(ProgressHook progress, const host::WriterOptions &writer)
    : progress_(std::move(progress)), faces_(OdtFaces::For(writer)), content_(&progress_, &faces_),
      styles_(&progress_, &faces_), meta_(&progress_),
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
    // Take empties each stream, so the package can be written only once.
    zip.Add("content.xml", content_.Take());
    zip.Add("styles.xml", styles_.Take());
    zip.Add("meta.xml", meta_.Take());
    zip.Add("META-INF/manifest.xml", manifest_.Take());
    std::function<void(double)> compressing;
    if (progress_) compressing = [this](double f) { progress_(Stage::kCompressing, f, 0); };
    zip.WriteTo(out, compressing);
}

// The base gets a copy of options, not a move, because package_ still needs the progress hook.
OdtWriter::OdtWriter(host::Output &out, PackageOptions options, const host::WriterOptions &writer)
    : PackageWriter(out, options, writer), package_(options.progress, writer) {}

std::unique_ptr<host::Sink> MakeOdtSink(host::Output &out, const host::WriterOptions &writer, PackageOptions options) {
    return std::make_unique<host::LayeredSink<OdtWriter>>(writer.charset, false, out, std::move(options), writer);
}

} // namespace qxvw3::package

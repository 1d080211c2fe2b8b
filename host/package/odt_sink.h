// vw3 odt: an OpenDocument text package. The document layer's events go through the librevenge
// adapter into libodfgen's OdtGenerator, whose XML streams are zipped with libzip:
//
//   mimetype               "application/vnd.oasis.opendocument.text", first and not compressed
//   content.xml            the body: paragraphs, spans, page breaks
//   styles.xml             page layouts and master pages with their headers and footers
//   meta.xml               title, author, language, date, generator
//   META-INF/manifest.xml  libodfgen's list of the above
//
// The face: libodfgen declares a face with its name alone and takes no font from a paragraph, so
// the package's streams edit its XML on the way: every style:font-face it declares begins with
// the faces of the document, with style:font-pitch and style:font-family-generic (the fallback
// where the face is missing: another fixed-pitch face, which keeps the columns), and the default
// paragraph style gets the document's face and size. The paragraphs then name no face; a
// paragraph in the other face (--font proportional: the column-dependent ones) has its runs in
// spans naming it.
//
// libodfgen keeps the whole document in memory until its end; the package is built once the
// generator has written its streams, and the generator is freed before the zip is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <libodfgen/libodfgen.hxx>

#include "lib/driver/sink.h"
#include "package/package_writer.h"
#include "package/xml_text.h"

namespace qxvw3::package {

// The faces a package declares, and the one of its default paragraph style.
struct OdtFaces {
    std::vector<revenge::RevengeWriter::FaceInfo> declared;
    revenge::RevengeWriter::FaceInfo document{};

    // The faces of a document written with these options (the page model's pitch; without one,
    // 10 characters per inch).
    static OdtFaces For(const host::WriterOptions &options);
};

// One XML stream of the package, as text; with faces, edited as above.
class OdfXmlStream final : public OdfDocumentHandler {
  public:
    explicit OdfXmlStream(const ProgressHook *progress = nullptr, const OdtFaces *faces = nullptr)
        : progress_(progress), faces_(faces) {}

    void startDocument() override {}
    void endDocument() override {}
    void startElement(const char *name, const librevenge::RVNGPropertyList &attributes) override;
    void endElement(const char *name) override;
    void characters(const librevenge::RVNGString &text) override;

    std::string Take() { return xml_.Take(); }

  private:
    void Grew();

    XmlText xml_;
    const ProgressHook *progress_;
    const OdtFaces *faces_;
    std::size_t reported_ = 0;
    bool droppedFace_ = false;     // inside a face of libodfgen's that the package declares itself
    bool defaultParagraph_ = false; // inside style:default-style of the paragraph family
};

// The generator and its streams, and the package built from them. Drive generator() through a
// whole document (startDocument ... endDocument), then write the package once.
class OdtPackage {
  public:
    explicit OdtPackage(ProgressHook progress = {}, const host::WriterOptions &writer = {});
    ~OdtPackage();

    librevenge::RVNGTextInterface &generator() { return *generator_; }

    // Zips the streams into out, every entry dated seconds (since the epoch). Frees the
    // generator first: nothing may be sent to it afterwards. Throws host::OutputError.
    void WriteTo(host::Output &out, int64_t seconds);

  private:
    ProgressHook progress_;
    OdtFaces faces_;
    OdfXmlStream content_, styles_, meta_, manifest_;
    std::unique_ptr<OdtGenerator> generator_; // after the streams it writes into
};

class OdtWriter final : public PackageWriter {
  public:
    explicit OdtWriter(host::Output &out, PackageOptions options = {}, const host::WriterOptions &writer = {});

  protected:
    librevenge::RVNGTextInterface &Generator() override { return package_.generator(); }
    void WritePackage(host::Output &out, int64_t seconds) override { package_.WriteTo(out, seconds); }

  private:
    OdtPackage package_;
};

// The sink vw3 odt converts into: the document layer driving an OdtWriter.
std::unique_ptr<host::Sink> MakeOdtSink(host::Output &out, const host::WriterOptions &writer, PackageOptions options);

} // namespace qxvw3::package

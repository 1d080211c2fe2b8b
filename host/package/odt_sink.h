// vw3 odt: an OpenDocument text package. The document layer's events go through the librevenge
// adapter into libodfgen's OdtGenerator, whose XML streams are zipped with libzip:
//
//   mimetype               "application/vnd.oasis.opendocument.text", first and not compressed
//   content.xml            the body: paragraphs, spans, page breaks
//   styles.xml             page layouts and master pages with their headers and footers
//   meta.xml               title, date, generator
//   META-INF/manifest.xml  libodfgen's list of the above
//
// libodfgen keeps the whole document in memory until its end; the package is built once the
// generator has written its streams, and the generator is freed before the zip is.
#pragma once

#include <memory>
#include <string>

#include <libodfgen/libodfgen.hxx>

#include "lib/driver/sink.h"
#include "package/package_writer.h"
#include "package/xml_text.h"

namespace qxvw3::package {

// One XML stream of the package, as text.
class OdfXmlStream final : public OdfDocumentHandler {
  public:
    explicit OdfXmlStream(const ProgressHook *progress = nullptr) : progress_(progress) {}

    void startDocument() override {}
    void endDocument() override {}
    void startElement(const char *name, const librevenge::RVNGPropertyList &attributes) override;
    void endElement(const char *name) override { xml_.Close(name); }
    void characters(const librevenge::RVNGString &text) override;

    std::string Take() { return xml_.Take(); }

  private:
    void Grew();

    XmlText xml_;
    const ProgressHook *progress_;
    std::size_t reported_ = 0;
};

// The generator and its streams, and the package built from them. Drive generator() through a
// whole document (startDocument ... endDocument), then write the package once.
class OdtPackage {
  public:
    explicit OdtPackage(ProgressHook progress = {});
    ~OdtPackage();

    librevenge::RVNGTextInterface &generator() { return *generator_; }

    // Zips the streams into out, every entry dated seconds (since the epoch). Frees the
    // generator first: nothing may be sent to it afterwards. Throws host::OutputError.
    void WriteTo(host::Output &out, int64_t seconds);

  private:
    ProgressHook progress_;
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

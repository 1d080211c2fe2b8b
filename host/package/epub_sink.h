// vw3 epub: an EPUB 3 package. The document layer's events go through the librevenge adapter
// into libepubgen's EPUBTextGenerator, which hands its files to EpubPackage; they are zipped
// with libzip behind a "mimetype" entry of our own (first, not compressed).
//
// What EPUB cannot show, as libepubgen writes it: headers and footers are dropped (a reflowable
// book has no fixed pages for them), and the page-number field comes out as "#". Page breaks
// start a new section file.
//
// Type and blanks: libepubgen turns each paragraph's properties into a CSS class and hands us
// the rules; EpubPackage writes them itself (insertRule), with its own: blanks kept (pre-wrap),
// fixed pitch by default, indents converted from inches to columns of the page model's pitch
// and written in ch. A column-dependent paragraph (the page model's mark, see
// PackageWriter::BodyParagraph) reaches libepubgen with one property more, which gives it a
// class of its own; a run of such paragraphs is wrapped in one <div class="drawn">, whose lines
// never wrap and which scrolls sideways as one piece on a screen narrower than the layout,
// while prose wraps.
//
// Contents: libepubgen names each entry "Section N"; the package names it by the first words of
// its section instead. Metadata: no dc:creator when no author is given (libepubgen would write
// "Unknown Author"), and the book's language on every XHTML file.
//
// Reproducible: the package's identifier (dc:identifier) is derived from the bytes of its other
// files, and dcterms:modified is the document's date (see package_writer.h; 1980-01-01 when the
// input has none), so libepubgen neither draws a random identifier nor reads the clock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <libepubgen/libepubgen.h>

#include "lib/driver/sink.h"
#include "lib/writers/writer_options.h"
#include "package/package_writer.h"
#include "package/xml_text.h"

namespace qxvw3::package {

// libepubgen's files, kept in the order it writes them, then zipped.
class EpubPackage final : public libepubgen::EPUBPackage {
  public:
    // What the generator is given as the identifier, to be replaced by the derived one.
    static constexpr const char *kPlaceholderIdentifier = "urn:uuid:00000000-0000-8000-8000-000000000000";

    explicit EpubPackage(ProgressHook progress = {});
    ~EpubPackage() override;

    // The generator, writing into this package; drive it through a whole document.
    librevenge::RVNGTextInterface &generator() { return *generator_; }

    // The book's title, which every XHTML file's head gets when libepubgen gives it none (a
    // reader shows it, and the head should have one).
    void SetTitle(std::string title) { title_ = std::move(title); }

    // How the type is set: one column of the page model's pitch in twips (144 at 10 cpi), the
    // face of prose. Before the document starts.
    void SetType(double columnTwips, host::Face face) {
        columnTwips_ = columnTwips;
        face_ = face;
    }
    // Whether the book has an author (the metadata's meta:initial-creator); without one no
    // dc:creator is written. The book's language, for the XHTML files.
    void SetAuthored(bool authored) { authored_ = authored; }
    void SetLanguage(std::string lang) { lang_ = std::move(lang); }
    // The next paragraph the generator is given depends on its columns.
    void MarkNextParagraph() { markNext_ = true; }

    // The property a column-dependent paragraph carries to libepubgen, as it comes back in
    // insertRule: a background that shows nothing.
    static constexpr const char *kDrawnProperty = "fo:background-color";
    static constexpr const char *kDrawnValue = "transparent";

    // Zips the files into out (entries dated seconds since the epoch), with the identifier put
    // in. Frees the generator first. Throws host::OutputError.
    void WriteTo(host::Output &out, int64_t seconds);

    // libepubgen::EPUBPackage
    void openXMLFile(const char *name) override;
    void openElement(const char *name, const librevenge::RVNGPropertyList &attributes) override;
    void closeElement(const char *name) override;
    void insertCharacters(const librevenge::RVNGString &characters) override;
    void closeXMLFile() override;
    void openCSSFile(const char *name) override;
    void insertRule(const librevenge::RVNGString &selector, const librevenge::RVNGPropertyList &properties) override;
    void closeCSSFile() override;
    void openBinaryFile(const char *name) override;
    void insertBinaryData(const librevenge::RVNGBinaryData &data) override;
    void closeBinaryFile() override;
    void openTextFile(const char *name) override;
    void insertText(const librevenge::RVNGString &characters) override;
    void insertLineBreak() override;
    void closeTextFile() override;

  private:
    struct File {
        std::string name;
        std::string data;
    };
    // A "Section N" of the contents: where its text stands in which file.
    struct Label {
        std::size_t file, begin, end;
        unsigned section;
    };
    class Generator;
    void Open(const char *name);
    void CloseFile();
    void Grew(); // reports the growing files now and then
    std::string ParagraphRule(const librevenge::RVNGPropertyList &properties, bool &drawn) const;
    void BaseRules(std::string &css) const;
    void CloseDrawn();
    void NameEntries();


    ProgressHook progress_;
    std::vector<File> files_;
    uint64_t closedBytes_ = 0, reported_ = 0; // the bytes of the files closed, and at the last report
    bool open_ = false;
    std::unique_ptr<XmlText> xml_; // the XML file being written
    std::vector<std::string> elements_; // its open elements
    bool xhtml_ = false, titled_ = false; // the file is XHTML; its head has a title
    std::string title_;
    double columnTwips_ = 144.0;
    host::Face face_ = host::Face::kFixed;
    bool authored_ = false;
    std::string lang_ = "en";
    bool markNext_ = false;             // set by MarkNextParagraph, taken by the generator
    std::vector<std::string> drawnClasses_; // the paragraph classes of column-dependent paragraphs
    bool drawnOpen_ = false;            // a <div class="drawn"> is open in the XHTML file
    int skipped_ = 0;                   // depth inside an element left out (dc:creator)
    bool section_ = false;              // the XHTML file is a section of the book
    bool wordsDone_ = false;            // its first words are gathered
    std::string words_;                 // its first words so far
    std::vector<std::pair<std::string, std::string>> sectionWords_; // file name, first words
    std::vector<Label> labels_;
    bool emptyElement_ = false;         // the element just opened has no characters yet
    // Where the identifier's text stands: files_ index and byte range in its data.
    std::size_t identifierFile_ = SIZE_MAX, identifierBegin_ = 0, identifierEnd_ = 0;
    std::unique_ptr<libepubgen::EPUBTextGenerator> generator_; // last: it writes into the rest
};

class EpubWriter final : public PackageWriter {
  public:
    explicit EpubWriter(host::Output &out, PackageOptions options = {}, const host::WriterOptions &writer = {});

  protected:
    librevenge::RVNGTextInterface &Generator() override { return package_.generator(); }
    void AddMetadata(librevenge::RVNGPropertyList &meta) override;
    void BodyParagraph(bool columnDependent) override {
        if (columnDependent) package_.MarkNextParagraph();
    }
    void WritePackage(host::Output &out, int64_t seconds) override { package_.WriteTo(out, seconds); }

  private:
    EpubPackage package_;
};

// The sink vw3 epub converts into: the document layer driving an EpubWriter.
std::unique_ptr<host::Sink> MakeEpubSink(host::Output &out, const host::WriterOptions &writer, PackageOptions options);

} // namespace qxvw3::package

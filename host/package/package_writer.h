// What the OpenDocument and EPUB writers share: the document layer's events go through the
// librevenge adapter (revenge/revenge_writer.h) into a generator, and at the end of the document
// the generator's files are zipped into the Output the writer was given.
//
// Metadata, the same in every package: the title given (WriterOptions::title), else the
// document's first line (the page model's), else its file name; the author given, else none
// (no made-up name); the language given, else "en".
//
// Dates, for reproducible packages: SOURCE_DATE_EPOCH when it is set, else the input's
// modification time (DocumentInfo::mtime), else none (standard input): then the zip entries carry
// the earliest time a zip header holds, 1980-01-01 00:00:00 UTC, and the document no date of
// its own where the format lets it go without one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <librevenge/librevenge.h>

#include "lib/document/document.h"
#include "lib/output/output.h"
#include "lib/writers/writer_options.h"
#include "revenge/revenge_writer.h"

namespace qxvw3::package {

// Where writing a package stands, for a tool to show on long conversions. The conversion itself
// is the driver's to measure (the input file's position against its size); the writer reports
// what follows the document's end, when libodfgen or libepubgen writes out the document it held
// in memory and libzip compresses it:
//   kSerialising  fraction unknown (0), called as the XML grows, about every 4 MiB
//   kCompressing  0 to 1, from libzip
//   kDone         1, the package is written to the Output
enum class Stage : uint8_t { kSerialising, kCompressing, kDone };
using ProgressHook = std::function<void(Stage stage, double fraction, uint64_t bytes)>;

struct PackageOptions {
    // Seconds since the epoch for the package's entries and the document's date; unset: the
    // input's modification time.
    std::optional<int64_t> sourceDate;
    ProgressHook progress; // may be empty

    // sourceDate from SOURCE_DATE_EPOCH (a decimal number of seconds; set and empty counts as
    // unset). Throws host::Error naming the variable when it holds anything else.
    static PackageOptions FromEnvironment();
};

// The value of SOURCE_DATE_EPOCH as PackageOptions takes it: nullopt for null or empty text.
// Throws host::Error for anything but decimal digits (up to year 9999).
std::optional<int64_t> ParseSourceDate(const char *value);

using revenge::Iso8601;

class PackageWriter : public host::DocumentWriter {
  public:
    // writer: the document's metadata, face and page model (WriterOptions::page).
    PackageWriter(host::Output &out, PackageOptions options, const host::WriterOptions &writer = {});
    ~PackageWriter() override;

    void StartDocument(const host::DocumentInfo &info) final;
    void EndDocument() final;
    void StartPage(const host::Page &page) final { adapter_->StartPage(page); }
    void EndPage(const host::Page &page) final { adapter_->EndPage(page); }
    void PageBreak() final { adapter_->PageBreak(); }
    void OpenParagraph(const host::Paragraph &p) final;
    void CloseParagraph() final { adapter_->CloseParagraph(); }
    void OpenSpan(host::Span span, int value) final { adapter_->OpenSpan(span, value); }
    void CloseSpan(host::Span span) final { adapter_->CloseSpan(span); }
    void Text(std::string_view utf8) final { adapter_->Text(utf8); }
    void Space() final { adapter_->Space(); }
    void HardSpace() final { adapter_->HardSpace(); }
    void PageNumber(uint64_t page) final { adapter_->PageNumber(page); }

  protected:
    // The generator the adapter drives.
    virtual librevenge::RVNGTextInterface &Generator() = 0;
    // The format's own additions to the metadata (dc:title, dc:language, dc:date and, when one is
    // given, the author as dc:creator and meta:initial-creator are there already).
    virtual void AddMetadata(librevenge::RVNGPropertyList &) {}
    // Called before each body or empty-line paragraph reaches the generator, with whether its
    // meaning depends on its columns (the page model's mark; false without a page model).
    virtual void BodyParagraph(bool /*columnDependent*/) {}
    // After the generator's endDocument: zips its files into out. seconds: the entries' time.
    virtual void WritePackage(host::Output &out, int64_t seconds) = 0;

    // For WritePackage and the generator's handlers.
    void Report(Stage stage, double fraction, uint64_t bytes) const {
        if (options_.progress) options_.progress(stage, fraction, bytes);
    }
    const host::DocumentInfo &info() const { return info_; }
    const host::WriterOptions &writerOptions() const { return writer_; }

  private:
    host::Output &out_;
    PackageOptions options_;
    host::WriterOptions writer_;
    host::DocumentInfo info_;
    std::optional<revenge::RevengeWriter> adapter_; // made at StartDocument, with the metadata
    std::size_t bodyParagraphs_ = 0; // body and empty-line paragraphs so far: the page model's index
};

} // namespace qxvw3::package

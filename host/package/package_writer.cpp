/*
 * Carries one document from the document layer's events to a finished package. StartDocument
 * settles title, author, language and date and builds the adapter around the derived class's
 * generator; EndDocument lets the adapter finish, drops it and has the derived class write the
 * package. StartDocument must come first, as the other events use the adapter unchecked.
 */
#include "package/package_writer.h"

#include <cstdlib>
#include <ctime>

#include "lib/document/page_model.h"
#include "lib/error.h"

namespace qxvw3::package {

namespace {

// 1980-01-01 00:00:00 UTC, the earliest time of a zip header.
constexpr int64_t kZipEpoch = 315532800;
// 9999-12-31 23:59:59 UTC: four-digit years only.
constexpr int64_t kLastSourceDate = 253402300799;

// The document's title: its file name without the folders.
std::string Title(const std::string &name) {
    // For example, books/draft/ gives draft, while a lone slash stays as it is.
    std::string base = name;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (const std::size_t slash = base.rfind('/'); slash != std::string::npos && slash + 1 < base.size())
        base.erase(0, slash + 1);
    return base == "-" ? "standard input" : base;
}

} // namespace

std::optional<int64_t> ParseSourceDate(const char *value) {
    if (value == nullptr || *value == '\0') return std::nullopt;
    int64_t seconds = 0;
    // A non-digit pushes the value past the limit, which ends the loop and leads to the throw: 12a
    // goes 1, 12, limit + 1. Stopping there also keeps the multiplication far from overflow.
    for (const char *p = value; *p != '\0' && seconds <= kLastSourceDate; ++p) {
        if (*p < '0' || *p > '9') seconds = kLastSourceDate + 1;
        else seconds = seconds * 10 + (*p - '0');
    }
    if (seconds > kLastSourceDate)
        throw host::Error(std::string("SOURCE_DATE_EPOCH must be a number of seconds since 1970 (up to the year "
                                      "9999), not '") + value + "'");
    return seconds;
}

PackageOptions PackageOptions::FromEnvironment() {
    PackageOptions o;
    o.sourceDate = ParseSourceDate(std::getenv("SOURCE_DATE_EPOCH"));
    return o;
}


PackageWriter::PackageWriter(host::Output &out, PackageOptions options, const host::WriterOptions &writer)
    : out_(out), options_(std::move(options)), writer_(writer) {}

PackageWriter::~PackageWriter() = default;

void PackageWriter::StartDocument(const host::DocumentInfo &info) {
    info_ = info;
    bodyParagraphs_ = 0;
    librevenge::RVNGPropertyList meta;
    std::string title = writer_.title;
    if (title.empty() && writer_.page) title = writer_.page->firstLine;
    if (title.empty()) title = Title(info.name);
    meta.insert("dc:title", title.c_str());
    if (!writer_.author.empty()) {
        // libodfgen reads dc:creator, libepubgen meta:initial-creator.
        meta.insert("dc:creator", writer_.author.c_str());
        meta.insert("meta:initial-creator", writer_.author.c_str());
    }
    meta.insert("dc:language", writer_.lang.empty() ? "en" : writer_.lang.c_str());
    // An mtime of 0 counts as unknown, but a sourceDate of 0 is a real date, since only its
    // presence is tested. EndDocument follows the same order.
    const std::optional<int64_t> date = options_.sourceDate ? options_.sourceDate
                                        : info.mtime != 0   ? std::optional<int64_t>(info.mtime)
                                                            : std::nullopt;
    if (date) {
        const std::string iso = Iso8601(*date);
        if (!iso.empty()) meta.insert("dc:date", iso.c_str());
    }
    AddMetadata(meta);
    // Made after AddMetadata, so that the format's additions reach the generator too.
    adapter_.emplace(Generator(), meta, writer_);
    adapter_->StartDocument(info);
}

void PackageWriter::OpenParagraph(const host::Paragraph &p) {
    // The index advances only for these two kinds, in step with the page model; counting others
    // would shift its marks to the wrong paragraphs.
    if (p.kind == host::ParagraphKind::kBody || p.kind == host::ParagraphKind::kEmptyLine)
        BodyParagraph(writer_.page && writer_.page->Fixed(bodyParagraphs_++));
    adapter_->OpenParagraph(p);
}

void PackageWriter::EndDocument() {
    adapter_->EndDocument();
    // Dropped first, since writing the package may free the generator it was given.
    adapter_.reset();
    const int64_t seconds = options_.sourceDate ? *options_.sourceDate : info_.mtime != 0 ? info_.mtime : kZipEpoch;
    try {
        WritePackage(out_, seconds);
    } catch (const host::OutputError &e) {
        throw host::OutputError(info_.name + ": " + e.what());
    }
    Report(Stage::kDone, 1.0, 0);
}

} // namespace qxvw3::package

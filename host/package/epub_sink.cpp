#include "package/epub_sink.h"

#include <cstring>

#include "lib/error.h"
#include "lib/document/layered_sink.h"
#include "package/zip_archive.h"

namespace qxvw3::package {

namespace {

constexpr const char *kPackageDocument = "OEBPS/content.opf";
constexpr uint64_t kReportEvery = uint64_t{4} << 20;

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

} // namespace

EpubPackage::EpubPackage(ProgressHook progress)
    : progress_(std::move(progress)), generator_(std::make_unique<libepubgen::EPUBTextGenerator>(this, 30)) {}

EpubPackage::~EpubPackage() = default;

void EpubPackage::Open(const char *name) {
    if (open_) CloseFile();
    files_.push_back({name, {}});
    open_ = true;
}

void EpubPackage::CloseFile() {
    if (!open_) return;
    if (xml_) {
        files_.back().data = xml_->Take();
        xml_.reset();
        elements_.clear();
    }
    closedBytes_ += files_.back().data.size();
    open_ = false;
}

void EpubPackage::Grew() {
    if (!progress_ || !open_) return;
    const uint64_t now = closedBytes_ + (xml_ ? xml_->size() : files_.back().data.size());
    if (now - reported_ < kReportEvery) return;
    reported_ = now;
    progress_(Stage::kSerialising, 0.0, now);
}

void EpubPackage::openXMLFile(const char *name) {
    Open(name);
    // XHTML is read by browsers' engines too: only its void elements are written empty.
    const std::string_view n(name);
    xhtml_ = EndsWith(n, ".xhtml") || EndsWith(n, ".html");
    titled_ = false;
    xml_ = std::make_unique<XmlText>(xhtml_ ? XmlText::Empty::kVoidOnly : XmlText::Empty::kSelfClose);
}

void EpubPackage::openElement(const char *name, const librevenge::RVNGPropertyList &attributes) {
    if (!xml_) return;
    xml_->Open(name, attributes);
    elements_.emplace_back(name);
    if (xhtml_ && std::strcmp(name, "title") == 0) titled_ = true;
    Grew();
}

void EpubPackage::closeElement(const char *name) {
    if (!xml_) return;
    if (xhtml_ && !titled_ && std::strcmp(name, "head") == 0) {
        xml_->Open("title", librevenge::RVNGPropertyList());
        xml_->Characters(title_);
        xml_->Close("title");
        titled_ = true;
    }
    xml_->Close(name);
    if (!elements_.empty()) elements_.pop_back();
}

void EpubPackage::insertCharacters(const librevenge::RVNGString &characters) {
    if (!xml_) return;
    const std::string_view text(characters.cstr(), characters.size());
    if (files_.back().name == kPackageDocument && !elements_.empty() && elements_.back() == "dc:identifier" &&
        text == kPlaceholderIdentifier) {
        identifierFile_ = files_.size() - 1;
        identifierBegin_ = xml_->text().size();
        xml_->Characters(text);
        identifierEnd_ = xml_->text().size();
        return;
    }
    xml_->Characters(text);
    Grew();
}

void EpubPackage::closeXMLFile() { CloseFile(); }

void EpubPackage::openCSSFile(const char *name) { Open(name); }

void EpubPackage::insertRule(const librevenge::RVNGString &selector, const librevenge::RVNGPropertyList &properties) {
    if (!open_) return;
    std::string &css = files_.back().data;
    css.append(selector.cstr(), selector.size());
    css += " {\n";
    librevenge::RVNGPropertyList::Iter it(properties);
    for (it.rewind(); it.next();) {
        if (it.child() != nullptr || it() == nullptr) continue;
        css += "  ";
        css += it.key();
        css += ": ";
        css += it()->getStr().cstr();
        css += ";\n";
    }
    css += "}\n";
}

void EpubPackage::closeCSSFile() { CloseFile(); }

void EpubPackage::openBinaryFile(const char *name) { Open(name); }

void EpubPackage::insertBinaryData(const librevenge::RVNGBinaryData &data) {
    if (!open_ || data.size() == 0) return;
    files_.back().data.append(reinterpret_cast<const char *>(data.getDataBuffer()), data.size());
}

void EpubPackage::closeBinaryFile() { CloseFile(); }

void EpubPackage::openTextFile(const char *name) { Open(name); }

void EpubPackage::insertText(const librevenge::RVNGString &characters) {
    if (open_) files_.back().data.append(characters.cstr(), characters.size());
}

void EpubPackage::insertLineBreak() {
    if (open_) files_.back().data.push_back('\n');
}

void EpubPackage::closeTextFile() { CloseFile(); }

void EpubPackage::WriteTo(host::Output &out, int64_t seconds) {
    generator_.reset();
    CloseFile();
    if (identifierFile_ >= files_.size()) throw host::OutputError("cannot build the package: " + std::string(kPackageDocument) + " has no identifier");

    // The identifier: a hash of every other file's name and bytes, each hashed on its own so
    // that no second copy of the book is made.
    std::string digests;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (i == identifierFile_) continue;
        const File &f = files_[i];
        digests += f.name;
        digests.push_back('\0');
        digests += revenge::ContentIdentifier(reinterpret_cast<const uint8_t *>(f.data.data()), f.data.size());
        digests.push_back('\0');
    }
    files_[identifierFile_].data.replace(
        identifierBegin_, identifierEnd_ - identifierBegin_,
        revenge::ContentIdentifier(reinterpret_cast<const uint8_t *>(digests.data()), digests.size()));

    ZipArchive zip(seconds);
    zip.Add("mimetype", "application/epub+zip", true);
    for (File &f : files_)
        if (f.name != "mimetype") zip.Add(std::move(f.name), std::move(f.data));
    files_.clear();
    std::function<void(double)> compressing;
    if (progress_) compressing = [this](double f) { progress_(Stage::kCompressing, f, 0); };
    zip.WriteTo(out, compressing);
}

EpubWriter::EpubWriter(host::Output &out, PackageOptions options, const host::WriterOptions &writer)
    : PackageWriter(out, options, writer), package_(options.progress) {}

void EpubWriter::AddMetadata(librevenge::RVNGPropertyList &meta) {
    if (const librevenge::RVNGProperty *title = meta["dc:title"]) package_.SetTitle(title->getStr().cstr());
    meta.insert("dc:identifier", EpubPackage::kPlaceholderIdentifier);
    // dcterms:modified is required: without a date libepubgen would take the clock's.
    if (meta["dc:date"] == nullptr) meta.insert("dc:date", Iso8601(315532800).c_str());
}

std::unique_ptr<host::Sink> MakeEpubSink(host::Output &out, const host::WriterOptions &writer, PackageOptions options) {
    return std::make_unique<host::LayeredSink<EpubWriter>>(writer.charset, false, out, std::move(options), writer);
}

} // namespace qxvw3::package

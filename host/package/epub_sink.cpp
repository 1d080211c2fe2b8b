#include "package/epub_sink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/error.h"
#include "lib/document/layered_sink.h"
#include "lib/document/page_model.h"
#include "package/zip_archive.h"

namespace qxvw3::package {

namespace {

constexpr const char *kPackageDocument = "OEBPS/content.opf";
constexpr uint64_t kReportEvery = uint64_t{4} << 20;

constexpr const char *kSectionPrefix = "OEBPS/sections/section";
constexpr std::string_view kSectionLabel = "Section ";
constexpr const char *kFixedFaces = "'Liberation Mono', 'DejaVu Sans Mono', 'Courier New', monospace";
constexpr const char *kProportionalFaces = "'Liberation Serif', 'DejaVu Serif', 'Times New Roman', serif";
// A contents entry: the section's first words, at most this many.
constexpr int kEntryWords = 8;
constexpr std::size_t kEntryBytes = 80;

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool StartsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// A CSS length as libepubgen passes the generator's on ("0.5000in", "-12pt", "0px"), in twips;
// 0 for what it cannot read.
double Twips(std::string_view length) {
    const std::string text(length);
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return 0;
    const std::string_view unit(end);
    if (unit == "in") return value * 1440;
    if (unit == "pt") return value * 20;
    if (unit == "px") return value * 15;
    if (unit == "cm") return value * 1440 / 2.54;
    if (unit == "mm") return value * 144 / 2.54;
    if (unit == "*") return value; // librevenge's twip
    return 0;
}

// Columns as a CSS length: "5ch", "2.5ch", "0".
std::string Ch(double columns) {
    const double rounded = std::round(columns * 100) / 100;
    if (rounded == 0) return "0";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", rounded);
    std::string out = buffer;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out + "ch";
}

// The four lengths of a "margin" shorthand (top right bottom left), in twips.
void Margins(std::string_view margin, double (&twips)[4]) {
    int n = 0;
    for (std::size_t i = 0; i < margin.size() && n < 4;) {
        while (i < margin.size() && margin[i] == ' ') ++i;
        std::size_t j = i;
        while (j < margin.size() && margin[j] != ' ') ++j;
        if (j > i) twips[n++] = Twips(margin.substr(i, j - i));
        i = j;
    }
}

// Whether the UTF-8 character at s[i] is one of drawing (U+2500 to U+259F), and its length.
bool DrawingAt(std::string_view s, std::size_t i, std::size_t &length) {
    const auto c = static_cast<unsigned char>(s[i]);
    length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + length > s.size()) length = s.size() - i;
    // U+2500..U+259F is E2 94 80 .. E2 96 9F.
    if (c != 0xE2 || length != 3) return false;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    return c1 >= 0x94 && c1 <= 0x96;
}

} // namespace

// libepubgen's generator, with the mark of a column-dependent paragraph added to its properties.
class EpubPackage::Generator final : public libepubgen::EPUBTextGenerator {
  public:
    explicit Generator(EpubPackage &package) : EPUBTextGenerator(&package, 30), package_(package) {}

    void openParagraph(const librevenge::RVNGPropertyList &properties) override {
        if (!package_.markNext_) {
            EPUBTextGenerator::openParagraph(properties);
            return;
        }
        package_.markNext_ = false;
        librevenge::RVNGPropertyList marked(properties);
        marked.insert(kDrawnProperty, kDrawnValue);
        EPUBTextGenerator::openParagraph(marked);
    }

  private:
    EpubPackage &package_;
};

EpubPackage::EpubPackage(ProgressHook progress)
    : progress_(std::move(progress)), generator_(std::make_unique<Generator>(*this)) {}

EpubPackage::~EpubPackage() = default;

void EpubPackage::Open(const char *name) {
    // An unfinished file is closed first, so while open_ is set the last entry of files_ is the
    // one being written.
    if (open_) CloseFile();
    files_.push_back({name, {}});
    open_ = true;
}

void EpubPackage::CloseFile() {
    if (!open_) return;
    if (xml_) {
        // Until here the entry's data is empty; the text has to move before closedBytes_ adds its
        // size.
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
    // Measured from the last report, not in fixed steps: after a report at 5 MiB the next comes at
    // 9 MiB or later.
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
    drawnOpen_ = false;
    skipped_ = 0;
    section_ = xhtml_ && StartsWith(n, kSectionPrefix);
    wordsDone_ = false;
    words_.clear();
    xml_ = std::make_unique<XmlText>(xhtml_ ? XmlText::Empty::kVoidOnly : XmlText::Empty::kSelfClose);
}

void EpubPackage::CloseDrawn() {
    if (!drawnOpen_) return;
    xml_->Close("div");
    drawnOpen_ = false;
}

void EpubPackage::openElement(const char *name, const librevenge::RVNGPropertyList &attributes) {
    if (!xml_) return;
    elements_.emplace_back(name);
    emptyElement_ = true;
    if (skipped_ > 0 || (!authored_ && files_.back().name == kPackageDocument && std::strcmp(name, "dc:creator") == 0)) {
        // libepubgen's "Unknown Author": a book without an author names none.
        ++skipped_;
        return;
    }
    if (xhtml_ && std::strcmp(name, "html") == 0 && !lang_.empty()) {
        librevenge::RVNGPropertyList withLanguage(attributes);
        withLanguage.insert("xml:lang", lang_.c_str());
        withLanguage.insert("lang", lang_.c_str());
        xml_->Open(name, withLanguage);
        Grew();
        return;
    }
    if (section_ && elements_.size() >= 2 && elements_[elements_.size() - 2] == "body") {
        // A run of column-dependent paragraphs goes in one block of its own.
        bool drawn = false;
        if (std::strcmp(name, "p") == 0) {
            if (const librevenge::RVNGProperty *c = attributes["class"]) {
                const std::string cls = c->getStr().cstr();
                for (const std::string &d : drawnClasses_) drawn = drawn || d == cls;
            }
            if (!words_.empty()) wordsDone_ = true;
        }
        if (drawn && !drawnOpen_) {
            librevenge::RVNGPropertyList block;
            block.insert("class", "drawn");
            xml_->Open("div", block);
            drawnOpen_ = true;
        } else if (!drawn) {
            CloseDrawn();
        }
    }
    xml_->Open(name, attributes);
    if (xhtml_ && std::strcmp(name, "title") == 0) titled_ = true;
    Grew();
}

void EpubPackage::closeElement(const char *name) {
    if (!xml_) return;
    const bool empty = emptyElement_;
    emptyElement_ = false;
    if (skipped_ > 0) {
        --skipped_;
        if (!elements_.empty()) elements_.pop_back();
        return;
    }
    if (std::strcmp(name, "body") == 0) CloseDrawn();
    // The contents' title, which libepubgen leaves empty.
    if (empty && std::strcmp(name, "text") == 0 && elements_.size() >= 2 && elements_[elements_.size() - 2] == "docTitle")
        xml_->Characters(title_);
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
    if (!xml_ || skipped_ > 0) return;
    const std::string_view text(characters.cstr(), characters.size());
    emptyElement_ = false;
    if (section_ && !wordsDone_) {
        // The section's first words, drawing left out, for its entry in the contents: those of
        // its first paragraph that has any, up to a limit, "…" marking a cut.
        int words = 0;
        for (char ch : words_) words += ch == ' ';
        for (std::size_t i = 0, n = 0; i < text.size() && !wordsDone_; i += n) {
            const bool drawing = DrawingAt(text, i, n);
            const bool blank = drawing || text[i] == ' ' || text.substr(i, n) == "\xC2\xA0";
            if (blank) {
                if (!words_.empty() && words_.back() != ' ') {
                    ++words;
                    words_.push_back(' ');
                }
            } else if (words >= kEntryWords || words_.size() + n > kEntryBytes) {
                // A word more than the entry takes: cut back to the last whole word.
                const std::size_t space = words_.rfind(' ');
                if (space != std::string::npos) words_.resize(space);
                words_ += "\xE2\x80\xA6";
                wordsDone_ = true;
            } else {
                words_.append(text.substr(i, n));
            }
        }
    }
    const std::string &file = files_.back().name;
    if ((file == "OEBPS/toc.xhtml" || file == "OEBPS/toc.ncx") && StartsWith(text, kSectionLabel)) {
        const std::string number(text.substr(kSectionLabel.size()));
        char *end = nullptr;
        const unsigned long section = std::strtoul(number.c_str(), &end, 10);
        if (!number.empty() && *end == '\0' && section > 0) {
            Label label{files_.size() - 1, xml_->text().size(), 0, static_cast<unsigned>(section)};
            xml_->Characters(text);
            label.end = xml_->text().size();
            labels_.push_back(label);
            return;
        }
    }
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

void EpubPackage::closeXMLFile() {
    if (section_) {
        while (!words_.empty() && words_.back() == ' ') words_.pop_back();
        sectionWords_.emplace_back(files_.back().name, std::move(words_));
        words_.clear();
        section_ = false;
    }
    CloseFile();
}

void EpubPackage::openCSSFile(const char *name) {
    Open(name);
    BaseRules(files_.back().data);
}

void EpubPackage::BaseRules(std::string &css) const {
    // Blanks are the document's own: runs of them line words up. The XHTML has no white space
    // between its elements, so keeping it adds none.
    css += "body {\n  font-family: ";
    css += face_ == host::Face::kFixed ? kFixedFaces : kProportionalFaces;
    css += ";\n  white-space: pre-wrap;\n  overflow-wrap: break-word;\n}\n";
    css += "p {\n  margin: 0;\n}\n";
    // A drawn block keeps every line whole: on a narrow screen it scrolls sideways, as one piece.
    css += ".drawn {\n  font-family: ";
    css += kFixedFaces;
    css += ";\n  overflow-x: auto;\n  overflow-y: hidden;\n}\n";
    css += ".drawn p {\n  white-space: pre;\n  overflow-wrap: normal;\n}\n";
}

// A paragraph class's rule: libepubgen's margins and first-line indent, which come in inches of
// the page, as columns of the page's pitch. drawn: the class is a column-dependent paragraph's.
std::string EpubPackage::ParagraphRule(const librevenge::RVNGPropertyList &properties, bool &drawn) const {
    drawn = false;
    double margin[4] = {0, 0, 0, 0};
    double indent = 0;
    std::string rest;
    librevenge::RVNGPropertyList::Iter it(properties);
    for (it.rewind(); it.next();) {
        if (it.child() != nullptr || it() == nullptr) continue;
        const std::string_view key(it.key());
        const std::string value = it()->getStr().cstr();
        if (key == "margin") {
            Margins(value, margin);
        } else if (key == "text-indent") {
            indent = Twips(value);
        } else if (key == "background-color" && value == kDrawnValue) {
            drawn = true;
        } else {
            rest += "  " + std::string(key) + ": " + value + ";\n";
        }
    }
    const double left = std::max(0.0, margin[3] / columnTwips_);
    // A first line never starts left of the text's edge.
    const double first = std::max(-left, indent / columnTwips_);
    std::string css = "  margin: 0 ";
    // A drawn line never wraps: its right boundary means nothing on a screen.
    css += drawn ? "0" : Ch(std::max(0.0, margin[1] / columnTwips_));
    css += " 0 " + Ch(left) + ";\n  text-indent: " + Ch(first) + ";\n";
    if (drawn) css += std::string("  font-family: ") + kFixedFaces + ";\n";
    return css + rest;
}

void EpubPackage::insertRule(const librevenge::RVNGString &selector, const librevenge::RVNGPropertyList &properties) {
    if (!open_) return;
    std::string &css = files_.back().data;
    const std::string_view name(selector.cstr(), selector.size());
    css.append(name);
    css += " {\n";
    if (StartsWith(name, ".para")) {
        bool drawn = false;
        css += ParagraphRule(properties, drawn);
        if (drawn) drawnClasses_.emplace_back(name.substr(1));
    } else {
        librevenge::RVNGPropertyList::Iter it(properties);
        for (it.rewind(); it.next();) {
            if (it.child() != nullptr || it() == nullptr) continue;
            css += "  ";
            css += it.key();
            css += ": ";
            css += it()->getStr().cstr();
            css += ";\n";
        }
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
    NameEntries();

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

void EpubPackage::NameEntries() {
    // From the last label back, so that the places of the ones before stay right.
    for (auto label = labels_.rbegin(); label != labels_.rend(); ++label) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%04u.xhtml", kSectionPrefix, label->section);
        for (const auto &[file, words] : sectionWords_) {
            if (file != name || words.empty()) continue;
            std::string escaped;
            AppendEscaped(escaped, words, false);
            files_[label->file].data.replace(label->begin, label->end - label->begin, escaped);
            break;
        }
    }
    labels_.clear();
}

EpubWriter::EpubWriter(host::Output &out, PackageOptions options, const host::WriterOptions &writer)
    : PackageWriter(out, options, writer), package_(options.progress) {
    package_.SetType(writer.page ? writer.page->pitch.columnTwips : host::kPica.columnTwips, writer.font);
}

void EpubWriter::AddMetadata(librevenge::RVNGPropertyList &meta) {
    if (const librevenge::RVNGProperty *title = meta["dc:title"]) package_.SetTitle(title->getStr().cstr());
    package_.SetAuthored(meta["meta:initial-creator"] != nullptr);
    if (const librevenge::RVNGProperty *lang = meta["dc:language"]) package_.SetLanguage(lang->getStr().cstr());
    meta.insert("dc:identifier", EpubPackage::kPlaceholderIdentifier);
    // dcterms:modified is required: without a date libepubgen would take the clock's.
    if (meta["dc:date"] == nullptr) meta.insert("dc:date", Iso8601(315532800).c_str());
}

std::unique_ptr<host::Sink> MakeEpubSink(host::Output &out, const host::WriterOptions &writer, PackageOptions options) {
    return std::make_unique<host::LayeredSink<EpubWriter>>(writer.charset, false, out, std::move(options), writer);
}

} // namespace qxvw3::package

// VW3Document: the stream read into memory, judged by the host's check for non-documents, and
// converted by the filter module through the document layer into a RevengeWriter: first a pass
// for the page model (pitch, paper, the column-dependent paragraphs, the first line as a title),
// then the conversion. The caller's generator is reached by no package filter of ours, so every
// run of text names its face in its span (RevengeWriter::Faces::kSpans).
#include "qxvw3/revenge.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <librevenge-stream/RVNGStream.h>

#include "lib/charset/charset.h"
#include "lib/driver/conversion.h"
#include "lib/driver/detect.h"
#include "lib/document/document_layer.h"
#include "lib/document/page_model.h"
#include "lib/writers/writer_options.h"
#include "lib/error.h"
#include "lib/driver/input_file.h"
#include "lib/driver/module.h"
#include "revenge/revenge_writer.h"

namespace qxvw3 {

namespace {

using librevenge::RVNGInputStream;
using librevenge::RVNGPropertyList;
using librevenge::RVNGString;

// The stream could not be read to its end.
struct StreamFailed {};
// The caller's document threw: what it threw stays with it, the caller hears WriterFailed.
struct DocumentThrew {};

// Reads up to max bytes from the stream's start and puts the position back where it was.
// Throws StreamFailed when a read stops short of the end or the stream cannot go to its start.
std::vector<uint8_t> ReadFromStart(RVNGInputStream &input, uint64_t max) {
    const long before = input.tell();
    if (input.seek(0, librevenge::RVNG_SEEK_SET) != 0 && input.tell() != 0) throw StreamFailed{};
    std::vector<uint8_t> bytes;
    while (bytes.size() < max) {
        if (input.isEnd()) break;
        constexpr uint64_t kBlock = 64 * 1024;
        const unsigned long want = static_cast<unsigned long>(std::min<uint64_t>(kBlock, max - bytes.size()));
        unsigned long got = 0;
        const unsigned char *data = input.read(want, got);
        if (data == nullptr || got == 0) {
            if (input.isEnd()) break;
            throw StreamFailed{};
        }
        if (got > want) throw StreamFailed{}; // a stream that does not keep to its contract
        bytes.insert(bytes.end(), data, data + got);
    }
    if (before >= 0) input.seek(before, librevenge::RVNG_SEEK_SET);
    return bytes;
}

// Where the module is: the caller's path, $QXVW3_MODULE, beside this library, the loader's path.
std::string ModulePath(const char *modulePath) {
    if (modulePath != nullptr && *modulePath != '\0') return modulePath;
    if (const char *env = std::getenv(host::kModuleEnv); env != nullptr && *env != '\0') return env;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void *>(&ModulePath), &info) != 0 && info.dli_fname != nullptr) {
        std::string self = info.dli_fname;
        char resolved[PATH_MAX];
        if (::realpath(self.c_str(), resolved) != nullptr) self = resolved;
        const std::size_t slash = self.rfind('/');
        if (slash != std::string::npos) {
            const std::string candidate = self.substr(0, slash + 1) + host::kModuleName;
            if (::access(candidate.c_str(), F_OK) == 0) return candidate;
        }
    }
    return host::kModuleName;
}

// Forwards every call to the caller's document, turning what it throws into DocumentThrew, so that
// a fault of the document is told from a fault of the conversion.
class GuardedDocument final : public librevenge::RVNGTextInterface {
  public:
    explicit GuardedDocument(librevenge::RVNGTextInterface &document) : d_(document) {}

#define QXVW3_FORWARD_PROPS(name)                                                                                  \
    void name(const RVNGPropertyList &p) override { Guard([&] { d_.name(p); }); }
#define QXVW3_FORWARD_NONE(name)                                                                                   \
    void name() override { Guard([&] { d_.name(); }); }

    QXVW3_FORWARD_PROPS(setDocumentMetaData)
    QXVW3_FORWARD_PROPS(startDocument)
    QXVW3_FORWARD_NONE(endDocument)
    QXVW3_FORWARD_PROPS(definePageStyle)
    QXVW3_FORWARD_PROPS(defineEmbeddedFont)
    QXVW3_FORWARD_PROPS(openPageSpan)
    QXVW3_FORWARD_NONE(closePageSpan)
    QXVW3_FORWARD_PROPS(openHeader)
    QXVW3_FORWARD_NONE(closeHeader)
    QXVW3_FORWARD_PROPS(openFooter)
    QXVW3_FORWARD_NONE(closeFooter)
    QXVW3_FORWARD_PROPS(defineParagraphStyle)
    QXVW3_FORWARD_PROPS(openParagraph)
    QXVW3_FORWARD_NONE(closeParagraph)
    QXVW3_FORWARD_PROPS(defineCharacterStyle)
    QXVW3_FORWARD_PROPS(openSpan)
    QXVW3_FORWARD_NONE(closeSpan)
    QXVW3_FORWARD_PROPS(openLink)
    QXVW3_FORWARD_NONE(closeLink)
    QXVW3_FORWARD_PROPS(defineSectionStyle)
    QXVW3_FORWARD_PROPS(openSection)
    QXVW3_FORWARD_NONE(closeSection)
    QXVW3_FORWARD_NONE(insertTab)
    QXVW3_FORWARD_NONE(insertSpace)
    void insertText(const RVNGString &text) override { Guard([&] { d_.insertText(text); }); }
    QXVW3_FORWARD_NONE(insertLineBreak)
    QXVW3_FORWARD_PROPS(insertField)
    QXVW3_FORWARD_PROPS(openOrderedListLevel)
    QXVW3_FORWARD_PROPS(openUnorderedListLevel)
    QXVW3_FORWARD_NONE(closeOrderedListLevel)
    QXVW3_FORWARD_NONE(closeUnorderedListLevel)
    QXVW3_FORWARD_PROPS(openListElement)
    QXVW3_FORWARD_NONE(closeListElement)
    QXVW3_FORWARD_PROPS(openFootnote)
    QXVW3_FORWARD_NONE(closeFootnote)
    QXVW3_FORWARD_PROPS(openEndnote)
    QXVW3_FORWARD_NONE(closeEndnote)
    QXVW3_FORWARD_PROPS(openComment)
    QXVW3_FORWARD_NONE(closeComment)
    QXVW3_FORWARD_PROPS(openTextBox)
    QXVW3_FORWARD_NONE(closeTextBox)
    QXVW3_FORWARD_PROPS(openTable)
    QXVW3_FORWARD_PROPS(openTableRow)
    QXVW3_FORWARD_NONE(closeTableRow)
    QXVW3_FORWARD_PROPS(openTableCell)
    QXVW3_FORWARD_NONE(closeTableCell)
    QXVW3_FORWARD_PROPS(insertCoveredTableCell)
    QXVW3_FORWARD_NONE(closeTable)
    QXVW3_FORWARD_PROPS(openFrame)
    QXVW3_FORWARD_NONE(closeFrame)
    QXVW3_FORWARD_PROPS(insertBinaryObject)
    QXVW3_FORWARD_PROPS(insertEquation)
    QXVW3_FORWARD_PROPS(openGroup)
    QXVW3_FORWARD_NONE(closeGroup)
    QXVW3_FORWARD_PROPS(defineGraphicStyle)
    QXVW3_FORWARD_PROPS(drawRectangle)
    QXVW3_FORWARD_PROPS(drawEllipse)
    QXVW3_FORWARD_PROPS(drawPolygon)
    QXVW3_FORWARD_PROPS(drawPolyline)
    QXVW3_FORWARD_PROPS(drawPath)
    QXVW3_FORWARD_PROPS(drawConnector)

#undef QXVW3_FORWARD_PROPS
#undef QXVW3_FORWARD_NONE

  private:
    template <typename F> static void Guard(F &&call) {
        try {
            call();
        } catch (...) {
            throw DocumentThrew{};
        }
    }

    librevenge::RVNGTextInterface &d_;
};

Confidence FromHost(host::Confidence c) {
    switch (c) {
    case host::Confidence::kNone: return Confidence::None;
    case host::Confidence::kLikely: return Confidence::Likely;
    case host::Confidence::kCertain: return Confidence::Certain;
    }
    return Confidence::None;
}

Confidence Judge(const uint8_t *bytes, std::size_t size) { return FromHost(host::Judge(bytes, size)); }

Result Parse(RVNGInputStream &input, librevenge::RVNGTextInterface &document, const char *charset,
             const char *modulePath, bool force) {
    const std::string characterSet = charset != nullptr && *charset != '\0' ? charset : host::kDefaultCharset;
    if (!host::Decoder::Known(characterSet)) return Result::BadCharset;

    // One byte more than the largest document, to tell a document of that size from a larger one.
    std::vector<uint8_t> bytes = ReadFromStart(input, uint64_t{host::InputFile::kMaxSize} + 1);
    if (bytes.size() > host::InputFile::kMaxSize) return Result::ReadError;
    if (!force && Judge(bytes.data(), std::min(bytes.size(), host::kJudgedPrefix)) == Confidence::None)
        return Result::NotADocument;

    std::unique_ptr<host::Module> module;
    try {
        module = std::make_unique<host::Module>(ModulePath(modulePath));
    } catch (const host::ModuleError &) {
        return Result::ModuleNotFound;
    }

    RVNGPropertyList metadata;
    metadata.insert("dc:identifier", revenge::ContentIdentifier(bytes.data(), bytes.size()).c_str());
    auto file = host::InputFile::FromBytes(std::move(bytes), "stream");
    host::WriterOptions options;
    options.charset = characterSet;
    options.page = std::make_shared<const host::PageModel>(host::ScanPageModel(*module, *file, characterSet));
    if (!options.page->firstLine.empty()) metadata.insert("dc:title", options.page->firstLine.c_str());
    GuardedDocument guarded(document);
    revenge::RevengeWriter writer(guarded, metadata, options, revenge::RevengeWriter::Faces::kSpans);
    host::DocumentLayer layer(writer, characterSet);
    host::Convert(*module, *file, layer);
    return Result::Ok;
}

} // namespace

Confidence VW3Document::isSupported(RVNGInputStream *input) {
    if (input == nullptr) return Confidence::None;
    try {
        const std::vector<uint8_t> prefix = ReadFromStart(*input, host::kJudgedPrefix);
        return Judge(prefix.data(), prefix.size());
    } catch (...) {
        // A stream that cannot be read is no document this library can convert.
        return Confidence::None;
    }
}

Result VW3Document::parse(RVNGInputStream *input, librevenge::RVNGTextInterface *document, const char *charset,
                          const char *modulePath, bool force) {
    if (input == nullptr) return Result::ReadError;
    if (document == nullptr) return Result::WriterFailed;
    try {
        return Parse(*input, *document, charset, modulePath, force);
    } catch (const DocumentThrew &) {
        return Result::WriterFailed;
    } catch (const StreamFailed &) {
        return Result::ReadError;
    } catch (const host::CharsetError &) {
        return Result::BadCharset;
    } catch (const host::ModuleError &) {
        return Result::ModuleNotFound;
    } catch (...) {
        // The module did not reach the end of the document, or memory ran out: the document could
        // not be read through.
        return Result::ReadError;
    }
}

const char *VW3Document::describe(Result result) {
    switch (result) {
    case Result::Ok: return "converted";
    case Result::NotADocument: return "not a Volkswriter 3 document";
    case Result::ModuleNotFound: return "the filter module libQXVW3.so could not be loaded";
    case Result::ReadError: return "the document could not be read";
    case Result::BadCharset: return "unknown character set";
    case Result::WriterFailed: return "the document writer failed";
    }
    return "unknown result";
}

} // namespace qxvw3

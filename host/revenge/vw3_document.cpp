// VW3Document: the stream read into memory, judged by the host's check for non-documents, and
// converted by the filter module through the document layer into a RevengeWriter: first a pass
// for the page model (pitch, paper, the column-dependent paragraphs, the first line as a title),
// then the conversion. The caller's generator is reached by no package filter of ours, so every
// run of text names its face in its span (RevengeWriter::Faces::kSpans).
#include "qxvw3/revenge.h"

#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>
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
// The stream holds more than the largest document the module takes.
struct StreamTooLarge {};
// The caller's document threw: what it threw stays with it, the caller hears WriterFailed.
struct DocumentThrew {};

// What parse says about its last result beyond describe's words, for lastMessage.
thread_local std::string tLastMessage;

// Puts the stream's position back where it was, on every way out (a stream whose tell fails
// has no position to go back to).
class PositionGuard {
  public:
    explicit PositionGuard(RVNGInputStream &input) : input_(input), before_(input.tell()) {}
    ~PositionGuard() {
        if (before_ < 0) return;
        try {
            input_.seek(before_, librevenge::RVNG_SEEK_SET);
        } catch (...) {
            // A stream that throws while seeking is left where it is.
        }
    }
    PositionGuard(const PositionGuard &) = delete;
    PositionGuard &operator=(const PositionGuard &) = delete;

  private:
    RVNGInputStream &input_;
    const long before_;
};

// The stream's size when it can seek to its end and tell where that is, else -1. Leaves the
// position at the start.
long SizeOf(RVNGInputStream &input) {
    long size = -1;
    if (input.seek(0, librevenge::RVNG_SEEK_END) == 0) size = input.tell();
    if (input.seek(0, librevenge::RVNG_SEEK_SET) != 0 && input.tell() != 0) throw StreamFailed{};
    return size;
}

enum class Beyond {
    kTruncate, // the first max bytes are enough (judging a prefix)
    kRefuse,   // more than max bytes: StreamTooLarge
};

// Reads from the stream's start, whatever its position, to its end or max bytes, and puts the
// position back. The end is where a read gives nothing: a stream's isEnd may say "end" before it
// was read at all. Throws StreamFailed when a read gives nothing before the stream says it is at
// its end, or the stream cannot go to its start.
//
// A stream of known size is read into one buffer of that size. One that cannot tell its size is
// read into blocks that grow with what was read, up to 64 MiB each, and joined at the end (each
// block given back as it is copied), so that memory stays near the document's size, and a
// stream that never ends is refused after max + 1 bytes, not first grown to twice that.
std::vector<uint8_t> ReadFromStart(RVNGInputStream &input, uint64_t max, Beyond beyond) {
    PositionGuard guard(input);
    if (input.seek(0, librevenge::RVNG_SEEK_SET) != 0 && input.tell() != 0) throw StreamFailed{};
    const long size = SizeOf(input);
    if (size >= 0 && static_cast<uint64_t>(size) > max && beyond == Beyond::kRefuse) throw StreamTooLarge{};
    // One byte more than max when refusing, to tell a stream of max bytes from a longer one.
    const uint64_t limit = beyond == Beyond::kRefuse ? max + 1 : max;

    constexpr uint64_t kRead = 64 * 1024, kLargestBlock = 64 * 1024 * 1024;
    std::vector<std::vector<uint8_t>> blocks;
    uint64_t total = 0;
    // A stream of known size fits its first block, with a byte to spare for one that grows.
    uint64_t next = size >= 0 ? std::min<uint64_t>(static_cast<uint64_t>(size) + 1, limit) : kRead;
    while (total < limit) {
        if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
            blocks.emplace_back().reserve(static_cast<std::size_t>(std::max<uint64_t>(next, 1)));
            next = std::min(std::max(total, kRead), kLargestBlock);
        }
        std::vector<uint8_t> &block = blocks.back();
        const unsigned long want = static_cast<unsigned long>(
            std::min<uint64_t>({kRead, block.capacity() - block.size(), limit - total}));
        unsigned long got = 0;
        const unsigned char *data = input.read(want, got);
        if (data == nullptr || got == 0) {
            if (input.isEnd()) break;
            throw StreamFailed{};
        }
        if (got > want) throw StreamFailed{}; // a stream that does not keep to its contract
        block.insert(block.end(), data, data + got);
        total += got;
    }
    if (total > max) throw StreamTooLarge{};
    if (blocks.size() == 1) return std::move(blocks.front());
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(total));
    for (std::vector<uint8_t> &block : blocks) {
        bytes.insert(bytes.end(), block.begin(), block.end());
        std::vector<uint8_t>().swap(block);
    }
    return bytes;
}

// A place to load the module from, and what put it in the list, for messages.
struct ModuleCandidate {
    std::string path;
    const char *from;
};

// Where the module is: the caller's path, else $QXVW3_MODULE (either alone: a path asked for is
// not replaced by another), else beside this library, then the loader's path.
std::vector<ModuleCandidate> ModuleCandidates(const char *modulePath) {
    if (modulePath != nullptr && *modulePath != '\0') return {{modulePath, "the path given"}};
    if (const char *env = std::getenv(host::kModuleEnv); env != nullptr && *env != '\0')
        return {{env, "$QXVW3_MODULE"}};
    std::vector<ModuleCandidate> out;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void *>(&ModuleCandidates), &info) != 0 && info.dli_fname != nullptr) {
        std::string self = info.dli_fname;
        char resolved[PATH_MAX];
        if (::realpath(self.c_str(), resolved) != nullptr) self = resolved;
        const std::size_t slash = self.rfind('/');
        if (slash != std::string::npos)
            out.push_back({self.substr(0, slash + 1) + host::kModuleName, "beside libqxvw3-revenge"});
    }
    out.push_back({host::kModuleName, "the loader's search path"});
    return out;
}

// The first candidate that loads as the module. Throws ModuleError naming each one tried and
// why it failed, in the loader's words.
std::unique_ptr<host::Module> LoadModule(const char *modulePath) {
    std::string why;
    for (const ModuleCandidate &candidate : ModuleCandidates(modulePath)) {
        try {
            return std::make_unique<host::Module>(candidate.path);
        } catch (const host::ModuleError &e) {
            why += std::string(why.empty() ? "" : "; ") + "from " + candidate.from + ": " + e.what();
        }
    }
    throw host::ModuleError("the filter module could not be loaded: " + why);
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

    std::vector<uint8_t> bytes = ReadFromStart(input, host::InputFile::kMaxSize, Beyond::kRefuse);
    if (!force && Judge(bytes.data(), std::min(bytes.size(), host::kJudgedPrefix)) == Confidence::None)
        return Result::NotADocument;

    const std::unique_ptr<host::Module> module = LoadModule(modulePath);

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
        const std::vector<uint8_t> prefix = ReadFromStart(*input, host::kJudgedPrefix, Beyond::kTruncate);
        return Judge(prefix.data(), prefix.size());
    } catch (...) {
        // A stream that cannot be read is no document this library can convert.
        return Confidence::None;
    }
}

Result VW3Document::parse(RVNGInputStream *input, librevenge::RVNGTextInterface *document, const char *charset,
                          const char *modulePath, bool force) {
    tLastMessage.clear();
    const auto fail = [](Result result, const std::string &why) {
        tLastMessage = why.empty() ? describe(result) : why;
        return result;
    };
    if (input == nullptr) return fail(Result::ReadError, "no stream given");
    if (document == nullptr) return fail(Result::WriterFailed, "no document interface given");
    try {
        const Result result = Parse(*input, *document, charset, modulePath, force);
        return result == Result::Ok ? result : fail(result, {});
    } catch (const DocumentThrew &) {
        return fail(Result::WriterFailed, "the document interface threw");
    } catch (const StreamFailed &) {
        return fail(Result::ReadError, "a read of the stream gave nothing before its end");
    } catch (const StreamTooLarge &) {
        return fail(Result::ReadError, "the stream holds more than " + std::to_string(host::InputFile::kMaxSize) +
                                           " bytes, the largest document the filter module takes");
    } catch (const host::CharsetError &e) {
        return fail(Result::BadCharset, e.what());
    } catch (const host::ModuleError &e) {
        return fail(Result::ModuleNotFound, e.what());
    } catch (const std::exception &e) {
        // The module did not reach the end of the document, or memory ran out: the document could
        // not be read through.
        return fail(Result::ReadError, e.what());
    } catch (...) {
        return fail(Result::ReadError, {});
    }
}

const char *VW3Document::lastMessage() { return tLastMessage.c_str(); }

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

// The converter of the browser build: the module linked in, the host library's driver, document
// layer and writers, behind a small C interface for the page's worker (page/worker.js).
//
// One document at a time: the worker writes its bytes into the buffer qxvw3_document_buffer
// gives, qxvw3_document_open makes the host's file of them, and each qxvw3_convert converts it
// once more into one format, handing the output to the worker in pieces (qxvw3Output on the
// module object) as the writer's buffer fills. Answers that are text stay valid until the next
// call.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "lib/charset/charset.h"
#include "lib/driver/conversion.h"
#include "lib/driver/detect.h"
#include "lib/error.h"
#include "lib/formats/formats.h"
#include "lib/writers/info.h"
#include "lib/driver/input_file.h"
#include "lib/driver/module.h"
#include "lib/output/output.h"
#include "qxvw3.h"

namespace {

namespace host = qxvw3::host;

const host::Module &LinkedModule() {
    static const host::Module module(&VwGetRtns, "QXVW3 (linked in)");
    return module;
}

struct Session {
    std::vector<uint8_t> incoming; // the bytes the worker is writing
    std::unique_ptr<host::InputFile> file;
    std::string answer;
};
Session session;

const char *Answer(std::string text) {
    session.answer = std::move(text);
    return session.answer.c_str();
}

// Hands a piece of output to the worker, with how far the module has read the document (its
// furthest read: it seeks back now and then to read a line start again).
EM_JS(void, qxvw3_js_output, (const char *data, std::size_t size, double position), {
    Module["qxvw3Output"](HEAPU8.subarray(data, data + size), position);
});

class WorkerOutput final : public host::Output {
  public:
    explicit WorkerOutput(host::InputFile &file) : file_(file) {}

  protected:
    void Emit(const char *data, std::size_t size) override {
        uint32_t position = 0;
        HostFile *f = file_.host();
        f->Tell(f, &position);
        furthest_ = std::max(furthest_, position);
        qxvw3_js_output(data, size, furthest_);
    }

  private:
    host::InputFile &file_;
    uint32_t furthest_ = 0;
};

} // namespace

extern "C" {

// The formats, one line each: name, extension, media type and label, separated by tabs.
EMSCRIPTEN_KEEPALIVE const char *qxvw3_formats() {
    std::string s;
    for (const host::OutputFormat &f : host::OutputFormats())
        if (f.label != nullptr) s += std::string(f.name) + "\t" + f.extension + "\t" + f.mediaType + "\t" + f.label + "\n";
    return Answer(s);
}

// Whether the character set decodes (iconv knows it).
EMSCRIPTEN_KEEPALIVE int qxvw3_charset_known(const char *name) { return host::Decoder::Known(name) ? 1 : 0; }

// Room for a document of size bytes, for the worker to write into; null when there is none.
EMSCRIPTEN_KEEPALIVE uint8_t *qxvw3_document_buffer(double size) {
    session.file.reset();
    session.incoming = {};
    if (size < 0 || size > static_cast<double>(host::InputFile::kMaxSize)) return nullptr;
    try {
        session.incoming.resize(static_cast<std::size_t>(size));
    } catch (const std::exception &) {
        session.incoming = {};
        return nullptr;
    }
    // A document of 0 bytes still needs an address that is not null.
    static uint8_t none;
    return session.incoming.empty() ? &none : session.incoming.data();
}

// Makes the host's file of the bytes written. Returns "" or the error.
EMSCRIPTEN_KEEPALIVE const char *qxvw3_document_open(const char *name) {
    try {
        session.file = host::InputFile::FromBytes(std::move(session.incoming), name);
        session.incoming = {};
        return Answer("");
    } catch (const std::exception &e) {
        return Answer(e.what());
    }
}

// What the document looks like, judged from its first bytes as vw3 does before converting:
// 0 clearly not a document, 1 text without the format's marks, 2 the format's marks found.
// Plus 4 when it looks like UTF-8 text.
EMSCRIPTEN_KEEPALIVE int qxvw3_document_judge() {
    if (!session.file) return 0;
    const std::vector<uint8_t> prefix = session.file->Prefix(host::kJudgedPrefix);
    const int judged = static_cast<int>(host::Judge(prefix.data(), prefix.size()));
    return judged | (host::LooksLikeUtf8(prefix.data(), prefix.size()) ? 4 : 0);
}

// vw3 info's report: the module's information items and routine table, and the document's line.
EMSCRIPTEN_KEEPALIVE const char *qxvw3_info() {
    try {
        host::StringOutput out;
        host::WriteModuleInfo(LinkedModule(), out);
        if (session.file) host::WriteDocumentInfo(LinkedModule(), *session.file, out);
        return Answer(out.text());
    } catch (const std::exception &e) {
        return Answer(std::string("error: ") + e.what());
    }
}

// Converts the document into format; the output goes to the worker in pieces. Returns "" or the
// error.
EMSCRIPTEN_KEEPALIVE const char *qxvw3_convert(const char *format, const char *charset, int commands, int wrap,
                                               int width) {
    if (!session.file) return Answer("no document is open");
    const host::OutputFormat *chosen = host::FindFormat(format);
    if (chosen == nullptr || chosen->label == nullptr) return Answer(std::string("unknown format '") + format + "'");
    // vw3's range of --width.
    if (width != 0 && (width < host::kMinWidth || width > host::kMaxWidth))
        return Answer("bad width " + std::to_string(width) + " (" + std::to_string(host::kMinWidth) + " to " +
                      std::to_string(host::kMaxWidth) + " columns)");
    try {
        // As vw3 makes them, without colour: a browser is no terminal.
        host::WriterOptions options;
        options.charset = charset;
        options.commands = commands != 0;
        options.wrap = wrap != 0;
        options.width = width;
        WorkerOutput out(*session.file);
        const std::unique_ptr<host::Sink> sink = host::MakeWriter(*chosen, LinkedModule(), *session.file, out, options);
        host::Convert(LinkedModule(), *session.file, *sink);
        if (!out.Close()) throw host::OutputError(out.error());
        return Answer("");
    } catch (const std::exception &e) {
        return Answer(e.what());
    }
}

} // extern "C"

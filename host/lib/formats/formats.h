// The output formats: one row each, and the one writer factory. The vw3 tool (its option
// parsing, --help, the names of outputs in a directory, the man page), the viewer's page and the
// tests all follow this table, so a new writer is one row here and one file pair among the
// writers, and a new option one field of WriterOptions and one bit of Uses.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/driver/input_file.h"
#include "lib/driver/module.h"
#include "lib/driver/sink.h"
#include "lib/output/output.h"
#include "lib/writers/writer_options.h"

namespace qxvw3::host {

// The options of WriterOptions a format reads; a format is never given one it does not use.
enum Uses : unsigned {
    kUsesCharset = 1u << 0,
    kUsesCommands = 1u << 1,
    kUsesWidth = 1u << 2,
    kUsesWrap = 1u << 3,
    kUsesColor = 1u << 4,
    kUsesTitle = 1u << 5,
    kUsesAuthor = 1u << 6,
    kUsesLang = 1u << 7,
    kUsesFont = 1u << 8,
};

struct OutputFormat {
    const char *name;      // as given on the command line
    const char *extension; // of outputs written into a directory or downloaded
    const char *help;      // one line of --help
    const char *mediaType; // of a downloaded file
    const char *label;     // the viewer's button; null: not offered in the browser
    bool binary;           // a package, never written to a terminal
    // The sink that converts into out; null for info, which vw3 handles itself.
    std::unique_ptr<Sink> (*make)(Output &out, const WriterOptions &options);
    unsigned uses; // Uses bits
    // A document format: whole pages may come in one VwStreamRead (the module then sends a
    // paragraph's layout and level only where they change). The others show the module's calls
    // as a host gets them with every break ending a call.
    bool pagesAtOnce;
    // The writer sets type on a page or a screen: it is given the document's page model.
    bool pageModel;
};

std::span<const OutputFormat> OutputFormats();
const OutputFormat *FindFormat(std::string_view name);
// "a, b or c" of the names, for messages.
std::string JoinNames(std::span<const std::string> names, const char *last = " or ");
// "text, html, ... or info".
std::string FormatNames();
// The options a format does not use, as the tool spells them ("--width"), for its refusal.
std::string OptionName(Uses option);

// The writer of format for one document: runs first the pass over the document that the format
// needs before its first line (the page model; the widest boundary for text with a width) and
// fills in those fields of options. file is converted again afterwards. Throws as Convert does,
// and CharsetError for a character set iconv does not know.
std::unique_ptr<Sink> MakeWriter(const OutputFormat &format, const Module &module, InputFile &file, Output &out,
                                 WriterOptions options);

// The package formats, ODT and EPUB through librevenge. vw3 loads their writers, and the
// libraries they need, only when one is asked for: from the package library (kPackagesName),
// found as the module is (kPackagesEnv, else beside the running executable, else the loader's
// search path), opened once and kept. Throws ModuleError when it cannot be loaded. A build
// without it (the browser's) has none of the package formats.
enum class PackageKind : unsigned char { kOdt, kEpub };
std::unique_ptr<Sink> MakePackageSink(PackageKind kind, Output &out, const WriterOptions &options);
// Opens the package library now, if it is not open yet; throws ModuleError as MakePackageSink.
void LoadPackageWriters();

inline constexpr const char *kPackagesName = "libqxvw3-packages.so";
inline constexpr const char *kPackagesEnv = "QXVW3_PACKAGES";

} // namespace qxvw3::host

// The package library's one entry point: the sink for kind writing into out, owned by the
// caller (delete it through Sink). build is the caller's QXVW3_PACKAGES_BUILD: the library
// answers null when it was built from other sources, whose types may differ. Throws what the
// writers' constructors throw (host::Error for a bad SOURCE_DATE_EPOCH).
extern "C" qxvw3::host::Sink *QXVW3PackageSink(const char *build, qxvw3::host::PackageKind kind,
                                               qxvw3::host::Output *out, const qxvw3::host::WriterOptions *options);

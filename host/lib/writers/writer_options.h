// What a conversion tells its writer: one struct for every writer, filled by the vw3 tool, the
// viewer's page and the tests alike (see lib/formats/formats.h for the writer factory). A writer
// reads the fields it uses; the format table says which those are, so that an option a format
// does not use is refused, not ignored.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/charset/charset.h"

namespace qxvw3::host {

struct PageModel;

// The face prose is set in. Paragraphs whose meaning depends on their columns (drawn boxes and
// tables, lists lined up by blanks) are set in fixed pitch whichever is chosen.
enum class Face : unsigned char { kFixed, kProportional };

// The range of WriterOptions::width.
inline constexpr int kMinWidth = 10;
inline constexpr int kMaxWidth = 1000;

struct WriterOptions {
    std::string charset = kDefaultCharset; // the documents' character set, an iconv name
    bool commands = false;                 // show directive and dot-command lines, comments and rulers

    // Text.
    bool wrap = true;             // wrap paragraphs to their layout
    int width = 0;                // columns a line may take at most; 0: the document's own layout
    bool color = false;           // attributes as terminal escapes (SGR)
    bool doubleUnderline = false; // the terminal draws SGR 21 as a double underline; else 4

    // The documents (HTML, ODT, EPUB): their metadata, empty for the writer's default (the title:
    // the document's first line, else its file name; the language: "en"; no author).
    std::string title;
    std::string author;
    std::string lang;
    Face font = Face::kFixed;

    // Long conversions (the packages) tell here where they stand after the document's end, for a
    // progress line ("writing 12 MiB", "compressing 40%"); empty: nobody asks.
    std::function<void(const std::string &)> progress;

    // Filled by the writer factory from a first pass over the document, for the writers that need
    // the whole document's geometry before its first line: the widest right boundary in columns
    // (text with a width), the page model (the document formats). Null or 0: not known.
    int widest = 0;
    std::shared_ptr<const PageModel> page;
};

} // namespace qxvw3::host

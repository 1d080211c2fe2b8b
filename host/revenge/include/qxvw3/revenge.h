// Volkswriter 3 documents for librevenge: the import library qxvw3-revenge.
//
// Like the other document import libraries, it has two calls: isSupported judges a stream, parse
// drives a librevenge::RVNGTextInterface (libodfgen's OdtGenerator, libepubgen's EPUBTextGenerator,
// librevenge-generators' text and HTML generators, ...) through the whole document.
//
//   librevenge::RVNGFileStream input("memo.vw3");
//   if (qxvw3::VW3Document::isSupported(&input) != qxvw3::Confidence::None) {
//       librevenge::RVNGString text;
//       librevenge::RVNGTextTextGenerator generator(text);
//       if (qxvw3::VW3Document::parse(&input, &generator) == qxvw3::Result::Ok) ...
//   }
//
// The format's rules live in the filter module, libQXVW3.so, which parse loads with dlopen for each
// call: from modulePath when given, else from $QXVW3_MODULE, else from the directory this library
// was loaded from, else through the loader's search path. The library keeps no state between
// calls: separate documents may be parsed on separate threads at the same time.
//
// Link: pkg-config --cflags --libs qxvw3-revenge; CMake: find_package(QXVW3 COMPONENTS revenge)
// and the target QXVW3::qxvw3-revenge.
#pragma once

#include <librevenge/librevenge.h>

#if defined(QXVW3_REVENGE_BUILDING)
#define QXVW3_REVENGE_API __attribute__((visibility("default")))
#else
#define QXVW3_REVENGE_API
#endif

namespace librevenge {
class RVNGInputStream;
}

namespace qxvw3 {

enum class Confidence {
    None = 0, // clearly not a document: binary data, an archive, an image, UTF-16 text, ...
    Likely,   // text that converts as a document but shows none of the format's own marks
    Certain,  // rulers, layout directives, dot commands or the format's control codes found
};

enum class Result {
    Ok = 0,
    NotADocument,   // isSupported says None, and parse was not forced
    ModuleNotFound, // libQXVW3.so could not be loaded, or it is not the filter module
    ReadError,      // the stream could not be read to its end (or holds more than 4 GiB - 2 bytes), or none given
    BadCharset,     // iconv does not know the character set
    WriterFailed,   // the document interface threw, or none was given
};

class QXVW3_REVENGE_API VW3Document {
  public:
    // Judges the stream's first 64 KiB. Reads from the stream's start whatever its position, and
    // leaves the position where it was when the stream can seek there, also when a read fails. A
    // null stream, or one that cannot be read, is None.
    static Confidence isSupported(librevenge::RVNGInputStream *input);

    // Reads the whole stream from its start (whatever its position, which it puts back on every
    // result, so that the stream may be parsed again) to where a read gives nothing (isEnd is
    // asked only then), and sends the document to 'document': startDocument,
    // setDocumentMetaData (a dc:identifier derived from the document's bytes), one page span per
    // run of pages with the same headers and footers, their paragraphs, endDocument.
    //
    // charset: the documents' character set, any iconv name; null or empty: CP437.
    // modulePath: the filter module to load; null or empty: found as said above.
    // force: convert even what isSupported judges None (else such a stream is NotADocument and
    //        nothing is sent).
    //
    // An exception that 'document' throws is caught and returned as WriterFailed. On any result
    // but Ok the document may have been sent only part of the sequence, or nothing at all.
    static Result parse(librevenge::RVNGInputStream *input, librevenge::RVNGTextInterface *document,
                        const char *charset = nullptr, const char *modulePath = nullptr, bool force = false);

    // A short English description of a result, for messages ("the filter module could not be
    // loaded"); never null.
    static const char *describe(Result result);

    // What the last parse on this thread found wrong, in more words than describe: for
    // ModuleNotFound each path tried and why it failed, in the loader's words; for ReadError
    // whether a read failed or the stream is too large; describe's text where there is no more
    // to say; empty after Ok. Never null; valid until the next parse on the same thread.
    static const char *lastMessage();
};

} // namespace qxvw3

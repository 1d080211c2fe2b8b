// A program that uses the installed import library as its documentation says, and nothing else:
// it includes <qxvw3/revenge.h> and librevenge's headers only.
//
//   install_client FILE TEXT_OUT HTML_OUT
//
// prints isSupported's answer, parses FILE (an RVNGFileStream) into librevenge's text generator
// and, from the same stream again, into its HTML generator, and writes both outputs.
#include <cstdio>
#include <cstring>

#include <librevenge-generators/librevenge-generators.h>
#include <librevenge-stream/librevenge-stream.h>
#include <qxvw3/revenge.h>

static int Write(const char *path, const librevenge::RVNGString &text) {
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr) return 1;
    const std::size_t n = std::strlen(text.cstr());
    const bool ok = std::fwrite(text.cstr(), 1, n, f) == n;
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: install_client FILE TEXT_OUT HTML_OUT\n");
        return 2;
    }
    librevenge::RVNGFileStream input(argv[1]);
    const qxvw3::Confidence confidence = qxvw3::VW3Document::isSupported(&input);
    std::printf("confidence %d\n", static_cast<int>(confidence));

    librevenge::RVNGString text;
    librevenge::RVNGTextTextGenerator textGenerator(text);
    qxvw3::Result result = qxvw3::VW3Document::parse(&input, &textGenerator);
    std::printf("text %d %s\n", static_cast<int>(result), qxvw3::VW3Document::describe(result));
    if (result != qxvw3::Result::Ok) return 1;

    librevenge::RVNGString html;
    librevenge::RVNGHTMLTextGenerator htmlGenerator(html);
    result = qxvw3::VW3Document::parse(&input, &htmlGenerator);
    std::printf("html %d %s\n", static_cast<int>(result), qxvw3::VW3Document::describe(result));
    if (result != qxvw3::Result::Ok) return 1;

    // A module path that is not there: the caller hears of it.
    librevenge::RVNGString unused;
    librevenge::RVNGTextTextGenerator unusedGenerator(unused);
    result = qxvw3::VW3Document::parse(&input, &unusedGenerator, nullptr, "/nonexistent/libQXVW3.so");
    std::printf("missing module %d\n", static_cast<int>(result));
    if (result != qxvw3::Result::ModuleNotFound) return 1;

    return Write(argv[2], text) | Write(argv[3], html);
}

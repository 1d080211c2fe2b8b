// Turns the escaped source of a sample document into its .vw3 bytes.
//
//   vw3_sample_gen SOURCE.txt OUT.vw3          write the document
//   vw3_sample_gen --check SOURCE.txt DOC.vw3  exit 1 unless DOC.vw3 holds exactly those bytes
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/samples/sample_source.h"

using qxvw3::samples::DecodeSampleSource;
using qxvw3::samples::ReadWholeFile;

// Exit code 1 is kept for a document that differs from its source. Bad usage and failed reads,
// decodes or writes all give 2, so a caller can tell a stale document from a run that never got to
// compare.
int main(int argc, char **argv) {
    const bool check = argc == 4 && std::strcmp(argv[1], "--check") == 0;
    if (!check && argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE.txt OUT.vw3 | --check SOURCE.txt DOC.vw3\n", argv[0]);
        return 2;
    }
    // The --check word shifts both paths up by one: argv[2] and argv[3] instead of argv[1] and
    // argv[2].
    const std::string sourcePath = argv[check ? 2 : 1], docPath = argv[check ? 3 : 2];
    std::vector<uint8_t> source;
    if (!ReadWholeFile(sourcePath, source)) {
        std::fprintf(stderr, "%s: cannot read\n", sourcePath.c_str());
        return 2;
    }
    const auto decoded = DecodeSampleSource(std::string(source.begin(), source.end()));
    if (!decoded.ok()) {
        std::fprintf(stderr, "%s: %s\n", sourcePath.c_str(), decoded.error.c_str());
        return 2;
    }
    if (check) {
        std::vector<uint8_t> doc;
        if (!ReadWholeFile(docPath, doc)) {
            std::fprintf(stderr, "%s: cannot read\n", docPath.c_str());
            return 2;
        }
        if (doc != decoded.bytes) {
            std::fprintf(stderr, "%s does not match %s: regenerate it\n", docPath.c_str(), sourcePath.c_str());
            return 1;
        }
        return 0;
    }
    // Opened only after the source has decoded, so a malformed source leaves an existing document
    // as it was. Binary mode keeps byte 10 from being translated on platforms that do so.
    std::ofstream out(docPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(decoded.bytes.data()), static_cast<std::streamsize>(decoded.bytes.size()));
    // Closing flushes the buffer and records a failure in the stream state, so the one test below
    // covers open, write and flush.
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", docPath.c_str());
        return 2;
    }
    return 0;
}

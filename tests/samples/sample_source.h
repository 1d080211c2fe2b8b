// The escaped text form in which the sample documents are kept (samples/src/<name>.txt), and its
// decoding into the bytes of the .vw3 file.
//
//   - A line break of the source (LF) is not part of the document: every byte of the document is
//     written out, its line ends as \r\n.
//   - \r is 13, \n is 10, \\ a backslash, \xHH any byte (two hex digits).
//   - Backslash-semicolon starts a comment that runs to the end of the source line.
//   - Every other printable ASCII character, the blank included, stands for itself.
//   - Anything else (another escape, a tab, a CR, a byte above 126) is an error, so that the
//     source stays plain ASCII and every control or code-page byte is visible in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qxvw3::samples {

struct DecodeResult {
    std::vector<uint8_t> bytes;
    std::string error; // empty on success, else "line L, column C: what"
    bool ok() const { return error.empty(); }
};

DecodeResult DecodeSampleSource(std::string_view source);

// Reads a whole file as bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &out);

} // namespace qxvw3::samples

// The sample documents' sources (samples/src/<name>.txt) and their decoding into the bytes of the
// .vw3 files. A source is escaped text as tests/support/escaped_bytes.h has it: its line breaks are
// not part of the document, so every document line ends in a written-out \r\n.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/escaped_bytes.h"

namespace qxvw3::samples {

using DecodeResult = testing::DecodedBytes; // error: "line L, column C: what"

inline DecodeResult DecodeSampleSource(std::string_view source) { return testing::DecodeEscapedText(source); }

// Reads a whole file as bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &out);

} // namespace qxvw3::samples

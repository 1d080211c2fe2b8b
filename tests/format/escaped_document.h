// A document written into a test as one line of the escaped text the case files use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/format/case_file.h"

namespace qxvw3::testing::format {

// A document written with the escapes of the case files: R"(\xFA\\\[10]-#\r)". A malformed one
// fails the test that writes it.
inline std::vector<uint8_t> Doc(const std::string &escaped) {
    std::vector<uint8_t> out;
    std::string error;
    if (!DecodeDocumentLine(escaped, out, error)) ADD_FAILURE() << "bad document text: " << error;
    return out;
}

} // namespace qxvw3::testing::format

// Small documents that put every byte value at each place where the format looks at bytes one by
// one: inside a ruler, at a line start, after the dots of a command, in a header command's tail,
// in a layout directive's number, after a paragraph end and inside a page break.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxvw3::differential {

struct SweepDocument {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<SweepDocument> SweepDocuments();

} // namespace qxvw3::differential

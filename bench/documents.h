// Seeded generators of Volkswriter 3 documents for the benchmarks and the tool timings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qxvw3::bench {

enum class DocumentKind {
    Text,    // words, blanks, CR LF line ends, paragraphs ended by code 20 and its two bytes
    Control, // attribute and level codes, rulers, layout directives, dot commands, page breaks
};

// The name used in benchmark names and on the command line: "text" or "control".
std::string_view KindName(DocumentKind kind);
// false when the name is neither.
bool KindFromName(std::string_view name, DocumentKind *kind);

// Exactly `size` bytes; the same kind, size and seed give the same bytes on every machine.
std::vector<uint8_t> MakeDocument(DocumentKind kind, std::size_t size, uint64_t seed = 1);

} // namespace qxvw3::bench

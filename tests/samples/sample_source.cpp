/*
 * Reads a file unchanged into a vector, replacing its contents; when opening fails, the vector
 * keeps what it held.
 */
#include "tests/samples/sample_source.h"

#include <fstream>
#include <iterator>

namespace qxvw3::samples {

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace qxvw3::samples

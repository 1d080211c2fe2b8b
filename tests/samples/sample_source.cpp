#include "tests/samples/sample_source.h"

#include <fstream>
#include <iterator>

namespace qxvw3::samples {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

DecodeResult DecodeSampleSource(std::string_view source) {
    DecodeResult result;
    std::size_t line = 1, lineStart = 0;
    auto fail = [&](std::size_t at, const std::string &what) {
        result.bytes.clear();
        result.error = "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1) +
                       ": " + what;
        return result;
    };
    for (std::size_t i = 0; i < source.size();) {
        const char c = source[i];
        if (c == '\n') {
            ++i;
            ++line;
            lineStart = i;
            continue;
        }
        if (c != '\\') {
            if (c < 0x20 || c > 0x7E) return fail(i, "only printable ASCII may stand for itself; write \\xHH");
            result.bytes.push_back(static_cast<uint8_t>(c));
            ++i;
            continue;
        }
        if (i + 1 >= source.size()) return fail(i, "backslash at the end of the source");
        switch (source[i + 1]) {
        case 'r': result.bytes.push_back(13); i += 2; break;
        case 'n': result.bytes.push_back(10); i += 2; break;
        case '\\': result.bytes.push_back(92); i += 2; break;
        case ';': {
            const std::size_t end = source.find('\n', i);
            i = end == std::string_view::npos ? source.size() : end; // the LF itself is handled above
            break;
        }
        case 'x': {
            const int hi = i + 2 < source.size() ? HexValue(source[i + 2]) : -1;
            const int lo = i + 3 < source.size() ? HexValue(source[i + 3]) : -1;
            if (hi < 0 || lo < 0) return fail(i, "\\x needs two hex digits");
            result.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
            i += 4;
            break;
        }
        default: return fail(i, std::string("unknown escape \\") + source[i + 1]);
        }
    }
    return result;
}

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace qxvw3::samples

// The one escaped text form of the documents the tests are made of: the sample sources
// (samples/src/*.txt), the documents of the conversion cases (tests/format/cases/*.txt) and the
// documents written into tests as strings.
//
// Text is read line by line, and a line end (LF) of the text is not part of the document: every
// byte is written out.
//
//   \r 13        \n 10        \t 9         \0 a zero byte
//   \s a blank (for a trailing one, which an editor might strip)
//   \\ a backslash              \xHH any byte (two hex digits)
//   \[N] in front of one character or escape: N of it
//   \; a comment, to the end of the line
//
// Every other printable ASCII character, the blank included, stands for itself. Anything else
// (another escape, a tab, a CR, a byte above 126) is refused, so that the text stays plain ASCII
// and every control code and code-page byte stands visibly in it.
//
// Header-only, so that whatever compiles a decoder in (the sample generator, the case reader)
// needs nothing else.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qxvw3::testing {

struct EscapeError {
    std::size_t column = 0; // from 1, where the offending character or escape starts
    std::string what;
};

namespace escaped_detail {

inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool Fail(EscapeError &error, std::size_t at, std::string what) {
    error.column = at + 1;
    error.what = std::move(what);
    return false;
}

// One character or escape at line[i], without repetition; advances i. A comment is not a unit.
inline bool Unit(std::string_view line, std::size_t &i, uint8_t &byte, EscapeError &error) {
    const char c = line[i];
    if (c != '\\') {
        if (c < 0x20 || c > 0x7E) return Fail(error, i, "only printable ASCII may stand for itself; write \\xHH");
        byte = static_cast<uint8_t>(c);
        ++i;
        return true;
    }
    if (i + 1 >= line.size()) return Fail(error, i, "backslash at the end of the line (write \\\\ for one)");
    switch (line[i + 1]) {
    case 'r': byte = 13; break;
    case 'n': byte = 10; break;
    case 't': byte = 9; break;
    case '0': byte = 0; break;
    case 's': byte = 32; break;
    case '\\': byte = 92; break;
    case 'x': {
        const int hi = i + 2 < line.size() ? HexDigit(line[i + 2]) : -1;
        const int lo = i + 3 < line.size() ? HexDigit(line[i + 3]) : -1;
        if (hi < 0 || lo < 0) return Fail(error, i, "\\x needs two hex digits");
        byte = static_cast<uint8_t>(hi * 16 + lo);
        i += 4;
        return true;
    }
    default: return Fail(error, i, std::string("unknown escape \\") + line[i + 1]);
    }
    i += 2;
    return true;
}

} // namespace escaped_detail

// The most a \[N] repeats: enough for any block or line length the tests need.
inline constexpr std::size_t kMaxEscapeRepeat = std::size_t{1} << 24;

// Decodes one line (without its LF), appending its bytes to out. On a malformed line: false,
// error set, and out holds the bytes before the fault.
inline bool DecodeEscapedLine(std::string_view line, std::vector<uint8_t> &out, EscapeError &error) {
    using namespace escaped_detail;
    for (std::size_t i = 0; i < line.size();) {
        if (line.substr(i, 2) == "\\;") return true; // the rest of the line is a comment
        std::size_t repeat = 1;
        const std::size_t at = i;
        if (line.substr(i, 2) == "\\[") {
            std::size_t end = i + 2;
            repeat = 0;
            for (; end < line.size() && line[end] >= '0' && line[end] <= '9'; ++end)
                if (repeat <= kMaxEscapeRepeat) repeat = repeat * 10 + static_cast<std::size_t>(line[end] - '0');
            if (end == i + 2 || end >= line.size() || line[end] != ']' || end + 1 >= line.size() ||
                line.substr(end + 1, 2) == "\\;")
                return Fail(error, at, "\\[N] wants a count and a character after it");
            if (repeat > kMaxEscapeRepeat) return Fail(error, at, "\\[N] repeats at most " + std::to_string(kMaxEscapeRepeat) + " times");
            i = end + 1;
        }
        uint8_t byte = 0;
        if (!Unit(line, i, byte, error)) return false;
        out.insert(out.end(), repeat, byte);
    }
    return true;
}

struct DecodedBytes {
    std::vector<uint8_t> bytes;
    std::string error; // empty on success, else "line L, column C: what"
    bool ok() const { return error.empty(); }
};

// Decodes text of many lines; LF ends a line and is no byte. On a fault the bytes are empty.
inline DecodedBytes DecodeEscapedText(std::string_view text) {
    DecodedBytes result;
    std::size_t number = 1;
    for (std::size_t start = 0; start <= text.size(); ++number) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        EscapeError error;
        if (!DecodeEscapedLine(text.substr(start, end - start), result.bytes, error)) {
            result.bytes.clear();
            result.error = "line " + std::to_string(number) + ", column " + std::to_string(error.column) + ": " + error.what;
            return result;
        }
        start = end + 1;
    }
    return result;
}

} // namespace qxvw3::testing

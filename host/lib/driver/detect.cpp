// Telling Volkswriter 3 documents from other files, from the first bytes only.
//
// The module turns any byte sequence into characters, so the judgement is the host's. It is made
// in three steps, first match wins:
//
// 1. kNone for a known binary signature at the start of the file: compressed data (gzip, zip, xz,
//    bzip2, zstd, 7z, rar), archives (tar, ar), executables (ELF, MZ/PE, Mach-O, Java class,
//    WebAssembly), images (PNG, JPEG, GIF, TIFF), PDF, older office files (OLE2), SQLite, and the
//    UTF-16 and UTF-32 byte order marks. Signatures that ordinary text could begin with ("MZ",
//    "BZh") are checked with the binary bytes that follow them.
//
// 2. kNone for a byte distribution that text never has:
//    - UTF-16 without a mark: from 8 bytes on, control codes other than tab, CR and LF (the high
//      bytes: 0 for Latin text, 4 for Cyrillic...) fill at least 3/4 of the even or of the odd
//      positions, and at most 1/8 of the others. A document's codes are a few per line, and its
//      zeros (page numbers) a few per page, never every other byte.
//    - from 256 bytes on (fewer bytes say too little, and a short file costs nothing to show):
//      more than 1/50 of the bytes are C0 controls the format has no use for (1, 2, 8, 11, 14 to
//      17, 19, 21, 23, 27, 30); random and compressed data have about 1/19, documents none;
//    - or more than 1/4 of them are zero (padded records, tables, pixel data);
//    - from 4096 bytes on, an entropy above 7.2 bits a byte: text in any single-byte character
//      set, box drawing included, stays near 5, UTF-8 in any script below 7, compressed or
//      enciphered data at 8.
//
// 3. kCertain when the format's own marks are there, kLikely otherwise (plain ASCII, code page
//    text, UTF-8, an empty file). The marks:
//    - a ruler: 250, then at least two ruler bytes (- . + ! | : = _ digits, \ / #) with at least
//      one of the markers \ / #, up to a line end, a code 20 or the end of the bytes;
//    - at a line start (blanks skipped), "..LAYOUT" or "..TWFMT " with a digit in the next three
//      bytes, a dot command "..HEAD", "..FOOT", "..PAGE" in either case, or a comment "...";
//    - at a line start, a level code (3 to 6) in front of a character;
//    - a paragraph end (20, 13, 10) or a page break (26, 26, 76);
//    - an attribute pair: one of 18, 24, 25, 28, 29, 31, a character, and the same code again
//      before the line ends.
#include "lib/driver/detect.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

namespace qxvw3::host {

namespace {

constexpr uint8_t kTab = 9, kLf = 10, kCr = 13, kParagraphEnd = 20, kPageBreak = 26;
constexpr uint8_t kRuler = 250;

bool StartsWith(const uint8_t *bytes, std::size_t size, std::size_t at, std::string_view s) {
    return at <= size && size - at >= s.size() && std::memcmp(bytes + at, s.data(), s.size()) == 0;
}

// ---- Step 1: signatures ------------------------------------------------------------------

struct Signature {
    std::size_t offset;
    std::string_view bytes;
};

using namespace std::string_view_literals;

constexpr std::array kSignatures = {
    Signature{0, "\x1F\x8B\x08"sv},                      // gzip, deflate
    Signature{0, "\x1F\x9D"sv},                          // compress
    Signature{0, "PK\x03\x04"sv},                        // zip, and what is built on it
    Signature{0, "PK\x05\x06"sv},                        // empty zip
    Signature{0, "PK\x07\x08"sv},                        // spanned zip
    Signature{0, "\xFD" "7zXZ\0"sv},                     // xz
    Signature{0, "\x28\xB5\x2F\xFD"sv},                  // zstd
    Signature{0, "7z\xBC\xAF\x27\x1C"sv},                // 7z
    Signature{0, "Rar!\x1A\x07"sv},                      // rar
    Signature{257, "ustar\0"sv},                         // POSIX tar
    Signature{257, "ustar  \0"sv},                       // GNU tar
    Signature{0, "!<arch>\n"sv},                         // ar, deb
    Signature{0, "\x7F" "ELF"sv},                        // ELF
    Signature{0, "\xFE\xED\xFA\xCE"sv},                  // Mach-O
    Signature{0, "\xFE\xED\xFA\xCF"sv},
    Signature{0, "\xCE\xFA\xED\xFE"sv},
    Signature{0, "\xCF\xFA\xED\xFE"sv},
    Signature{0, "\xCA\xFE\xBA\xBE"sv},                  // Java class, universal Mach-O
    Signature{0, "\0asm"sv},                             // WebAssembly
    Signature{0, "\x89PNG\r\n\x1A\n"sv},                 // PNG
    Signature{0, "\xFF\xD8\xFF"sv},                      // JPEG
    Signature{0, "GIF87a"sv},                            // GIF
    Signature{0, "GIF89a"sv},
    Signature{0, "II*\0"sv},                             // TIFF
    Signature{0, "MM\0*"sv},
    Signature{0, "%PDF-"sv},                             // PDF
    Signature{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv}, // OLE2 compound file
    Signature{0, "SQLite format 3\0"sv},                 // SQLite
    Signature{0, "\xFF\xFE"sv},                          // UTF-16LE and UTF-32LE marks
    Signature{0, "\xFE\xFF"sv},                          // UTF-16BE mark
    Signature{0, "\0\0\xFE\xFF"sv},                      // UTF-32BE mark
};

bool HasSignature(const uint8_t *b, std::size_t n) {
    for (const Signature &s : kSignatures)
        if (StartsWith(b, n, s.offset, s.bytes)) return true;
    // An MZ executable's third and fourth bytes count the bytes of its last 512-byte page, so
    // the fourth is 0 or 1; text after "MZ" has a character there.
    if (n >= 28 && b[0] == 'M' && b[1] == 'Z' && b[3] <= 1) return true;
    // bzip2: "BZh", the block size digit, then the magic of a block or of the stream's end.
    if (n >= 10 && StartsWith(b, n, 0, "BZh") && b[3] >= '1' && b[3] <= '9' &&
        (StartsWith(b, n, 4, "1AY&SY") || StartsWith(b, n, 4, "\x17rE8P\x90")))
        return true;
    return false;
}

// ---- Step 2: byte distribution -------------------------------------------------------------

constexpr std::size_t kUtf16MinBytes = 8;
constexpr std::size_t kBulkMinBytes = 256;
constexpr std::size_t kEntropyMinBytes = 4096;
constexpr double kEntropyLimit = 7.2;

// C0 codes that are neither the format's codes nor CR, LF, tab and form feed.
constexpr bool IsStrayControl(uint8_t b) {
    switch (b) {
    case 1: case 2: case 8: case 11: case 14: case 15: case 16: case 17:
    case 19: case 21: case 23: case 27: case 30:
        return true;
    default:
        return false;
    }
}

// One parity of the positions is mostly control codes, the other nearly free of them: the high
// bytes of UTF-16 text and its characters.
bool LooksLikeUtf16(const uint8_t *b, std::size_t n) {
    if (n < kUtf16MinBytes) return false;
    std::size_t controls[2] = {0, 0};
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] < 32 && b[i] != kTab && b[i] != kLf && b[i] != kCr) ++controls[i % 2];
    const std::size_t slots[2] = {(n + 1) / 2, n / 2};
    for (int p = 0; p < 2; ++p)
        if (controls[p] * 4 >= slots[p] * 3 && controls[1 - p] * 8 <= slots[1 - p]) return true;
    return false;
}

bool HasBinaryDistribution(const uint8_t *b, std::size_t n) {
    if (LooksLikeUtf16(b, n)) return true;
    if (n < kBulkMinBytes) return false;
    std::array<std::size_t, 256> histogram{};
    for (std::size_t i = 0; i < n; ++i) ++histogram[b[i]];
    std::size_t stray = 0;
    for (unsigned v = 0; v < 32; ++v)
        if (IsStrayControl(static_cast<uint8_t>(v))) stray += histogram[v];
    if (stray * 50 > n) return true;
    if (histogram[0] * 4 > n) return true;
    if (n < kEntropyMinBytes) return false;
    double entropy = 0;
    for (const std::size_t count : histogram) {
        if (count == 0) continue;
        const double p = static_cast<double>(count) / static_cast<double>(n);
        entropy -= p * std::log2(p);
    }
    return entropy > kEntropyLimit;
}

// ---- Step 3: the format's marks ------------------------------------------------------------

bool IsRulerByte(uint8_t c) { return std::strchr("-.+!|:=_0123456789\\/#", c) != nullptr && c != 0; }
bool IsMarker(uint8_t c) { return c == '\\' || c == '/' || c == '#'; }
bool IsAttributeCode(uint8_t c) { return c == 18 || c == 24 || c == 25 || c == 28 || c == 29 || c == 31; }
bool IsLineEnd(uint8_t c) { return c == kCr || c == kLf; }

// 250 at b[i], then ruler bytes with a marker up to a line end, a code 20 or the end.
bool RulerAt(const uint8_t *b, std::size_t n, std::size_t i) {
    std::size_t length = 0;
    bool marked = false;
    for (std::size_t k = i + 1; k < n; ++k) {
        const uint8_t c = b[k];
        if (IsLineEnd(c) || c == kParagraphEnd) break;
        if (!IsRulerByte(c)) return false;
        marked = marked || IsMarker(c);
        ++length;
    }
    return marked && length >= 2;
}

bool EqualsFolded(const uint8_t *b, std::size_t n, std::size_t at, std::string_view upper) {
    if (at > n || n - at < upper.size()) return false;
    for (std::size_t k = 0; k < upper.size(); ++k) {
        uint8_t c = b[at + k];
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        if (c != static_cast<uint8_t>(upper[k])) return false;
    }
    return true;
}

// A directive, a dot command, a comment or a level code at b[i], the first non-blank of a line.
bool LineStartMarkAt(const uint8_t *b, std::size_t n, std::size_t i) {
    if (b[i] >= 3 && b[i] <= 6) return i + 1 < n && b[i + 1] >= 32;
    if (StartsWith(b, n, i, "..LAYOUT") || StartsWith(b, n, i, "..TWFMT ")) {
        for (std::size_t k = i + 8; k < i + 11 && k < n; ++k)
            if (b[k] >= '0' && b[k] <= '9') return true;
        return false;
    }
    if (StartsWith(b, n, i, "...")) return true;
    return EqualsFolded(b, n, i, "..HEAD") || EqualsFolded(b, n, i, "..FOOT") || EqualsFolded(b, n, i, "..PAGE");
}

// An attribute code at b[i], a character, then the same code before the line ends.
bool AttributePairAt(const uint8_t *b, std::size_t n, std::size_t i) {
    constexpr std::size_t kReach = 160; // a line and a half: a pair is closed on its line
    bool character = false;
    for (std::size_t k = i + 1; k < n && k <= i + kReach; ++k) {
        const uint8_t c = b[k];
        if (c == b[i]) return character;
        if (IsLineEnd(c)) return false;
        character = character || c >= 32;
    }
    return false;
}

bool HasFormatMarks(const uint8_t *b, std::size_t n) {
    bool lineStart = true;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t c = b[i];
        if (lineStart && c != ' ') {
            lineStart = false;
            if (LineStartMarkAt(b, n, i)) return true;
        }
        if (c == kLf || (c == kCr && (i + 1 == n || b[i + 1] != kLf))) lineStart = true;
        if (c == kRuler && RulerAt(b, n, i)) return true;
        if (c == kParagraphEnd && StartsWith(b, n, i + 1, "\r\n")) return true;
        if (c == kPageBreak && StartsWith(b, n, i + 1, "\x1A" "L")) return true;
        if (IsAttributeCode(c) && AttributePairAt(b, n, i)) return true;
    }
    return false;
}

// The length of the well-formed UTF-8 sequence at b[i] (1 for ASCII); 0 when the bytes there are
// no such sequence (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF);
// SIZE_MAX when they are a valid beginning cut off by the end.
constexpr std::size_t kCutShort = static_cast<std::size_t>(-1);

std::size_t Utf8SequenceAt(const uint8_t *b, std::size_t n, std::size_t i) {
    const uint8_t b0 = b[i];
    if (b0 < 0x80) return 1;
    std::size_t length = 0;
    uint8_t low = 0x80, high = 0xBF; // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= n) return kCutShort;
        const uint8_t c = b[i + k];
        const uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) return 0;
    }
    return length;
}

} // namespace

Confidence Judge(const uint8_t *bytes, std::size_t size) {
    const std::size_t n = std::min(size, kJudgedPrefix);
    if (n == 0) return Confidence::kLikely;
    if (HasSignature(bytes, n) || HasBinaryDistribution(bytes, n)) return Confidence::kNone;
    return HasFormatMarks(bytes, n) ? Confidence::kCertain : Confidence::kLikely;
}

bool LooksLikeUtf8(const uint8_t *bytes, std::size_t size) {
    bool multiByte = false;
    for (std::size_t i = 0; i < size;) {
        const std::size_t length = Utf8SequenceAt(bytes, size, i);
        if (length == kCutShort) break; // the prefix ends inside a sequence
        if (length == 0) return false;
        multiByte = multiByte || length > 1;
        i += length;
    }
    return multiByte;
}

} // namespace qxvw3::host

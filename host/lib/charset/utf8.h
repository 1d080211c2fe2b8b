// UTF-8 as the host reads it back: a sequence's code point, and text measured in columns.
//
// A column is a code point as a renderer counts them: every byte that is not a continuation byte
// (0x80 to 0xBF) starts one, a stray or invalid one too. The layer's text is well-formed, so
// there the columns are its characters; text from elsewhere is measured the same way, never
// rejected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lib/charset/scan.h"

namespace qxvw3::host {

// The sequence at the start of some bytes. A lead byte says how many continuation bytes follow
// (0xC0 to 0xDF one, 0xE0 to 0xEF two, 0xF0 to 0xF7 three); size is that length when they are
// all there, else 0 (a continuation byte, 0xF8 to 0xFF, a sequence cut short or broken off).
// Well-formed means a character: not overlong, not a surrogate, at most U+10FFFF. Each caller
// decides what to make of a sequence that is whole but not well-formed.
struct Utf8Sequence {
    char32_t codePoint; // of a whole sequence
    uint8_t size;
    bool wellFormed;
};

// The sequence at s, which holds n >= 1 bytes.
inline Utf8Sequence DecodeUtf8(const unsigned char *s, std::size_t n) {
    const unsigned b0 = s[0];
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t size;
    char32_t cp, least;
    if (b0 < 0xC0) return {0, 0, false};
    if (b0 < 0xE0) size = 2, cp = b0 & 0x1Fu, least = 0x80;
    else if (b0 < 0xF0) size = 3, cp = b0 & 0x0Fu, least = 0x800;
    else if (b0 < 0xF8) size = 4, cp = b0 & 0x07u, least = 0x10000;
    else return {0, 0, false};
    if (n < size) return {0, 0, false};
    for (std::size_t k = 1; k < size; ++k) {
        const unsigned b = s[k];
        if ((b & 0xC0) != 0x80) return {0, 0, false};
        cp = cp << 6 | (b & 0x3Fu);
    }
    const bool wellFormed = cp >= least && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    return {cp, static_cast<uint8_t>(size), wellFormed};
}

inline bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The continuation bytes in [p, end): the text's columns are its bytes less these.
template <class S = scan::Native> inline std::size_t Continuations(const char *p, const char *end) {
    std::size_t n = 0;
    // A short text, a character or two, goes straight to the last few.
    if (end - p >= 4) {
        for (; end - p >= static_cast<std::ptrdiff_t>(scan::kBlock); p += scan::kBlock)
            if (const auto f = S::Continuation(S::Load(p)); S::Any(f)) n += S::Count(f);
        // The rest (most words) as a word of eight bytes and one of four, zero bytes above them,
        // which are none.
        if (end - p >= 8) {
            uint64_t v;
            std::memcpy(&v, p, sizeof v);
            n += S::Count(S::Continuation(S::FromWord(v)));
            p += 8;
        }
        if (end - p >= 4) {
            uint32_t v;
            std::memcpy(&v, p, sizeof v);
            n += S::Count(S::Continuation(S::FromWord(v)));
            p += 4;
        }
    }
    // At most three left.
    switch (end - p) {
    case 3: n += IsContinuation(p[2]); [[fallthrough]];
    case 2: n += IsContinuation(p[1]); [[fallthrough]];
    case 1: n += IsContinuation(p[0]); break;
    default: break;
    }
    return n;
}

template <class S = scan::Native> inline std::size_t Columns(const char *p, const char *end) {
    return static_cast<std::size_t>(end - p) - Continuations<S>(p, end);
}

inline int Columns(std::string_view utf8) {
    return static_cast<int>(Columns(utf8.data(), utf8.data() + utf8.size()));
}

// The longest start of [p, end) that fits in n columns: where the character after its first n
// columns starts (end when none does), the last one's continuation bytes taken along. Null when
// [p, end) has fewer than n columns.
template <class S = scan::Native> inline const char *ColumnsEnd(const char *p, const char *end, std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n) return nullptr;
    const char *x = p + n;
    // Each continuation byte in what was taken leaves one column to take.
    for (std::size_t k = Continuations<S>(p, x); k != 0; k = Continuations<S>(x - k, x)) {
        if (static_cast<std::size_t>(end - x) < k) return nullptr;
        x += k;
    }
    while (x < end && IsContinuation(*x)) ++x;
    return x;
}

// The bytes of the longest start of utf8 that fits in n columns (all of it when it has fewer).
inline std::size_t FittingBytes(std::string_view utf8, std::size_t n) {
    const char *e = ColumnsEnd(utf8.data(), utf8.data() + utf8.size(), n);
    return e == nullptr ? utf8.size() : static_cast<std::size_t>(e - utf8.data());
}

} // namespace qxvw3::host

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
    constexpr Utf8Sequence kBroken = {0, 0, false};
    const unsigned b0 = s[0];
    if (b0 < 0x80) return {b0, 1, true};
    if (b0 < 0xC0) return kBroken;
    const auto follows = [&](std::size_t k) { return (s[k] & 0xC0) == 0x80; };
    const auto bits = [&](std::size_t k) { return char32_t{s[k] & 0x3Fu}; };
    // Each length apart: each has its own least code point, and only three bytes reach the
    // surrogates, only four beyond U+10FFFF.
    if (b0 < 0xE0) {
        if (n < 2 || !follows(1)) return kBroken;
        const char32_t cp = (b0 & 0x1Fu) << 6 | bits(1);
        return {cp, 2, cp >= 0x80};
    }
    if (b0 < 0xF0) {
        if (n < 3 || !follows(1) || !follows(2)) return kBroken;
        const char32_t cp = (b0 & 0x0Fu) << 12 | bits(1) << 6 | bits(2);
        return {cp, 3, cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)};
    }
    if (b0 < 0xF8) {
        if (n < 4 || !follows(1) || !follows(2) || !follows(3)) return kBroken;
        const char32_t cp = (b0 & 0x07u) << 18 | bits(1) << 12 | bits(2) << 6 | bits(3);
        return {cp, 4, cp >= 0x10000 && cp <= 0x10FFFF};
    }
    return kBroken;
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

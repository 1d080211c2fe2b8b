// Text scanned sixteen bytes at a time, as the byte decoder and the writers scan it: a block of
// bytes, tests that flag each byte of it, and the flags as a mask (bit i for byte i).
//
// Two twins with one interface, side by side: Sse2, for x86-64, and Plain, which any machine runs
// (two 64-bit words; the browser build's WebAssembly takes it). Native is the one this build
// scans with; QXVW3_SCAN_PLAIN makes it Plain on any machine, to run the browser's path natively.
// Every test flags exactly the bytes it names, in both twins, so that a mask may be walked bit by
// bit, from either end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qxvw3::host::scan {

inline constexpr std::size_t kBlock = 16;

#if defined(__SSE2__)
struct Sse2 {
    // Each test takes an instruction or a few for the whole block.
    static constexpr bool kWideTests = true;

    struct Bytes {
        __m128i v;
    };
    // 0xFF in each flagged byte.
    struct Flags {
        __m128i v;
        friend Flags operator|(Flags a, Flags b) { return {_mm_or_si128(a.v, b.v)}; }
        friend Flags operator&(Flags a, Flags b) { return {_mm_and_si128(a.v, b.v)}; }
    };

    static Bytes Load(const void *p) { return {_mm_loadu_si128(static_cast<const __m128i *>(p))}; }
    static void Store(void *p, Bytes b) { _mm_storeu_si128(static_cast<__m128i *>(p), b.v); }
    static Bytes Splat(uint8_t c) { return {_mm_set1_epi8(static_cast<char>(c))}; }
    // The eight bytes of v (the lowest first), zero bytes after them.
    static Bytes FromWord(uint64_t v) { return {_mm_set_epi64x(0, static_cast<long long>(v))}; }

    static Flags Equal(Bytes b, Bytes c) { return {_mm_cmpeq_epi8(b.v, c.v)}; }
    static Flags Equal(Bytes b, uint8_t c) { return Equal(b, Splat(c)); }
    // lo <= byte <= hi.
    template <uint8_t kLo, uint8_t kHi> static Flags InRange(Bytes b) {
        static_assert(kLo <= kHi);
        const __m128i x = _mm_sub_epi8(b.v, _mm_set1_epi8(static_cast<char>(kLo)));
        return {_mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(kHi - kLo))), x)};
    }
    // Not 0x20 to 0x7E. Signed: the bytes from 0x80 up are below 0x20 too.
    static Flags NotPrintableAscii(Bytes b) {
        return {_mm_or_si128(_mm_cmplt_epi8(b.v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(b.v, _mm_set1_epi8(0x7F)))};
    }
    // 0x80 to 0xBF, a UTF-8 continuation byte: signed, those are the bytes below 0xC0.
    static Flags Continuation(Bytes b) { return {_mm_cmplt_epi8(b.v, _mm_set1_epi8(static_cast<char>(0xC0)))}; }

    static unsigned Mask(Flags f) { return static_cast<unsigned>(_mm_movemask_epi8(f.v)); }
    static bool Any(Flags f) { return Mask(f) != 0; }
    // The number of flagged bytes (no popcount instruction in the base instruction set): each flag
    // made a 1 and the bytes of each half summed.
    static unsigned Count(Flags f) {
        const __m128i sums = _mm_sad_epu8(_mm_sub_epi8(_mm_setzero_si128(), f.v), _mm_setzero_si128());
        return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
};
#endif

struct Plain {
    // Each test takes a few steps for each word.
    static constexpr bool kWideTests = false;

    // Byte i of the block is byte i % 8 of lo or hi, counted from the lowest.
    struct Bytes {
        uint64_t lo, hi;
    };
    // 0x80 in each flagged byte, no other bit.
    struct Flags {
        uint64_t lo, hi;
        friend Flags operator|(Flags a, Flags b) { return {a.lo | b.lo, a.hi | b.hi}; }
        friend Flags operator&(Flags a, Flags b) { return {a.lo & b.lo, a.hi & b.hi}; }
    };

    static constexpr uint64_t kOnes = 0x0101010101010101u;
    static constexpr uint64_t kTops = 0x8080808080808080u;
    static constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;

    static Bytes Load(const void *p) {
        const auto *b = static_cast<const unsigned char *>(p);
        return {Word(b), Word(b + 8)};
    }
    static void Store(void *p, Bytes b) {
        auto *o = static_cast<unsigned char *>(p);
        PutWord(o, b.lo);
        PutWord(o + 8, b.hi);
    }
    static Bytes Splat(uint8_t c) { return {c * kOnes, c * kOnes}; }
    static Bytes FromWord(uint64_t v) { return {v, 0}; }

    static Flags Equal(Bytes b, Bytes c) { return {Zero(b.lo ^ c.lo), Zero(b.hi ^ c.hi)}; }
    static Flags Equal(Bytes b, uint8_t c) { return Equal(b, Splat(c)); }
    template <uint8_t kLo, uint8_t kHi> static Flags InRange(Bytes b) {
        static_assert(kLo <= kHi);
        return {AtMost<kHi - kLo>(Minus<kLo>(b.lo)), AtMost<kHi - kLo>(Minus<kLo>(b.hi))};
    }
    static Flags NotPrintableAscii(Bytes b) { return {NotPrintable(b.lo), NotPrintable(b.hi)}; }
    // The top bit set and the next one clear.
    static Flags Continuation(Bytes b) { return {b.lo & ~(b.lo << 1) & kTops, b.hi & ~(b.hi << 1) & kTops}; }

    // Each half's top bits gathered into its eight bits of the mask.
    static unsigned Mask(Flags f) { return Gather(f.lo) | Gather(f.hi) << 8; }
    static bool Any(Flags f) { return (f.lo | f.hi) != 0; }
    // The flags made ones and all bytes summed into the top byte (at most 16: no carry).
    static unsigned Count(Flags f) { return static_cast<unsigned>((((f.lo >> 7) + (f.hi >> 7)) * kOnes) >> 56); }

  private:
    static uint64_t Word(const unsigned char *p) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return std::endian::native == std::endian::little ? v : __builtin_bswap64(v);
    }
    static void PutWord(unsigned char *p, uint64_t v) {
        if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
        std::memcpy(p, &v, sizeof v);
    }
    // The zero bytes of x: no carry leaves a byte, since the low seven bits plus 0x7F stay below
    // 0x100.
    static uint64_t Zero(uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kTops; }
    // Each byte less k, modulo 256: the borrow kept inside each byte by its top bit, which is
    // then put right.
    template <uint8_t kK> static uint64_t Minus(uint64_t v) {
        const uint64_t k = kK * kOnes;
        return ((v | kTops) - (k & kLow7)) ^ ((v ^ ~k) & kTops);
    }
    // The bytes at most k: those whose low seven bits pass k's low seven carry into the top bit.
    template <unsigned kK> static uint64_t AtMost(uint64_t x) {
        const uint64_t over = (x & kLow7) + (0x7F - (kK & 0x7F)) * kOnes;
        if constexpr (kK >= 0x80) return ~(x & over) & kTops; // above k: top bit set, low bits above
        else return ~(x | over) & kTops;                      // above k: top bit set, or low bits above
    }
    // The top bit, 0x7F (its low seven bits plus one reach the top bit), or below 0x20 (theirs
    // plus 0x60 do not).
    static uint64_t NotPrintable(uint64_t v) {
        const uint64_t low = v & kLow7;
        return (v | (low + kOnes) | ~(low + 0x60 * kOnes)) & kTops;
    }
    static unsigned Gather(uint64_t f) { return static_cast<unsigned>(((f >> 7) * 0x0102040810204080u) >> 56); }
};

#if defined(__SSE2__) && !defined(QXVW3_SCAN_PLAIN)
using Native = Sse2;
#else
using Native = Plain;
#endif

} // namespace qxvw3::host::scan

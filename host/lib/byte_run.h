// Running text of a single-byte character set, handed to a writer before it is decoded: each
// byte is one character of one column (32 a blank), and the writer decodes the parts it writes
// straight to where they go. A writer that lays text out by columns then needs no scan of UTF-8
// to count them, and the text is copied once, not twice.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qxvw3::host {

// Decodes bytes through a packed table (Decoder::packedGlyphs: each entry the UTF-8 of its byte,
// lowest byte first, and the length in the top byte; at most three bytes).
class ByteDecoder {
  public:
    // out needs this many bytes of room beyond 3 per input byte, and the input this many
    // readable bytes past its end (read, never used): whole blocks are loaded and stored.
    static constexpr std::size_t kSlack = 16;

    ByteDecoder() = default;
    // asciiAsIs: the table keeps printable ASCII (0x20 to 0x7E) as it is.
    ByteDecoder(const uint32_t *packed, bool asciiAsIs) : packed_(packed), asciiAsIs_(asciiAsIs) {}

    // The UTF-8 of [p, end) at out; returns its end.
    char *Decode(const uint8_t *p, const uint8_t *end, char *out) const {
        if (!asciiAsIs_) {
            for (; p < end; ++p) out = Put(*p, out);
            return out;
        }
#if defined(__SSE2__)
        // Sixteen at a time while they are printable ASCII; at the first other byte, the ones
        // before it stand (the block was stored whole) and that one goes through the table. The
        // bytes past the end count as others.
        const __m128i low = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
        while (p < end) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
            // Signed: bytes from 0x80 up are below 0x20 too.
            unsigned other = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpeq_epi8(v, del))));
            if (const std::ptrdiff_t left = end - p; left < 16) other |= ~0u << left;
            if (other == 0) {
                p += 16;
                out += 16;
                continue;
            }
            const int k = std::countr_zero(other);
            p += k;
            out += k;
            if (p == end) break;
            out = Put(*p++, out);
        }
        return out;
#else
        constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
        while (end - p >= 8) {
            uint64_t v;
            std::memcpy(&v, p, sizeof v);
            std::memcpy(out, &v, sizeof v);
            // No top bit, none passes 0x7E when one is added, none below 0x20.
            if ((((v + kOnes) | v | ((v - 0x20 * kOnes) & ~v)) & kTops) == 0) {
                p += 8;
                out += 8;
                continue;
            }
            out = Put(*p++, out);
        }
        for (; p < end; ++p) out = Put(*p, out);
        return out;
#endif
    }

  private:
    char *Put(uint8_t byte, char *out) const {
        const uint32_t g = packed_[byte];
        std::memcpy(out, &g, sizeof g);
        return out + (g >> 24);
    }
    const uint32_t *packed_ = nullptr;
    bool asciiAsIs_ = false;
};

// A run of running text as its bytes. Utf8() decodes the whole of it (into the layer's buffer)
// for a writer that takes it as TextWithBlanks.
struct ByteRun {
    const uint8_t *begin;
    const uint8_t *end;
    const ByteDecoder *decoder;
    char *buffer; // room for 3 bytes per byte and ByteDecoder::kSlack
    // [begin, end + ByteDecoder::kSlack) is readable.

    std::string_view Utf8() const {
        char *e = decoder->Decode(begin, end, buffer);
        return {buffer, static_cast<std::size_t>(e - buffer)};
    }
};

} // namespace qxvw3::host

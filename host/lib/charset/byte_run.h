// Running text of a single-byte character set, handed to a writer before it is decoded: each
// byte is one character of one column (32 a blank), and the writer decodes the parts it writes
// straight to where they go. A writer that lays text out by columns then needs no scan of UTF-8
// to count them, and the text is copied once, not twice.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <string_view>

#include "lib/charset/scan.h"

namespace qxvw3::host {

// Decodes bytes through a table: for each byte the UTF-8 it stands for, or what a writer puts in
// its place (an entity, say), at most seven bytes.
class ByteDecoder {
  public:
    // out needs this many bytes of room beyond maxBytes() per input byte, and the input this
    // many readable bytes past its end (read, never used): whole blocks are loaded and stored.
    static constexpr std::size_t kSlack = 16;

    ByteDecoder() { std::memset(stop_, 0x7F, sizeof stop_); }
    // From a packed table (Decoder::packedGlyphs: each entry the UTF-8 of its byte, lowest byte
    // first, and the length in the top byte; at most three bytes).
    explicit ByteDecoder(const uint32_t *packed) : ByteDecoder() {
        asciiAsIs_ = true;
        for (int b = 0; b < 256; ++b) {
            table_[b] = (packed[b] & 0xFFFFFFu) | uint64_t{packed[b] >> 24} << 56;
            if (b >= 0x20 && b < 0x7F && packed[b] != (1u << 24 | static_cast<uint32_t>(b))) asciiAsIs_ = false;
        }
    }
    // The same, with these bytes written as the texts given (at most seven bytes each; at most
    // four of them printable ASCII).
    ByteDecoder Replacing(std::initializer_list<std::pair<uint8_t, std::string_view>> replaced) const {
        ByteDecoder d = *this;
        for (const auto &[byte, text] : replaced) {
            uint64_t entry = uint64_t{text.size()} << 56;
            std::memcpy(&entry, text.data(), text.size() < 7 ? text.size() : 7);
            d.table_[byte] = entry;
            if (text.size() > d.maxBytes_) d.maxBytes_ = text.size();
            if (byte >= 0x20 && byte < 0x7F && d.stops_ < 4) std::memset(d.stop_[d.stops_++], byte, sizeof d.stop_[0]);
        }
        return d;
    }
    // The most bytes one byte decodes to.
    std::size_t maxBytes() const { return maxBytes_; }

    // The UTF-8 of [p, end) at out; returns its end. S: the scan's twin (scan.h), the native one
    // but for the tests.
    template <class S = scan::Native> char *Decode(const uint8_t *p, const uint8_t *end, char *out) const {
        // A few bytes (a short run, a narrow line) cost less one at a time than a block's set-up;
        // so do all where the stops are to be compared too and the tests take a few steps each.
        if (!asciiAsIs_ || end - p < 8 || (stops_ != 0 && !S::kWideTests)) {
            for (; p < end; ++p) out = Put(*p, out);
            return out;
        }
        // The stores may alias this object's bytes: what the loop needs of it is read once here.
        return stops_ != 0 ? DecodeBlocks<S, true>(p, end, out) : DecodeBlocks<S, false>(p, end, out);
    }

    // One byte's text at out, which has room for 8 bytes; returns its end.
    char *Put(uint8_t byte, char *out) const { return Put(table_, byte, out); }

  private:
    // Sixteen at a time while they are printable ASCII that stands as it is; at the first other
    // byte, the ones before it stand (the block was stored whole) and that one goes through the
    // table. The bytes past the end count as others.
    template <class S, bool kStops> char *DecodeBlocks(const uint8_t *p, const uint8_t *end, char *out) const {
        const uint64_t *const table = table_;
        const typename S::Bytes s0 = S::Load(stop_[0]), s1 = S::Load(stop_[1]);
        const typename S::Bytes s2 = S::Load(stop_[2]), s3 = S::Load(stop_[3]);
        while (p < end) {
            const typename S::Bytes v = S::Load(p);
            S::Store(out, v);
            auto o = S::NotPrintableAscii(v);
            if constexpr (kStops) o = o | ((S::Equal(v, s0) | S::Equal(v, s1)) | (S::Equal(v, s2) | S::Equal(v, s3)));
            unsigned other = S::Mask(o);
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
            out = Put(table, *p++, out);
        }
        return out;
    }

    static char *Put(const uint64_t *table, uint8_t byte, char *out) {
        const uint64_t g = table[byte];
        std::memcpy(out, &g, sizeof g);
        return out + (g >> 56);
    }
    uint64_t table_[256] = {};
    bool asciiAsIs_ = false; // printable ASCII stands as it is, but for the stops
    std::size_t maxBytes_ = 3;
    // Printable ASCII bytes that do not stand as they are, each filling a block to compare with;
    // unused ones are 0x7F, a stop anyway.
    uint8_t stop_[4][16];
    int stops_ = 0;
};

// A run of running text as its bytes. Utf8() decodes the whole of it (into the layer's buffer)
// for a writer that takes it as TextWithBlanks.
struct ByteRun {
    const uint8_t *begin;
    const uint8_t *end;
    const ByteDecoder *decoder;
    char *buffer; // room for maxBytes() per byte and ByteDecoder::kSlack
    // [begin, end + ByteDecoder::kSlack) is readable.

    std::string_view Utf8() const {
        char *e = decoder->Decode(begin, end, buffer);
        return {buffer, static_cast<std::size_t>(e - buffer)};
    }
};

} // namespace qxvw3::host

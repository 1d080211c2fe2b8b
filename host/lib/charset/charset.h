// Document bytes to UTF-8 through glibc's iconv. The module passes bytes untranslated; the
// character set is the host's to choose (CP437, the PC's own, by default).
//
// A single-byte character set is turned into a 256-entry table once, so that a byte costs a
// lookup; any other (UTF-8, Shift_JIS, ...) goes through iconv a byte at a time, an incomplete
// sequence waiting for its next bytes. Bytes that do not convert become U+FFFD, and so do
// control characters (C0, DEL, C1) and noncharacters: the output is always well-formed UTF-8
// that XML allows.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qxvw3::host {

inline constexpr const char *kDefaultCharset = "CP437";

// One byte of a single-byte character set, decoded: its UTF-8, in a fixed slot that copies
// as a whole.
struct Glyph {
    static constexpr std::size_t kMaxBytes = 15;
    char utf8[kMaxBytes];
    uint8_t size;
};

class Decoder {
  public:
    // Throws CharsetError when iconv does not know the name.
    explicit Decoder(const std::string &charset = kDefaultCharset);
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Whether iconv converts from this character set to UTF-8.
    static bool Known(const std::string &charset);
    // What is said of a name iconv does not know.
    static std::string Unknown(const std::string &charset);

    // Appends the UTF-8 of one more byte (nothing while a sequence is incomplete).
    void Put(uint8_t byte, std::string &out) {
        if (singleByte_) out += table_[byte];
        else PutSlow(byte, out);
    }
    // Ends an incomplete sequence: each byte of it becomes U+FFFD.
    void Flush(std::string &out);

    bool singleByte() const { return singleByte_; }
    // The table of a single-byte character set whose every byte fits a Glyph, else null.
    const Glyph *glyphs() const { return glyphsFit_ ? glyphs_.data() : nullptr; }
    // The same where every byte's UTF-8 has at most three bytes (the Basic Multilingual Plane, one
    // code point each: any PC or ISO character set): the bytes from the lowest up, and the
    // length in the top byte. Else null.
    const uint32_t *packedGlyphs() const { return packedFit_ ? packed_.data() : nullptr; }

  private:
    void PutSlow(uint8_t byte, std::string &out);
    // Converts pending_, appending what converts; keeps an incomplete tail.
    void Convert(std::string &out);

    void *cd_; // iconv_t
    bool singleByte_ = false;
    std::array<std::string, 256> table_;
    bool glyphsFit_ = false;
    std::array<Glyph, 256> glyphs_{};
    bool packedFit_ = false;
    std::array<uint32_t, 256> packed_{};
    std::string pending_;
};

// Replaces by U+FFFD, from byte 'from' on, what is not well-formed UTF-8 (glibc lets code points
// beyond U+10FFFF through), control characters and noncharacters.
void Sanitize(std::string &utf8, std::size_t from = 0);

} // namespace qxvw3::host

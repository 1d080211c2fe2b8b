#include "lib/charset/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "lib/charset/utf8.h"
#include "lib/error.h"

namespace qxvw3::host {

namespace {

constexpr const char *kReplacement = "\xEF\xBF\xBD"; // U+FFFD
constexpr std::size_t kMaxSequence = 8;             // longer incomplete input is not a character

iconv_t Cd(void *p) { return static_cast<iconv_t>(p); }

} // namespace

namespace {

// What no document text should carry: controls (C0, DEL, C1) and noncharacters.
bool Unwanted(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

} // namespace

void Sanitize(std::string &s, std::size_t i) {
    std::string out;
    bool changed = false;
    std::size_t copied = 0;
    while (i < s.size()) {
        // Printable ASCII, most of any text, at once.
        if (const auto b = static_cast<unsigned char>(s[i]); b >= 0x20 && b < 0x7F) {
            ++i;
            continue;
        }
        // A whole sequence that is no character (overlong, a surrogate, beyond U+10FFFF) is as
        // bad as a broken one: its first byte is replaced, and the rest are looked at again.
        const Utf8Sequence c = DecodeUtf8(reinterpret_cast<const unsigned char *>(s.data()) + i, s.size() - i);
        if (c.wellFormed && !Unwanted(c.codePoint)) {
            i += c.size;
            continue;
        }
        if (!changed) out.reserve(s.size() + 8);
        out.append(s, copied, i - copied);
        out += kReplacement;
        i += c.wellFormed ? c.size : 1;
        copied = i;
        changed = true;
    }
    if (changed) {
        out.append(s, copied, std::string::npos);
        s.swap(out);
    }
}

bool Decoder::Known(const std::string &charset) {
    const iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    ::iconv_close(cd);
    return true;
}

std::string Decoder::Unknown(const std::string &charset) {
    return "unknown character set '" + charset + "' (iconv -l lists the known ones)";
}

Decoder::Decoder(const std::string &charset) {
    const iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw CharsetError(Unknown(charset));
    cd_ = cd;
    // A character set whose every byte converts alone, to output, from the initial state, is
    // read through a table.
    singleByte_ = true;
    for (int b = 0; b < 256 && singleByte_; ++b) {
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b);
        char *inPtr = &in;
        std::size_t inLeft = 1;
        char buffer[32];
        char *outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t r = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == EILSEQ) table_[static_cast<std::size_t>(b)] = kReplacement;
            else singleByte_ = false; // incomplete: the start of a longer sequence
        } else if (outPtr == buffer) {
            singleByte_ = false; // a shift byte of a stateful encoding
        } else {
            std::string &entry = table_[static_cast<std::size_t>(b)];
            entry.assign(buffer, static_cast<std::size_t>(outPtr - buffer));
            Sanitize(entry);
        }
    }
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (!singleByte_) {
        for (std::string &entry : table_) entry.clear();
        return;
    }
    glyphsFit_ = true;
    for (std::size_t b = 0; b < 256; ++b) {
        const std::string &entry = table_[b];
        if (entry.size() > Glyph::kMaxBytes) {
            glyphsFit_ = false;
            break;
        }
        Glyph &g = glyphs_[b];
        std::copy(entry.begin(), entry.end(), g.utf8);
        g.size = static_cast<uint8_t>(entry.size());
    }
    packedFit_ = glyphsFit_;
    for (std::size_t b = 0; b < 256 && packedFit_; ++b) {
        const std::string &entry = table_[b];
        if (entry.size() > 3) {
            packedFit_ = false;
            break;
        }
        uint32_t p = static_cast<uint32_t>(entry.size()) << 24;
        for (std::size_t k = 0; k < entry.size(); ++k) p |= uint32_t{static_cast<unsigned char>(entry[k])} << (8 * k);
        packed_[b] = p;
    }
}

Decoder::~Decoder() { ::iconv_close(Cd(cd_)); }

void Decoder::Convert(std::string &out) {
    std::size_t start = out.size();
    while (!pending_.empty()) {
        char *inPtr = pending_.data();
        std::size_t inLeft = pending_.size();
        char buffer[64];
        char *outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t r = ::iconv(Cd(cd_), &inPtr, &inLeft, &outPtr, &outLeft);
        const int e = errno;
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        pending_.erase(0, pending_.size() - inLeft);
        if (r != static_cast<std::size_t>(-1)) break;
        if (e == E2BIG) continue;
        if (e == EINVAL && pending_.size() < kMaxSequence) break; // wait for more bytes
        // Not a character (or too long to be one): replace its first byte, go on after it.
        out += kReplacement;
        pending_.erase(0, 1);
        ::iconv(Cd(cd_), nullptr, nullptr, nullptr, nullptr);
    }
    Sanitize(out, start);
}

void Decoder::PutSlow(uint8_t byte, std::string &out) {
    pending_.push_back(static_cast<char>(byte));
    Convert(out);
}

void Decoder::Flush(std::string &out) {
    if (singleByte_ || pending_.empty()) return;
    for (std::size_t i = 0; i < pending_.size(); ++i) out += kReplacement;
    pending_.clear();
    ::iconv(Cd(cd_), nullptr, nullptr, nullptr, nullptr);
}

} // namespace qxvw3::host

// Seeded random Volkswriter 3 documents, for what must hold for any input. The pieces are biased
// towards the bytes and sequences the format gives a meaning to; mt19937 and plain modulo keep
// every document the same on every platform.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qxvw3::hosttest {

// The same seed and maxSize give the same bytes, but only while the calls to pick keep their
// number and order: one more call, or a longer table, changes what follows for that seed. The
// length is drawn first, from 0 up to and including maxSize, so an empty document is possible.
inline std::vector<uint8_t> RandomDocument(uint32_t seed, std::size_t maxSize = 3000) {
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static const uint8_t kCodes[] = {0, 3, 4, 5, 6, 7, 9, 10, 13, 18, 20, 22, 24, 25, 26, 28, 29, 31};
    static const char *const kCommands[] = {"..HEAD", "..FOOT", "..head", "..PAGE", "...", "..LAYOUT", "..TWFMT ", "..X", ".."};
    static const char kRuler[] = "-.+\\/#0123456789";
    const std::size_t size = pick(maxSize + 1);
    std::string d;
    while (d.size() < size) {
        // Twenty equal chances share out the pieces: four of them make a word of 1 to 9 letters
        // with a blank, three any byte at all, one a page break.
        switch (pick(20)) {
        case 0: case 1: case 2: d += static_cast<char>(pick(256)); break;
        case 3: case 4: case 5: d += static_cast<char>(kCodes[pick(sizeof kCodes)]); break;
        case 6: case 7: d += "\r\n"; break;
        case 8: case 9: d += "\x14\r\n"; break;
        case 10: case 11: case 12: case 13:
            for (std::size_t n = 1 + pick(9); n > 0; --n) d += static_cast<char>('a' + pick(26));
            d += ' ';
            break;
        case 14: d += "\x1a\x1aL"; break;
        case 15:
            d += '\xFA';
            // The - 1 leaves out the literal's closing zero byte, as it does for kTail.
            for (std::size_t n = pick(70); n > 0; --n) d += kRuler[pick(sizeof kRuler - 1)];
            d += pick(2) ? "\x14\r\n" : "\r\n";
            break;
        case 16: case 17: {
            if (pick(2)) d += "\r\n";
            d += kCommands[pick(sizeof kCommands / sizeof *kCommands)];
            for (std::size_t n = pick(4); n > 0; --n) d += static_cast<char>('0' + pick(10));
            static const char kTail[] = "OEoeLRCAMlrcam x";
            for (std::size_t n = pick(3); n > 0; --n) d += kTail[pick(sizeof kTail - 1)];
            break;
        }
        case 18: d += "<>&\"'"[pick(5)]; break;
        default: d += static_cast<char>(0x80 + pick(128)); break;
        }
    }
    // The last piece usually runs past the drawn size, so a document may end inside a ruler, a
    // command or a page break.
    d.resize(size);
    return {d.begin(), d.end()};
}

} // namespace qxvw3::hosttest

// A LocalStream over a recording in-memory file, and content whose bytes tell their position.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/local_stream.h"
#include "tests/support/test_host.h"

namespace qxvw3::testing {

// Byte i is i mod 251: 251 does not divide the 2048-byte block, so a byte taken from the wrong
// block or offset shows, and values 128 to 250 check that bytes are widened without sign.
inline std::vector<uint8_t> Pattern(std::size_t length) {
    std::vector<uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}

struct Reader {
    MemoryFile file;
    LocalStream *stream;

    explicit Reader(std::vector<uint8_t> content) : file(std::move(content)), stream(CreateLocalStream(file.host())) {}
    ~Reader() { FreeLocalStream(stream); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // The host calls made since the last TakeLog.
    std::vector<std::string> TakeLog() {
        std::vector<std::string> log = std::move(file.log);
        file.log.clear();
        return log;
    }
    // What the byte at pos must read as: the file's byte, or -1 beyond its end.
    int16_t Expected(uint32_t pos) const { return pos < file.bytes.size() ? int16_t{file.bytes[pos]} : int16_t{-1}; }
    // Reads count bytes, which must be the file's from the current position on.
    void ExpectBytes(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t pos = StreamTell(stream);
            ASSERT_EQ(NextByte(stream), Expected(pos)) << "at position " << pos;
        }
    }
};

} // namespace qxvw3::testing

// The receiving side of a conversion: one virtual method per output routine the module calls,
// plus the driver's own events (the document's start and end, the boundary between two chunks).
//
// The driver's trampolines forward every output routine call here, on the converting thread,
// in the order the module makes them. A sink writes as it goes; it never needs the whole
// document. OutBreak's answer is the driver's (see BreakPolicy), not the sink's.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "lib/charset.h"
#include "qxvw3.h"

namespace qxvw3::host {

struct DocumentInfo {
    std::string name;  // as given on the command line ("-" for standard input)
    uint32_t size = 0; // bytes
    int64_t mtime = 0; // the input's modification time, seconds since the epoch; 0: unknown
};

// Running text, gathered by the driver straight into a sink's buffer: the common OutChar (a
// character inside a word of running text) needs no virtual call. The sink arms it (a table) when
// what follows is such text, and disarms it as soon as any other call reaches it; the driver
// hands every character the gathering does not take to Char, which keeps the sink's full rules.
struct TextGathering {
    const Glyph *glyphs = nullptr; // null: disarmed
    char *buffer = nullptr;
    std::size_t size = 0;
    std::size_t limit = 0; // bytes; the sink hands the text over past this, in Char

    // Blanks end a word and byte 250 may start a ruler: both go to Char.
    bool Take(uint8_t byte) {
        if (glyphs == nullptr || byte == 32 || byte == 250 || size >= limit) return false;
        const Glyph &glyph = glyphs[byte];
        const std::size_t n = glyph.size; // before the copy, which may alias it
        std::memcpy(buffer + size, glyph.utf8, Glyph::kMaxBytes);
        size += n;
        return true;
    }
};

class Sink {
  public:
    virtual ~Sink() = default;

    // Driver events.
    virtual void Begin(const DocumentInfo &) {}
    virtual void ChunkBoundary() {} // between two VwStreamRead calls
    virtual void End() {}           // after the last chunk
    // Asked before each module call; the answer stays valid for the sink's lifetime.
    virtual TextGathering *Gathering() { return nullptr; }

    // Output routines, by id.
    virtual void Char(int16_t /*c*/) {}                                    // 1
    virtual void CharKind(int16_t /*c*/, int32_t /*kind*/) {}              // 2
    virtual void Special(int32_t /*kind*/, int32_t /*count*/) {}           // 3
    virtual void Attr(int32_t /*attr*/, int32_t /*state*/) {}              // 4
    virtual void Mark(int32_t /*kind*/) {}                                 // 6
    virtual void Indents(int32_t /*left*/, int32_t /*right*/, int32_t /*first*/) {} // 7
    virtual void Margins(int32_t /*left*/, int32_t /*right*/) {}          // 11
    virtual void Break(int32_t /*kind*/, int32_t /*zero*/) {}              // 13
    virtual void Section(int32_t /*kind*/) {}                              // 26
    virtual void Level(int32_t /*level*/) {}                               // 44
};

} // namespace qxvw3::host

// The receiving side of a conversion: one virtual method per output routine the module calls,
// plus the driver's own events (the document's start and end, the boundary between two chunks).
//
// The driver's trampolines forward every output routine call here, on the converting thread,
// in the order the module makes them. A sink writes as it goes; it never needs the whole
// document. OutBreak's answer is the driver's (see BreakPolicy), not the sink's.
#pragma once

#include <cstdint>
#include <string>

#include "lib/driver/routines.h"
#include "qxvw3.h"

namespace qxvw3::host {

struct DocumentInfo {
    std::string name;  // as given on the command line ("-" for standard input)
    uint32_t size = 0; // bytes
    int64_t mtime = 0; // the input's modification time, seconds since the epoch; 0: unknown
};

// Running text, gathered by the driver: the common OutChar needs no virtual call. While a sink's
// gathering is armed (next < end), the driver stores the byte of each OutChar call at next, as it
// comes, and moves next on; any other call, and the OutChar that finds it full, reaches the sink
// as before, with next where the gathering left it. The bytes stand for Char calls the sink has
// not seen yet: it takes them, in order, before that call. A sink arms it when it wants that,
// and disarms it (end at or before next) when not; outside a module call the driver touches
// nothing.
struct TextGathering {
    uint8_t *next = nullptr;
    uint8_t *end = nullptr; // next >= end: disarmed
};

class Sink {
  public:
    virtual ~Sink() = default;

    // Driver events.
    virtual void Begin(const DocumentInfo &) {}
    virtual void ChunkBoundary() {} // between two VwStreamRead calls
    virtual void End() {}           // after the last chunk
    // Asked before each module call; the answer stays valid for the sink's lifetime. Null: the
    // sink takes every call as a call.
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

// The method each output routine reaches, for the hosts that hand a routine's call to a sink.
constexpr auto SinkMethod(routines::OutChar) { return &Sink::Char; }
constexpr auto SinkMethod(routines::OutCharKind) { return &Sink::CharKind; }
constexpr auto SinkMethod(routines::OutSpecial) { return &Sink::Special; }
constexpr auto SinkMethod(routines::OutAttr) { return &Sink::Attr; }
constexpr auto SinkMethod(routines::OutMark) { return &Sink::Mark; }
constexpr auto SinkMethod(routines::OutIndents) { return &Sink::Indents; }
constexpr auto SinkMethod(routines::OutMargins) { return &Sink::Margins; }
constexpr auto SinkMethod(routines::OutBreak) { return &Sink::Break; }
constexpr auto SinkMethod(routines::OutSection) { return &Sink::Section; }
constexpr auto SinkMethod(routines::OutLevel) { return &Sink::Level; }

} // namespace qxvw3::host

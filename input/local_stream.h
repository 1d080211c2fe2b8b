// The buffered reader over the host's file: one 2048-byte block at a time, one byte at a time.
#pragma once

#include <cassert>
#include <cstdint>

#include "interface/qxvw3.h"
#include "platform/heap.h"

namespace qxvw3 {

inline constexpr uint32_t kBlockSize = 2048;

} // namespace qxvw3

//  file:      ...|<---------------- filled ---------------->|...
//                 ^bufferPos       ^cursor                   ^bufferPos + filled
//  buffer:       [ delivered bytes | remaining bytes        ]
//
//  While remaining >= 0: cursor == filled - remaining, and the stream position (the file position
//  of the next byte) is bufferPos + filled - remaining. A seek to a position inside
//  [bufferPos, bufferPos + filled) moves cursor and remaining only and never calls the host;
//  any other seek empties the block (filled = remaining = 0, bufferPos = target).
//  Past the end remaining goes negative, one lower for every byte asked for, so the position
//  keeps counting reads past the end; a failed read leaves filled 0 and bufferPos behind the
//  previous block, so the next read tries again there. remaining is wider than the 16 bits the
//  format needs so that it never wraps, and cursor is an index so that nothing points outside
//  the buffer.
struct LocalStream {
    int32_t remaining;
    uint32_t filled;
    uint32_t bufferPos;
    uint8_t buffer[qxvw3::kBlockSize];
    uint32_t cursor;
    HostFile *file;
    qxvw3::platform::MemHandle memHandle;
};

namespace qxvw3 {

// Loads the next block (called by NextByte only): its first byte, or -1.
int16_t Refill(LocalStream *stream);
// The slow half of NextByte: one more byte asked for while no buffered byte is left.
int16_t NextByteSlow(LocalStream *stream);

// The next byte 0..255, or -1 at the end of the file or after a failed read.
inline int16_t NextByte(LocalStream *stream) {
    if (stream->remaining > 0) {
        assert(stream->cursor == stream->filled - static_cast<uint32_t>(stream->remaining));
        --stream->remaining;
        return stream->buffer[stream->cursor++];
    }
    return NextByteSlow(stream);
}

// Undoes the last NextByte. After a -1 the cursor did not move, so only the count goes back.
inline void PutBack(LocalStream *stream) {
    ++stream->remaining;
    if (stream->remaining > 0) stream->cursor = stream->filled - static_cast<uint32_t>(stream->remaining);
}

// The stream position, in 32-bit arithmetic; never calls the host.
inline uint32_t StreamTell(const LocalStream *stream) {
    return stream->filled - static_cast<uint32_t>(stream->remaining) + stream->bufferPos;
}

// origin 0: absolute; 1: from the current position; 2: from the end. 0, or -1 when the host's
// Seek (or, for origin 2, Tell) failed.
int16_t StreamSeek(LocalStream *stream, uint32_t position, int16_t origin);

LocalStream *CreateLocalStream(HostFile *file);
HostFile *FreeLocalStream(LocalStream *stream);

} // namespace qxvw3

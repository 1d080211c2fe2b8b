// The buffered reader over the host's file: one 2048-byte block at a time, one byte at a time.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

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
    // As aligned as any heap block is: the host's Read copies into it, the pre-scan's memchr reads it.
    alignas(16) uint8_t buffer[qxvw3::kBlockSize];
    uint32_t cursor;
    HostFile *file;
    qxvw3::platform::MemHandle memHandle;
};

namespace qxvw3 {

// Loads the next block (called by NextByteSlow only, when NextByte finds the block used up): its
// first byte, or -1.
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

// NextByte over the run of buffered bytes for which more(byte) holds, handing each to take(byte);
// stops before the first other byte or at the end of the block, so it never calls the host. The
// count and the cursor stay in registers for the run and reach the record at its end. Only a host
// that calls back into the module from an output routine that take calls could tell: a
// VwStreamTell from inside OutChar would see the position where the run began. The host's
// contract rules such calls out.
template <typename More, typename Take> inline void NextBytesWhile(LocalStream *stream, More more, Take take) {
    int32_t remaining = stream->remaining;
    uint32_t cursor = stream->cursor;
    while (remaining > 0 && more(stream->buffer[cursor])) {
        --remaining;
        take(stream->buffer[cursor++]);
    }
    stream->remaining = remaining;
    stream->cursor = cursor;
}

// Passes over the buffered bytes in front of the first `byte` as that many NextByte calls would,
// at memchr's speed; stops at the end of the block without calling the host.
inline void SkipBufferedBefore(LocalStream *stream, uint8_t byte) {
    if (stream->remaining <= 0) return;
    const uint8_t *from = stream->buffer + stream->cursor;
    const std::size_t count = static_cast<uint32_t>(stream->remaining);
    const auto *found = static_cast<const uint8_t *>(std::memchr(from, byte, count));
    const int32_t skipped = found != nullptr ? static_cast<int32_t>(found - from) : stream->remaining;
    stream->remaining -= skipped;
    stream->cursor += static_cast<uint32_t>(skipped);
}

// The next byte without taking it, if at least `count` bytes are buffered; -1 otherwise.
inline int16_t PeekBuffered(const LocalStream *stream, int32_t count) {
    return stream->remaining >= count ? stream->buffer[stream->cursor] : int16_t{-1};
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

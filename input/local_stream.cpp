#include "input/local_stream.h"

#include <climits>

namespace qxvw3 {

int16_t Refill(LocalStream *stream) {
    stream->bufferPos += stream->filled;
    HostFile *file = stream->file;
    // The host may have moved its file since the last read. A failed Tell says nothing about
    // where the file stands, so seek then too: seeking to bufferPos is always right.
    uint32_t at = 0;
    if (file->Tell(file, &at) != 0 || at != stream->bufferPos) file->Seek(file, 0, stream->bufferPos);
    uint32_t got = 0;
    if (file->Read(file, stream->buffer, kBlockSize, &got) != 0) got = 0;
    // A host that claims more than it was asked for delivered at most a block.
    if (got > kBlockSize) got = kBlockSize;
    stream->filled = got;
    if (got == 0) return -1;
    stream->remaining = static_cast<int32_t>(got) - 1;
    stream->cursor = 1;
    return stream->buffer[0];
}

int16_t NextByteSlow(LocalStream *stream) {
    if (stream->remaining > INT32_MIN) --stream->remaining;
    return Refill(stream);
}

int16_t StreamSeek(LocalStream *stream, uint32_t position, int16_t origin) {
    HostFile *file = stream->file;
    if (origin == 1) {
        position += StreamTell(stream);
    } else if (origin == 2) {
        if (file->Seek(file, 2, position) != 0) return -1;
        if (file->Tell(file, &position) != 0) return -1;
    }
    if (position >= stream->bufferPos && position - stream->bufferPos < stream->filled) {
        stream->cursor = position - stream->bufferPos;
        stream->remaining = static_cast<int32_t>(stream->filled - stream->cursor);
        return 0;
    }
    stream->remaining = 0;
    stream->filled = 0;
    const int32_t answer = file->Seek(file, 0, position);
    stream->bufferPos = position;
    return answer == 0 ? 0 : -1;
}

LocalStream *CreateLocalStream(HostFile *file) {
    platform::MemHandle handle = platform::GlobalAlloc(sizeof(LocalStream));
    if (handle == nullptr) return nullptr;
    auto *stream = static_cast<LocalStream *>(platform::GlobalLock(handle));
    stream->memHandle = handle;
    stream->bufferPos = 0;
    stream->filled = 0;
    stream->remaining = 0;
    stream->file = file;
    return stream;
}

HostFile *FreeLocalStream(LocalStream *stream) {
    HostFile *file = stream->file;
    platform::MemHandle handle = stream->memHandle;
    platform::GlobalUnlock(handle);
    platform::GlobalFree(handle);
    return file;
}

} // namespace qxvw3

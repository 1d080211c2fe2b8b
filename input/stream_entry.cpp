// The stream entry points a host calls.
#include <cstring>

#include "input/local_stream.h"
#include "interface/routines.h"

using namespace qxvw3;

extern "C" void VwLocalUp(HostFile *file, LocalStream **streamOut, ProcData *proc) {
    *streamOut = CreateLocalStream(file);
    // Also without a stream: the host's registrations always start from a clean table.
    ResetRoutines(proc);
}

extern "C" void VwLocalDown(LocalStream *stream, HostFile **fileOut) {
    *fileOut = FreeLocalStream(stream);
}

// rec may be a host's bare copy of SaveData, so only its leading linePos is touched.
extern "C" int16_t VwStreamSeek(LocalStream *stream, void *rec) {
    uint32_t linePos;
    std::memcpy(&linePos, rec, sizeof linePos);
    return StreamSeek(stream, linePos, 0);
}

extern "C" int16_t VwStreamTell(LocalStream *stream, void *rec) {
    const uint32_t linePos = StreamTell(stream);
    std::memcpy(rec, &linePos, sizeof linePos);
    return 0;
}

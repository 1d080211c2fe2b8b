// What one run of a document under one host records: every output routine call with all its
// arguments (the user values included), every host-file call with its arguments and result, the
// SaveData after every chunk, and what the host did and got back in between. Kept compact, since
// a document of some MiB makes millions of calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxvw3::differential {

enum class EventKind : uint8_t {
    Out,      // v[0] routine id, v[1..] its arguments then user1, user2 (count in `count`)
    FileCall, // v[0] index of the host file's own log line ("Read 2048 -> 2048", ...)
    ReadInto, // v[0] where the Read buffer starts, from the current stream handle
    Entry,    // an entry point the host called: v[0] EntryId, v[1] its answer, v[2] its detail
    Bytes,    // v[0] BytesId, then the bytes (up to 20) from v[1] on, `count` of them
    Note,     // v[0] NoteId, v[1], v[2] its values: a host action or the end of the run
};

enum EntryId : int32_t {
    kAllocProc = 1, // detail: 1 when a record came
    kLocalUp,       // detail: 1 when a stream came
    kStreamOpen,
    kStreamSection,
    kStreamRead, // detail: the chunk's number
    kStreamTell, // detail: the position it stored
    kStreamSeek, // detail: the position asked for
};

enum BytesId : int32_t {
    kSaveData = 1, // the 20 bytes VwGetData copies out
    kFileInfo,     // the first 16 bytes VwStreamOpen fills
    kInfoItem,     // VwGetInfo's answer
};

enum NoteId : int32_t {
    kResumeSame = 1, // v[1] chunk saved at
    kResumeFresh,    // v[1] chunk saved at
    kReopen,         // VwStreamOpen again on the same records, v[1] chunk saved at
    kMoveFile,       // v[1] the position the host moved its file to
    kEnd,            // v[1] chunks; the end-of-file break was answered 1 past the end
    kLimit,          // v[1] chunks; the run was cut at the driver's bound
    kNoRecords,      // VwAllocProc or VwLocalUp gave nothing
};

struct Event {
    EventKind kind;
    uint8_t count = 0;
    int32_t v[6] = {};

    bool operator==(const Event &) const = default;
};
static_assert(sizeof(Event) <= 28);

struct Log {
    std::vector<Event> events;
    std::vector<std::string> fileLines; // the host file's log, which FileCall events index
    bool recordBuffer = true;           // ReadInto events are recorded
    bool cut = false;                   // the run was ended at the driver's bound

    void Out(int32_t id, std::initializer_list<int32_t> args);
    void Entry(EntryId id, int32_t answer, int32_t detail = 0);
    void Bytes(BytesId id, const void *bytes, std::size_t count);
    void Note(NoteId id, int32_t a = 0, int32_t b = 0);
};

struct Counts {
    uint64_t outputCalls = 0;
    uint64_t fileCalls = 0;
    uint64_t saveData = 0;
    uint64_t events = 0;
    Counts &operator+=(const Counts &other);
};
Counts CountOf(const Log &log);

// An event as one line of text, in the trace's own words for output calls.
std::string Describe(const Log &log, std::size_t index);

// The index of the first event where the two logs differ, or npos when they are equal.
std::size_t FirstDifference(const Log &a, const Log &b);

// Both logs around index, a few events before and after, side by side in turn.
std::string Context(const Log &baseline, const Log &current, std::size_t index, std::size_t before = 12,
                    std::size_t after = 6);

} // namespace qxvw3::differential

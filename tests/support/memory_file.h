// The in-memory HostFile of the tests, the fuzz target and the benchmarks: a document in memory,
// each routine counted and, if wanted, logged, and a schedule of faults.
//
// It keeps its own 32-bit position, as the HostFile contract has it: Read delivers from there and
// moves it on, Seek sets it (origin 0 from the start, 1 from the current position, 2 from the
// end), Tell reports it. Positions beyond the end are allowed; a Read there gives 0 bytes.
//
// Nothing here allocates once the file is set up (the log aside), and nothing is shared between
// files, so each thread may drive its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface/qxvw3.h"

namespace qxvw3::testing {

struct MemoryFile {
    HostFile base; // first member: the module sees only this

    // The document, unless the file was made over bytes kept elsewhere (view, viewSize); then
    // this stays empty.
    std::vector<uint8_t> bytes;
    const uint8_t *view = nullptr;
    uint32_t viewSize = 0;
    uint32_t position = 0;

    // Every call, as text: "Read 2048 -> 2048", "Read 2048 -> fail", "Seek 0 4096 -> 0",
    // "Tell -> 2048", "Tell -> fail".
    std::vector<std::string> log;
    bool logging = true;

    // Calls so far, over the file's life.
    uint32_t reads = 0, seeks = 0, tells = 0;

    // ---- Faults by call number, counted from 1 over the file's life; 0 means never ----------
    uint32_t failRead = 0, failReadToo = 0; // this Read fails
    uint32_t failSeek = 0;                  // this Seek fails and leaves the position
    uint32_t failTell = 0;                  // this Tell fails
    // This Read delivers at most cutReadTo bytes; 0 bytes before the end read as the end.
    uint32_t cutRead = 0, cutReadTo = 0;

    // ---- Faults of every call ---------------------------------------------------------------
    uint32_t shortRead = 0;       // every Read delivers at most this many bytes (0: no cap)
    uint32_t failTellEvery = 0;   // every n-th Tell fails (0: never)
    uint32_t moveOnTellEvery = 0; // every n-th Tell first moves the position Elsewhere (0: never)

    // What a failing routine answers: anything but 0 is a failure.
    int32_t readFailure = 1, seekFailure = 1, tellFailure = 1;
    // A host that fails may leave anything behind: with this set, a failing Read stores a count
    // of 0xFFFF and junk in the buffer, a failing Tell a junk position, and every Read junk
    // behind the bytes it delivers, so that the module's use of any of it shows.
    bool scribble = false;

    // ---- A host that checks the module's calls ----------------------------------------------
    // When set, called with a description for a Read of other than one 2048-byte block or
    // without its pointers, a Read beyond maxReads (0: no bound), a Seek from other than the
    // start, and a Tell without a place for its answer. It need not return.
    void (*onMisuse)(const char *what) = nullptr;
    uint64_t maxReads = 0;

    // ---- What the faults did ----------------------------------------------------------------
    // Faults that changed what the module got: failed Reads and Seeks, and cut Reads that
    // delivered nothing before the end. Tell's faults are not counted: a refill seeks anyway.
    uint32_t faultsFired = 0;
    uint32_t seekFailures = 0;

    explicit MemoryFile(std::vector<uint8_t> content = {});
    // Over size bytes at data, which the caller keeps alive and unchanged; nothing is copied.
    MemoryFile(const uint8_t *data, uint32_t size);
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    HostFile *host() { return &base; }
    const uint8_t *data() const { return view != nullptr ? view : bytes.data(); }
    uint32_t size() const { return view != nullptr ? viewSize : static_cast<uint32_t>(bytes.size()); }

    // A position drawn from n, anywhere from the start to 4100 bytes past the end: where a host
    // that moves its own file might leave it.
    uint32_t Elsewhere(uint32_t n) const { return static_cast<uint32_t>((n * 2654435761u) % (size() + 4100u)); }
};

} // namespace qxvw3::testing

// The recording host of the tests: the in-memory file (memory_file.h) and the recorder of output
// calls (recorder.h), and a document opened with both the way a host opens it, against the module
// linked into the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface/qxvw3.h"
#include "tests/support/memory_file.h"
#include "tests/support/recorder.h"

namespace qxvw3::testing {

std::vector<uint8_t> Bytes(const std::string &text);

// One document's records, opened the way a host opens it (VwAllocProc, VwLocalUp, routines,
// VwStreamOpen). Frees them at the end.
struct Document {
    MemoryFile file;
    Recorder recorder;
    ProcData *proc = nullptr;
    LocalStream *stream = nullptr;
    FileInfo info{};

    explicit Document(std::vector<uint8_t> content);
    ~Document();
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    // Runs VwStreamRead until the end of the file was reached and OutBreak answered 1 there, or
    // until maxCalls calls were made. The end is a chunk that stopped at a break of kind 2 with
    // the stream past the file's length: a paragraph end near the end also reads past it, and a
    // page break stops inside the file.
    // A line "--- chunk" separates the calls in the trace. Returns the number of calls.
    int ConvertAll(int maxCalls = 100000);
    bool AtEnd() const;
};

// Convenience: the whole trace of a document, the host answering 1 to every OutBreak.
std::vector<std::string> Trace(const std::vector<uint8_t> &content);
// The lines joined with newlines, for readable failure messages.
std::string Join(const std::vector<std::string> &lines);

} // namespace qxvw3::testing

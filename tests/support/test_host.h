// A recording host for the tests: a file in memory whose Read, Seek and Tell are logged and can
// be made to fail, and output routines that write each call as one line of trace text.
//
// Trace lines, one per output routine call (user values are checked, not printed):
//   OutChar c | OutCharKind c kind | OutSpecial kind count | OutAttr attr state | OutMark kind
//   OutIndents left right first | OutMargins left right | OutBreak kind zero | OutSection kind
//   OutLevel level
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interface/qxvw3.h"

namespace qxvw3::testing {

// A HostFile over bytes in memory. Positions beyond the end are allowed; reads there give 0.
struct MemoryFile {
    HostFile base; // first member: the module sees only this
    std::vector<uint8_t> bytes;
    uint32_t position = 0;

    // Every host-file call, as text: "Read 2048 -> 2048", "Seek 0 4096 -> 0", "Tell -> 2048".
    std::vector<std::string> log;
    bool logging = true;

    // Faults: the n-th call (counted from 1 over the file's life) of each routine fails;
    // 0 means never. shortRead caps what a Read delivers (0: no cap).
    uint32_t failRead = 0, failSeek = 0, failTell = 0;
    uint32_t reads = 0, seeks = 0, tells = 0;
    uint32_t shortRead = 0;

    explicit MemoryFile(std::vector<uint8_t> content = {});
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    HostFile *host() { return &base; }
};

std::vector<uint8_t> Bytes(const std::string &text);

// Answers for OutBreak: called with the break kind and the number of the OutBreak call (from 1).
using BreakPolicy = std::function<int16_t(int32_t kind, uint64_t call)>;

// Collects the trace of one document. Registered routines find it through user1, a handle into
// a table of the test process (never a truncated pointer).
class Recorder {
  public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    std::vector<std::string> calls;
    BreakPolicy onBreak; // default: answer 1
    uint64_t breakCalls = 0;
    int32_t lastBreakKind = 0; // kind of the latest OutBreak
    uint32_t expectUser2 = 0; // every call must carry (handle, expectUser2)
    bool userMismatch = false;

    uint32_t handle() const { return handle_; }
    // Registers all ten routines and sets the user values (handle, user2).
    void Register(ProcData *proc, uint32_t user2 = 0x5A5A0000u);

  private:
    uint32_t handle_;
};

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

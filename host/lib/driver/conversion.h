// Driving the module for one document, in the host's call order:
//
//   VwAllocProc, VwLocalUp, VwSetSoRtn for the ten routines, VwSetUser, VwStreamOpen   (constructor)
//   VwStreamSection, VwStreamRead ...                                                    (Section, ReadChunk)
//   VwLocalDown, VwFreeProc                                                              (destructor)
//
// The output routines are trampolines of the header's exact types. User values are 32-bit, so a
// pointer cannot travel in them: user1 is a handle into a process-wide table of live
// conversions, user2 the registration's serial number, so that a handle freed and given out
// again reaches nobody. The module calls the routines only from inside VwStreamSection and
// VwStreamRead, synchronously, on the caller's thread: for the length of such a call the thread
// knows its conversion, and a trampoline whose user values are that conversion's goes straight
// to it. Any other call looks its handle up in the table, under its lock, and is checked alike.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "lib/driver/input_file.h"
#include "lib/driver/module.h"
#include "lib/driver/sink.h"
#include "qxvw3.h"

namespace qxvw3::host {

// OutBreak's answer, given the break kind: 1 ends the current VwStreamRead call.
using BreakPolicy = std::function<int16_t(int32_t kind)>;

// A point to resume from: the 20-byte SaveData with the stream position in its first field.
struct SavePoint {
    std::array<uint8_t, VW_SAVEDATA_SIZE> data{};
    uint32_t position() const;
};

class Conversion {
  public:
    // Allocates the records, registers the routines and opens the document. Throws InputError
    // when the module runs out of memory.
    Conversion(const Module &module, InputFile &file, Sink &sink);
    ~Conversion();
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;

    const FileInfo &fileInfo() const { return info_; }
    // The answer to every OutBreak; the default answers 1, so that each VwStreamRead is a chunk.
    void SetBreakPolicy(BreakPolicy policy) { policy_ = std::move(policy); }

    void Section();   // VwStreamSection
    void ReadChunk(); // one VwStreamRead; the sink hears ChunkBoundary before each one but the first
    // After a chunk: the stream position lies beyond the file's length once the module has met
    // the end (a 26, 26, 76 page break stops at or before the length).
    bool AtEnd() const;
    uint32_t Tell() const; // VwStreamTell
    uint64_t chunks() const { return chunks_; }

    // Save after a chunk (VwGetData, VwStreamTell into the copy) and resume there later
    // (VwSetData, VwStreamSeek), in this conversion or in a fresh one over the same file.
    SavePoint Save() const;
    void Restore(const SavePoint &point); // throws InputError when the seek fails

  private:
    friend struct Trampolines;
    void Rethrow();

    const RoutineTable &rt_;
    InputFile &file_;
    std::unique_ptr<InputFile::ReadAhead> input_; // the file as the module reads it
    Sink &sink_;
    TextGathering *gathering_ = nullptr; // the sink's, asked before each module call; null: none
    BreakPolicy policy_;
    ProcData *proc_ = nullptr;
    LocalStream *stream_ = nullptr;
    FileInfo info_{};
    uint32_t handle_ = 0;
    uint32_t serial_ = 0;
    uint64_t chunks_ = 0;
    uint32_t refusedBreaks_ = 0;
    int32_t lastBreakKind_ = 0; // the end of a document is a kind-2 stop past its length
    std::exception_ptr failure_; // thrown by the sink inside a routine, rethrown after the call
};

struct ConvertOptions {
    BreakPolicy breakPolicy;   // empty: answer 1
    uint64_t maxChunks = 0;    // 0: 4 x length + 16
};

// The whole document: Begin, the records, VwStreamSection, chunks until the end, End. Throws
// InputError when the module does not reach the end within the chunk bound or a read failed.
// Returns the number of chunks.
uint64_t Convert(const Module &module, InputFile &file, Sink &sink, const ConvertOptions &options = {});

} // namespace qxvw3::host

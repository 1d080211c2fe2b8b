// The benchmark's host: a file in memory, output routines that only count their calls, and the
// limit loops that the module's figures are compared with.
#pragma once

#include <cstdint>
#include <vector>

#include "interface/qxvw3.h"
#include "tests/support/memory_file.h"

namespace qxvw3::bench {

// The tests' in-memory HostFile over a document kept elsewhere, with nothing logged and no fault
// armed: Read copies up to the count asked for (the module asks for 2048) from the current
// position, so a call costs about what a host's would.
struct MemoryHostFile : testing::MemoryFile {
    explicit MemoryHostFile(const std::vector<uint8_t> &bytes);
};

// What the counting routines were called with, summed over all documents since the last reset.
struct CallCounts {
    uint64_t chars, charKinds, specials, attrs, marks, indents, margins, breaks, sections, levels;
    uint64_t Total() const;
};
CallCounts &Counts();
void ResetCounts();

// One document's records with the counting host registered, the way a host sets them up.
class OpenDocument {
  public:
    explicit OpenDocument(MemoryHostFile *file);
    ~OpenDocument();
    OpenDocument(const OpenDocument &) = delete;
    OpenDocument &operator=(const OpenDocument &) = delete;

    // VwStreamOpen: the pre-scan over the whole file. Remembers the state it leaves.
    void Open();
    // Back to the state after Open, stream at 0, as a host starts over.
    void Rewind();
    // VwStreamRead until the end of the file; the number of calls.
    uint64_t Convert();
    // The same, with the host saving the state after every chunk (VwGetData, VwStreamTell) and
    // restoring it (VwSetData, VwStreamSeek) before the next.
    uint64_t ConvertResuming();

    ProcData *proc() const { return proc_; }

  private:
    bool AtEnd();

    MemoryHostFile *file_;
    ProcData *proc_ = nullptr;
    LocalStream *stream_ = nullptr;
    SaveData start_{};
    FileInfo info_{};
};

// The limit of the open: the same Read loop in 2048-byte blocks, and memchr for byte 250 in each
// block. The number of blocks that hold a 250.
uint64_t BaselineOpen(MemoryHostFile *file);
// The limit of the conversion: the same Read loop, and one call per byte through a pointer of
// OutChar's type that the compiler cannot see through. The number of calls.
uint64_t BaselineConvert(MemoryHostFile *file);

// Sizes of the two records a document costs.
std::size_t ProcDataBytes();
std::size_t LocalStreamBytes();

} // namespace qxvw3::bench

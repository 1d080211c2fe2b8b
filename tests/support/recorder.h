// The recording host's output routines. Each call becomes one line of trace text, written by the
// host library's trace writer (host/lib/trace_sink.h), so that a recorded trace is line for line
// what `vw3 trace` prints and what the committed sample traces hold:
//
//   OutChar c | OutCharKind c kind | OutSpecial kind count | OutAttr attr state | OutMark kind
//   OutIndents left right first | OutMargins left right | OutBreak kind zero | OutSection kind
//   OutLevel level | --- chunk (between two VwStreamRead calls, see Chunk)
//
// The routines find their Recorder through user1, a handle into a table of the process (a pointer
// does not fit in 32 bits); user2 is checked, not printed. A call whose user1 names no live
// Recorder reaches none: it is kept with its user values as a stray call (see TakeStrayCalls).
// Looking a handle up takes no lock, so documents on several threads, each with its own
// Recorder, share nothing but the table.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/lib/driver/routines.h"
#include "interface/qxvw3.h"

namespace qxvw3::testing {

// Answers for OutBreak: called with the break kind and the number of the OutBreak call (from 1).
using BreakPolicy = std::function<int16_t(int32_t kind, uint64_t call)>;

class Recorder {
  public:
    static constexpr uint32_t kUser2 = 0x5A5A0000u; // the user2 registered unless told otherwise

    using SetRoutineEntry = void (*)(int16_t id, VwOutRoutine routine, ProcData *proc);
    using SetUserEntry = void (*)(uint32_t user1, uint32_t user2, ProcData *proc);

    Recorder();
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    std::vector<std::string> calls; // the trace; tests may add lines of their own
    BreakPolicy onBreak;            // default: answer 1
    int16_t answer = 0;             // what every routine but OutBreak answers (the module reads none)
    uint64_t breakCalls = 0;
    int32_t lastBreakKind = 0;      // kind of the latest OutBreak
    uint32_t expectUser2 = 0;       // every call must carry (handle, expectUser2)
    bool userMismatch = false;      // a call came with another user2

    uint32_t handle() const { return handle_; }

    // Registers all ten routines and sets the user values (handle, user2) through the module's
    // own VwSetSoRtn and VwSetUser; defined with the module-linked host in test_host.cpp.
    void Register(ProcData *proc, uint32_t user2 = kUser2);
    // The same through entry points found at run time (a module loaded with dlopen).
    void Register(ProcData *proc, SetRoutineEntry setRoutine, SetUserEntry setUser, uint32_t user2 = kUser2);

    // The line between two VwStreamRead calls.
    void Chunk();

    // The ten routines by id, for a host that registers them itself; without VwSetUser they
    // reach no Recorder.
    using Routine = host::routines::Slot;
    static const std::array<Routine, host::routines::kCount> &Routines();

  private:
    friend struct RecorderAccess;
    struct Writer; // the trace writer and the text it writes into
    std::unique_ptr<Writer> writer_;
    uint32_t handle_;
};

// A call that reached no Recorder, as its trace line and the user values it carried.
struct StrayCall {
    std::string line;
    uint32_t user1, user2;
    bool operator==(const StrayCall &) const = default;
};
inline void PrintTo(const StrayCall &call, std::ostream *os) {
    *os << call.line << " (user values " << call.user1 << ", " << call.user2 << ")";
}
// The stray calls since the last take, in the order they came.
std::vector<StrayCall> TakeStrayCalls();

} // namespace qxvw3::testing

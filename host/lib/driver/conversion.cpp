#include "lib/driver/conversion.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

#include "lib/driver/routines.h"
#include "lib/error.h"

namespace qxvw3::host {

namespace {

// The live conversions by handle, for the calls that come with user values other than those of
// the thread's current conversion. The module makes no such call; the table is there so that one
// reaches the conversion it names, if that is alive, and nobody else. Handles are taken back
// last in, first out; each registration gets a new serial.
class Registry {
  public:
    static Registry &Instance() {
        static Registry registry;
        return registry;
    }

    // A new handle (never 0) and serial (never 0) for c.
    std::pair<uint32_t, uint32_t> Add(Conversion *c) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (slots_.size() >= 0xFFFFFFFFu && free_.empty()) throw Error("too many documents open at once");
        if (++serial_ == 0) serial_ = 1;
        if (!free_.empty()) {
            const uint32_t handle = free_.back();
            free_.pop_back();
            slots_[handle] = {c, serial_};
            return {handle, serial_};
        }
        slots_.push_back({c, serial_});
        return {static_cast<uint32_t>(slots_.size() - 1), serial_};
    }

    void Remove(uint32_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[handle] = {};
        free_.push_back(handle);
    }

    // The live conversion that user1 and user2 name, or null.
    Conversion *Find(uint32_t user1, uint32_t user2) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (user1 == 0 || user1 >= slots_.size() || slots_[user1].serial != user2) return nullptr;
        return slots_[user1].conversion;
    }

  private:
    struct Slot {
        Conversion *conversion = nullptr;
        uint32_t serial = 0;
    };
    std::mutex mutex_;
    std::vector<Slot> slots_ = std::vector<Slot>(1); // handle 0 is none
    std::vector<uint32_t> free_;
    uint32_t serial_ = 0;
};

// The module repeats the end-of-file break until it hears 1; a policy that keeps refusing it
// would hold the conversion there for ever, so after this many refusals in a row the answer is 1.
constexpr uint32_t kMaxRefusedBreaks = 1000;

// The thread's current conversion, for the length of one VwStreamSection or VwStreamRead, with
// what its trampolines check and the state of its sink's gathering, all in one thread-local
// record: a character of running text costs its checks and a store. While a sink is called
// the gathering's state lives in the sink's TextGathering; in between, here. Initial-exec, so that
// reaching it costs no call (the library goes into executables and into libraries that programs
// link; it is a few bytes of the static TLS block).
struct Lane {
    uint8_t *next = nullptr;
    uint8_t *end = nullptr; // next >= end: nothing is gathered
    uint32_t user1 = 0;     // the conversion's handle (0, never given out: none)
    uint32_t user2 = 0;     // and serial
    Conversion *conversion = nullptr;
};
[[gnu::tls_model("initial-exec")]] thread_local Lane tLane;

} // namespace

// The output routines, each of its header type exactly: OutChar by hand, the others through the
// trampolines of routines.h.
struct Trampolines {
    static Conversion *Find(uint32_t user1, uint32_t user2) {
        const Lane &lane = tLane;
        Conversion *c = lane.conversion;
        if (c == nullptr || user1 != lane.user1 || user2 != lane.user2) [[unlikely]] c = FindRegistered(user1, user2);
        return c != nullptr && !c->failure_ ? c : nullptr;
    }
    // Out of line, so that the common path stays short.
    [[gnu::noinline]] static Conversion *FindRegistered(uint32_t user1, uint32_t user2) {
        return Registry::Instance().Find(user1, user2);
    }

    // The gathering's state from the sink into the lane, after a sink call; disarmed after a
    // failure, so that nothing more reaches the sink.
    static void Load(Lane &lane, const Conversion *c) {
        const TextGathering *g = c->gathering_;
        if (g != nullptr && !c->failure_) {
            lane.next = g->next;
            lane.end = g->end;
        } else {
            lane.next = lane.end = nullptr;
        }
    }

    // For one module call: c is the thread's current conversion. Another conversion run from
    // inside a sink makes its own and puts this one back.
    class Scope {
      public:
        explicit Scope(Conversion *c) : saved_(tLane) {
            Lane &lane = tLane;
            lane.conversion = c;
            lane.user1 = c->handle_;
            lane.user2 = c->serial_;
            Load(lane, c);
        }
        ~Scope() {
            Lane &lane = tLane;
            if (TextGathering *g = lane.conversion->gathering_; g != nullptr && lane.next != nullptr) g->next = lane.next;
            lane = saved_;
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

      private:
        Lane saved_;
    };

    // Every call that reaches a sink: the gathering's state goes with it. A sink's exception must
    // not unwind through the module: it is kept for the driver.
    template <typename F> static void Call(Conversion *c, F &&f) {
        Lane &lane = tLane;
        const bool current = lane.conversion == c;
        if (current && c->gathering_ != nullptr && lane.next != nullptr) c->gathering_->next = lane.next;
        try {
            f();
        } catch (...) {
            c->failure_ = std::current_exception();
        }
        if (current) Load(tLane, c);
    }

    // Most characters: a byte into the sink's gathering. Everything else, and every call that is
    // not the current conversion's, takes the full path. It runs once a character, so it starts a
    // cache line, and the whole of its common path lies in that line: where the linker happened
    // to put it across two, running text converted up to a sixth slower.
    [[gnu::aligned(64)]] static int16_t OutChar(int16_t ch, uint32_t u1, uint32_t u2) {
        Lane &lane = tLane;
        uint8_t *next = lane.next;
        if (next < lane.end && u1 == lane.user1 && u2 == lane.user2) [[likely]] {
            *next = static_cast<uint8_t>(ch);
            lane.next = next + 1;
            return 0;
        }
        return SlowChar(ch, u1, u2);
    }
    [[gnu::noinline]] static int16_t SlowChar(int16_t ch, uint32_t u1, uint32_t u2) {
        if (Conversion *c = Find(u1, u2)) Call(c, [&] { c->sink_.Char(ch); });
        return 0;
    }
    // Every other routine: its sink method, through Call.
    template <typename R, typename... Args> static int16_t Out(R, uint32_t u1, uint32_t u2, Args... args) {
        if (Conversion *c = Find(u1, u2)) Call(c, [&] { (c->sink_.*SinkMethod(R{}))(args...); });
        return 0;
    }
    static int16_t Out(routines::OutBreak, uint32_t u1, uint32_t u2, int32_t kind, int32_t zero) {
        Conversion *c = Find(u1, u2);
        if (c == nullptr) return 1; // stop as soon as possible
        int16_t answer = 1;
        c->lastBreakKind_ = kind;
        Call(c, [&] {
            c->sink_.Break(kind, zero);
            if (c->policy_) answer = c->policy_(kind);
        });
        if (c->failure_) return 1;
        if (answer == 1) {
            c->refusedBreaks_ = 0;
        } else if (kind == 2 && ++c->refusedBreaks_ >= kMaxRefusedBreaks) {
            c->refusedBreaks_ = 0;
            answer = 1;
        }
        return answer;
    }
};

// The one routine of the driver's own that is not its trampoline: of the header's type exactly.
static_assert(std::is_same_v<decltype(&Trampolines::OutChar), VwOutChar>);

uint32_t SavePoint::position() const {
    uint32_t p = 0;
    std::memcpy(&p, data.data(), sizeof p);
    return p;
}

Conversion::Conversion(const Module &module, InputFile &file, Sink &sink)
    : rt_(module.table()), file_(file), input_(std::make_unique<InputFile::ReadAhead>(file)), sink_(sink) {
    proc_ = rt_.AllocProc();
    if (proc_ == nullptr) throw InputError(file.name() + ": the module is out of memory (VwAllocProc)");
    rt_.LocalUp(input_->host(), &stream_, proc_);
    if (stream_ == nullptr) {
        rt_.FreeProc(proc_);
        throw InputError(file.name() + ": the module is out of memory (VwLocalUp)");
    }
    try {
        std::tie(handle_, serial_) = Registry::Instance().Add(this);
    } catch (...) {
        HostFile *back = nullptr;
        rt_.LocalDown(stream_, &back);
        rt_.FreeProc(proc_);
        throw;
    }
    // After VwLocalUp, which resets every slot.
    for (const routines::Slot &slot : routines::Slots<Trampolines>(&Trampolines::OutChar))
        rt_.SetSoRtn(slot.id, slot.routine, proc_);
    rt_.SetUser(handle_, serial_, proc_);
    rt_.StreamOpen(stream_, nullptr, nullptr, &info_, proc_);
}

Conversion::~Conversion() {
    HostFile *back = nullptr;
    rt_.LocalDown(stream_, &back);
    rt_.FreeProc(proc_);
    Registry::Instance().Remove(handle_);
}

void Conversion::Rethrow() {
    if (failure_) {
        std::exception_ptr e = failure_;
        failure_ = nullptr;
        std::rethrow_exception(e);
    }
}

void Conversion::Section() {
    gathering_ = sink_.Gathering();
    {
        Trampolines::Scope current(this);
        rt_.StreamSection(stream_, proc_);
    }
    Rethrow();
}

void Conversion::ReadChunk() {
    if (chunks_ > 0) sink_.ChunkBoundary();
    gathering_ = sink_.Gathering();
    {
        Trampolines::Scope current(this);
        rt_.StreamRead(stream_, proc_);
    }
    ++chunks_;
    Rethrow();
}

uint32_t Conversion::Tell() const {
    uint32_t position = 0; // a record that begins with linePos
    rt_.StreamTell(stream_, &position);
    return position;
}

// At the end of the file the module has read past it; a paragraph end just before the end reads
// past it too, but stops at a break of kind 1, and a page break stops inside the file.
bool Conversion::AtEnd() const { return lastBreakKind_ == 2 && Tell() > file_.size(); }

SavePoint Conversion::Save() const {
    SavePoint point;
    rt_.GetData(point.data.data(), proc_);
    rt_.StreamTell(stream_, point.data.data());
    return point;
}

void Conversion::Restore(const SavePoint &point) {
    rt_.SetData(point.data.data(), proc_);
    refusedBreaks_ = 0;
    if (rt_.StreamSeek(stream_, proc_) != 0)
        throw InputError(file_.name() + ": cannot seek to position " + std::to_string(point.position()));
}

uint64_t Convert(const Module &module, InputFile &file, Sink &sink, const ConvertOptions &options) {
    sink.Begin({file.name(), file.size(), file.mtime()});
    Conversion conversion(module, file, sink);
    if (options.breakPolicy) conversion.SetBreakPolicy(options.breakPolicy);
    // Every chunk ends at a break, and every break consumes at least one byte, so a module that
    // works needs at most about one chunk per byte.
    const uint64_t limit = options.maxChunks != 0 ? options.maxChunks : 4 * uint64_t{file.size()} + 16;
    conversion.Section();
    for (;;) {
        conversion.ReadChunk();
        if (file.readFailed()) throw InputError(file.name() + ": read error: " + std::strerror(file.readErrno()));
        if (conversion.AtEnd()) break;
        if (conversion.chunks() >= limit)
            throw InputError(file.name() + ": the module did not reach the end of the document after " +
                             std::to_string(conversion.chunks()) + " chunks");
    }
    sink.End();
    return conversion.chunks();
}

} // namespace qxvw3::host

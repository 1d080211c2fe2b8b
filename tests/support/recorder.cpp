#include "tests/support/recorder.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lib/output/output.h"
#include "lib/writers/trace_sink.h"

namespace qxvw3::testing {

// The sink is built over out, so out must stay declared first: members are initialized in
// declaration order.
struct Recorder::Writer {
    host::StringOutput out;
    host::TraceSink sink{out};

    // The line the sink just wrote, without its line end.
    std::string Take() {
        std::string &text = out.text();
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::string line = std::move(text);
        // A moved-from string has an unspecified value; clearing it makes sure the next line
        // starts from empty text.
        text.clear();
        return line;
    }
};

namespace {

// Recorders by handle. Handles are given out once and never again, so a call with the user
// values of a Recorder that is gone reaches nobody; 0 is never given out, so a call with user
// values that were never set is noticed. Blocks of slots are published once and never moved, so a
// look-up is two loads.
class Registry {
  public:
    // Built on first use, which is at the latest inside the first Recorder's constructor. It is
    // therefore complete before any static Recorder is, and is destroyed after it.
    static Registry &Instance() {
        static Registry registry;
        return registry;
    }

    // The handle splits into block and slot: 5000 goes to block 4, slot 904, since 4 * 1024 =
    // 4096. The limit counts Recorders ever made, not those alive, because handles are not reused.
    uint32_t Add(Recorder *r) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_ >= kBlocks * kBlockSize) {
            std::fprintf(stderr, "test host: more than %u recorders in one process\n", kBlocks * kBlockSize);
            std::abort();
        }
        const uint32_t handle = next_++;
        std::atomic<Block *> &block = blocks_[handle / kBlockSize];
        // The block must be in place before Slot dereferences it. Relaxed is enough for the test,
        // as blocks are stored only under the mutex; the release store lets Find, which takes no
        // lock, see the emptied slots.
        if (block.load(std::memory_order_relaxed) == nullptr) block.store(new Block(), std::memory_order_release);
        Slot(handle).store(r, std::memory_order_release);
        return handle;
    }

    // Takes only a handle that Add returned, whose block therefore exists. It does not wait for a
    // call that has already looked the pointer up.
    void Remove(uint32_t handle) { Slot(handle).store(nullptr, std::memory_order_release); }

    // user1 can be any 32-bit value, so the range is checked before indexing. Handle 0 falls in
    // block 0, slot 0, which Add never fills, and gives null like a removed one.
    Recorder *Find(uint32_t handle) const {
        if (handle >= kBlocks * kBlockSize) return nullptr;
        const Block *block = blocks_[handle / kBlockSize].load(std::memory_order_acquire);
        return block == nullptr ? nullptr : block->slots[handle % kBlockSize].load(std::memory_order_acquire);
    }

  private:
    static constexpr uint32_t kBlockSize = 1024;
    static constexpr uint32_t kBlocks = 4096;
    struct Block {
        std::array<std::atomic<Recorder *>, kBlockSize> slots{};
    };

    // Has no null check: the caller must know that the handle's block was stored.
    std::atomic<Recorder *> &Slot(uint32_t handle) {
        return blocks_[handle / kBlockSize].load(std::memory_order_relaxed)->slots[handle % kBlockSize];
    }

    std::mutex mutex_;
    std::array<std::atomic<Block *>, kBlocks> blocks_{};
    uint32_t next_ = 1;
};

// Calls that reached no Recorder. Only a faulty call comes here, so the lock costs nothing in a
// run that goes right.
std::mutex strayLock;
// Guarded by strayLock and shared by the whole process, so calls left by one test stay until
// someone takes them.
std::vector<StrayCall> strays;

} // namespace

// Writes one call through its Recorder's trace writer, or keeps it as a stray call.
struct RecorderAccess {
    // The write callable must make one sink call, since Take turns whatever was written into a
    // single entry. Returns null for a stray call, which the routines have to handle.
    template <typename Write> static Recorder *Note(uint32_t user1, uint32_t user2, Write &&write) {
        Recorder *r = Registry::Instance().Find(user1);
        if (r == nullptr) {
            std::lock_guard<std::mutex> lock(strayLock);
            Recorder::Writer writer;
            write(writer.sink);
            strays.push_back({writer.Take(), user1, user2});
            return nullptr;
        }
        // A wrong user2 does not stop the call from being recorded. The flag stays set; nothing
        // here resets it.
        if (user2 != r->expectUser2) r->userMismatch = true;
        write(r->writer_->sink);
        r->calls.push_back(r->writer_->Take());
        return r;
    }

    static int16_t Answer(const Recorder *r) { return r != nullptr ? r->answer : int16_t{0}; }

    template <typename R, typename... Args> static int16_t Out(R, uint32_t u1, uint32_t u2, Args... args) {
        return Answer(Note(u1, u2, [&](host::TraceSink &s) { (s.*host::SinkMethod(R{}))(args...); }));
    }
    static int16_t Out(host::routines::OutBreak, uint32_t u1, uint32_t u2, int32_t kind, int32_t zero) {
        Recorder *r = Note(u1, u2, [&](host::TraceSink &s) { s.Break(kind, zero); });
        if (r == nullptr) return 1; // a stray call: stop as soon as possible
        ++r->breakCalls;
        r->lastBreakKind = kind;
        return r->onBreak ? r->onBreak(kind, r->breakCalls) : int16_t{1};
    }
};

// writer_ is declared before handle_, so the writer exists by the time Add makes this Recorder
// findable.
Recorder::Recorder() : writer_(std::make_unique<Writer>()), handle_(Registry::Instance().Add(this)) {}

// The body runs before the members are destroyed, so the handle stops resolving while writer_ and
// calls still exist. It also has to be defined here, where Writer is a complete type for the
// unique_ptr.
Recorder::~Recorder() { Registry::Instance().Remove(handle_); }

const std::array<Recorder::Routine, host::routines::kCount> &Recorder::Routines() {
    static const std::array<Routine, host::routines::kCount> routines = host::routines::Slots<RecorderAccess>();
    return routines;
}

// expectUser2 is set before the module learns the values, so no call can carry the new user2 while
// the old one is expected. Earlier calls, counts and the mismatch flag are kept.
void Recorder::Register(ProcData *proc, SetRoutineEntry setRoutine, SetUserEntry setUser, uint32_t user2) {
    for (const Routine &r : Routines()) setRoutine(r.id, r.routine, proc);
    expectUser2 = user2;
    setUser(handle_, user2, proc);
}

// Goes through the same sink and list as the routines' calls, so the boundary lands in the trace
// exactly where the host calls this.
void Recorder::Chunk() {
    writer_->sink.ChunkBoundary();
    calls.push_back(writer_->Take());
}

std::vector<StrayCall> TakeStrayCalls() {
    std::lock_guard<std::mutex> lock(strayLock);
    std::vector<StrayCall> taken;
    // Swapping empties the shared list within the lock without copying lines; a second take right
    // after returns nothing unless new stray calls came in.
    taken.swap(strays);
    return taken;
}

} // namespace qxvw3::testing

#include "lib/conversion.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

#include "lib/error.h"

namespace qxvw3::host {

namespace {

// The live conversions by handle. Handles are given out and taken back under the lock; the
// trampolines look theirs up without it (when the thread's current one is not theirs), so that parallel
// conversions do not meet on a lock. Blocks of slots are never moved or freed once published,
// and a conversion's routines run only on its own thread while it is registered.
class Registry {
  public:
    static Registry &Instance() {
        static Registry registry;
        return registry;
    }

    // A new handle (never 0) and serial for c.
    std::pair<uint32_t, uint32_t> Add(Conversion *c) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t handle = 0;
        if (!free_.empty()) {
            handle = free_.back();
            free_.pop_back();
        } else {
            if (next_ >= kBlocks * kBlockSize) throw Error("too many documents open at once");
            handle = next_++;
            const uint32_t b = handle / kBlockSize;
            if (blocks_[b].load(std::memory_order_relaxed) == nullptr)
                blocks_[b].store(new Block(), std::memory_order_release);
        }
        Slot(handle).store(c, std::memory_order_release);
        return {handle, ++serial_};
    }

    void Remove(uint32_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot(handle).store(nullptr, std::memory_order_release);
        free_.push_back(handle);
    }

    Conversion *Find(uint32_t handle) const {
        if (handle == 0 || handle >= kBlocks * kBlockSize) return nullptr;
        const Block *block = blocks_[handle / kBlockSize].load(std::memory_order_acquire);
        return block == nullptr ? nullptr : block->slots[handle % kBlockSize].load(std::memory_order_acquire);
    }

  private:
    static constexpr uint32_t kBlockSize = 1024;
    static constexpr uint32_t kBlocks = 4096;
    struct Block {
        std::array<std::atomic<Conversion *>, kBlockSize> slots{};
    };

    std::atomic<Conversion *> &Slot(uint32_t handle) {
        return blocks_[handle / kBlockSize].load(std::memory_order_relaxed)->slots[handle % kBlockSize];
    }

    std::mutex mutex_;
    std::array<std::atomic<Block *>, kBlocks> blocks_{};
    std::vector<uint32_t> free_;
    uint32_t next_ = 1;
    uint32_t serial_ = 0;
};

// The module repeats the end-of-file break until it hears 1; a policy that keeps refusing it
// would hold the conversion there for ever, so after this many refusals in a row the answer is 1.
constexpr uint32_t kMaxRefusedBreaks = 1000;

// The conversion whose VwStreamSection or VwStreamRead runs on this thread. The module calls the
// output routines only from inside such a call, synchronously, on the caller's thread: there the
// trampolines find their conversion here, one load instead of a registry look-up per character.
// Its handle must still match user1, and the serial user2, so a stale handle reaches nobody.
thread_local Conversion *tCurrent = nullptr;

// Makes c the current conversion of this thread for one call into the module.
class CurrentScope {
  public:
    explicit CurrentScope(Conversion *c) : previous_(tCurrent) { tCurrent = c; }
    ~CurrentScope() { tCurrent = previous_; }
    CurrentScope(const CurrentScope &) = delete;
    CurrentScope &operator=(const CurrentScope &) = delete;

  private:
    Conversion *previous_;
};

} // namespace

// The output routines, each of its header type exactly.
struct Trampolines {
    static Conversion *Find(uint32_t user1, uint32_t user2) {
        Conversion *c = tCurrent;
        if (c == nullptr || c->handle_ != user1) c = FindRegistered(user1);
        return c != nullptr && c->serial_ == user2 && !c->failure_ ? c : nullptr;
    }
    // Out of line, so that the common path stays short.
    [[gnu::noinline]] static Conversion *FindRegistered(uint32_t user1) { return Registry::Instance().Find(user1); }

    // A sink's exception must not unwind through the module: keep it for the driver.
    template <typename F> static void Guard(Conversion *c, F &&f) {
        try {
            f();
        } catch (...) {
            c->failure_ = std::current_exception();
        }
    }

    // Most characters: the thread's conversion, and a sink that gathers them. Gathering throws
    // nothing; only the sink's own Char needs the guard, in the tail call.
    static int16_t OutChar(int16_t ch, uint32_t u1, uint32_t u2) {
        const Conversion *c = tCurrent;
        if (c != nullptr && c->handle_ == u1 && c->serial_ == u2 && !c->failure_ &&
            c->gathering_->Take(static_cast<uint8_t>(ch)))
            return 0;
        return SlowChar(ch, u1, u2);
    }
    [[gnu::noinline]] static int16_t SlowChar(int16_t ch, uint32_t u1, uint32_t u2) {
        if (Conversion *c = Find(u1, u2)) Guard(c, [&] { c->sink_.Char(ch); });
        return 0;
    }
    static int16_t OutCharKind(int16_t ch, int32_t kind, uint32_t u1, uint32_t u2) {
        if (Conversion *c = Find(u1, u2)) Guard(c, [&] { c->sink_.CharKind(ch, kind); });
        return 0;
    }
    static int16_t OutSpecial(int32_t kind, int32_t count, uint32_t u1, uint32_t u2) {
        if (Conversion *c = Find(u1, u2)) Guard(c, [&] { c->sink_.Special(kind, count); });
        return 0;
    }
    static int16_t OutAttr(int32_t attr, int32_t state, uint32_t u1, uint32_t u2) {
        if (Conversion *c = Find(u1, u2)) Guard(c, [&] { c->sink_.Attr(attr, state); });
        return 0;
    }
    static int16_t OutMark(int32_t kind, uint32_t u1, uint32_t u2) {
        if (Conversion *c = Find(u1, u2)) Guard(c, [&] { c->sink_.Mark(kind); });
        return 0;
    }
    static int16_t OutIndents(int32_t left, int32_t right, int32_t first, uint32_t u1, uint32_t u2) {
        if (Conversion *c = Find(u1, u2)) Guard(c, [&] { c->sink_.Indents(left, right, first); });
        return 0;
    }
    static int16_t OutMargins(int32_t left, int32_t right, uint32_t u1, uint32_t u2) {
        if (Conversion *c = Find(u1, u2)) Guard(c, [&] { c->sink_.Margins(left, right); });
        return 0;
    }
    static int16_t OutBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2) {
        Conversion *c = Find(u1, u2);
        if (c == nullptr) return 1; // stop as soon as possible
        int16_t answer = 1;
        c->lastBreakKind_ = kind;
        Guard(c, [&] {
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
    static int16_t OutSection(int32_t kind, uint32_t u1, uint32_t u2) {
        if (Conversion *c = Find(u1, u2)) Guard(c, [&] { c->sink_.Section(kind); });
        return 0;
    }
    static int16_t OutLevel(int32_t level, uint32_t u1, uint32_t u2) {
        if (Conversion *c = Find(u1, u2)) Guard(c, [&] { c->sink_.Level(level); });
        return 0;
    }
};

namespace {

// Registration takes the generic type; the module casts each back to the type of its id.
template <typename F> VwOutRoutine Generic(F f) { return reinterpret_cast<VwOutRoutine>(f); }

// Compile-time proof that each trampoline has its routine's exact type.
static_assert(std::is_same_v<decltype(&Trampolines::OutChar), VwOutChar>);
static_assert(std::is_same_v<decltype(&Trampolines::OutCharKind), VwOutCharKind>);
static_assert(std::is_same_v<decltype(&Trampolines::OutSpecial), VwOutSpecial>);
static_assert(std::is_same_v<decltype(&Trampolines::OutAttr), VwOutAttr>);
static_assert(std::is_same_v<decltype(&Trampolines::OutMark), VwOutMark>);
static_assert(std::is_same_v<decltype(&Trampolines::OutIndents), VwOutIndents>);
static_assert(std::is_same_v<decltype(&Trampolines::OutMargins), VwOutMargins>);
static_assert(std::is_same_v<decltype(&Trampolines::OutBreak), VwOutBreak>);
static_assert(std::is_same_v<decltype(&Trampolines::OutSection), VwOutSection>);
static_assert(std::is_same_v<decltype(&Trampolines::OutLevel), VwOutLevel>);

} // namespace

uint32_t SavePoint::position() const {
    uint32_t p = 0;
    std::memcpy(&p, data.data(), sizeof p);
    return p;
}

Conversion::Conversion(const Module &module, InputFile &file, Sink &sink)
    : rt_(module.table()), file_(file), sink_(sink) {
    proc_ = rt_.AllocProc();
    if (proc_ == nullptr) throw InputError(file.name() + ": the module is out of memory (VwAllocProc)");
    rt_.LocalUp(file.host(), &stream_, proc_);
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
    rt_.SetSoRtn(VW_OUT_CHAR, Generic(&Trampolines::OutChar), proc_);
    rt_.SetSoRtn(VW_OUT_CHAR_KIND, Generic(&Trampolines::OutCharKind), proc_);
    rt_.SetSoRtn(VW_OUT_SPECIAL, Generic(&Trampolines::OutSpecial), proc_);
    rt_.SetSoRtn(VW_OUT_ATTR, Generic(&Trampolines::OutAttr), proc_);
    rt_.SetSoRtn(VW_OUT_MARK, Generic(&Trampolines::OutMark), proc_);
    rt_.SetSoRtn(VW_OUT_INDENTS, Generic(&Trampolines::OutIndents), proc_);
    rt_.SetSoRtn(VW_OUT_MARGINS, Generic(&Trampolines::OutMargins), proc_);
    rt_.SetSoRtn(VW_OUT_BREAK, Generic(&Trampolines::OutBreak), proc_);
    rt_.SetSoRtn(VW_OUT_SECTION, Generic(&Trampolines::OutSection), proc_);
    rt_.SetSoRtn(VW_OUT_LEVEL, Generic(&Trampolines::OutLevel), proc_);
    rt_.SetUser(handle_, serial_, proc_);
    rt_.StreamOpen(stream_, nullptr, nullptr, &info_, proc_);
}

Conversion::~Conversion() {
    HostFile *back = nullptr;
    rt_.LocalDown(stream_, &back);
    rt_.FreeProc(proc_);
    Registry::Instance().Remove(handle_);
}

void Conversion::AskGathering() {
    gathering_ = sink_.Gathering();
    if (gathering_ == nullptr) gathering_ = &noGathering_;
}

void Conversion::Rethrow() {
    if (failure_) {
        std::exception_ptr e = failure_;
        failure_ = nullptr;
        std::rethrow_exception(e);
    }
}

void Conversion::Section() {
    AskGathering();
    {
        CurrentScope current(this);
        rt_.StreamSection(stream_, proc_);
    }
    Rethrow();
}

void Conversion::ReadChunk() {
    if (chunks_ > 0) sink_.ChunkBoundary();
    AskGathering();
    {
        CurrentScope current(this);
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

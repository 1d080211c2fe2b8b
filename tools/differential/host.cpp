/*
 * Converts one document with one module the way a host would and puts what passes between the two
 * sides into a Log. A scenario picks the answers to breaks, the file faults and what is saved and
 * restored between chunks. Run points `current` at a HostRun and calls Convert, which opens the
 * records and then calls StreamRead chunk after chunk. During those calls the module comes back
 * through the output routines and the file wrappers, which find the run through `current`. The
 * wrappers arm faults in a MemoryFile that does the real work, and its log lines are flushed into
 * the event list so that file and output calls stand there in the order they came.
 */
#include "tools/differential/host.h"

#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "host/lib/driver/routines.h"
#include "tests/support/test_host.h"

namespace qxvw3::differential {

namespace {

// The result depends on x alone, so an answer or position drawn from a call number can be
// reproduced without replaying what came before it.
uint64_t Mix(uint64_t x) { // splitmix64: the same answers on every machine
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// At one byte per Read, a document of this size takes 65536 Reads for a single pass, so the
// scenarios with the shortest reads set maxDocument from it.
constexpr std::size_t kLargeDocument = 64 * 1024;
// From this size on, fresh records (each a pre-scan of the whole document) come only now and then.
constexpr std::size_t kReopenOftenBelow = 16 * 1024;
constexpr uint32_t kFirstUser1 = 0x51000001u;
// The base for user2: records opened later in a run add recordsMade_ to it. The second set carries
// 0x5A5A0001, so a call that still uses the values of the first set shows in the log.
constexpr uint32_t kFirstUser2 = 0x5A5A0000u;

using SaveBytes = std::array<uint8_t, VW_SAVEDATA_SIZE>;

// Filled by Open and released by Close. After a failed Open either pointer may still be null, and
// Close copes with that.
struct Records {
    ProcData *proc = nullptr;
    LocalStream *stream = nullptr;
};

// One document converted by one module under one scenario. The output routines and the file's
// wrappers reach it through `current`: the driver converts one document at a time.
class HostRun {
  public:
    HostRun(const Module &module, const Scenario &scenario, const std::vector<uint8_t> &document, Log &log);
    void Convert();

    int16_t Output(int32_t id, std::initializer_list<int32_t> args);
    int16_t Break(int32_t kind, int32_t zero, uint32_t user1, uint32_t user2);
    void Spy(int32_t id);
    int32_t Read(HostFile *file, void *buffer, uint32_t count, uint32_t *got);
    int32_t Seek(HostFile *file, int32_t origin, uint32_t position);
    int32_t Tell(HostFile *file, uint32_t *position);

  private:
    // The host file's own log lines so far become events, in the order of the calls.
    void Flush();
    bool Open(Records &records, uint32_t user2);
    void Register(ProcData *proc, uint32_t user2);
    void Close(Records &records);
    void Save(SaveBytes &saved, bool intoProc);
    void Restore(const SaveBytes &saved, bool fromProc);
    void Scribble();
    bool ResumeFresh(const SaveBytes &saved);
    uint32_t Position(At at) const;

    const EntryPoints &vw_;
    const Scenario &scenario_;
    Log &log_;
    testing::MemoryFile file_;
    // The MemoryFile's own routines, kept before the constructor puts the wrappers in their place.
    // They are initialized from file_, so file_ must stay declared above them.
    HostFileRead innerRead_;
    HostFileSeek innerSeek_;
    HostFileTell innerTell_;
    uint32_t size_;
    Records records_;
    LocalStream *reading_ = nullptr; // the stream whose Reads are under way
    uint32_t user1_ = kFirstUser1;
    // Counts the records that got as far as having their routines registered.
    uint32_t recordsMade_ = 0;

    // Runs on over the whole conversion; resuming in fresh records does not restart it.
    uint64_t breakCalls_ = 0;
    // Kind 2 breaks with no other recorded output call between them; Break compares it with
    // endRepeats.
    uint32_t kind2InRow_ = 0;
    int32_t lastBreakKind_ = 0;
    int16_t lastAnswer_ = 0;
    std::size_t eventLimit_;
    bool stopping_ = false;

    // These two faults fire once per run; the flags remember that they did.
    bool readAtFired_ = false, seekToFired_ = false;
    // Armed by Convert for one chunk and used up by the first Read or Tell in it.
    bool readThisChunk_ = false, tellThisChunk_ = false;
};

// The wrappers and routines use this pointer unchecked, so the module may call them only while Run
// is converting, and two runs must not overlap.
HostRun *current = nullptr;

// The output routines, through the host library's trampolines: each call recorded with its
// arguments and then the user values.
struct Routines {
    // The braces refuse narrowing, hence the casts of the unsigned user values; the log keeps the
    // same 32 bits as signed numbers.
    template <typename R, typename... Args> static int16_t Out(R, uint32_t u1, uint32_t u2, Args... args) {
        return current->Output(R::id, {args..., static_cast<int32_t>(u1), static_cast<int32_t>(u2)});
    }
    // As an exact match that is no template, this overload wins over the one above. OutBreak
    // therefore gets its answer from Break, the other routines theirs from otherAnswer.
    static int16_t Out(host::routines::OutBreak, uint32_t u1, uint32_t u2, int32_t kind, int32_t zero) {
        return current->Break(kind, zero, u1, u2);
    }
};

// A routine for a slot the module never calls: any call of it is recorded under its id.
template <int Id> void SpyRoutine(void) { current->Spy(Id); }
template <std::size_t... I> constexpr std::array<VwOutRoutine, sizeof...(I)> MakeSpies(std::index_sequence<I...>) {
    return {&SpyRoutine<static_cast<int>(I) + 1>...};
}
constexpr std::array<VwOutRoutine, VW_OUT_ROUTINE_COUNT> kSpies =
    MakeSpies(std::make_index_sequence<VW_OUT_ROUTINE_COUNT>{});

int32_t WrapRead(HostFile *file, void *buffer, uint32_t count, uint32_t *got) {
    return current->Read(file, buffer, count, got);
}
int32_t WrapSeek(HostFile *file, int32_t origin, uint32_t position) { return current->Seek(file, origin, position); }
int32_t WrapTell(HostFile *file, uint32_t *position) { return current->Tell(file, position); }

// The document is copied into file_, so the faults work on the run's own file. The event limit
// grows with the size, 116000 events for 1000 bytes, and ends a module that keeps producing output
// without getting anywhere.
HostRun::HostRun(const Module &module, const Scenario &scenario, const std::vector<uint8_t> &document, Log &log)
    : vw_(module.vw()), scenario_(scenario), log_(log), file_(document), innerRead_(file_.base.Read),
      innerSeek_(file_.base.Seek), innerTell_(file_.base.Tell), size_(static_cast<uint32_t>(document.size())),
      eventLimit_(16 * document.size() + 100000) {
    // The recording file does the work and writes its own log; the wrappers add the faults that
    // depend on where the file stands and the buffer the module reads into.
    file_.base.Read = &WrapRead;
    file_.base.Seek = &WrapSeek;
    file_.base.Tell = &WrapTell;
    // The file applies this cap to its Reads by itself; the other faults are armed call by call in
    // the wrappers.
    file_.shortRead = scenario.shortRead;
}

void HostRun::Flush() {
    for (std::string &line : file_.log) {
        Event e{EventKind::FileCall};
        // The event holds only an index into fileLines. It is taken before the push, when the size
        // is still the index the line is about to get.
        e.v[0] = static_cast<int32_t>(log_.fileLines.size());
        log_.fileLines.push_back(std::move(line));
        log_.events.push_back(e);
    }
    file_.log.clear();
}

// Flushing first puts file calls made before this output call ahead of it in the log.
int16_t HostRun::Output(int32_t id, std::initializer_list<int32_t> args) {
    Flush();
    log_.Out(id, args);
    // An output routine cannot end a chunk by itself, so this only raises a flag: Break then
    // answers 1, and Convert leaves the loop after the chunk.
    if (log_.events.size() > eventLimit_) stopping_ = true;
    // Break also records through here but keeps the count itself, since it must tell a kind 2
    // break from the other kinds.
    if (id != VW_OUT_BREAK) kind2InRow_ = 0;
    return scenario_.otherAnswer;
}

void HostRun::Spy(int32_t id) {
    Flush();
    log_.Out(id, {});
}

// Records the break, then picks the answer: the scenario's choice first, and stopping_ over it.
// The value Output returns is dropped, as otherAnswer is not meant for breaks.
int16_t HostRun::Break(int32_t kind, int32_t zero, uint32_t user1, uint32_t user2) {
    Output(VW_OUT_BREAK, {kind, zero, static_cast<int32_t>(user1), static_cast<int32_t>(user2)});
    ++breakCalls_;
    kind2InRow_ = kind == 2 ? kind2InRow_ + 1 : 0;
    // With endRepeats 2, the first two kind 2 breaks in a row are within patience and the third is
    // beyond it. Breaks::AtEnd answers 0, 0 and then 1.
    const bool endPatience = kind == 2 && kind2InRow_ > scenario_.endRepeats;
    int16_t answer = 1;
    switch (scenario_.breaks) {
    case Breaks::Always: answer = 1; break;
    // With n = 3, calls 3, 6 and 9 are answered 1. n must not be 0 here.
    case Breaks::EveryNth: answer = breakCalls_ % scenario_.n == 0 ? 1 : 0; break;
    case Breaks::Random: {
        // Mostly 0 and 1; now and then a value that is neither and must count as "go on".
        static constexpr int16_t kAnswers[8] = {0, 1, 0, 2, 1, 0, -1, 257};
        // Seed and call number decide the slot, so two modules that make the same break calls get
        // the same answers. 257 has a low byte of 1, so a module that looked at one byte only
        // would take it for a 1.
        answer = kAnswers[Mix(scenario_.seed * 1000003u + breakCalls_) & 7];
        // Without this a run of unlucky draws could hold the end back, as Convert stops only on a
        // kind 2 break answered exactly 1.
        if (endPatience) answer = 1;
        break;
    }
    case Breaks::AtEnd: answer = endPatience ? 1 : 0; break;
    }
    if (stopping_) answer = 1;
    lastBreakKind_ = kind;
    lastAnswer_ = answer;
    return answer;
}

int32_t HostRun::Read(HostFile *file, void *buffer, uint32_t count, uint32_t *got) {
    Flush();
    if (log_.recordBuffer) {
        Event into{EventKind::ReadInto};
        // The buffer is noted as its distance from the stream record, because absolute addresses
        // differ from run to run. A distance that does not fit in 32 bits is recorded as the
        // smallest int32_t.
        const auto offset = reinterpret_cast<intptr_t>(buffer) - reinterpret_cast<intptr_t>(reading_);
        into.v[0] = offset >= std::numeric_limits<int32_t>::min() && offset <= std::numeric_limits<int32_t>::max()
                        ? static_cast<int32_t>(offset)
                        : std::numeric_limits<int32_t>::min();
        log_.events.push_back(into);
    }

    // The file raises its counter inside the call, so the coming Read has number reads + 1.
    // Setting failRead to that number makes exactly this Read fail.
    const uint32_t call = file_.reads + 1;
    bool fail = call == scenario_.failRead;
    // Fires on the first Read that starts at or behind the place. For At::Middle of 5000 bytes
    // that is 2500: with whole blocks from 0, the Reads at 0 and 2048 pass and the one at 4096
    // fails.
    if (scenario_.failReadAt != At::Never && !readAtFired_ && file_.position >= Position(scenario_.failReadAt)) {
        readAtFired_ = true;
        fail = true;
    }
    if (readThisChunk_) {
        readThisChunk_ = false;
        fail = true;
    }
    if (fail) file_.failRead = call;
    const bool empty = call == scenario_.emptyRead;
    const uint32_t at = file_.position;
    // From there the inner Read finds no bytes and reports success with a count of 0, which looks
    // like the end of the file. The true position is put back afterwards, so the bytes can still
    // be read later.
    if (empty) file_.position = std::numeric_limits<uint32_t>::max(); // nothing lies there
    const int32_t answer = innerRead_(file, buffer, count, got);
    if (empty) file_.position = at;
    // Done after the inner Read, which leaves buffer and count alone when it fails with scribble
    // off. A module that used either after a failure would show it in its output.
    if (answer != 0 && scenario_.junkOnFailure) {
        std::memset(buffer, 0xA7, count);
        *got = 0xFFFF;
    }
    // Applies to full Reads only: 2048 asked for and an overclaim of 100 give a count of 2148. The
    // file's own log line still holds the 2048 that were delivered.
    if (answer == 0 && *got == count && scenario_.overclaim != 0) *got = count + scenario_.overclaim;
    Flush();
    return answer;
}

int32_t HostRun::Seek(HostFile *file, int32_t origin, uint32_t position) {
    const uint32_t call = file_.seeks + 1;
    bool fail = call == scenario_.failSeek;
    // Origin 0 is required because only there is the position an absolute one. The match is exact,
    // so a Seek to a place nearby does not fire it.
    if (scenario_.failSeekTo != At::Never && !seekToFired_ && origin == 0 &&
        position == Position(scenario_.failSeekTo)) {
        seekToFired_ = true;
        fail = true;
    }
    if (fail) file_.failSeek = call;
    const int32_t answer = innerSeek_(file, origin, position);
    Flush();
    return answer;
}

int32_t HostRun::Tell(HostFile *file, uint32_t *position) {
    const uint32_t call = file_.tells + 1;
    bool fail = call == scenario_.failTell;
    if (tellThisChunk_) {
        tellThisChunk_ = false;
        fail = true;
    }
    if (fail) file_.failTell = call;
    // The move comes before the inner Tell, which then reports the new place: a Tell at 2048
    // answers 3025.
    if (scenario_.tellMovesEvery != 0 && call % scenario_.tellMovesEvery == 0) file_.position += 977;
    const int32_t answer = innerTell_(file, position);
    Flush();
    return answer;
}

// Never and Start both give 0, so callers test for Never before they compare. For 5000 bytes
// Middle is 2500, LastByte 4999 and End 5000.
uint32_t HostRun::Position(At at) const {
    switch (at) {
    case At::Never: return 0;
    case At::Start: return 0;
    case At::SecondBlock: return 2048;
    case At::Middle: return size_ / 2;
    // An empty document has no last byte; size_ - 1 would wrap to the largest uint32_t.
    case At::LastByte: return size_ > 0 ? size_ - 1 : 0;
    case At::End: return size_;
    }
    return 0;
}

void HostRun::Register(ProcData *proc, uint32_t user2) {
    // The order of the three steps matters. Spies fill the slots first, the recording routines
    // then replace those they cover, and the null entries come last so that the slots in defaults
    // end up without a host routine.
    if (scenario_.everySlot)
        for (int16_t id = 1; id <= VW_OUT_ROUTINE_COUNT; ++id) vw_.SetSoRtn(id, kSpies[id - 1], proc);
    for (const host::routines::Slot &slot : host::routines::Slots<Routines>()) vw_.SetSoRtn(slot.id, slot.routine, proc);
    for (int16_t id : scenario_.defaults) vw_.SetSoRtn(id, nullptr, proc);
    vw_.SetUser(user1_, user2, proc);
}

// On false, records may hold a ProcData without a stream, and the caller must still pass them to
// Close. A failing StreamOpen is only logged and does not make this false, so conversion goes on
// and its outcome is recorded.
bool HostRun::Open(Records &records, uint32_t user2) {
    records.proc = vw_.AllocProc();
    log_.Entry(kAllocProc, 0, records.proc != nullptr);
    if (records.proc == nullptr) return false;
    vw_.LocalUp(file_.host(), &records.stream, records.proc);
    log_.Entry(kLocalUp, 0, records.stream != nullptr);
    if (records.stream == nullptr) return false;
    Register(records.proc, user2);
    ++recordsMade_;

    // FileInfo is filled with a pattern first, so that a byte written beyond the 16 shows.
    FileInfo info;
    std::memset(&info, 0xEE, sizeof info);
    // Set before StreamOpen, which already reads the file. Read measures buffer offsets from this
    // stream, and during ResumeFresh it is not yet the one in records_.
    reading_ = records.stream;
    const int16_t answer = vw_.StreamOpen(records.stream, nullptr, nullptr, &info, records.proc);
    Flush();
    log_.Entry(kStreamOpen, answer);
    log_.Bytes(kFileInfo, &info, 20);
    SaveBytes state;
    vw_.GetData(state.data(), records.proc);
    log_.Bytes(kSaveData, state.data(), state.size());
    return true;
}

// Takes the stream down while its ProcData still exists. The returned host file is ignored because
// file_ belongs to this run. Both pointers end up null, so a second Close does nothing.
void HostRun::Close(Records &records) {
    HostFile *back = nullptr;
    if (records.stream != nullptr) vw_.LocalDown(records.stream, &back);
    if (records.proc != nullptr) vw_.FreeProc(records.proc);
    records = {};
}

// The way a host saves at a boundary: the 20 bytes, and the stream position into their linePos,
// either through the ProcData itself or into the copy.
void HostRun::Save(SaveBytes &saved, bool intoProc) {
    uint32_t pos = 0;
    int16_t answer;
    // The two orders are not interchangeable. Through the ProcData, StreamTell must store the
    // position before GetData copies it out; with the copy, a GetData after StreamTell would
    // overwrite the position just stored.
    if (intoProc) {
        answer = vw_.StreamTell(records_.stream, records_.proc);
        vw_.GetData(saved.data(), records_.proc);
    } else {
        vw_.GetData(saved.data(), records_.proc);
        answer = vw_.StreamTell(records_.stream, saved.data());
    }
    std::memcpy(&pos, saved.data(), sizeof pos);
    log_.Entry(kStreamTell, answer, static_cast<int32_t>(pos));
    log_.Bytes(kSaveData, saved.data(), saved.size());
}

void HostRun::Restore(const SaveBytes &saved, bool fromProc) {
    // The state goes in first, since StreamSeek through the ProcData takes its position from
    // there. The other way seeks from a scratch copy, which keeps the saved bytes as they were for
    // a later rewind.
    vw_.SetData(saved.data(), records_.proc);
    SaveBytes copy = saved;
    const int16_t answer =
        fromProc ? vw_.StreamSeek(records_.stream, records_.proc) : vw_.StreamSeek(records_.stream, copy.data());
    Flush();
    uint32_t pos = 0;
    std::memcpy(&pos, saved.data(), sizeof pos);
    log_.Entry(kStreamSeek, answer, static_cast<int32_t>(pos));
}

// Junk state and another position, so that only a true restore brings the same output back.
void HostRun::Scribble() {
    SaveBytes junk;
    junk.fill(0xA5);
    // The position stays a valid one, the document start, so this seek is an ordinary one; the
    // bytes after it remain 0xA5.
    const uint32_t elsewhere = 0;
    std::memcpy(junk.data(), &elsewhere, sizeof elsewhere);
    Restore(junk, true);
}

// Opens the new records before closing the old, so for a while both are alive on the same file_.
// Opening moves the file, and Restore then brings position and state back. On failure records_
// holds what little was opened, for Convert to close.
bool HostRun::ResumeFresh(const SaveBytes &saved) {
    Records fresh;
    const bool opened = Open(fresh, kFirstUser2 + recordsMade_);
    Close(records_);
    records_ = fresh;
    if (!opened) return false;
    Restore(saved, false);
    return true;
}

void HostRun::Convert() {
    if (!Open(records_, kFirstUser2)) {
        log_.Note(kNoRecords);
        Close(records_);
        return;
    }
    log_.Entry(kStreamSection, vw_.StreamSection(records_.stream, records_.proc));

    const bool large = size_ >= kReopenOftenBelow;
    // A large document raises the interval to at least 997 chunks: every = 3 becomes 997, while a
    // small one keeps 3.
    const uint32_t freshEvery = large ? std::max<uint32_t>(scenario_.every, 997) : scenario_.every;
    const uint32_t rewindEvery = large ? 499 : 5;
    // Computed in 64 bits, since four times the size can exceed 32. A 500-byte document may take
    // 3000 chunks before the run is cut.
    const uint64_t chunkLimit = 4ull * size_ + 1000;
    // Entry 0 is a zero-filled placeholder that lets the index equal the number of the document
    // chunk.
    std::vector<SaveBytes> boundaries(1); // boundaries[d]: the state after document chunk d
    std::size_t boundary = 0;

    for (uint64_t chunk = 1;; ++chunk) {
        readThisChunk_ = scenario_.failReadEvery != 0 && chunk % scenario_.failReadEvery == 0;
        tellThisChunk_ = scenario_.failTellEvery != 0 && chunk % scenario_.failTellEvery == 0;
        // Set again for each chunk, as a resume may have replaced the records.
        reading_ = records_.stream;
        const int16_t answer = vw_.StreamRead(records_.stream, records_.proc);
        Flush();
        log_.Entry(kStreamRead, answer, static_cast<int32_t>(chunk));
        // A chunk without a Read or Tell leaves its fault unused; clearing it keeps it from
        // hitting the calls made between chunks.
        readThisChunk_ = tellThisChunk_ = false;
        SaveBytes state;
        vw_.GetData(state.data(), records_.proc);
        log_.Bytes(kSaveData, state.data(), state.size());
        uint32_t pos = 0;
        log_.Entry(kStreamTell, vw_.StreamTell(records_.stream, &pos), static_cast<int32_t>(pos));
        // All three conditions are needed. A kind 2 break answered 0 or 257 does not count, nor
        // does a stream standing exactly at the length: for 5000 bytes the position must be 5001
        // or more.
        if (lastAnswer_ == 1 && lastBreakKind_ == 2 && pos > size_) {
            log_.Note(kEnd, static_cast<int32_t>(chunk));
            break;
        }
        if (stopping_ || chunk >= chunkLimit) {
            log_.Note(kLimit, static_cast<int32_t>(chunk));
            // Marks the log as one that stopped at a limit and not at the document's end.
            log_.cut = true;
            break;
        }

        bool alive = true;
        switch (scenario_.resume) {
        case Resume::None: break;
        case Resume::SameProc:
        case Resume::SameCopy: {
            const bool viaProc = scenario_.resume == Resume::SameProc;
            SaveBytes saved;
            Save(saved, viaProc);
            // Between Save and Restore, so that the records no longer hold the state by themselves
            // when it is put back.
            Scribble();
            log_.Note(kResumeSame, static_cast<int32_t>(chunk));
            Restore(saved, viaProc);
            break;
        }
        case Resume::Fresh:
            if (chunk % freshEvery == 0) {
                SaveBytes saved;
                Save(saved, false);
                log_.Note(kResumeFresh, static_cast<int32_t>(chunk));
                alive = ResumeFresh(saved);
            }
            break;
        case Resume::Rewind: {
            SaveBytes saved;
            Save(saved, false);
            // boundary counts document chunks and chunk counts StreamRead calls; they part after
            // the first rewind. Chunks converted again overwrite their old entries.
            ++boundary;
            if (boundaries.size() <= boundary) boundaries.resize(boundary + 1);
            boundaries[boundary] = saved;
            // Back two boundaries every few chunks: two steps back in five, so the run advances.
            if (chunk % rewindEvery != 0 || boundary < 2) break;
            // At chunk 5 the boundary goes from 5 to 3, at chunk 10 from 8 to 6, a gain of three
            // for every five calls. The test for less than 2 above keeps the unsigned index from
            // wrapping.
            boundary -= 2;
            const SaveBytes &target = boundaries[boundary];
            // The three ways of going back take turns. In a small document chunk 5 uses fresh
            // records, chunk 10 reopens the same ones and chunk 15 just restores into them.
            switch ((chunk / rewindEvery) % 3) {
            case 0:
                log_.Note(kResumeSame, static_cast<int32_t>(boundary));
                Restore(target, false);
                break;
            case 1:
                log_.Note(kResumeFresh, static_cast<int32_t>(boundary));
                alive = ResumeFresh(target);
                break;
            default: {
                log_.Note(kReopen, static_cast<int32_t>(boundary));
                // StreamOpen is called a second time on the same stream here, so the stream is
                // first sent back to the start. Restore afterwards replaces the state the
                // reopening left with that of the target boundary.
                const uint32_t start = 0;
                SaveBytes rewound{};
                std::memcpy(rewound.data(), &start, sizeof start);
                const int16_t seek = vw_.StreamSeek(records_.stream, rewound.data());
                Flush();
                log_.Entry(kStreamSeek, seek, 0);
                FileInfo info;
                std::memset(&info, 0xEE, sizeof info);
                const int16_t open = vw_.StreamOpen(records_.stream, nullptr, nullptr, &info, records_.proc);
                Flush();
                log_.Entry(kStreamOpen, open);
                log_.Bytes(kFileInfo, &info, 20);
                Restore(target, false);
                break;
            }
            }
            break;
        }
        }
        if (!alive) {
            log_.Note(kNoRecords);
            break;
        }
        if (scenario_.moveBetweenChunks) {
            // Drawn from the chunk number alone, so it is the same for any module. With 5000 bytes
            // it falls between 0 and 7999, which includes places past the end; the sum is made in
            // 64 bits so it cannot wrap.
            file_.position = static_cast<uint32_t>(Mix(chunk) % (uint64_t{size_} + 3000));
            log_.Note(kMoveFile, static_cast<int32_t>(file_.position));
        }
    }
    // Closing comes before the last Flush, so that file calls made while the records go down are
    // logged too.
    Close(records_);
    Flush();
}

} // namespace

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> all;
    auto add = [&](std::string name, auto set) {
        // A setter starts from the defaults of Scenario, so it names only what it changes, and
        // several faults can be combined in one entry.
        Scenario s;
        s.name = std::move(name);
        set(s);
        all.push_back(std::move(s));
    };
    using S = Scenario &;
    // How OutBreak is answered.
    add("every break answered 1", [](S) {});
    add("every 2nd break", [](S s) { s.breaks = Breaks::EveryNth, s.n = 2; });
    add("every 3rd break", [](S s) { s.breaks = Breaks::EveryNth, s.n = 3; });
    add("every 7th break", [](S s) { s.breaks = Breaks::EveryNth, s.n = 7; });
    add("random answers, seed 1", [](S s) { s.breaks = Breaks::Random, s.seed = 1; });
    add("random answers, seed 2, end repeated 3 times",
        [](S s) { s.breaks = Breaks::Random, s.seed = 2, s.endRepeats = 3; });
    add("one chunk", [](S s) { s.breaks = Breaks::AtEnd; });
    add("one chunk, end repeated twice", [](S s) { s.breaks = Breaks::AtEnd, s.endRepeats = 2; });
    // Saving and restoring between chunks.
    add("resume in the same records, seek from the ProcData", [](S s) { s.resume = Resume::SameProc; });
    add("resume in the same records, seek from a copy, every 3rd break",
        [](S s) { s.resume = Resume::SameCopy, s.breaks = Breaks::EveryNth, s.n = 3; });
    add("resume in fresh records", [](S s) { s.resume = Resume::Fresh; });
    add("resume in fresh records every 3rd chunk, random answers",
        [](S s) { s.resume = Resume::Fresh, s.every = 3, s.breaks = Breaks::Random, s.seed = 3; });
    add("rewind two boundaries now and then", [](S s) { s.resume = Resume::Rewind; });
    add("rewind, random answers", [](S s) { s.resume = Resume::Rewind, s.breaks = Breaks::Random, s.seed = 4; });
    // The host's file fails.
    for (uint32_t call : {1u, 2u, 3u, 5u})
        add("Read " + std::to_string(call) + " fails", [=](S s) { s.failRead = call; });
    add("Read from the second block on fails", [](S s) { s.failReadAt = At::SecondBlock; });
    add("Read from the middle on fails", [](S s) { s.failReadAt = At::Middle; });
    add("Read from the last byte on fails", [](S s) { s.failReadAt = At::LastByte; });
    add("Read from the end on fails", [](S s) { s.failReadAt = At::End; });
    add("Read 2 fails, leaving junk and a count behind", [](S s) { s.failRead = 2, s.junkOnFailure = true; });
    add("Read 2 delivers nothing", [](S s) { s.emptyRead = 2; });
    add("Read 3 delivers nothing, resume in the same records",
        [](S s) { s.emptyRead = 3, s.resume = Resume::SameProc; });
    for (uint32_t call : {1u, 2u, 3u}) add("Seek " + std::to_string(call) + " fails", [=](S s) { s.failSeek = call; });
    add("Seek to the middle fails", [](S s) { s.failSeekTo = At::Middle; });
    add("Seek to the start fails", [](S s) { s.failSeekTo = At::Start; });
    for (uint32_t call : {1u, 2u, 4u}) add("Tell " + std::to_string(call) + " fails", [=](S s) { s.failTell = call; });
    add("first Read of every 3rd chunk fails", [](S s) { s.failReadEvery = 3; });
    add("first Read of every 2nd chunk fails, every 2nd break",
        [](S s) { s.failReadEvery = 2, s.breaks = Breaks::EveryNth, s.n = 2; });
    // An interval of 1 arms the fault in each chunk, since any number modulo 1 is 0.
    add("first Tell of every chunk fails, file moved between chunks",
        [](S s) { s.failTellEvery = 1, s.moveBetweenChunks = true; });
    add("Seek 2 and Read 4 fail, resume from a copy",
        [](S s) { s.failSeek = 2, s.failRead = 4, s.resume = Resume::SameCopy; });
    // The host's file is slow or used elsewhere.
    add("reads of 1 byte", [](S s) { s.shortRead = 1, s.maxDocument = kLargeDocument; });
    // Up to 256 KiB, which takes 87382 Reads of 3 bytes for one pass.
    add("reads of 3 bytes", [](S s) { s.shortRead = 3, s.maxDocument = 4 * kLargeDocument; });
    add("reads of 100 bytes", [](S s) { s.shortRead = 100; });
    // One byte less than the 2048-byte block the module asks for, so no Read comes back full.
    add("reads of 2047 bytes", [](S s) { s.shortRead = 2047; });
    add("full Reads claim 100 bytes more than asked for", [](S s) { s.overclaim = 100; });
    add("file moved between chunks", [](S s) { s.moveBetweenChunks = true; });
    add("every 3rd Tell moves the file first", [](S s) { s.tellMovesEvery = 3; });
    add("file moved between chunks, resume in fresh records every 2nd chunk",
        [](S s) { s.moveBetweenChunks = true, s.resume = Resume::Fresh, s.every = 2; });
    add("reads of 7 bytes, rewind, Read 4 fails",
        [](S s) { s.shortRead = 7, s.resume = Resume::Rewind, s.failRead = 4, s.maxDocument = 4 * kLargeDocument; });
    // Routines left to the module, and what the others answer.
    add("OutChar left to the module", [](S s) { s.defaults = {VW_OUT_CHAR}; });
    add("OutCharKind left to the module", [](S s) { s.defaults = {VW_OUT_CHAR_KIND}; });
    add("OutAttr and OutMark left to the module", [](S s) { s.defaults = {VW_OUT_ATTR, VW_OUT_MARK}; });
    add("OutIndents, OutMargins and OutLevel left to the module", [](S s) {
        s.defaults = {VW_OUT_INDENTS, VW_OUT_MARGINS, VW_OUT_LEVEL};
    });
    add("OutSpecial and OutSection left to the module", [](S s) { s.defaults = {VW_OUT_SPECIAL, VW_OUT_SECTION}; });
    add("every slot filled, routines answer 1", [](S s) { s.everySlot = true, s.otherAnswer = 1; });
    add("routines answer -1, random answers to breaks",
        [](S s) { s.otherAnswer = -1, s.breaks = Breaks::Random, s.seed = 5; });
    return all;
}

// `current` must be set before Convert, because opening the records already calls the wrappers,
// and it is cleared before the run it points to goes out of scope.
void Run(const Module &module, const Scenario &scenario, const std::vector<uint8_t> &document, Log &log) {
    HostRun run(module, scenario, document, log);
    current = &run;
    run.Convert();
    current = nullptr;
}

} // namespace qxvw3::differential

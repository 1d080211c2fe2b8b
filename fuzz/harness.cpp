// The host the fuzzer plays: the tests' in-memory file with its faults, output routines that
// record each call compactly, and the checks on what the module sent. See harness.h for the header.
#include "fuzz/harness.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/lib/driver/routines.h"
#include "interface/proc_data.h"
#include "interface/qxvw3.h"
#include "tests/support/memory_file.h"
#include "tests/support/test_heap.h"

namespace qxvw3::fuzz {

namespace {

using qxvw3::testing::MemoryFile;

const char *inputLabel = nullptr;

// ---- The host's choices, decoded from the header -------------------------------------------

enum class Resume : uint8_t { SameProc, SameCopy, Fresh, Mixed, Reopen };
enum class Fault : uint8_t { None, ReadFails, ReadEmpty, SeekFails, TwoReadsFail, SeekAndRead, Mangle, ShortAndSeek };

struct Host {
    uint8_t breakMode;
    unsigned period;
    uint16_t pattern;
    unsigned eofPatience;
    bool replayFromBoundary;
    Resume resume;
    unsigned freshEvery;
    uint8_t seed;
    bool moveBetweenChunks;
    unsigned tellMovesEvery; // 0: never
    unsigned readCap;        // 0: no cap
    unsigned tellFailsEvery; // 0: never
    Fault fault;
    uint32_t a, b;
    uint8_t mangle;
    uint8_t defaults; // routines left to the module's default, kNo... bits
};

// Groups of routines a host may leave unregistered (h[7] bits 3-7).
enum : uint8_t {
    kNoChar = 1,
    kNoCharKind = 2,
    kNoAttrMark = 4,
    kNoLayoutCalls = 8, // OutIndents, OutMargins, OutLevel
    kNoSpecial = 16,
};

Host Decode(const uint8_t *h) {
    Host host{};
    host.breakMode = h[0] & 3;
    host.period = h[1] % 16 + 1;
    host.pattern = static_cast<uint16_t>(h[1] | h[2] << 8);
    host.eofPatience = (h[0] >> 2) & 15;
    host.replayFromBoundary = (h[0] & 0x40) != 0;
    host.resume = static_cast<Resume>(h[3] & 3);
    host.freshEvery = ((h[3] >> 2) & 7) + 1;
    host.seed = h[4];
    host.moveBetweenChunks = (h[3] & 0x20) != 0;
    if (h[5] & 1) host.tellMovesEvery = (h[6] & 7) + 1;
    if (h[5] & 2) host.readCap = (h[6] >> 3) + 1;
    if (h[5] & 4) host.tellFailsEvery = (h[7] & 7) + 1;
    host.fault = static_cast<Fault>(h[8] & 7);
    host.a = h[9] + 1u;
    host.b = h[10] + 1u;
    host.mangle = h[11];
    host.defaults = static_cast<uint8_t>(h[7] >> 3);
    return host;
}

// ---- The host's file -------------------------------------------------------------------------

// The shared in-memory file, as a host that checks every call and fails in odd ways: a misused
// routine is a violation, and a failing one answers an unusual code and leaves junk behind.
void SetUpFile(MemoryFile &f) {
    f.logging = false;
    f.onMisuse = &Violation;
    f.scribble = true;
    f.readFailure = -7;
    f.seekFailure = 3;
    f.tellFailure = 5;
}

// ---- Recording -------------------------------------------------------------------------------

enum : uint8_t {
    kChunk = 0, // not a routine: marks the start of a VwStreamRead call
    kChar = VW_OUT_CHAR,
    kCharKind = VW_OUT_CHAR_KIND,
    kSpecial = VW_OUT_SPECIAL,
    kAttr = VW_OUT_ATTR,
    kMark = VW_OUT_MARK,
    kIndents = VW_OUT_INDENTS,
    kMargins = VW_OUT_MARGINS,
    kBreak = VW_OUT_BREAK,
    kSection = VW_OUT_SECTION,
    kLevel = VW_OUT_LEVEL,
};

struct Call {
    int32_t a, b, c; // the routine's own arguments; for OutBreak c is the host's answer
    uint8_t id;
    bool operator==(const Call &o) const { return id == o.id && a == o.a && b == o.b && c == o.c; }
};

struct Recorder {
    std::vector<Call> calls;
    const Host *host = nullptr;
    uint32_t user1 = 0, user2 = 0;
    uint64_t breakCalls = 0;
    unsigned kind2InRow = 0;
    std::size_t callLimit = 0;
    std::size_t relaxedFrom = SIZE_MAX; // calls from here on follow a mangled SaveData
};

Recorder *active = nullptr; // the run being recorded; the fuzzer runs one input at a time

void Record(uint8_t id, int32_t a, int32_t b, int32_t c, uint32_t user1, uint32_t user2) {
    Recorder &r = *active;
    if (user1 != r.user1 || user2 != r.user2) Violation("an output call carried other user values than the host set");
    if (r.calls.size() >= r.callLimit) Violation("output calls beyond the linear bound: the conversion does not end");
    if (id != kBreak || a != 2) r.kind2InRow = 0;
    r.calls.push_back(Call{a, b, c, id});
}

bool PatternStops(const Host &host, uint64_t call) {
    switch (host.breakMode) {
    case 0: return true;
    case 1: return call % host.period == 0;
    case 2: return ((host.pattern >> (call % 16)) & 1) != 0;
    default: return false;
    }
}

// The output routines, through the host library's trampolines.
struct Routines {
    // Only OutBreak's answer is read: the others answer 1 to show it.
    template <typename R, typename... Args> static int16_t Out(R, uint32_t u1, uint32_t u2, Args... args) {
        const int32_t v[3] = {args...};
        Record(R::id, v[0], v[1], v[2], u1, u2);
        return 1;
    }
    static int16_t Out(host::routines::OutBreak, uint32_t u1, uint32_t u2, int32_t kind, int32_t zero);
};

int16_t Routines::Out(host::routines::OutBreak, uint32_t u1, uint32_t u2, int32_t kind, int32_t zero) {
    Recorder &r = *active;
    ++r.breakCalls;
    bool stop = PatternStops(*r.host, r.breakCalls);
    // Every answer but 1 means "go on"; use a few of them.
    static constexpr int16_t kGoOn[] = {0, 2, -1, 257, 0x7FFF, -32768};
    int16_t answer = kGoOn[r.breakCalls % 6];
    Record(kBreak, kind, zero, 0, u1, u2);
    if (kind == 2 && ++r.kind2InRow > r.host->eofPatience) stop = true;
    if (stop) answer = 1;
    r.calls.back().c = answer;
    return answer;
}

// Ids the module never calls, and ids it must ignore: reaching one of these is a fault.
void NeverCalled(void) { Violation("the module called a routine of an id it never calls"); }

void Register(ProcData *proc, const Recorder &r) {
    const uint8_t defaults = r.host->defaults;
    VwSetSoRtn(0, &NeverCalled, proc);
    VwSetSoRtn(-1, &NeverCalled, proc);
    VwSetSoRtn(66, &NeverCalled, proc);
    VwSetSoRtn(5, &NeverCalled, proc);
    VwSetSoRtn(14, &NeverCalled, proc);
    VwSetSoRtn(65, &NeverCalled, proc);
    for (const host::routines::Slot &slot : host::routines::Slots<Routines>()) VwSetSoRtn(slot.id, slot.routine, proc);
    // A null registration puts the module's default back.
    auto unset = [proc, defaults](uint8_t group, std::initializer_list<int16_t> ids) {
        if (defaults & group)
            for (int16_t id : ids) VwSetSoRtn(id, nullptr, proc);
    };
    unset(kNoChar, {VW_OUT_CHAR});
    unset(kNoCharKind, {VW_OUT_CHAR_KIND});
    unset(kNoAttrMark, {VW_OUT_ATTR, VW_OUT_MARK});
    unset(kNoLayoutCalls, {VW_OUT_INDENTS, VW_OUT_MARGINS, VW_OUT_LEVEL});
    unset(kNoSpecial, {VW_OUT_SPECIAL});
    VwSetUser(r.user1, r.user2, proc);
}

// ---- Layouts ---------------------------------------------------------------------------------

using Indents = std::array<int32_t, 3>;

constexpr int32_t kTwips = 144;
constexpr int32_t kMaxColumnTwips = 259 * kTwips; // a ruler is read for 260 columns at most

bool IsColumn(int32_t v) { return v >= 0 && v <= kMaxColumnTwips && v % kTwips == 0; }

// The table VwStreamOpen left: entry 0 and the entries above layoutCount hold the default, and
// every position is a column of a ruler. Adds every entry's indents to the allowed ones.
void CheckLayouts(const ProcData *proc, std::vector<Indents> &allowed) {
    const int16_t count = proc->save.layoutCount;
    if (count < 1 || count > kLayoutTableSize) Violation("layoutCount outside 1..200 after open");
    const std::size_t before = allowed.size();
    for (int i = 0; i < kLayoutTableSize; ++i) {
        const Layout &l = proc->layouts[i];
        const bool isDefault = l.left == 0 && l.right == 9360 && l.indent == 0;
        if ((i == 0 || i > count) && !isDefault) Violation("a layout entry that no ruler fills is not the default");
        if (!IsColumn(l.left) || !IsColumn(l.right) || !IsColumn(l.indent)) Violation("a layout position is no ruler column");
        if (i <= count) allowed.push_back(Indents{l.left, 12240 - l.right, l.left + l.indent});
    }
    const auto middle = allowed.begin() + static_cast<std::ptrdiff_t>(before);
    std::sort(middle, allowed.end());
    if (std::includes(allowed.begin(), middle, middle, allowed.end())) {
        allowed.resize(before); // nothing new: the common case of a fresh open over the same file
        return;
    }
    std::inplace_merge(allowed.begin(), middle, allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
}

// ---- The host's records for one document -----------------------------------------------------

struct Records {
    ProcData *proc = nullptr;
    LocalStream *stream = nullptr;
};

void OpenDocument(MemoryFile &file, Recorder &rec, std::vector<Indents> &allowed, const Records &r);

Records Open(MemoryFile &file, Recorder &rec, std::vector<Indents> &allowed) {
    Records r;
    r.proc = VwAllocProc();
    if (r.proc == nullptr) Violation("VwAllocProc returned null");
    VwLocalUp(&file.base, &r.stream, r.proc);
    if (r.stream == nullptr) Violation("VwLocalUp stored no stream");
    Register(r.proc, rec);
    OpenDocument(file, rec, allowed, r);
    return r;
}

// VwStreamOpen and what it must leave behind.
void OpenDocument(MemoryFile &file, Recorder &rec, std::vector<Indents> &allowed, const Records &r) {
    const std::size_t callsBefore = rec.calls.size();
    const std::size_t allocations = qxvw3::testing::Heap().allocations;
    FileInfo info;
    std::memset(&info, 0x5C, sizeof info);
    char unused[4] = {};
    file.maxReads += file.size() + 4; // the pre-scan reads the file once more
    if (VwStreamOpen(r.stream, unused, unused, &info, r.proc) != 0) Violation("VwStreamOpen returned non-zero");
    if (qxvw3::testing::Heap().allocations != allocations) Violation("VwStreamOpen allocated memory");
    if (rec.calls.size() != callsBefore) Violation("VwStreamOpen called an output routine");
    if (info.typeCode != 120 || info.fixedWord != 1 || std::memcmp(info.typeName, "Volkswriter", 12) != 0)
        Violation("FileInfo not filled with the format's identity");
    if (static_cast<uint8_t>(info.typeName[12]) != 0x5C) Violation("VwStreamOpen wrote past the 16 bytes of FileInfo");

    SaveData state;
    VwGetData(&state, r.proc);
    VwStreamTell(r.stream, &state);
    if (state.linePos != 0) Violation("the stream is not rewound to 0 after open");
    if (state.layoutIndex != 1 || state.level != 0 || state.attr2On || state.attr12On || state.attr4On ||
        state.attr11On || state.attr10On || state.attr8On || state.lineState != 1 || state.dotLine ||
        state.markOpen)
        Violation("the conversion state after open is not the start state");
    CheckLayouts(r.proc, allowed);
}

void Close(MemoryFile &file, Records &r) {
    HostFile *back = nullptr;
    VwLocalDown(r.stream, &back);
    if (back != &file.base) Violation("VwLocalDown handed back another HostFile");
    VwFreeProc(r.proc);
    r = Records{};
}

// ---- Checking a trace ------------------------------------------------------------------------

constexpr int32_t kAttrOrder[] = {2, 12, 4, 11, 10, 8}; // the order a call re-sends them in

bool AllowedIndents(const std::vector<Indents> &allowed, int32_t l, int32_t r, int32_t f) {
    return std::binary_search(allowed.begin(), allowed.end(), Indents{l, r, f});
}

// The values every call may carry, and the attribute and level state the calls describe: a call
// re-sends exactly the attributes that are on and the last level, each attribute goes on only
// while off and off only while on, and 10 and 11 are never on together.
void CheckTrace(const Recorder &rec, const std::vector<Indents> &allowed) {
    const std::vector<Call> &calls = rec.calls;
    const bool layoutCalls = (rec.host->defaults & kNoLayoutCalls) == 0;
    bool on[13] = {};
    int32_t level = 0;
    std::size_t sections = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call &c = calls[i];
        const bool strict = i < rec.relaxedFrom;
        switch (c.id) {
        case kChunk: {
            std::size_t j = i + 1;
            for (int32_t attr : kAttrOrder) {
                if (!on[attr] && strict) continue;
                if (j < calls.size() && calls[j].id == kAttr && calls[j].a == attr && calls[j].b == 1) ++j;
                else if (strict) Violation("a call did not begin by re-sending an attribute that is on");
            }
            if (layoutCalls) {
                if (j + 2 >= calls.size() || calls[j].id != kMargins || calls[j + 1].id != kIndents || calls[j + 2].id != kLevel)
                    Violation("a call did not begin with attributes, margins, indents and level");
                if (strict && calls[j + 2].a != level) Violation("a call began with another level than the last one sent");
            }
            i = j - 1; // margins, indents and level are checked as any others
            break;
        }
        case kChar:
            if (c.a < 32 || c.a > 255) Violation("OutChar outside 32..255");
            break;
        case kCharKind:
            if (c.a < -128 || c.a > 127 || c.b != 6) Violation("OutCharKind outside -128..127 or of a kind other than 6");
            break;
        case kSpecial:
            if (!((c.a == 6 || c.a == 3 || c.a == 4) && c.b == 1)) Violation("OutSpecial other than (6,1), (3,1), (4,1)");
            break;
        case kAttr:
            if (!(c.a == 2 || c.a == 4 || c.a == 8 || c.a == 10 || c.a == 11 || c.a == 12) || (c.b != 0 && c.b != 1))
                Violation("OutAttr with an unknown attribute or state");
            if (strict && on[c.a] == (c.b == 1)) Violation("an attribute switched to the state it already had");
            on[c.a] = c.b == 1;
            if (strict && on[10] && on[11]) Violation("attributes 10 and 11 on together");
            break;
        case kMark:
            if (c.a < 1 || c.a > 3) Violation("OutMark outside 1..3");
            break;
        case kIndents:
            if (!AllowedIndents(allowed, c.a, c.b, c.c)) Violation("OutIndents that no layout entry of the document gives");
            break;
        case kMargins:
            if (c.a != 0 || c.b != 12240) Violation("OutMargins other than (0, 12240)");
            break;
        case kBreak:
            if ((c.a != 1 && c.a != 2) || c.b != 0) Violation("OutBreak of a kind other than 1, 2 or without 0");
            break;
        case kSection:
            if (i != 0 || c.a != 0) Violation("OutSection other than the one of VwStreamSection");
            ++sections;
            break;
        case kLevel:
            if (strict && (c.a < 0 || c.a > 4)) Violation("OutLevel outside 0..4");
            // Inside a call only codes 3 to 6 set the level; 0 comes only with a call's start.
            if (strict && c.a == 0 && !(i >= 3 && calls[i - 1].id == kIndents && calls[i - 2].id == kMargins))
                Violation("OutLevel 0 inside a call");
            level = c.a;
            break;
        default: Violation("a call of a routine id the module does not send");
        }
    }
    if (sections != 1) Violation("not exactly one OutSection");
}

// ---- Running a document ----------------------------------------------------------------------

struct Boundary {
    SaveData state;      // the SaveData and, in linePos, the stream position after the call
    uint64_t breakCalls; // OutBreak calls so far
    unsigned kind2InRow; // the host's count of kind-2 breaks in a row, which its answers use
    std::size_t end;     // calls recorded so far
};

struct Limits {
    std::size_t calls;
    std::size_t chunks;
};

enum class Role { Reference, Subject, Replay };

// Each fresh open scans the whole file again; a few per input show what fresh records change.
constexpr unsigned kMaxFreshOpens = 3;

struct Run {
    const Host &host;
    const uint8_t *doc;
    uint32_t size;
    Role role;
    Limits limits;
    MemoryFile file;
    Recorder rec;
    Records records;
    std::vector<Indents> allowed;
    std::vector<Boundary> boundaries;
    unsigned freshOpens = 0;
    uint32_t lcg;

    Run(const Host &h, const uint8_t *d, uint32_t n, Role r, Limits l)
        : host(h), doc(d), size(n), role(r), limits(l), file(d, n), lcg(h.seed * 2654435761u + 1) {
        SetUpFile(file);
        rec.host = &host;
        rec.callLimit = limits.calls;
        // The buffers of the last input are reused: no allocation or page fault per input.
        rec.calls.swap(Pool(role).calls);
        rec.calls.clear();
        allowed.swap(Pool(role).allowed);
        allowed.clear();
        boundaries.swap(Pool(role).boundaries);
        boundaries.clear();
        file.maxReads = 64 * (uint64_t{limits.calls} + n + 256);
        if (role != Role::Reference) {
            file.moveOnTellEvery = host.tellMovesEvery;
            file.shortRead = host.readCap;
            file.failTellEvery = host.tellFailsEvery;
        }
        if (role == Role::Subject) ArmFaults();
        rec.user1 = 0x51000000u + static_cast<uint32_t>(role);
        rec.user2 = 0x0000A5A5u;
    }
    ~Run() {
        if (records.proc != nullptr) Close(file, records);
        rec.calls.swap(Pool(role).calls);
        allowed.swap(Pool(role).allowed);
        boundaries.swap(Pool(role).boundaries);
    }

    struct Buffers {
        std::vector<Call> calls;
        std::vector<Indents> allowed;
        std::vector<Boundary> boundaries;
    };
    static Buffers &Pool(Role role) {
        static Buffers pool[3];
        return pool[static_cast<int>(role)];
    }

    void ArmFaults() {
        switch (host.fault) {
        case Fault::None:
        case Fault::Mangle: break;
        case Fault::ReadFails: file.failRead = host.a; break;
        case Fault::ReadEmpty: file.cutRead = host.a; file.cutReadTo = 0; break;
        case Fault::SeekFails: file.failSeek = host.a; break;
        case Fault::TwoReadsFail: file.failRead = host.a; file.failReadToo = host.b; break;
        case Fault::SeekAndRead: file.failSeek = host.a; file.failRead = host.b; break;
        case Fault::ShortAndSeek:
            file.cutRead = host.a;
            file.cutReadTo = host.b % 8;
            file.failSeek = host.b;
            break;
        }
    }

    void Reopen() { OpenDocument(file, rec, allowed, records); }

    bool Faulted() const { return file.faultsFired != 0 || rec.relaxedFrom != SIZE_MAX; }

    uint32_t Next() { return lcg = lcg * 1103515245u + 12345u; }

    void Begin() {
        active = &rec;
        records = Open(file, rec, allowed);
        if (role == Role::Replay) return;
        VwStreamSection(records.stream, records.proc);
    }

    // Resumes from a saved boundary in fresh records, the way a host reopens a document.
    void BeginAt(const Boundary &from) {
        active = &rec;
        records = Open(file, rec, allowed);
        rec.breakCalls = from.breakCalls;
        rec.kind2InRow = from.kind2InRow;
        SaveData copy = from.state;
        VwSetData(&copy, records.proc);
        if (VwStreamSeek(records.stream, &copy) != 0) Violation("VwStreamSeek failed with a host that never fails");
    }

    void SaveAndRestore(std::size_t chunk) {
        Resume mode = host.resume;
        if (mode == Resume::Mixed) {
            static constexpr Resume kModes[] = {Resume::SameProc, Resume::SameCopy, Resume::Fresh, Resume::Reopen};
            mode = kModes[(Next() >> 16) % 4];
        }
        const bool opens = mode == Resume::Fresh || mode == Resume::Reopen;
        if (opens && (chunk % host.freshEvery != 0 || freshOpens >= kMaxFreshOpens)) mode = Resume::SameProc;

        SaveData saved;
        if (mode == Resume::SameCopy) {
            VwGetData(&saved, records.proc);
            if (VwStreamTell(records.stream, &saved) != 0) Violation("VwStreamTell returned non-zero");
        } else {
            if (VwStreamTell(records.stream, records.proc) != 0) Violation("VwStreamTell returned non-zero");
            VwGetData(&saved, records.proc);
        }
        if (host.fault == Fault::Mangle && chunk + 1 == host.a) Mangle(saved);

        void *seekFrom = records.proc;
        if (mode == Resume::Fresh) {
            Close(file, records);
            ++freshOpens;
            rec.user1 = 0x52000000u + freshOpens;
            rec.user2 = ~rec.user1;
            records = Open(file, rec, allowed);
            seekFrom = &saved;
        } else if (mode == Resume::Reopen) {
            // The same records opened again: rewound first, since the scan starts where the
            // stream stands.
            ++freshOpens;
            SaveData start{};
            const uint32_t failures = file.seekFailures;
            const int16_t rewound = VwStreamSeek(records.stream, &start);
            if (rewound != 0 && (rewound != -1 || file.seekFailures == failures))
                Violation("VwStreamSeek failed though the host's Seek did not");
            Reopen();
            seekFrom = &saved;
        } else if (mode == Resume::SameCopy) {
            seekFrom = &saved;
        }
        VwSetData(&saved, records.proc);
        const uint32_t seekFailures = file.seekFailures;
        const int16_t sought = VwStreamSeek(records.stream, seekFrom);
        if (sought != 0 && (sought != -1 || file.seekFailures == seekFailures))
            Violation("VwStreamSeek failed though the host's Seek did not");
    }

    // Any block is accepted as SaveData; keep the position so that the document still ends.
    void Mangle(SaveData &s) {
        const uint8_t m = host.mangle;
        uint32_t x = m * 0x9E3779B1u + 7;
        auto next = [&x] { return x = x * 1664525u + 1013904223u; };
        if (m & 1) s.layoutIndex = static_cast<int16_t>(next() >> 16);
        if (m & 2) s.level = static_cast<uint16_t>(next() >> 16);
        if (m & 4) {
            uint8_t *flags = &s.attr2On;
            for (int i = 0; i < 6; ++i) flags[i] = static_cast<uint8_t>(next() >> 24);
        }
        if (m & 8) s.markOpen = static_cast<uint8_t>(next() >> 24);
        if (m & 16) {
            s.lineState = static_cast<uint8_t>(next() >> 24);
            s.dotLine = static_cast<uint8_t>(next() >> 24);
        }
        if (m & 32) {
            s.layoutCount = static_cast<int16_t>(next() >> 16);
            s.reserved = static_cast<uint8_t>(next() >> 24);
        }
        rec.relaxedFrom = rec.calls.size();
    }

    void Convert() {
        for (std::size_t chunk = 0;; ++chunk) {
            if (chunk >= limits.chunks) Violation("more chunks than the linear bound: the host never reaches the end");
            rec.calls.push_back(Call{0, 0, 0, kChunk});
            const std::size_t start = rec.calls.size();
            const std::size_t allocations = qxvw3::testing::Heap().allocations;
            if (VwStreamRead(records.stream, records.proc) != 0) Violation("VwStreamRead returned non-zero");
            if (qxvw3::testing::Heap().allocations != allocations) Violation("VwStreamRead allocated memory");
            // A call returns right after an OutBreak that answered 1; only a paragraph end's
            // OutMark(1) may follow it.
            std::size_t stop = rec.calls.size() - 1;
            if (stop >= start && rec.calls[stop].id == kMark && rec.calls[stop].a == 1) --stop;
            if (stop < start || rec.calls[stop].id != kBreak || rec.calls[stop].c != 1)
                Violation("VwStreamRead returned without an OutBreak that answered 1");
            const Call &last = rec.calls[stop];

            Boundary b{};
            VwGetData(&b.state, records.proc);
            VwStreamTell(records.stream, &b.state); // into a copy: the records are left as they are
            b.breakCalls = rec.breakCalls;
            b.kind2InRow = rec.kind2InRow;
            b.end = rec.calls.size();
            const bool done = last.a == 2 && b.state.linePos > size;
            if (role == Role::Reference) boundaries.push_back(b);
            if (done) return;
            if (role != Role::Reference) {
                if (host.moveBetweenChunks) file.position = file.Elsewhere(static_cast<uint32_t>(chunk) + 3);
                if (role == Role::Subject) SaveAndRestore(chunk);
            }
        }
    }
};

void Compare(const std::vector<Call> &expected, std::size_t from, const std::vector<Call> &got, const char *what) {
    if (expected.size() - from == got.size() && std::equal(got.begin(), got.end(), expected.begin() + static_cast<std::ptrdiff_t>(from)))
        return;
    if (std::getenv("QXVW3_FUZZ_TRACE") != nullptr) {
        std::size_t i = 0;
        while (i < got.size() && from + i < expected.size() && got[i] == expected[from + i]) ++i;
        std::fprintf(stderr, "first difference at call %zu of %zu (expected %zu)\n", i, got.size(), expected.size() - from);
        for (std::size_t k = i > 5 ? i - 5 : 0; k < i + 5; ++k) {
            auto show = [](const std::vector<Call> &v, std::size_t at) {
                if (at >= v.size()) return std::fprintf(stderr, "  --               ");
                return std::fprintf(stderr, "  id %2d: %4d %5d %4d", v[at].id, v[at].a, v[at].b, v[at].c);
            };
            std::fprintf(stderr, "%s#%zu", k == i ? ">" : " ", k);
            show(expected, from + k);
            show(got, k);
            std::fprintf(stderr, "\n");
        }
    }
    Violation(what);
}

} // namespace

void SetInputLabel(const char *label) { inputLabel = label; }

void Violation(const char *what) {
    std::fprintf(stderr, "qxvw3 check failed: %s%s%s\n", what, inputLabel ? " -- input " : "", inputLabel ? inputLabel : "");
    // QXVW3_FUZZ_TRACE=n prints the last n calls of the run being recorded (0 is a call start).
    if (const char *env = std::getenv("QXVW3_FUZZ_TRACE"); env != nullptr && active != nullptr) {
        const std::vector<Call> &calls = active->calls;
        const std::size_t n = std::min<std::size_t>(std::strtoul(env, nullptr, 10), calls.size());
        for (std::size_t i = calls.size() - n; i < calls.size(); ++i)
            std::fprintf(stderr, "  #%zu id %d: %d %d %d\n", i, calls[i].id, calls[i].a, calls[i].b, calls[i].c);
    }
    std::fflush(stderr);
    std::abort();
}

Summary CheckInput(const uint8_t *data, std::size_t size) {
    uint8_t header[kHeaderSize] = {};
    const std::size_t headerBytes = std::min(size, kHeaderSize);
    if (headerBytes > 0) std::memcpy(header, data, headerBytes);
    const Host host = Decode(header);
    const uint8_t *doc = data + headerBytes;
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(size - headerBytes, UINT32_MAX / 256));

    // A fault can make the reader take up to one block from the wrong place, and costs at most one
    // more run of end-of-file breaks; everything else is linear in the document.
    unsigned faults = 0;
    switch (host.fault) {
    case Fault::None: break;
    case Fault::ReadFails: case Fault::ReadEmpty: case Fault::SeekFails: case Fault::Mangle: faults = 1; break;
    default: faults = 2; break;
    }
    const std::size_t effective = std::size_t{n} + 2048 * faults;
    const Limits limits{64 * effective + 64 + (faults + 1) * (host.eofPatience + 1) * 16, effective + 2 + 2 * faults};

    Summary summary;
    summary.documentBytes = n;
    summary.callBound = limits.calls;

    Run reference(host, doc, n, Role::Reference, limits);
    reference.Begin();
    reference.Convert();

    Run subject(host, doc, n, Role::Subject, limits);
    subject.Begin();
    subject.Convert();
    CheckTrace(subject.rec, subject.allowed);
    if (subject.Faulted()) {
        CheckTrace(reference.rec, reference.allowed); // the runs differ: check both
    } else {
        // The layouts of a fresh open over the same file are the same, so the same indents.
        if (subject.allowed != reference.allowed) Violation("a fresh open over the same file found other layouts");
        Compare(reference.rec.calls, 0, subject.rec.calls, "resuming at every chunk boundary sent other calls than continuing");
    }

    if (host.replayFromBoundary && reference.boundaries.size() >= 2) {
        const Boundary &from = reference.boundaries[host.seed % (reference.boundaries.size() - 1)];
        Run replay(host, doc, n, Role::Replay, limits);
        replay.BeginAt(from);
        replay.Convert();
        Compare(reference.rec.calls, from.end, replay.rec.calls, "resuming from a saved boundary in fresh records sent other calls");
    }
    active = nullptr;

    summary.referenceCalls = reference.rec.calls.size();
    summary.subjectCalls = subject.rec.calls.size();
    summary.chunks = reference.boundaries.size();
    return summary;
}

} // namespace qxvw3::fuzz

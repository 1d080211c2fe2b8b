/*
 * Turns what happens in a run into fixed-size events, then counts, compares and prints them. The
 * recorders append to `events` in call order, so an event's index is its place in the run and two
 * logs can be walked in step. FirstDifference yields the index where they part, and Context takes
 * such an index and prints the neighbourhood from both logs, with Describe wording each event.
 * File calls are the exception to the self-contained event: they hold an index into their own
 * log's `fileLines`, so reading one takes the log it came from.
 */
#include "tools/differential/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>

#include "host/lib/driver/routines.h"

namespace qxvw3::differential {

namespace {

const char *EntryName(int32_t id) {
    switch (id) {
    case kAllocProc: return "VwAllocProc";
    case kLocalUp: return "VwLocalUp";
    case kStreamOpen: return "VwStreamOpen";
    case kStreamSection: return "VwStreamSection";
    case kStreamRead: return "VwStreamRead";
    case kStreamTell: return "VwStreamTell";
    case kStreamSeek: return "VwStreamSeek";
    default: return "entry ?";
    }
}

// The 20 bytes copied are exactly v[1] to v[5], the rest of the event after the id; `count` then
// decides how many are printed.
std::string Hex(const Event &e) {
    uint8_t bytes[20];
    std::memcpy(bytes, &e.v[1], sizeof bytes);
    std::string out;
    char two[4];
    for (int i = 0; i < e.count && i < 20; ++i) {
        std::snprintf(two, sizeof two, "%s%02x", i == 0 ? "" : " ", bytes[i]);
        out += two;
    }
    return out;
}

} // namespace

// Five values fit after the id; further ones are dropped, and `count` holds the number kept. Three
// arguments and two user values give a count of 5.
void Log::Out(int32_t id, std::initializer_list<int32_t> args) {
    Event e{EventKind::Out};
    e.v[0] = id;
    int i = 1;
    for (int32_t a : args)
        if (i < 6) e.v[i++] = a;
    e.count = static_cast<uint8_t>(i - 1);
    events.push_back(e);
}

void Log::Entry(EntryId id, int32_t answer, int32_t detail) {
    Event e{EventKind::Entry};
    e.v[0] = id;
    e.v[1] = answer;
    e.v[2] = detail;
    events.push_back(e);
}

void Log::Bytes(BytesId id, const void *bytes, std::size_t count) {
    Event e{EventKind::Bytes};
    e.v[0] = id;
    // The cap keeps the copy inside v[1] to v[5]. Bytes past a shorter count stay zero from the
    // initializer, so equal inputs give events that compare equal.
    count = std::min<std::size_t>(count, 20);
    std::memcpy(&e.v[1], bytes, count);
    e.count = static_cast<uint8_t>(count);
    events.push_back(e);
}

void Log::Note(NoteId id, int32_t a, int32_t b) {
    Event e{EventKind::Note};
    e.v[0] = id;
    e.v[1] = a;
    e.v[2] = b;
    events.push_back(e);
}

Counts &Counts::operator+=(const Counts &other) {
    outputCalls += other.outputCalls;
    fileCalls += other.fileCalls;
    saveData += other.saveData;
    events += other.events;
    return *this;
}

Counts CountOf(const Log &log) {
    Counts counts;
    // This total takes in every kind of event, so it can exceed the sum of the other three
    // counters.
    counts.events = log.events.size();
    for (const Event &e : log.events) {
        if (e.kind == EventKind::Out)
            ++counts.outputCalls;
        else if (e.kind == EventKind::FileCall)
            ++counts.fileCalls;
        else if (e.kind == EventKind::Bytes && e.v[0] == kSaveData)
            ++counts.saveData;
    }
    return counts;
}

std::string Describe(const Log &log, std::size_t index) {
    // An index equal to the size is a normal request: FirstDifference returns it when this log is
    // the shorter one.
    if (index >= log.events.size()) return "(end of the log)";
    const Event &e = log.events[index];
    std::ostringstream out;
    switch (e.kind) {
    case EventKind::Out: {
        const std::string_view name = host::routines::NameOf(e.v[0]);
        if (!name.empty())
            out << name;
        else
            out << "routine id " << e.v[0];
        // The arguments, then the two user values.
        const int own = e.count >= 2 ? e.count - 2 : 0;
        // With a count of 5, `own` is 3: v[1] to v[3] print as signed arguments, v[4] and v[5] as
        // unsigned user values, so a stored -1 there shows as 4294967295.
        for (int i = 1; i <= own; ++i) out << ' ' << e.v[i];
        out << "   (user " << static_cast<uint32_t>(e.v[own + 1]) << ", " << static_cast<uint32_t>(e.v[own + 2]) << ")";
        break;
    }
    case EventKind::FileCall:
        out << "file: "
            << (e.v[0] >= 0 && static_cast<std::size_t>(e.v[0]) < log.fileLines.size() ? log.fileLines[e.v[0]]
                                                                                       : std::string("?"));
        break;
    case EventKind::ReadInto: out << "file: Read into the stream record at offset " << e.v[0]; break;
    case EventKind::Entry:
        out << EntryName(e.v[0]) << " -> " << e.v[1];
        if (e.v[0] == kStreamRead)
            out << "   (chunk " << e.v[2] << ")";
        else if (e.v[0] == kStreamTell)
            out << "   (position " << static_cast<uint32_t>(e.v[2]) << ")";
        else if (e.v[0] == kStreamSeek)
            out << "   (to " << static_cast<uint32_t>(e.v[2]) << ")";
        else if (e.v[0] == kAllocProc || e.v[0] == kLocalUp)
            out << (e.v[2] ? "   (a record)" : "   (null)");
        break;
    case EventKind::Bytes:
        out << (e.v[0] == kSaveData ? "SaveData " : e.v[0] == kFileInfo ? "FileInfo " : "info ") << Hex(e);
        break;
    case EventKind::Note:
        switch (e.v[0]) {
        case kResumeSame: out << "host: restore into the same records, saved after chunk " << e.v[1]; break;
        case kResumeFresh: out << "host: restore into fresh records, saved after chunk " << e.v[1]; break;
        case kReopen: out << "host: VwStreamOpen again, then restore, saved after chunk " << e.v[1]; break;
        case kMoveFile: out << "host: file moved to " << static_cast<uint32_t>(e.v[1]); break;
        case kEnd: out << "host: end of the document after " << e.v[1] << " chunks"; break;
        case kLimit: out << "host: run cut at the driver's bound after " << e.v[1] << " chunks"; break;
        case kNoRecords: out << "host: no records"; break;
        default: out << "host: note " << e.v[0]; break;
        }
        break;
    }
    return out.str();
}

std::size_t FirstDifference(const Log &a, const Log &b) {
    const std::size_t n = std::min(a.events.size(), b.events.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Event &x = a.events[i];
        const Event &y = b.events[i];
        // Indexes into `fileLines` belong to each log, so the texts are compared instead of the
        // numbers. Both indexes must be valid here, as they are not checked.
        if (x.kind == EventKind::FileCall && y.kind == EventKind::FileCall) {
            if (a.fileLines[x.v[0]] != b.fileLines[y.v[0]]) return i;
            continue;
        }
        // Compares kind, count and all six values, including slots the kind leaves unused, which
        // therefore have to stay zero.
        if (!(x == y)) return i;
    }
    // When one log is a prefix of the other, the difference is the first index the shorter one
    // lacks: 10 and 12 events give 10.
    return a.events.size() == b.events.size() ? std::string::npos : n;
}

std::string Context(const Log &baseline, const Log &current, std::size_t index, std::size_t before, std::size_t after) {
    std::ostringstream out;
    // Tested before subtracting because the type is unsigned; index 5 with 12 before starts at 0
    // instead of wrapping round.
    const std::size_t from = index > before ? index - before : 0;
    auto show = [&](const char *title, const Log &log) {
        out << title << " (" << log.events.size() << " events):\n";
        // Index 40 with the default 12 and 6 covers indexes 28 to 46, printed as 29 to 47 since
        // the shown numbers count from 1.
        for (std::size_t i = from; i < std::min(log.events.size(), index + after + 1); ++i)
            out << (i == index ? "  >> " : "     ") << i + 1 << ": " << Describe(log, i) << "\n";
        // A log that ended before the index still gets a marked line, so the reader sees which
        // side stopped.
        if (index >= log.events.size()) out << "  >> " << index + 1 << ": " << Describe(log, index) << "\n";
    };
    show("baseline", baseline);
    show("current", current);
    return out.str();
}

} // namespace qxvw3::differential

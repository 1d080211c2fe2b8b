// A host that converts one document with a chosen break policy and, optionally, saves and restores
// the conversion state at every chunk boundary. Its trace is the recording host's, with
// "--- chunk" between VwStreamRead calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qxvw3::testing::format {

// How the host answers OutBreak. Breaks are numbered from 1 in the order they are made.
struct Breaks {
    enum class Kind {
        Always,   // 1 to every break: one chunk per break
        AtEnd,    // 0, except to the kind-2 break at the end of the file: one chunk for everything
        List,     // answers[k-1] for the k-th break, 1 once the list is used up
        EveryNth, // 1 to every n-th break
        Random,   // a fixed pseudo-random answer per break number and seed
    };
    Kind kind = Kind::Always;
    std::vector<int16_t> answers;
    uint64_t n = 1;
    uint64_t seed = 0;

    static Breaks Always() { return {}; }
    static Breaks AtEnd() { return {Kind::AtEnd, {}, 1, 0}; }
    static Breaks List(std::vector<int16_t> a) { return {Kind::List, std::move(a), 1, 0}; }
    static Breaks EveryNth(uint64_t n) { return {Kind::EveryNth, {}, n, 0}; }
    static Breaks Random(uint64_t seed) { return {Kind::Random, {}, 1, seed}; }

    // The answer to the call-th break of this kind; atEnd: the stream stands past the last byte.
    int16_t Answer(int32_t breakKind, uint64_t call, bool atEnd) const;
    std::string Name() const;
};

enum class Resume {
    None,         // the host only calls VwStreamRead
    SameRecords,  // save, scribble over the state, restore into the same records
    FreshRecords, // save, then restore into a new ProcData and LocalStream opened on the same file
};

struct RunOptions {
    Breaks breaks;
    Resume resume = Resume::None;
    // After every OutBreak line, a line "State pos P linePos L layoutIndex I lineState S dotLine D"
    // taken while the break is being answered; pos is "end" past the last byte.
    bool showState = false;
    int maxCalls = 1000000;
};

struct RunResult {
    std::vector<std::string> trace;
    bool finished = false;        // the end-of-file break was answered 1
    int readCalls = 0;
    std::vector<std::string> faults; // host-side observations that are wrong whatever the trace
};

RunResult Convert(const std::vector<uint8_t> &document, const RunOptions &options);

// The continuous trace turned into what a host that stops at the breaks `stopAt` answers 1 to
// must see: after each such break a new call, which first sends the attributes that are on, the
// margins, the current indents and the level again. The mark that a paragraph end closes stays
// with the break; the indents a layout directive sends after its break move into the new call's
// start. At the end of the file the break is repeated until the policy answers 1.
std::vector<std::string> ChunkedFromContinuous(const std::vector<std::string> &continuous, const Breaks &stopAt);

// A short report of where two traces first differ, with a few lines of context.
std::string DescribeDifference(const std::vector<std::string> &expected, const std::vector<std::string> &actual);

} // namespace qxvw3::testing::format

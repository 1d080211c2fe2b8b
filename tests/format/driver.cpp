/*
 * Plays the host for one document in memory: it answers each break by a policy and records the
 * output calls as lines of text. Convert opens the records and calls VwStreamRead until the break
 * at the end of the file is answered 1 or maxCalls is used up. Between calls it can save the state
 * and restore it. The break callback reads the same `records` variable that the loop replaces, so
 * it follows a change of records. ChunkedFromContinuous converts nothing: it derives a stopping
 * host's trace from an uninterrupted one, using the same Breaks::Answer and the same numbering
 * from 1.
 */
#include "tests/format/driver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "interface/proc_data.h"
#include "tests/support/test_heap.h"
#include "tests/support/test_host.h"
#include "tests/support/trace_diff.h"

namespace qxvw3::testing::format {

namespace {

uint64_t Mix(uint64_t x) { // splitmix64: the answer depends on the break number only
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint32_t Position(LocalStream *stream) {
    uint32_t pos = 0;
    VwStreamTell(stream, &pos);
    return pos;
}

// Open fills both pointers and Close releases both, then sets them to null.
struct Records {
    ProcData *proc = nullptr;
    LocalStream *stream = nullptr;
};

// Opens a document the way a host does. Returns a fault text, empty when all went as it should.
std::string Open(MemoryFile &file, Recorder &recorder, Records &records) {
    records.proc = VwAllocProc();
    VwLocalUp(file.host(), &records.stream, records.proc);
    recorder.Register(records.proc);
    // Both counts are taken after the records are set up and registered, so a change can only come
    // from VwStreamOpen.
    const std::size_t callsBefore = recorder.calls.size();
    const std::size_t allocationsBefore = Heap().allocations;
    FileInfo info{};
    const int16_t result = VwStreamOpen(records.stream, nullptr, nullptr, &info, records.proc);
    std::string fault;
    if (result != 0) fault += "VwStreamOpen answered " + std::to_string(result) + "; ";
    if (recorder.calls.size() != callsBefore) fault += "VwStreamOpen called an output routine; ";
    if (Heap().allocations != allocationsBefore) fault += "VwStreamOpen allocated; ";
    if (Position(records.stream) != 0) fault += "VwStreamOpen left the stream away from 0; ";
    return fault;
}

// The stream goes down before its ProcData is freed. The host file handed back needs no care here,
// as it belongs to the MemoryFile in Convert, which outlives the records.
void Close(Records &records) {
    HostFile *back = nullptr;
    VwLocalDown(records.stream, &back);
    VwFreeProc(records.proc);
    records = {};
}

} // namespace

int16_t Breaks::Answer(int32_t breakKind, uint64_t call, bool atEnd) const {
    switch (kind) {
    case Kind::Always: return 1;
    case Kind::AtEnd: return breakKind == 2 && atEnd ? 1 : 0;
    // Break numbers start at 1; a call of 0 would index outside the list. With the answers 0 1,
    // breaks 1, 2 and 3 get 0, 1 and 1.
    case Kind::List: return call <= answers.size() ? answers[call - 1] : int16_t{1};
    // n must not be 0. With n = 3 the breaks 3, 6, 9 and so on are answered 1.
    case Kind::EveryNth: return call % n == 0 ? 1 : 0;
    // Stops when the two low bits of the mixed value are zero, about one break in four.
    case Kind::Random: return (Mix(seed * 1000003u + call) & 3) == 0 ? 1 : 0;
    }
    return 1;
}

std::string Breaks::Name() const {
    switch (kind) {
    case Kind::Always: return "every break";
    case Kind::AtEnd: return "end of file only";
    case Kind::List: return "answer list";
    case Kind::EveryNth: return "every " + std::to_string(n) + ". break";
    case Kind::Random: return "random, seed " + std::to_string(seed);
    }
    return "?";
}

RunResult Convert(const std::vector<uint8_t> &document, const RunOptions &options) {
    RunResult result;
    MemoryFile file(document);
    file.logging = false;
    Recorder recorder;
    Records records;
    const uint32_t size = static_cast<uint32_t>(document.size());

    recorder.onBreak = [&](int32_t kind, uint64_t call) -> int16_t {
        const uint32_t pos = Position(records.stream);
        // Having read the last byte is not yet the end: in a document of 3 bytes position 3 does
        // not count, position 4 does.
        const bool atEnd = pos > size;
        const int16_t answer = options.breaks.Answer(kind, call, atEnd);
        if (options.showState) {
            const SaveData &s = records.proc->save;
            std::ostringstream line;
            line << "State pos " << (atEnd ? std::string("end") : std::to_string(pos)) << " linePos " << s.linePos
                 << " layoutIndex " << s.layoutIndex << " lineState " << int{s.lineState} << " dotLine "
                 << int{s.dotLine};
            recorder.calls.push_back(line.str());
        }
        if (kind == 2 && atEnd && answer == 1) result.finished = true;
        return answer;
    };

    if (std::string fault = Open(file, recorder, records); !fault.empty()) result.faults.push_back(fault);

    for (int n = 0; n < options.maxCalls && !result.finished; ++n) {
        // The separator goes in before every call but the first, so a trace neither starts nor
        // ends with it.
        if (n > 0) recorder.calls.push_back("--- chunk");
        const std::size_t allocationsBefore = Heap().allocations;
        const int16_t answer = VwStreamRead(records.stream, records.proc);
        ++result.readCalls;
        if (answer != 0) result.faults.push_back("VwStreamRead answered " + std::to_string(answer));
        if (Heap().allocations != allocationsBefore) result.faults.push_back("VwStreamRead allocated");
        if (result.finished || options.resume == Resume::None) continue;

        // Save the way a host does after a chunk: the position into linePos, then the 20 bytes.
        std::array<uint8_t, VW_SAVEDATA_SIZE> saved{};
        // The tell must come before VwGetData, or the saved bytes would carry an old linePos.
        VwStreamTell(records.stream, records.proc);
        VwGetData(saved.data(), records.proc);

        if (options.resume == Resume::SameRecords) {
            // Scribble over state and position so that only a true restore gives the same output.
            std::array<uint8_t, VW_SAVEDATA_SIZE> junk;
            junk.fill(0xA5);
            // The first four bytes are the position. Zero keeps the scribbled state seekable,
            // while 0xA5A5A5A5 would lie far outside the document.
            const uint32_t elsewhere = 0;
            std::memcpy(junk.data(), &elsewhere, sizeof elsewhere);
            VwSetData(junk.data(), records.proc);
            VwStreamSeek(records.stream, records.proc);
            VwSetData(saved.data(), records.proc);
            if (VwStreamSeek(records.stream, records.proc) != 0) result.faults.push_back("VwStreamSeek failed");
        } else {
            // The layout table is not among the saved bytes; the pre-scan in Open builds it again
            // for the new ProcData. The old records are closed before their pointers are
            // overwritten.
            Records fresh;
            if (std::string fault = Open(file, recorder, fresh); !fault.empty()) result.faults.push_back(fault);
            Close(records);
            records = fresh;
            VwSetData(saved.data(), records.proc);
            if (VwStreamSeek(records.stream, records.proc) != 0) result.faults.push_back("VwStreamSeek failed");
        }
    }
    if (recorder.userMismatch) result.faults.push_back("an output routine got the wrong user values");
    Close(records);
    result.trace = std::move(recorder.calls);
    return result;
}

std::vector<std::string> ChunkedFromContinuous(const std::vector<std::string> &continuous, const Breaks &stopAt) {
    // The state a new call re-sends, followed through the continuous trace.
    constexpr std::array<int, 6> kAttrOrder = {2, 12, 4, 11, 10, 8};
    // Indexed by attribute number, the highest being 12, hence 13 places.
    std::array<bool, 13> attrOn{};
    std::string indents = "OutIndents 0 2880 0";
    std::string level = "OutLevel 0";
    auto follow = [&](const std::string &line) {
        int attr = 0, state = 0;
        if (std::sscanf(line.c_str(), "OutAttr %d %d", &attr, &state) == 2 && attr >= 0 && attr < 13)
            attrOn[attr] = state != 0;
        else if (line.rfind("OutIndents ", 0) == 0) indents = line;
        else if (line.rfind("OutLevel ", 0) == 0) level = line;
    };

    std::vector<std::string> out;
    uint64_t breakNumber = 0;
    for (std::size_t i = 0; i < continuous.size(); ++i) {
        const std::string &line = continuous[i];
        out.push_back(line);
        follow(line);
        if (line.rfind("OutBreak ", 0) != 0) continue;
        // Counts as the recorder does, so that both sides ask the policy about the same break.
        ++breakNumber;
        if (i + 1 == continuous.size()) {
            // The end of the file: the host is asked again until it answers 1.
            while (stopAt.Answer(2, breakNumber, true) != 1) {
                // The repeats stay in the same call, without a separator. If the last break is
                // number 4 and every third is answered 1, numbers 4 and 5 get 0 and 6 gets 1,
                // which makes three equal lines.
                out.push_back(line);
                ++breakNumber;
            }
            break;
        }
        // Kind 0 can stand for any break here, since Answer looks at the kind only together with
        // atEnd.
        if (stopAt.Answer(0, breakNumber, false) != 1) continue;
        // Reading one line ahead is in range because the last line has left the loop above.
        // Advancing i keeps the mark from being added again.
        if (continuous[i + 1] == "OutMark 1") out.push_back(continuous[++i]);
        out.push_back("--- chunk");
        // These indents are only noted, not added: they go out once, below, among the lines that
        // start the new call.
        if (i + 1 < continuous.size() && continuous[i + 1].rfind("OutIndents ", 0) == 0) follow(continuous[++i]);
        for (int attr : kAttrOrder)
            if (attrOn[attr]) out.push_back("OutAttr " + std::to_string(attr) + " 1");
        out.push_back("OutMargins 0 12240");
        out.push_back(indents);
        out.push_back(level);
    }
    return out;
}

std::string DescribeDifference(const std::vector<std::string> &expected, const std::vector<std::string> &actual) {
    return DescribeTraceDifference(expected, actual);
}

} // namespace qxvw3::testing::format

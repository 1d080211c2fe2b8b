/*
 * Runs an in-memory document through the module with output routines that just count, and supplies
 * two plain read loops to time it against. Open comes first and stores the state that Rewind puts
 * back; Convert and ConvertResuming then read chunk by chunk until a kind-2 break leaves the
 * position past the file's length. The counters and lastBreakKind belong to the whole process, so
 * conversions of two documents must not overlap.
 */
#include "bench/bench_host.h"

#include <cstring>

#include "input/local_stream.h"
#include "interface/proc_data.h"

namespace qxvw3::bench {

namespace {

constexpr uint32_t kBlock = 2048;

CallCounts counts;

int16_t CountChar(int16_t, uint32_t, uint32_t) { return ++counts.chars, 0; }
int16_t CountCharKind(int16_t, int32_t, uint32_t, uint32_t) { return ++counts.charKinds, 0; }
int16_t CountSpecial(int32_t, int32_t, uint32_t, uint32_t) { return ++counts.specials, 0; }
int16_t CountAttr(int32_t, int32_t, uint32_t, uint32_t) { return ++counts.attrs, 0; }
int16_t CountMark(int32_t, uint32_t, uint32_t) { return ++counts.marks, 0; }
int16_t CountIndents(int32_t, int32_t, int32_t, uint32_t, uint32_t) { return ++counts.indents, 0; }
int16_t CountMargins(int32_t, int32_t, uint32_t, uint32_t) { return ++counts.margins, 0; }
// The kind of the latest break: the end of the document is a kind-2 stop past its length.
int32_t lastBreakKind = 0;
// Yields 1 for a break of any kind, where the other routines yield 0. The comma expression stores
// the kind first, and the end tests read it once VwStreamRead returns.
int16_t CountBreak(int32_t kind, int32_t, uint32_t, uint32_t) { return lastBreakKind = kind, ++counts.breaks, 1; }
int16_t CountSection(int32_t, uint32_t, uint32_t) { return ++counts.sections, 0; }
int16_t CountLevel(int32_t, uint32_t, uint32_t) { return ++counts.levels, 0; }

template <typename Routine> void Register(ProcData *proc, int16_t id, Routine routine) {
    // The cast drops the signature, so the compiler cannot catch an id paired with the wrong
    // routine; a call through a mismatched type is undefined.
    VwSetSoRtn(id, reinterpret_cast<VwOutRoutine>(routine), proc);
}

// Read once per call, so the compiler can neither inline nor hoist the baseline's call.
VwOutChar volatile baselineChar = &CountChar;

} // namespace

MemoryHostFile::MemoryHostFile(const std::vector<uint8_t> &bytes)
    : MemoryFile(bytes.data(), static_cast<uint32_t>(bytes.size())) {
    logging = false;
}

uint64_t CallCounts::Total() const {
    return chars + charKinds + specials + attrs + marks + indents + margins + breaks + sections + levels;
}

CallCounts &Counts() { return counts; }
void ResetCounts() { counts = CallCounts{}; }

OpenDocument::OpenDocument(MemoryHostFile *file) : file_(file) {
    file_->position = 0;
    proc_ = VwAllocProc();
    VwLocalUp(file_->host(), &stream_, proc_);
    Register(proc_, VW_OUT_CHAR, &CountChar);
    Register(proc_, VW_OUT_CHAR_KIND, &CountCharKind);
    Register(proc_, VW_OUT_SPECIAL, &CountSpecial);
    Register(proc_, VW_OUT_ATTR, &CountAttr);
    Register(proc_, VW_OUT_MARK, &CountMark);
    Register(proc_, VW_OUT_INDENTS, &CountIndents);
    Register(proc_, VW_OUT_MARGINS, &CountMargins);
    Register(proc_, VW_OUT_BREAK, &CountBreak);
    Register(proc_, VW_OUT_SECTION, &CountSection);
    Register(proc_, VW_OUT_LEVEL, &CountLevel);
    VwSetUser(1, 2, proc_);
}

OpenDocument::~OpenDocument() {
    HostFile *file = nullptr;
    // The stream goes down before the proc it was set up with is freed. The document does not own
    // the file, so the pointer is dropped.
    VwLocalDown(stream_, &file);
    VwFreeProc(proc_);
}

void OpenDocument::Open() {
    VwStreamOpen(stream_, nullptr, nullptr, &info_, proc_);
    VwGetData(&start_, proc_);
}

void OpenDocument::Rewind() {
    // Needs an earlier Open, since start_ holds no saved state before it.
    VwSetData(&start_, proc_);
    VwStreamSeek(stream_, &start_);
}

// The end of the file was read once a kind-2 break stops with the position past the length; a
// page break that ends the file stops at the length, and a paragraph end just before the end
// reads past it but stops at a kind-1 break.
bool OpenDocument::AtEnd() {
    uint32_t position = 0;
    VwStreamTell(stream_, &position);
    return lastBreakKind == 2 && position > file_->size();
}

uint64_t OpenDocument::Convert() {
    VwStreamSection(stream_, proc_);
    uint64_t calls = 0;
    // The test follows the read because lastBreakKind describes the latest one; even an empty file
    // costs one call.
    do {
        VwStreamRead(stream_, proc_);
        ++calls;
    } while (!AtEnd());
    return calls;
}

uint64_t OpenDocument::ConvertResuming() {
    VwStreamSection(stream_, proc_);
    uint64_t calls = 0;
    for (;;) {
        VwStreamRead(stream_, proc_);
        ++calls;
        SaveData saved;
        VwGetData(&saved, proc_);
        VwStreamTell(stream_, &saved);
        // AtEnd's test on the saved record, made before the restore. With 100 bytes, a kind-2 stop
        // at 100 continues and one at 101 ends.
        if (lastBreakKind == 2 && saved.linePos > file_->size()) return calls;
        VwSetData(&saved, proc_);
        VwStreamSeek(stream_, &saved);
    }
}

uint64_t BaselineOpen(MemoryHostFile *file) {
    HostFile *host = file->host();
    file->position = 0;
    uint8_t buffer[kBlock];
    uint32_t got = 0;
    uint64_t found = 0;
    // A failed read ends the loop just as the end of the file does. The search covers got bytes,
    // as the last block can be short: 5000 bytes come as 2048, 2048 and 904.
    while (host->Read(host, buffer, kBlock, &got) == 0 && got > 0)
        if (std::memchr(buffer, 250, got) != nullptr) ++found;
    return found;
}

uint64_t BaselineConvert(MemoryHostFile *file) {
    HostFile *host = file->host();
    file->position = 0;
    uint8_t buffer[kBlock];
    uint32_t got = 0;
    uint64_t calls = 0;
    while (host->Read(host, buffer, kBlock, &got) == 0 && got > 0) {
        for (uint32_t i = 0; i < got; ++i) {
            const VwOutChar routine = baselineChar;
            // This lands in CountChar, so a baseline run raises counts.chars too.
            routine(buffer[i], 1, 2);
        }
        calls += got;
    }
    return calls;
}

std::size_t ProcDataBytes() { return sizeof(ProcData); }
std::size_t LocalStreamBytes() { return sizeof(LocalStream); }

} // namespace qxvw3::bench

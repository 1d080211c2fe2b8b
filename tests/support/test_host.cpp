#include "tests/support/test_host.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qxvw3::testing {

namespace {

MemoryFile *Self(HostFile *file) { return reinterpret_cast<MemoryFile *>(file); }

int32_t MemRead(HostFile *file, void *buffer, uint32_t count, uint32_t *got) {
    MemoryFile *f = Self(file);
    ++f->reads;
    if (f->failRead != 0 && f->reads == f->failRead) {
        if (f->logging) f->log.push_back("Read " + std::to_string(count) + " -> fail");
        return 1;
    }
    uint32_t n = 0;
    if (f->position < f->bytes.size()) n = std::min<uint32_t>(count, f->bytes.size() - f->position);
    if (f->shortRead != 0) n = std::min(n, f->shortRead);
    if (n > 0) std::memcpy(buffer, f->bytes.data() + f->position, n);
    f->position += n;
    *got = n;
    if (f->logging) f->log.push_back("Read " + std::to_string(count) + " -> " + std::to_string(n));
    return 0;
}

int32_t MemSeek(HostFile *file, int32_t origin, uint32_t position) {
    MemoryFile *f = Self(file);
    ++f->seeks;
    const bool fail = f->failSeek != 0 && f->seeks == f->failSeek;
    if (f->logging)
        f->log.push_back("Seek " + std::to_string(origin) + " " + std::to_string(position) + " -> " +
                         (fail ? "fail" : "0"));
    if (fail) return 1;
    if (origin == 0) f->position = position;
    else if (origin == 2) f->position = static_cast<uint32_t>(f->bytes.size()) + position;
    else if (origin == 1) f->position += position;
    return 0;
}

int32_t MemTell(HostFile *file, uint32_t *position) {
    MemoryFile *f = Self(file);
    ++f->tells;
    const bool fail = f->failTell != 0 && f->tells == f->failTell;
    if (f->logging) f->log.push_back(std::string("Tell -> ") + (fail ? "fail" : std::to_string(f->position)));
    if (fail) return 1;
    *position = f->position;
    return 0;
}

// Recorders by handle. Handle 0 is never given out, so a routine called with user values that
// were never set is noticed.
std::mutex registryLock;
std::vector<Recorder *> registry{nullptr};

Recorder *Find(uint32_t user1) {
    std::lock_guard<std::mutex> lock(registryLock);
    return user1 < registry.size() ? registry[user1] : nullptr;
}

void Record(uint32_t user1, uint32_t user2, std::string line) {
    Recorder *r = Find(user1);
    if (r == nullptr) return;
    if (user2 != r->expectUser2) r->userMismatch = true;
    r->calls.push_back(std::move(line));
}

std::string Line(const char *name, std::initializer_list<long long> args) {
    std::string line = name;
    for (long long a : args) line += " " + std::to_string(a);
    return line;
}

int16_t OnChar(int16_t c, uint32_t u1, uint32_t u2) { Record(u1, u2, Line("OutChar", {c})); return 0; }
int16_t OnCharKind(int16_t c, int32_t kind, uint32_t u1, uint32_t u2) {
    Record(u1, u2, Line("OutCharKind", {c, kind}));
    return 0;
}
int16_t OnSpecial(int32_t kind, int32_t count, uint32_t u1, uint32_t u2) {
    Record(u1, u2, Line("OutSpecial", {kind, count}));
    return 0;
}
int16_t OnAttr(int32_t attr, int32_t state, uint32_t u1, uint32_t u2) {
    Record(u1, u2, Line("OutAttr", {attr, state}));
    return 0;
}
int16_t OnMark(int32_t kind, uint32_t u1, uint32_t u2) { Record(u1, u2, Line("OutMark", {kind})); return 0; }
int16_t OnIndents(int32_t l, int32_t r, int32_t f, uint32_t u1, uint32_t u2) {
    Record(u1, u2, Line("OutIndents", {l, r, f}));
    return 0;
}
int16_t OnMargins(int32_t l, int32_t r, uint32_t u1, uint32_t u2) {
    Record(u1, u2, Line("OutMargins", {l, r}));
    return 0;
}
int16_t OnBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2) {
    Record(u1, u2, Line("OutBreak", {kind, zero}));
    Recorder *r = Find(u1);
    if (r == nullptr) return 1;
    ++r->breakCalls;
    r->lastBreakKind = kind;
    return r->onBreak ? r->onBreak(kind, r->breakCalls) : int16_t{1};
}
int16_t OnSection(int32_t kind, uint32_t u1, uint32_t u2) { Record(u1, u2, Line("OutSection", {kind})); return 0; }
int16_t OnLevel(int32_t level, uint32_t u1, uint32_t u2) { Record(u1, u2, Line("OutLevel", {level})); return 0; }

template <typename F> VwOutRoutine Generic(F f) { return reinterpret_cast<VwOutRoutine>(f); }

} // namespace

MemoryFile::MemoryFile(std::vector<uint8_t> content) : bytes(std::move(content)) {
    base.unused1 = nullptr;
    base.Read = &MemRead;
    base.unused3 = nullptr;
    base.Seek = &MemSeek;
    base.Tell = &MemTell;
}

std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

Recorder::Recorder() {
    std::lock_guard<std::mutex> lock(registryLock);
    handle_ = static_cast<uint32_t>(registry.size());
    registry.push_back(this);
}

Recorder::~Recorder() {
    std::lock_guard<std::mutex> lock(registryLock);
    registry[handle_] = nullptr;
}

void Recorder::Register(ProcData *proc, uint32_t user2) {
    VwSetSoRtn(VW_OUT_CHAR, Generic(&OnChar), proc);
    VwSetSoRtn(VW_OUT_CHAR_KIND, Generic(&OnCharKind), proc);
    VwSetSoRtn(VW_OUT_SPECIAL, Generic(&OnSpecial), proc);
    VwSetSoRtn(VW_OUT_ATTR, Generic(&OnAttr), proc);
    VwSetSoRtn(VW_OUT_MARK, Generic(&OnMark), proc);
    VwSetSoRtn(VW_OUT_INDENTS, Generic(&OnIndents), proc);
    VwSetSoRtn(VW_OUT_MARGINS, Generic(&OnMargins), proc);
    VwSetSoRtn(VW_OUT_BREAK, Generic(&OnBreak), proc);
    VwSetSoRtn(VW_OUT_SECTION, Generic(&OnSection), proc);
    VwSetSoRtn(VW_OUT_LEVEL, Generic(&OnLevel), proc);
    expectUser2 = user2;
    VwSetUser(handle_, user2, proc);
}

Document::Document(std::vector<uint8_t> content) : file(std::move(content)) {
    proc = VwAllocProc();
    VwLocalUp(file.host(), &stream, proc);
    recorder.Register(proc);
    VwStreamOpen(stream, nullptr, nullptr, &info, proc);
}

Document::~Document() {
    HostFile *back = nullptr;
    if (stream != nullptr) VwLocalDown(stream, &back);
    VwFreeProc(proc);
}

bool Document::AtEnd() const {
    uint32_t pos = 0;
    VwStreamTell(stream, &pos);
    return recorder.lastBreakKind == 2 && pos > file.bytes.size();
}

int Document::ConvertAll(int maxCalls) {
    int n = 0;
    while (n < maxCalls) {
        if (n > 0) recorder.calls.push_back("--- chunk");
        VwStreamRead(stream, proc);
        ++n;
        if (AtEnd()) break;
    }
    return n;
}

std::vector<std::string> Trace(const std::vector<uint8_t> &content) {
    Document doc(content);
    doc.ConvertAll();
    return doc.recorder.calls;
}

std::string Join(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\n";
    return out;
}

} // namespace qxvw3::testing

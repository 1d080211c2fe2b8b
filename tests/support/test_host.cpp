/*
 * Opens an in-memory document against the linked module and converts it chunk by chunk while the
 * recorder collects the output calls. The constructor gets the ProcData first, since making the
 * stream and registering both need it. ConvertAll then reads until AtEnd, and Trace hands back the
 * recorded calls.
 */
#include "tests/support/test_host.h"

namespace qxvw3::testing {

std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

// The module is linked into the test: register through its own entry points.
void Recorder::Register(ProcData *proc, uint32_t user2) { Register(proc, &VwSetSoRtn, &VwSetUser, user2); }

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
    return recorder.lastBreakKind == 2 && pos > file.size();
}

int Document::ConvertAll(int maxCalls) {
    int n = 0;
    while (n < maxCalls) {
        if (n > 0) recorder.Chunk();
        VwStreamRead(stream, proc);
        // The call that reached the end counts too: a document finished in its third chunk returns
        // 3.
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

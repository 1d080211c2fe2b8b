// Replays fuzz inputs through the same checks as the fuzzer, without libFuzzer: each argument is
// a file or a folder of files. Prints one line per input and a summary; any violation aborts.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/replay_inputs.h"

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    const std::vector<fs::path> inputs = qxvw3::fuzz::ReplayInputs(argc, argv);
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }

    double worst = 0; // output calls per document byte, the most seen
    std::size_t calls = 0;
    for (const fs::path &path : inputs) {
        const std::vector<uint8_t> bytes = qxvw3::fuzz::ReadInput(path);
        const std::string label = path.string();
        qxvw3::fuzz::SetInputLabel(label.c_str());
        const qxvw3::fuzz::Summary s = qxvw3::fuzz::CheckInput(bytes.data(), bytes.size());
        const double ratio = static_cast<double>(s.subjectCalls) / static_cast<double>(s.documentBytes + 1);
        worst = std::max(worst, ratio);
        calls += s.referenceCalls + s.subjectCalls;
        std::printf("ok %s: %zu bytes, %zu chunks, %zu calls (bound %zu)\n", path.filename().c_str(), s.documentBytes,
                    s.chunks, s.subjectCalls, s.callBound);
    }
    qxvw3::fuzz::SetInputLabel(nullptr);
    std::printf("%zu inputs replayed, %zu output calls checked, at most %.2f calls per document byte\n", inputs.size(),
                calls, worst);
    std::printf("%zu passed, 0 failed\n", inputs.size());
    return 0;
}

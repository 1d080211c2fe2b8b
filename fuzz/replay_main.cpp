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

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        if (fs::is_directory(arg)) {
            for (const fs::directory_entry &e : fs::directory_iterator(arg))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else {
            inputs.push_back(arg);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }

    double worst = 0; // output calls per document byte, the most seen
    std::size_t calls = 0;
    for (const fs::path &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

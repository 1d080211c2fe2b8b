// Replays inputs through the writers' fuzz checks without libFuzzer: each argument is a file or
// a folder of files. Any broken promise aborts; the summary counts the inputs.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/replay_inputs.h"
#include "fuzz/writers_harness.h"

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    const std::vector<fs::path> inputs = qxvw3::fuzz::ReplayInputs(argc, argv);
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s FILE-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    for (const fs::path &path : inputs) {
        const std::vector<uint8_t> bytes = qxvw3::fuzz::ReadInput(path);
        // Every input under every choice of options.
        std::vector<uint8_t> input(bytes.size() + 1);
        std::copy(bytes.begin(), bytes.end(), input.begin() + 1);
        for (int options = 0; options < 16; ++options) {
            input[0] = static_cast<uint8_t>(options);
            qxvw3::fuzz::CheckWriters(input.data(), input.size());
        }
    }
    std::printf("writers: %zu inputs, 16 option sets each, every check passed\n", inputs.size());
    return 0;
}

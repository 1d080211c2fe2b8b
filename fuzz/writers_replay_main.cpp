// Replays inputs through the writers' fuzz checks without libFuzzer: each argument is a file or
// a folder of files. Any broken promise aborts; the summary counts the inputs.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/writers_harness.h"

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
    for (const fs::path &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

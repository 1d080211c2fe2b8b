// Documents made of the format's worst cases, each some 40 KB: every one converts to its end with
// output calls, chunks and host Reads bounded linearly in its length, also when the host lets the
// end of the file repeat its break.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_host.h"

using namespace qxvw3::testing;

namespace {

// Appends whole pieces until the text holds at least length bytes, so the result can run over by
// up to one piece less a byte: the 17-byte layout directive with its empty lines takes 2353
// copies, 40001 bytes. An empty piece would loop forever.
std::string Repeat(const std::string &piece, size_t length) {
    std::string s;
    while (s.size() < length) s += piece;
    return s;
}

struct Worst {
    const char *name;
    std::string text;
};

std::vector<Worst> WorstCases() {
    constexpr size_t n = 40000;
    return {
        {"empty lines", Repeat("\n", n)},
        {"paragraph ends", Repeat("\x14", n)},
        {"blanks", Repeat(" ", n)},
        {"break sequences", Repeat("\x1a\x1aL", n)},
        {"lone 26", Repeat("\x1a", n)},
        {"dots", Repeat(".", n)},
        {"dot lines", Repeat("..\n", n)},
        {"layout directives with empty lines", Repeat("..LAYOUT001\r\n\r\n\r\n", n)},
        {"layout directives without line ends", Repeat("..LAYOUT001", n)},
        {"layout directives with long blank runs", Repeat("..LAYOUT002" + std::string(300, ' ') + "x\n\n\n", n)},
        {"ruler markers", Repeat("\xfa", n)},
        {"rulers", Repeat("\xfa\\ # /\r", n)},
        {"header digits", "..HEAD" + std::string(n, '7') + "OR"},
        {"attribute toggles", Repeat("\x12\x1c\x1f\x18\x19\x1d", n)},
        {"marks and levels", Repeat("\x07\x03\x14\x06\n", n)},
    };
}

} // namespace

// The bounds use the real text length, not the 40000 asked for, because Repeat can overshoot.
TEST(Termination, WorstCasesEndWithinLinearBounds) {
    for (const Worst &w : WorstCases()) {
        for (unsigned endRepeats : {0u, 5u}) {
            SCOPED_TRACE(std::string(w.name) + ", end of file repeated " + std::to_string(endRepeats) + " times");
            const size_t n = w.text.size();
            Document doc(Bytes(w.text));
            doc.file.logging = false;
            unsigned endBreaks = 0;
            // Kind 2 is the break at the end of the file. It is answered 0 endRepeats times and
            // then 1, while every other break is answered 1 at once.
            doc.recorder.onBreak = [&](int32_t kind, uint64_t) -> int16_t {
                if (kind != 2) return 1;
                return ++endBreaks > endRepeats ? 1 : 0;
            };
            const int chunks = doc.ConvertAll(static_cast<int>(n) + 2);
            EXPECT_TRUE(doc.AtEnd());
            EXPECT_LE(static_cast<size_t>(chunks), n + 1);
            // One separator stands between neighbouring chunks, hence chunks - 1.
            const size_t calls = doc.recorder.calls.size() - static_cast<size_t>(chunks - 1); // without separators
            EXPECT_LE(calls, 64 * n + 64 + endRepeats);
            // For 40000 bytes, n / 2048 is 19 in whole numbers, so the bound is 16 * 21 + 2 = 338
            // Reads, and 343 with five repeats.
            EXPECT_LE(doc.file.reads, 16 * (n / 2048 + 2) + endRepeats + 2) << "host Reads";
        }
    }
}

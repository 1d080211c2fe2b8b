// Look-aheads that cross the reader's 2048-byte block: the line-start probe, the dot test, the
// number and line-end run of a layout directive, the 26 sequence, the put-back after O or E and
// the skips after code 20. Each construct is placed so that the block ends at every byte of it,
// and must convert exactly as it does far from a block end.
#include <gtest/gtest.h>

#include "tests/format/case_file.h"
#include "tests/format/driver.h"

namespace qxvw3::testing::format {
namespace {

constexpr std::size_t kBlock = 2048;

// A document of filler lines ("x" repeated, then 13, 10) followed by the construct at `offset`.
std::vector<uint8_t> Placed(const std::vector<uint8_t> &construct, std::size_t offset) {
    std::vector<uint8_t> d(offset - 2, 'x');
    d.push_back('\r');
    d.push_back('\n');
    d.insert(d.end(), construct.begin(), construct.end());
    return d;
}

// The trace with the filler's characters taken out: the start lines, then the filler's blank.
std::vector<std::string> WithoutFiller(std::vector<std::string> trace, std::size_t offset) {
    std::vector<std::string> out;
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (i >= 3 && skipped < offset - 2 && trace[i] == "OutChar 120") {
            ++skipped;
            continue;
        }
        out.push_back(trace[i]);
    }
    return out;
}

struct Construct {
    const char *name;
    const char *text; // case-file escapes
};

void PrintTo(const Construct &c, std::ostream *os) { *os << c.name; }

const Construct kConstructs[] = {
    {"layout directive", R"(..LAYOUT002\r\nab\r\n\xFA-\\-#-/\r\n\xFA\\#/\r\n)"},
    {"layout directive with blanks and a break", R"(   ..TWFMT 001  \r\n\r\n\nab)"},
    {"short layout number", R"(..LAYOUT7\r\n  xy)"},
    {"almost a directive", R"(..LAYOUX01\r\n)"},
    {"header with put-back", R"(..HEADOX\r\n)"},
    {"footer with alignment", R"(..FOOT12OR\r\nz)"},
    {"footer letter put back before a line end", R"(..FOOTE\r\n\r\nz)"},
    {"page command", R"(..PAGES\r\n)"},
    {"broken keyword", R"(..FOX\r\n)"},
    {"three dots", R"(...x\r\n)"},
    {"one dot", R"(.5\r\n. 5\r\n)"},
    {"page break sequence", R"(ab\x1a\x1aLcd\r\n)"},
    {"lone 26", R"(\x1aA\x1a\x1aA\x1a\x1a\x1aL\x1a\x1aly\r\n)"},
    {"paragraph end", R"(\x12a\x14\r\n   b\x07c\x14\x12\x1d  d)"},
};

class AcrossTheBlockEnd : public ::testing::TestWithParam<Construct> {};

TEST_P(AcrossTheBlockEnd, ConvertsAsElsewhere) {
    std::vector<uint8_t> construct;
    std::string error;
    ASSERT_TRUE(DecodeDocumentLine(GetParam().text, construct, error)) << error;

    for (const Breaks &breaks : {Breaks::Always(), Breaks::AtEnd()}) {
        SCOPED_TRACE(breaks.Name());
        const std::size_t near = 16;
        const std::vector<std::string> reference =
            WithoutFiller(Convert(Placed(construct, near), {breaks, Resume::None, false, 100000}).trace, near);
        for (std::size_t offset = kBlock - 24; offset <= kBlock + 2; ++offset) {
            SCOPED_TRACE("construct at offset " + std::to_string(offset));
            const RunResult run = Convert(Placed(construct, offset), {breaks, Resume::None, false, 100000});
            EXPECT_TRUE(run.finished);
            const std::vector<std::string> got = WithoutFiller(run.trace, offset);
            EXPECT_TRUE(got == reference) << DescribeDifference(reference, got);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Constructs, AcrossTheBlockEnd, ::testing::ValuesIn(kConstructs),
                         [](const ::testing::TestParamInfo<Construct> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
} // namespace qxvw3::testing::format

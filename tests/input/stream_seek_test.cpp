// StreamSeek: seeks inside the buffered block cost nothing, others empty it and aim the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/input/reader_fixture.h"

namespace {

using namespace qxvw3;
using namespace qxvw3::testing;
using Log = std::vector<std::string>;

constexpr uint32_t kLength = 5000;

uint32_t Minus(uint32_t n) { return 0u - n; }

struct SeekCase {
    const char *name;
    uint32_t readFirst; // bytes read before the seek; sets which block is buffered
    uint32_t position;
    int16_t origin;
    uint32_t target; // absolute position it must reach
    bool inBuffer;   // served without a host call
};

void PrintTo(const SeekCase &c, std::ostream *os) { *os << c.name; }

// Blocks: [0, 2048) after reading 1 to 2048 bytes, [2048, 4096) after 2049 to 4096,
// [4096, 5000) after more.
const SeekCase kSeeks[] = {
    {"FirstByteOfBlock", 10, 0, 0, 0, true},
    {"MiddleOfBlock", 10, 1000, 0, 1000, true},
    {"LastByteOfBlock", 10, 2047, 0, 2047, true},
    {"BackWithinBlock", 2000, 5, 0, 5, true},
    {"FirstByteBehindBlock", 10, 2048, 0, 2048, false},
    {"FarBehindBlock", 10, 4500, 0, 4500, false},
    {"LastByteBeforeBlock", 2049, 2047, 0, 2047, false},
    {"StartOfFileFromSecondBlock", 2049, 0, 0, 0, false},
    {"FirstByteOfSecondBlock", 2049, 2048, 0, 2048, true},
    {"LastByteOfShortBlock", 4097, 4999, 0, 4999, true},
    {"EndOfFileBehindShortBlock", 4097, 5000, 0, 5000, false},
    {"BeyondTheEnd", 10, 6000, 0, 6000, false},
    {"FreshStreamHasNoBlock", 0, 0, 0, 0, false},
    {"RelativeForward", 100, 50, 1, 150, true},
    {"RelativeBackward", 100, Minus(30), 1, 70, true},
    {"RelativeZero", 100, 0, 1, 100, true},
    {"RelativeOutOfBlock", 100, 4900, 1, 5000, false},
    {"RelativeFromSecondBlockBack", 2100, Minus(2000), 1, 100, false},
    {"OtherOriginIsAbsolute3", 100, 1500, 3, 1500, true},
    {"OtherOriginIsAbsoluteMinus1", 100, 3000, -1, 3000, false},
};

class StreamSeekCase : public ::testing::TestWithParam<SeekCase> {};

TEST_P(StreamSeekCase, ReachesTargetAndCallsTheHostOnlyWhenLeavingTheBlock) {
    const SeekCase &c = GetParam();
    Reader r(Pattern(kLength));
    r.ExpectBytes(c.readFirst);
    r.TakeLog();
    EXPECT_EQ(StreamSeek(r.stream, c.position, c.origin), 0);
    EXPECT_EQ(StreamTell(r.stream), c.target);
    if (c.inBuffer) {
        EXPECT_TRUE(r.TakeLog().empty());
        EXPECT_EQ(NextByte(r.stream), r.Expected(c.target));
        EXPECT_TRUE(r.TakeLog().empty());
    } else {
        EXPECT_EQ(r.TakeLog(), (Log{"Seek 0 " + std::to_string(c.target) + " -> 0"}));
        EXPECT_EQ(r.stream->filled, 0u);
        EXPECT_EQ(r.stream->remaining, 0);
        EXPECT_EQ(r.stream->bufferPos, c.target);
        EXPECT_EQ(NextByte(r.stream), r.Expected(c.target));
        const uint32_t got = c.target < kLength ? std::min<uint32_t>(2048, kLength - c.target) : 0;
        EXPECT_EQ(r.TakeLog(), (Log{"Tell -> " + std::to_string(c.target), "Read 2048 -> " + std::to_string(got)}));
    }
    EXPECT_EQ(StreamTell(r.stream), c.target + 1);
    // Reading on from there, across block boundaries.
    r.ExpectBytes(2500);
}

INSTANTIATE_TEST_SUITE_P(Seeks, StreamSeekCase, ::testing::ValuesIn(kSeeks),
                         [](const ::testing::TestParamInfo<SeekCase> &info) { return std::string(info.param.name); });

TEST(StreamSeek, LookAheadAndBackInsideTheBlockCostsNoHostCall) {
    Reader r(Pattern(kLength));
    r.ExpectBytes(300);
    r.TakeLog();
    const uint32_t noted = StreamTell(r.stream);
    r.ExpectBytes(8);
    EXPECT_EQ(StreamSeek(r.stream, noted, 0), 0);
    r.ExpectBytes(8);
    EXPECT_TRUE(r.TakeLog().empty());
}

TEST(StreamSeek, SeekAfterTheEndEndsTheEndOfFileState) {
    Reader r(Pattern(10));
    r.ExpectBytes(10);
    EXPECT_EQ(NextByte(r.stream), -1);
    EXPECT_EQ(NextByte(r.stream), -1);
    r.TakeLog();
    // The end-of-file read left no block, so even a position that was buffered goes to the host.
    EXPECT_EQ(StreamSeek(r.stream, 5, 0), 0);
    EXPECT_EQ(r.TakeLog(), (Log{"Seek 0 5 -> 0"}));
    EXPECT_EQ(StreamTell(r.stream), 5u);
    r.ExpectBytes(5);
    EXPECT_EQ(NextByte(r.stream), -1);
    EXPECT_EQ(StreamTell(r.stream), 11u);
}

TEST(StreamSeek, FailedSeekGivesMinusOneButLeavesTheStreamEmptiedAndAimed) {
    Reader r(Pattern(kLength));
    r.ExpectBytes(10);
    r.TakeLog();
    r.file.failSeek = 1;
    EXPECT_EQ(StreamSeek(r.stream, 3000, 0), -1);
    EXPECT_EQ(r.TakeLog(), (Log{"Seek 0 3000 -> fail"}));
    EXPECT_EQ(r.stream->filled, 0u);
    EXPECT_EQ(r.stream->remaining, 0);
    EXPECT_EQ(r.stream->bufferPos, 3000u);
    EXPECT_EQ(StreamTell(r.stream), 3000u);
    // The host's file is still behind the first block; the next read puts it right.
    EXPECT_EQ(NextByte(r.stream), r.Expected(3000));
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> 2048", "Seek 0 3000 -> 0", "Read 2048 -> 2000"}));
    r.ExpectBytes(2000);
}

TEST(StreamSeek, FromTheEndIntoTheBlockAsksTheHostThenServesFromTheBuffer) {
    Reader r(Pattern(kLength));
    r.ExpectBytes(10);
    r.TakeLog();
    EXPECT_EQ(StreamSeek(r.stream, Minus(4000), 2), 0);
    EXPECT_EQ(r.TakeLog(), (Log{"Seek 2 " + std::to_string(Minus(4000)) + " -> 0", "Tell -> 1000"}));
    EXPECT_EQ(StreamTell(r.stream), 1000u);
    r.ExpectBytes(1048);
    EXPECT_TRUE(r.TakeLog().empty());
    // The host's file was left at 1000; the next refill moves it to the block's end.
    EXPECT_EQ(NextByte(r.stream), r.Expected(2048));
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> 1000", "Seek 0 2048 -> 0", "Read 2048 -> 2048"}));
}

TEST(StreamSeek, FromTheEndOutsideTheBlockAimsTheStreamAtTheToldPosition) {
    Reader r(Pattern(kLength));
    r.ExpectBytes(10);
    r.TakeLog();
    EXPECT_EQ(StreamSeek(r.stream, Minus(10), 2), 0);
    EXPECT_EQ(r.TakeLog(), (Log{"Seek 2 " + std::to_string(Minus(10)) + " -> 0", "Tell -> 4990", "Seek 0 4990 -> 0"}));
    EXPECT_EQ(StreamTell(r.stream), 4990u);
    EXPECT_EQ(NextByte(r.stream), r.Expected(4990));
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> 4990", "Read 2048 -> 10"}));
    r.ExpectBytes(9);
    EXPECT_EQ(NextByte(r.stream), -1);
}

TEST(StreamSeek, FromTheEndWithZeroReachesTheEnd) {
    Reader r(Pattern(kLength));
    EXPECT_EQ(StreamSeek(r.stream, 0, 2), 0);
    EXPECT_EQ(StreamTell(r.stream), kLength);
    EXPECT_EQ(NextByte(r.stream), -1);
}

struct EndSeekFailure {
    const char *name;
    uint32_t failSeek, failTell; // which call fails, counted over the file's life
    Log log;
};

void PrintTo(const EndSeekFailure &c, std::ostream *os) { *os << c.name; }

// The first block's refill made Tell call 1; the seek from the end makes the next ones.
const EndSeekFailure kEndSeekFailures[] = {
    {"SeekFails", 1, 0, {"Seek 2 " + std::to_string(Minus(10)) + " -> fail"}},
    {"TellFails", 0, 2, {"Seek 2 " + std::to_string(Minus(10)) + " -> 0", "Tell -> fail"}},
};

class FromTheEndFailure : public ::testing::TestWithParam<EndSeekFailure> {};

TEST_P(FromTheEndFailure, GivesMinusOneWithTheStreamUnchanged) {
    const EndSeekFailure &c = GetParam();
    Reader r(Pattern(kLength));
    r.ExpectBytes(10);
    r.TakeLog();
    const LocalStream before = *r.stream;
    r.file.failSeek = c.failSeek;
    r.file.failTell = c.failTell;
    EXPECT_EQ(StreamSeek(r.stream, Minus(10), 2), -1);
    EXPECT_EQ(r.TakeLog(), c.log);
    EXPECT_EQ(r.stream->remaining, before.remaining);
    EXPECT_EQ(r.stream->filled, before.filled);
    EXPECT_EQ(r.stream->bufferPos, before.bufferPos);
    EXPECT_EQ(r.stream->cursor, before.cursor);
    EXPECT_EQ(StreamTell(r.stream), 10u);
    // Reading goes on where it was, also once the block is used up and the host's file moved.
    r.ExpectBytes(4000);
}

INSTANTIATE_TEST_SUITE_P(Failures, FromTheEndFailure, ::testing::ValuesIn(kEndSeekFailures),
                         [](const ::testing::TestParamInfo<EndSeekFailure> &info) {
                             return std::string(info.param.name);
                         });

} // namespace

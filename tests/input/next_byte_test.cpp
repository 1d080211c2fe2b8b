// Reading byte by byte: one host round trip per block, the end of the file, put-back, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/input/reader_fixture.h"

namespace {

using namespace qxvw3;
using namespace qxvw3::testing;
using Log = std::vector<std::string>;

// Reading a whole file byte by byte: which NextByte (by position) made which host calls. Each
// block costs one Tell and one Read, and no Seek while the file stands where the stream expects
// it; a short Read starts the next block right behind what it delivered.
struct BlockCase {
    const char *name;
    uint32_t length;
    uint32_t shortRead; // every Read delivers at most this many bytes (0: a whole block)
    std::map<uint32_t, Log> calls;
};

void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.name; }

const BlockCase kBlockCases[] = {
    {"WholeBlocks", 5000, 0,
     {{0, {"Tell -> 0", "Read 2048 -> 2048"}},
      {2048, {"Tell -> 2048", "Read 2048 -> 2048"}},
      {4096, {"Tell -> 4096", "Read 2048 -> 904"}},
      {5000, {"Tell -> 5000", "Read 2048 -> 0"}}}},
    {"ShortReads", 2000, 700,
     {{0, {"Tell -> 0", "Read 2048 -> 700"}},
      {700, {"Tell -> 700", "Read 2048 -> 700"}},
      {1400, {"Tell -> 1400", "Read 2048 -> 600"}},
      {2000, {"Tell -> 2000", "Read 2048 -> 0"}}}},
    {"OneByteReads", 3, 1,
     {{0, {"Tell -> 0", "Read 2048 -> 1"}},
      {1, {"Tell -> 1", "Read 2048 -> 1"}},
      {2, {"Tell -> 2", "Read 2048 -> 1"}},
      {3, {"Tell -> 3", "Read 2048 -> 0"}}}},
};

class HostCallsPerBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(HostCallsPerBlock, AreOneTellAndOneReadAtEachBlockStart) {
    const BlockCase &c = GetParam();
    Reader r(Pattern(c.length));
    r.file.shortRead = c.shortRead;
    std::map<uint32_t, Log> calls;
    for (uint32_t pos = 0; pos <= c.length; ++pos) {
        ASSERT_EQ(NextByte(r.stream), r.Expected(pos)) << "at position " << pos;
        Log log = r.TakeLog();
        if (!log.empty()) calls[pos] = log;
    }
    EXPECT_EQ(calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(Files, HostCallsPerBlock, ::testing::ValuesIn(kBlockCases),
                         [](const ::testing::TestParamInfo<BlockCase> &info) { return std::string(info.param.name); });

TEST(NextByte, BytesAreWidenedWithoutSign) {
    Reader r({0xFF, 0x00, 0x80, 0x7F});
    EXPECT_EQ(NextByte(r.stream), 255);
    EXPECT_EQ(NextByte(r.stream), 0);
    EXPECT_EQ(NextByte(r.stream), 128);
    EXPECT_EQ(NextByte(r.stream), 127);
    EXPECT_EQ(NextByte(r.stream), -1);
}

TEST(NextByte, NewStreamSeeksAHostFileStandingElsewhereBackToTheStart) {
    Reader r(Pattern(3000));
    r.file.position = 300;
    EXPECT_EQ(NextByte(r.stream), r.Expected(0));
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> 300", "Seek 0 0 -> 0", "Read 2048 -> 2048"}));
}

// The host moves its own file between two reads that cross a block boundary.
class HostMovesFile : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HostMovesFile, RefillSeeksBackAndDeliversTheRightBytes) {
    Reader r(Pattern(5000));
    r.ExpectBytes(2048);
    r.TakeLog();
    r.file.position = GetParam();
    EXPECT_EQ(NextByte(r.stream), r.Expected(2048));
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> " + std::to_string(GetParam()), "Seek 0 2048 -> 0", "Read 2048 -> 2048"}));
    r.ExpectBytes(3000);
}

INSTANTIATE_TEST_SUITE_P(Positions, HostMovesFile, ::testing::Values(0u, 17u, 2047u, 2049u, 4999u, 100000u));

// A file of the given length read to its end and beyond.
class EndOfFile : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EndOfFile, EveryReadPastTheEndGivesMinusOneAfterAFreshReadAndCountsOnePosition) {
    const uint32_t length = GetParam();
    Reader r(Pattern(length));
    r.ExpectBytes(length);
    EXPECT_EQ(StreamTell(r.stream), length);
    r.TakeLog();
    for (uint32_t extra = 1; extra <= 3; ++extra) {
        EXPECT_EQ(NextByte(r.stream), -1) << "read " << extra << " past the end";
        EXPECT_EQ(StreamTell(r.stream), length + extra);
        EXPECT_EQ(r.TakeLog(), (Log{"Tell -> " + std::to_string(length), "Read 2048 -> 0"}));
    }
}

TEST_P(EndOfFile, PutBackAfterTheFirstMinusOneReportsTheLength) {
    const uint32_t length = GetParam();
    Reader r(Pattern(length));
    r.ExpectBytes(length);
    EXPECT_EQ(NextByte(r.stream), -1);
    EXPECT_EQ(StreamTell(r.stream), length + 1);
    PutBack(r.stream);
    EXPECT_EQ(StreamTell(r.stream), length);
    // The end is still the end.
    EXPECT_EQ(NextByte(r.stream), -1);
    EXPECT_EQ(StreamTell(r.stream), length + 1);
}

INSTANTIATE_TEST_SUITE_P(Lengths, EndOfFile, ::testing::Values(0u, 1u, 2047u, 2048u, 2049u, 4096u));

TEST(NextByte, EmptyFileGivesMinusOneAtOnceAndThenReportsPositionOne) {
    Reader r({});
    EXPECT_EQ(NextByte(r.stream), -1);
    EXPECT_EQ(StreamTell(r.stream), 1u);
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> 0", "Read 2048 -> 0"}));
}

TEST(NextByte, ExactlyOneBlockThe2049thReadRefillsReadsNothingAndGivesMinusOne) {
    Reader r(Pattern(2048));
    r.ExpectBytes(2048);
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> 0", "Read 2048 -> 2048"}));
    EXPECT_EQ(NextByte(r.stream), -1);
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> 2048", "Read 2048 -> 0"}));
}

// NextByte, PutBack, NextByte at the given position of a 5000-byte file.
class PutBackAt : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PutBackAt, SameByteComesAgainWithoutAHostCall) {
    const uint32_t pos = GetParam();
    Reader r(Pattern(5000));
    r.ExpectBytes(pos);
    const int16_t first = NextByte(r.stream);
    EXPECT_EQ(first, r.Expected(pos));
    r.TakeLog();
    PutBack(r.stream);
    EXPECT_EQ(StreamTell(r.stream), pos);
    EXPECT_EQ(NextByte(r.stream), first);
    EXPECT_TRUE(r.TakeLog().empty());
    EXPECT_EQ(StreamTell(r.stream), pos + 1);
    r.ExpectBytes(2100); // and on, across the next boundary
}

// 2047 is the last byte of a block, 2048 the first of the next (taken by a refill).
INSTANTIATE_TEST_SUITE_P(Positions, PutBackAt, ::testing::Values(0u, 1u, 2046u, 2047u, 2048u, 2049u, 4095u, 4096u, 4999u));

// The n-th Read of the host fails once.
class FailingRead : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FailingRead, ReadsAsEndOfFileOnceThenTheNextByteReadsAgain) {
    const uint32_t failing = GetParam();
    const uint32_t blockStart = (failing - 1) * 2048;
    Reader r(Pattern(5000));
    r.file.failRead = failing;
    r.ExpectBytes(blockStart);
    r.TakeLog();
    EXPECT_EQ(NextByte(r.stream), -1);
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> " + std::to_string(blockStart), "Read 2048 -> fail"}));
    // The failed block is still where the next one starts.
    EXPECT_EQ(r.stream->bufferPos, blockStart);
    EXPECT_EQ(r.stream->filled, 0u);
    EXPECT_EQ(StreamTell(r.stream), blockStart + 1);
    EXPECT_EQ(NextByte(r.stream), r.Expected(blockStart));
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> " + std::to_string(blockStart),
                                "Read 2048 -> " + std::to_string(std::min<uint32_t>(2048, 5000 - blockStart))}));
    EXPECT_EQ(StreamTell(r.stream), blockStart + 1);
    r.ExpectBytes(5000 - blockStart - 1);
    EXPECT_EQ(NextByte(r.stream), -1);
}

INSTANTIATE_TEST_SUITE_P(Reads, FailingRead, ::testing::Values(1u, 2u, 3u));

TEST(NextByte, FailedTellInRefillStillSeeksToTheBlockStart) {
    Reader r(Pattern(5000));
    r.file.position = 300;
    r.file.failTell = 1;
    EXPECT_EQ(NextByte(r.stream), r.Expected(0));
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> fail", "Seek 0 0 -> 0", "Read 2048 -> 2048"}));
    r.ExpectBytes(2047);
    // The second refill, after the host moved its file, with Tell failing again.
    r.file.failTell = 2;
    r.file.position = 17;
    EXPECT_EQ(NextByte(r.stream), r.Expected(2048));
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> fail", "Seek 0 2048 -> 0", "Read 2048 -> 2048"}));
}

TEST(NextByte, FailedSeekInRefillIsIgnoredAndTheReadGoesAhead) {
    Reader r(Pattern(100));
    r.file.position = 50;
    r.file.failSeek = 1;
    // The host's file stays at 50, so the block holds bytes 50 on: nothing better can be had.
    EXPECT_EQ(NextByte(r.stream), r.Expected(50));
    EXPECT_EQ(r.TakeLog(), (Log{"Tell -> 50", "Seek 0 0 -> fail", "Read 2048 -> 50"}));
}

TEST(NextByte, CountPastTheEndNeverWrapsIntoBufferedBytes) {
    Reader r(Pattern(10));
    r.ExpectBytes(10);
    ASSERT_EQ(NextByte(r.stream), -1);
    // As if INT32_MAX reads past the end had been made already.
    r.stream->remaining = INT32_MIN + 2;
    uint32_t last = StreamTell(r.stream);
    r.file.logging = false;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(NextByte(r.stream), -1) << "read " << i;
        EXPECT_LE(r.stream->remaining, 0);
        const uint32_t now = StreamTell(r.stream);
        EXPECT_GE(now, last) << "read " << i;
        last = now;
    }
    // Every read still asked the host.
    EXPECT_EQ(r.file.reads, 2u + 8u);
}

// A HostFile whose Read misreports its count.
struct LyingFile {
    HostFile base;
    int32_t answer;
    uint32_t claimed;
    uint32_t reads = 0;
};

int32_t LyingRead(HostFile *file, void *buffer, uint32_t count, uint32_t *got) {
    auto *f = reinterpret_cast<LyingFile *>(file);
    ++f->reads;
    std::memset(buffer, 0xEE, count);
    *got = f->claimed;
    return f->answer;
}
int32_t LyingSeek(HostFile *, int32_t, uint32_t) { return 0; }
int32_t LyingTell(HostFile *, uint32_t *position) {
    *position = 0;
    return 0;
}

TEST(NextByte, FailedReadCountsAsNothingWhateverCountItClaims) {
    LyingFile file{{nullptr, &LyingRead, nullptr, &LyingSeek, &LyingTell}, 1, 2048};
    LocalStream *s = CreateLocalStream(&file.base);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(NextByte(s), -1);
    EXPECT_EQ(s->filled, 0u);
    EXPECT_EQ(StreamTell(s), 1u);
    FreeLocalStream(s);
}

TEST(NextByte, ReadClaimingMoreThanABlockYieldsAtMostOneBlock) {
    LyingFile file{{nullptr, &LyingRead, nullptr, &LyingSeek, &LyingTell}, 0, 100000};
    LocalStream *s = CreateLocalStream(&file.base);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(NextByte(s), 0xEE) << "byte " << i;
    EXPECT_EQ(file.reads, 1u);
    EXPECT_EQ(NextByte(s), 0xEE);
    EXPECT_EQ(file.reads, 2u);
    EXPECT_EQ(StreamTell(s), 2049u);
    FreeLocalStream(s);
}

} // namespace

// The reader's bulk helpers, which work on the buffered block alone: NextBytesWhile takes a run of
// bytes, SkipBufferedBefore passes over the bytes in front of one value, PeekBuffered looks at the
// next byte. None may call the host, and each must leave the stream as the same number of NextByte
// calls would: wherever the stream stands, at the block's end, at the file's end, after a failed
// Read.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/input/reader_fixture.h"

namespace {

using namespace qxvw3;
using namespace qxvw3::testing;

constexpr uint32_t kLength = 5000; // two full blocks and a short one

// Where a test leaves the stream, and what it then holds: `buffered` bytes from file position
// `next` on, which is also the byte the next NextByte delivers (the block is read again after a
// failed Read, so that byte may stand before the stream position).
struct Place {
    const char *name;
    uint32_t shortRead;
    uint32_t failRead;
    std::function<void(Reader &)> setup;
    uint32_t next;
    uint32_t buffered;
};

void PrintTo(const Place &p, std::ostream *os) { *os << p.name; }

void Take(Reader &r, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) NextByte(r.stream);
}

const Place kPlaces[] = {
    {"NewStream", 0, 0, [](Reader &) {}, 0, 0},
    {"InsideTheFirstBlock", 0, 0, [](Reader &r) { Take(r, 10); }, 10, kBlockSize - 10},
    {"AtTheLastByteOfABlock", 0, 0, [](Reader &r) { Take(r, kBlockSize - 1); }, kBlockSize - 1, 1},
    {"BlockUsedUp", 0, 0, [](Reader &r) { Take(r, kBlockSize); }, kBlockSize, 0},
    {"InsideTheSecondBlock", 0, 0, [](Reader &r) { Take(r, kBlockSize + 52); }, kBlockSize + 52, kBlockSize - 52},
    {"InsideAShortBlock", 100, 0, [](Reader &r) { Take(r, 130); }, 130, 70},
    {"InTheLastBlock", 0, 0, [](Reader &r) { Take(r, 4500); }, 4500, kLength - 4500},
    {"AtTheEndOfTheFile", 0, 0, [](Reader &r) { Take(r, kLength + 1); }, kLength, 0},
    {"AfterAFailedFirstRead", 0, 1, [](Reader &r) { Take(r, 1); }, 0, 0},
    {"AfterAFailedRead", 0, 2, [](Reader &r) { Take(r, kBlockSize + 1); }, kBlockSize, 0},
    {"AfterASeekBackInsideTheBlock", 0, 0,
     [](Reader &r) {
         Take(r, 1000);
         StreamSeek(r.stream, 300, 0);
     },
     300, kBlockSize - 300},
    {"AfterAPutBack", 0, 0,
     [](Reader &r) {
         Take(r, 50);
         PutBack(r.stream);
     },
     49, kBlockSize - 49},
    {"AfterASeekOutsideTheBlock", 0, 0,
     [](Reader &r) {
         Take(r, 10);
         StreamSeek(r.stream, 3000, 0);
     },
     3000, 0},
};

class BulkRead : public ::testing::TestWithParam<Place> {
  protected:
    BulkRead() : r(Pattern(kLength)) {
        const Place &p = GetParam();
        r.file.shortRead = p.shortRead;
        r.file.failRead = p.failRead;
        p.setup(r);
        r.TakeLog();
        tellBefore = StreamTell(r.stream);
    }

    // The stream after a helper moved over `moved` bytes: its position, no host call, and the
    // next NextByte delivers the byte that follows them.
    void ExpectMovedOver(uint32_t moved) {
        const Place &p = GetParam();
        EXPECT_TRUE(r.TakeLog().empty()) << "a helper called the host";
        EXPECT_EQ(StreamTell(r.stream), tellBefore + moved);
        EXPECT_EQ(NextByte(r.stream), r.Expected(p.next + moved));
    }

    Reader r;
    uint32_t tellBefore = 0;
};

TEST_P(BulkRead, PlaceIsAsDescribed) {
    // The table's own claim, checked the slow way: the buffered bytes come without a host call,
    // and the one after them (if any) needs one.
    const Place &p = GetParam();
    for (uint32_t i = 0; i < p.buffered; ++i) ASSERT_EQ(NextByte(r.stream), r.Expected(p.next + i)) << i;
    EXPECT_TRUE(r.TakeLog().empty());
    EXPECT_EQ(NextByte(r.stream), r.Expected(p.next + p.buffered));
    EXPECT_FALSE(r.TakeLog().empty());
}

TEST_P(BulkRead, PeekBufferedShowsTheNextByteOnlyWhenEnoughAreBuffered) {
    const Place &p = GetParam();
    for (int32_t count : {1, 2, 8, static_cast<int32_t>(p.buffered), static_cast<int32_t>(p.buffered) + 1}) {
        if (count < 1) continue;
        const int16_t expected = static_cast<uint32_t>(count) <= p.buffered ? r.Expected(p.next) : int16_t{-1};
        EXPECT_EQ(PeekBuffered(r.stream, count), expected) << "count " << count;
    }
    ExpectMovedOver(0);
}

TEST_P(BulkRead, NextBytesWhileTakesTheRunUpToTheFirstOtherByteOrTheBlockEnd) {
    const Place &p = GetParam();
    // Byte i of the file is i mod 251, so "below a limit" ends a run at the next wrap or sooner.
    struct Run {
        const char *what;
        std::function<bool(uint8_t)> more;
    };
    const uint8_t first = p.buffered > 0 ? static_cast<uint8_t>(r.Expected(p.next)) : 0;
    const Run runs[] = {
        {"every byte", [](uint8_t) { return true; }},
        {"no byte", [](uint8_t) { return false; }},
        {"up to the next 0", [](uint8_t b) { return b != 0; }},
        {"three bytes", [=](uint8_t b) { return b != static_cast<uint8_t>((first + 3) % 251); }},
        {"below 128", [](uint8_t b) { return b < 128; }},
    };
    for (const Run &run : runs) {
        SCOPED_TRACE(run.what);
        Reader twin(Pattern(kLength));
        twin.file.shortRead = p.shortRead;
        twin.file.failRead = p.failRead;
        p.setup(twin);
        twin.TakeLog();
        uint32_t expected = 0;
        while (expected < p.buffered && run.more(static_cast<uint8_t>(twin.Expected(p.next + expected)))) ++expected;

        std::vector<int16_t> taken;
        NextBytesWhile(twin.stream, run.more, [&](uint8_t b) { taken.push_back(b); });
        std::vector<int16_t> want;
        for (uint32_t i = 0; i < expected; ++i) want.push_back(twin.Expected(p.next + i));
        EXPECT_EQ(taken, want);
        EXPECT_TRUE(twin.TakeLog().empty());
        EXPECT_EQ(StreamTell(twin.stream), tellBefore + expected);
        EXPECT_EQ(NextByte(twin.stream), twin.Expected(p.next + expected));
    }
}

TEST_P(BulkRead, SkipBufferedBeforeStopsAtTheByteOrTheBlockEnd) {
    const Place &p = GetParam();
    const uint8_t first = p.buffered > 0 ? static_cast<uint8_t>(r.Expected(p.next)) : 0;
    // The next byte itself, one further on, the largest value, and one that is not buffered at all
    // when fewer than 251 bytes are (the byte just before the next one comes again only 251 later).
    const uint8_t targets[] = {first, static_cast<uint8_t>((first + 40) % 251), 250,
                               static_cast<uint8_t>((first + 250) % 251)};
    for (uint8_t target : targets) {
        SCOPED_TRACE("byte " + std::to_string(target));
        Reader twin(Pattern(kLength));
        twin.file.shortRead = p.shortRead;
        twin.file.failRead = p.failRead;
        p.setup(twin);
        twin.TakeLog();
        uint32_t skipped = 0;
        while (skipped < p.buffered && twin.Expected(p.next + skipped) != target) ++skipped;

        SkipBufferedBefore(twin.stream, target);
        EXPECT_TRUE(twin.TakeLog().empty());
        EXPECT_EQ(StreamTell(twin.stream), tellBefore + skipped);
        const int16_t next = NextByte(twin.stream);
        EXPECT_EQ(next, twin.Expected(p.next + skipped));
        if (skipped < p.buffered) {
            EXPECT_EQ(next, target);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Places, BulkRead, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<Place> &info) { return std::string(info.param.name); });

// A run that the block end cut short goes on in the next block once NextByte has refilled it, and
// so does a skip: each helper stops at the end, none reads ahead.
TEST(BulkReadAcrossBlocks, RunAndSkipGoOnAfterTheRefill) {
    Reader r(Pattern(kLength));
    Take(r, 10);
    r.TakeLog();
    std::vector<uint8_t> taken;
    const auto any = [](uint8_t) { return true; };
    NextBytesWhile(r.stream, any, [&](uint8_t b) { taken.push_back(b); });
    EXPECT_EQ(taken.size(), kBlockSize - 10);
    EXPECT_TRUE(r.TakeLog().empty());
    EXPECT_EQ(NextByte(r.stream), r.Expected(kBlockSize));
    EXPECT_EQ(r.TakeLog(), (std::vector<std::string>{"Tell -> 2048", "Read 2048 -> 2048"}));

    // The value just taken comes again 251 bytes on, inside the new block.
    const uint8_t again = static_cast<uint8_t>(r.Expected(kBlockSize));
    SkipBufferedBefore(r.stream, again);
    EXPECT_EQ(StreamTell(r.stream), kBlockSize + 251);
    EXPECT_EQ(NextByte(r.stream), again);

    // With one byte left in the block, a value that first comes in the next block: the skip ends
    // at the block's end, then does nothing until NextByte has refilled, then finds it.
    Take(r, 2 * kBlockSize - StreamTell(r.stream) - 1);
    EXPECT_EQ(StreamTell(r.stream), 2 * kBlockSize - 1);
    const uint8_t beyond = static_cast<uint8_t>(r.Expected(2 * kBlockSize + 5));
    SkipBufferedBefore(r.stream, beyond);
    EXPECT_EQ(StreamTell(r.stream), 2 * kBlockSize) << "the last buffered byte is not the one asked for";
    EXPECT_TRUE(r.TakeLog().empty());
    SkipBufferedBefore(r.stream, beyond);
    EXPECT_EQ(StreamTell(r.stream), 2 * kBlockSize) << "nothing buffered: nothing skipped";
    EXPECT_EQ(NextByte(r.stream), r.Expected(2 * kBlockSize));
    SkipBufferedBefore(r.stream, beyond);
    EXPECT_EQ(StreamTell(r.stream), 2 * kBlockSize + 5);
    EXPECT_EQ(NextByte(r.stream), beyond);
}

// At the end of the file the helpers leave the count of reads past the end alone, and after a
// failed Read they leave the block to be read again: the byte at the failed block's start is
// neither lost nor delivered twice.
TEST(BulkReadAtTheEdges, EndOfFileAndFailedReadStayAsNextByteLeftThem) {
    Reader r(Pattern(100));
    Take(r, 100);
    EXPECT_EQ(NextByte(r.stream), -1);
    EXPECT_EQ(NextByte(r.stream), -1);
    r.TakeLog();
    const uint32_t past = StreamTell(r.stream);
    EXPECT_EQ(past, 102u);
    const auto any = [](uint8_t) { return true; };
    NextBytesWhile(r.stream, any, [](uint8_t) { ADD_FAILURE() << "took a byte past the end"; });
    SkipBufferedBefore(r.stream, 0);
    EXPECT_EQ(PeekBuffered(r.stream, 1), -1);
    EXPECT_EQ(StreamTell(r.stream), past);
    EXPECT_TRUE(r.TakeLog().empty());
    PutBack(r.stream);
    EXPECT_EQ(StreamTell(r.stream), past - 1);

    Reader f(Pattern(kLength));
    f.file.failRead = 2;
    Take(f, kBlockSize);
    EXPECT_EQ(NextByte(f.stream), -1);
    f.TakeLog();
    NextBytesWhile(f.stream, any, [](uint8_t) { ADD_FAILURE() << "took a byte after a failed Read"; });
    SkipBufferedBefore(f.stream, 7);
    EXPECT_EQ(PeekBuffered(f.stream, 1), -1);
    EXPECT_TRUE(f.TakeLog().empty());
    EXPECT_EQ(NextByte(f.stream), f.Expected(kBlockSize));
    EXPECT_EQ(f.TakeLog(), (std::vector<std::string>{"Tell -> 2048", "Read 2048 -> 2048"}));
    // Now the block is there and the helpers work on it.
    EXPECT_EQ(PeekBuffered(f.stream, static_cast<int32_t>(kBlockSize) - 1), f.Expected(kBlockSize + 1));
    EXPECT_EQ(PeekBuffered(f.stream, static_cast<int32_t>(kBlockSize)), -1);
}

} // namespace

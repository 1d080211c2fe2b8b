// The stream entry points a host calls: VwLocalUp, VwLocalDown, VwStreamTell, VwStreamSeek.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "interface/proc_data.h"
#include "tests/input/reader_fixture.h"
#include "tests/support/test_heap.h"

namespace {

using namespace qxvw3;
using namespace qxvw3::testing;
using Log = std::vector<std::string>;

TEST(LocalUp, WrapsTheHostFileInAnEmptyStreamWithoutCallingIt) {
    MemoryFile file(Pattern(3000));
    ProcData *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    // Counted after VwAllocProc, so the one extra block below is the stream alone.
    const std::size_t live = Heap().liveBlocks;
    LocalStream *stream = nullptr;
    VwLocalUp(file.host(), &stream, proc);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Heap().liveBlocks, live + 1);
    EXPECT_TRUE(file.log.empty());
    EXPECT_EQ(stream->file, file.host());
    // No block is buffered yet, so the first NextByte has to fetch one. Bytes 0 and 1 equal their
    // positions, which shows that reading starts at the front of the file.
    EXPECT_EQ(stream->remaining, 0);
    EXPECT_EQ(stream->filled, 0u);
    EXPECT_EQ(stream->bufferPos, 0u);
    EXPECT_EQ(StreamTell(stream), 0u);
    EXPECT_EQ(NextByte(stream), 0);
    EXPECT_EQ(NextByte(stream), 1);
    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
}

TEST(LocalDown, HandsTheHostFileBackAndReleasesTheStreamWithoutCallingTheFile) {
    MemoryFile file(Pattern(3000));
    ProcData *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    LocalStream *stream = nullptr;
    VwLocalUp(file.host(), &stream, proc);
    ASSERT_NE(stream, nullptr);
    // 2100 bytes run past the first 2048-byte block, so the stream is released in the middle of
    // its second one, with the host's file already read ahead. The empty log below shows that the
    // file is not moved back to 2100.
    for (int i = 0; i < 2100; ++i) NextByte(stream);
    file.log.clear();
    // One live block fewer and exactly one more free together rule out an allocation on the way.
    const std::size_t live = Heap().liveBlocks, frees = Heap().frees;
    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    EXPECT_EQ(back, file.host());
    EXPECT_TRUE(file.log.empty());
    EXPECT_EQ(Heap().liveBlocks, live - 1);
    EXPECT_EQ(Heap().frees, frees + 1);
    VwFreeProc(proc);
}

// The record that VwStreamTell and VwStreamSeek work on: the ProcData itself, or the host's
// bare copy of its SaveData, possibly at an address that is not 4-aligned.
enum class RecordKind { ProcData, SaveDataCopy, UnalignedCopy };

// Also supplies the test names in the instantiation below, so the strings must stay distinct and
// free of blanks.
void PrintTo(RecordKind kind, std::ostream *os) {
    *os << (kind == RecordKind::ProcData ? "ProcData" : kind == RecordKind::SaveDataCopy ? "SaveDataCopy" : "UnalignedCopy");
}

class StreamPositionRecord : public ::testing::TestWithParam<RecordKind> {
  protected:
    void SetUp() override {
        proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
        VwLocalUp(file.host(), &stream, proc);
        ASSERT_NE(stream, nullptr);
        VwSetUser(0x11111111u, 0x22222222u, proc);
        // A non-zero fill, so that a stray write into the saved fields shows when the bytes are
        // compared.
        std::memset(&proc->save, 0xA5, sizeof proc->save);
        storage.fill(0xEE);
        switch (GetParam()) {
        case RecordKind::ProcData: rec = proc; recBytes = sizeof(ProcData); break;
        case RecordKind::SaveDataCopy: rec = storage.data() + 4; recBytes = VW_SAVEDATA_SIZE; break;
        case RecordKind::UnalignedCopy: rec = storage.data() + 5; recBytes = VW_SAVEDATA_SIZE; break;
        }
    }
    void TearDown() override {
        HostFile *back = nullptr;
        VwLocalDown(stream, &back);
        VwFreeProc(proc);
    }
    // For RecordKind::ProcData this spans the whole record, routine table and user values
    // included, not just its SaveData.
    std::vector<uint8_t> RecBytes() const {
        const auto *p = static_cast<const uint8_t *>(rec);
        return {p, p + recBytes};
    }
    std::vector<uint8_t> StorageBytes() const { return {storage.begin(), storage.end()}; }
    // The position is the first four bytes of all three kinds of record. memcpy is needed because
    // rec may be unaligned.
    void PutLinePos(uint32_t pos) { std::memcpy(rec, &pos, sizeof pos); }

    MemoryFile file{Pattern(5000)};
    ProcData *proc = nullptr;
    LocalStream *stream = nullptr;
    // A byte array has no alignment of its own; the pointer member before it is what puts offset 4
    // on a 4-byte boundary and offset 5 off it.
    std::array<uint8_t, 32> storage;
    void *rec = nullptr;
    std::size_t recBytes = 0;
};

TEST_P(StreamPositionRecord, TellStoresThePositionInLinePosAndTouchesNothingElse) {
    // Ends in the second block, so the position must be the block's start plus the offset in it:
    // 2048 + 52 = 2100.
    for (int i = 0; i < 2100; ++i) NextByte(stream);
    std::vector<uint8_t> expected = RecBytes();
    const std::vector<uint8_t> storageBefore = StorageBytes();
    const uint32_t pos = 2100;
    std::memcpy(expected.data(), &pos, sizeof pos);
    file.log.clear();
    EXPECT_EQ(VwStreamTell(stream, rec), 0);
    EXPECT_EQ(RecBytes(), expected);
    EXPECT_TRUE(file.log.empty());
    // With RecordKind::ProcData rec does not point into storage, and the pointer difference below
    // would be meaningless.
    if (GetParam() != RecordKind::ProcData) {
        // Nothing around the copy is written either.
        std::vector<uint8_t> around = storageBefore;
        std::memcpy(around.data() + (static_cast<uint8_t *>(rec) - storage.data()), &pos, sizeof pos);
        EXPECT_EQ(StorageBytes(), around);
    }
}

TEST_P(StreamPositionRecord, SeekGoesToLinePosAndReadsThatRecordOnly) {
    for (int i = 0; i < 100; ++i) NextByte(stream);
    // Only the block [0, 2048) is buffered after 100 bytes, so 3000 makes the seek leave it. Byte
    // 3000 is 3000 mod 251 = 239, which would read as negative if widened with its sign.
    PutLinePos(3000);
    const std::vector<uint8_t> before = RecBytes();
    EXPECT_EQ(VwStreamSeek(stream, rec), 0);
    EXPECT_EQ(RecBytes(), before);
    EXPECT_EQ(StreamTell(stream), 3000u);
    EXPECT_EQ(NextByte(stream), int16_t{file.bytes[3000]});
}

TEST_P(StreamPositionRecord, SeekAfterTellReturnsToTheToldPositionAndTheBytesComeAgain) {
    for (int i = 0; i < 100; ++i) NextByte(stream);
    EXPECT_EQ(VwStreamTell(stream, rec), 0);
    std::vector<int16_t> first;
    // Reads positions 100 to 3099, crossing into the second block, so the seek back has to fetch
    // the first block again.
    for (int i = 0; i < 3000; ++i) first.push_back(NextByte(stream));
    EXPECT_EQ(VwStreamSeek(stream, rec), 0);
    EXPECT_EQ(StreamTell(stream), 100u);
    std::vector<int16_t> again;
    for (int i = 0; i < 3000; ++i) again.push_back(NextByte(stream));
    EXPECT_EQ(again, first);
    // Two equally wrong runs would pass the comparison above; this ties the first one to the file.
    EXPECT_EQ(first.front(), int16_t{file.bytes[100]});
}

TEST_P(StreamPositionRecord, SeekFailureOfTheHostIsReportedAsMinusOne) {
    for (int i = 0; i < 100; ++i) NextByte(stream);
    PutLinePos(4000);
    // failSeek numbers the seeks over the file's life, so this picks the next one and lets later
    // ones succeed.
    file.failSeek = file.seeks + 1;
    EXPECT_EQ(VwStreamSeek(stream, rec), -1);
    // Despite the -1 the stream is aimed at 4000, and the next read repeats the seek on the host's
    // file before it fetches the block.
    EXPECT_EQ(StreamTell(stream), 4000u);
    EXPECT_EQ(NextByte(stream), int16_t{file.bytes[4000]});
}

INSTANTIATE_TEST_SUITE_P(Records, StreamPositionRecord,
                         ::testing::Values(RecordKind::ProcData, RecordKind::SaveDataCopy, RecordKind::UnalignedCopy),
                         [](const ::testing::TestParamInfo<RecordKind> &info) {
                             std::ostringstream os;
                             PrintTo(info.param, &os);
                             return os.str();
                         });

} // namespace

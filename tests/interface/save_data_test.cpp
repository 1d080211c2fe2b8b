// The instance record's saved state: the 20-byte block a host copies out and back in to resume.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "interface/proc_data.h"
#include "tests/support/test_heap.h"

namespace {

using Block = std::array<uint8_t, VW_SAVEDATA_SIZE>;

// The fields of the block as a host reads them: where each stands and how wide it is
// (little-endian), and how the public struct reaches it.
struct Field {
    const char *name;
    std::size_t offset;
    std::size_t size;
    void (*set)(SaveData &, uint32_t);
    uint32_t (*get)(const SaveData &); // the field's bits, without sign
};

#define QXVW3_FIELD(f, off, sz)                                                                  \
    Field {                                                                                      \
        #f, off, sz, [](SaveData &s, uint32_t v) { s.f = static_cast<decltype(s.f)>(v); },      \
            [](const SaveData &s) {                                                              \
                return static_cast<uint32_t>(static_cast<std::make_unsigned_t<decltype(s.f)>>(s.f)); \
            }                                                                                    \
    }

const Field kFields[] = {
    QXVW3_FIELD(linePos, 0, 4),     QXVW3_FIELD(layoutIndex, 4, 2), QXVW3_FIELD(level, 6, 2),
    QXVW3_FIELD(attr2On, 8, 1),     QXVW3_FIELD(attr12On, 9, 1),    QXVW3_FIELD(attr4On, 10, 1),
    QXVW3_FIELD(attr11On, 11, 1),   QXVW3_FIELD(attr10On, 12, 1),   QXVW3_FIELD(attr8On, 13, 1),
    QXVW3_FIELD(lineState, 14, 1),  QXVW3_FIELD(dotLine, 15, 1),    QXVW3_FIELD(markOpen, 16, 1),
    QXVW3_FIELD(reserved, 17, 1),   QXVW3_FIELD(layoutCount, 18, 2),
};

#undef QXVW3_FIELD

// The field's value in a block, little-endian.
uint32_t ValueIn(const Field &field, const Block &block) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < field.size; ++i) value |= uint32_t{block[field.offset + i]} << (8 * i);
    return value;
}

class SaveDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
    }
    void TearDown() override { VwFreeProc(proc); }

    Block Get() const {
        Block block;
        VwGetData(block.data(), proc);
        return block;
    }
    std::vector<uint8_t> RecordBytes() const {
        const auto *p = reinterpret_cast<const uint8_t *>(proc);
        return {p, p + sizeof(ProcData)};
    }

    ProcData *proc = nullptr;
};

// One image whose twenty bytes all differ (and have their top bit set, so a field read with a
// sign shows) goes in with VwSetData: every field of the struct holds exactly its bytes. Fields
// set through the struct come out of VwGetData as that image again. A field at another offset
// or of another width, or a copy of the wrong length, shows in some field.
TEST_F(SaveDataTest, TwentyByteImageRoundTripsThroughEveryField) {
    std::size_t next = 0;
    for (const Field &field : kFields) {
        ASSERT_EQ(field.offset, next) << field.name << ": the fields tile the block";
        next = field.offset + field.size;
    }
    ASSERT_EQ(next, std::size_t{VW_SAVEDATA_SIZE});

    Block image;
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(0x81 + 5 * i);
    VwSetData(image.data(), proc);
    for (const Field &field : kFields) EXPECT_EQ(field.get(proc->save), ValueIn(field, image)) << field.name;
    EXPECT_EQ(Get(), image);

    VwFreeProc(proc);
    proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    for (const Field &field : kFields) field.set(proc->save, ValueIn(field, image));
    EXPECT_EQ(Get(), image);
}

TEST_F(SaveDataTest, NewRecordIsAllZeroAndGetDataYieldsTwentyZeroBytes) {
    EXPECT_EQ(Get(), Block{});
    EXPECT_EQ(RecordBytes(), std::vector<uint8_t>(sizeof(ProcData), 0));
}

TEST_F(SaveDataTest, GetDataWritesExactlyTwentyBytes) {
    std::memset(&proc->save, 0x11, sizeof proc->save);
    std::array<uint8_t, VW_SAVEDATA_SIZE + 12> buffer;
    buffer.fill(0xCC);
    VwGetData(buffer.data(), proc);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], i < VW_SAVEDATA_SIZE ? 0x11 : 0xCC) << "byte " << i;
}

TEST_F(SaveDataTest, SetDataCopiesTwentyBytesAndLeavesTheRestOfTheRecord) {
    VwSetUser(0x01020304u, 0x05060708u, proc);
    const std::vector<uint8_t> before = RecordBytes();
    std::array<uint8_t, VW_SAVEDATA_SIZE + 12> buffer;
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(0x40 + i);
    VwSetData(buffer.data(), proc);
    const std::vector<uint8_t> after = RecordBytes();
    for (std::size_t i = 0; i < after.size(); ++i)
        ASSERT_EQ(after[i], i < VW_SAVEDATA_SIZE ? buffer[i] : before[i]) << "record byte " << i;
}

TEST_F(SaveDataTest, GetThenSetWithTheSameBufferLeavesRecordUnchanged) {
    Block state;
    for (std::size_t i = 0; i < state.size(); ++i) state[i] = static_cast<uint8_t>(0xF0 - 7 * i);
    VwSetData(state.data(), proc);
    VwSetUser(7, 9, proc);
    const std::vector<uint8_t> before = RecordBytes();
    Block copy;
    VwGetData(copy.data(), proc);
    EXPECT_EQ(copy, state);
    VwSetData(copy.data(), proc);
    EXPECT_EQ(RecordBytes(), before);
}

TEST_F(SaveDataTest, SetDataCopiesReservedByteAndLayoutCountAsGiven) {
    Block block{};
    block[17] = 0x5A;
    block[18] = 0x34;
    block[19] = 0x92; // a negative count is copied like any other
    VwSetData(block.data(), proc);
    EXPECT_EQ(proc->save.reserved, 0x5A);
    EXPECT_EQ(proc->save.layoutCount, static_cast<int16_t>(0x9234));
    EXPECT_EQ(Get(), block);
}

TEST_F(SaveDataTest, SetDataIntoAFreshRecordCarriesTheWholeState) {
    Block state;
    for (std::size_t i = 0; i < state.size(); ++i) state[i] = static_cast<uint8_t>(i * 13 + 1);
    VwSetData(state.data(), proc);
    ProcData *fresh = VwAllocProc();
    ASSERT_NE(fresh, nullptr);
    Block copy;
    VwGetData(copy.data(), proc);
    VwSetData(copy.data(), fresh);
    Block out;
    VwGetData(out.data(), fresh);
    EXPECT_EQ(out, state);
    VwFreeProc(fresh);
}

TEST(InstanceRecordMemory, FailedAllocationGivesNullAndHoldsNoBlock) {
    auto &heap = qxvw3::testing::Heap();
    const std::size_t live = heap.liveBlocks;
    qxvw3::testing::FailNextAllocations(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    EXPECT_EQ(heap.liveBlocks, live);
    // Only that one request was refused.
    ProcData *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(heap.liveBlocks, live + 1);
    VwFreeProc(proc);
    EXPECT_EQ(heap.liveBlocks, live);
}

TEST(InstanceRecordMemory, FreeProcOfNullReleasesNothing) {
    auto &heap = qxvw3::testing::Heap();
    const std::size_t frees = heap.frees, live = heap.liveBlocks;
    VwFreeProc(nullptr);
    EXPECT_EQ(heap.frees, frees);
    EXPECT_EQ(heap.liveBlocks, live);
}

} // namespace

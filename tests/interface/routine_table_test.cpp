// The output routine table: which slot each id lands in, what is ignored, what resets it, and
// that the user values travel with every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "interface/proc_data.h"
#include "interface/routines.h"
#include "tests/support/test_heap.h"
#include "tests/support/test_host.h"

namespace {

using qxvw3::DefaultRoutine;
using qxvw3::testing::MemoryFile;
using qxvw3::testing::Recorder;
using qxvw3::testing::StrayCall;
using qxvw3::testing::TakeStrayCalls;
using Slots = std::array<VwOutRoutine, 65>;

// One distinct routine per id, so that a slot shows which registration reached it. They are
// stored, never called.
volatile int markerSink[67];
// Each instance writes its own element, so the bodies differ and a linker that merges identical
// functions cannot give two markers one address.
template <int N> void Marker() { markerSink[N] = N; }
template <std::size_t... I> constexpr std::array<VwOutRoutine, sizeof...(I)> MakeMarkers(std::index_sequence<I...>) {
    return {&Marker<static_cast<int>(I)>...};
}
// Markers 1 to 65 stand for the ids of the same number. 0 and 66 belong to no valid id and serve
// as routines that RegisterAllMarkers never stores.
constexpr auto kMarkers = MakeMarkers(std::make_index_sequence<67>());

// Positions 14, 15 and 16 hold ids 15, 16 and 14; every other position n holds id n.
int PositionOf(int id) {
    switch (id) {
    case 14: return 16;
    case 15: return 14;
    case 16: return 15;
    default: return id;
    }
}

// Gives each test a record that has been through VwLocalUp, so its table starts with
// DefaultRoutine in every slot.
class RoutineTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        proc = VwAllocProc();
        ASSERT_NE(proc, nullptr);
        VwLocalUp(file.host(), &stream, proc);
        ASSERT_NE(stream, nullptr);
    }
    void TearDown() override {
        HostFile *back = nullptr;
        // A failed VwLocalUp stores null, and then there is no stream to take down.
        if (stream != nullptr) VwLocalDown(stream, &back);
        VwFreeProc(proc);
    }

    // Copied into a std::array so that whole tables compare with ==. The copy has no bounds check:
    // Slots must be as long as outRoutines.
    Slots Table() const {
        Slots slots;
        std::copy(std::begin(proc->outRoutines), std::end(proc->outRoutines), slots.begin());
        return slots;
    }
    // Positions count from 1 and array indexes from 0, so position 14 is outRoutines[13].
    VwOutRoutine AtPosition(int position) const { return proc->outRoutines[position - 1]; }
    void RegisterAllMarkers() {
        for (int id = 1; id <= 65; ++id) VwSetSoRtn(static_cast<int16_t>(id), kMarkers[id], proc);
    }
    // Takes in every byte of the record, padding too. That is sound for comparing one record with
    // itself before and after a call, not for comparing two records.
    std::vector<uint8_t> RecordBytes() const {
        const auto *p = reinterpret_cast<const uint8_t *>(proc);
        return {p, p + sizeof(ProcData)};
    }

    MemoryFile file;
    ProcData *proc = nullptr;
    LocalStream *stream = nullptr;
};

Slots AllDefault() {
    Slots slots;
    slots.fill(&DefaultRoutine);
    return slots;
}

TEST_F(RoutineTableTest, NewRecordHasNoRoutineUntilLocalUpPutsDefaultInAll65Slots) {
    // The fixture's own record has already been through VwLocalUp, so the null slots can only be
    // seen in a new one.
    ProcData *fresh = VwAllocProc();
    ASSERT_NE(fresh, nullptr);
    for (VwOutRoutine slot : fresh->outRoutines) EXPECT_EQ(slot, nullptr);
    MemoryFile other;
    LocalStream *s = nullptr;
    VwLocalUp(other.host(), &s, fresh);
    for (int position = 1; position <= 65; ++position)
        EXPECT_EQ(fresh->outRoutines[position - 1], &DefaultRoutine) << "position " << position;
    HostFile *back = nullptr;
    VwLocalDown(s, &back);
    VwFreeProc(fresh);
}

// Derived so that the parameterized test shares the setup, while the plain tests of the base run
// once and not once per id.
class RoutineSlotTest : public RoutineTableTest, public ::testing::WithParamInterface<int> {};

TEST_P(RoutineSlotTest, RegisteringAnIdFillsOnlyItsPosition) {
    const int id = GetParam();
    VwSetSoRtn(static_cast<int16_t>(id), kMarkers[id], proc);
    // The whole table is compared, so a second slot written by the same call fails too. For id 15
    // the marker is expected at position 14, index 13, and DefaultRoutine everywhere else.
    Slots expected = AllDefault();
    expected[PositionOf(id) - 1] = kMarkers[id];
    EXPECT_EQ(Table(), expected) << "id " << id << " belongs at position " << PositionOf(id);
}

// Range leaves out its end, so this runs ids 1 to 65.
INSTANTIATE_TEST_SUITE_P(Ids, RoutineSlotTest, ::testing::Range(1, 66));

TEST_F(RoutineTableTest, AllIdsTogetherFillEveryPositionInSlotOrder) {
    RegisterAllMarkers();
    // These positions are written out as numbers and do not go through PositionOf, so a mistake in
    // that function cannot hide here.
    EXPECT_EQ(AtPosition(13), kMarkers[13]);
    EXPECT_EQ(AtPosition(14), kMarkers[15]);
    EXPECT_EQ(AtPosition(15), kMarkers[16]);
    EXPECT_EQ(AtPosition(16), kMarkers[14]);
    EXPECT_EQ(AtPosition(17), kMarkers[17]);
    for (int id = 1; id <= 65; ++id) EXPECT_EQ(AtPosition(PositionOf(id)), kMarkers[id]) << "id " << id;
}

TEST_F(RoutineTableTest, IdsOutsideOneTo65ChangeNothingInTheRecord) {
    // 257, 321 and -255 reach a valid slot if the id is cut to 8 bits; -1 and -65 if its sign
    // is dropped.
    const int16_t ignored[] = {0, 66, 67, -1, -13, -65, -255, 257, 321, INT16_MIN, INT16_MAX};
    // With a different marker in each slot and non-zero user values, an overwrite or a reset
    // anywhere in the record changes its bytes.
    RegisterAllMarkers();
    VwSetUser(7, 9, proc);
    const std::vector<uint8_t> before = RecordBytes();
    for (int16_t id : ignored) {
        VwSetSoRtn(id, kMarkers[0], proc);
        EXPECT_EQ(RecordBytes(), before) << "id " << id;
        // Null is tried as well because for a valid id it stores DefaultRoutine; the id must be
        // rejected before that replacement has any effect.
        VwSetSoRtn(id, nullptr, proc);
        EXPECT_EQ(RecordBytes(), before) << "id " << id << " with a null routine";
    }
}

TEST_F(RoutineTableTest, NullRoutineStoresDefaultAlsoOverAnEarlierRegistration) {
    RegisterAllMarkers();
    // Takes both ends of the table, the three reordered ids with the neighbour below them, and one
    // id from the middle.
    for (int id : {1, 13, 14, 15, 16, 26, 65}) {
        VwSetSoRtn(static_cast<int16_t>(id), nullptr, proc);
        EXPECT_EQ(AtPosition(PositionOf(id)), &DefaultRoutine) << "id " << id;
    }
    // The others keep their routines.
    EXPECT_EQ(AtPosition(2), kMarkers[2]);
    EXPECT_EQ(AtPosition(17), kMarkers[17]);
}

TEST_F(RoutineTableTest, SameIdTwiceKeepsTheSecondRoutine) {
    for (int id : {1, 14, 15, 16, 44}) {
        // Neither marker is the id's own, so the slot can hold marker 66 only through the second
        // call.
        VwSetSoRtn(static_cast<int16_t>(id), kMarkers[0], proc);
        VwSetSoRtn(static_cast<int16_t>(id), kMarkers[66], proc);
        EXPECT_EQ(AtPosition(PositionOf(id)), kMarkers[66]) << "id " << id;
    }
}

TEST_F(RoutineTableTest, SecondLocalUpPutsDefaultBackIntoAll65Slots) {
    RegisterAllMarkers();
    MemoryFile other;
    LocalStream *second = nullptr;
    // The same record gets a second stream while the fixture's first one is still up; that one is
    // released in TearDown.
    VwLocalUp(other.host(), &second, proc);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Table(), AllDefault());
    HostFile *back = nullptr;
    VwLocalDown(second, &back);
}

TEST_F(RoutineTableTest, LocalUpWithoutMemoryStoresNullAndStillResetsAllSlots) {
    RegisterAllMarkers();
    auto &heap = qxvw3::testing::Heap();
    const std::size_t live = heap.liveBlocks;
    MemoryFile other;
    int marker = 0;
    // Starts out non-null, so the null checked below must have been stored by the call. The
    // pointer is only compared, never followed.
    LocalStream *out = reinterpret_cast<LocalStream *>(&marker);
    // Set directly before VwLocalUp, so that the allocation that fails is the stream's.
    qxvw3::testing::FailNextAllocations(1);
    VwLocalUp(other.host(), &out, proc);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Table(), AllDefault());
    EXPECT_EQ(heap.liveBlocks, live);
    EXPECT_TRUE(other.log.empty());
}

// The recorder's routines registered with user values that name no recorder: each call is kept
// with the user values it carried.
class UserValuesTest : public ::testing::TestWithParam<std::pair<uint32_t, uint32_t>> {};

TEST_P(UserValuesTest, SetUserValuesEndEveryOutputRoutineCall) {
    const auto [user1, user2] = GetParam();
    MemoryFile file(qxvw3::testing::Bytes("x"));
    ProcData *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    LocalStream *stream = nullptr;
    VwLocalUp(file.host(), &stream, proc);
    // The ids and routines come from the recorder, but the user values set next do not lead to
    // one, so the calls end up in the stray list.
    for (const Recorder::Routine &r : Recorder::Routines()) VwSetSoRtn(r.id, r.routine, proc);
    VwSetUser(0xDEAD, 0xBEEF, proc);
    VwSetUser(user1, user2, proc); // the later call wins
    EXPECT_EQ(proc->user1, user1);
    EXPECT_EQ(proc->user2, user2);

    // The result is dropped: this clears out calls left by earlier tests, which would otherwise
    // come first in the list.
    TakeStrayCalls();
    FileInfo info{};
    EXPECT_EQ(VwStreamOpen(stream, nullptr, nullptr, &info, proc), 0);
    EXPECT_EQ(VwStreamSection(stream, proc), 0);
    EXPECT_EQ(VwStreamRead(stream, proc), 0);
    // Calls from opening, section and read in one sequence; 120 is the file's single byte, 'x'.
    const std::vector<StrayCall> expected = {
        {"OutSection 0", user1, user2}, {"OutMargins 0 12240", user1, user2}, {"OutIndents 0 2880 0", user1, user2},
        {"OutLevel 0", user1, user2},   {"OutChar 120", user1, user2},        {"OutBreak 2 0", user1, user2},
    };
    EXPECT_EQ(TakeStrayCalls(), expected);

    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
}

// 7 and 9 differ, so swapped values show. The second pair uses the top bit of 32, so values cut to
// 16 bits show as well.
INSTANTIATE_TEST_SUITE_P(Values, UserValuesTest,
                         ::testing::Values(std::pair<uint32_t, uint32_t>{7, 9},
                                           std::pair<uint32_t, uint32_t>{0xFFFFFFFFu, 0x80000000u}));

} // namespace

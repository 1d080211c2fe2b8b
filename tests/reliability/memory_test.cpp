// Memory exhaustion: the two records are the module's only allocations. When one cannot be had the
// entry point says so (null) and changes nothing else; opening and converting allocate nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interface/proc_data.h"
#include "interface/routines.h"
#include "tests/support/test_heap.h"
#include "tests/support/test_host.h"

using namespace qxvw3::testing;
using namespace std::string_literals;

namespace {

const std::vector<uint8_t> kDocument =
    Bytes("\xfa\\  #   /\r\n..LAYOUT001\r\n\r\n\x12" "bold\x12\x07 mark\x14\0\0 ..HEADOR\r\n"s
          "a\x1a\x1aLb\x1c\x19x\x14..PAGE\r\n"s + std::string(3000, 'z') + "\r\n\r\nend");

int16_t Marker(int16_t, uint32_t, uint32_t) { return 0; }

struct Failure : ::testing::Test {
    void TearDown() override { FailNextAllocations(0); }
};

} // namespace

TEST_F(Failure, AllocProcGivesNullAndAllocatesNothing) {
    const HeapCounters before = Heap();
    FailNextAllocations(1);
    EXPECT_EQ(VwAllocProc(), nullptr);
    EXPECT_EQ(Heap().allocations, before.allocations + 1);
    EXPECT_EQ(Heap().liveBlocks, before.liveBlocks);
    // A host may hand the null back; nothing is freed.
    VwFreeProc(nullptr);
    EXPECT_EQ(Heap().frees, before.frees);
    // Only the one allocation failed.
    ProcData *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    VwFreeProc(proc);
    EXPECT_EQ(Heap().liveBlocks, before.liveBlocks);
}

TEST_F(Failure, LocalUpStoresNullFillsTheSlotsAndTouchesNothingElse) {
    ProcData *proc = VwAllocProc();
    ASSERT_NE(proc, nullptr);
    uint8_t state[VW_SAVEDATA_SIZE];
    for (int i = 0; i < VW_SAVEDATA_SIZE; ++i) state[i] = static_cast<uint8_t>(0xA0 + i);
    VwSetData(state, proc);
    VwSetUser(7, 9, proc);
    for (int16_t id = 1; id <= 65; ++id) VwSetSoRtn(id, reinterpret_cast<VwOutRoutine>(&Marker), proc);
    std::vector<uint8_t> before(sizeof(ProcData));
    std::memcpy(before.data(), proc, sizeof(ProcData));

    MemoryFile file(Bytes("text"));
    int stand = 0;
    auto *stream = reinterpret_cast<LocalStream *>(&stand); // the host's old handle, to be replaced
    const HeapCounters heap = Heap();
    FailNextAllocations(1);
    VwLocalUp(file.host(), &stream, proc);

    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(Heap().liveBlocks, heap.liveBlocks);
    EXPECT_EQ(Heap().allocations, heap.allocations + 1);
    for (int slot = 0; slot < 65; ++slot) EXPECT_EQ(proc->outRoutines[slot], &qxvw3::DefaultRoutine) << "slot " << slot;
    // Every byte but the routine slots as it was; the host's file never called.
    std::vector<uint8_t> after(sizeof(ProcData));
    std::memcpy(after.data(), proc, sizeof(ProcData));
    const size_t slots = offsetof(ProcData, outRoutines);
    const size_t slotsEnd = slots + sizeof proc->outRoutines;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + slots, after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + slotsEnd, before.end(), after.begin() + slotsEnd));
    EXPECT_TRUE(file.log.empty());
    VwFreeProc(proc);
}

// The failing allocation stepped from the first upward across a whole host session (setup, open,
// conversion, teardown) until a session runs untouched: each failure is met where it happens, the
// host can stop cleanly there, and no block is left behind.
TEST_F(Failure, SteppedAcrossAHostSession) {
    const std::vector<std::string> expected = Trace(kDocument);
    std::vector<std::string> failedAt; // the step in which the k-th allocation failed
    for (size_t k = 0;; ++k) {
        ASSERT_LT(k, 10u);
        const HeapCounters base = Heap();
        // Runs one step of the session, arming the failure when the k-th allocation is next.
        auto step = [&](const char *name, auto &&run) {
            const size_t made = Heap().allocations - base.allocations;
            FailNextAllocations(made == k ? 1 : 0);
            run();
            FailNextAllocations(0);
            if (made == k && Heap().allocations - base.allocations > made) failedAt.push_back(name);
        };

        MemoryFile file(kDocument);
        Recorder recorder;
        ProcData *proc = nullptr;
        LocalStream *stream = nullptr;
        step("VwAllocProc", [&] { proc = VwAllocProc(); });
        if (proc == nullptr) {
            EXPECT_EQ(Heap().liveBlocks, base.liveBlocks);
            continue;
        }
        step("VwLocalUp", [&] { VwLocalUp(file.host(), &stream, proc); });
        if (stream == nullptr) {
            EXPECT_TRUE(file.log.empty());
            VwFreeProc(proc);
            EXPECT_EQ(Heap().liveBlocks, base.liveBlocks);
            continue;
        }
        step("registration", [&] { recorder.Register(proc); });
        FileInfo info{};
        step("VwStreamOpen", [&] { VwStreamOpen(stream, nullptr, nullptr, &info, proc); });
        step("VwStreamSection", [&] { VwStreamSection(stream, proc); });
        for (int chunk = 0; chunk < 1000; ++chunk) {
            if (chunk > 0) recorder.Chunk();
            step("VwStreamRead", [&] { VwStreamRead(stream, proc); });
            uint32_t pos = 0;
            VwStreamTell(stream, &pos);
            if (pos > kDocument.size()) break;
        }
        HostFile *back = nullptr;
        step("VwLocalDown", [&] { VwLocalDown(stream, &back); });
        step("VwFreeProc", [&] { VwFreeProc(proc); });
        EXPECT_EQ(back, file.host());
        EXPECT_EQ(Heap().liveBlocks, base.liveBlocks);
        ASSERT_EQ(failedAt.size(), k) << "a failing allocation after the two records";
        // Untouched: the whole session ran, with the same calls as an ordinary conversion.
        std::vector<std::string> got(recorder.calls.begin() + 1, recorder.calls.end()); // after OutSection 0
        EXPECT_EQ(recorder.calls.front(), "OutSection 0");
        EXPECT_EQ(got, expected);
        EXPECT_EQ(Heap().allocations - base.allocations, 2u);
        break;
    }
    EXPECT_EQ(failedAt, (std::vector<std::string>{"VwAllocProc", "VwLocalUp"}));
}

// Neither opening nor converting allocates: not for a plain run, not when the host saves and
// restores at every chunk, opens the same document again, or its file fails.
TEST_F(Failure, NothingAllocatedWhileOpeningOrConverting) {
    struct Case {
        const char *name;
        uint32_t failRead, shortRead;
        bool restore, reopen;
    };
    for (const Case &c : {Case{"plain", 0, 0, false, false}, Case{"save and restore", 0, 0, true, false},
                          Case{"opened twice", 0, 0, false, true}, Case{"failing read", 3, 0, true, false},
                          Case{"short reads", 0, 5, true, false}}) {
        MemoryFile file(kDocument);
        file.logging = false;
        file.failRead = c.failRead;
        file.shortRead = c.shortRead;
        Recorder recorder;
        ProcData *proc = VwAllocProc();
        LocalStream *stream = nullptr;
        VwLocalUp(file.host(), &stream, proc);
        recorder.Register(proc);
        const HeapCounters before = Heap();
        FileInfo info{};
        VwStreamOpen(stream, nullptr, nullptr, &info, proc);
        if (c.reopen) VwStreamOpen(stream, nullptr, nullptr, &info, proc);
        VwStreamSection(stream, proc);
        int chunks = 0;
        for (; chunks < 1000; ++chunks) {
            VwStreamRead(stream, proc);
            uint32_t pos = 0;
            VwStreamTell(stream, &pos);
            if (pos > kDocument.size()) break;
            if (c.restore) {
                uint8_t saved[VW_SAVEDATA_SIZE];
                VwStreamTell(stream, proc);
                VwGetData(saved, proc);
                VwSetData(saved, proc);
                VwStreamSeek(stream, saved);
            }
        }
        EXPECT_GT(chunks, 3) << c.name;
        EXPECT_EQ(Heap().allocations, before.allocations) << c.name;
        EXPECT_EQ(Heap().frees, before.frees) << c.name;
        HostFile *back = nullptr;
        VwLocalDown(stream, &back);
        VwFreeProc(proc);
    }
}

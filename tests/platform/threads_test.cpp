// Records made, used and freed on many threads at once, with frees of addresses that are no record
// among them: the heap's registry of live blocks is the one state documents share, and it must
// hold under that (run under ThreadSanitizer, a race shows). Through libQXVW3.so loaded with
// dlopen, and the registry on its own, linked in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/blocks.h"
#include "qxvw3.h"
#include "tests/e2e/module.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 150;

struct File {
    HostFile base; // first member: the module sees only this
    const std::vector<uint8_t> *bytes;
    uint32_t position;
};

int32_t Read(HostFile *f, void *buffer, uint32_t count, uint32_t *got) {
    File *file = reinterpret_cast<File *>(f);
    uint32_t n = 0;
    if (file->position < file->bytes->size())
        n = std::min<uint32_t>(count, static_cast<uint32_t>(file->bytes->size()) - file->position);
    std::memcpy(buffer, file->bytes->data() + file->position, n);
    file->position += n;
    *got = n;
    return 0;
}
int32_t Seek(HostFile *f, int32_t origin, uint32_t position) {
    File *file = reinterpret_cast<File *>(f);
    file->position = origin == 2 ? static_cast<uint32_t>(file->bytes->size()) + position : position;
    return 0;
}
int32_t Tell(HostFile *f, uint32_t *position) {
    *position = reinterpret_cast<File *>(f)->position;
    return 0;
}

// One list of characters and breaks per thread, picked by user1; each thread touches only its own.
std::vector<std::vector<int32_t>> outputs(kThreads + 1);

int16_t OnChar(int16_t c, uint32_t user1, uint32_t) {
    outputs[user1].push_back(c);
    return 0;
}
int16_t OnBreak(int32_t kind, int32_t, uint32_t user1, uint32_t) {
    outputs[user1].push_back(-kind);
    return 1;
}

const std::vector<uint8_t> kDocument = [] {
    const std::string text =
        "\xfa\\  #   /\r\nWords on a thread\x14\r\n..HEAD1OC\r\nhead\r\n" + std::string(2500, 'w') + "\x14\r\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}();

// One document converted on thread `slot`, with stray frees around it. false on any fault.
bool Convert(const RoutineTable &vw, uint32_t slot, std::string &fault) {
    auto fail = [&](const char *what) {
        fault = what;
        return false;
    };
    outputs[slot].clear();
    File file{{nullptr, &Read, nullptr, &Seek, &Tell}, &kDocument, 0};
    ProcData *proc = vw.AllocProc();
    if (proc == nullptr) return fail("no record");
    unsigned char state[VW_SAVEDATA_SIZE];
    vw.GetData(state, proc);
    for (unsigned char b : state)
        if (b != 0) return fail("a new record was not zero-filled");
    LocalStream *stream = nullptr;
    vw.LocalUp(&file.base, &stream, proc);
    if (stream == nullptr) return fail("no stream");

    // None of these is a record: each VwFreeProc must leave everything alone.
    void *own = std::malloc(64);
    std::memset(own, 0x3C, 64);
    vw.FreeProc(static_cast<ProcData *>(own));
    vw.FreeProc(reinterpret_cast<ProcData *>(reinterpret_cast<unsigned char *>(proc) + 4));
    vw.FreeProc(reinterpret_cast<ProcData *>(stream));
    vw.FreeProc(nullptr);
    for (int i = 0; i < 64; ++i)
        if (static_cast<unsigned char *>(own)[i] != 0x3C) return fail("the host's block changed");
    std::free(own);

    vw.SetSoRtn(VW_OUT_CHAR, reinterpret_cast<VwOutRoutine>(&OnChar), proc);
    vw.SetSoRtn(VW_OUT_BREAK, reinterpret_cast<VwOutRoutine>(&OnBreak), proc);
    vw.SetUser(slot, 0, proc);
    FileInfo info{};
    vw.StreamOpen(stream, nullptr, nullptr, &info, proc);
    for (int chunk = 0;; ++chunk) {
        if (chunk > 1000) return fail("the conversion did not end");
        vw.StreamRead(stream, proc);
        uint32_t pos = 0;
        vw.StreamTell(stream, &pos);
        if (pos > kDocument.size()) break;
    }
    HostFile *back = nullptr;
    vw.LocalDown(stream, &back);
    vw.FreeProc(proc);
    return true;
}

TEST(PlatformThreads, RecordsComeAndGoOnManyThreadsAndStrayFreesDoNothing) {
    const qxvw3::testing::LoadedTable module;
    ASSERT_TRUE(module.module.loaded()) << module.module.error();
    ASSERT_NE(module.vw.AllocProc, nullptr);
    std::string fault;
    ASSERT_TRUE(Convert(module.vw, kThreads, fault)) << fault;
    const std::vector<int32_t> reference = outputs[kThreads];
    ASSERT_FALSE(reference.empty());

    std::vector<std::string> faults(kThreads);
    std::vector<int> mismatches(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds && faults[t].empty(); ++round) {
                if (!Convert(module.vw, t, faults[t])) break;
                if (outputs[t] != reference) ++mismatches[t];
            }
        });
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(faults[t], "") << "thread " << t;
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

// The registry itself under concurrent use: each thread records, looks up and forgets addresses of
// its own, and sees exactly its own blocks live throughout, whatever the others do.
TEST(PlatformThreads, TheRegistryKeepsEveryThreadsBlocksApart) {
    using qxvw3::platform::Heap;
    constexpr int kBlocks = 64;
    static unsigned char area[kThreads][kBlocks];
    std::vector<int> wrong(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            const Heap heap = t % 2 == 0 ? Heap::Local : Heap::Global;
            for (int round = 0; round < 200; ++round) {
                for (int b = 0; b < kBlocks; b += 2)
                    if (!qxvw3::platform::RecordBlock(heap, &area[t][b])) ++wrong[t];
                for (int b = 0; b < kBlocks; ++b)
                    if (qxvw3::platform::IsLiveBlock(heap, &area[t][b]) != (b % 2 == 0)) ++wrong[t];
                for (int b = 1; b < kBlocks; b += 2)
                    if (qxvw3::platform::ForgetBlock(heap, &area[t][b])) ++wrong[t];
                for (int b = 0; b < kBlocks; b += 2)
                    if (!qxvw3::platform::ForgetBlock(heap, &area[t][b])) ++wrong[t];
                if (qxvw3::platform::IsLiveBlock(heap, &area[t][0])) ++wrong[t];
            }
        });
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

} // namespace

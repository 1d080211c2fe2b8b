// The registry of live blocks that both heaps keep: an address is a block of a heap exactly from
// the moment it is recorded there until it is forgotten, and only its start address is one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/blocks.h"
#include "platform/heap.h"
#include "tests/support/test_heap.h"

namespace {

using qxvw3::platform::Heap;
using qxvw3::platform::MemHandle;

// Addresses of an area the test owns. The registry only keeps addresses, so it does not matter
// that these are no heap blocks; nothing in the area is read or written.
alignas(64) unsigned char area[256];

struct Lookup {
    const char *what;
    Heap heap;
    const void *address;
    bool live;
};

TEST(BlockRegistry, KnowsTheStartOfEachRecordedBlockInItsOwnHeapOnly) {
    ASSERT_TRUE(qxvw3::platform::RecordBlock(Heap::Local, &area[64]));
    ASSERT_TRUE(qxvw3::platform::RecordBlock(Heap::Global, &area[128]));
    const Lookup lookups[] = {
        {"the local block", Heap::Local, &area[64], true},
        {"the global block", Heap::Global, &area[128], true},
        {"the local block in the global heap", Heap::Global, &area[64], false},
        {"the global block in the local heap", Heap::Local, &area[128], false},
        {"the byte after the local block's start", Heap::Local, &area[65], false},
        {"the byte before it", Heap::Local, &area[63], false},
        {"an address never recorded", Heap::Local, &area[0], false},
        {"null", Heap::Local, nullptr, false},
        {"null in the global heap", Heap::Global, nullptr, false},
    };
    for (const Lookup &l : lookups) EXPECT_EQ(qxvw3::platform::IsLiveBlock(l.heap, l.address), l.live) << l.what;

    // Forgetting what is no block changes nothing.
    EXPECT_FALSE(qxvw3::platform::ForgetBlock(Heap::Global, &area[64]));
    EXPECT_FALSE(qxvw3::platform::ForgetBlock(Heap::Local, &area[65]));
    EXPECT_FALSE(qxvw3::platform::ForgetBlock(Heap::Local, nullptr));
    EXPECT_TRUE(qxvw3::platform::IsLiveBlock(Heap::Local, &area[64]));
    EXPECT_TRUE(qxvw3::platform::IsLiveBlock(Heap::Global, &area[128]));

    // A block is forgotten once.
    EXPECT_TRUE(qxvw3::platform::ForgetBlock(Heap::Local, &area[64]));
    EXPECT_FALSE(qxvw3::platform::IsLiveBlock(Heap::Local, &area[64]));
    EXPECT_FALSE(qxvw3::platform::ForgetBlock(Heap::Local, &area[64]));
    EXPECT_TRUE(qxvw3::platform::IsLiveBlock(Heap::Global, &area[128]));
    EXPECT_TRUE(qxvw3::platform::ForgetBlock(Heap::Global, &area[128]));
    EXPECT_FALSE(qxvw3::platform::IsLiveBlock(Heap::Global, &area[128]));
}

TEST(BlockRegistry, AnAddressForgottenAndRecordedAgainIsLiveAgain) {
    // A block freed and handed out again at the same address is a block like any other.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(qxvw3::platform::RecordBlock(Heap::Local, &area[32])) << round;
        EXPECT_TRUE(qxvw3::platform::IsLiveBlock(Heap::Local, &area[32])) << round;
        EXPECT_TRUE(qxvw3::platform::ForgetBlock(Heap::Local, &area[32])) << round;
        EXPECT_FALSE(qxvw3::platform::IsLiveBlock(Heap::Local, &area[32])) << round;
    }
}

TEST(BlockRegistry, ManyBlocksAreKeptApart) {
    std::vector<const void *> blocks;
    for (int i = 0; i < 256; i += 2) blocks.push_back(&area[i]);
    for (const void *b : blocks) ASSERT_TRUE(qxvw3::platform::RecordBlock(Heap::Global, b));
    // Forget every other one; the rest stay, and the odd addresses were never blocks.
    for (std::size_t i = 0; i < blocks.size(); i += 2)
        EXPECT_TRUE(qxvw3::platform::ForgetBlock(Heap::Global, blocks[i]));
    for (std::size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(qxvw3::platform::IsLiveBlock(Heap::Global, blocks[i]), i % 2 == 1) << "block " << i;
    for (int i = 1; i < 256; i += 2) EXPECT_FALSE(qxvw3::platform::IsLiveBlock(Heap::Global, &area[i])) << i;
    for (std::size_t i = 1; i < blocks.size(); i += 2)
        EXPECT_TRUE(qxvw3::platform::ForgetBlock(Heap::Global, blocks[i]));
    for (const void *b : blocks) EXPECT_FALSE(qxvw3::platform::IsLiveBlock(Heap::Global, b));
}

// The counting heap the tests link instead of platform/heap.cpp keeps the same rules: a handle is
// found only from a live block's start, and freeing anything else frees and counts nothing.
TEST(CountingHeap, FindsAndFreesOnlyLiveBlocksOfItsHeap) {
    using namespace qxvw3::platform;
    auto &heap = qxvw3::testing::Heap();
    MemHandle local = LocalAlloc(40);
    MemHandle global = GlobalAlloc(40);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(global, nullptr);
    void *address = LocalLock(local);
    EXPECT_EQ(LocalHandle(address), local);
    EXPECT_EQ(LocalHandle(static_cast<char *>(address) + 1), nullptr);
    EXPECT_EQ(LocalHandle(GlobalLock(global)), nullptr) << "a global block is no local one";
    EXPECT_EQ(LocalHandle(&area[0]), nullptr);
    EXPECT_EQ(LocalHandle(nullptr), nullptr);

    const qxvw3::testing::HeapCounters before = heap;
    const MemHandle strays[] = {static_cast<char *>(address) + 8, global, &area[0], nullptr};
    for (MemHandle stray : strays) LocalFree(stray);
    GlobalFree(local);
    GlobalFree(static_cast<char *>(global) + 4);
    EXPECT_EQ(heap.frees, before.frees);
    EXPECT_EQ(heap.liveBlocks, before.liveBlocks);

    LocalFree(local);
    GlobalUnlock(global);
    GlobalFree(global);
    EXPECT_EQ(heap.frees, before.frees + 2);
    EXPECT_EQ(heap.liveBlocks, before.liveBlocks - 2);
    EXPECT_EQ(LocalHandle(address), nullptr) << "a freed block has no handle";
    LocalFree(local);
    GlobalFree(global);
    EXPECT_EQ(heap.frees, before.frees + 2) << "a block is freed once";
}

} // namespace

#include "tests/support/test_heap.h"

#include <cstdlib>

#include "platform/blocks.h"
#include "platform/heap.h"

namespace qxvw3::testing {

namespace {
HeapCounters counters;
std::size_t failing = 0;

// As platform/heap.cpp does, with counts: each block is recorded in the module's registry of live
// blocks, so a handle that is none of them is left alone here as there.
platform::MemHandle Allocate(platform::Heap heap, std::size_t bytes) {
    ++counters.allocations;
    if (failing > 0) {
        --failing;
        return nullptr;
    }
    void *block = std::calloc(1, bytes);
    if (block == nullptr) return nullptr;
    if (!platform::RecordBlock(heap, block)) {
        std::free(block);
        return nullptr;
    }
    ++counters.liveBlocks;
    return block;
}

void Release(platform::Heap heap, platform::MemHandle handle) {
    if (!platform::ForgetBlock(heap, handle)) return;
    ++counters.frees;
    --counters.liveBlocks;
    std::free(handle);
}
} // namespace

HeapCounters &Heap() { return counters; }
void FailNextAllocations(std::size_t n) { failing = n; }

} // namespace qxvw3::testing

namespace qxvw3::platform {

MemHandle LocalAlloc(std::size_t bytes) { return testing::Allocate(Heap::Local, bytes); }
void *LocalLock(MemHandle handle) { return handle; }
MemHandle LocalHandle(const void *address) {
    return IsLiveBlock(Heap::Local, address) ? const_cast<void *>(address) : nullptr;
}
void LocalFree(MemHandle handle) { testing::Release(Heap::Local, handle); }
MemHandle GlobalAlloc(std::size_t bytes) { return testing::Allocate(Heap::Global, bytes); }
void *GlobalLock(MemHandle handle) { return handle; }
void GlobalUnlock(MemHandle) {}
void GlobalFree(MemHandle handle) { testing::Release(Heap::Global, handle); }

} // namespace qxvw3::platform

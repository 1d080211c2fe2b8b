#include "tests/support/test_heap.h"

#include <cstdlib>

#include "platform/heap.h"

namespace qxvw3::testing {

namespace {
HeapCounters counters;
std::size_t failing = 0;

platform::MemHandle Allocate(std::size_t bytes) {
    ++counters.allocations;
    if (failing > 0) {
        --failing;
        return nullptr;
    }
    ++counters.liveBlocks;
    return std::calloc(1, bytes);
}

void Release(platform::MemHandle handle) {
    if (handle == nullptr) return;
    ++counters.frees;
    --counters.liveBlocks;
    std::free(handle);
}
} // namespace

HeapCounters &Heap() { return counters; }
void FailNextAllocations(std::size_t n) { failing = n; }

} // namespace qxvw3::testing

namespace qxvw3::platform {

MemHandle LocalAlloc(std::size_t bytes) { return testing::Allocate(bytes); }
void *LocalLock(MemHandle handle) { return handle; }
MemHandle LocalHandle(const void *address) { return const_cast<void *>(address); }
void LocalFree(MemHandle handle) { testing::Release(handle); }
MemHandle GlobalAlloc(std::size_t bytes) { return testing::Allocate(bytes); }
void *GlobalLock(MemHandle handle) { return handle; }
void GlobalUnlock(MemHandle) {}
void GlobalFree(MemHandle handle) { testing::Release(handle); }

} // namespace qxvw3::platform

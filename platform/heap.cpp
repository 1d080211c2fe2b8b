// Fixed blocks on this platform are plain zero-filled allocations: the handle is the block's
// address, locking is the identity and unlocking has nothing to undo. Each heap knows its live
// blocks (platform/blocks.h), so a handle that is none of them is found out and left alone.
#include "platform/heap.h"

#include <cstdlib>

#include "platform/blocks.h"

namespace qxvw3::platform {

namespace {

MemHandle Allocate(Heap heap, std::size_t bytes) {
    void *block = std::calloc(1, bytes);
    if (block == nullptr) return nullptr;
    if (!RecordBlock(heap, block)) {
        std::free(block);
        return nullptr;
    }
    return block;
}

void Release(Heap heap, MemHandle handle) {
    if (ForgetBlock(heap, handle)) std::free(handle);
}

} // namespace

MemHandle LocalAlloc(std::size_t bytes) { return Allocate(Heap::Local, bytes); }
void *LocalLock(MemHandle handle) { return handle; }
MemHandle LocalHandle(const void *address) {
    return IsLiveBlock(Heap::Local, address) ? const_cast<void *>(address) : nullptr;
}
void LocalFree(MemHandle handle) { Release(Heap::Local, handle); }

MemHandle GlobalAlloc(std::size_t bytes) { return Allocate(Heap::Global, bytes); }
void *GlobalLock(MemHandle handle) { return handle; }
void GlobalUnlock(MemHandle) {}
void GlobalFree(MemHandle handle) { Release(Heap::Global, handle); }

} // namespace qxvw3::platform

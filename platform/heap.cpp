// Fixed blocks on this platform are plain zero-filled allocations: the handle is the block's
// address, locking is the identity and unlocking has nothing to undo.
#include "platform/heap.h"

#include <cstdlib>

namespace qxvw3::platform {

MemHandle LocalAlloc(std::size_t bytes) { return std::calloc(1, bytes); }
void *LocalLock(MemHandle handle) { return handle; }
MemHandle LocalHandle(const void *address) { return const_cast<void *>(address); }
void LocalFree(MemHandle handle) { std::free(handle); }

MemHandle GlobalAlloc(std::size_t bytes) { return std::calloc(1, bytes); }
void *GlobalLock(MemHandle handle) { return handle; }
void GlobalUnlock(MemHandle) {}
void GlobalFree(MemHandle handle) { std::free(handle); }

} // namespace qxvw3::platform

// The module's only source of memory: zero-filled fixed blocks, as the old local and global
// heaps gave them. A block is known by a handle; fixed blocks never move, so locking yields a
// stable address and the handle can be found again from that address.
#pragma once

#include <cstddef>

namespace qxvw3::platform {

using MemHandle = void *;

// The local heap, for the ProcData.
MemHandle LocalAlloc(std::size_t bytes); // zero-filled, or nullptr when memory runs out
void *LocalLock(MemHandle handle);
MemHandle LocalHandle(const void *address); // nullptr when the address is no block's
void LocalFree(MemHandle handle);

// The global heap, for the LocalStream.
MemHandle GlobalAlloc(std::size_t bytes); // zero-filled, or nullptr when memory runs out
void *GlobalLock(MemHandle handle);
void GlobalUnlock(MemHandle handle);
void GlobalFree(MemHandle handle);

} // namespace qxvw3::platform

// The module's only source of memory: zero-filled fixed blocks, as the old local and global
// heaps gave them. A block is known by a handle; fixed blocks never move, so locking yields a
// stable address and the handle can be found again from that address. Like the heaps they stand
// in for, both know their live blocks, leave alone what is none of them, and may be used from any
// thread. The tests link the module with a counting heap of their own that keeps the same rules.
#pragma once

#include <cstddef>

namespace qxvw3::platform {

using MemHandle = void *;

// The local heap, for the ProcData.
MemHandle LocalAlloc(std::size_t bytes); // zero-filled, or nullptr when memory runs out
void *LocalLock(MemHandle handle);
MemHandle LocalHandle(const void *address); // nullptr unless a live local block starts there
void LocalFree(MemHandle handle);           // nothing unless handle is a live local block

// The global heap, for the LocalStream.
MemHandle GlobalAlloc(std::size_t bytes); // zero-filled, or nullptr when memory runs out
void *GlobalLock(MemHandle handle);
void GlobalUnlock(MemHandle handle);
void GlobalFree(MemHandle handle); // nothing unless handle is a live global block

} // namespace qxvw3::platform

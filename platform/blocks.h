// The live blocks of the module's two heaps, known by their start address, as a system heap knows
// its own: so that freeing an address that starts no live block of that heap (a foreign pointer,
// one into a block, a block freed already) can be told apart and do nothing. It is the one piece
// of state the module's documents share, and it is thread-safe. Only the addresses are kept;
// nothing is ever read at or around one to look it up.
#pragma once

namespace qxvw3::platform {

enum class Heap { Local, Global };

// Records a new block. May allocate; false when that fails, and then nothing is recorded.
bool RecordBlock(Heap heap, const void *block);
// Whether address is the start of a live block of heap.
bool IsLiveBlock(Heap heap, const void *address);
// Forgets the block that starts at address and answers true; false, changing nothing, when no
// live block of heap starts there.
bool ForgetBlock(Heap heap, const void *address);

} // namespace qxvw3::platform

#include "platform/blocks.h"

#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_set>

namespace qxvw3::platform {

namespace {

using BlockSet = std::unordered_set<const void *>;

// Constant-initialised and without a destructor: a host may free its records from its own static
// destructors, in any order with the module's. A set exists only while its heap has live blocks,
// so that nothing of the module's outlives the last record (or an unloading of the library).
struct Registry {
    std::mutex lock;
    BlockSet *blocks[2] = {nullptr, nullptr};
};
static_assert(std::is_trivially_destructible_v<Registry>);
constinit Registry registry;

BlockSet *&SetOf(Heap heap) { return registry.blocks[heap == Heap::Local ? 0 : 1]; }

} // namespace

bool RecordBlock(Heap heap, const void *block) {
    std::lock_guard<std::mutex> hold(registry.lock);
    BlockSet *&set = SetOf(heap);
    try {
        if (set == nullptr) set = new BlockSet;
        set->insert(block);
        return true;
    } catch (const std::bad_alloc &) {
        if (set != nullptr && set->empty()) {
            delete set;
            set = nullptr;
        }
        return false;
    }
}

bool IsLiveBlock(Heap heap, const void *address) {
    std::lock_guard<std::mutex> hold(registry.lock);
    const BlockSet *set = SetOf(heap);
    return set != nullptr && set->count(address) != 0;
}

bool ForgetBlock(Heap heap, const void *address) {
    std::lock_guard<std::mutex> hold(registry.lock);
    BlockSet *&set = SetOf(heap);
    if (set == nullptr || set->erase(address) == 0) return false;
    if (set->empty()) {
        delete set;
        set = nullptr;
    }
    return true;
}

} // namespace qxvw3::platform

// The memory layer the tests link the module against: counts allocations and can refuse them.
#pragma once

#include <cstddef>

namespace qxvw3::testing {

struct HeapCounters {
    std::size_t allocations = 0; // successful or not
    std::size_t frees = 0;
    std::size_t liveBlocks = 0;
};

HeapCounters &Heap();
// The next n allocations fail.
void FailNextAllocations(std::size_t n);

} // namespace qxvw3::testing

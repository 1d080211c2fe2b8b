// The writers' fuzz checks: any input converts, through the real module and the document layer,
// into output of every writer that is well-formed, and the layer keeps the promises every writer
// relies on. The first byte chooses the options, the rest is the document.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxvw3::fuzz {

// Aborts with a message on any broken promise.
void CheckWriters(const uint8_t *data, std::size_t size);

} // namespace qxvw3::fuzz

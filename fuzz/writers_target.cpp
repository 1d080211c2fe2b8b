// libFuzzer entry for the writers: an options byte and a document (see writers_harness.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/writers_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qxvw3::fuzz::CheckWriters(data, size);
    return 0;
}

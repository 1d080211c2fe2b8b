// libFuzzer entry: every input is a host header and a document (see harness.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qxvw3::fuzz::CheckInput(data, size);
    return 0;
}

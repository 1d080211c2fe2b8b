/*
 * Answers a host's questions about the module: the item picks a constant, which is copied into the
 * host's buffer, and the result is 1. An unknown item gives 0 and leaves the buffer untouched.
 */
#include "interface/module_info.h"

#include <cstring>

#include "interface/qxvw3.h"

using namespace qxvw3;

namespace {

// Copying bytes puts no demand on the alignment of the host's buffer.
void PutWord(void *answer, uint16_t value) { std::memcpy(answer, &value, sizeof value); }

} // namespace

extern "C" int16_t VwGetInfo(void *answer, uint16_t item) {
    switch (item) {
    case VW_INFO_SAVEDATA_SIZE: PutWord(answer, VW_SAVEDATA_SIZE); return 1;
    case VW_INFO_FIXED_2: PutWord(answer, 2428); return 1;
    case VW_INFO_FIXED_3: PutWord(answer, 30); return 1;
    case VW_INFO_FIXED_4: PutWord(answer, 400); return 1;
    case VW_INFO_FIXED_5: PutWord(answer, 440); return 1;
    case VW_INFO_FIXED_6: PutWord(answer, 1); return 1;
    // The type numbers follow each other as 16-bit words without count or terminator; the one row
    // now fills two bytes.
    case VW_INFO_FILE_TYPES: {
        auto *out = static_cast<unsigned char *>(answer);
        for (const FileType &type : fileTypes) {
            PutWord(out, type.typeId);
            out += sizeof(uint16_t);
        }
        return 1;
    }
    case VW_INFO_BUILD_DATE: std::memcpy(answer, kBuildDate, sizeof kBuildDate); return 1;
    case VW_INFO_BUILD_TIME: std::memcpy(answer, kBuildTime, sizeof kBuildTime); return 1;
    case VW_INFO_ZERO_10: PutWord(answer, 0); return 1;
    case VW_INFO_ZERO_11: PutWord(answer, 0); return 1;
    case VW_INFO_CHECK: {
        const uint32_t check = VW_CHECK_VALUE;
        std::memcpy(answer, &check, sizeof check);
        return 1;
    }
    default: return 0;
    }
}

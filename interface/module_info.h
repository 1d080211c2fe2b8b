// The module's constants: the file types it reads and the build stamps.
#pragma once

#include <cstdint>

namespace qxvw3 {

struct FileType {
    uint16_t typeId;
    uint8_t typeCode;
    char typeName[41];
};

inline constexpr FileType fileTypes[] = {
    {1020, 120, "Volkswriter"},
};

// Fixed so that the build is reproducible.
inline constexpr char kBuildDate[12] = "Sep  2 1995";
inline constexpr char kBuildTime[9] = "10:15:10";

} // namespace qxvw3

// Where the bench tools find the module by default: in the build tree, bench/ stands beside it.
#pragma once

#include <string>

namespace qxvw3::bench {

inline std::string ModuleBeside(const char *self) {
    std::string dir = self;
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    return dir + "/../libQXVW3.so";
}

} // namespace qxvw3::bench

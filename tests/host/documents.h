// What the host's tests (and the writers' fuzz harness) share to make and convert their documents:
// the module they convert with (the one the build made, QXVW3_MODULE_PATH, loaded once) and the
// layout line they write most.
#pragma once

#include <cstddef>
#include <string>

#include "lib/driver/module.h"
#include "lib/writers/writer_options.h"

namespace qxvw3::hosttest {

inline const host::Module &TheModule() {
    static const host::Module module(QXVW3_MODULE_PATH);
    return module;
}

// The writers' options with command lines shown or hidden, the rest as vw3's defaults.
inline host::WriterOptions Commands(bool shown) {
    host::WriterOptions o;
    o.commands = shown;
    return o;
}

// A ruler: "\" in column left, "#" in column hash (none when negative), "/" in column right,
// ended by code 20.
inline std::string Ruler(int left, int hash, int right) {
    std::string r(static_cast<std::size_t>(right + 1), '-');
    r[static_cast<std::size_t>(left)] = '\\';
    if (hash >= 0) r[static_cast<std::size_t>(hash)] = '#';
    r[static_cast<std::size_t>(right)] = '/';
    return "\xFA" + r + "\x14\r\n";
}

} // namespace qxvw3::hosttest

#include "tools/differential/module.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace qxvw3::differential {

namespace {

// The file that defines address, as the dynamic loader sees it; empty when none does.
std::string DefiningFile(const void *address) {
    Dl_info info{};
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

} // namespace

Module::Module(std::string path) : path_(std::move(path)) {
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        error_ = why != nullptr ? why : "dlopen failed";
        return;
    }
    link_map *map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        error_ = "the loader does not say which file it loaded";
        return;
    }
    const std::string self = map->l_name;

    // Each name must come from this library: were the driver to export the same names, or the
    // other library been loaded globally, a lookup could land in the wrong copy of the module.
    auto get = [&](auto &slot, const char *name) {
        void *symbol = dlsym(handle_, name);
        if (symbol == nullptr) {
            if (error_.empty()) error_ = std::string("no entry point ") + name;
            return;
        }
        if (DefiningFile(symbol) != self) {
            if (error_.empty()) error_ = std::string(name) + " resolves outside " + self;
            return;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    get(vw_.GetRtns, "VwGetRtns");
    get(vw_.GetInfo, "VwGetInfo");
    get(vw_.AllocProc, "VwAllocProc");
    get(vw_.FreeProc, "VwFreeProc");
    get(vw_.GetData, "VwGetData");
    get(vw_.SetData, "VwSetData");
    get(vw_.SetUser, "VwSetUser");
    get(vw_.SetSoRtn, "VwSetSoRtn");
    get(vw_.LocalUp, "VwLocalUp");
    get(vw_.LocalDown, "VwLocalDown");
    get(vw_.StreamSeek, "VwStreamSeek");
    get(vw_.StreamTell, "VwStreamTell");
    get(vw_.StreamOpen, "VwStreamOpen");
    get(vw_.StreamSection, "VwStreamSection");
    get(vw_.StreamRead, "VwStreamRead");
    if (!error_.empty()) return;

    // The routine table the module hands out must point into the same library.
    RoutineTable table;
    std::memset(&table, 0, sizeof table);
    vw_.GetRtns(&table, 19);
    void *entries[] = {
        reinterpret_cast<void *>(table.StreamOpen),  reinterpret_cast<void *>(table.StreamSection),
        reinterpret_cast<void *>(table.StreamRead),  reinterpret_cast<void *>(table.StreamTell),
        reinterpret_cast<void *>(table.StreamSeek),  reinterpret_cast<void *>(table.GetInfo),
        reinterpret_cast<void *>(table.GetData),     reinterpret_cast<void *>(table.SetData),
        reinterpret_cast<void *>(table.LocalUp),     reinterpret_cast<void *>(table.LocalDown),
        reinterpret_cast<void *>(table.AllocProc),   reinterpret_cast<void *>(table.FreeProc),
        reinterpret_cast<void *>(table.SetUser),     reinterpret_cast<void *>(table.SetSoRtn),
        reinterpret_cast<void *>(table.StreamClose), reinterpret_cast<void *>(table.StreamReadRecord),
        reinterpret_cast<void *>(table.DoSpecial),
    };
    for (void *entry : entries)
        if (entry != nullptr && DefiningFile(entry) != self) {
            error_ = "a routine table entry points outside " + self;
            return;
        }
}

Module::~Module() {
    if (handle_ != nullptr) dlclose(handle_);
}

} // namespace qxvw3::differential

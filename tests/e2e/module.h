// The built libQXVW3.so, loaded with dlopen and reached by name, as a viewer host reaches it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "interface/qxvw3.h"

namespace qxvw3::testing {

class Module {
  public:
    Module() : handle_(dlopen(QXVW3_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) error_ = dlerror();
    }
    ~Module() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string &error() const { return error_; }
    void *Symbol(const char *name) const { return dlsym(handle_, name); }
    // The entry point of that name, with the type the header gives it.
    template <typename F> F Get(const char *name) const { return reinterpret_cast<F>(Symbol(name)); }

  private:
    void *handle_;
    std::string error_;
};

// Every entry point of the header, looked up once by name.
struct EntryPoints {
    explicit EntryPoints(const Module &m)
        : GetRtns(m.Get<decltype(&VwGetRtns)>("VwGetRtns")), GetInfo(m.Get<decltype(&VwGetInfo)>("VwGetInfo")),
          AllocProc(m.Get<decltype(&VwAllocProc)>("VwAllocProc")), FreeProc(m.Get<decltype(&VwFreeProc)>("VwFreeProc")),
          GetData(m.Get<decltype(&VwGetData)>("VwGetData")), SetData(m.Get<decltype(&VwSetData)>("VwSetData")),
          SetUser(m.Get<decltype(&VwSetUser)>("VwSetUser")), SetSoRtn(m.Get<decltype(&VwSetSoRtn)>("VwSetSoRtn")),
          LocalUp(m.Get<decltype(&VwLocalUp)>("VwLocalUp")), LocalDown(m.Get<decltype(&VwLocalDown)>("VwLocalDown")),
          StreamSeek(m.Get<decltype(&VwStreamSeek)>("VwStreamSeek")),
          StreamTell(m.Get<decltype(&VwStreamTell)>("VwStreamTell")),
          StreamOpen(m.Get<decltype(&VwStreamOpen)>("VwStreamOpen")),
          StreamSection(m.Get<decltype(&VwStreamSection)>("VwStreamSection")),
          StreamRead(m.Get<decltype(&VwStreamRead)>("VwStreamRead")),
          StreamClose(m.Get<VwAnyArgsProc>("VwStreamClose")),
          StreamReadRecord(m.Get<VwAnyArgsProc>("VwStreamReadRecord")),
          DoSpecial(m.Get<VwAnyArgsProc>("VwDoSpecial")), GetSectionData(m.Get<VwAnyArgsProc>("VwGetSectionData")),
          SetSectionData(m.Get<VwAnyArgsProc>("VwSetSectionData")) {}

    bool complete() const {
        return GetRtns && GetInfo && AllocProc && FreeProc && GetData && SetData && SetUser && SetSoRtn && LocalUp &&
               LocalDown && StreamSeek && StreamTell && StreamOpen && StreamSection && StreamRead && StreamClose &&
               StreamReadRecord && DoSpecial && GetSectionData && SetSectionData;
    }

    decltype(&VwGetRtns) GetRtns;
    decltype(&VwGetInfo) GetInfo;
    decltype(&VwAllocProc) AllocProc;
    decltype(&VwFreeProc) FreeProc;
    decltype(&VwGetData) GetData;
    decltype(&VwSetData) SetData;
    decltype(&VwSetUser) SetUser;
    decltype(&VwSetSoRtn) SetSoRtn;
    decltype(&VwLocalUp) LocalUp;
    decltype(&VwLocalDown) LocalDown;
    decltype(&VwStreamSeek) StreamSeek;
    decltype(&VwStreamTell) StreamTell;
    decltype(&VwStreamOpen) StreamOpen;
    decltype(&VwStreamSection) StreamSection;
    decltype(&VwStreamRead) StreamRead;
    VwAnyArgsProc StreamClose;
    VwAnyArgsProc StreamReadRecord;
    VwAnyArgsProc DoSpecial;
    VwAnyArgsProc GetSectionData;
    VwAnyArgsProc SetSectionData;
};

// The module loaded, and its RoutineTable taken through VwGetRtns as a viewer host takes it (the
// table stays empty when the entry point is missing).
struct LoadedTable {
    Module module;
    RoutineTable vw{};
    LoadedTable() {
        if (const auto getRtns = module.Get<decltype(&VwGetRtns)>("VwGetRtns")) getRtns(&vw, 19);
    }
};

} // namespace qxvw3::testing

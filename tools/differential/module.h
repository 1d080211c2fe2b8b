// One libQXVW3.so loaded with dlopen, as a viewer host loads it. Two of them live side by side in
// the differential driver: RTLD_LOCAL keeps their equal names apart.
#pragma once

#include <string>

#include "interface/qxvw3.h"

namespace qxvw3::differential {

struct EntryPoints {
    decltype(&VwGetRtns) GetRtns = nullptr;
    decltype(&VwGetInfo) GetInfo = nullptr;
    decltype(&VwAllocProc) AllocProc = nullptr;
    decltype(&VwFreeProc) FreeProc = nullptr;
    decltype(&VwGetData) GetData = nullptr;
    decltype(&VwSetData) SetData = nullptr;
    decltype(&VwSetUser) SetUser = nullptr;
    decltype(&VwSetSoRtn) SetSoRtn = nullptr;
    decltype(&VwLocalUp) LocalUp = nullptr;
    decltype(&VwLocalDown) LocalDown = nullptr;
    decltype(&VwStreamSeek) StreamSeek = nullptr;
    decltype(&VwStreamTell) StreamTell = nullptr;
    decltype(&VwStreamOpen) StreamOpen = nullptr;
    decltype(&VwStreamSection) StreamSection = nullptr;
    decltype(&VwStreamRead) StreamRead = nullptr;
};

class Module {
  public:
    // Loads the library at path; error() says why when loaded() is false.
    explicit Module(std::string path);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    bool loaded() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &path() const { return path_; }
    const EntryPoints &vw() const { return vw_; }
    void *handle() const { return handle_; }

  private:
    std::string path_;
    void *handle_ = nullptr;
    EntryPoints vw_;
    std::string error_;
};

} // namespace qxvw3::differential

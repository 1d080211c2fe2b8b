// Errors of the host library. Every message names the file, module or character set concerned,
// so that a tool can print it as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace qxvw3::host {

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The module could not be loaded or lacks what a host needs.
class ModuleError : public Error {
  public:
    using Error::Error;
};

// A document could not be opened, read or converted.
class InputError : public Error {
  public:
    using Error::Error;
};

// An output could not be written.
class OutputError : public Error {
  public:
    using Error::Error;
};

// iconv does not know the character set.
class CharsetError : public Error {
  public:
    using Error::Error;
};

} // namespace qxvw3::host

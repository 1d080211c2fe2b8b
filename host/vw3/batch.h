// Running the conversions of one command line: where each output goes, the checks before
// anything is written, one worker or several.
#pragma once

#include "vw3/options.h"

namespace vw3 {

// Returns the exit code.
int Run(const Options &options);

} // namespace vw3

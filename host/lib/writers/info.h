// What the module says about itself: information items 1 to 12, decoded, and the RoutineTable
// positions it fills; and what it makes of a document when it opens it.
#pragma once

#include "lib/driver/input_file.h"
#include "lib/driver/module.h"
#include "lib/output/output.h"

namespace qxvw3::host {

void WriteModuleInfo(const Module &module, Output &out);
// FileInfo and the number of layout lines the pre-scan counted.
void WriteDocumentInfo(const Module &module, InputFile &file, Output &out);

} // namespace qxvw3::host

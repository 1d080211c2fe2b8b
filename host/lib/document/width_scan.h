// What a text writer needs to know of the whole document before it writes the first line: its
// widest right boundary, from which --width scales every column (see TextOptions::width).
#pragma once

#include <string>

#include "lib/charset/charset.h"
#include "lib/driver/input_file.h"
#include "lib/driver/module.h"

namespace qxvw3::host {

// Converts the document once, writing nothing, and returns the largest right boundary, in text
// columns (BoundaryColumns in lib/document/document.h), of its body paragraphs and of the headers and footers
// on its pages; 0 for a document without any. The file can be converted again afterwards.
// Throws as Convert does.
int WidestRightBoundary(const Module &module, InputFile &file, const std::string &charset = kDefaultCharset);

} // namespace qxvw3::host

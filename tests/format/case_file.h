// Conversion cases kept as text: a heading, host options, the document with its control bytes
// escaped, and the expected trace.
//
//   === what the case pins
//   breaks: end            (optional: "end", or answers such as "0 0 1"; default 1 to every break)
//   state                  (optional: a State line after every OutBreak, see driver.h)
//   <<<
//   ab\x14\r\n   c        (lines are joined without line ends; escapes below)
//   >>>
//   OutMargins 0 12240
//   OutChar 97 (x3)        (a line ending in "(xN)" stands for N equal lines)
//   --- chunk
//
// The document lines are escaped text as tests/support/escaped_bytes.h has it (\xHH, \r, \n, \t,
// \0, \s for a trailing blank, \\, \[N] to repeat, \; a comment): only the escapes stand for
// the bytes that are not printable ASCII. Lines starting with '#' outside the document are
// comments.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/format/driver.h"

namespace qxvw3::testing::format {

struct Case {
    std::string file;    // file name without folder
    int line = 0;        // line of the "===" heading
    std::string heading;
    std::vector<uint8_t> document;
    std::vector<std::string> expected;
    Breaks breaks;
    bool showState = false;
    std::string error;   // set when the case could not be read

    std::string Where() const { return file + ":" + std::to_string(line); }
    std::string TestName() const; // file stem and line, fit for a test name
};

// Names a case by where it stands when a test prints its parameter.
inline void PrintTo(const Case &c, std::ostream *os) { *os << c.Where(); }

// Decodes one document line. Returns false and sets error ("column C: what") for a malformed one.
bool DecodeDocumentLine(const std::string &text, std::vector<uint8_t> &out, std::string &error);

std::vector<Case> ParseCases(const std::string &fileName, const std::string &text);

// Every case of every *.txt file in tests/format/cases, in file-name order.
const std::vector<Case> &AllCases();

} // namespace qxvw3::testing::format

// One fuzz input: a host header that steers the host, then the document. CheckInput converts the
// document as that host would and checks what the module sends; any violation ends the process.
//
// Header (kHeaderSize bytes; a shorter input is padded with zeros, so every input is valid):
//   h[0]  bits 0-1 OutBreak answers: 0 always 1; 1 every p-th call, p = h[1] % 16 + 1;
//                  2 bit (call % 16) of the pattern h[1] | h[2] << 8; 3 never (one chunk)
//         bits 2-5 R: a kind-2 break also answers 1 once it is the (R+1)-th in a row, so the end
//                  of the file repeats its break at most R times
//         bit 6    after the run, restore one saved boundary (h[4]) into fresh records and
//                  convert from there; the rest must equal the continued run
//   h[3]  bits 0-1 save/restore at every boundary: 0 same records, VwStreamSeek with the ProcData;
//                  1 same records, with the host's bare SaveData copy; 2 fresh records every k-th
//                  boundary, k = (h[3] >> 2 & 7) + 1; 3 each boundary picks one of these or
//                  VwStreamOpen again on the same records, rewound first (a sequence from h[4])
//         bit 5    the host moves its file position between chunks
//   h[5]  harmless host behaviour (the output must not change):
//         bit 0    Tell moves the file position first, at every (h[6] & 7) + 1-th call
//         bit 1    every Read delivers at most (h[6] >> 3) + 1 bytes
//         bit 2    Tell fails at every (h[7] & 7) + 1-th call
//   h[7]  bits 3-7 routines the host leaves to the module's default (registered, then reset with
//                  a null): 3 OutChar; 4 OutCharKind; 5 OutAttr, OutMark; 6 OutIndents,
//                  OutMargins, OutLevel; 7 OutSpecial
//   h[8]  faults (bits 0-2; once one has fired, only invariants and termination are checked),
//         A = h[9] + 1, B = h[10] + 1: 1 Read fails at call A; 2 Read delivers 0 bytes at call
//         A; 3 Seek fails at call A; 4 Read fails at calls A and B; 5 Seek fails at A, Read at B;
//         6 the host restores a mangled SaveData (h[11] picks the fields; linePos kept) at
//         boundary A; 7 Read delivers B % 8 bytes at call A (0 reads as the end of the file) and
//         Seek fails at call B
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxvw3::fuzz {

inline constexpr std::size_t kHeaderSize = 12;

struct Summary {
    std::size_t documentBytes = 0;
    std::size_t referenceCalls = 0; // output calls of the continued run
    std::size_t subjectCalls = 0;   // output calls of the run with save/restore (and faults)
    std::size_t chunks = 0;         // VwStreamRead calls of the continued run
    std::size_t callBound = 0;      // the most output calls allowed for this input
};

// Converts, compares and checks; returns only if every check passed.
Summary CheckInput(const uint8_t *data, std::size_t size);

// Where a failed check goes: prints what failed, and the label if one is set, then aborts.
[[noreturn]] void Violation(const char *what);
// A label printed with a violation (the replay sets the file name). Not copied: keep it alive.
void SetInputLabel(const char *label);

} // namespace qxvw3::fuzz

// Internal steps of the Volkswriter 3 conversion.
#pragma once

#include <cstdint>

#include "input/local_stream.h"
#include "interface/proc_data.h"

namespace qxvw3 {

inline constexpr int32_t kPageWidth = 12240; // twips: the margins sent, and what right indents count from
inline constexpr int32_t kColumnTwips = 144;
inline constexpr int32_t kDefaultRight = 9360; // 65 columns
inline constexpr int16_t kEnd = -1;            // NextByte's end of file, or a failed read

// Codes of the document that more than one step looks at.
inline constexpr uint8_t kCarriageReturn = 13; // a line ends with it (and usually a line feed)
inline constexpr uint8_t kParagraphEnd = 20;   // ends a paragraph; the two bytes after it carry nothing
inline constexpr uint8_t kPageBreak = 26;      // twice, then kPageBreakLetter: a page break
inline constexpr uint8_t kPageBreakLetter = 'L';

// OutCharKind's kind for every byte of a directive or dot-command line.
inline constexpr int32_t kCommandKind = 6;

// The directive texts line starts are compared with, in 10-byte slots.
extern const DirectiveTable kDirectives;

// Reads one ruler after a byte 250 into layouts[layoutCount], counting it when it qualifies.
void ReadLayoutLine(LocalStream *stream, ProcData *proc);

// Recognises a dot command with the stream just after its two dots: 0 for a header or footer
// command or a "..." line, 1 for anything else.
int16_t ReadDotCommand(LocalStream *stream, ProcData *proc);

enum class LineStartResult { Stop, Again, Dispatch };

// The line-start processing. On Dispatch, *current is the byte for the loop to dispatch.
LineStartResult ProcessLineStart(LocalStream *stream, ProcData *proc, int16_t *current);

// OutIndents for the current layout; an index outside the table names no ruler, so it gets the
// default layout of entry 0.
void SendIndents(const ProcData *proc);

// A byte as OutCharKind carries it: the byte taken as signed 8-bit (so the end of file is -1).
inline int16_t AsSignedChar(int16_t byte) {
    return static_cast<int16_t>(static_cast<int8_t>(static_cast<uint8_t>(byte & 0xFF)));
}

} // namespace qxvw3

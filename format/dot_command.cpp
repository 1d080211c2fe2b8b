// Dot commands: "...", "..HEAD", "..FOOT" and "..PAGE" at the start of a line.
#include "format/format.h"
#include "interface/routines.h"

namespace qxvw3 {

namespace {

void PassOn(const ProcData *proc, int16_t byte) {
    CallOut<VW_OUT_CHAR_KIND>(proc, AsSignedChar(byte), kCommandKind);
}

// Each letter by itself in either case; a read past the end (-1) matches nothing.
bool IsLetter(int16_t byte, char capital) { return byte == capital || byte == capital + ('a' - 'A'); }

// Reads and passes on the rest of a keyword. The byte that breaks it off is passed on too, as an
// unrecognised first byte is, and not put back.
bool MatchRest(LocalStream *stream, const ProcData *proc, const char *rest) {
    for (; *rest != '\0'; ++rest) {
        const int16_t byte = NextByte(stream);
        PassOn(proc, byte);
        if (!IsLetter(byte, *rest)) return false;
    }
    return true;
}

// Header and footer commands: digits, then an optional "O"/"E" with its alignment letter.
void ReadTail(LocalStream *stream, ProcData *proc) {
    int16_t d;
    do {
        d = NextByte(stream);
        PassOn(proc, d);
    } while (d >= '0' && d <= '9');
    if (IsLetter(d, 'O') || IsLetter(d, 'E')) {
        const uint32_t p = StreamTell(stream);
        const int16_t a = NextByte(stream);
        int32_t kind = 1;
        if (IsLetter(a, 'L') || IsLetter(a, 'R') || IsLetter(a, 'C') || IsLetter(a, 'A') ||
            IsLetter(a, 'M')) {
            PassOn(proc, a);
            if (IsLetter(a, 'R')) kind = 2;
            if (IsLetter(a, 'C')) kind = 3;
        } else {
            StreamSeek(stream, p, 0); // not ours: the caller reads it next
        }
        CallOut<VW_OUT_MARK>(proc, kind);
    }
    proc->save.dotLine = 1;
}

// A header or footer command once its keyword matched: 0, as for a "..." line.
int16_t HeaderOrFooter(LocalStream *stream, ProcData *proc, const char *rest) {
    if (!MatchRest(stream, proc, rest)) return 1;
    ReadTail(stream, proc);
    return 0;
}

} // namespace

int16_t ReadDotCommand(LocalStream *stream, ProcData *proc) {
    PassOn(proc, '.');
    PassOn(proc, '.');
    const int16_t c = NextByte(stream);
    PassOn(proc, c);
    if (c == '.') {
        proc->save.dotLine = 1;
        return 0;
    }
    if (IsLetter(c, 'F')) return HeaderOrFooter(stream, proc, "OOT");
    if (IsLetter(c, 'H')) return HeaderOrFooter(stream, proc, "EAD");
    if (IsLetter(c, 'P') && MatchRest(stream, proc, "AGE")) CallOut<VW_OUT_SPECIAL>(proc, int32_t{4}, int32_t{1});
    return 1;
}

} // namespace qxvw3

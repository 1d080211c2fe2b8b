// Opening a document: FileInfo, the start state and the pre-scan for rulers.
#include <cstring>

#include "format/format.h"
#include "interface/module_info.h"
#include "interface/routines.h"

namespace qxvw3 {

const DirectiveTable kDirectives = {"..LAYOUT", "..TWFMT ", ".."};

namespace {

constexpr uint8_t kRulerMarker = 250;
constexpr int16_t kRulerColumnLimit = 260;  // columns read at the most
constexpr int16_t kRulerCountedBelow = 255; // a longer ruler is not counted

// The end of the ruler's line or paragraph takes a column and ends the ruler.
bool EndsRulerAfterItsColumn(int16_t byte) { return byte == kCarriageReturn || byte == kParagraphEnd; }

// These codes, like the end of the file, end the ruler without taking a column.
constexpr int16_t kRulerStops[] = {1, 2, 6};
bool EndsRulerBeforeItsColumn(int16_t byte) {
    if (byte == kEnd) return true;
    for (int16_t stop : kRulerStops)
        if (byte == stop) return true;
    return false;
}

} // namespace

void ReadLayoutLine(LocalStream *stream, ProcData *proc) {
    const int16_t n = proc->save.layoutCount;
    int16_t column = 0;
    bool marked = false;
    int16_t last = 0;
    while (proc->save.layoutCount < kLayoutTableSize && column < kRulerColumnLimit &&
           !EndsRulerAfterItsColumn(last)) {
        last = NextByte(stream);
        if (EndsRulerBeforeItsColumn(last)) break;
        if (last == 0) continue;
        Layout &entry = proc->layouts[n];
        const int32_t twips = int32_t{column} * kColumnTwips;
        switch (last) {
        case '\\': entry.left = twips; marked = true; break;
        case '/': entry.right = twips; marked = true; break;
        case '#': entry.indent = twips; marked = true; break;
        default: break;
        }
        ++column;
    }
    if (column < kRulerCountedBelow && marked) ++proc->save.layoutCount;
}

} // namespace qxvw3

using namespace qxvw3;

extern "C" int16_t VwStreamOpen(LocalStream *stream, void *, void *, FileInfo *info, ProcData *proc) {
    // Exactly 16 bytes of the host's record: typeCode, fixedWord, the name with its zero.
    const uint16_t typeCode = fileTypes[0].typeCode;
    const uint16_t fixedWord = 1;
    std::memcpy(&info->typeCode, &typeCode, sizeof typeCode);
    std::memcpy(&info->fixedWord, &fixedWord, sizeof fixedWord);
    std::memcpy(info->typeName, fileTypes[0].typeName, std::strlen(fileTypes[0].typeName) + 1);

    SaveData &state = proc->save;
    state.level = 0;
    state.attr2On = state.attr4On = state.attr8On = 0;
    state.attr10On = state.attr11On = state.attr12On = 0;
    state.markOpen = 0;
    state.layoutIndex = 1;
    state.layoutCount = 1;
    state.lineState = 1;
    state.dotLine = 0;
    for (Layout &layout : proc->layouts) layout = Layout{0, kDefaultRight, 0};

    // A ruler may start anywhere, so every byte is looked at (the bytes in front of the next
    // marker all at once); the ruler's bytes are its own.
    for (;;) {
        SkipBufferedBefore(stream, kRulerMarker);
        const int16_t byte = NextByte(stream);
        if (byte == kEnd) break;
        if (byte == kRulerMarker) ReadLayoutLine(stream, proc);
    }

    state.linePos = 0;
    proc->directives = &kDirectives;
    StreamSeek(stream, 0, 0);
    return 0;
}

// The conversion loop: one chunk of text per call, until the host's OutBreak answers 1.
#include <array>

#include "format/format.h"
#include "interface/routines.h"

namespace qxvw3 {

namespace {

enum class Action : uint8_t {
    Drop,      // consumed, no meaning
    Char,      // OutChar
    Special6,  // OutSpecial(6, 1)
    Special3,  // OutSpecial(3, 1)
    Level,     // level = byte - 2
    MarkOpen,  // OutMark(3)
    LineEnd,   // code 10
    ParaEnd,   // code 20
    Attr2,     // toggle attribute 2
    Attr12,    // toggle attribute 12
    Attr8,     // toggle attribute 8
    Attr4,     // toggle attribute 4
    Attr11Cancel10, // code 24
    Attr10Cancel11, // code 25
    PageBreak, // kPageBreak: a page break when a second one and kPageBreakLetter follow
};

using A = Action;
constexpr std::array<Action, 32> kControl = {
    /* 0x00 */ A::Special6, A::Drop,   A::Drop,  A::Level,   A::Level,    A::Level,   A::Level,          A::MarkOpen,
    /* 0x08 */ A::Drop,     A::Drop,   A::LineEnd, A::Drop,  A::Drop,     A::Drop,    A::Drop,           A::Drop,
    /* 0x10 */ A::Drop,     A::Drop,   A::Attr2, A::Drop,    A::ParaEnd,  A::Drop,    A::Special3,       A::Drop,
    /* 0x18 */ A::Attr11Cancel10, A::Attr10Cancel11, A::PageBreak, A::Drop, A::Attr12, A::Attr8, A::Drop, A::Attr4,
};

constexpr std::array<Action, 256> MakeDispatch() {
    std::array<Action, 256> table{};
    for (int byte = 0; byte < 256; ++byte) table[byte] = byte < 32 ? kControl[byte] : A::Char;
    return table;
}
constexpr std::array<Action, 256> kDispatch = MakeDispatch();

// The attribute flags in the order of the record, which is the order they are re-sent and reset in.
struct AttrFlag {
    uint8_t SaveData::*flag;
    int32_t attr;
};
constexpr AttrFlag kAttrFlags[] = {
    {&SaveData::attr2On, 2},   {&SaveData::attr12On, 12}, {&SaveData::attr4On, 4},
    {&SaveData::attr11On, 11}, {&SaveData::attr10On, 10}, {&SaveData::attr8On, 8},
};

void Toggle(ProcData *proc, uint8_t SaveData::*flag, int32_t attr) {
    uint8_t &on = proc->save.*flag;
    on = on ? 0 : 1;
    CallOut<VW_OUT_ATTR>(proc, attr, int32_t{on});
}

// Codes 24 and 25 share attributes 10 and 11: each first cancels the other one if it is on.
void ToggleShared(ProcData *proc, uint8_t SaveData::*other, int32_t otherAttr, uint8_t SaveData::*own,
                  int32_t ownAttr) {
    if (proc->save.*other) {
        proc->save.*other = 0;
        CallOut<VW_OUT_ATTR>(proc, otherAttr, int32_t{0});
    } else {
        Toggle(proc, own, ownAttr);
    }
}

// Most bytes of a document are characters: the rest of their run goes out in a loop of its own,
// kept apart so that the routine, the user values and the reader's place all stay in registers.
// They are read once for the run. An OutChar that called back into the module for this document
// (VwSetSoRtn, VwSetUser, or VwStreamTell on its stream) would change or see what the run no
// longer looks at; the host's contract rules such calls out.
[[gnu::noinline]] void SendCharRun(LocalStream *stream, const ProcData *proc) {
    const auto isChar = [](uint8_t next) { return next >= 32; };
    const VwOutRoutine slot = proc->outRoutines[SlotOf(VW_OUT_CHAR)];
    if (slot == &DefaultRoutine) {
        NextBytesWhile(stream, isChar, [](uint8_t) {});
        return;
    }
    const auto out = reinterpret_cast<RoutineType<VW_OUT_CHAR>::type>(slot);
    const uint32_t user1 = proc->user1, user2 = proc->user2;
    NextBytesWhile(stream, isChar, [=](uint8_t next) { out(int16_t{next}, user1, user2); });
}

bool Break(const ProcData *proc, int32_t kind) {
    return CallOut<VW_OUT_BREAK>(proc, kind, int32_t{0}) == 1;
}

} // namespace

} // namespace qxvw3

using namespace qxvw3;

extern "C" int16_t VwStreamRead(LocalStream *stream, ProcData *proc) {
    SaveData &state = proc->save;
    // A chunk can start anywhere, so the state it starts in is sent again first.
    for (const AttrFlag &a : kAttrFlags)
        if (state.*a.flag) CallOut<VW_OUT_ATTR>(proc, a.attr, int32_t{1});
    CallOut<VW_OUT_MARGINS>(proc, int32_t{0}, kPageWidth);
    SendIndents(proc);
    CallOut<VW_OUT_LEVEL>(proc, int32_t{state.level});

    // Whether this line sent a character yet. The format counts them; only "none yet" matters,
    // and a flag cannot wrap round to "none" on a very long line.
    bool lineHasChars = false;
    bool lineStart = true;
    int16_t byte = 0;
    for (;;) {
        if (lineStart) {
            lineStart = false;
            switch (ProcessLineStart(stream, proc, &byte)) {
            case LineStartResult::Stop: return 0;
            case LineStartResult::Again: lineStart = true; continue;
            case LineStartResult::Dispatch: break;
            }
        }

        if (byte == kEnd) {
            state.dotLine = 0;
            if (Break(proc, 2)) return 0;
            byte = NextByte(stream);
            continue;
        }

        switch (kDispatch[static_cast<uint8_t>(byte)]) {
        case Action::Drop: break;
        case Action::Char:
            lineHasChars = true;
            CallOut<VW_OUT_CHAR>(proc, byte);
            SendCharRun(stream, proc);
            break;
        case Action::Special6: CallOut<VW_OUT_SPECIAL>(proc, int32_t{6}, int32_t{1}); break;
        case Action::Special3: CallOut<VW_OUT_SPECIAL>(proc, int32_t{3}, int32_t{1}); break;
        case Action::Level:
            state.level = static_cast<uint16_t>(byte - 2);
            CallOut<VW_OUT_LEVEL>(proc, int32_t{state.level});
            break;
        case Action::MarkOpen:
            CallOut<VW_OUT_MARK>(proc, int32_t{3});
            state.markOpen = 1;
            break;
        case Action::Attr2: Toggle(proc, &SaveData::attr2On, 2); break;
        case Action::Attr12: Toggle(proc, &SaveData::attr12On, 12); break;
        case Action::Attr8: Toggle(proc, &SaveData::attr8On, 8); break;
        case Action::Attr4: Toggle(proc, &SaveData::attr4On, 4); break;
        case Action::Attr11Cancel10: ToggleShared(proc, &SaveData::attr10On, 10, &SaveData::attr11On, 11); break;
        case Action::Attr10Cancel11: ToggleShared(proc, &SaveData::attr11On, 11, &SaveData::attr10On, 10); break;

        case Action::LineEnd:
            if (lineHasChars) {
                CallOut<VW_OUT_CHAR>(proc, int16_t{' '}); // a line end inside a paragraph is a blank
                lineHasChars = false;
            } else if (Break(proc, 1)) {
                return 0;
            }
            lineStart = true;
            continue;

        case Action::ParaEnd: {
            lineHasChars = false;
            lineStart = true;
            NextByte(stream); // the two bytes after a paragraph end carry nothing
            NextByte(stream);
            while (NextByte(stream) == ' ') {
            }
            PutBack(stream);
            for (const AttrFlag &a : kAttrFlags) {
                if (state.*a.flag) CallOut<VW_OUT_ATTR>(proc, a.attr, int32_t{0});
                state.*a.flag = 0;
            }
            state.lineState = 1;
            state.dotLine = 0;
            const bool stop = Break(proc, 1);
            // The mark closes after the break, whatever the host answered.
            if (state.markOpen) CallOut<VW_OUT_MARK>(proc, int32_t{1});
            state.markOpen = 0;
            if (stop) return 0;
            continue;
        }

        case Action::PageBreak: {
            const uint32_t afterFirst = StreamTell(stream);
            if (NextByte(stream) == kPageBreak && NextByte(stream) == kPageBreakLetter) {
                if (Break(proc, 2)) return 0;
                break;
            }
            StreamSeek(stream, afterFirst, 0); // a lone kPageBreak means nothing; what follows is text
            break;
        }
        }
        byte = NextByte(stream);
    }
}

// The output routine table: how the module stores the host's routines and calls them.
#pragma once

#include <cstdint>

#include "interface/proc_data.h"

namespace qxvw3 {

// The module's own routine, standing in every slot the host did not fill. It accepts any
// routine's arguments and answers 0; since it has the generic registration type it is never
// called through another one: CallOut recognises it and takes its answer, 0, without a call.
void DefaultRoutine(void);

// Slot position (0-based) of routine id 1..65. Positions 14, 15 and 16 (1-based) hold ids 15, 16
// and 14; every other position n holds id n.
constexpr int SlotOf(int id) {
    switch (id) {
    case 14: return 15;
    case 15: return 13;
    case 16: return 14;
    default: return id - 1;
    }
}

// The true type of each routine id the module calls.
template <int Id> struct RoutineType;
template <> struct RoutineType<VW_OUT_CHAR> { using type = VwOutChar; };
template <> struct RoutineType<VW_OUT_CHAR_KIND> { using type = VwOutCharKind; };
template <> struct RoutineType<VW_OUT_SPECIAL> { using type = VwOutSpecial; };
template <> struct RoutineType<VW_OUT_ATTR> { using type = VwOutAttr; };
template <> struct RoutineType<VW_OUT_MARK> { using type = VwOutMark; };
template <> struct RoutineType<VW_OUT_INDENTS> { using type = VwOutIndents; };
template <> struct RoutineType<VW_OUT_MARGINS> { using type = VwOutMargins; };
template <> struct RoutineType<VW_OUT_BREAK> { using type = VwOutBreak; };
template <> struct RoutineType<VW_OUT_SECTION> { using type = VwOutSection; };
template <> struct RoutineType<VW_OUT_LEVEL> { using type = VwOutLevel; };

// Calls routine Id through the slot of its id, with user1 and user2 last.
template <int Id, typename... Args> inline int16_t CallOut(const ProcData *proc, Args... args) {
    VwOutRoutine routine = proc->outRoutines[SlotOf(Id)];
    if (routine == &DefaultRoutine) return 0;
    auto typed = reinterpret_cast<typename RoutineType<Id>::type>(routine);
    return typed(args..., proc->user1, proc->user2);
}

// Puts DefaultRoutine into all 65 slots.
void ResetRoutines(ProcData *proc);

} // namespace qxvw3

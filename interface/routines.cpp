/*
 * Fills the slot table that CallOut calls the host through.
 */
#include "interface/routines.h"

namespace qxvw3 {

void DefaultRoutine(void) {}

void ResetRoutines(ProcData *proc) {
    for (VwOutRoutine &slot : proc->outRoutines) slot = &DefaultRoutine;
}

} // namespace qxvw3

extern "C" void VwSetSoRtn(int16_t id, VwOutRoutine routine, ProcData *proc) {
    // CallOut skips only DefaultRoutine, so a stored null would be called.
    if (routine == nullptr) routine = &qxvw3::DefaultRoutine;
    // Id 0 would give index -1.
    if (id < 1 || id > qxvw3::kRoutineSlots) return;
    proc->outRoutines[qxvw3::SlotOf(id)] = routine;
}

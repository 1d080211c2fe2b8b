// Life of the per-document record and the copy of its saved state.
#include <cstring>

#include "interface/proc_data.h"
#include "platform/heap.h"

using namespace qxvw3;

extern "C" ProcData *VwAllocProc(void) {
    platform::MemHandle handle = platform::LocalAlloc(sizeof(ProcData));
    if (handle == nullptr) return nullptr;
    return static_cast<ProcData *>(platform::LocalLock(handle));
}

// An address that is no record of the module's (null, foreign, inside a record, freed already)
// has no handle, and nothing happens.
extern "C" void VwFreeProc(ProcData *proc) {
    platform::MemHandle handle = platform::LocalHandle(proc);
    if (handle != nullptr) platform::LocalFree(handle);
}

extern "C" void VwGetData(void *buffer, ProcData *proc) {
    std::memcpy(buffer, &proc->save, VW_SAVEDATA_SIZE);
}

extern "C" void VwSetData(const void *buffer, ProcData *proc) {
    std::memcpy(&proc->save, buffer, VW_SAVEDATA_SIZE);
}

extern "C" void VwSetUser(uint32_t user1, uint32_t user2, ProcData *proc) {
    proc->user1 = user1;
    proc->user2 = user2;
}

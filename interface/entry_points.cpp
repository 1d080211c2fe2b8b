// The routine table, the section report and the entry points that do nothing.
#include "interface/routines.h"

extern "C" int16_t VwGetRtns(RoutineTable *table, uint16_t count) {
    table->StreamOpen = &VwStreamOpen;
    table->StreamSection = &VwStreamSection;
    table->StreamRead = &VwStreamRead;
    table->StreamTell = &VwStreamTell;
    table->StreamSeek = &VwStreamSeek;
    table->GetInfo = &VwGetInfo;
    table->GetData = &VwGetData;
    table->SetData = &VwSetData;
    table->LocalUp = &VwLocalUp;
    table->LocalDown = &VwLocalDown;
    table->AllocProc = &VwAllocProc;
    table->FreeProc = &VwFreeProc;
    table->SetUser = &VwSetUser;
    table->SetSoRtn = &VwSetSoRtn;
    table->StreamClose = &VwStreamClose;
    table->reserved16 = nullptr;
    table->reserved17 = nullptr;
    table->StreamReadRecord = &VwStreamReadRecord;
    // Older hosts pass a table of 18 positions; only a count of 19 or more has room for this.
    if (count >= 19) table->DoSpecial = &VwDoSpecial;
    return 0;
}

extern "C" int16_t VwStreamSection(LocalStream *, ProcData *proc) {
    qxvw3::CallOut<VW_OUT_SECTION>(proc, int32_t{0});
    return 0;
}

extern "C" void VwStreamClose(...) {}
extern "C" void VwStreamReadRecord(...) {}
extern "C" void VwDoSpecial(...) {}
extern "C" void VwGetSectionData(...) {}
extern "C" void VwSetSectionData(...) {}

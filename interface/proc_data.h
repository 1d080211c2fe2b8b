// The per-document instance record. Its leading 20 bytes are the SaveData a host copies out and
// back in to resume; everything behind it is fixed once the document is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "interface/qxvw3.h"

namespace qxvw3 {

inline constexpr int kLayoutTableSize = 200;
inline constexpr int kRoutineSlots = VW_OUT_ROUTINE_COUNT;
inline constexpr int kDirectiveSlot = 10;

// One ruler's positions, twips from the left end of the layout line.
struct Layout {
    int32_t left;
    int32_t right;
    int32_t indent;
};

using DirectiveTable = char[3][kDirectiveSlot];

} // namespace qxvw3

struct ProcData {
    SaveData save;
    const qxvw3::DirectiveTable *directives;
    qxvw3::Layout layouts[qxvw3::kLayoutTableSize];
    VwOutRoutine outRoutines[qxvw3::kRoutineSlots]; // by slot position, see SlotOf
    uint32_t user1;
    uint32_t user2;
};

static_assert(sizeof(SaveData) == VW_SAVEDATA_SIZE);
static_assert(std::is_trivially_copyable_v<SaveData>);
static_assert(offsetof(SaveData, linePos) == 0);
static_assert(offsetof(SaveData, layoutIndex) == 4);
static_assert(offsetof(SaveData, level) == 6);
static_assert(offsetof(SaveData, attr2On) == 8);
static_assert(offsetof(SaveData, attr12On) == 9);
static_assert(offsetof(SaveData, attr4On) == 10);
static_assert(offsetof(SaveData, attr11On) == 11);
static_assert(offsetof(SaveData, attr10On) == 12);
static_assert(offsetof(SaveData, attr8On) == 13);
static_assert(offsetof(SaveData, lineState) == 14);
static_assert(offsetof(SaveData, dotLine) == 15);
static_assert(offsetof(SaveData, markOpen) == 16);
static_assert(offsetof(SaveData, reserved) == 17);
static_assert(offsetof(SaveData, layoutCount) == 18);
static_assert(offsetof(ProcData, save) == 0);
static_assert(std::is_standard_layout_v<ProcData>);

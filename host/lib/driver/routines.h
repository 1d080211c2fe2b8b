// The ten output routines the module calls, in one list: each one's id, its name as a trace
// writes it, and its own arguments (every call adds the two user values of VwSetUser). A host
// registers one trampoline per routine, each of the header's type exactly, that hands the call
// to the host's Out with the routine as a tag:
//
//   struct Host {
//       // Every routine but those the host answers apart.
//       template <typename R, typename... A> static int16_t Out(R, uint32_t user1, uint32_t user2, A... args);
//       static int16_t Out(routines::OutBreak, uint32_t user1, uint32_t user2, int32_t kind, int32_t zero);
//   };
//   for (const routines::Slot &slot : routines::Slots<Host>()) VwSetSoRtn(slot.id, slot.routine, proc);
//
// A host that writes its OutChar by hand (the driver's, for running text) gives it to Slots.
// Nothing here but the public header, so that the test hosts, the fuzz target and the
// differential driver use the list without the host library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "qxvw3.h"

namespace qxvw3::host::routines {

// A routine's name, as a template argument.
template <std::size_t Size> struct Name {
    char text[Size];
    constexpr Name(const char (&s)[Size]) {
        for (std::size_t i = 0; i < Size; ++i) text[i] = s[i];
    }
};

template <int16_t Id, Name N, typename... Args> struct Routine {
    static constexpr int16_t id = Id;
    static constexpr std::string_view name{N.text, sizeof N.text - 1};
    using Type = int16_t (*)(Args..., uint32_t user1, uint32_t user2);

    // The function Host registers for this routine.
    template <typename Host> static int16_t Trampoline(Args... args, uint32_t user1, uint32_t user2) {
        return Host::Out(Routine{}, user1, user2, args...);
    }
};

using OutChar = Routine<VW_OUT_CHAR, "OutChar", int16_t>;
using OutCharKind = Routine<VW_OUT_CHAR_KIND, "OutCharKind", int16_t, int32_t>;
using OutSpecial = Routine<VW_OUT_SPECIAL, "OutSpecial", int32_t, int32_t>;
using OutAttr = Routine<VW_OUT_ATTR, "OutAttr", int32_t, int32_t>;
using OutMark = Routine<VW_OUT_MARK, "OutMark", int32_t>;
using OutIndents = Routine<VW_OUT_INDENTS, "OutIndents", int32_t, int32_t, int32_t>;
using OutMargins = Routine<VW_OUT_MARGINS, "OutMargins", int32_t, int32_t>;
using OutBreak = Routine<VW_OUT_BREAK, "OutBreak", int32_t, int32_t>;
using OutSection = Routine<VW_OUT_SECTION, "OutSection", int32_t>;
using OutLevel = Routine<VW_OUT_LEVEL, "OutLevel", int32_t>;

// Each of the header's type exactly: the module casts a registered routine back to the type of
// its id before every call, and a trampoline's type is its routine's.
static_assert(std::is_same_v<OutChar::Type, VwOutChar>);
static_assert(std::is_same_v<OutCharKind::Type, VwOutCharKind>);
static_assert(std::is_same_v<OutSpecial::Type, VwOutSpecial>);
static_assert(std::is_same_v<OutAttr::Type, VwOutAttr>);
static_assert(std::is_same_v<OutMark::Type, VwOutMark>);
static_assert(std::is_same_v<OutIndents::Type, VwOutIndents>);
static_assert(std::is_same_v<OutMargins::Type, VwOutMargins>);
static_assert(std::is_same_v<OutBreak::Type, VwOutBreak>);
static_assert(std::is_same_v<OutSection::Type, VwOutSection>);
static_assert(std::is_same_v<OutLevel::Type, VwOutLevel>);

template <typename... R> struct List {
    static constexpr std::size_t size = sizeof...(R);
};
// All of them, by id.
using All = List<OutChar, OutCharKind, OutSpecial, OutAttr, OutMark, OutIndents, OutMargins, OutBreak, OutSection,
                 OutLevel>;
inline constexpr std::size_t kCount = All::size;

template <typename... R> constexpr std::string_view NameIn(List<R...>, int32_t id) {
    std::string_view name;
    (void)((R::id == id && (name = R::name, true)) || ...);
    return name;
}
// The name of the routine of id; empty for an id the module does not call.
constexpr std::string_view NameOf(int32_t id) { return NameIn(All{}, id); }

// A routine as VwSetSoRtn takes it: in the generic type, cast from its own.
struct Slot {
    int16_t id;
    VwOutRoutine routine;
};

template <typename R> Slot SlotOf(typename R::Type routine) { return {R::id, reinterpret_cast<VwOutRoutine>(routine)}; }

template <typename Host, typename R> Slot TrampolineSlot(VwOutChar outChar) {
    if constexpr (std::is_same_v<R, OutChar>) {
        return SlotOf<R>(outChar);
    } else {
        static_assert(std::is_same_v<decltype(&R::template Trampoline<Host>), typename R::Type>);
        return SlotOf<R>(&R::template Trampoline<Host>);
    }
}

template <typename Host, typename... R> std::array<Slot, sizeof...(R)> SlotsOf(List<R...>, VwOutChar outChar) {
    return {TrampolineSlot<Host, R>(outChar)...};
}

// Host's ten routines by id, OutChar's the one given.
template <typename Host> std::array<Slot, kCount> Slots(VwOutChar outChar = &OutChar::Trampoline<Host>) {
    return SlotsOf<Host>(All{}, outChar);
}

} // namespace qxvw3::host::routines

/*
 * Writes two plain-text reports to an Output, one about a module and one about a single document.
 * The module report walks a table of items, asks the module for each, and lets the entry's type
 * choose how the raw answer bytes become text. The document report builds a Conversion and reads
 * the file info and a saved state from it. Neither function keeps anything between calls.
 */
#include "lib/writers/info.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/driver/conversion.h"

namespace qxvw3::host {

namespace {

struct Item {
    uint16_t number;
    const char *what;
    enum class Type { kWord, kText, kLong } type;
};

// Table order is report order, and the type fixes how much of an answer is read: two bytes for
// kWord, four for kLong, up to the whole buffer for kText.
constexpr Item kItems[] = {
    {1, "SaveData size", Item::Type::kWord}, {2, "fixed value", Item::Type::kWord},
    {3, "fixed value", Item::Type::kWord},   {4, "fixed value", Item::Type::kWord},
    {5, "fixed value", Item::Type::kWord},   {6, "fixed value", Item::Type::kWord},
    {7, "file type ids", Item::Type::kWord}, {8, "build date", Item::Type::kText},
    {9, "build time", Item::Type::kText},    {10, "zero", Item::Type::kWord},
    {11, "zero", Item::Type::kWord},         {12, "check value", Item::Type::kLong},
};

// Never cuts: text already at the width comes back unchanged, with no gap after it. Pad("12", 3)
// gives "12" and one blank.
std::string Pad(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// Stops at a NUL or after max bytes, so a full field needs no terminator. Byte 0x0A becomes \x0A.
std::string Printable(const char *text, std::size_t max) {
    std::string s;
    for (std::size_t i = 0; i < max && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 32 && c < 127) s += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s;
}

} // namespace

void WriteModuleInfo(const Module &module, Output &out) {
    out.Write("module " + module.path() + "\n");
    out.Write("information items\n");
    for (const Item &item : kItems) {
        unsigned char answer[Module::kInfoAnswerSize];
        std::string value;
        // The buffer starts uninitialised, so it is read only after a successful answer; a refused
        // item still gets its row.
        if (!module.Info(item.number, answer)) {
            value = "(not answered)";
        } else if (item.type == Item::Type::kWord) {
            uint16_t w = 0;
            std::memcpy(&w, answer, sizeof w);
            value = std::to_string(w);
        } else if (item.type == Item::Type::kText) {
            value = "\"" + Printable(reinterpret_cast<const char *>(answer), sizeof answer) + "\"";
        } else {
            uint32_t v = 0;
            std::memcpy(&v, answer, sizeof v);
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", v);
            value = std::string(hex) + (v == VW_CHECK_VALUE ? " (as expected)" : " (NOT the expected value)");
        }
        out.Write("  " + Pad(std::to_string(item.number), 3) + Pad(item.what, 15) + value + "\n");
    }
    out.Write("routine table positions\n");
    for (int p = 1; p <= 19; ++p) {
        // Positions count from 1, the names from 0: position 19 reads element 18.
        const char *name = kTablePositionNames[static_cast<std::size_t>(p - 1)];
        out.Write("  " + Pad(std::to_string(p), 3) + Pad(*name != '\0' ? name : "(reserved)", 20) +
                  (module.PositionFilled(p) ? "filled" : "null") + "\n");
    }
}

void WriteDocumentInfo(const Module &module, InputFile &file, Output &out) {
    Sink none;
    Conversion conversion(module, file, none);
    const FileInfo &info = conversion.fileInfo();
    SaveData state{};
    const SavePoint point = conversion.Save();
    std::memcpy(&state, point.data.data(), sizeof state);
    const int layoutLines = state.layoutCount - 1; // the module counts one more than the lines
    // A layoutCount of 2 prints "1 layout line", 1 prints "0 layout lines".
    out.Write(file.name() + ": " + std::to_string(file.size()) + " bytes, type " + std::to_string(info.typeCode) +
              " \"" + Printable(info.typeName, sizeof info.typeName) + "\", fixed word " +
              std::to_string(info.fixedWord) + ", " + std::to_string(layoutLines) +
              (layoutLines == 1 ? " layout line\n" : " layout lines\n"));
}

} // namespace qxvw3::host

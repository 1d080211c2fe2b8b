// The hosts the differential driver converts each document under: how OutBreak is answered, how
// and when the host saves and restores, which routines it leaves to the module, and what its file
// does wrong. Each host is the same for both libraries, so the two logs may differ only where the
// modules do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/differential/log.h"
#include "tools/differential/module.h"

namespace qxvw3::differential {

enum class Breaks : uint8_t {
    Always,   // 1 to every OutBreak
    EveryNth, // 1 to every n-th
    Random,   // a seeded answer per call: 0, 1, or another value the module must not take for 1
    AtEnd,    // 0, except once a kind-2 break has come endRepeats + 1 times in a row
};

enum class Resume : uint8_t {
    None,
    SameProc, // save, scribble over state and position, restore; seek from the ProcData
    SameCopy, // the same, seeking from the host's bare SaveData copy
    Fresh,    // restore into new records opened on the same file
    Rewind,   // go back two saved boundaries now and then: same records, fresh ones, or reopened
};

// A file position chosen relative to the document, for the faults that fire at one.
enum class At : uint8_t { Never, Start, SecondBlock, Middle, LastByte, End };

struct Scenario {
    std::string name;
    Breaks breaks = Breaks::Always;
    uint32_t n = 1;
    uint64_t seed = 0;
    uint32_t endRepeats = 0; // Random and AtEnd: a kind-2 break answers 1 once it is the (R+1)-th in a row
    Resume resume = Resume::None;
    uint32_t every = 1; // Fresh: every k-th boundary (on large documents at least every 997th)

    // The host's file. Call numbers count from 1 over the file's life; 0 is never.
    uint32_t failRead = 0, failSeek = 0, failTell = 0;
    uint32_t emptyRead = 0;         // this Read delivers nothing, as at the end of the file
    At failReadAt = At::Never;      // the first Read from at or past that position fails
    At failSeekTo = At::Never;      // the first Seek to exactly that position fails
    uint32_t failReadEvery = 0;     // the first Read of every k-th chunk fails
    uint32_t failTellEvery = 0;     // the first Tell of every k-th chunk fails
    uint32_t shortRead = 0;         // every Read delivers at most this much (0: no cap)
    uint32_t overclaim = 0;         // a Read that filled the buffer claims this many more bytes
    bool junkOnFailure = false;     // a failing Read leaves junk in the buffer and a count of 0xFFFF
    bool moveBetweenChunks = false; // the host uses its file elsewhere between chunks
    uint32_t tellMovesEvery = 0;    // every k-th Tell moves the position before it answers

    // The routines: ids left to the module's default (registered, then reset with a null), a
    // recording routine in every other slot first, and what the routines other than OutBreak
    // answer (the module must not read it).
    std::vector<int16_t> defaults;
    bool everySlot = false;
    int16_t otherAnswer = 0;

    // Documents larger than this are not run under this host (0: all are).
    std::size_t maxDocument = 0;
};

// Every host each document is converted under.
std::vector<Scenario> Scenarios();

// Converts document under scenario with module and records everything in log.
void Run(const Module &module, const Scenario &scenario, const std::vector<uint8_t> &document, Log &log);

} // namespace qxvw3::differential

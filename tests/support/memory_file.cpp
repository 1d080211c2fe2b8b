#include "tests/support/memory_file.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace qxvw3::testing {

namespace {

constexpr uint32_t kBlock = 2048; // what the module asks for in every Read

// The module hands back the HostFile it was given, the first member of its MemoryFile.
static_assert(std::is_standard_layout_v<MemoryFile>);
MemoryFile &Self(HostFile *file) { return *reinterpret_cast<MemoryFile *>(file); }

void Misuse(const MemoryFile &f, const char *what) {
    if (f.onMisuse != nullptr) f.onMisuse(what);
}

// The log lines are made out of line: the fuzz target runs with logging off, and a string on the
// routines' own stack would cost it every call under the address sanitizer.
[[gnu::noinline]] void LogRead(MemoryFile &f, uint32_t count, bool fail, uint32_t delivered) {
    f.log.push_back("Read " + std::to_string(count) + " -> " + (fail ? "fail" : std::to_string(delivered)));
}
[[gnu::noinline]] void LogSeek(MemoryFile &f, int32_t origin, uint32_t position, bool fail) {
    f.log.push_back("Seek " + std::to_string(origin) + " " + std::to_string(position) + " -> " + (fail ? "fail" : "0"));
}
[[gnu::noinline]] void LogTell(MemoryFile &f, bool fail) {
    f.log.push_back(fail ? std::string("Tell -> fail") : "Tell -> " + std::to_string(f.position));
}

int32_t Read(HostFile *file, void *buffer, uint32_t count, uint32_t *got) {
    MemoryFile &f = Self(file);
    ++f.reads;
    if (f.onMisuse != nullptr) {
        if (buffer == nullptr || got == nullptr || count != kBlock) Misuse(f, "Read asked for something other than one 2048-byte block");
        if (f.maxReads != 0 && f.reads > f.maxReads) Misuse(f, "host Reads beyond the linear bound: the module does not get to the end");
    }
    auto *out = static_cast<uint8_t *>(buffer);
    if (f.reads == f.failRead || f.reads == f.failReadToo) { // neither matches while 0: reads counts from 1
        ++f.faultsFired;
        if (f.scribble) {
            *got = 0xFFFF;
            std::memset(out, 0xEE, std::min<uint32_t>(count, 16));
        }
        if (f.logging) LogRead(f, count, true, 0);
        return f.readFailure;
    }
    const uint32_t size = f.size();
    uint32_t n = f.position < size ? std::min(count, size - f.position) : 0;
    if (f.shortRead != 0) n = std::min(n, f.shortRead);
    if (f.reads == f.cutRead) {
        // A Read that comes short is the host's right; only one that brings nothing before the
        // end of the file reads as the end, and changes what follows.
        if (n > 0 && f.cutReadTo == 0) ++f.faultsFired;
        n = std::min(n, f.cutReadTo);
    }
    if (n > 0) std::memcpy(out, f.data() + f.position, n);
    // What lies behind the delivered bytes is not the module's to read.
    if (f.scribble) std::memset(out + n, static_cast<int>(0xA5 ^ (f.reads & 0xFF)), std::min<uint32_t>(count - n, 64));
    f.position += n;
    *got = n;
    if (f.logging) LogRead(f, count, false, n);
    return 0;
}

int32_t Seek(HostFile *file, int32_t origin, uint32_t position) {
    MemoryFile &f = Self(file);
    ++f.seeks;
    if (origin != 0) Misuse(f, "Seek with an origin other than 0: the module only seeks from the start");
    const bool fail = f.seeks == f.failSeek;
    if (f.logging) LogSeek(f, origin, position, fail);
    if (fail) {
        ++f.faultsFired;
        ++f.seekFailures;
        return f.seekFailure;
    }
    if (origin == 0) f.position = position;
    else if (origin == 1) f.position += position;
    else if (origin == 2) f.position = f.size() + position;
    return 0;
}

int32_t Tell(HostFile *file, uint32_t *position) {
    MemoryFile &f = Self(file);
    ++f.tells;
    if (position == nullptr) Misuse(f, "Tell without a place for the answer");
    // The host may move its own file between the module's calls; Tell then reports where it went.
    if (f.moveOnTellEvery != 0 && f.tells % f.moveOnTellEvery == 0) f.position = f.Elsewhere(f.tells);
    const bool fail = f.tells == f.failTell || (f.failTellEvery != 0 && f.tells % f.failTellEvery == 0);
    if (f.logging) LogTell(f, fail);
    if (fail) {
        if (f.scribble) *position = f.Elsewhere(f.tells + 17);
        return f.tellFailure;
    }
    *position = f.position;
    return 0;
}

void Unused() {}

} // namespace

MemoryFile::MemoryFile(std::vector<uint8_t> content)
    : base{&Unused, &Read, &Unused, &Seek, &Tell}, bytes(std::move(content)) {}

MemoryFile::MemoryFile(const uint8_t *data, uint32_t size)
    : base{&Unused, &Read, &Unused, &Seek, &Tell}, view(data), viewSize(size) {}

} // namespace qxvw3::testing

// VwFreeProc of an address that is no record of the module's does nothing: null, the host's own
// memory, an address inside a record, the stream record, a record freed already. Checked with the
// module linked against the counting heap (nothing freed, nothing counted) and through
// libQXVW3.so with its own heap, where a free of any of these would abort the process or, under
// AddressSanitizer, be reported; a lookup that read outside a block would be reported there too.
// Either way the live records must come through untouched and convert as before.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interface/proc_data.h"
#include "interface/qxvw3.h"
#include "tests/support/test_heap.h"
#include "tests/support/test_host.h"

namespace {

using qxvw3::testing::MemoryFile;

struct Vw {
    decltype(&VwAllocProc) AllocProc;
    decltype(&VwFreeProc) FreeProc;
    decltype(&VwLocalUp) LocalUp;
    decltype(&VwLocalDown) LocalDown;
    decltype(&VwSetSoRtn) SetSoRtn;
    decltype(&VwSetUser) SetUser;
    decltype(&VwStreamOpen) StreamOpen;
    decltype(&VwStreamRead) StreamRead;
    decltype(&VwStreamTell) StreamTell;
};

Vw Linked() {
    return {&VwAllocProc, &VwFreeProc,   &VwLocalUp,    &VwLocalDown, &VwSetSoRtn,
            &VwSetUser,   &VwStreamOpen, &VwStreamRead, &VwStreamTell};
}

// What the output routines saw, per document: user1 picks the list.
std::vector<std::vector<int32_t>> outputs(2);

int16_t OnChar(int16_t c, uint32_t user1, uint32_t) {
    outputs.at(user1).push_back(c);
    return 0;
}
int16_t OnBreak(int32_t kind, int32_t, uint32_t user1, uint32_t) {
    outputs.at(user1).push_back(-kind);
    return 1;
}

const std::vector<uint8_t> kDocument = qxvw3::testing::Bytes(
    "\xfa\\   #    /\r\nThe records\r\nstay as they were.\x14\r\n\r\n" + std::string(3000, 'x') + "\x14\r\nend");

struct Records {
    MemoryFile file{kDocument};
    ProcData *proc = nullptr;
    LocalStream *stream = nullptr;

    void Open(const Vw &vw, uint32_t user1) {
        proc = vw.AllocProc();
        ASSERT_NE(proc, nullptr);
        vw.LocalUp(file.host(), &stream, proc);
        ASSERT_NE(stream, nullptr);
        file.logging = false;
        vw.SetSoRtn(VW_OUT_CHAR, reinterpret_cast<VwOutRoutine>(&OnChar), proc);
        vw.SetSoRtn(VW_OUT_BREAK, reinterpret_cast<VwOutRoutine>(&OnBreak), proc);
        vw.SetUser(user1, 0, proc);
        FileInfo info{};
        vw.StreamOpen(stream, nullptr, nullptr, &info, proc);
    }
    void Convert(const Vw &vw) {
        for (int chunk = 0; chunk < 1000; ++chunk) {
            vw.StreamRead(stream, proc);
            uint32_t pos = 0;
            vw.StreamTell(stream, &pos);
            if (pos > kDocument.size()) return;
        }
        ADD_FAILURE() << "the conversion did not end";
    }
    void Close(const Vw &vw) {
        HostFile *back = nullptr;
        vw.LocalDown(stream, &back);
        EXPECT_EQ(back, file.host());
        vw.FreeProc(proc);
    }
};

// The addresses that are no record, with a name each. Host blocks are the test's own and freed by
// it at the end: a module that had freed one would have it freed twice.
struct Stray {
    std::string what;
    void *address;
};

using HostBlock = std::unique_ptr<unsigned char, decltype(&std::free)>;
HostBlock Malloc(std::size_t bytes) { return {static_cast<unsigned char *>(std::malloc(bytes)), &std::free}; }

struct Strays {
    HostBlock hostBlock = Malloc(sizeof(ProcData));
    HostBlock hostByte = Malloc(1);
    unsigned char stackBytes[32] = {};
    std::vector<Stray> list;

    Strays(ProcData *proc, LocalStream *stream) {
        std::memset(hostBlock.get(), 0x5C, sizeof(ProcData));
        *hostByte = 0x5C;
        auto *record = reinterpret_cast<unsigned char *>(proc);
        list = {
            {"null", nullptr},
            {"a block of the host's as large as a record", hostBlock.get()},
            {"a one-byte block of the host's", hostByte.get()},
            {"the address right behind that byte", hostByte.get() + 1},
            {"the host's stack", stackBytes + 8},
            {"static data", &outputs},
            {"the record's second byte", record + 1},
            {"the middle of the record", record + sizeof(ProcData) / 2},
            {"the record's last byte", record + sizeof(ProcData) - 1},
            {"the stream record", stream},
            {"a record freed already", nullptr}, // see FreedRecord
        };
    }
    // Allocated and freed after everything else is in place, so that no allocation of the test's
    // can have taken its address since.
    void FreedRecord(ProcData *freed) { list.back().address = freed; }
    bool HostBlocksIntact() const {
        for (std::size_t i = 0; i < sizeof(ProcData); ++i)
            if (hostBlock.get()[i] != 0x5C) return false;
        return *hostByte == 0x5C;
    }
};

// Runs every stray through VwFreeProc next to a live document, then converts that document.
void FreeStraysNextToALiveDocument(const Vw &vw, bool counting) {
    outputs.assign(2, {});
    Records reference;
    reference.Open(vw, 0);
    reference.Convert(vw);
    reference.Close(vw);
    ASSERT_FALSE(outputs[0].empty());

    Records live;
    live.Open(vw, 1);
    if (::testing::Test::HasFatalFailure()) return;
    Strays strays(live.proc, live.stream);
    ProcData *freed = vw.AllocProc();
    ASSERT_NE(freed, nullptr);
    vw.FreeProc(freed);
    strays.FreedRecord(freed);

    std::vector<unsigned char> recordBefore(sizeof(ProcData));
    std::memcpy(recordBefore.data(), live.proc, sizeof(ProcData));
    const qxvw3::testing::HeapCounters heapBefore = qxvw3::testing::Heap();
    for (const Stray &stray : strays.list) {
        vw.FreeProc(static_cast<ProcData *>(stray.address));
        if (counting) {
            EXPECT_EQ(qxvw3::testing::Heap().frees, heapBefore.frees) << stray.what << " was freed";
            EXPECT_EQ(qxvw3::testing::Heap().liveBlocks, heapBefore.liveBlocks) << stray.what;
        }
        EXPECT_EQ(std::memcmp(recordBefore.data(), live.proc, sizeof(ProcData)), 0) << "after " << stray.what;
        EXPECT_TRUE(strays.HostBlocksIntact()) << "after " << stray.what;
    }

    live.Convert(vw);
    EXPECT_EQ(outputs[1], outputs[0]) << "the live record converts as a fresh one";
    live.Close(vw);
    if (counting) {
        EXPECT_EQ(qxvw3::testing::Heap().liveBlocks, heapBefore.liveBlocks - 2);
    }
    // The record just freed is gone for good: freeing it again does nothing.
    const qxvw3::testing::HeapCounters afterClose = qxvw3::testing::Heap();
    vw.FreeProc(live.proc);
    if (counting) {
        EXPECT_EQ(qxvw3::testing::Heap().frees, afterClose.frees);
    }
}

TEST(FreeProc, OfAnythingButALiveRecordFreesNothingWithTheCountingHeap) {
    FreeStraysNextToALiveDocument(Linked(), true);
}

TEST(FreeProc, OfAnythingButALiveRecordFreesNothingInTheSharedLibrary) {
    void *handle = dlopen(QXVW3_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto get = [&](auto &slot, const char *name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
        ASSERT_NE(slot, nullptr) << name;
    };
    Vw vw{};
    get(vw.AllocProc, "VwAllocProc");
    get(vw.FreeProc, "VwFreeProc");
    get(vw.LocalUp, "VwLocalUp");
    get(vw.LocalDown, "VwLocalDown");
    get(vw.SetSoRtn, "VwSetSoRtn");
    get(vw.SetUser, "VwSetUser");
    get(vw.StreamOpen, "VwStreamOpen");
    get(vw.StreamRead, "VwStreamRead");
    get(vw.StreamTell, "VwStreamTell");
    if (!::testing::Test::HasFatalFailure()) FreeStraysNextToALiveDocument(vw, false);
    dlclose(handle);
}

// A record is freed at its first VwFreeProc and at no later one, however often the host repeats
// it; records around it are not touched.
TEST(FreeProc, ARecordIsFreedOnceHoweverOftenItIsFreed) {
    const qxvw3::testing::HeapCounters before = qxvw3::testing::Heap();
    ProcData *neighbours[3];
    for (ProcData *&p : neighbours) p = VwAllocProc();
    for (ProcData *p : neighbours) ASSERT_NE(p, nullptr);
    VwSetUser(7, 9, neighbours[0]);
    VwSetUser(7, 9, neighbours[2]);
    for (int i = 0; i < 4; ++i) VwFreeProc(neighbours[1]);
    EXPECT_EQ(qxvw3::testing::Heap().frees, before.frees + 1);
    EXPECT_EQ(qxvw3::testing::Heap().liveBlocks, before.liveBlocks + 2);
    EXPECT_EQ(neighbours[0]->user1, 7u);
    EXPECT_EQ(neighbours[2]->user2, 9u);
    VwFreeProc(neighbours[0]);
    VwFreeProc(neighbours[2]);
    EXPECT_EQ(qxvw3::testing::Heap().frees, before.frees + 3);
    EXPECT_EQ(qxvw3::testing::Heap().liveBlocks, before.liveBlocks);
}

} // namespace

// Many documents converted at once: 8 threads, 50 documents each, every document with its own
// records, through libQXVW3.so loaded with dlopen as a host loads it. Each output must equal the
// one of the same document converted alone. Run under ThreadSanitizer this shows that documents
// share nothing; the host here is self-contained, so nothing but the module is shared.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "qxvw3.h"

using namespace std::string_literals;

namespace {

constexpr int kThreads = 8;
constexpr int kDocumentsPerThread = 50;

struct Module {
    void *handle = nullptr;
    RoutineTable vw{};
    Module() {
        handle = dlopen(QXVW3_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        auto getRtns = reinterpret_cast<VwGetRtnsProc>(dlsym(handle, "VwGetRtns"));
        if (getRtns != nullptr) getRtns(&vw, 19);
    }
    ~Module() {
        if (handle != nullptr) dlclose(handle);
    }
};

// One document's file and output. The output routines find it through user1, an index into a
// table that is filled before any thread starts and only read while they run.
struct Job;
struct File {
    HostFile base; // first member: the module sees only this
    Job *job;
};

struct Job {
    File file;
    std::vector<uint8_t> bytes;
    uint32_t position = 0;
    int breakEvery = 1;   // OutBreak answers 1 at every n-th call (and always at the end)
    bool freshEachChunk = false; // saved state restored into fresh records at every boundary
    std::vector<int32_t> out; // id, then the arguments, per call
    uint64_t breaks = 0;
    unsigned endBreaks = 0;
    bool wrongUser2 = false;
};

std::vector<Job> *jobs = nullptr;

constexpr uint32_t kUser2 = 0x7E57u;

Job &Find(uint32_t user1, uint32_t user2) {
    Job &job = (*jobs)[user1];
    if (user2 != kUser2) job.wrongUser2 = true;
    return job;
}

Job &Owner(HostFile *f) { return *reinterpret_cast<File *>(f)->job; }

int32_t FileRead(HostFile *f, void *buffer, uint32_t count, uint32_t *got) {
    Job &j = Owner(f);
    const uint32_t size = static_cast<uint32_t>(j.bytes.size());
    const uint32_t n = j.position < size ? std::min(count, size - j.position) : 0;
    if (n > 0) std::memcpy(buffer, j.bytes.data() + j.position, n);
    j.position += n;
    *got = n;
    return 0;
}
int32_t FileSeek(HostFile *f, int32_t origin, uint32_t position) {
    Job &j = Owner(f);
    j.position = origin == 2 ? static_cast<uint32_t>(j.bytes.size()) + position : position;
    return 0;
}
int32_t FileTell(HostFile *f, uint32_t *position) {
    *position = Owner(f).position;
    return 0;
}

void Put(Job &j, std::initializer_list<int32_t> call) { j.out.insert(j.out.end(), call); }

int16_t OnChar(int16_t c, uint32_t u1, uint32_t u2) { Put(Find(u1, u2), {1, c}); return 0; }
int16_t OnCharKind(int16_t c, int32_t k, uint32_t u1, uint32_t u2) { Put(Find(u1, u2), {2, c, k}); return 0; }
int16_t OnSpecial(int32_t k, int32_t n, uint32_t u1, uint32_t u2) { Put(Find(u1, u2), {3, k, n}); return 0; }
int16_t OnAttr(int32_t a, int32_t s, uint32_t u1, uint32_t u2) { Put(Find(u1, u2), {4, a, s}); return 0; }
int16_t OnMark(int32_t k, uint32_t u1, uint32_t u2) { Put(Find(u1, u2), {6, k}); return 0; }
int16_t OnIndents(int32_t l, int32_t r, int32_t f, uint32_t u1, uint32_t u2) { Put(Find(u1, u2), {7, l, r, f}); return 0; }
int16_t OnMargins(int32_t l, int32_t r, uint32_t u1, uint32_t u2) { Put(Find(u1, u2), {11, l, r}); return 0; }
int16_t OnSection(int32_t k, uint32_t u1, uint32_t u2) { Put(Find(u1, u2), {26, k}); return 0; }
int16_t OnLevel(int32_t v, uint32_t u1, uint32_t u2) { Put(Find(u1, u2), {44, v}); return 0; }
int16_t OnBreak(int32_t kind, int32_t zero, uint32_t u1, uint32_t u2) {
    Job &j = Find(u1, u2);
    Put(j, {13, kind, zero});
    ++j.breaks;
    // At the end of the file the break repeats until it is answered 1; answer 0 twice first.
    if (kind == 2 && ++j.endBreaks > 2) return 1;
    if (kind != 2) j.endBreaks = 0;
    return j.breaks % static_cast<uint64_t>(j.breakEvery) == 0 ? 1 : 0;
}

template <typename F> VwOutRoutine Generic(F f) { return reinterpret_cast<VwOutRoutine>(f); }

struct Records {
    ProcData *proc = nullptr;
    LocalStream *stream = nullptr;
};

Records Open(const RoutineTable &vw, Job &job, uint32_t index) {
    Records r;
    r.proc = vw.AllocProc();
    vw.LocalUp(&job.file.base, &r.stream, r.proc);
    vw.SetSoRtn(VW_OUT_CHAR, Generic(&OnChar), r.proc);
    vw.SetSoRtn(VW_OUT_CHAR_KIND, Generic(&OnCharKind), r.proc);
    vw.SetSoRtn(VW_OUT_SPECIAL, Generic(&OnSpecial), r.proc);
    vw.SetSoRtn(VW_OUT_ATTR, Generic(&OnAttr), r.proc);
    vw.SetSoRtn(VW_OUT_MARK, Generic(&OnMark), r.proc);
    vw.SetSoRtn(VW_OUT_INDENTS, Generic(&OnIndents), r.proc);
    vw.SetSoRtn(VW_OUT_MARGINS, Generic(&OnMargins), r.proc);
    vw.SetSoRtn(VW_OUT_BREAK, Generic(&OnBreak), r.proc);
    vw.SetSoRtn(VW_OUT_SECTION, Generic(&OnSection), r.proc);
    vw.SetSoRtn(VW_OUT_LEVEL, Generic(&OnLevel), r.proc);
    vw.SetUser(index, kUser2, r.proc);
    FileInfo info{};
    vw.StreamOpen(r.stream, nullptr, nullptr, &info, r.proc);
    return r;
}

void Close(const RoutineTable &vw, Records &r) {
    HostFile *back = nullptr;
    vw.LocalDown(r.stream, &back);
    vw.FreeProc(r.proc);
}

// Converts one document from its start to its end.
void Convert(const RoutineTable &vw, Job &job, uint32_t index) {
    job.out.clear();
    job.breaks = 0;
    job.endBreaks = 0;
    job.position = 0;
    Records r = Open(vw, job, index);
    vw.StreamSection(r.stream, r.proc);
    for (int chunk = 0; chunk < 100000; ++chunk) {
        job.out.push_back(0); // a chunk starts
        vw.StreamRead(r.stream, r.proc);
        uint8_t saved[VW_SAVEDATA_SIZE];
        vw.GetData(saved, r.proc);
        vw.StreamTell(r.stream, saved);
        uint32_t at = 0;
        std::memcpy(&at, saved, sizeof at);
        if (at > job.bytes.size()) break;
        if (job.freshEachChunk) {
            Close(vw, r);
            r = Open(vw, job, index);
            vw.SetData(saved, r.proc);
            vw.StreamSeek(r.stream, saved);
        }
    }
    Close(vw, r);
}

// A document of the format's pieces in an order drawn from seed.
std::vector<uint8_t> MakeDocument(uint32_t seed) {
    static const std::string pieces[] = {
        "\xfa\\   #      /\r\n"s, "..LAYOUT001\r\n"s, "..LAYOUT002\r\n\r\n"s, "   ..TWFMT 003  \r\n"s,
        "..HEAD12OR\r\n"s, "..FOOTEC\r\n"s, "..PAGE\r\n"s, "...\r\n"s, "\x12" "bold\x12 "s, "\x1c\x19mixed\x18\x1f "s,
        "\x07mark "s, "\x14\x01\x02  "s, "\x1a\x1aL"s, "\x1a" "A"s, "\x03\x04\x05\x06"s, "plain words and more words "s,
        "\r\n"s, "\r\n\r\n"s, "\xe9\xfc\x80 "s, "\0\x16"s, "\xfa  \\ # /\x01"s,
    };
    constexpr size_t kPieces = sizeof pieces / sizeof pieces[0];
    uint32_t x = seed * 2654435761u + 1;
    std::string s;
    const size_t length = 100 + (seed % 7) * 1100; // some cross several 2048-byte blocks
    while (s.size() < length) {
        x = x * 1103515245u + 12345u;
        const size_t i = (x >> 16) % kPieces;
        s += pieces[i];
    }
    return {s.begin(), s.end()};
}

} // namespace

TEST(ParallelDocuments, EachEqualsItsSerialConversion) {
    Module module;
    ASSERT_NE(module.handle, nullptr) << dlerror();
    ASSERT_NE(module.vw.StreamRead, nullptr);
    const RoutineTable &vw = module.vw;

    constexpr int kJobs = kThreads * kDocumentsPerThread;
    std::vector<Job> table(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        Job &j = table[static_cast<size_t>(i)];
        j.file = File{HostFile{nullptr, &FileRead, nullptr, &FileSeek, &FileTell}, &j};
        j.bytes = MakeDocument(static_cast<uint32_t>(i));
        j.breakEvery = i % 4 + 1;
        j.freshEachChunk = i % 3 == 0;
    }
    jobs = &table;

    std::vector<std::vector<int32_t>> serial(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        Convert(vw, table[static_cast<size_t>(i)], static_cast<uint32_t>(i));
        serial[static_cast<size_t>(i)] = table[static_cast<size_t>(i)].out;
        ASSERT_GT(serial[static_cast<size_t>(i)].size(), 10u);
    }

    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait(); // all threads convert at the same time
            // Interleaved, so that neighbouring documents run on different threads.
            for (int i = t; i < kJobs; i += kThreads) Convert(vw, table[static_cast<size_t>(i)], static_cast<uint32_t>(i));
        });
    }
    for (std::thread &th : threads) th.join();
    jobs = nullptr;

    for (int i = 0; i < kJobs; ++i) {
        const Job &j = table[static_cast<size_t>(i)];
        EXPECT_FALSE(j.wrongUser2) << "document " << i;
        EXPECT_EQ(j.out, serial[static_cast<size_t>(i)]) << "document " << i << " differs from its serial conversion";
    }
}

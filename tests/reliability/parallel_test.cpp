// Many documents converted at once: 8 threads, 50 documents each, every document with its own
// records, through libQXVW3.so loaded with dlopen as a host loads it. Each trace must equal the
// one of the same document converted alone. Run under ThreadSanitizer this shows that documents
// share nothing; each has its own file and recorder, so nothing but the module is shared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "qxvw3.h"
#include "tests/e2e/module.h"
#include "tests/support/memory_file.h"
#include "tests/support/recorder.h"
#include "tests/support/trace_diff.h"

using namespace std::string_literals;
using qxvw3::testing::DescribeTraceDifference;
using qxvw3::testing::MemoryFile;
using qxvw3::testing::Recorder;
using qxvw3::testing::StrayCall;
using qxvw3::testing::TakeStrayCalls;

namespace {

constexpr int kThreads = 8;
constexpr int kDocumentsPerThread = 50;

// One document's file, recorder and host behaviour. Each thread converts its own documents, and
// the recorders are found without a lock, so nothing but the module is shared.
struct Job {
    MemoryFile file;
    Recorder recorder;
    int breakEvery = 1;          // OutBreak answers 1 at every n-th call (and always at the end)
    bool freshEachChunk = false; // saved state restored into fresh records at every boundary
    unsigned endBreaks = 0;
    std::string trace; // of the last conversion, its lines joined
};

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

struct Records {
    ProcData *proc = nullptr;
    LocalStream *stream = nullptr;
};

Records Open(const RoutineTable &vw, Job &job) {
    Records r;
    r.proc = vw.AllocProc();
    vw.LocalUp(job.file.host(), &r.stream, r.proc);
    job.recorder.Register(r.proc, vw.SetSoRtn, vw.SetUser);
    FileInfo info{};
    vw.StreamOpen(r.stream, nullptr, nullptr, &info, r.proc);
    return r;
}

void Close(const RoutineTable &vw, Records &r) {
    HostFile *back = nullptr;
    vw.LocalDown(r.stream, &back);
    vw.FreeProc(r.proc);
}

// Converts one document from its start to its end, into job.trace.
void Convert(const RoutineTable &vw, Job &job) {
    job.recorder.calls.clear();
    job.recorder.breakCalls = 0;
    job.endBreaks = 0;
    job.file.position = 0;
    job.recorder.onBreak = [&job](int32_t kind, uint64_t call) -> int16_t {
        // At the end of the file the break repeats until it is answered 1; answer 0 twice first.
        if (kind == 2 && ++job.endBreaks > 2) return 1;
        if (kind != 2) job.endBreaks = 0;
        return call % static_cast<uint64_t>(job.breakEvery) == 0 ? 1 : 0;
    };
    Records r = Open(vw, job);
    vw.StreamSection(r.stream, r.proc);
    for (int chunk = 0; chunk < 100000; ++chunk) {
        if (chunk > 0) job.recorder.Chunk();
        vw.StreamRead(r.stream, r.proc);
        uint8_t saved[VW_SAVEDATA_SIZE];
        vw.GetData(saved, r.proc);
        vw.StreamTell(r.stream, saved);
        uint32_t at = 0;
        std::memcpy(&at, saved, sizeof at);
        if (at > job.file.size()) break;
        if (job.freshEachChunk) {
            Close(vw, r);
            r = Open(vw, job);
            vw.SetData(saved, r.proc);
            vw.StreamSeek(r.stream, saved);
        }
    }
    Close(vw, r);
    // Joined, so that 800 traces fit in little memory under the thread sanitizer.
    job.trace.clear();
    for (const std::string &line : job.recorder.calls) job.trace += line + "\n";
    std::vector<std::string>().swap(job.recorder.calls);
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
    const qxvw3::testing::LoadedTable module;
    ASSERT_TRUE(module.module.loaded()) << module.module.error();
    ASSERT_NE(module.vw.StreamRead, nullptr);
    const RoutineTable &vw = module.vw;

    constexpr int kJobs = kThreads * kDocumentsPerThread;
    std::vector<Job> table(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        Job &j = table[static_cast<size_t>(i)];
        j.file.bytes = MakeDocument(static_cast<uint32_t>(i));
        j.file.logging = false;
        j.breakEvery = i % 4 + 1;
        j.freshEachChunk = i % 3 == 0;
    }

    std::vector<std::string> serial(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        Convert(vw, table[static_cast<size_t>(i)]);
        serial[static_cast<size_t>(i)] = std::move(table[static_cast<size_t>(i)].trace);
        ASSERT_GT(Lines(serial[static_cast<size_t>(i)]).size(), 10u);
    }

    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait(); // all threads convert at the same time
            // Interleaved, so that neighbouring documents run on different threads.
            for (int i = t; i < kJobs; i += kThreads) Convert(vw, table[static_cast<size_t>(i)]);
        });
    }
    for (std::thread &th : threads) th.join();

    for (int i = 0; i < kJobs; ++i) {
        const Job &j = table[static_cast<size_t>(i)];
        const std::string &alone = serial[static_cast<size_t>(i)];
        EXPECT_FALSE(j.recorder.userMismatch) << "document " << i;
        EXPECT_TRUE(j.trace == alone) << "document " << i << " differs from its serial conversion\n"
                                      << DescribeTraceDifference(Lines(alone), Lines(j.trace));
    }
    EXPECT_EQ(TakeStrayCalls(), std::vector<StrayCall>{});
}

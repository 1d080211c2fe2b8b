// The built library driven through dlopen and dlsym, the way a viewer host drives it.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/module.h"
#include "tests/support/test_host.h"
#include "tests/support/trace_diff.h"

namespace {

using qxvw3::testing::Bytes;
using qxvw3::testing::DescribeTraceDifference;
using qxvw3::testing::EntryPoints;
using qxvw3::testing::Join;
using qxvw3::testing::MemoryFile;
using qxvw3::testing::Module;
using qxvw3::testing::Recorder;
using qxvw3::testing::StrayCall;
using qxvw3::testing::TakeStrayCalls;

constexpr uint32_t kUser2 = 9;

class DlopenHost : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.loaded()) << module.error();
        ASSERT_TRUE(vw.complete());
        TakeStrayCalls();
    }
    void TearDown() override {
        for (Doc &d : docs) {
            HostFile *back = nullptr;
            vw.LocalDown(d.stream, &back);
            EXPECT_EQ(back, d.file->host());
            vw.FreeProc(d.proc);
        }
        EXPECT_EQ(TakeStrayCalls(), std::vector<StrayCall>{}) << "calls that carried no recorder's user values";
    }

    struct Doc {
        MemoryFile *file;
        ProcData *proc;
        LocalStream *stream;
    };

    // VwAllocProc and VwLocalUp over file; nothing registered yet.
    Doc &Up(MemoryFile &file) {
        Doc d{&file, vw.AllocProc(), nullptr};
        EXPECT_NE(d.proc, nullptr);
        vw.LocalUp(file.host(), &d.stream, d.proc);
        EXPECT_NE(d.stream, nullptr);
        docs.push_back(d);
        return docs.back();
    }
    // The recorder's routines and user values (its handle, kUser2), through the loaded library.
    void Register(ProcData *proc) { recorder.Register(proc, vw.SetSoRtn, vw.SetUser, kUser2); }
    // A document opened the way a host opens it.
    Doc &Open(MemoryFile &file) {
        Doc &d = Up(file);
        Register(d.proc);
        FileInfo info{};
        EXPECT_EQ(vw.StreamOpen(d.stream, nullptr, nullptr, &info, d.proc), 0);
        return d;
    }
    uint32_t Tell(const Doc &d) {
        uint32_t pos = 0;
        EXPECT_EQ(vw.StreamTell(d.stream, &pos), 0);
        return pos;
    }

    MemoryFile &NewFile(const std::string &content) { return files.emplace_back(Bytes(content)); }

    Module module;
    EntryPoints vw{module};
    Recorder recorder;
    std::deque<MemoryFile> files;
    std::deque<Doc> docs; // released in TearDown
};

constexpr int kPositions = 19;
static_assert(sizeof(RoutineTable) == kPositions * sizeof(void *));
using RawTable = std::array<void *, kPositions>;

class GetRtnsCount : public DlopenHost, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(GetRtnsCount, FillsPositionsByNameNullsSixteenAndSeventeenAndWrites19OnlyFor19OrMore) {
    const uint16_t count = GetParam();
    const char *names[kPositions] = {
        "VwStreamOpen", "VwStreamSection", "VwStreamRead", "VwStreamTell", "VwStreamSeek", "VwGetInfo", "VwGetData",
        "VwSetData",    "VwLocalUp",       "VwLocalDown",  "VwAllocProc",  "VwFreeProc",   "VwSetUser", "VwSetSoRtn",
        "VwStreamClose", nullptr,          nullptr,        "VwStreamReadRecord", "VwDoSpecial"};
    RoutineTable table;
    std::memset(&table, 0xAB, sizeof table);
    RawTable prefilled;
    std::memcpy(prefilled.data(), &table, sizeof table);
    EXPECT_EQ(vw.GetRtns(&table, count), 0);
    RawTable raw;
    std::memcpy(raw.data(), &table, sizeof table);
    for (int position = 1; position <= 18; ++position) {
        const char *name = names[position - 1];
        EXPECT_EQ(raw[position - 1], name ? module.Symbol(name) : nullptr) << "position " << position;
    }
    EXPECT_EQ(raw[18], count >= 19 ? module.Symbol("VwDoSpecial") : prefilled[18]) << "position 19";
    // The table's own types reach the entry points.
    uint16_t size = 0;
    EXPECT_EQ(table.GetInfo(&size, VW_INFO_SAVEDATA_SIZE), 1);
    EXPECT_EQ(size, 20);
}

INSTANTIATE_TEST_SUITE_P(Counts, GetRtnsCount, ::testing::Values(0, 1, 17, 18, 19, 20, 255, 256, 65535));

// VwStreamSection in the states a host may call it in: one OutSection(0) with whatever user
// values are set (none yet: 0, 0), whatever the routine answers; nothing without a routine. It
// returns 0, reads nothing and leaves the SaveData as it was.
struct SectionCase {
    const char *name;
    bool opened;          // VwStreamOpen before (else only VwLocalUp)
    bool setUser;         // VwSetUser before (else the user values are 0, 0)
    bool sectionRoutine;  // OutSection registered (else the module's default stands)
    bool nullStream;      // called with a null stream, which it does not read
    int16_t answer;       // what the routines answer
    std::vector<std::string> recorded;
    std::vector<StrayCall> strays; // calls with user values that name no recorder
};

void PrintTo(const SectionCase &c, std::ostream *os) { *os << c.name; }

const SectionCase kSectionCases[] = {
    {"before VwSetUser", false, false, true, true, 0, {}, {{"OutSection 0", 0, 0}}},
    {"answered 0", true, true, true, false, 0, {"OutSection 0"}, {}},
    {"answered 1", true, true, true, false, 1, {"OutSection 0"}, {}},
    {"answered -1", true, true, true, false, -1, {"OutSection 0"}, {}},
    {"answered 2", true, true, true, false, 2, {"OutSection 0"}, {}},
    {"without a section routine", false, true, false, false, 0, {}, {}},
};

class StreamSection : public DlopenHost, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(StreamSection, SendsOneOutSectionZeroWithTheUserValuesSet) {
    const SectionCase &c = GetParam();
    MemoryFile &file = NewFile("text");
    Doc &d = Up(file);
    if (c.setUser) {
        Register(d.proc);
    } else {
        for (const Recorder::Routine &r : Recorder::Routines()) vw.SetSoRtn(r.id, r.routine, d.proc);
    }
    if (!c.sectionRoutine) vw.SetSoRtn(VW_OUT_SECTION, nullptr, d.proc); // the default again
    if (c.opened) {
        FileInfo info{};
        ASSERT_EQ(vw.StreamOpen(d.stream, nullptr, nullptr, &info, d.proc), 0);
    }
    recorder.answer = c.answer;
    file.log.clear();
    std::array<uint8_t, VW_SAVEDATA_SIZE> before, after;
    vw.GetData(before.data(), d.proc);
    EXPECT_EQ(vw.StreamSection(c.nullStream ? nullptr : d.stream, d.proc), 0);
    vw.GetData(after.data(), d.proc);
    EXPECT_EQ(recorder.calls, c.recorded) << Join(recorder.calls);
    EXPECT_FALSE(recorder.userMismatch);
    EXPECT_EQ(TakeStrayCalls(), c.strays);
    EXPECT_TRUE(file.log.empty()) << "the stream is read:\n" << Join(file.log);
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(States, StreamSection, ::testing::ValuesIn(kSectionCases),
                         [](const ::testing::TestParamInfo<SectionCase> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The document: attribute 2 around "ab", a line end, an empty line (a break that ends the
// first chunk), then "cd" up to the end of the file.
const std::string kDocument = "\x12" "ab" "\x12" "\r\n\r\ncd";
const std::vector<std::string> kFirstChunk = {
    "OutMargins 0 12240", "OutIndents 0 2880 0", "OutLevel 0", "OutAttr 2 1", "OutChar 97",
    "OutChar 98",         "OutAttr 2 0",         "OutChar 32", "OutBreak 1 0",
};
const std::vector<std::string> kSecondChunk = {
    "OutMargins 0 12240", "OutIndents 0 2880 0", "OutLevel 0", "OutChar 99", "OutChar 100", "OutBreak 2 0",
};

TEST_F(DlopenHost, SmallDocumentConvertsEndToEndInTwoChunks) {
    MemoryFile &file = NewFile(kDocument);
    Doc &d = Open(file);
    EXPECT_EQ(vw.StreamSection(d.stream, d.proc), 0);
    EXPECT_EQ(vw.StreamRead(d.stream, d.proc), 0);
    std::vector<std::string> expected = {"OutSection 0"};
    expected.insert(expected.end(), kFirstChunk.begin(), kFirstChunk.end());
    EXPECT_EQ(recorder.calls, expected) << DescribeTraceDifference(expected, recorder.calls);
    EXPECT_EQ(Tell(d), 8u) << "just after the code 10 of the empty line";
    recorder.calls.clear();
    EXPECT_EQ(vw.StreamRead(d.stream, d.proc), 0);
    EXPECT_EQ(recorder.calls, kSecondChunk) << DescribeTraceDifference(kSecondChunk, recorder.calls);
    EXPECT_GT(Tell(d), kDocument.size());
    // Every call carried the user values: user1 found the recorder (TearDown checks that none
    // went astray), user2 was the one set.
    EXPECT_FALSE(recorder.userMismatch);
}

TEST_F(DlopenHost, SavedStateAndPositionResumeInFreshRecords) {
    MemoryFile &file = NewFile(kDocument);
    Doc &first = Open(file);
    EXPECT_EQ(vw.StreamRead(first.stream, first.proc), 0);
    std::array<uint8_t, VW_SAVEDATA_SIZE> saved;
    EXPECT_EQ(vw.StreamTell(first.stream, first.proc), 0);
    vw.GetData(saved.data(), first.proc);

    MemoryFile &again = NewFile(kDocument);
    Doc &second = Open(again);
    vw.SetData(saved.data(), second.proc);
    EXPECT_EQ(vw.StreamSeek(second.stream, second.proc), 0);
    recorder.calls.clear();
    EXPECT_EQ(vw.StreamRead(second.stream, second.proc), 0);
    EXPECT_EQ(recorder.calls, kSecondChunk) << DescribeTraceDifference(kSecondChunk, recorder.calls);
}

TEST_F(DlopenHost, NoOpEntryPointsCalledAnywhereWithAnyArgumentsChangeNothing) {
    // The same document converted twice, the second time with every no-op entry point called
    // between all steps with assorted arguments: the host sees the same calls and states.
    struct Run {
        std::vector<std::string> lines;
        std::vector<std::array<uint8_t, VW_SAVEDATA_SIZE>> states;
        std::vector<uint32_t> positions;
        std::vector<std::string> fileLog;
    };
    auto convert = [&](bool withNoOps) {
        Run run;
        recorder.calls.clear();
        MemoryFile &file = NewFile(kDocument + "\r\n\r\nmore text\x14  end");
        Doc &d = Open(file);
        auto noOps = [&] {
            if (!withNoOps) return;
            for (VwAnyArgsProc f :
                 {vw.StreamClose, vw.StreamReadRecord, vw.DoSpecial, vw.GetSectionData, vw.SetSectionData}) {
                f();
                f(d.stream);
                f(d.stream, d.proc);
                f(nullptr, 0, -1, 65535u, "text", 2.5, d.proc);
            }
        };
        noOps();
        EXPECT_EQ(vw.StreamSection(d.stream, d.proc), 0);
        for (int chunk = 0; chunk < 10 && Tell(d) <= file.bytes.size(); ++chunk) {
            noOps();
            EXPECT_EQ(vw.StreamRead(d.stream, d.proc), 0);
            noOps();
            std::array<uint8_t, VW_SAVEDATA_SIZE> state;
            vw.GetData(state.data(), d.proc);
            run.states.push_back(state);
            run.positions.push_back(Tell(d));
        }
        noOps();
        run.lines = recorder.calls;
        run.fileLog = file.log;
        return run;
    };
    const Run plain = convert(false);
    const Run withNoOps = convert(true);
    EXPECT_GT(plain.states.size(), 2u);
    EXPECT_EQ(withNoOps.lines, plain.lines) << DescribeTraceDifference(plain.lines, withNoOps.lines);
    EXPECT_EQ(withNoOps.states, plain.states);
    EXPECT_EQ(withNoOps.positions, plain.positions);
    EXPECT_EQ(withNoOps.fileLog, plain.fileLog);
}

} // namespace

// The built library driven through dlopen and dlsym, the way a viewer host drives it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tests/e2e/module.h"
#include "tests/support/test_host.h"

namespace {

using qxvw3::testing::Bytes;
using qxvw3::testing::EntryPoints;
using qxvw3::testing::Join;
using qxvw3::testing::MemoryFile;
using qxvw3::testing::Module;

// What the host's routines received, user values included.
struct Call {
    std::string line;
    uint32_t user1, user2;
};
std::vector<Call> calls;
int16_t sectionAnswer = 0;

void Note(std::string line, uint32_t u1, uint32_t u2) { calls.push_back({std::move(line), u1, u2}); }
std::string Line(const char *name, std::initializer_list<long long> args) {
    std::string line = name;
    for (long long a : args) line += " " + std::to_string(a);
    return line;
}

int16_t OnChar(int16_t c, uint32_t u1, uint32_t u2) { Note(Line("OutChar", {c}), u1, u2); return 0; }
int16_t OnCharKind(int16_t c, int32_t k, uint32_t u1, uint32_t u2) { Note(Line("OutCharKind", {c, k}), u1, u2); return 0; }
int16_t OnSpecial(int32_t k, int32_t n, uint32_t u1, uint32_t u2) { Note(Line("OutSpecial", {k, n}), u1, u2); return 0; }
int16_t OnAttr(int32_t a, int32_t s, uint32_t u1, uint32_t u2) { Note(Line("OutAttr", {a, s}), u1, u2); return 0; }
int16_t OnMark(int32_t k, uint32_t u1, uint32_t u2) { Note(Line("OutMark", {k}), u1, u2); return 0; }
int16_t OnIndents(int32_t l, int32_t r, int32_t f, uint32_t u1, uint32_t u2) {
    Note(Line("OutIndents", {l, r, f}), u1, u2);
    return 0;
}
int16_t OnMargins(int32_t l, int32_t r, uint32_t u1, uint32_t u2) { Note(Line("OutMargins", {l, r}), u1, u2); return 0; }
int16_t OnBreak(int32_t k, int32_t z, uint32_t u1, uint32_t u2) { Note(Line("OutBreak", {k, z}), u1, u2); return 1; }
int16_t OnSection(int32_t k, uint32_t u1, uint32_t u2) { Note(Line("OutSection", {k}), u1, u2); return sectionAnswer; }
int16_t OnLevel(int32_t v, uint32_t u1, uint32_t u2) { Note(Line("OutLevel", {v}), u1, u2); return 0; }

template <typename F> VwOutRoutine AsRoutine(F f) { return reinterpret_cast<VwOutRoutine>(f); }

std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const Call &c : calls) lines.push_back(c.line);
    return lines;
}

class DlopenHost : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.loaded()) << module.error();
        ASSERT_TRUE(vw.complete());
        calls.clear();
        sectionAnswer = 0;
    }
    void TearDown() override {
        for (Doc &d : docs) {
            HostFile *back = nullptr;
            vw.LocalDown(d.stream, &back);
            EXPECT_EQ(back, d.file->host());
            vw.FreeProc(d.proc);
        }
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
    void RegisterAll(ProcData *proc, bool withSection = true) {
        vw.SetSoRtn(VW_OUT_CHAR, AsRoutine(&OnChar), proc);
        vw.SetSoRtn(VW_OUT_CHAR_KIND, AsRoutine(&OnCharKind), proc);
        vw.SetSoRtn(VW_OUT_SPECIAL, AsRoutine(&OnSpecial), proc);
        vw.SetSoRtn(VW_OUT_ATTR, AsRoutine(&OnAttr), proc);
        vw.SetSoRtn(VW_OUT_MARK, AsRoutine(&OnMark), proc);
        vw.SetSoRtn(VW_OUT_INDENTS, AsRoutine(&OnIndents), proc);
        vw.SetSoRtn(VW_OUT_MARGINS, AsRoutine(&OnMargins), proc);
        vw.SetSoRtn(VW_OUT_BREAK, AsRoutine(&OnBreak), proc);
        if (withSection) vw.SetSoRtn(VW_OUT_SECTION, AsRoutine(&OnSection), proc);
        vw.SetSoRtn(VW_OUT_LEVEL, AsRoutine(&OnLevel), proc);
    }
    // A document opened the way a host opens it, with user values (7, 9).
    Doc &Open(MemoryFile &file) {
        Doc &d = Up(file);
        RegisterAll(d.proc);
        vw.SetUser(7, 9, d.proc);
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

TEST_F(DlopenHost, StreamSectionSendsOneOutSectionZeroWithZeroUserValuesBeforeSetUser) {
    MemoryFile &file = NewFile("text");
    Doc &d = Up(file);
    RegisterAll(d.proc);
    file.log.clear();
    EXPECT_EQ(vw.StreamSection(nullptr, d.proc), 0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].line, "OutSection 0");
    EXPECT_EQ(calls[0].user1, 0u);
    EXPECT_EQ(calls[0].user2, 0u);
    EXPECT_TRUE(file.log.empty()) << "the stream is not read";
}

TEST_F(DlopenHost, StreamSectionReturnsZeroWhateverOutSectionAnswers) {
    MemoryFile &file = NewFile("");
    Doc &d = Open(file);
    for (int16_t answer : {0, 1, -1, 2}) {
        sectionAnswer = answer;
        calls.clear();
        EXPECT_EQ(vw.StreamSection(d.stream, d.proc), 0) << "answer " << answer;
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].user1, 7u);
        EXPECT_EQ(calls[0].user2, 9u);
    }
}

TEST_F(DlopenHost, StreamSectionWithoutASectionRoutineCallsNothingAndReturnsZero) {
    MemoryFile &file = NewFile("text");
    Doc &d = Up(file);
    RegisterAll(d.proc, /*withSection=*/false);
    vw.SetUser(7, 9, d.proc);
    std::array<uint8_t, VW_SAVEDATA_SIZE> before, after;
    vw.GetData(before.data(), d.proc);
    EXPECT_EQ(vw.StreamSection(d.stream, d.proc), 0);
    vw.GetData(after.data(), d.proc);
    EXPECT_TRUE(calls.empty()) << Join(Lines());
    EXPECT_EQ(after, before);
}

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
    EXPECT_EQ(Lines(), expected) << Join(Lines());
    EXPECT_EQ(Tell(d), 8u) << "just after the code 10 of the empty line";
    calls.clear();
    EXPECT_EQ(vw.StreamRead(d.stream, d.proc), 0);
    EXPECT_EQ(Lines(), kSecondChunk) << Join(Lines());
    EXPECT_GT(Tell(d), kDocument.size());
    for (const Call &c : calls) {
        EXPECT_EQ(c.user1, 7u) << c.line;
        EXPECT_EQ(c.user2, 9u) << c.line;
    }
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
    calls.clear();
    EXPECT_EQ(vw.StreamRead(second.stream, second.proc), 0);
    EXPECT_EQ(Lines(), kSecondChunk) << Join(Lines());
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
        calls.clear();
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
        run.lines = Lines();
        run.fileLog = file.log;
        return run;
    };
    const Run plain = convert(false);
    const Run withNoOps = convert(true);
    EXPECT_GT(plain.states.size(), 2u);
    EXPECT_EQ(withNoOps.lines, plain.lines) << Join(withNoOps.lines);
    EXPECT_EQ(withNoOps.states, plain.states);
    EXPECT_EQ(withNoOps.positions, plain.positions);
    EXPECT_EQ(withNoOps.fileLog, plain.fileLog);
}

} // namespace

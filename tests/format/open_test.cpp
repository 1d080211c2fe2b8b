// Opening a document: the FileInfo record, the start state, and the pre-scan that collects the
// rulers into the layout table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>

#include "interface/proc_data.h"
#include "tests/format/case_file.h"
#include "tests/format/escaped_document.h"
#include "tests/support/test_heap.h"
#include "tests/support/test_host.h"

namespace qxvw3::testing::format {
namespace {

// What one entry of the layout table should hold. A marker's value is its column times 144, with
// columns counted from 0 right after the 250 byte: a backslash sets left, a slash right, a number
// sign indent. The defaults are what an entry keeps when a ruler lacks that marker; 9360 is column
// 65.
struct Entry {
    int32_t left = 0, right = 9360, indent = 0;
};

// One row of the pre-scan table: a document and the whole layout table that opening it must leave
// behind.
struct PrescanCase {
    const char *name;
    std::vector<uint8_t> document;
    // Entry 0 is included, so a document without a counted ruler expects 1 and each counted ruler
    // adds one, up to 200.
    int16_t layoutCount;
    std::map<int, Entry> entries; // every entry not listed holds the default 0, 9360, 0
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of dumping the document's bytes.
void PrintTo(const PrescanCase &c, std::ostream *os) { *os << c.name; }

// More rulers than the table takes. Ruler i has its number sign in column i % 100, so its indent
// tells which ruler filled an entry: ruler 7 gives 7 * 144 = 1008.
std::vector<uint8_t> TwoHundredFiftyRulers() {
    std::vector<uint8_t> d;
    for (int i = 1; i <= 250; ++i) {
        d.push_back(250);
        // For i = 100 and 200 this inserts nothing, and the number sign stands in column 0.
        d.insert(d.end(), static_cast<std::size_t>(i % 100), '-');
        d.push_back('#');
        d.push_back('\r');
        d.push_back('\n');
    }
    return d;
}

// The table expected from the 250 rulers: ruler k lands in entry k, entry 0 keeps the default, and
// rulers 200 to 250 leave no trace.
std::map<int, Entry> FirstEntriesOfTwoHundredFifty() {
    std::map<int, Entry> m;
    for (int k = 1; k <= 199; ++k) m[k] = {0, 9360, (k % 100) * 144};
    return m;
}

// Markers are written into the next free entry as they are read, while the count moves on only
// when the ruler ends within its limit. In the row about an uncounted ruler's marker, the
// backslash in column 3 sets left to 432, the ruler proves too long, and the next one fills the
// same entry: its slash in column 60 sets right to 8640, and left stays 432.
const PrescanCase kPrescan[] = {
    {"empty file", {}, 1, {}},
    {"a 250 as the last byte changes nothing", Doc(R"(ab\xFA)"), 1, {}},
    {"backslash 0, number sign 5, slash 65", Doc(R"(\xFA\\\[4]-#\[59]-/\r)"), 2, {{1, {0, 9360, 720}}}},
    {"zero bytes take no column", Doc(R"(\xFA-\0\0-\\\r)"), 2, {{1, {288, 9360, 0}}}},
    {"zero bytes before the first column", Doc(R"(\xFA\0\0\\#\r)"), 2, {{1, {0, 9360, 144}}}},
    {"a ruler without markers is not counted", Doc(R"(\xFA--------\r\xFA-\\\r)"), 2, {{1, {144, 9360, 0}}}},
    {"the later of two equal markers wins", Doc(R"(\xFA\[10]-\\\[9]-\\#-#//\r)"), 2, {{1, {2880, 3600, 3312}}}},
    {"13 and 20 end the ruler with a column, 1 2 6 without",
     Doc(R"(\xFA\\\r/ \xFA-\\\x14/ \xFA--\\\x01/ \xFA---\\\x02/ \xFA----\\\x06/)"),
     6,
     {{1, {0, 9360, 0}}, {2, {144, 9360, 0}}, {3, {288, 9360, 0}}, {4, {432, 9360, 0}}, {5, {576, 9360, 0}}}},
    {"13 in column 253 counts", Doc(R"(\xFA---\\\[249]-\r)"), 2, {{1, {432, 9360, 0}}}},
    {"13 in column 254 does not count but leaves its marker", Doc(R"(\xFA---\\\[250]-\r)"), 1, {{1, {432, 9360, 0}}}},
    {"20 in column 253 counts", Doc(R"(\xFA---\\\[249]-\x14)"), 2, {{1, {432, 9360, 0}}}},
    {"20 in column 254 does not count", Doc(R"(\xFA---\\\[250]-\x14)"), 1, {{1, {432, 9360, 0}}}},
    {"1 in column 254 counts", Doc(R"(\xFA---\\\[250]-\x01)"), 2, {{1, {432, 9360, 0}}}},
    {"2 in column 254 counts", Doc(R"(\xFA---\\\[250]-\x02)"), 2, {{1, {432, 9360, 0}}}},
    {"6 in column 254 counts", Doc(R"(\xFA---\\\[250]-\x06)"), 2, {{1, {432, 9360, 0}}}},
    {"1 in column 255 does not count", Doc(R"(\xFA---\\\[251]-\x01)"), 1, {{1, {432, 9360, 0}}}},
    {"the end of the file after 254 columns counts", Doc(R"(\xFA---\\\[250]-)"), 2, {{1, {432, 9360, 0}}}},
    {"the end of the file after 255 columns does not", Doc(R"(\xFA---\\\[251]-)"), 1, {{1, {432, 9360, 0}}}},
    {"zero bytes do not push a ruler over the limit", Doc(R"(\xFA---\\\[100]-\[20]\0\[149]-\r)"), 2,
     {{1, {432, 9360, 0}}}},
    {"an uncounted ruler's marker stays for the next counted one",
     Doc(R"(\xFA---\\\[250]-\r\n\xFA\[60]-/\r)"), 2, {{1, {432, 8640, 0}}}},
    {"a marker in column 270 of a long ruler is not read; a 250 in column 280 starts a ruler",
     Doc(R"(\xFA\[270]-\\\[9]-\xFA--#\[15]-\r)"), 2, {{1, {0, 9360, 288}}}},
    {"a long ruler's early marker stays in the entry the next ruler fills",
     Doc(R"(\xFA\[5]-#\[274]-\xFA\\\r)"), 2, {{1, {0, 9360, 720}}}},
    {"a 250 inside a ruler is only a column", Doc(R"(\xFA\xFA\\\r)"), 2, {{1, {144, 9360, 0}}}},
    {"a ruler inside a paragraph", Doc(R"(Some text \xFA\\--#--/\r more text\x14)"), 2, {{1, {0, 864, 432}}}},
    {"a ruler inside a dot-command line", Doc(R"(..HEAD \xFA-\\/\r\n)"), 2, {{1, {144, 288, 0}}}},
    {"left may lie right of right", Doc(R"(\xFA/-\\\r)"), 2, {{1, {288, 0, 0}}}},
    {"250 rulers fill entries 1 to 199 and stop counting at 200", TwoHundredFiftyRulers(), 200,
     FirstEntriesOfTwoHundredFifty()},
};

class Prescan : public ::testing::TestWithParam<PrescanCase> {};

TEST_P(Prescan, FillsTheLayoutTable) {
    const PrescanCase &c = GetParam();
    Document doc(c.document);
    EXPECT_EQ(doc.proc->save.layoutCount, c.layoutCount);
    // Goes through the whole table, not just the first layoutCount entries, because a ruler that
    // is not counted can still leave a marker in the entry after the last counted one.
    for (int k = 0; k < kLayoutTableSize; ++k) {
        const auto it = c.entries.find(k);
        const Entry want = it == c.entries.end() ? Entry{} : it->second;
        const Layout &got = doc.proc->layouts[k];
        EXPECT_EQ(got.left, want.left) << "entry " << k;
        EXPECT_EQ(got.right, want.right) << "entry " << k;
        EXPECT_EQ(got.indent, want.indent) << "entry " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Rulers, Prescan, ::testing::ValuesIn(kPrescan),
                         [](const ::testing::TestParamInfo<PrescanCase> &info) {
                             // GoogleTest demands unique names made of letters, digits and
                             // underscores. The index keeps two descriptions apart that become
                             // equal once their punctuation is replaced.
                             std::string name = std::to_string(info.index) + "_";
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Open, WritesExactlySixteenBytesOfFileInfo) {
    MemoryFile file(Doc("text"));
    ProcData *proc = VwAllocProc();
    LocalStream *stream = nullptr;
    VwLocalUp(file.host(), &stream, proc);
    FileInfo info;
    // None of the 16 expected bytes is 0xCC, so the fill reveals both a byte that open failed to
    // write and one written beyond the sixteenth.
    std::memset(&info, 0xCC, sizeof info);
    EXPECT_EQ(VwStreamOpen(stream, nullptr, nullptr, &info, proc), 0);

    const uint8_t want[16] = {120, 0, 1, 0, 'V', 'o', 'l', 'k', 's', 'w', 'r', 'i', 't', 'e', 'r', 0};
    const auto *bytes = reinterpret_cast<const uint8_t *>(&info);
    for (std::size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(bytes[i], want[i]) << "byte " << i;
    for (std::size_t i = sizeof want; i < sizeof info; ++i) EXPECT_EQ(bytes[i], 0xCC) << "byte " << i;

    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
}

// Open resets the conversion state, keeps the reserved byte, calls no output routine, allocates
// nothing and leaves the stream at 0.
TEST(Open, SetsTheStartStateAndNothingElse) {
    // Has a layout directive, an attribute code, a paragraph end and a ruler, so a conversion
    // started by mistake would show in the recorded calls or in the state.
    MemoryFile file(Doc(R"(..LAYOUT002\r\n\x12a\x14 \xFA\\#/\r\n)"));
    ProcData *proc = VwAllocProc();
    LocalStream *stream = nullptr;
    VwLocalUp(file.host(), &stream, proc);
    Recorder recorder;
    recorder.Register(proc);

    // Fills the saved state with junk before the open, so a start value found afterwards was set
    // by the open and is not left over from allocation.
    std::array<uint8_t, VW_SAVEDATA_SIZE> junk;
    junk.fill(0x77);
    VwSetData(junk.data(), proc);

    // Taken after the setup has made its own allocations, so the difference is the open's alone.
    const HeapCounters before = Heap();
    FileInfo info{};
    EXPECT_EQ(VwStreamOpen(stream, nullptr, nullptr, &info, proc), 0);
    EXPECT_EQ(Heap().allocations, before.allocations);
    EXPECT_EQ(Heap().frees, before.frees);
    EXPECT_TRUE(recorder.calls.empty()) << Join(recorder.calls);

    const SaveData &s = proc->save;
    EXPECT_EQ(s.linePos, 0u);
    EXPECT_EQ(s.layoutIndex, 1);
    EXPECT_EQ(s.level, 0);
    // A flag the open had skipped would still hold junk, and the sum would not be 0.
    EXPECT_EQ(s.attr2On + s.attr12On + s.attr4On + s.attr11On + s.attr10On + s.attr8On, 0);
    EXPECT_EQ(s.lineState, 1);
    EXPECT_EQ(s.dotLine, 0);
    EXPECT_EQ(s.markOpen, 0);
    // The one field checked here that must keep the junk.
    EXPECT_EQ(s.reserved, 0x77);
    EXPECT_EQ(s.layoutCount, 2);
    ASSERT_NE(proc->directives, nullptr);
    EXPECT_STREQ((*proc->directives)[0], "..LAYOUT");
    EXPECT_STREQ((*proc->directives)[1], "..TWFMT ");
    EXPECT_STREQ((*proc->directives)[2], "..");

    // Starts at a value other than 0, so a position that was never written cannot pass for a
    // rewind.
    uint32_t pos = 99;
    VwStreamTell(stream, &pos);
    EXPECT_EQ(pos, 0u);

    // The routines and user values registered before the open still receive the conversion.
    VwStreamRead(stream, proc);
    EXPECT_FALSE(recorder.userMismatch);
    ASSERT_GE(recorder.calls.size(), 3u);
    EXPECT_EQ(recorder.calls[0], "OutMargins 0 12240");

    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);
}

// A second open scans only what follows the stream's position, and still rewinds to 0.
TEST(Open, OnAStreamReadPastItsStartScansOnlyWhatFollows) {
    // The first chunk ends at the empty line, before the second ruler.
    Document doc(Doc(R"(\xFA\\#/\r\n\r\n\xFA-\\-#-/\r\nx)"));
    // Entry 0 and both rulers: the first open scanned the file from its start.
    ASSERT_EQ(doc.proc->save.layoutCount, 3);
    VwStreamRead(doc.stream, doc.proc);
    uint32_t pos = 0;
    VwStreamTell(doc.stream, &pos);
    // The first ruler's four bytes and two CR LF pairs make 8, so the stream now stands on the
    // second ruler's 250.
    ASSERT_EQ(pos, 8u);

    doc.recorder.calls.clear();
    FileInfo info{};
    EXPECT_EQ(VwStreamOpen(doc.stream, nullptr, nullptr, &info, doc.proc), 0);
    EXPECT_TRUE(doc.recorder.calls.empty());
    // Only the second ruler lies ahead, so it now becomes entry 1.
    EXPECT_EQ(doc.proc->save.layoutCount, 2);
    EXPECT_EQ(doc.proc->layouts[1].left, 144);
    EXPECT_EQ(doc.proc->layouts[1].right, 720);
    EXPECT_EQ(doc.proc->layouts[1].indent, 432);
    // Entry 2 held the second ruler after the first open (left 144, right 720); defaults here show
    // that the table is reset before the new scan.
    EXPECT_EQ(doc.proc->layouts[2].left, 0);
    EXPECT_EQ(doc.proc->layouts[2].right, 9360);
    VwStreamTell(doc.stream, &pos);
    EXPECT_EQ(pos, 0u);

    // Conversion starts over at the first byte, with the indents of the new layout 1.
    VwStreamRead(doc.stream, doc.proc);
    // The indents come from entry 1: left 144, then 12240 - 720 = 11520 from the right edge, then
    // 144 + 432 = 576. The first ruler's own characters are still sent as text.
    const std::vector<std::string> want = {"OutMargins 0 12240", "OutIndents 144 11520 576", "OutLevel 0",
                                           "OutChar 250",        "OutChar 92",               "OutChar 35",
                                           "OutChar 47",         "OutChar 32",               "OutBreak 1 0"};
    EXPECT_EQ(doc.recorder.calls, want);
}

// A read that fails during the pre-scan ends it with the layouts found so far; the conversion
// afterwards reads the whole file.
TEST(Open, AFailedReadEndsThePrescan) {
    // The first ruler takes 3 bytes and the letters fill up to offset 3000, which puts the second
    // ruler in the part of the file that the failed read withholds.
    std::vector<uint8_t> d = Doc(R"(\xFA\\\r)");
    d.resize(3000, 'a');
    const std::vector<uint8_t> second = Doc(R"(\xFA-\\\r)");
    d.insert(d.end(), second.begin(), second.end());
    MemoryFile file(d);
    file.failRead = 2; // the second block
    ProcData *proc = VwAllocProc();
    LocalStream *stream = nullptr;
    VwLocalUp(file.host(), &stream, proc);
    Recorder recorder;
    recorder.Register(proc);
    FileInfo info{};
    // The failed read is not reported: open still returns 0.
    EXPECT_EQ(VwStreamOpen(stream, nullptr, nullptr, &info, proc), 0);
    EXPECT_EQ(proc->save.layoutCount, 2);
    EXPECT_EQ(proc->layouts[1].left, 0);
    // Would be 144 had the second ruler been seen.
    EXPECT_EQ(proc->layouts[2].left, 0);
    uint32_t pos = 1;
    VwStreamTell(stream, &pos);
    EXPECT_EQ(pos, 0u);

    VwStreamRead(stream, proc);
    const std::vector<std::string> tail(recorder.calls.end() - 4, recorder.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"OutChar 250", "OutChar 45", "OutChar 92", "OutBreak 2 0"}));
    // Margins, indents and level; 250 and backslash of the first ruler; 3000 - 3 letters; and the
    // four calls of the tail. The carriage returns that end the rulers add no call.
    EXPECT_EQ(recorder.calls.size(), 3u + 2u + 2997u + 4u);
    HostFile *back = nullptr;
    VwLocalDown(stream, &back);
    VwFreeProc(proc);

    // The same bytes without the failure give both rulers, so the missing layout above is due to
    // the failed read and not to the document.
    Document whole(d);
    EXPECT_EQ(whole.proc->save.layoutCount, 3);
    EXPECT_EQ(whole.proc->layouts[2].left, 144);
}

} // namespace
} // namespace qxvw3::testing::format

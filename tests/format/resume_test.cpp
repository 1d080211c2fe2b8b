// State that a host puts back with VwSetData takes effect at the next call, also state that the
// conversion itself never produces.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "interface/proc_data.h"
#include "tests/format/case_file.h"
#include "tests/format/escaped_document.h"
#include "tests/support/test_host.h"

namespace qxvw3::testing::format {
namespace {

// Runs one call after the host changed the saved state with `edit`.
std::vector<std::string> FirstCallAfter(const std::vector<uint8_t> &document, void (*edit)(SaveData &)) {
    Document doc(document);
    SaveData saved;
    VwGetData(&saved, doc.proc);
    edit(saved);
    VwSetData(&saved, doc.proc);
    VwStreamRead(doc.stream, doc.proc);
    EXPECT_FALSE(doc.recorder.userMismatch);
    return doc.recorder.calls;
}

// Two rulers, so that entries 0, 1 and 2 all differ.
const std::vector<uint8_t> kTwoRulers = Doc(R"(x\r\n\r\n\xFA-\\-#-/\r\n\xFA\\#/\r\n)");

struct IndexCase {
    int16_t layoutIndex;
    const char *indents;
};

void PrintTo(const IndexCase &c, std::ostream *os) { *os << "layoutIndex " << c.layoutIndex; }

class LayoutIndexFromHost : public ::testing::TestWithParam<IndexCase> {};

TEST_P(LayoutIndexFromHost, SelectsItsEntryOrTheDefaultOutsideTheTable) {
    static int16_t index;
    index = GetParam().layoutIndex;
    const std::vector<std::string> calls = FirstCallAfter(kTwoRulers, [](SaveData &s) { s.layoutIndex = index; });
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], "OutMargins 0 12240");
    EXPECT_EQ(calls[1], GetParam().indents);
    EXPECT_EQ(calls[2], "OutLevel 0");
}

INSTANTIATE_TEST_SUITE_P(Indexes, LayoutIndexFromHost,
                         ::testing::Values(IndexCase{1, "OutIndents 144 11520 576"},
                                           IndexCase{2, "OutIndents 0 11952 144"},
                                           IndexCase{0, "OutIndents 0 2880 0"},
                                           IndexCase{199, "OutIndents 0 2880 0"},
                                           IndexCase{200, "OutIndents 0 2880 0"},
                                           IndexCase{999, "OutIndents 0 2880 0"},
                                           IndexCase{32767, "OutIndents 0 2880 0"},
                                           IndexCase{-1, "OutIndents 0 2880 0"},
                                           IndexCase{-99, "OutIndents 0 2880 0"},
                                           IndexCase{-32768, "OutIndents 0 2880 0"}));

TEST(StateFromHost, TakesEffectAtTheNextCall) {
    struct Case {
        const char *what;
        const char *document;
        void (*edit)(SaveData &);
        std::vector<std::string> want; // empty: the calls with the saved state left as it was
    };
    const Case cases[] = {
        // Both on at once, which codes 24 and 25 alone never produce: a call re-sends both in
        // table order, 24 then cancels 10 and 25 cancels 11.
        {"both shared attributes on", R"(\x18\x19x)",
         [](SaveData &s) {
             s.attr10On = 1;
             s.attr11On = 1;
         },
         {"OutAttr 11 1", "OutAttr 10 1", "OutMargins 0 12240", "OutIndents 0 2880 0", "OutLevel 0", "OutAttr 10 0",
          "OutAttr 11 0", "OutChar 120", "OutBreak 2 0"}},
        {"a level and an open mark", R"(\x04a\x14)",
         [](SaveData &s) {
             s.level = 3;
             s.markOpen = 1;
             s.attr4On = 1;
         },
         {"OutAttr 4 1", "OutMargins 0 12240", "OutIndents 0 2880 0", "OutLevel 3", "OutLevel 2", "OutChar 97",
          "OutAttr 4 0", "OutBreak 1 0", "OutMark 1"}},
        // Fields that travel with the state but that the conversion does not read.
        {"the reserved byte, layoutCount, lineState and dotLine change nothing", R"(..HEAD\r\nab\x14\r\n..X)",
         [](SaveData &s) {
             s.reserved = 0xEE;
             s.layoutCount = -7;
             s.lineState = 6;
             s.dotLine = 1;
         },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> document = Doc(c.document);
        const std::vector<std::string> want = !c.want.empty() ? c.want : FirstCallAfter(document, [](SaveData &) {});
        EXPECT_EQ(FirstCallAfter(document, c.edit), want);
    }
}

} // namespace
} // namespace qxvw3::testing::format

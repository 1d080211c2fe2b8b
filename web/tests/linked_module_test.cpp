// The module linked into the program, as the browser's converter has it: the loader's linked-in
// form takes the routine table through VwGetRtns and checks it as the dlopen form does, and a
// conversion through it gives the samples' committed traces. The host library's errors are
// thrown and caught in this build (a default WebAssembly build would abort at the first throw).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "lib/driver/conversion.h"
#include "lib/error.h"
#include "lib/writers/html_writer.h"
#include "lib/driver/input_file.h"
#include "lib/document/layered_sink.h"
#include "lib/driver/module.h"
#include "lib/output/output.h"
#include "lib/writers/trace_sink.h"
#include "qxvw3.h"

namespace qxvw3::webtest {
namespace {

using namespace qxvw3::host;

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(LinkedModule, TakesTheTableThroughVwGetRtns) {
    const Module module(&VwGetRtns, "linked in");
    EXPECT_EQ(module.path(), "linked in");
    for (int p = 1; p <= 19; ++p) {
        const bool reserved = p == 16 || p == 17;
        EXPECT_EQ(module.PositionFilled(p), !reserved) << "position " << p;
    }
    unsigned char answer[Module::kInfoAnswerSize];
    ASSERT_TRUE(module.Info(12, answer));
    uint32_t check = 0;
    std::memcpy(&check, answer, sizeof check);
    EXPECT_EQ(check, VW_CHECK_VALUE);
}

// A VwGetRtns that leaves one position of the module's table empty.
int g_emptied = 0;
int16_t GetRtnsWithAHole(RoutineTable *table, uint16_t count) {
    const int16_t answer = VwGetRtns(table, count);
    switch (g_emptied) {
    case 1: table->StreamOpen = nullptr; break;
    case 3: table->StreamRead = nullptr; break;
    case 6: table->GetInfo = nullptr; break;
    case 14: table->SetSoRtn = nullptr; break;
    case 15: table->StreamClose = nullptr; break;
    case 19: table->DoSpecial = nullptr; break;
    default: break;
    }
    return answer;
}

TEST(LinkedModule, RefusesATableThatLacksAPositionTheHostCalls) {
    const struct {
        int position;
        const char *message; // empty: accepted
    } cases[] = {
        {1, "module holey: routine table position 1 (VwStreamOpen) is empty"},
        {3, "module holey: routine table position 3 (VwStreamRead) is empty"},
        {6, "module holey: routine table position 6 (VwGetInfo) is empty"},
        {14, "module holey: routine table position 14 (VwSetSoRtn) is empty"},
        // A host never calls these.
        {15, ""},
        {19, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("position " + std::to_string(c.position));
        g_emptied = c.position;
        if (*c.message == '\0') {
            const Module module(&GetRtnsWithAHole, "holey");
            EXPECT_FALSE(module.PositionFilled(c.position));
            continue;
        }
        try {
            const Module module(&GetRtnsWithAHole, "holey");
            ADD_FAILURE() << "accepted a table without position " << c.position;
        } catch (const ModuleError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    g_emptied = 0;
}

TEST(LinkedModule, RefusesAMissingEntryPoint) {
    try {
        const Module module(static_cast<VwGetRtnsProc>(nullptr), "nothing");
        ADD_FAILURE() << "accepted a null VwGetRtns";
    } catch (const ModuleError &e) {
        EXPECT_STREQ(e.what(), "module nothing lacks entry point VwGetRtns");
    }
}

class LinkedSample : public ::testing::TestWithParam<std::string> {};

TEST_P(LinkedSample, ConvertsToTheCommittedTrace) {
    const std::string base = std::string(QXVW3_SOURCE_DIR) + "/samples/" + GetParam();
    const Module module(&VwGetRtns, "linked in");
    const auto file = InputFile::Open(base + ".vw3");
    StringOutput out;
    TraceSink sink(out);
    Convert(module, *file, sink);
    const std::string expected = ReadFile(base + ".trace");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(out.text() == expected) << GetParam() << ": the trace differs from samples/" << GetParam()
                                        << ".trace";
}

INSTANTIATE_TEST_SUITE_P(Samples, LinkedSample, ::testing::Values("letter", "report", "short"),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

// A sink that fails at the document's n-th character.
class FailingSink : public Sink {
  public:
    explicit FailingSink(int n) : left_(n) {}
    void Char(int16_t) override {
        if (--left_ == 0) throw std::runtime_error("the sink gave up");
    }

  private:
    int left_;
};

TEST(LinkedModule, ErrorsAreThrownAndCaught) {
    const Module module(&VwGetRtns, "linked in");
    const auto file = InputFile::Open(std::string(QXVW3_SOURCE_DIR) + "/samples/short.vw3");
    // Thrown inside an output routine, carried past the module's frames, thrown again by Convert.
    FailingSink failing(10);
    try {
        Convert(module, *file, failing);
        ADD_FAILURE() << "the sink's error was lost";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "the sink gave up");
    }
    // The file converts again afterwards.
    StringOutput out;
    LayeredSink<HtmlWriter> html(kDefaultCharset, false, out, WriterOptions{});
    Convert(module, *file, html);
    EXPECT_NE(out.text().find("<b>do not</b>"), std::string::npos);
    // The host library's own errors.
    EXPECT_THROW(LayeredSink<HtmlWriter>("NO-SUCH-CHARSET", false, out, WriterOptions{}), CharsetError);
    EXPECT_THROW(InputFile::Open(std::string(QXVW3_SOURCE_DIR) + "/samples/no-such.vw3"), InputError);
}

} // namespace
} // namespace qxvw3::webtest

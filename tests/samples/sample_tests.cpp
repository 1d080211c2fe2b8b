// The bundled sample documents: each committed .vw3 is exactly what its escaped source decodes
// to, and converting it gives the committed, hand-checked call trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/samples/sample_source.h"
#include "tests/support/test_host.h"
#include "tests/support/trace_diff.h"

using namespace qxvw3::testing;
using qxvw3::samples::DecodeSampleSource;
using qxvw3::samples::ReadWholeFile;

namespace {

const std::vector<std::string> kSamples = {"letter", "report", "short"};

std::string SamplePath(const std::string &file) { return std::string(QXVW3_SOURCE_DIR) + "/samples/" + file; }

std::vector<uint8_t> ReadOrFail(const std::string &path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(path, bytes)) << "cannot read " << path;
    return bytes;
}

std::vector<std::string> SplitLines(const std::vector<uint8_t> &bytes) {
    std::vector<std::string> lines;
    std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Sample : public ::testing::TestWithParam<std::string> {};

TEST_P(Sample, CommittedBytesAreTheDecodedSource) {
    const std::vector<uint8_t> source = ReadOrFail(SamplePath("src/" + GetParam() + ".txt"));
    const auto decoded = DecodeSampleSource(std::string(source.begin(), source.end()));
    ASSERT_TRUE(decoded.ok()) << decoded.error;
    const std::vector<uint8_t> committed = ReadOrFail(SamplePath(GetParam() + ".vw3"));
    const auto mismatch = std::mismatch(decoded.bytes.begin(), decoded.bytes.end(), committed.begin(), committed.end());
    EXPECT_TRUE(decoded.bytes == committed)
        << GetParam() << ".vw3 differs from its source at offset " << (mismatch.first - decoded.bytes.begin())
        << " (source gives " << decoded.bytes.size() << " bytes, file has " << committed.size()
        << "); rebuild with the regenerate_samples target";
}

TEST_P(Sample, ConvertsToTheCommittedTrace) {
    Document doc(ReadOrFail(SamplePath(GetParam() + ".vw3")));
    // The whole call sequence of a host, as vw3 trace prints it.
    VwStreamSection(doc.stream, doc.proc);
    doc.ConvertAll();
    EXPECT_TRUE(doc.AtEnd());
    EXPECT_FALSE(doc.recorder.userMismatch);
    const std::vector<std::string> expected = SplitLines(ReadOrFail(SamplePath(GetParam() + ".trace")));
    const std::vector<std::string> &actual = doc.recorder.calls;
    if (actual != expected) {
        // Leave the whole trace next to the build for a full diff.
        const std::string dump = std::string(QXVW3_BINARY_DIR) + "/tests/samples/" + GetParam() + ".actual.trace";
        std::ofstream(dump) << Join(actual);
        ADD_FAILURE() << GetParam() << ".trace does not match the conversion (full trace in " << dump << ")\n"
                      << DescribeTraceDifference(expected, actual);
    }
}

INSTANTIATE_TEST_SUITE_P(Bundled, Sample, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

// Every source in samples/src is one of the samples above, and each has its document and trace.
TEST(SampleSet, EverySourceHasItsDocumentAndTrace) {
    std::set<std::string> sources;
    for (const auto &entry : std::filesystem::directory_iterator(SamplePath("src")))
        if (entry.path().extension() == ".txt") sources.insert(entry.path().stem().string());
    EXPECT_EQ(sources, std::set<std::string>(kSamples.begin(), kSamples.end()));
    for (const std::string &name : kSamples) {
        EXPECT_TRUE(std::filesystem::is_regular_file(SamplePath(name + ".vw3"))) << name;
        EXPECT_TRUE(std::filesystem::is_regular_file(SamplePath(name + ".trace"))) << name;
    }
}

// The letter is laid out so that the eight-byte probe at the start of a line reaches past the
// first 2048-byte block: the reader refills, and the seek back lands before the new block, so
// the host's file is sought back into the first block. Its trace above then shows that the
// bytes were delivered again unchanged.
TEST(SampleSet, LetterLookAheadCrossesABlockRefill) {
    Document doc(ReadOrFail(SamplePath("letter.vw3")));
    ASSERT_GT(doc.file.bytes.size(), 2048u);
    doc.file.log.clear();
    doc.ConvertAll();
    bool seekIntoFirstBlock = false;
    for (const std::string &entry : doc.file.log) {
        unsigned position = 0;
        if (std::sscanf(entry.c_str(), "Seek 0 %u", &position) == 1 && position > 0 && position < 2048)
            seekIntoFirstBlock = true;
    }
    EXPECT_TRUE(seekIntoFirstBlock) << Join(doc.file.log);
}

// The escaped form itself (shared with the conversion cases): what each escape gives, and what is
// refused.
TEST(SampleSource, DecodesEscapesAndRejectsTheRest) {
    struct Case {
        const char *source;
        std::vector<uint8_t> bytes;
        const char *error; // start of the message, or nullptr when it decodes
    };
    const Case cases[] = {
        {"ab\ncd", {'a', 'b', 'c', 'd'}, nullptr},
        {"x\\r\\n\\t", {'x', 13, 10, 9}, nullptr},
        {"\\x14\\xfA\\x00\\0", {20, 250, 0, 0}, nullptr},
        {"\\\\ /#", {92, ' ', '/', '#'}, nullptr},
        {"a \\s\n\\s", {'a', ' ', ' ', ' '}, nullptr},
        {"\\; a comment\nA \\; trailing comment\nB", {'A', ' ', 'B'}, nullptr},
        {"\\[3]a\\[2]\\x1A\\[2]\\\\b\\[0]c", {'a', 'a', 'a', 26, 26, 92, 92, 'b'}, nullptr},
        {"\\[12]-", std::vector<uint8_t>(12, '-'), nullptr},
        {"", {}, nullptr},
        {"\n\n", {}, nullptr},
        {"ok\n\\q", {}, "line 2, column 1: unknown escape \\q"},
        {"\\x1", {}, "line 1, column 1: \\x needs"},
        {"\\xG0", {}, "line 1, column 1: \\x needs"},
        {"a\tb", {}, "line 1, column 2: only printable"},
        {"a\r\nb", {}, "line 1, column 2: only printable"},
        {"caf\xc3\xa9", {}, "line 1, column 4: only printable"},
        {"end\\", {}, "line 1, column 4: backslash at the end"},
        {"ab\\[3]", {}, "line 1, column 3: \\[N] wants"},
        {"\\[]a", {}, "line 1, column 1: \\[N] wants"},
        {"\\[3a", {}, "line 1, column 1: \\[N] wants"},
        {"\\[3]\\; no character", {}, "line 1, column 1: \\[N] wants"},
        {"x\n\\[99999999999]a", {}, "line 2, column 1: \\[N] repeats at most"},
        {"\\[2]\\q", {}, "line 1, column 5: unknown escape"},
    };
    for (const Case &c : cases) {
        const auto result = DecodeSampleSource(c.source);
        if (c.error == nullptr) {
            EXPECT_TRUE(result.ok()) << c.source << ": " << result.error;
            EXPECT_EQ(result.bytes, c.bytes) << c.source;
        } else {
            EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << c.source << ": got \"" << result.error << "\"";
            EXPECT_TRUE(result.bytes.empty()) << c.source;
        }
    }
}

} // namespace

// The case files' own form: what a case is read as, and the faults a case file is refused for,
// each named by where it stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/format/case_file.h"

namespace qxvw3::testing::format {
namespace {

TEST(CaseFile, ReadsHeadingOptionsDocumentAndTrace) {
    const std::string text = "# a comment before the cases\n"
                             "=== first: options and escapes\n"
                             "breaks: 0 1\n"
                             "state\n"
                             "<<<\n"
                             "ab\\x14\\r\\n\n"
                             "  \\[3]c\\s\\; the rest is a comment\n"
                             ">>>\n"
                             "OutChar 97 (x2)\n"
                             "--- chunk\r\n"
                             "\n"
                             "=== second: defaults, an empty document\n"
                             "<<<\n"
                             ">>>\n"
                             "OutBreak 2 0\n";
    const std::vector<Case> cases = ParseCases("sample.txt", text);
    ASSERT_EQ(cases.size(), 2u);

    const Case &first = cases[0];
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(first.Where(), "sample.txt:2");
    EXPECT_EQ(first.TestName(), "sample_L2");
    EXPECT_EQ(first.heading, "first: options and escapes");
    EXPECT_EQ(first.breaks.kind, Breaks::Kind::List);
    EXPECT_EQ(first.breaks.answers, (std::vector<int16_t>{0, 1}));
    EXPECT_TRUE(first.showState);
    // Document lines are joined without their line ends; the escapes give every other byte.
    EXPECT_EQ(first.document, (std::vector<uint8_t>{'a', 'b', 20, 13, 10, ' ', ' ', 'c', 'c', 'c', ' '}));
    EXPECT_EQ(first.expected, (std::vector<std::string>{"OutChar 97", "OutChar 97", "--- chunk"}));

    const Case &second = cases[1];
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(second.line, 12);
    EXPECT_EQ(second.breaks.kind, Breaks::Kind::Always);
    EXPECT_FALSE(second.showState);
    EXPECT_TRUE(second.document.empty());
    EXPECT_EQ(second.expected, (std::vector<std::string>{"OutBreak 2 0"}));
}

TEST(CaseFile, RefusesMalformedCasesNamingWhereTheyStand) {
    struct Bad {
        const char *text;
        const char *error; // what the first case's error starts with
    };
    const Bad cases[] = {
        {"=== x\n<<<\na\\q\n>>>\nOutChar 97\n", "f.txt:3: column 2: unknown escape \\q"},
        {"=== x\n<<<\n\tab\n>>>\nOutChar 97\n", "f.txt:3: column 1: only printable ASCII"},
        {"=== x\n<<<\nab\\\n>>>\nOutChar 97\n", "f.txt:3: column 3: backslash at the end"},
        {"=== x\n<<<\n\\[4]\n>>>\nOutChar 97\n", "f.txt:3: column 1: \\[N] wants"},
        {"=== x\nbreaks: soon\n<<<\n>>>\nOutChar 97\n", "f.txt:2: breaks: wants"},
        {"=== x\nfast\n<<<\n>>>\nOutChar 97\n", "f.txt:2: unknown option: fast"},
        {"=== x\n<<<\n>>>\nOutChar 97 (x)\n", "f.txt:4: bad repeat count"},
        {"=== x\n<<<\n>>>\n", "f.txt:1: no expected trace"},
        {"=== x\n<<<\nab\n", "f.txt: last case is unfinished"},
        {"OutChar 97\n", "f.txt:1: text outside a case"},
        {"=== x\n=== y\n<<<\n>>>\nOutChar 97\n", "f.txt:2: case without a document"},
    };
    for (const Bad &c : cases) {
        const std::vector<Case> parsed = ParseCases("f.txt", c.text);
        ASSERT_FALSE(parsed.empty()) << c.text;
        EXPECT_EQ(parsed.front().error.rfind(c.error, 0), 0u) << c.text << "\ngot: " << parsed.front().error;
    }
}

// Every committed case file reads without a fault: a fault would otherwise only show as the one
// case whose test reports it.
TEST(CaseFile, CommittedCasesAllRead) {
    const std::vector<Case> &all = AllCases();
    ASSERT_FALSE(all.empty());
    for (const Case &c : all) EXPECT_EQ(c.error, "") << c.Where();
}

} // namespace
} // namespace qxvw3::testing::format

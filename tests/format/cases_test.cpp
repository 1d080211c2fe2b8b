// The conversion cases of tests/format/cases/*.txt, each run as the case's host asks, plus two
// properties over the same documents: a host that stops at breaks sees the continuous output cut
// into calls, and saving and restoring at every chunk boundary changes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/format/case_file.h"
#include "tests/format/driver.h"

namespace qxvw3::testing::format {
namespace {

class ConversionCase : public ::testing::TestWithParam<Case> {};

TEST_P(ConversionCase, GivesItsTrace) {
    const Case &c = GetParam();
    ASSERT_TRUE(c.error.empty()) << c.error;
    SCOPED_TRACE(c.Where() + ": " + c.heading);
    RunOptions options;
    options.breaks = c.breaks;
    options.showState = c.showState;
    const RunResult run = Convert(c.document, options);
    EXPECT_TRUE(run.faults.empty()) << run.faults.front();
    EXPECT_TRUE(run.finished) << "the conversion did not reach the end of the file";
    EXPECT_TRUE(run.trace == c.expected) << DescribeDifference(c.expected, run.trace);
}

// The policies a host may follow; none of them may change what is converted.
std::vector<Breaks> StoppingPolicies() {
    return {Breaks::Always(), Breaks::EveryNth(2), Breaks::EveryNth(3), Breaks::Random(1), Breaks::Random(2),
            Breaks::Random(3)};
}

bool HasPageBreakSequence(const std::vector<uint8_t> &d) {
    const uint8_t seq[] = {26, 26, 'L'};
    return std::search(d.begin(), d.end(), std::begin(seq), std::end(seq)) != d.end();
}

class ConversionProperty : public ::testing::TestWithParam<Case> {};

TEST_P(ConversionProperty, StoppingAtBreaksCutsTheContinuousOutputIntoCalls) {
    const Case &c = GetParam();
    ASSERT_TRUE(c.error.empty()) << c.error;
    // A call that stops at 26, 26, 76 resumes at a line start with an empty line count, which
    // an uninterrupted conversion does not; such documents have cases of their own.
    if (HasPageBreakSequence(c.document)) GTEST_SKIP() << "stop at a page break sequence restarts the line";
    SCOPED_TRACE(c.Where() + ": " + c.heading);
    const RunResult continuous = Convert(c.document, {Breaks::AtEnd(), Resume::None, false, 1000000});
    ASSERT_TRUE(continuous.finished);
    ASSERT_EQ(continuous.readCalls, 1) << "a host answering 0 got more than one chunk";
    for (const Breaks &policy : StoppingPolicies()) {
        SCOPED_TRACE(policy.Name());
        const RunResult chunked = Convert(c.document, {policy, Resume::None, false, 1000000});
        const std::vector<std::string> expected = ChunkedFromContinuous(continuous.trace, policy);
        EXPECT_TRUE(chunked.faults.empty()) << chunked.faults.front();
        EXPECT_TRUE(chunked.trace == expected) << DescribeDifference(expected, chunked.trace);
    }
}

TEST_P(ConversionProperty, SavingAndRestoringAtEveryChunkChangesNothing) {
    const Case &c = GetParam();
    ASSERT_TRUE(c.error.empty()) << c.error;
    SCOPED_TRACE(c.Where() + ": " + c.heading);
    std::vector<Breaks> policies = StoppingPolicies();
    policies.push_back(Breaks::AtEnd());
    for (const Breaks &policy : policies) {
        SCOPED_TRACE(policy.Name());
        const RunResult plain = Convert(c.document, {policy, Resume::None, false, 1000000});
        ASSERT_TRUE(plain.finished);
        for (Resume mode : {Resume::SameRecords, Resume::FreshRecords}) {
            SCOPED_TRACE(mode == Resume::SameRecords ? "same records" : "fresh records");
            const RunResult resumed = Convert(c.document, {policy, mode, false, 1000000});
            EXPECT_TRUE(resumed.faults.empty()) << resumed.faults.front();
            EXPECT_EQ(resumed.readCalls, plain.readCalls);
            EXPECT_TRUE(resumed.trace == plain.trace) << DescribeDifference(plain.trace, resumed.trace);
        }
    }
}

std::string NameOf(const ::testing::TestParamInfo<Case> &info) { return info.param.TestName(); }

INSTANTIATE_TEST_SUITE_P(Cases, ConversionCase, ::testing::ValuesIn(AllCases()), NameOf);
INSTANTIATE_TEST_SUITE_P(Cases, ConversionProperty, ::testing::ValuesIn(AllCases()), NameOf);

} // namespace
} // namespace qxvw3::testing::format

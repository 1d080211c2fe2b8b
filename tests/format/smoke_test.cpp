/*
 * Checks that even an empty document yields margins, indents, level and break.
 */
#include <gtest/gtest.h>

#include "tests/support/test_host.h"

using namespace qxvw3::testing;

TEST(Smoke, EmptyFile) {
    EXPECT_EQ(Trace({}), (std::vector<std::string>{"OutMargins 0 12240", "OutIndents 0 2880 0", "OutLevel 0", "OutBreak 2 0"}));
}

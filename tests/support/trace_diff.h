// Where two traces (or any two lists of lines) differ, for a failure message.
#pragma once

#include <string>
#include <vector>

namespace qxvw3::testing {

// The common head and tail are cut away; what is left is shown as "-" lines of the expected and
// "+" lines of the actual trace, with their line numbers and a few lines of context, so that a
// failure points at the call that went wrong. "traces are equal" when they are.
std::string DescribeTraceDifference(const std::vector<std::string> &expected, const std::vector<std::string> &actual);

} // namespace qxvw3::testing

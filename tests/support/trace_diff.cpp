/*
 * Compares two lists of lines from both ends and prints only the stretch between the common head
 * and the common tail, with a little context. Printed line numbers count from 1.
 */
#include "tests/support/trace_diff.h"

#include <sstream>

namespace qxvw3::testing {

std::string DescribeTraceDifference(const std::vector<std::string> &expected, const std::vector<std::string> &actual) {
    std::size_t head = 0;
    while (head < expected.size() && head < actual.size() && expected[head] == actual[head]) ++head;
    if (head == expected.size() && head == actual.size()) return "traces are equal";
    // The tail may not reach into the head, so no line is counted twice: for a, a against a, head
    // is 1 and tail 0, which leaves one minus line.
    std::size_t tail = 0;
    while (tail < expected.size() - head && tail < actual.size() - head &&
           expected[expected.size() - 1 - tail] == actual[actual.size() - 1 - tail])
        ++tail;

    constexpr std::size_t kContext = 4, kShown = 25;
    std::ostringstream out;
    out << "traces differ at line " << head + 1 << " (expected " << expected.size() << " lines, got "
        << actual.size() << ")\n";
    auto line = [&out](const char *sign, std::size_t number, const std::string &text) {
        out << sign << ' ' << number << ": " << text << "\n";
    };
    for (std::size_t i = head > kContext ? head - kContext : 0; i < head; ++i) line(" ", i + 1, expected[i]);
    auto middle = [&](const std::vector<std::string> &lines, const char *sign) {
        const std::size_t end = lines.size() - tail;
        for (std::size_t i = head; i < end && i < head + kShown; ++i) line(sign, i + 1, lines[i]);
        if (end > head + kShown) out << sign << " ... " << end - head - kShown << " more\n";
    };
    middle(expected, "-");
    middle(actual, "+");
    const std::size_t after = expected.size() - tail;
    for (std::size_t i = after; i < expected.size() && i < after + kContext; ++i) line(" ", i + 1, expected[i]);
    return out.str();
}

} // namespace qxvw3::testing

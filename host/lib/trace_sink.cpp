/*
 * Writes numbers, each led by a blank, and a one-line summary of the counts to the output.
 */
#include "lib/trace_sink.h"

#include <charconv>
#include <string>

namespace qxvw3::host {

void TraceSink::Number(int64_t v) {
    // The longest int64_t takes 20 characters with its sign, 21 with the blank, so to_chars cannot
    // run out of room.
    char buffer[24];
    buffer[0] = ' ';
    const auto r = std::to_chars(buffer + 1, buffer + sizeof buffer, v);
    out_.Write(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
}

void CountSink::End() {
    out_.Write(name_ + ": " + std::to_string(chunks_) + " chunks, " + std::to_string(calls_) + " calls, " +
               std::to_string(chars_) + " characters, " + std::to_string(commandChars_) + " command characters, " +
               std::to_string(paragraphs_) + " paragraph breaks, " + std::to_string(pages_) + " page breaks\n");
}

} // namespace qxvw3::host
